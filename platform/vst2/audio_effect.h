// Base classes of a VST 2.4 plug-in: AudioEffect (the AEffect, its dispatcher and the 1.x
// operations), AudioEffectX (the 2.x operations and host-callback helpers) and AEffEditor.
// A plug-in derives from AudioEffectX, overrides the operations it supports and keeps the
// defaults for the rest; the dispatcher maps every opcode to one virtual operation.
//
// Every function the host calls through the AEffect catches all exceptions: a throwing
// operation answers 0 (processing writes silence), the first exception of an instance is
// reported on stderr and all are counted. Requests that are invalid on their face (null text
// buffers, parameter or pin indexes outside the declared counts, non-positive sample rates
// and block sizes, chunk sizes outside 1..2^31-1) are answered 0 without reaching the
// operation.
#pragma once

#include <atomic>
#include <exception>

#include "platform/kiv_default_float_environment.h"
#include "platform/kiv_entry_guard.h"
#include "platform/vst2/kiv_vst2_abi.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual AudioEffect* getEffect() { return effect; }
    // Hands out the editor's rectangle; the pointer stays owned by the editor.
    virtual bool getRect(ERect** rect) { *rect = nullptr; return false; }
    virtual bool open(void* parentWindow) { systemWindow = parentWindow; return false; }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode& keyCode) { return false; }
    virtual bool onKeyUp(VstKeyCode& keyCode) { return false; }
    virtual bool onWheel(float distance) { return false; }
    virtual bool setKnobMode(VstInt32 mode) { return false; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};

class AudioEffect {
public:
    // host may be null (an instance driven directly, e.g. in tests): host requests then
    // answer 0.
    AudioEffect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes the editor, if one is still set.
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }
    // The object behind an AEffect made by this class; null for any other AEffect.
    static AudioEffect* fromAeffect(AEffect* effect);

    // Maps one host request to its operation. effClose deletes the object.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

    // ---- life cycle ----
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    // A rate no audio can run at (zero, negative, not a number, infinite), in place of
    // setSampleRate. The default ignores it: the rate set before stays.
    virtual void setUnusableSampleRate(float rate) {}
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }

    // ---- processing ----
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {}

    // ---- parameters (indexes already checked against the parameter count) ----
    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.0f; }
    // setParameter, then tells the host (audioMasterAutomate) so it can record the change.
    virtual void setParameterAutomated(VstInt32 index, float value);
    virtual void getParameterLabel(VstInt32 index, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 index, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 index, char* text) { *text = 0; }

    // ---- programs and chunks ----
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(const char* name) {}
    virtual void getProgramName(char* name) { *name = 0; }
    // *data stays owned by the plug-in; answers the size, 0 for none.
    virtual VstInt32 getChunk(void** data, bool isPreset = false) { return 0; }
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) { return 0; }

    // ---- what the plug-in declares to the host ----
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setVersion(VstInt32 version) { cEffect.version = version; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void setNumParams(VstInt32 count);
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void hasEditor(bool state = true) { setFlag(effFlagsHasEditor, state); }
    VstInt32 getNumParams() const { return cEffect.numParams; }
    VstInt32 getNumPrograms() const { return cEffect.numPrograms; }

    // ---- editor ----
    // The object owns its editor: setting another one (or null) deletes the previous one.
    // Also sets the has-editor flag to match.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() { return editor; }

    // ---- host ----
    audioMasterCallback getAudioMaster() const { return audioMaster; }
    VstInt32 getMasterVersion();        // 1 when the host does not answer
    VstInt32 getCurrentUniqueId();
    void masterIdle();

    // Exceptions stopped at the host boundary so far.
    unsigned getCaughtExceptionCount() const { return caughtExceptions.load(std::memory_order_relaxed); }

protected:
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);
    void setFlag(VstInt32 flag, bool state);
    // Counts an exception stopped at the boundary; reports only the first one. On the audio
    // thread the line is kept and printed by the next host call of the dispatcher.
    void noteCaughtException(const char* where, std::exception_ptr error, bool onAudioThread = false) noexcept;
    // Host thread: prints the line an exception on the audio thread left, if any.
    void printAudioThreadReport() noexcept;

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 curProgram = 0;
    AEffect cEffect;

private:
    VstIntPtr dispatchBase(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    std::atomic<unsigned> caughtExceptions{0};
    char audioThreadReport[256] = {};   // written once, by the first exception only
    std::atomic<bool> audioThreadReportPending{false};

    friend struct AudioEffectEntry;
};

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams)
        : AudioEffect(host, numPrograms, numParams) {}

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;

    // Asks the host for MIDI (wantEvents) when the plug-in is a synth or takes MIDI events.
    void resume() override;

    // ---- declarations ----
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

    // ---- 2.x operations; the defaults answer "not supported" ----
    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 index) { return false; }
    virtual bool string2parameter(VstInt32 index, char* text) { return false; }
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* p) { return false; }
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) { return false; }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) { return false; }
    virtual bool setBypass(bool onOff) { return false; }
    virtual bool setProcessPrecision(VstInt32 precision) { return false; }
    virtual bool setPanLaw(VstInt32 type, float value) { return false; }
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value) { return value; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual VstPlugCategory getPlugCategory();   // synth when declared a synth, else unknown
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) { return 0; }
    // 1 yes, -1 no, 0 don't know.
    virtual VstInt32 canDo(const char* text) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 getCurrentMidiProgram(VstInt32 channel) { return -1; }

    // ---- host-callback helpers (all answer 0/false/null without a host) ----
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    VstInt32 getCurrentProcessLevel();
    VstInt32 getAutomationState();
    VstInt32 getInputLatency();
    VstInt32 getOutputLatency();
    // Ask the host and adopt its answer when positive; return the value in use.
    float updateSampleRate();
    VstInt32 updateBlockSize();
    bool sendVstEventsToHost(VstEvents* events);
    bool ioChanged();
    bool sizeWindow(VstInt32 width, VstInt32 height);
    bool updateDisplay();
    bool beginEdit(VstInt32 index);
    bool endEdit(VstInt32 index);
    bool wantEvents(VstInt32 filter = 1);
    // Any non-zero host answer counts as yes.
    bool canHostDo(const char* text);
    // text must hold kVstMaxVendorStrLen + 1 (kVstMaxProductStrLen + 1) bytes; the copy is
    // always terminated, whatever the host writes.
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    VstInt32 getHostVendorVersion();
    VstIntPtr hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);

private:
    bool askHostText(VstInt32 opcode, char* text, int maxChars);
};

namespace kiv::vst2 {

void ReportEntryFailure(const char* what) noexcept;

// Builds one plug-in object for an exported entry point. A failing constructor gives the host
// a null AEffect (and one line on stderr) instead of an exception unwinding into it.
template <class Plugin>
AEffect* CreateEffect(audioMasterCallback host) noexcept {
    // What failed as the library was loaded is tried again first: memory may be back.
    if (!kiv::RetryStaticSetUp()) {
        ReportEntryFailure("the library could not set itself up as it was loaded (out of memory)");
        return nullptr;
    }
    const kiv::ScopedDefaultFloatEnvironment floatEnvironment;   // for the threads it starts too
    try {
        return (new Plugin(host))->getAeffect();
    } catch (const std::exception& e) {
        ReportEntryFailure(e.what());
    } catch (...) {
        ReportEntryFailure(nullptr);
    }
    return nullptr;
}

}  // namespace kiv::vst2

#define KIV_VST2_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the exported entry points of a plug-in library: VSTPluginMain and its older name
// main (a C++ function cannot be called main, so the symbol is named by an assembler label).
#define KIV_VST2_PLUGIN_ENTRY_POINTS(PluginClass)                                          \
    KIV_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {                     \
        return kiv::vst2::CreateEffect<PluginClass>(host);                                  \
    }                                                                                      \
    KIV_VST2_EXPORT AEffect* kivVst2MainEntry(audioMasterCallback host) __asm__("main");   \
    AEffect* kivVst2MainEntry(audioMasterCallback host) { return VSTPluginMain(host); }
