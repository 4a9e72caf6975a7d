// Set-up, controller, component, unit and MIDI-mapping operations of the adapter. Processing is
// in kiv_generic_vst3_process.cpp, the state in kiv_generic_vst3_state.cpp.
#include "adapters/vst3/kiv_generic_vst3_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapters/vst3/kiv_generic_vst3_parameter.h"
#include "adapters/vst3/kiv_generic_vst3_view.h"
#include "adapters/vst3/kiv_vst3_build.h"
#include "adapters/vst3/kiv_vst3_module.h"
#include "platform/kiv_sample_rate_range.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "platform/kiv_entry_guard.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace protocol = kiv::protocol;

namespace kiv {
namespace {

// The parameters that carry MIDI controllers all share this title, so they can be told apart by id
// alone.
constexpr char kInternalMidiTitle[] = "Internal MIDI";
constexpr char kProgramChangeTitle[] = "ProgramChange";
constexpr char kBypassTitle[] = "Bypass";
constexpr char kRootUnitName[] = "Root";
constexpr char kProgramListName[] = "Factory Programs";
constexpr char kEventBusName[] = "MIDI In";
constexpr int32 kEventBusChannels = 16;
// Longest parameter name asked of the engine, in bytes.
constexpr int kParameterNameBuffer = 2048;
// The same size as kParameterNameBuffer, as a float because the name query passes it in the
// dispatcher's `opt` argument. Change both together, or the engine is told a wrong buffer size.
constexpr float kParameterNameBufferSize = 2048.0f;
// Bus names must stay below the SDK's 128 UTF-16 units.
constexpr int kMaxNameUnits = 128;

// The answer record of a bus-list query: a count, or a channel count and a name pointer.
struct BusQueryAnswer {
    // The query decides which member is valid: kBusCount is read as the 64-bit count,
    // kBusChannelsAndName as the channel count in the first four bytes plus the name behind the
    // union.
    union {
        int64_t count;
        int32_t channels;
    };
    const char* name;
};
static_assert(sizeof(BusQueryAnswer) == 16, "the engine writes 16 bytes");

// Converts UTF-8 to UTF-16 (each code point; longer ones as surrogate pairs), at most `capacity - 1` units.
void Utf8ToUtf16(const char* text, TChar* out, int capacity) {
    // Decodes one code point per round and always leaves room for the terminator. Null text gives
    // an empty string.
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p && n < capacity - 1) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Strips the length bits from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
        // or three following bytes. For E2 82 AC, 0xE2 becomes 2, then 0x82, then 0x20AC.
        if (extra) c &= (0x3F >> extra);
        // Stops at the first byte that is not a continuation byte. The terminating zero is one of
        // those, so a sequence cut short at the end of the text does not lead the read past it.
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // A surrogate pair is written whole or not at all; half a pair at the end of the
            // buffer would be invalid UTF-16.
            if (n + 2 > capacity - 1) break;
            // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D and its lower ten
            // 0xDE00.
            c -= 0x10000;
            out[n++] = TChar(0xD800 + (c >> 10));
            out[n++] = TChar(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = TChar(c);
        }
    }
    out[n] = 0;
}

// Builds a parameter with the SDK's own behaviour: setting it stores the value and does not reach
// the engine. MIDI, program change and bypass use it, and their values take effect through
// convertParameterChanges or SetBypass. The new object belongs to the caller, which hands it on to
// parameters_.
Parameter* PlainParameter(const char* title, ParamID id, int32 steps, int32 flags) {
    ParameterInfo info{};
    WidenBytes(title, info.title, 128);
    info.id = id;
    info.stepCount = steps;
    info.defaultNormalizedValue = 0.0;
    info.flags = flags;
    info.unitId = kRootUnitId;
    return new Parameter(info);
}

}  // namespace

GenericVst3Processor::GenericVst3Processor() {
    // Defaults that hold until the host calls setupProcessing; setActive takes the sample rate
    // from here.
    processSetup_.processMode = kRealtime;
    processSetup_.symbolicSampleSize = kSample32;
    processSetup_.maxSamplesPerBlock = 1024;
    processSetup_.sampleRate = 44100.0;

    // An engine that asks for the time before the first process call with a context finds 120 BPM
    // in 4/4 and a stopped transport.
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = kVstTempoValid | kVstPpqPosValid;

    // All event storage is allocated here, because process must not allocate. eventBlock_ is a
    // view into eventBlockBytes_, whose size includes the pointer list for kMaxEventsPerCall
    // events, and its pointers lead into eventRecords_. The three buffers therefore have to live
    // equally long.
    eventRecords_.reset(new VstMidiEvent[kMaxEventsPerCall]());
    eventBlockBytes_.reset(new unsigned char[VstEventsByteSize(kMaxEventsPerCall)]());
    eventBlock_ = reinterpret_cast<VstEvents*>(eventBlockBytes_.get());
    // Sorting permutes these pointers, so this one-to-one order lasts only until the first sort;
    // NextEventRecord sets each slot again as it hands out a record.
    for (int32 i = 0; i < kMaxEventsPerCall; ++i) eventBlock_->events[i] = reinterpret_cast<VstEvent*>(&eventRecords_[i]);
    sortScratch_.reset(new VstEvent*[kMaxEventsPerCall]());
    parameters_.init(Vst3ParameterLayout::kInternalMidiCount + 256);
}

GenericVst3Processor::~GenericVst3Processor() {
    // Matters when the object is released without terminate, which otherwise has already detached
    // the view and cleared the pointer.
    if (currentView_) currentView_->Detach();
}

// Without an engine, before initialize or after terminate, the answer is 0. VST2 uses 0 for "no"
// or "not handled", so callers here need no null check of their own.
VstIntPtr GenericVst3Processor::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
    return engine_ ? engine_->dispatcher(engine_, opcode, index, value, ptr, opt) : 0;
}

tresult PLUGIN_API GenericVst3Processor::queryInterface(const TUID iid, void** obj) {
    // The pointer handed out must be the address of the matching base subobject, so each caller
    // casts to the requested interface before it becomes void*. The reference added here is the
    // one the host has to release.
    auto answer = [&](void* self) {
        addRef();
        *obj = self;
        return kResultOk;
    };
    if (FUnknownPrivate::iidEqual(iid, IComponent::iid)) return answer(static_cast<IComponent*>(this));
    if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid)) return answer(static_cast<IAudioProcessor*>(this));
    if (FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid))
        return answer(static_cast<IProcessContextRequirements*>(this));
    if (FUnknownPrivate::iidEqual(iid, IMidiMapping::iid)) return answer(static_cast<IMidiMapping*>(this));
    if (FUnknownPrivate::iidEqual(iid, IUnitInfo::iid)) return answer(static_cast<IUnitInfo*>(this));
    if (FUnknownPrivate::iidEqual(iid, nks::INKS1Plugin::iid)) return answer(static_cast<nks::INKS1Plugin*>(this));
    if (FUnknownPrivate::iidEqual(iid, IEditController::iid)) return answer(static_cast<IEditController*>(this));
    // IComponent and IEditController both derive from IPluginBase, so a direct cast would be
    // ambiguous; the component side is chosen.
    if (FUnknownPrivate::iidEqual(iid, IPluginBase::iid))
        return answer(static_cast<IPluginBase*>(static_cast<IComponent*>(this)));
    return FObject::queryInterface(iid, obj);
}

// ---- IPluginBase -------------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::initialize(FUnknown* context) try {
    // A stored host context marks the object as initialized. A second call is refused until
    // terminate clears it, since the code below would otherwise create another engine and append
    // the buses again.
    if (hostContext_) return kResultFalse;
    hostContext_ = context;

    if (FUnknownPtr<IHostApplication> application(context); application) {
        String128 name{};
        if (application->getName(name) == kResultOk) {
            // Each UTF-16 unit on its own.
            hostName_.clear();
            // The index limit ends the loop even when the host filled all 128 units without a
            // terminator.
            for (int i = 0; i < 128 && name[i]; ++i) {
                const uint32_t c = uint16_t(name[i]);
                if (c < 0x80) {
                    hostName_ += char(c);
                } else if (c < 0x800) {
                    // Two-byte form: U+00E9 gives 0xC3 and 0xA9.
                    hostName_ += char(0xC0 | (c >> 6));
                    hostName_ += char(0x80 | (c & 0x3F));
                } else {
                    hostName_ += char(0xE0 | (c >> 12));
                    hostName_ += char(0x80 | ((c >> 6) & 0x3F));
                    hostName_ += char(0x80 | (c & 0x3F));
                }
            }
        }
    }
    nksHost_ = nullptr;
    if (context) {
        nks::INKS1Host* host = nullptr;
        // queryInterface has already added a reference; owned takes that one over instead of
        // adding another, so the host object is released once when nksHost_ is cleared.
        if (context->queryInterface(nks::INKS1Host::iid, reinterpret_cast<void**>(&host)) == kResultOk && host)
            nksHost_ = owned(host);
    }

    // The engine may call wrapperHostCallback while it is still being created, when resvd1 cannot
    // yet point back here. This processor is therefore registered for the length of the creation
    // call and withdrawn straight after it.
    SetConstructingProcessor(this);
    engine_ = Vst3EngineLibrary().createEngineInstance(&wrapperHostCallback);
    SetConstructingProcessor(nullptr);
    if (!engine_) return kInternalError;
    // From here on the effect itself carries the pointer to its processor. It must be set before
    // effOpen, during which the engine may call the host.
    engine_->resvd1 = reinterpret_cast<VstIntPtr>(this);

    Dispatch(effOpen);
    // Read after effOpen, and used as the base of all later id ranges: MIDI, program change and
    // bypass ids start at this number. A negative count becomes 0, so those ids cannot fall below
    // zero.
    engineParameterCount_ = std::max<int32>(0, engine_->numParams);
    Dispatch(effCanDo, 0, 0, const_cast<char*>(protocol::kCanDoVST3Wrapper));
    // ReadBusRecords uses isSynth_ to choose its fallback layout, so the flag has to be set before
    // that call.
    isSynth_ = (engine_->flags & effFlagsIsSynth) != 0;
    receivesMidi_ = Dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")) != 0;

    ReadBusRecords();
    // Bus i of audioInputs_ describes inputRecords_[i], and the outputs follow the same rule.
    // setBusArrangements changes both lists by one index, so they must be filled in the same
    // order.
    for (const Vst3BusRecord& r : inputRecords_) {
        TChar name[kMaxNameUnits];
        Utf8ToUtf16(r.name.c_str(), name, kMaxNameUnits);
        audioInputs_.push_back(owned(new AudioBus(name, kMain, BusInfo::kDefaultActive,
                                                  r.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo)));
    }
    for (const Vst3BusRecord& r : outputRecords_) {
        TChar name[kMaxNameUnits];
        Utf8ToUtf16(r.name.c_str(), name, kMaxNameUnits);
        audioOutputs_.push_back(owned(new AudioBus(name, kMain, BusInfo::kDefaultActive,
                                                   r.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo)));
    }
    // Sized ahead of processing: process calls this again, but allocates only for a block longer
    // than any seen so far.
    GrowScratchBuffers(kInitialScratchSamples);
    // The event bus exists only for an engine that says it receives MIDI; for others the host sees
    // no event input.
    if (receivesMidi_) {
        TChar name[kMaxNameUnits];
        Utf8ToUtf16(kEventBusName, name, kMaxNameUnits);
        eventInputs_.push_back(owned(new EventBus(name, kMain, BusInfo::kDefaultActive, kEventBusChannels)));
    }
    AddParameters();
    return kResultOk;
} catch (...) {
    // The function-level handler is here so that a C++ exception ends inside the plug-in instead
    // of crossing the binary interface into the host. The other entry points written this way
    // follow the same rule.
    return kiv::RefuseEntry("VST3 initialize", kInternalError);
}

// Fills the two record lists from the engine's own bus description if it offers one, otherwise
// from a fixed stereo layout. It clears them first, so a second initialize does not add to the old
// buses.
void GenericVst3Processor::ReadBusRecords() {
    inputRecords_.clear();
    outputRecords_.clear();
    if (Dispatch(effCanDo, 0, 0, const_cast<char*>(protocol::kCanDoIOConfig)) != 0) {
        for (const bool input : {true, false}) {
            // The direction travels in the dispatcher's `opt` argument, while the packed `value`
            // holds the kind of question and the bus number.
            const float selector = input ? protocol::kInputBusSelector : protocol::kOutputBusSelector;
            std::vector<Vst3BusRecord>& records = input ? inputRecords_ : outputRecords_;
            BusQueryAnswer answer{};
            // A zero answer to the count query leaves this direction without buses; the loop goes
            // on with the other direction.
            if (!Dispatch(effVendorSpecific, protocol::kBusLayoutQuery, protocol::BusLayoutValue(protocol::kBusCount, 0),
                          &answer, selector))
                continue;
            // A bus list longer than any engine declares is not believed.
            const int64_t count = std::clamp<int64_t>(answer.count, 0, 64);
            for (int64_t bus = 0; bus < count; ++bus) {
                BusQueryAnswer one{};
                if (!Dispatch(effVendorSpecific, protocol::kBusLayoutQuery,
                              protocol::BusLayoutValue(protocol::kBusChannelsAndName, int32_t(bus)), &one, selector))
                    continue;
                Vst3BusRecord record;
                // The name is copied into the record, so nothing here depends on how long the
                // engine keeps its string. A null name becomes an empty one.
                record.name = one.name ? one.name : "";
                record.channels = std::max<int32>(0, one.channels);
                // `channels` stays what the engine declared, while `mode` is the arrangement in
                // force, which setBusArrangements may change. Both start equal.
                record.mode = record.channels;
                records.push_back(record);
            }
        }
    } else {
        // An instrument without a bus description gets one stereo output and no input; an effect
        // gets a stereo pair each way.
        if (!isSynth_) inputRecords_.push_back({"Input", 2, 2});
        outputRecords_.push_back({"Output", 2, 2});
    }
}

// Lays out the id space that the rest of the adapter computes with: engine parameters from 0 to n
// - 1, then the block of MIDI controllers, then program change, then bypass if the engine has one.
// convertParameterChanges and getMidiControllerAssignment use the same arithmetic, so a new
// parameter must not shift these ranges.
void GenericVst3Processor::AddParameters() {
    const int32 n = engineParameterCount_;
    std::vector<char> name(kParameterNameBuffer + 1);
    for (int32 i = 0; i < n; ++i) {
        // Cleared for each parameter, so an engine that writes no name leaves an empty title, not
        // the previous parameter's name.
        std::fill(name.begin(), name.end(), 0);
        // The vendor query comes first because it takes a buffer size and can return long names. A
        // zero answer means the engine does not know it, and the standard name call is used
        // instead.
        if (!Dispatch(effVendorSpecific, protocol::kParameterNameQuery, i, name.data(), kParameterNameBufferSize))
            Dispatch(effGetParamName, i, 0, name.data());
        // The vector has one byte more than the size told to the engine, so a name that fills the
        // whole buffer still gets its terminator.
        name[kParameterNameBuffer] = 0;
        // The engine's value at this moment, right after opening, becomes the parameter's default.
        parameters_.addParameter(new GenericVst3Parameter(engine_, ParamID(i), name.data(), engine_->getParameter(engine_, i)));
    }
    // These parameters exist so that the host has something to send controllers to, as VST3 has no
    // controller events on input. process turns their changes back into MIDI messages.
    for (int32 c = 0; c < Vst3ParameterLayout::kMidiChannels; ++c)
        for (int32 k = 0; k < Vst3ParameterLayout::kControllersPerChannel; ++k)
            parameters_.addParameter(PlainParameter(kInternalMidiTitle,
                                                    ParamID(n + Vst3ParameterLayout::kControllersPerChannel * c + k), 0,
                                                    ParameterInfo::kIsReadOnly));
    programChangeId_ = n + Vst3ParameterLayout::kInternalMidiCount;
    parameters_.addParameter(PlainParameter(kProgramChangeTitle, ParamID(programChangeId_),
                                            Vst3ParameterLayout::kProgramSteps, ParameterInfo::kIsProgramChange));
    // -1 means that there is no bypass parameter. The code that compares ids with bypassId_ tests
    // for this first.
    bypassId_ = -1;
    if (Dispatch(effCanDo, 0, 0, const_cast<char*>(protocol::kCanDoBypass)) != 0) {
        // Takes the id directly after program change, which keeps the ids free of gaps.
        bypassId_ = programChangeId_ + 1;
        parameters_.addParameter(PlainParameter(kBypassTitle, ParamID(bypassId_), 1,
                                                ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass));
    }
}

tresult PLUGIN_API GenericVst3Processor::terminate() try {
    // A view still attached gives the engine's GUI back while the engine is there to take it.
    if (currentView_) currentView_->Detach();
    currentView_ = nullptr;
    // Processing is switched off before the engine is closed. effClose destroys the effect, so the
    // pointer is dropped at once; from then on Dispatch answers 0 and process writes silence.
    if (engine_) {
        Dispatch(effMainsChanged, 0, 0);
        Dispatch(effClose);
        engine_ = nullptr;
        engineParameterCount_ = 0;
    }
    // The engine's parameter objects hold a raw pointer to it, so they must not be used once it is
    // closed.
    parameters_.removeAll();
    // initialize appends to these lists, so they have to be empty before it can run again.
    audioInputs_.clear();
    audioOutputs_.clear();
    eventInputs_.clear();
    eventOutputs_.clear();
    nksHost_ = nullptr;
    componentHandler_ = nullptr;
    // Clearing the context is what lets initialize be called again.
    hostContext_ = nullptr;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 terminate", kInternalError);
}

// ---- IEditController ---------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::setComponentState(IBStream*) { return kNotImplemented; }

int32 PLUGIN_API GenericVst3Processor::getParameterCount() { return parameters_.getParameterCount(); }

tresult PLUGIN_API GenericVst3Processor::getParameterInfo(int32 paramIndex, ParameterInfo& info) try {
    // Indices run over all parameters, including the MIDI, program change and bypass ones, not
    // just the engine's.
    if (paramIndex < 0 || paramIndex >= parameters_.getParameterCount()) return kResultFalse;
    info = parameters_.getParameterByIndex(paramIndex)->getInfo();
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getParameterInfo", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) try {
    Parameter* parameter = parameters_.getParameter(id);
    if (!parameter) return kResultFalse;
    parameter->toString(valueNormalized, string);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getParamStringByValue", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) try {
    Parameter* parameter = parameters_.getParameter(id);
    if (!parameter) return kResultFalse;
    return parameter->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 getParamValueByString", kInternalError);
}

ParamValue PLUGIN_API GenericVst3Processor::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) try {
    Parameter* parameter = parameters_.getParameter(id);
    // None of the adapter's parameter types overrides the SDK's conversion, which returns the
    // value as it is, so plain and normalized values are the same here. An unknown id also gets
    // its value back.
    return parameter ? parameter->toPlain(valueNormalized) : valueNormalized;
} catch (...) {
    return kiv::RefuseEntry("VST3 normalizedParamToPlain", ParamValue(0.0));
}

ParamValue PLUGIN_API GenericVst3Processor::plainParamToNormalized(ParamID id, ParamValue plainValue) try {
    Parameter* parameter = parameters_.getParameter(id);
    return parameter ? parameter->toNormalized(plainValue) : plainValue;
} catch (...) {
    return kiv::RefuseEntry("VST3 plainParamToNormalized", ParamValue(0.0));
}

ParamValue PLUGIN_API GenericVst3Processor::getParamNormalized(ParamID id) try {
    // The engine is asked directly because its value can move without the parameter object
    // noticing: convertParameterChanges, for one, calls the engine's setParameter and leaves
    // parameters_ alone.
    if (engine_ && int64_t(id) < engineParameterCount_) return engine_->getParameter(engine_, VstInt32(id));
    // The shared bypass, which a state or process() may have set since the parameter last was.
    if (bypassId_ >= 0 && int64_t(id) == bypassId_) return BypassOn() ? 1.0 : 0.0;
    Parameter* parameter = parameters_.getParameter(id);
    return parameter ? parameter->getNormalized() : 0.0;
} catch (...) {
    return kiv::RefuseEntry("VST3 getParamNormalized", ParamValue(0.0));
}

tresult PLUGIN_API GenericVst3Processor::setParamNormalized(ParamID id, ParamValue value) try {
    Parameter* parameter = parameters_.getParameter(id);
    if (!parameter) return kResultFalse;
    // For an engine parameter this also reaches the engine, through GenericVst3Parameter. For a
    // MIDI or program change parameter the value is just stored.
    parameter->setNormalized(value);
    // The bypass state is kept outside the parameter object, so it is set as well. The threshold
    // matches the one in convertParameterChanges: 0.5 is still off, 0.51 is on.
    if (bypassId_ >= 0 && int64_t(id) == bypassId_) SetBypass(value > 0.5);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setParamNormalized", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::setComponentHandler(IComponentHandler* handler) try {
    componentHandler_ = handler;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setComponentHandler", kInternalError);
}

IPlugView* PLUGIN_API GenericVst3Processor::createView(FIDString name) try {
    // Null is the answer for a missing engine, for a view type other than the editor and for an
    // engine without a GUI.
    if (!engine_ || !name || std::strcmp(name, ViewType::kEditor) != 0 || !(engine_->flags & effFlagsHasEditor))
        return nullptr;
    // There is one engine GUI, so an earlier view has to give it up before a new one can take it.
    if (currentView_) currentView_->Detach();
    currentView_ = new GenericVst3View(this, engine_);
    return currentView_;
} catch (...) {
    return kiv::RefuseEntry("VST3 createView", static_cast<IPlugView*>(nullptr));
}

void GenericVst3Processor::ViewDestroyed(GenericVst3View* view) {
    // The comparison matters when createView has replaced a view that the host releases later: the
    // late call from the old view must not clear the pointer to the new one.
    if (currentView_ == view) currentView_ = nullptr;
}

// ---- IComponent --------------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::getControllerClassId(TUID) { return kNotImplemented; }
tresult PLUGIN_API GenericVst3Processor::setIoMode(IoMode) { return kNotImplemented; }
tresult PLUGIN_API GenericVst3Processor::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

// Null stands for an unknown media type; callers turn it into a count of 0 or kInvalidArgument.
BusList* GenericVst3Processor::Buses(MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? &audioInputs_ : &audioOutputs_;
    if (type == kEvent) return dir == kInput ? &eventInputs_ : &eventOutputs_;
    return nullptr;
}

int32 PLUGIN_API GenericVst3Processor::getBusCount(MediaType type, BusDirection dir) try {
    BusList* buses = Buses(type, dir);
    return buses ? int32(buses->size()) : 0;
} catch (...) {
    return kiv::RefuseEntry("VST3 getBusCount", int32(0));
}

tresult PLUGIN_API GenericVst3Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) try {
    BusList* buses = Buses(type, dir);
    if (!buses || index < 0 || index >= int32(buses->size())) return kInvalidArgument;
    // The bus object knows neither its media type nor its direction, so both are filled in here;
    // getInfo adds the name, type, flags and channel count.
    info.mediaType = type;
    info.direction = dir;
    return buses->at(size_t(index))->getInfo(info) ? kResultOk : kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 getBusInfo", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) try {
    BusList* buses = Buses(type, dir);
    if (!buses || index < 0 || index >= int32(buses->size())) return kInvalidArgument;
    // This changes the flag in the bus object and nothing in the engine. process maps the channels
    // it finds in the host's buffers without looking at the flag.
    buses->at(size_t(index))->setActive(state);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 activateBus", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::setActive(TBool state) try {
    if (state) {
        // The rate is set in the time info and in the engine before effMainsChanged, so the engine
        // already sees the new rate while it resumes.
        timeInfo_.sampleRate = processSetup_.sampleRate;
        Dispatch(effSetSampleRate, 0, 0, nullptr, float(processSetup_.sampleRate));
    }
    Dispatch(effMainsChanged, 0, state ? 1 : 0);
    // A resume that failed part-way is refused: the host activates again, and that resume does
    // the whole of it.
    if (state && Dispatch(effVendorSpecific, protocol::kResumeFailedQuery) == protocol::kHandshakeAnswer)
        return kResultFalse;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setActive", kInternalError);
}

// ---- IAudioProcessor ---------------------------------------------------------------------------

const Vst3BusRecord* GenericVst3Processor::BusRecord(BusDirection dir, int32 index, const char* what) const {
    // The lists are empty before initialize, so every index is then refused with null. A returned
    // pointer is valid until ReadBusRecords rebuilds the lists.
    const std::vector<Vst3BusRecord>& records = dir == kInput ? inputRecords_ : outputRecords_;
    if (index >= 0 && index < int32(records.size())) return &records[size_t(index)];
    std::fprintf(stderr, "%s called with invalid bus index %d\n", what, int(index));
    return nullptr;
}

tresult PLUGIN_API GenericVst3Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                            SpeakerArrangement* outputs, int32 numOuts) try {
    // The host may name fewer buses than there are; those it leaves out keep their arrangement.
    // More buses than the engine has are refused.
    if (numIns > int32(inputRecords_.size()) || numOuts > int32(outputRecords_.size())) return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs) || numIns < 0 || numOuts < 0) return kResultFalse;
    // Every bus of both directions is checked before any is changed: a refused call leaves the
    // buses and their modes as they were.
    for (const bool input : {true, false}) {
        SpeakerArrangement* given = input ? inputs : outputs;
        const int32 count = input ? numIns : numOuts;
        const std::vector<Vst3BusRecord>& records = input ? inputRecords_ : outputRecords_;
        for (int32 i = 0; i < count; ++i) {
            const int32 speakers = SpeakerArr::getChannelCount(given[i]);
            // The first bus of a direction may run in mono although the engine has two channels
            // there. process then feeds the mono input to both engine channels, and averages the
            // two outputs: 0.5 and 0.25 come out as 0.375.
            const bool monoOnStereo = i == 0 && speakers == 1 && records[size_t(i)].channels == 2;
            if (speakers != records[size_t(i)].channels && !monoOnStereo) return kResultFalse;
        }
    }
    for (const bool input : {true, false}) {
        SpeakerArrangement* given = input ? inputs : outputs;
        const int32 count = input ? numIns : numOuts;
        std::vector<Vst3BusRecord>& records = input ? inputRecords_ : outputRecords_;
        BusList& buses = input ? audioInputs_ : audioOutputs_;
        for (int32 i = 0; i < count; ++i) {
            if (size_t(i) < buses.size()) static_cast<AudioBus*>(buses[size_t(i)].get())->setArrangement(given[i]);
            // Only `mode` follows the host. `channels` keeps the engine's own count, so a stereo
            // bus switched to mono still passes the check above when the host asks for stereo
            // again.
            const int32 speakers = SpeakerArr::getChannelCount(given[i]);
            if (speakers <= 1)
                records[size_t(i)].mode = 1;
            else if (speakers == 2)
                records[size_t(i)].mode = 2;
            else
                std::fprintf(stderr, input ? "GenericVst3Processor::setBusArrangements: host input fixme.\n"
                                           : "GenericVst3Processor::setBusArrangements: host output fixme.\n");
        }
    }
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setBusArrangements", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) try {
    const std::vector<Vst3BusRecord>& records = dir == kInput ? inputRecords_ : outputRecords_;
    if (index < 0 || index >= int32(records.size()) || index >= records[size_t(index)].channels) return kInvalidArgument;
    arr = records[size_t(index)].mode == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getBusArrangement", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::canProcessSampleSize(int32 symbolicSampleSize) try {
    // process hands 32-bit buffers to processReplacing, so a host has to convert from 64-bit
    // itself.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 canProcessSampleSize", kInternalError);
}

// A negative delay is raised to 0 first; cast as it is, -1 would be reported as 4294967295
// samples.
uint32 PLUGIN_API GenericVst3Processor::getLatencySamples() { return engine_ ? uint32(std::max(0, engine_->initialDelay)) : 0; }

tresult PLUGIN_API GenericVst3Processor::setupProcessing(ProcessSetup& setup) try {
    if (setup.symbolicSampleSize != kSample32) return kResultFalse;
    // The engine would refuse the rate at activation and stay silent: the host hears it now,
    // and the setup it had before stays.
    if (!kiv::IsSupportedSampleRate(setup.sampleRate)) {
        std::fprintf(stderr,
                     "setupProcessing: sample rate %.10g Hz is not supported (%g to %g Hz); the setup is refused.\n",
                     setup.sampleRate, double(kiv::kLowestSampleRate), double(kiv::kHighestSampleRate));
        return kResultFalse;
    }
    // Stored only; the engine learns the new rate at the next setActive(true).
    processSetup_ = setup;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setupProcessing", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::setProcessing(TBool) { return kNotImplemented; }

// Tells the host to go on calling process after the input has ended, since no finite tail length
// is given.
uint32 PLUGIN_API GenericVst3Processor::getTailSamples() { return kInfiniteTail; }

uint32 PLUGIN_API GenericVst3Processor::getProcessContextRequirements() try {
    using R = IProcessContextRequirements::Flags;
    // A host may fill in just what is requested here. updateTimeInfo copies tempo, time signature,
    // bar position, cycle, clock distance and transport state from the context, so a field it
    // starts to read must be added to this list.
    return R::kNeedSystemTime | R::kNeedContinousTimeSamples | R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic |
           R::kNeedCycleMusic | R::kNeedSamplesToNextClock | R::kNeedTempo | R::kNeedTimeSignature | R::kNeedTransportState;
} catch (...) {
    return kiv::RefuseEntry("VST3 getProcessContextRequirements", uint32(0));
}

// ---- IMidiMapping ------------------------------------------------------------------------------

tresult PLUGIN_API GenericVst3Processor::getMidiControllerAssignment(int32, int16 channel, CtrlNumber number, ParamID& id) try {
    // The bounds keep the id inside the MIDI block; a number past the last controller would
    // otherwise land on the next channel's first parameter.
    if (channel < 0 || channel >= Vst3ParameterLayout::kMidiChannels || number < 0 ||
        number >= Vst3ParameterLayout::kControllersPerChannel)
        return kResultFalse;
    // Must match the formula in AddParameters, which convertParameterChanges undoes by division
    // and remainder. With 10 engine parameters, controller 7 on channel 0 has id 17; process
    // computes 17 - 10 = 7 and gets channel 0, controller 7 back.
    id = ParamID(engineParameterCount_ + Vst3ParameterLayout::kControllersPerChannel * channel + number);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getMidiControllerAssignment", kInternalError);
}

// ---- IUnitInfo ---------------------------------------------------------------------------------

int32 PLUGIN_API GenericVst3Processor::getUnitCount() { return 1; }

tresult PLUGIN_API GenericVst3Processor::getUnitInfo(int32 unitIndex, UnitInfo& info) try {
    // Cleared before the index is checked, so a refused call leaves a default record and not old
    // contents.
    info = UnitInfo{};
    if (unitIndex != 0) return kResultFalse;
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    WidenBytes(kRootUnitName, info.name, 128);
    // Links the root unit to the list that getProgramListInfo describes; both must use the same
    // id.
    info.programListId = kProgramListId;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getUnitInfo", kInternalError);
}

int32 PLUGIN_API GenericVst3Processor::getProgramListCount() { return 1; }

tresult PLUGIN_API GenericVst3Processor::getProgramListInfo(int32 listIndex, ProgramListInfo& info) try {
    info = ProgramListInfo{};
    if (listIndex != 0) return kResultFalse;
    info.id = kProgramListId;
    WidenBytes(kProgramListName, info.name, 128);
    info.programCount = 1;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getProgramListInfo", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::getProgramName(ProgramListID, int32, String128) { return kResultFalse; }
tresult PLUGIN_API GenericVst3Processor::getProgramInfo(ProgramListID, int32, Vst::CString, String128) { return kNotImplemented; }
tresult PLUGIN_API GenericVst3Processor::hasProgramPitchNames(ProgramListID, int32) { return kNotImplemented; }
tresult PLUGIN_API GenericVst3Processor::getProgramPitchName(ProgramListID, int32, int16, String128) { return kNotImplemented; }

UnitID PLUGIN_API GenericVst3Processor::getSelectedUnit() { return selectedUnit_; }

tresult PLUGIN_API GenericVst3Processor::selectUnit(UnitID unitId) try {
    selectedUnit_ = unitId;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 selectUnit", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                                      UnitID& unitId) try {
    // The event input's first channel is the one place mapped to a unit; any other bus or channel
    // is refused.
    if (type == kEvent && dir == kInput && busIndex == 0 && channel == 0) {
        unitId = kRootUnitId;
        return kResultOk;
    }
    return kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 getUnitByBus", kInternalError);
}

tresult PLUGIN_API GenericVst3Processor::setUnitProgramData(int32, int32, IBStream*) { return kNotImplemented; }

// ---- nks::INKS1Plugin --------------------------------------------------------------------------

std::intptr_t PLUGIN_API GenericVst3Processor::vendorSpecific(int32 index, std::intptr_t value, void* ptr, float opt) try {
    // Passes the host's request through unchanged and returns the engine's answer, or 0 without an
    // engine. It is the same opcode the adapter uses for its own bus, name and resume queries.
    return Dispatch(effVendorSpecific, index, value, ptr, opt);
} catch (...) {
    return kiv::RefuseEntry("VST3 vendorSpecific", std::intptr_t(0));
}

}  // namespace kiv
