#include "adapters/common/kiv_engine_library_copy.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
        const std::optional<FileIdentity> made = IdentityOf(copy);
        if (Open(copy, EngineLoadResult::LoadedCopy)) {
            copyIdentity_ = made;
            return handle_;
        }
        if (!Exists(copy)) continue;   // the folder went away under the load
        // The copy was made but cannot run from there (a temporary folder mounted noexec maps no
        // code): the installed file serves in place. The copy goes, as nothing will load it.
        ReportCopyRefused(copy, installed);
        if (IdentityOf(copy) == made) unlink(copy.c_str());
        rmdir(folder.c_str());
        temporaryFolder_.clear();
        break;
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
    if (!handle_) {
        const char* why = dlerror();
        lastError_ = why ? why : "";
    } else {
        lastError_.clear();
    }
    return handle_ != nullptr;
}

void EngineLibraryCopy::ReportCopyRefused(const std::string& copy, const std::string& installed) {
    // A host shows only an engine that loaded or not: why it runs from the install folder goes
    // to standard error, once, as it stays so for every later load of this process.
    if (copyRefusalReported_) return;
    copyRefusalReported_ = true;
    std::fprintf(stderr, "%s: the private copy \"%s\" does not load (%s); loading the installed file \"%s\" in place\n",
                 fileName_.c_str(), copy.c_str(), lastError_.c_str(), installed.c_str());
}

void EngineLibraryCopy::Unload() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    RemoveCopy();
    loadedPath_.clear();
    lastResult_ = EngineLoadResult::NotTried;
    lastError_.clear();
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
