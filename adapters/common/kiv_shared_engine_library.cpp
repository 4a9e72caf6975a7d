#include "adapters/common/kiv_shared_engine_library.h"

#include <dlfcn.h>

#include <cstdio>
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

void* SharedEngineLibrary::loadSharedEngine() {
    void* handle = library_.Load(EngineInstallFolder(productName_));
    if (!handle)
        ReportNoEngine("\"" + library_.TriedPath() + "\" does not load: " + library_.LastError());
    return handle;
}

AEffect* SharedEngineLibrary::createEngineInstance(audioMasterCallback hostCallback) {
    void* handle = loadSharedEngine();
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, kVstPluginMainName));
    if (!entry) {
        ReportNoEngine("\"" + library_.LoadedPath() + "\" has no " + kVstPluginMainName);
        return nullptr;
    }
    reported_.clear();   // a reason that comes back later is news again
    return entry(hostCallback);
}

void SharedEngineLibrary::ReportNoEngine(const std::string& why) {
    // A host shows only a plug-in that failed, with no reason, and asks again for every instance
    // and every scan: which file and why go to standard error, once while the reason stays.
    if (why == reported_) return;
    reported_ = why;
    std::fprintf(stderr, "%s: no engine: %s\n", library_.FileName().c_str(), why.c_str());
}

void SharedEngineLibrary::unloadSharedEngine() { library_.Unload(); }

}  // namespace kiv
