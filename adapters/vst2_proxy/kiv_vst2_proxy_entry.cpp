// The proxy library's one export. Hosts call it for every new plug-in instance; the engine's
// own VSTPluginMain makes the instance, so the host talks to the engine directly.
#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"

namespace {

kiv::Vst2ProxyEngine& ProxyEngine() {
    // Its destruction (when the host unloads the proxy, or at exit) frees only its own texts: the
    // engine library stays loaded, as instances of it may outlive the proxy in a careless host.
    static kiv::Vst2ProxyEngine engine;
    return engine;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    VstPluginMainProc entry = ProxyEngine().Entry();
    return entry ? entry(host) : nullptr;
}
