#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"

#include <dlfcn.h>

#include <cstdio>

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

void Vst2ProxyEngine::Unload() {
    std::lock_guard<std::mutex> guard(loadMutex_);
    entry_.store(nullptr, std::memory_order_release);
    library_.Unload();
}

namespace {

// A host shows a proxy that made no instance as a plug-in that failed, with no reason: the
// reason goes to standard error, where its user can find it.
void ReportNoEngine(const std::string& why) {
    std::fprintf(stderr, "%s: no effect engine: %s\n", kProxyLibraryName, why.c_str());
}

}  // namespace

VstPluginMainProc Vst2ProxyEngine::Load() {
    const std::string folder = ReadRegistryString(OpenRegistryPath(kProxyRegistryPath), kProxyRegistryValue);
    if (folder.empty()) {
        ReportNoEngine(std::string("the registry value \"") + kProxyRegistryValue + "\" of \"" + kProxyRegistryPath +
                       "\" is missing or empty in " + RegistryFilePath() +
                       " (install with scripts/install.sh --proxy-prefix, or set KIV_REGISTRY_FILE)");
        return nullptr;
    }
    void* handle = library_.Load(folder);
    if (!handle) {
        const std::string& why = library_.LastError();
        ReportNoEngine("\"" + folder + "/" + kProxyEngineFileName + "\" does not load" +
                       (why.empty() ? std::string() : ": " + why));
        return nullptr;
    }
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, kVstPluginMainName));
    if (!entry) {
        ReportNoEngine("\"" + library_.LoadedPath() + "\" has no " + kVstPluginMainName);
        library_.Unload();
        return nullptr;
    }
    // The mapping keeps the loaded copy alive: deleted now, it is never left behind, not even by
    // a process that ends with the proxy loaded (its exit frees and deletes nothing).
    library_.RemoveCopy();
    return entry;
}

}  // namespace kiv
