// The smallest engine library the loader tests need: VSTPluginMain hands out a new AEffect whose
// product string is "Loader Test Engine" and which effClose frees (built once more with the string
// from a neighbour library, and once more as an update with a string of its own). Plain code with no function statics, so dlclose really unloads it
// and each test sees the file it loaded.
#include <cstring>

#include "platform/vst2/kiv_vst2_abi.h"

#if QV_FAKE_ENGINE_NEIGHBOUR
extern "C" const char* adaptersTestNeighbourName();
#endif

namespace {

const char* ProductName() {
#if QV_FAKE_ENGINE_NEIGHBOUR
    return adaptersTestNeighbourName();
#elif defined(QV_FAKE_ENGINE_PRODUCT)
    return QV_FAKE_ENGINE_PRODUCT;
#else
    return "Loader Test Engine";
#endif
}

VstIntPtr Dispatch(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    if (opcode == effGetProductString && ptr) {
        std::strcpy(static_cast<char*>(ptr), ProductName());
        return 1;
    }
    if (opcode == effClose) delete effect;
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    auto* effect = new AEffect{};
    effect->magic = kEffectMagic;
    effect->dispatcher = &Dispatch;
    return effect;
}
