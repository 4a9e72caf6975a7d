#include "adapters/common/kiv_shared_engine_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace kiv {

std::string AdapterProgramFilesFolder() {
    if (const char* folder = std::getenv("PROGRAMFILES"); folder && *folder) return folder;
    return QV_INSTALL_ROOT;
}

std::string EngineInstallFolder(const std::string& productName) {
    return AdapterProgramFilesFolder() + "/Velkor Audio Works/" + productName + "/bin64";
}

SharedEngineLibrary::SharedEngineLibrary(std::string fileName, std::string productName)
    : fileName_(std::move(fileName)), productName_(std::move(productName)) {}

std::string SharedEngineLibrary::InstalledPath() const { return EngineInstallFolder(productName_) + "/" + fileName_; }

void* SharedEngineLibrary::loadSharedEngine() {
    if (handle_) return handle_;
    // RTLD_LOCAL: the engine's names stay out of the host's global scope, and the synth and
    // effect engines loaded by two adapters never bind to each other.
    handle_ = dlopen(InstalledPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_;
}

AEffect* SharedEngineLibrary::createEngineInstance(audioMasterCallback hostCallback) {
    void* handle = loadSharedEngine();
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, kVstPluginMainName));
    if (!entry) return nullptr;
    return entry(hostCallback);
}

void SharedEngineLibrary::unloadSharedEngine() {
    if (!handle_) return;
    dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace kiv
