// Test plug-in: stereo gain with one parameter, a binary chunk and hooks that exercise the
// host-callback helpers of the base class.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/vst2/audio_effect.h"
#include "tests/vst2/plugins/test_plugin_codes.h"

using namespace vst2test;

namespace {

// Implements a small stereo gain whose state is one atomic value and a program name, both saved in
// a fixed-size chunk. Life-cycle overrides report themselves to the host through step, which gives
// the tests a trace of the calls. Test requests come in through vendorSpecific, which either
// returns something learned from the host or makes the plug-in call the host. The host's names are
// read in the constructor and kept, so a later request shows what the host answered at that
// moment.
constexpr char kChunkMagic[4] = {'Q', 'V', 'G', 'N'};
// The fields start at bytes 0, 4, 8 and 12. The name takes its full buffer with the terminator, so
// each chunk has the same size and setChunk can compare for equality.
constexpr size_t kChunkSize = 4 + 4 + 4 + (kVstMaxProgNameLen + 1);   // magic, version, gain, name

class GainPlugin : public AudioEffectX {
public:
    explicit GainPlugin(audioMasterCallback host) : AudioEffectX(host, 1, 1) {
        setUniqueID(kGainId);
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        programsAreChunks();
        setInitialDelay(0);
        getHostProductString(hostProduct_);
        getHostVendorString(hostVendor_);
        std::strcpy(programName_, "Default");
    }
    // Calls back into the host, so the host's callback must stay usable until the instance is
    // gone.
    ~GainPlugin() override { step(kStepDestroyed); }

    void open() override { step(kStepOpen); }
    void close() override { step(kStepClose); }
    void setSampleRate(float rate) override {
        // The base class takes the value first, so that the host receives the report after the
        // change is in place.
        AudioEffectX::setSampleRate(rate);
        step(kStepSampleRate, rate);
    }
    void setBlockSize(VstInt32 size) override {
        AudioEffectX::setBlockSize(size);
        step(kStepBlockSize, static_cast<float>(size));
    }
    void resume() override {
        AudioEffectX::resume();
        step(kStepResume);
    }
    void suspend() override { step(kStepSuspend); }
    VstInt32 startProcess() override {
        step(kStepStartProcess);
        return 1;
    }
    VstInt32 stopProcess() override {
        step(kStepStopProcess);
        return 1;
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
        // Read once per call, so the gain is constant within a block, and a change made meanwhile
        // is heard from the next block on.
        const float g = gain_.load(std::memory_order_relaxed);
        for (int c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * g;
    }

    // The index is ignored, since there is only one parameter. Relaxed order is enough because no
    // other data depends on this value.
    void setParameter(VstInt32, float value) override { gain_.store(value, std::memory_order_relaxed); }
    float getParameter(VstInt32) override { return gain_.load(std::memory_order_relaxed); }
    void getParameterName(VstInt32, char* text) override { std::strcpy(text, "Gain"); }
    void getParameterLabel(VstInt32, char* text) override { std::strcpy(text, "x"); }
    void getParameterDisplay(VstInt32, char* text) override {
        // Three decimals, so 0.25 reads "0.250". The caller's buffer must hold kVstMaxParamStrLen
        // + 1 characters.
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.3f", static_cast<double>(gain_.load()));
    }
    bool canParameterBeAutomated(VstInt32) override { return true; }

    void setProgramName(const char* name) override {
        // strncpy fills a short name up with zeros, which keeps chunks of equal states identical,
        // but leaves a long one unterminated. The next line closes it.
        std::strncpy(programName_, name, kVstMaxProgNameLen);
        programName_[kVstMaxProgNameLen] = 0;
    }
    void getProgramName(char* name) override { std::strcpy(name, programName_); }

    // Hands out a pointer into chunk_, not a copy. It stays valid until the next getChunk or the
    // end of the instance, which is why the buffer is a member.
    VstInt32 getChunk(void** data, bool) override {
        chunk_.assign(kChunkSize, 0);
        std::memcpy(chunk_.data(), kChunkMagic, 4);
        const std::uint32_t version = 1;
        std::memcpy(chunk_.data() + 4, &version, 4);
        const float g = gain_.load();
        std::memcpy(chunk_.data() + 8, &g, 4);
        std::memcpy(chunk_.data() + 12, programName_, kVstMaxProgNameLen + 1);
        *data = chunk_.data();
        return static_cast<VstInt32>(chunk_.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The size is compared first, so the magic is read only when enough bytes are there. Both
        // checks come before any store, so a refused chunk leaves gain and name as they were.
        if (size != static_cast<VstInt32>(kChunkSize) || std::memcmp(bytes, kChunkMagic, 4) != 0) return 0;
        float g;
        // Copied bytewise, because the host's buffer need not be aligned for a float.
        std::memcpy(&g, bytes + 8, 4);
        gain_.store(g);
        std::memcpy(programName_, bytes + 12, kVstMaxProgNameLen + 1);
        // The name comes from outside and may fill its field completely, so the terminator is set
        // again.
        programName_[kVstMaxProgNameLen] = 0;
        return size;
    }

    bool getEffectName(char* text) override { return copy(text, "QV Test Gain", kVstMaxEffectNameLen); }
    bool getVendorString(char* text) override { return copy(text, "Velkor Audio Works", kVstMaxVendorStrLen); }
    bool getProductString(char* text) override { return copy(text, "QV Test Gain Product", kVstMaxProductStrLen); }
    VstInt32 getVendorVersion() override { return kGainVendorVersion; }

    bool getInputProperties(VstInt32 index, VstPinProperties* p) override { return pin(index, "In", p); }
    bool getOutputProperties(VstInt32 index, VstPinProperties* p) override { return pin(index, "Out", p); }

    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override {
        switch (index) {
            case kAskHostProduct:
                return ptr ? copy(static_cast<char*>(ptr), hostProduct_, kVstMaxProductStrLen) : 0;
            case kAskHostVendor:
                return ptr ? copy(static_cast<char*>(ptr), hostVendor_, kVstMaxVendorStrLen) : 0;
            // The edit is opened before the value changes and closed after it, and the tests
            // expect these callbacks in exactly this order.
            case kAutomate: {
                const auto param = static_cast<VstInt32>(value);
                beginEdit(param);
                setParameterAutomated(param, opt);
                endEdit(param);
                updateDisplay();
                return 1;
            }
            case kChangeDelay:
                // The delay is stored before the host is told, so a host that reads it on the
                // notification finds the new value.
                setInitialDelay(static_cast<VstInt32>(value));
                return ioChanged() ? 1 : 0;
            case kAskHostCanDo:
                return canHostDo(static_cast<const char*>(ptr)) ? 1 : 0;
            case kAskProcessLevel:
                return getCurrentProcessLevel();
            default:
                return 0;
        }
    }

private:
    // Needs maxChars + 1 bytes at out, because the terminator goes to index maxChars even for
    // short text.
    static bool copy(char* out, const char* text, size_t maxChars) {
        std::strncpy(out, text, maxChars);
        out[maxChars] = 0;
        return true;
    }
    static bool pin(VstInt32 index, const char* direction, VstPinProperties* p) {
        std::snprintf(p->label, sizeof(p->label), "Gain %s %s", direction, index == 0 ? "L" : "R");
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }
    // Sends the step as a vendor-specific host call, with the code as value and the rate or block
    // size as opt. Steps without an argument send 0.
    void step(LifeStep s, float arg = 0.0f) { hostVendorSpecific(kLifeCycle, s, nullptr, arg); }

    std::atomic<float> gain_{kGainDefault};
    char programName_[kVstMaxProgNameLen + 1] = {};
    char hostProduct_[kVstMaxProductStrLen + 1] = {};
    char hostVendor_[kVstMaxVendorStrLen + 1] = {};
    std::vector<unsigned char> chunk_;
};

}  // namespace

// Placed outside the unnamed namespace, since names declared there have internal linkage and the
// library could not export them.
KIV_VST2_PLUGIN_ENTRY_POINTS(GainPlugin)
