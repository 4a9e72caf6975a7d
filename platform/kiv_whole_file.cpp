#include "platform/kiv_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kiv_random.h"
#include "platform/kiv_scoped_fd.h"

namespace kiv {

namespace {

// Unique temporary names are drawn again this many times before the write gives up: another
// writer holding the same pid and random word is already beyond chance.
constexpr int kTemporaryNameAttempts = 16;
constexpr size_t kMebibyte = size_t(1) << 20;
constexpr size_t kReadChunkBytes = size_t(1) << 16;

std::string ErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string SizeText(size_t bytes) {
    if (bytes >= kMebibyte && bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

const char* KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

template <typename Result>
Result Failure(WholeFileProblem problem, const std::string& path, const std::string& reason) {
    Result result;
    result.problem = problem;
    result.error = path + ": " + reason;
    return result;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/** The file a write to `path` replaces: a symbolic link's target, so the link stays. */
std::string WriteTarget(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

}  // namespace

WholeFileRead ReadRegularFile(const std::string& path, size_t maxBytes) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return Failure<WholeFileRead>(WholeFileProblem::kCannotOpen, path, ErrorText(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return Failure<WholeFileRead>(WholeFileProblem::kCannotRead, path, ErrorText(errno));
    if (!S_ISREG(info.st_mode))
        return Failure<WholeFileRead>(WholeFileProblem::kNotRegularFile, path,
                                      std::string("not a regular file (") + KindText(info.st_mode) + ")");
    const std::string tooLarge = "larger than the " + SizeText(maxBytes) + " a file may have here";
    if (info.st_size < 0 || uint64_t(info.st_size) > maxBytes)
        return Failure<WholeFileRead>(WholeFileProblem::kTooLarge, path, tooLarge);

    WholeFileRead result;
    // The size is a hint only: the file may grow or shrink while it is read.
    result.bytes.reserve(size_t(info.st_size));
    char chunk[kReadChunkBytes];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure<WholeFileRead>(WholeFileProblem::kCannotRead, path, ErrorText(errno));
        if (got == 0) break;
        if (result.bytes.size() + size_t(got) > maxBytes)
            return Failure<WholeFileRead>(WholeFileProblem::kTooLarge, path, tooLarge);
        result.bytes.append(chunk, size_t(got));
    }
    return result;
}

WholeFileWrite WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    const std::string target = WriteTarget(path);
    const std::string folder = FolderOf(target);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::string temporary;
    int made = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && made < 0; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", long(::getpid()), unsigned(RandomWord()));
        temporary = folder + "/." + NameOf(target) + suffix;
        made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      replacing ? (old.st_mode & 07777) : newFileMode);
        if (made < 0 && errno != EEXIST) break;
    }
    if (made < 0) return Failure<WholeFileWrite>(WholeFileProblem::kCannotWrite, path, ErrorText(errno));
    ScopedFd fd(made);
    auto discard = [&](WholeFileProblem problem, int error) {
        fd.Close();
        ::unlink(temporary.c_str());
        return Failure<WholeFileWrite>(problem, path, ErrorText(error));
    };
    // The creating mode passed through the umask: a replaced file keeps exactly the mode it had.
    if (replacing && ::fchmod(fd.Get(), old.st_mode & 07777) != 0) return discard(WholeFileProblem::kCannotWrite, errno);
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) return discard(WholeFileProblem::kCannotWrite, errno);
    // A file system may report a failed write only at the sync or the close.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS)
        return discard(WholeFileProblem::kCannotWrite, errno);
    if (!fd.Close()) return discard(WholeFileProblem::kCannotWrite, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(WholeFileProblem::kCannotReplace, errno);
    return {};
}

PathKind KindOfPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
    if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

}  // namespace kiv
