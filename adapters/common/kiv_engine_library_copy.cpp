#include "adapters/common/kiv_engine_library_copy.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/kiv_file_copy.h"
#include "platform/kiv_private_folder.h"

namespace kiv {

EngineLibraryCopy::EngineLibraryCopy(std::string fileName) : fileName_(std::move(fileName)) {}

std::string EngineTemporaryFolder(const std::string& fileName) {
    const std::string base = PrivateTempFolder();
    return base.empty() ? std::string() : base + "/" + fileName + " 64";
}

void* EngineLibraryCopy::Load(const std::string& installFolder) {
    if (handle_) return handle_;
    const std::string installed = installFolder + "/" + fileName_;

    std::string path = installed;
    EngineLoadResult result = EngineLoadResult::LoadedInPlace;
    temporaryFolder_.clear();
    const std::string folder = EngineTemporaryFolder(fileName_);
    if (!folder.empty() && MakePrivateFolder(folder) == PrivateFolderStatus::Ready) {
        temporaryFolder_ = folder;
        path = folder + "/" + fileName_;
        // Refreshed at every first load, so an update of the installed file is picked up.
        if (!CopyFileReplacing(installed, path)) {
            lastResult_ = EngineLoadResult::CopyFailed;
            return nullptr;
        }
        result = EngineLoadResult::LoadedCopy;
    }

    // RTLD_LOCAL: the engine's names stay out of the host's global scope, and the synth and
    // effect engines loaded by two adapters never bind to each other.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    lastResult_ = handle_ ? result : EngineLoadResult::LoadFailed;
    loadedPath_ = handle_ ? path : std::string();
    return handle_;
}

void EngineLibraryCopy::Unload() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    RemoveCopy();
    loadedPath_.clear();
    lastResult_ = EngineLoadResult::NotTried;
}

void EngineLibraryCopy::RemoveCopy() {
    if (temporaryFolder_.empty()) return;
    unlink((temporaryFolder_ + "/" + fileName_).c_str());
    rmdir(temporaryFolder_.c_str());
    temporaryFolder_.clear();
}

}  // namespace kiv
