// The bundle's exports: GetPluginFactory, and the Linux module entry points that hosts call
// around their use of the bundle. The engine library is released at the last ModuleExit (the
// host's own unload), never from static destruction.
#include "adapters/vst3/kiv_vst3_module.h"
#include "adapters/vst3/kiv_vst3_plugin_factory.h"
#include "platform/kiv_entry_guard.h"

using namespace Steinberg;

namespace {

int gModuleEntries = 0;
kiv::Vst3PluginFactory* gFactory = nullptr;

}  // namespace

extern "C" {

/** The factory, made once; every call hands out one more reference. */
__attribute__((visibility("default"))) IPluginFactory* PLUGIN_API GetPluginFactory() {
    return kiv::GuardEntry("GetPluginFactory", static_cast<IPluginFactory*>(nullptr), [] {
        if (kiv::RefuseForFailedStaticSetUp("GetPluginFactory")) return static_cast<IPluginFactory*>(nullptr);
        if (!gFactory)
            gFactory = new kiv::Vst3PluginFactory();   // the module keeps this first reference
        gFactory->addRef();
        return static_cast<IPluginFactory*>(gFactory);
    });
}

/** Called by the host after loading the bundle, with the bundle's library handle; false (the
 *  host then uses the bundle no further) when the library could not set itself up. */
__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    if (kiv::RefuseForFailedStaticSetUp("ModuleEntry")) return false;
    ++gModuleEntries;
    return true;
}

/** Called by the host before unloading; the last one releases the engine library. */
__attribute__((visibility("default"))) bool ModuleExit() {
    if (gModuleEntries <= 0) return false;
    if (--gModuleEntries == 0) {
        if (gFactory) {
            gFactory->release();
            gFactory = nullptr;
        }
        // No exception crosses into the host: the engine is let go before the copy's path is
        // made, so a failed allocation there leaves only the copy's file, for the next exit.
        try {
            kiv::Vst3EngineLibrary().unloadSharedEngine();
        } catch (...) {
        }
    }
    return true;
}

}  // extern "C"
