// Files read and written whole. A read takes only a regular file of a sane size, and can never
// block on what stands at the path (a FIFO, a device). A write keeps what the folder and the file
// promise: where the folder allows and the file's owner, mode, attributes and links can be kept,
// the bytes go to a temporary file of a unique name beside it, renamed over the target only after
// every write, the sync and the close succeeded; elsewhere (a read-only or sticky folder, another
// owner, hard links) the file is written in place and its old bytes are put back when that fails.
// A read-only file is never written, and a link is followed to the file it names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

/** The largest file any whole-file read takes unless its caller names another limit: far
 *  beyond any patch, panel definition, image or font the product reads. */
constexpr size_t kLargestWholeFileBytes = size_t(64) << 20;

/** Why a whole-file read or write did not happen. */
enum class WholeFileProblem {
    kNone,            ///< it happened
    kCannotOpen,      ///< the path could not be opened (missing, no permission, ...)
    kNotRegularFile,  ///< a folder, FIFO, device or socket stands at the path
    kTooLarge,        ///< a regular file above the size limit
    kCannotRead,      ///< reading failed after the open
    kCannotWrite,     ///< making, writing, syncing or closing the file failed; the old content stands
    kCannotReplace,   ///< the temporary file of a new file could not be renamed into place
    kReadOnly,        ///< the file may not be written (no write permission, a read-only file system)
    kDamaged,         ///< an in-place write failed and the old content could not be put back
};

/** What a whole-file read gave: the bytes, or the problem and a message naming the path. */
struct WholeFileRead {
    WholeFileProblem problem = WholeFileProblem::kNone;  ///< kNone when `bytes` holds the file
    std::string bytes;                                   ///< the file's contents
    std::string error;  ///< "<path>: <reason>" when the read failed, empty otherwise
    /** True when the file was read. */
    bool Ok() const { return problem == WholeFileProblem::kNone; }
};

/** What a whole-file write gave. */
struct WholeFileWrite {
    WholeFileProblem problem = WholeFileProblem::kNone;  ///< kNone when the target holds the bytes
    std::string error;  ///< "<path>: <reason>" (the system's text) when the write failed
    /** True when the target now holds exactly the bytes written. */
    bool Ok() const { return problem == WholeFileProblem::kNone; }
};

/** Reads the regular file at `path` (links followed) when it holds at most `maxBytes` bytes.
 *  Anything else at the path is refused without waiting on it: it is opened non-blocking and
 *  checked on the opened descriptor, so a FIFO swapped in after a check cannot hang the caller. */
WholeFileRead ReadRegularFile(const std::string& path, size_t maxBytes = kLargestWholeFileBytes);

/** Makes the file at `path` hold `bytes`; symbolic links are followed to the file they name, also
 *  one not there yet, and stay links. A new file or a replaceable one (a single link that the
 *  temporary file can stand in for with its owner, group, mode and extended attributes) is
 *  written to a temporary file ".<name>.<pid>-<8 hex digits>.tmp" beside it, synced, closed and
 *  renamed over it, and the folder is synced; a temporary file of that naming left by a process
 *  that ended is removed first. Any other regular file is written in place, and its old bytes are
 *  put back when the write fails (kDamaged when even that failed). A file without any write
 *  permission is refused (kReadOnly), also for the superuser; a character device (/dev/null) is
 *  written to; anything else that is not a regular file is refused. On failure the temporary
 *  file is removed and the file keeps its old content. A write past the process's file size
 *  limit fails (kCannotWrite, "File too large") without the limit's signal ending the process,
 *  and an in-place write that could not fit under it touches nothing. A replaced file keeps its
 *  access control list, or its lack of one: the list a folder's default gave the temporary file
 *  is taken away. A new file gets `newFileMode` less the process's umask (or the folder's
 *  default access control list). */
WholeFileWrite WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0666);

/** What stands at a path, found without opening it (links followed). */
enum class PathKind { kMissing, kRegularFile, kFolder, kOther };

/** What stands at `path`; kMissing as well when it cannot be looked at. */
PathKind KindOfPath(const std::string& path);

}  // namespace kiv
