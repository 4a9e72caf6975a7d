// Files read and written whole. A read takes only a regular file of a sane size, and can never
// block on what stands at the path (a FIFO, a device). A write never leaves a half-written file
// under the target's name: the bytes go to a temporary file of a unique name beside it, which is
// renamed over the target only after every write, the flush and the close succeeded.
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
    kCannotWrite,     ///< making, writing, flushing or closing the temporary file failed
    kCannotReplace,   ///< the temporary file could not be renamed over the target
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

/** Makes `path` hold `bytes`: written to a new temporary file of a unique name in the same
 *  folder, synced and closed, then renamed over `path` (through a symbolic link, the file it
 *  names). On failure the temporary file is removed and whatever was at `path` is untouched. A
 *  replaced file keeps its permissions; a new one gets `newFileMode` less the process's umask. */
WholeFileWrite WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0666);

/** What stands at a path, found without opening it (links followed). */
enum class PathKind { kMissing, kRegularFile, kFolder, kOther };

/** What stands at `path`; kMissing as well when it cannot be looked at. */
PathKind KindOfPath(const std::string& path);

}  // namespace kiv
