// The proxy library's entry point, under its two names (older hosts look for "main"). Hosts call
// it for every new plug-in instance; the engine's own VSTPluginMain makes the instance, so the
// host talks to the engine directly.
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

// A C++ function cannot be called main: the symbol is named by an assembler label.
extern "C" __attribute__((visibility("default"))) AEffect* kivProxyMainEntry(audioMasterCallback host) __asm__("main");
AEffect* kivProxyMainEntry(audioMasterCallback host) { return VSTPluginMain(host); }
