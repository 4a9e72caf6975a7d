// The adapter's one plug-in class: at once the VST3 component, audio processor and edit
// controller (plus unit information, MIDI-controller mapping and the instrument browser's
// interface) over one engine instance, which it drives as that engine's VST2 host.
//
// Threads: the host calls the processor side (setupProcessing, setActive, process) on its
// processing threads and the controller side (parameters, views, state) on its main thread. The
// adapter takes no lock of its own; engine parameters set from either side go to the engine's
// setParameter, which only stores the value. The bypass is one atomic value that the state, the
// controller and process() all set and read, and each setting also goes to the engine, whose
// switch is lock-free. process() allocates nothing unless a block is longer than every block
// before.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adapters/vst3/kiv_nks.h"
#include "base/source/fobject.h"
#include "platform/kiv_entry_guard.h"
#include "platform/vst2/kiv_vst2_abi.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace kiv {

class GenericVst3View;

/** Parameter ids after the N engine parameters. */
struct Vst3ParameterLayout {
    static constexpr Steinberg::int32 kMidiChannels = 16;          ///< internal MIDI: channels
    static constexpr Steinberg::int32 kControllersPerChannel = 130;///< 0..127 CC, 128 pressure, 129 bend
    static constexpr Steinberg::int32 kChannelPressure = 128;      ///< controller number of pressure
    static constexpr Steinberg::int32 kPitchBend = 129;            ///< controller number of pitch bend
    static constexpr Steinberg::int32 kInternalMidiCount = kMidiChannels * kControllersPerChannel;
    static constexpr Steinberg::int32 kProgramSteps = 127;          ///< 128 programs
};

/** One audio bus as the engine declares it. */
struct Vst3BusRecord {
    std::string name;                 ///< UTF-8
    Steinberg::int32 channels = 2;    ///< the engine's channel count
    Steinberg::int32 mode = 2;        ///< current channel mode: 1 mono, 2 stereo
};

// IComponent and IEditController both declare setState and getState with one signature, and
// the one object answers them differently: each side gets its own final overrider here.
/** The edit controller's state operations: the controller has no state of its own. */
class Vst3ControllerStateSide : public Steinberg::Vst::IEditController {
public:
    /** Not implemented. */
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
    /** Not implemented. */
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
};

/** The component's state operations, passed to the processor's state code. */
class Vst3ComponentStateSide : public Steinberg::Vst::IComponent {
public:
    /** Loads the component state (engine chunk, bank, bypass marker). */
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final {
        return kiv::GuardEntry("VST3 setState", Steinberg::tresult(Steinberg::kInternalError),
                               [&] { return setComponentStateBytes(state); });
    }
    /** Saves the component state. */
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final {
        return kiv::GuardEntry("VST3 getState", Steinberg::tresult(Steinberg::kInternalError),
                               [&] { return getComponentStateBytes(state); });
    }

protected:
    /** IComponent::setState. */
    virtual Steinberg::tresult setComponentStateBytes(Steinberg::IBStream* state) = 0;
    /** IComponent::getState. */
    virtual Steinberg::tresult getComponentStateBytes(Steinberg::IBStream* state) = 0;
};

class GenericVst3Processor : public Steinberg::FObject,
                             public Vst3ControllerStateSide,
                             public Vst3ComponentStateSide,
                             public Steinberg::Vst::IAudioProcessor,
                             public Steinberg::Vst::IProcessContextRequirements,
                             public Steinberg::Vst::IMidiMapping,
                             public Steinberg::Vst::IUnitInfo,
                             public nks::INKS1Plugin {
public:
    /** Most MIDI events handed to the engine in one call; later ones are dropped. */
    static constexpr Steinberg::int32 kMaxEventsPerCall = 10000;
    /** Channel pointers per direction that the engine is given. */
    static constexpr Steinberg::int32 kMaxChannelsPerDirection = 16;
    /** The scratch buffers are never smaller than this many samples once initialised. */
    static constexpr Steinberg::int32 kInitialScratchSamples = 4096;
    /** Program-list id of the one program list. */
    static constexpr Steinberg::Vst::ProgramListID kProgramListId = 1000;

    GenericVst3Processor();
    ~GenericVst3Processor() override;

    // ---- IPluginBase (shared by IComponent and IEditController) ----
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // ---- IEditController ----
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // ---- IComponent ----
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo, Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // ---- IAudioProcessor ----
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    /** Host processing thread only. */
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // ---- IProcessContextRequirements ----
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- IMidiMapping ----
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // ---- IUnitInfo ----
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId, Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                      Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

    // ---- nks::INKS1Plugin ----
    std::intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, std::intptr_t value, void* ptr, float opt) override;

    // ---- the engine's host (wrapperHostCallback) ----
    /** Answers one VST2 host-callback request of the engine; any thread. */
    VstIntPtr HostCallback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    /** The engine instance, or null. */
    AEffect* Engine() const { return engine_; }
    /** Count N of engine parameters. */
    Steinberg::int32 EngineParameterCount() const { return engineParameterCount_; }
    /** Id of "ProgramChange" (-1 before initialisation). */
    Steinberg::Vst::ParamID ProgramChangeId() const { return Steinberg::Vst::ParamID(programChangeId_); }
    /** Id of "Bypass", -1 without one. */
    Steinberg::int32 BypassId() const { return bypassId_; }
    /** The view that closes: forget it when it is the current one. Main thread. */
    void ViewDestroyed(GenericVst3View* view);

    OBJ_METHODS(GenericVst3Processor, FObject)
    /** The component, processor, controller, unit, MIDI-mapping and browser interfaces; the rest from FObject. */
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(FObject)

protected:
    // State (kiv_generic_vst3_state.cpp).
    Steinberg::tresult setComponentStateBytes(Steinberg::IBStream* state) override;
    Steinberg::tresult getComponentStateBytes(Steinberg::IBStream* state) override;

private:
    // Set-up (kiv_generic_vst3_processor.cpp).
    void ReadBusRecords();
    void AddParameters();
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) const;
    const Vst3BusRecord* BusRecord(Steinberg::Vst::BusDirection dir, Steinberg::int32 index, const char* what) const;
    Steinberg::Vst::BusList* Buses(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);
    // The shared bypass (kiv_generic_vst3_state.cpp).
    /** Whether the bypass is on (always off without a bypass parameter); any thread. */
    bool BypassOn() const;
    /** Sets the bypass that the state saves and the controller reads, and hands it to the engine; any thread. */
    void SetBypass(bool on);

    // Processing (kiv_generic_vst3_process.cpp).
    void updateTimeInfo(const Steinberg::Vst::ProcessContext& context, Steinberg::int32 samples);
    void convertNoteEvents(Steinberg::Vst::IEventList& events, Steinberg::int32 samples);
    void convertParameterChanges(Steinberg::Vst::IParameterChanges& changes, Steinberg::int32 processMode,
                                 Steinberg::int32 samples);
    VstMidiEvent* NextEventRecord();
    void SortEventsByDeltaFrames();
    void GrowScratchBuffers(Steinberg::int32 samples);

    // Host callback pieces (kiv_vst3_host_callback.cpp).
    bool RequestViewResize(VstInt32 width, VstInt32 height);

    Steinberg::Vst::ProcessSetup processSetup_{};
    Steinberg::Vst::BusList audioInputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList audioOutputs_{Steinberg::Vst::kAudio, Steinberg::Vst::kOutput};
    Steinberg::Vst::BusList eventInputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList eventOutputs_{Steinberg::Vst::kEvent, Steinberg::Vst::kOutput};
    Steinberg::Vst::UnitID selectedUnit_ = Steinberg::Vst::kRootUnitId;
    Steinberg::IPtr<nks::INKS1Host> nksHost_;
    AEffect* engine_ = nullptr;
    VstTimeInfo timeInfo_{};
    std::unique_ptr<VstMidiEvent[]> eventRecords_;   // kMaxEventsPerCall, reused every call
    std::unique_ptr<unsigned char[]> eventBlockBytes_;
    VstEvents* eventBlock_ = nullptr;                // points into eventBlockBytes_
    std::unique_ptr<VstEvent*[]> sortScratch_;       // kMaxEventsPerCall, for the stable sort
    std::string hostName_;
    GenericVst3View* currentView_ = nullptr;
    std::vector<Vst3BusRecord> inputRecords_;
    std::vector<Vst3BusRecord> outputRecords_;
    std::vector<float> foldBuffer_;
    std::vector<float> discardBuffer_;
    std::vector<float> zeroBuffer_;
    std::array<float*, kMaxChannelsPerDirection> inputPointers_{};
    std::array<float*, kMaxChannelsPerDirection> outputPointers_{};
    bool isSynth_ = false;
    bool receivesMidi_ = false;
    Steinberg::int32 engineParameterCount_ = 0;
    Steinberg::int32 programChangeId_ = -1;
    Steinberg::int32 bypassId_ = -1;
    std::atomic<bool> bypassOn_{false};   // the bypass itself; any thread
    // A state the engine refused, as the host gave it (wrapper, bank, bypass marker and all), and
    // where its engine chunk lies in it: while the engine hands that chunk back (it keeps a
    // refused one until the patch changes), getState writes the whole of it. Main thread.
    std::vector<uint8_t> refusedState_;
    size_t refusedChunkOffset_ = 0;
    size_t refusedChunkSize_ = 0;
    Steinberg::IPtr<Steinberg::FUnknown> hostContext_;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> componentHandler_;
    Steinberg::Vst::ParameterContainer parameters_;

    friend class GenericVst3View;
};

}  // namespace kiv
