#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"

#include <dlfcn.h>

#include "adapters/vst2_proxy/kiv_registry_path.h"

namespace kiv {

VstPluginMainProc Vst2ProxyEngine::Entry() {
    if (VstPluginMainProc entry = entry_.load(std::memory_order_acquire)) return entry;
    std::lock_guard<std::mutex> guard(loadMutex_);
    if (VstPluginMainProc entry = entry_.load(std::memory_order_acquire)) return entry;
    VstPluginMainProc entry = Load();
    entry_.store(entry, std::memory_order_release);
    return entry;
}

VstPluginMainProc Vst2ProxyEngine::Load() {
    const std::string folder = ReadRegistryString(OpenRegistryPath(kProxyRegistryPath), kProxyRegistryValue);
    if (folder.empty()) return nullptr;
    void* handle = library_.Load(folder);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, kVstPluginMainName));
    if (!entry) {
        library_.Unload();
        return nullptr;
    }
    // The mapping keeps the loaded copy alive; with no unload to come, nothing is left behind.
    library_.RemoveCopy();
    return entry;
}

}  // namespace kiv
