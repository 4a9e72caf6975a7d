#include "adapters/common/kiv_engine_library_copy.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kiv_file_copy.h"
#include "platform/kiv_private_folder.h"

namespace kiv {

EngineLibraryCopy::EngineLibraryCopy(std::string fileName) : fileName_(std::move(fileName)) {}

std::string EngineTemporaryFolder(const std::string& fileName) {
    const std::string base = PrivateTempFolder();
    return base.empty() ? std::string() : base + "/" + fileName + " 64";
}

namespace {

/** Tries at a copy before giving up: another process of the user that unloads the same engine
 *  deletes the shared folder and its copy, and may do so between our steps. */
constexpr int kCopyAttempts = 3;

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

void* EngineLibraryCopy::Load(const std::string& installFolder) {
    if (handle_) return handle_;
    const std::string installed = installFolder + "/" + fileName_;
    temporaryFolder_.clear();
    copyIdentity_.reset();

    const std::string folder = EngineTemporaryFolder(fileName_);
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (folder.empty() || MakePrivateFolder(folder) != PrivateFolderStatus::Ready) break;
        temporaryFolder_ = folder;
        const std::string copy = folder + "/" + fileName_;
        // Refreshed at every first load, so an update of the installed file is picked up.
        if (!CopyFileReplacing(installed, copy)) {
            if (Exists(folder)) break;   // a full or read-only folder: the installed file serves
            continue;                    // the folder went away under the copy
        }
        if (Open(copy, EngineLoadResult::LoadedCopy)) {
            copyIdentity_ = IdentityOf(copy);
            return handle_;
        }
        // A copy that was made but does not load is not worked around: the installed file would
        // fail the same way.
        if (Exists(copy)) return nullptr;
    }
    // The installed file where it is: it lies in the install root, never under the copy's name,
    // so whatever stands there after a failed copy is never loaded.
    Open(installed, EngineLoadResult::LoadedInPlace);
    return handle_;
}

bool EngineLibraryCopy::Open(const std::string& path, EngineLoadResult success) {
    // RTLD_LOCAL: the engine's names stay out of the host's global scope, and the synth and
    // effect engines loaded by two adapters never bind to each other.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    lastResult_ = handle_ ? success : EngineLoadResult::LoadFailed;
    loadedPath_ = handle_ ? path : std::string();
    return handle_ != nullptr;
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
    // Only the file this record loaded: a copy that another process of the user has made since
    // is that process's to delete. The folder goes once it is empty.
    const std::string copy = temporaryFolder_ + "/" + fileName_;
    if (copyIdentity_ && IdentityOf(copy) == copyIdentity_) unlink(copy.c_str());
    rmdir(temporaryFolder_.c_str());
    temporaryFolder_.clear();
    copyIdentity_.reset();
}

}  // namespace kiv
