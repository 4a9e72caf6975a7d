// Test plug-in written straight against the AEffect, without the base class: every function
// it hands the host throws, except effClose, which frees it. Its entry point fails in the
// ways the host's product string asks for.
#include <cstring>
#include <stdexcept>

#include "platform/vst2/audio_effect.h"
#include "tests/vst2/plugins/test_plugin_codes.h"

using namespace vst2test;

namespace {

VstIntPtr Dispatch(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == effClose) {
        delete effect;
        return 1;
    }
    throw std::runtime_error("raw plug-in: dispatcher");
}

void Process(AEffect*, float**, float** outputs, VstInt32 frames) {
    for (VstInt32 i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 1e30f;
    throw std::runtime_error("raw plug-in: processReplacing");
}

void SetParameter(AEffect*, VstInt32, float) { throw std::runtime_error("raw plug-in: setParameter"); }
float GetParameter(AEffect*, VstInt32) { throw std::runtime_error("raw plug-in: getParameter"); }

}  // namespace

KIV_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    char product[256] = {};
    host(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f);
    if (std::strcmp(product, kThrowAtEntry) == 0) throw std::runtime_error("raw plug-in: entry point");
    if (std::strcmp(product, kReturnNoEffect) == 0) return nullptr;
    static AEffect notAnEffect{};
    if (std::strcmp(product, kReturnBadMagic) == 0) return &notAnEffect;

    auto* effect = new AEffect{};
    effect->magic = kEffectMagic;
    effect->dispatcher = &Dispatch;
    effect->processReplacing = &Process;
    effect->setParameter = &SetParameter;
    effect->getParameter = &GetParameter;
    effect->numPrograms = 1;
    effect->numParams = 1;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->flags = effFlagsCanReplacing;
    effect->uniqueID = VstFourCC('Q', 'v', 'R', 'w');
    return effect;
}
