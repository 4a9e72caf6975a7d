// The AAX adapter's plug-in instance: one engine instance (the VST2 engine library of the build's
// topology, loaded at run time) driven as its VST2 host on behalf of an AAX host. Synth or effect
// behaviour follows from the engine's flags.
//
// Threads: RenderAudio on the host's render thread; construction, initialization, parameters,
// chunks and the GUI on its main thread; the engine's host callback on whichever thread the engine
// calls it from. No lock of its own. Rendering allocates nothing: the event records, the fold
// buffer and the time info live as long as the instance.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adapters/aax/model/aax_effect_parameters.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {

class VSTAAXWrapperGUI;

class VSTAAXWrapper : public AAX_CInstrumentParameters {
public:
    /** Most MIDI events handed to the engine in one render call; later ones are dropped. */
    static constexpr int32_t kMaxEvents = 10000;
    /** Samples of the fold buffer: the engine's second output in the mono configuration. */
    static constexpr int32_t kFoldSamples = 4096;

    /** Creates and opens the engine instance (none when the engine library is missing). */
    VSTAAXWrapper();
    /** Suspends and closes the engine. */
    ~VSTAAXWrapper() override;
    VSTAAXWrapper(const VSTAAXWrapper&) = delete;
    VSTAAXWrapper& operator=(const VSTAAXWrapper&) = delete;

    /** The instance-creation procedure registered with the host. */
    static AAX_IEffectParameters* Create();
    /** Instances (and GUI objects) alive in this library. */
    static int LiveObjects();

    // ---- AAX_IEffectParameters ----
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const override;
    AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override;
    AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override;
    AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) override;
    /** Render thread. */
    void RenderAudio(const AAX_SInstrumentRenderInfo& info) override;

    // ---- the engine's host ----
    /** Answers one VST2 host-callback request of the engine; any thread. */
    VstIntPtr HostCallback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    /** The engine instance, or null. */
    AEffect* Engine() const { return engine_; }
    /** The open GUI takes (non-null) or gives up (null) its place. Main thread. */
    void SetCurrentGUI(VSTAAXWrapperGUI* gui) { currentGUI_ = gui; }
    /** The open GUI, or null. */
    VSTAAXWrapperGUI* CurrentGUI() const { return currentGUI_; }

protected:
    /** Master bypass, engine parameters, sample rate, resume, latency. */
    AAX_Result EffectInit() override;

private:
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) const;
    void AddEngineParameters();
    bool MasterBypass() const;
    int32_t CollectMidi(const AAX_IMIDINode* node);
    void UpdateTransport(const AAX_ITransport* transport);
    void SendSliceEvents(int32_t eventCount, int32_t start, int32_t length, bool lastSlice);
    void AdvanceMusicalPosition(int32_t samples);

    AEffect* engine_ = nullptr;
    std::unique_ptr<VstMidiEvent[]> eventRecords_;     // kMaxEvents, reused every call
    std::unique_ptr<unsigned char[]> eventBlockBytes_; // a VstEvents with kMaxEvents pointers
    VstEvents* eventBlock_ = nullptr;                  // points into eventBlockBytes_
    std::unique_ptr<int32_t[]> eventTimestamps_;       // the host's timestamp of each record
    bool isSynth_ = false;
    bool hasEditor_ = false;
    bool running_ = false;
    VstTimeInfo timeInfo_{};
    double sampleRate_ = 44100.0;
    uint32_t rememberedChunkSize_ = 0;
    std::array<float, kFoldSamples> foldBuffer_{};
    VSTAAXWrapperGUI* currentGUI_ = nullptr;
    const AAX_IParameter* masterBypass_ = nullptr;   // owned by the parameter manager
};

/** The engines' host callback: finds the instance through the engine's resvd1 word. */
VstIntPtr aaxWrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

/** Counts a GUI object or instance in (+1) or out (-1) of the library's live objects. */
void CountLiveObject(int delta);

}  // namespace kiv
