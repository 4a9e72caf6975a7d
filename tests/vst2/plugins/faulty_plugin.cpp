// Test plug-in built on the base class whose every operation throws, and whose constructor
// throws when the host calls itself "throw in constructor".
#include <cstring>
#include <stdexcept>

#include "platform/vst2/audio_effect.h"
#include "tests/vst2/plugins/test_plugin_codes.h"

using namespace vst2test;

namespace {

// Supplies a plug-in that fails on purpose, to show that exceptions from its overrides stop at the
// base class. Each override calls this one helper, which throws an error naming the operation.
// Being noreturn, it lets overrides with a result leave out the return statement. The constructor
// alone fails on request, so the plug-in can normally be loaded and its later calls tried.
[[noreturn]] void Fault(const char* where) { throw std::runtime_error(std::string("faulty plug-in: ") + where); }

class FaultyPlugin : public AudioEffectX {
public:
    // Declares the replacing and chunk abilities, so that a host has reason to call the throwing
    // functions behind them.
    explicit FaultyPlugin(audioMasterCallback host) : AudioEffectX(host, 1, 2) {
        setUniqueID(kFaultyId);
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
        programsAreChunks();
        // Zero-filled, so the comparison reads a terminated string. The constructor's throw comes
        // after the base class is built, so the base destructor runs as the exception leaves.
        char product[kVstMaxProductStrLen + 1] = {};
        if (getHostProductString(product) && std::strcmp(product, kThrowInConstructor) == 0) Fault("constructor");
    }

    void open() override { Fault("open"); }
    void close() override { Fault("close"); }
    void resume() override { Fault("resume"); }
    void suspend() override { Fault("suspend"); }
    void setSampleRate(float) override { Fault("setSampleRate"); }
    void setBlockSize(VstInt32) override { Fault("setBlockSize"); }
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        // Half-written garbage first: the boundary must not let it through.
        for (VstInt32 i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 1e30f;
        Fault("processReplacing");
    }
    void setParameter(VstInt32, float) override { Fault("setParameter"); }
    float getParameter(VstInt32) override { Fault("getParameter"); }
    void getParameterName(VstInt32, char*) override { Fault("getParameterName"); }
    void getParameterDisplay(VstInt32, char*) override { Fault("getParameterDisplay"); }
    VstInt32 getChunk(void**, bool) override { Fault("getChunk"); }
    VstInt32 setChunk(void*, VstInt32, bool) override { Fault("setChunk"); }
    VstInt32 processEvents(VstEvents*) override { Fault("processEvents"); }
    VstInt32 canDo(const char*) override { Fault("canDo"); }
    bool getEffectName(char*) override { Fault("getEffectName"); }
    VstInt32 startProcess() override { Fault("startProcess"); }
    VstInt32 stopProcess() override { Fault("stopProcess"); }
    VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) override { Fault("vendorSpecific"); }
};

}  // namespace

KIV_VST2_PLUGIN_ENTRY_POINTS(FaultyPlugin)
