#include "adapters/common/kiv_shared_engine_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>

namespace kiv {

std::string AdapterProgramFilesFolder() {
    if (const char* folder = std::getenv("PROGRAMFILES"); folder && *folder) return folder;
    return QV_INSTALL_ROOT;
}

std::string EngineInstallFolder(const std::string& productName) {
    return AdapterProgramFilesFolder() + "/Velkor Audio Works/" + productName + "/bin64";
}

SharedEngineLibrary::SharedEngineLibrary(std::string fileName, std::string productName)
    : productName_(std::move(productName)), library_(std::move(fileName)) {}

SharedEngineLibrary::~SharedEngineLibrary() {
    // The mapping keeps the file's contents for whatever still runs on it; a copy that another
    // process made since, or one the module exit deleted already, is left alone.
    library_.RemoveCopy();
}

std::string SharedEngineLibrary::InstalledPath() const {
    return EngineInstallFolder(productName_) + "/" + library_.FileName();
}

void* SharedEngineLibrary::loadSharedEngine() { return library_.Load(EngineInstallFolder(productName_)); }

AEffect* SharedEngineLibrary::createEngineInstance(audioMasterCallback hostCallback) {
    void* handle = loadSharedEngine();
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, kVstPluginMainName));
    if (!entry) return nullptr;
    return entry(hostCallback);
}

void SharedEngineLibrary::unloadSharedEngine() { library_.Unload(); }

}  // namespace kiv
