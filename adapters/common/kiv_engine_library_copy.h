// One engine file loaded through the user's own copy of it: the installed file is copied into
// "<private temporary folder>/<file name> 64/" and the copy is loaded, so an installer can
// replace the installed file while hosts run. Shared by the adapters' loader and the VST2 proxy.
//
// What is loaded is always a file this process wrote or the installed file itself: a folder
// that is not ours alone is never used, and a copy that failed (a full or read-only folder) is
// never loaded, whatever its name holds now; both load the installed file in place instead. So
// does a copy that was made but does not load (a temporary folder mounted noexec): it is deleted
// and standard error says why, once per record. An engine file shorter than its headers promise
// is never given to the dynamic loader (it would end the host with SIGBUS): it does not load, and
// LastError says why; telling the user is the owner's work.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kiv {

/** How the last load went; Loaded* are the only successes. */
enum class EngineLoadResult {
    NotTried,          ///< nothing asked yet (or unloaded since)
    LoadedCopy,        ///< the private copy is loaded
    LoadedInPlace,     ///< no private folder, a failed copy or one that does not load: the installed file is loaded
    LoadFailed,        ///< the chosen file did not load
};

/** Device and inode: which file a name stood for. */
struct FileIdentity {
    dev_t device = 0;   ///< the file system
    ino_t inode = 0;    ///< the file in it
    /** Same file. */
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

/** One engine file's private copy and library. No lock of its own: the owner serializes the
 *  calls (the adapters call from the host's main thread, the proxy under its load lock). */
class EngineLibraryCopy {
public:
    /** A record for the engine file `fileName`; nothing is loaded yet. */
    explicit EngineLibraryCopy(std::string fileName);
    /** Leaves a loaded library loaded and its copy in place: unloading is the owner's explicit
     *  work, never static destruction's. */
    ~EngineLibraryCopy() = default;
    EngineLibraryCopy(const EngineLibraryCopy&) = delete;
    EngineLibraryCopy& operator=(const EngineLibraryCopy&) = delete;

    /** Loads "<installFolder>/<file name>" through a fresh copy; returns the handle, or null
     *  (then nothing is kept and the next call starts again). A held handle is returned at once. */
    void* Load(const std::string& installFolder);
    /** Frees the library (when held) and deletes the copy this record made and its folder (when
     *  empty then); failures are ignored. */
    void Unload();
    /** Deletes the copy and its folder as Unload does but keeps the library loaded (the mapping
     *  keeps the file's contents); for owners that will never unload. */
    void RemoveCopy();

    /** The loaded library, or null. */
    void* Handle() const { return handle_; }
    /** The file the handle was loaded from; empty while nothing is loaded. */
    const std::string& LoadedPath() const { return loadedPath_; }
    /** This engine's private folder, "<private temporary folder>/<file name> 64"; empty until one
     *  was made or accepted. */
    const std::string& TemporaryFolder() const { return temporaryFolder_; }
    /** How the last Load went. */
    EngineLoadResult LastResult() const { return lastResult_; }
    /** The file the last Load tried last, loaded or not; empty while nothing was tried. */
    const std::string& TriedPath() const { return triedPath_; }
    /** Why TriedPath did not load (the dynamic loader's words without the file's name, or why
     *  the file was refused before it); empty after a load. */
    const std::string& LastError() const { return lastError_; }
    /** The engine file's name. */
    const std::string& FileName() const { return fileName_; }

private:
    bool Open(const std::string& path, EngineLoadResult success);
    void Refuse(const std::string& path, std::string why);
    void ReportCopyRefused(const std::string& copy, const std::string& installed, const std::string& why);

    std::string fileName_;
    std::string temporaryFolder_;
    std::string loadedPath_;
    std::string triedPath_;
    std::optional<FileIdentity> copyIdentity_;   // the copy as it was loaded, none before
    void* handle_ = nullptr;
    EngineLoadResult lastResult_ = EngineLoadResult::NotTried;
    std::string lastError_;
    bool copyRefusalReported_ = false;
};

/** "<private temporary folder>/<fileName> 64", whether or not it exists; empty when the private
 *  temporary folder is refused. */
std::string EngineTemporaryFolder(const std::string& fileName);

}  // namespace kiv
