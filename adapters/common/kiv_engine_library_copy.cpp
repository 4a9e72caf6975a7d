#include "adapters/common/kiv_engine_library_copy.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "adapters/common/kiv_engine_file_check.h"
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
    // A damaged installed file is refused under its own name: its copy would be as damaged.
    if (std::optional<std::string> truncated = TruncatedLibraryReason(installed)) {
        Refuse(installed, std::move(*truncated));
        return nullptr;
    }

    const std::string folder = EngineTemporaryFolder(fileName_);
    const std::string copy = folder + "/" + fileName_;
    std::string copyRefused;   // why a copy that was made did not load
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (folder.empty() || MakePrivateFolder(folder) != PrivateFolderStatus::Ready) break;
        temporaryFolder_ = folder;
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
        copyRefused = lastError_;
        if (IdentityOf(copy) == made) unlink(copy.c_str());
        rmdir(folder.c_str());
        temporaryFolder_.clear();
        break;
    }
    // The installed file where it is: it lies in the install root, never under the copy's name,
    // so whatever stands there after a failed copy is never loaded. Why the copy did not serve is
    // news only when the installed file does: else the owner says why that failed, which is all.
    if (Open(installed, EngineLoadResult::LoadedInPlace) && !copyRefused.empty())
        ReportCopyRefused(copy, installed, copyRefused);
    return handle_;
}

bool EngineLibraryCopy::Open(const std::string& path, EngineLoadResult success) {
    // Looked at again right before the loader maps it, whichever file it is.
    if (std::optional<std::string> truncated = TruncatedLibraryReason(path)) {
        Refuse(path, std::move(*truncated));
        return false;
    }
    // RTLD_LOCAL: the engine's names stay out of the host's global scope, and the synth and
    // effect engines loaded by two adapters never bind to each other.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* said = dlerror();
        std::string why = said ? said : "";
        // The loader starts with the file's name, which whoever reports this names already.
        const std::string named = path + ": ";
        if (why.compare(0, named.size(), named) == 0) why.erase(0, named.size());
        Refuse(path, std::move(why));
        return false;
    }
    triedPath_ = path;
    lastResult_ = success;
    loadedPath_ = path;
    lastError_.clear();
    return true;
}

void EngineLibraryCopy::Refuse(const std::string& path, std::string why) {
    handle_ = nullptr;
    triedPath_ = path;
    lastResult_ = EngineLoadResult::LoadFailed;
    loadedPath_.clear();
    lastError_ = std::move(why);
}

void EngineLibraryCopy::ReportCopyRefused(const std::string& copy, const std::string& installed,
                                          const std::string& why) {
    // A host shows only an engine that loaded or not: why it runs from the install folder goes
    // to standard error, once, as it stays so for every later load of this process.
    if (copyRefusalReported_) return;
    copyRefusalReported_ = true;
    std::fprintf(stderr, "%s: the private copy \"%s\" does not load (%s); loading the installed file \"%s\" in place\n",
                 fileName_.c_str(), copy.c_str(), why.c_str(), installed.c_str());
}

void EngineLibraryCopy::Unload() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    RemoveCopy();
    loadedPath_.clear();
    triedPath_.clear();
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
