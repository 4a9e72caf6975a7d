// A fake engine library for the VST3 adapter's tests: it declares itself as the real engine of its
// topology does (synth: MIDI in, no inputs; effect: stereo in and out, "bypass" after the
// handshake), records every call of interest in its log, and writes a fixed output (first channel
// 1, second channel 0), so what the adapter does to channels and events can be read exactly.
// Built twice: QV_FAKE_SYNTH 1 (synth) and 0 (effect).
#include <cstring>

#include "platform/vst2/audio_effect.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "tests/vst3/engine/fake_engine_log.h"

using vst3test::FakeEngineLog;
using vst3test::kRefusedChunkStart;
namespace protocol = kiv::protocol;

namespace {

constexpr bool kSynth = QV_FAKE_SYNTH != 0;
constexpr VstInt32 kParameters = kSynth ? 5 : 3;

FakeEngineLog gLog;
class FakeEngine;
FakeEngine* gLast = nullptr;

class FakeEngine : public AudioEffectX {
public:
    explicit FakeEngine(audioMasterCallback host) : AudioEffectX(host, 1, kParameters) {
        ++gLog.instances;
        gLog.handshakeAnswer = hostVendorSpecific(protocol::kIdentifyQuery, 0, nullptr, 0.0f);
        if (gLog.handshakeAnswer == protocol::kHandshakeAnswer) {
            char kind[protocol::kAdapterKindBufferSize] = {};
            if (hostVendorSpecific(protocol::kAdapterKindQuery, 0, kind, 0.0f)) gLog.adapterKind = kind;
        }
        char product[kVstMaxProductStrLen + 1] = {};
        if (getHostProductString(product)) gLog.hostProduct = product;
        setUniqueID(kSynth ? VstFourCC('Q', 'f', 'S', '1') : VstFourCC('Q', 'f', 'E', '1'));
        setNumInputs(kSynth ? 0 : 2);
        setNumOutputs(2);
        isSynth(kSynth);
        canProcessReplacing();
        programsAreChunks();
        setInitialDelay(kSynth ? 22 : 33);
        for (VstInt32 i = 0; i < kParameters; ++i) values_[i] = 0.25f * float(i);
        cEffect.flags |= effFlagsHasEditor;
        gLast = this;
    }
    ~FakeEngine() override {
        if (gLast == this) gLast = nullptr;
    }

    void open() override { ++gLog.opens; }
    void close() override { ++gLog.closes; }
    // Like the real engine: one 0.5 ms block of latency at the rate of the resume.
    void resume() override {
        AudioEffectX::resume();
        // As the real engine says it of a resume that ran out of memory part-way.
        resumeFailed_ = gLog.resumesToFail > 0;
        if (resumeFailed_) --gLog.resumesToFail;
        setInitialDelay(VstInt32(sampleRate / 2000.0f));
        ioChanged();
    }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr, void*, float) override {
        return index == protocol::kResumeFailedQuery && resumeFailed_ ? protocol::kHandshakeAnswer : 0;
    }
    void setSampleRate(float rate) override {
        AudioEffectX::setSampleRate(rate);
        gLog.sampleRates.push_back(rate);
    }
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override {
        if (opcode == effMainsChanged) gLog.mains.push_back(int(value));
        if (opcode == effEditGetRect && ptr) {
            *static_cast<ERect**>(ptr) = &rect_;
            return 1;
        }
        if (opcode == effEditOpen) {
            gLog.editorParent = ptr;
            gLog.editorOpen = true;
            return 1;
        }
        if (opcode == effEditClose) {
            gLog.editorOpen = false;
            return 1;
        }
        if (opcode == effEditKeyDown) return index == 'k' ? 1 : 0;
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        ++gLog.processCalls;
        gLog.lastFrames = frames;
        if (!kSynth) {
            gLog.lastInput[0] = frames > 0 ? inputs[0][0] : 0.0f;
            gLog.lastInput[1] = frames > 0 ? inputs[1][0] : 0.0f;
        }
        if (const VstTimeInfo* time = getTimeInfo(kVstPpqPosValid | kVstTempoValid)) {
            gLog.lastPpq = time->ppqPos;
            gLog.lastTimeFlags = time->flags;
        }
        for (VstInt32 i = 0; i < frames; ++i) {
            outputs[0][i] = 1.0f;
            outputs[1][i] = 0.0f;
        }
    }
    VstInt32 processEvents(VstEvents* events) override {
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const auto* e = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
            if (e->type != kVstMidiType) continue;
            gLog.midi.push_back({e->deltaFrames,
                                 {uint8_t(e->midiData[0]), uint8_t(e->midiData[1]), uint8_t(e->midiData[2])},
                                 e->flags});
        }
        return 1;
    }

    void setParameter(VstInt32 index, float value) override {
        values_[index] = value;
        gLog.parameters.push_back({index, value});
    }
    float getParameter(VstInt32 index) override { return values_[index]; }
    void getParameterName(VstInt32 index, char* text) override {
        std::strcpy(text, "Fake 0");
        text[5] = char('0' + index);
    }
    // Only the first parameter has a text of its own.
    void getParameterDisplay(VstInt32 index, char* text) override { std::strcpy(text, index == 0 ? "disp" : ""); }

    VstInt32 getChunk(void** data, bool) override {
        *data = chunk_.data();
        return VstInt32(chunk_.size());
    }
    // Like the real engine, a chunk it cannot read (here: one that starts with "REFUSE") is
    // answered with 0 and the patch stays.
    VstInt32 setChunk(void* data, VstInt32 size, bool) override {
        gLog.chunks.emplace_back(static_cast<const char*>(data), size_t(size));
        if (gLog.chunks.back().rfind(kRefusedChunkStart, 0) == 0) return 0;
        chunk_.assign(static_cast<const char*>(data), size_t(size));
        return size;
    }
    bool setBypass(bool on) override {
        gLog.bypass.push_back(on ? 1 : 0);
        return false;
    }
    VstInt32 canDo(const char* text) override {
        if (!std::strcmp(text, "receiveVstMidiEvent")) return kSynth ? 1 : 0;
        if (!std::strcmp(text, protocol::kCanDoBypass))
            return !kSynth && gLog.handshakeAnswer == protocol::kHandshakeAnswer ? 1 : 0;
        return 0;
    }
    bool getEffectName(char* text) override {
        std::strcpy(text, kSynth ? "Fake Synth" : "Fake Effect");
        return true;
    }

    void Automate(VstInt32 index, float value) { callHost(audioMasterAutomate, index, 0, nullptr, value); }
    // As the real engine tells the host of the user's edit (a drag, an undo): the value, inside a gesture.
    void UserEdit(VstInt32 index, float value) {
        if (index < 0 || index >= kParameters) return;
        values_[index] = value;
        beginEdit(index);
        Automate(index, value);
        endEdit(index);
    }
    // As the real engine tells the host of a loaded patch: the values change, and it reads them again.
    void Load(VstInt32 index, float value) {
        if (index < 0 || index >= kParameters) return;
        values_[index] = value;
        updateDisplay();
    }
    VstIntPtr SizeWindow(VstInt32 width, VstInt32 height) { return callHost(audioMasterSizeWindow, width, height); }

private:
    float values_[kParameters] = {};
    bool resumeFailed_ = false;
    std::string chunk_ = "FAKE-CHUNK";
    ERect rect_{0, 0, 300, 400};   // top, left, bottom, right
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) FakeEngineLog* qvFakeEngineLog() { return &gLog; }
__attribute__((visibility("default"))) void qvFakeEngineAutomate(int32_t index, float value) {
    if (gLast) gLast->Automate(index, value);
}
__attribute__((visibility("default"))) void qvFakeEngineUserEdit(int32_t index, float value) {
    if (gLast) gLast->UserEdit(index, value);
}
__attribute__((visibility("default"))) void qvFakeEngineLoad(int32_t index, float value) {
    if (gLast) gLast->Load(index, value);
}
__attribute__((visibility("default"))) intptr_t qvFakeEngineSizeWindow(int32_t width, int32_t height) {
    return gLast ? gLast->SizeWindow(width, height) : 0;
}
}

KIV_VST2_PLUGIN_ENTRY_POINTS(FakeEngine)
