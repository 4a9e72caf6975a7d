// The proxy library's one export. Hosts call it for every new plug-in instance; the engine's
// own VSTPluginMain makes the instance, so the host talks to the engine directly.
#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"

namespace {

kiv::Vst2ProxyEngine& ProxyEngine() {
    // Never destroyed: static destruction must neither free the engine nor touch its copy.
    static auto* engine = new kiv::Vst2ProxyEngine();
    return *engine;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    VstPluginMainProc entry = ProxyEngine().Entry();
    return entry ? entry(host) : nullptr;
}
