#include "platform/kiv_whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/kiv_file_size_signal.h"
#include "platform/kiv_own_descriptor_table.h"
#include "platform/kiv_random.h"
#include "platform/kiv_scoped_fd.h"

namespace kiv {

namespace {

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

}  // namespace

namespace {

WholeFileRead ReadRegularFileHere(const std::string& path, size_t maxBytes) {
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

}  // namespace

WholeFileRead ReadRegularFile(const std::string& path, size_t maxBytes) {
    // In a host that closed its standard descriptors the file's descriptor would take 0 for as
    // long as the read lasts, seen by the host (and by its own next open) whenever it looks: the
    // editor's images, panels and fonts are read at times no host call covers.
    if (AnyStandardDescriptorClosed()) {
        WholeFileRead read;
        if (RunWithOwnDescriptorTable([&] { read = ReadRegularFileHere(path, maxBytes); })) return read;
    }
    return ReadRegularFileHere(path, maxBytes);
}

namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kLinkLevels = 40;
// A temporary file younger than this is never taken for a leftover: a writer in another PID
// namespace (a sandboxed copy of the program sharing the folder) is not visible to kill(), and
// no save takes this long between making its temporary file and renaming it.
constexpr time_t kLeftoverMinimumAgeSeconds = 60;
constexpr size_t kTemporaryRandomDigits = 8;

/** Where a write to `path` lands: every symbolic link followed to the path it names, also when
 *  nothing is there yet (a dangling link gets its file). `error` is ELOOP for a loop. */
struct WriteTarget {
    std::string path;
    int error = 0;
};

WriteTarget FollowLinks(const std::string& path) {
    std::string at = path;
    for (int level = 0; level <= kLinkLevels; ++level) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {at, 0};
        char named[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), named, sizeof named);
        // Gone or changed since the look: what the later steps find there is what counts.
        if (length <= 0 || size_t(length) >= sizeof named) return {at, 0};
        const std::string text(named, size_t(length));
        at = text[0] == '/' ? text : FolderOf(at) + "/" + text;
    }
    return {at, ELOOP};
}

std::string TemporaryPrefix(const std::string& targetName) { return "." + targetName + "."; }

/** The pid in `name` when it is "." + target name + ".<pid>-<8 hex digits>.tmp", the name this
 *  code gives a temporary file for that target; 0 for any other name. */
pid_t PidOfTemporaryName(const std::string& name, const std::string& targetName) {
    const std::string prefix = TemporaryPrefix(targetName);
    static constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= prefix.size() + kSuffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || middle.size() - dash - 1 != kTemporaryRandomDigits) return 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        const bool ok = i < dash ? (c >= '0' && c <= '9')
                                 : i == dash || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return 0;
    }
    const long pid = std::strtol(middle.c_str(), nullptr, 10);
    return pid > 0 && pid <= long(INT_MAX) ? pid_t(pid) : 0;
}

/** When process `pid` started, in seconds of the real-time clock; 0 when it cannot be told. */
time_t ProcessStart(pid_t pid) {
    // Field 22 of /proc/<pid>/stat is the start in clock ticks after boot, the "btime" line of
    // /proc/stat the boot in seconds. The command name (field 2) may hold spaces and brackets.
    const WholeFileRead stat = ReadRegularFile("/proc/" + std::to_string(pid) + "/stat");
    const WholeFileRead system = ReadRegularFile("/proc/stat");
    if (!stat.Ok() || !system.Ok()) return 0;
    const size_t nameEnd = stat.bytes.rfind(')');
    const size_t bootAt = system.bytes.find("\nbtime ");
    if (nameEnd == std::string::npos || bootAt == std::string::npos) return 0;
    constexpr int kFieldsAfterNameToStart = 20;   // fields 3 to 22
    const char* at = stat.bytes.c_str() + nameEnd + 1;
    unsigned long long ticks = 0;
    for (int field = 0; field < kFieldsAfterNameToStart; ++field) {
        char* end = nullptr;
        while (*at == ' ') ++at;
        if (field == kFieldsAfterNameToStart - 1) {
            ticks = std::strtoull(at, &end, 10);
            if (end == at) return 0;
        }
        while (*at && *at != ' ') ++at;
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    const long long boot = std::atoll(system.bytes.c_str() + bootAt + 7);
    if (perSecond <= 0 || boot <= 0) return 0;
    return time_t(boot + (long long)(ticks / (unsigned long long)perSecond));
}

/** Whether a temporary file of ours, last written at `written`, belongs to no save going on: its
 *  process has ended, or the process now holding that pid started after the file was written. */
bool IsLeftover(pid_t pid, time_t written) {
    if (std::time(nullptr) - written < kLeftoverMinimumAgeSeconds) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const time_t started = ProcessStart(pid);
    return started > 0 && written < started;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

/** Removes the temporary files of our naming for `targetName` in `folder` that a save which never
 *  finished (a process killed between the write and the rename) left behind. */
void RemoveLeftovers(const std::string& folder, const std::string& targetName) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;   // a folder that may be written but not listed keeps its leftovers
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const pid_t pid = PidOfTemporaryName(name, targetName);
        if (pid == 0) continue;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (IsLeftover(pid, info.st_mtime)) ::unlinkat(dirFd, name.c_str(), 0);   // another's: not ours to say
    }
}

// The access control list, as the kernel keeps it among the extended attributes.
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

/** Gives the temporary file `to` every extended attribute of `from` (an access control list is
 *  one), and no access control list where `from` has none: the folder's default list, which the
 *  temporary file got as it was made, would give others a right the old file never gave. False
 *  when an attribute could not be given or the inherited list not taken away. */
bool CopyExtendedAttributes(int from, int to) {
    if (::fgetxattr(from, kAccessAclAttribute, nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP) &&
        ::fremovexattr(to, kAccessAclAttribute) != 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0) return true;   // none, or a file system without them
    std::string names(size_t(listSize), '\0');
    const ssize_t listed = ::flistxattr(from, names.data(), names.size());
    if (listed < 0) return false;
    names.resize(size_t(listed));
    for (size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
        if (valueSize < 0) return false;
        std::string value(size_t(valueSize), '\0');
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), size_t(got), 0) != 0) return false;
    }
    return true;
}

/** The whole content of the open regular file, when it can be read and is not too large to keep. */
bool ReadWhole(int fd, off_t size, std::string* bytes) {
    if (size < 0 || uint64_t(size) > kLargestWholeFileBytes) return false;
    bytes->resize(size_t(size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;   // unreadable (a write-only open), or shrunk meanwhile
        done += size_t(got);
    }
    return true;
}

// A file system may report a failed write only at the sync; one that cannot sync (a pipe-backed
// or read-only special file system) has nothing to report.
bool Synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

/** Makes the file's size and content exactly `bytes`; false with errno set. */
bool Overwrite(int fd, std::string_view bytes) {
    return WriteAllAt(fd, bytes.data(), bytes.size(), 0) && ::ftruncate(fd, off_t(bytes.size())) == 0 &&
           Synced(fd);
}

/** Writes `bytes` over the open regular file in place. Room for the longer content is reserved
 *  first where the file system can, so a full disk mostly fails before any old byte is touched;
 *  a write that fails after that gets the old bytes back. */
WholeFileWrite WriteInPlace(const std::string& path, int fd, const struct stat& old, std::string_view bytes) {
    // The file size limit is room no reservation gets: a write past it would leave the first
    // bytes new and the rest old, and the old ones could not all be put back where the old file
    // was longer than the limit.
    rlimit sizeLimit{};
    if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
        uint64_t(bytes.size()) > uint64_t(sizeLimit.rlim_cur))
        return Failure<WholeFileWrite>(WholeFileProblem::kCannotWrite, path, ErrorText(EFBIG));
    std::string previous;
    const bool keptOld = ReadWhole(fd, old.st_size, &previous);
    if (off_t(bytes.size()) > old.st_size &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return Failure<WholeFileWrite>(WholeFileProblem::kCannotWrite, path, ErrorText(errno));
    if (Overwrite(fd, bytes)) return {};
    const int error = errno;
    if (keptOld && Overwrite(fd, previous))
        return Failure<WholeFileWrite>(WholeFileProblem::kCannotWrite, path, ErrorText(error));
    return Failure<WholeFileWrite>(WholeFileProblem::kDamaged, path,
                                   ErrorText(error) + ", and the file's old content could not be put back");
}

/** Writes to a character device (/dev/null, a terminal): no temporary file, nothing to truncate. */
WholeFileWrite WriteToDevice(const std::string& path, const std::string& device, std::string_view bytes) {
    // Non-blocking so that what may have replaced the device since the look cannot hang the open.
    ScopedFd fd(::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return Failure<WholeFileWrite>(WholeFileProblem::kCannotOpen, path, ErrorText(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return Failure<WholeFileWrite>(WholeFileProblem::kCannotOpen, path, ErrorText(errno));
    if (!S_ISCHR(info.st_mode))
        return Failure<WholeFileWrite>(WholeFileProblem::kNotRegularFile, path,
                                       std::string("not a regular file (") + KindText(info.st_mode) + ")");
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size()) || !fd.Close())
        return Failure<WholeFileWrite>(WholeFileProblem::kCannotWrite, path, ErrorText(errno));
    return {};
}

/** How a write through a temporary file ended. */
enum class Replacement {
    kDone,        ///< the target holds the bytes
    kFailed,      ///< the bytes could not be written; the target is untouched
    kNotKeeping,  ///< the temporary file could not be made, or stand in for the target: write in place
};

/** Writes `bytes` to a temporary file beside `target` and renames it over. For an existing target
 *  (`old` and its open descriptor given), its owner, group, mode and extended attributes are
 *  given to the temporary file first. */
Replacement ReplaceThroughTemporaryFile(const std::string& path, const std::string& target, std::string_view bytes,
                                        const struct stat* old, int oldFd, unsigned newFileMode,
                                        WholeFileWrite* failure) {
    const std::string folder = FolderOf(target);
    const std::string name = NameOf(target);
    std::string temporary;
    int made = -1;
    // Unique names are drawn again this many times before giving up: another writer holding the
    // same pid and random word is already beyond chance.
    constexpr int kTemporaryNameAttempts = 16;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && made < 0; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, "%ld-%08x.tmp", long(::getpid()), unsigned(RandomWord()));
        temporary = folder + "/" + TemporaryPrefix(name) + suffix;
        made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, old ? 0600 : newFileMode);
        if (made < 0 && errno != EEXIST) break;
    }
    if (made < 0) {
        const int error = errno;
        if (old) return Replacement::kNotKeeping;
        // A new file needs the folder's permission: the message names the folder that refused.
        const bool folderRefused = error == EACCES || error == EPERM || error == EROFS;
        *failure = Failure<WholeFileWrite>(
            WholeFileProblem::kCannotWrite, path,
            folderRefused ? "cannot make a file in " + folder + ": " + ErrorText(error) : ErrorText(error));
        return Replacement::kFailed;
    }
    ScopedFd fd(made);
    auto discard = [&]() {
        fd.Close();
        ::unlink(temporary.c_str());
    };
    auto fail = [&](WholeFileProblem problem, int error) {
        discard();
        *failure = Failure<WholeFileWrite>(problem, path, ErrorText(error));
        return Replacement::kFailed;
    };
    if (old) {
        struct stat info {};
        // The owner first: a change of owner clears the set-id bits that the mode then sets.
        const bool owned = ::fstat(fd.Get(), &info) == 0 &&
                           ((info.st_uid == old->st_uid && info.st_gid == old->st_gid) ||
                            ::fchown(fd.Get(), old->st_uid, old->st_gid) == 0);
        if (!owned || ::fchmod(fd.Get(), old->st_mode & 07777) != 0 || !CopyExtendedAttributes(oldFd, fd.Get())) {
            discard();
            return Replacement::kNotKeeping;
        }
    }
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) return fail(WholeFileProblem::kCannotWrite, errno);
    if (!Synced(fd.Get())) return fail(WholeFileProblem::kCannotWrite, errno);
    if (!fd.Close()) return fail(WholeFileProblem::kCannotWrite, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // A rename the folder refuses (a sticky folder, a file mounted over) leaves writing in place.
        if (old) {
            discard();
            return Replacement::kNotKeeping;
        }
        return fail(WholeFileProblem::kCannotReplace, errno);
    }
    // The rename itself reaches the disk only with the folder; a folder that cannot be opened or
    // synced leaves the save done all the same (the file's own bytes were synced).
    ScopedFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() >= 0) ::fsync(folderFd.Get());
    return Replacement::kDone;
}

WholeFileWrite WriteFileAtomicallyHere(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    // A write past the file size limit then fails as one to a full disk does, and the host lives.
    FileSizeSignalHeld sizeLimit;
    const WriteTarget target = FollowLinks(path);
    if (target.error != 0) return Failure<WholeFileWrite>(WholeFileProblem::kCannotOpen, path, ErrorText(target.error));
    WholeFileWrite failure;
    struct stat old {};
    if (::lstat(target.path.c_str(), &old) != 0) {
        if (errno != ENOENT) return Failure<WholeFileWrite>(WholeFileProblem::kCannotOpen, path, ErrorText(errno));
        RemoveLeftovers(FolderOf(target.path), NameOf(target.path));
        const Replacement made =
            ReplaceThroughTemporaryFile(path, target.path, bytes, nullptr, -1, newFileMode, &failure);
        return made == Replacement::kDone ? WholeFileWrite{} : failure;
    }
    if (S_ISCHR(old.st_mode)) return WriteToDevice(path, target.path, bytes);
    const std::string notRegular = std::string("not a regular file (") + KindText(old.st_mode) + ")";
    if (!S_ISREG(old.st_mode)) return Failure<WholeFileWrite>(WholeFileProblem::kNotRegularFile, path, notRegular);
    // Read-only by its mode is read-only for the superuser too, who could write it anyway.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return Failure<WholeFileWrite>(WholeFileProblem::kReadOnly, path, "the file is read-only");
    // The open that proves the file may be written serves an in-place write too. Non-blocking:
    // a FIFO swapped in since the look must not hang it.
    int opened = ::open(target.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == EACCES) opened = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    ScopedFd file(opened);
    if (file.Get() < 0) {
        const int error = errno;
        const bool refused = error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
        return Failure<WholeFileWrite>(refused ? WholeFileProblem::kReadOnly : WholeFileProblem::kCannotOpen, path,
                                       ErrorText(error));
    }
    if (::fstat(file.Get(), &old) != 0) return Failure<WholeFileWrite>(WholeFileProblem::kCannotOpen, path, ErrorText(errno));
    if (!S_ISREG(old.st_mode)) return Failure<WholeFileWrite>(WholeFileProblem::kNotRegularFile, path, notRegular);
    RemoveLeftovers(FolderOf(target.path), NameOf(target.path));
    // Another name of the same file would keep the old content after a rename. No name at all
    // means another writer renamed its file over this one since the open: writing in place would
    // change a file that a reader may still hold, so it is replaced like a file of one name.
    if (old.st_nlink <= 1) {
        switch (ReplaceThroughTemporaryFile(path, target.path, bytes, &old, file.Get(), newFileMode, &failure)) {
            case Replacement::kDone: return {};
            case Replacement::kFailed: return failure;
            case Replacement::kNotKeeping: break;
        }
    }
    return WriteInPlace(path, file.Get(), old, bytes);
}

}  // namespace

WholeFileWrite WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    // The file's, its temporary file's and its folder's descriptors would take 0-2 in a host that
    // closed them, as a read's would.
    if (AnyStandardDescriptorClosed()) {
        WholeFileWrite written;
        if (RunWithOwnDescriptorTable([&] { written = WriteFileAtomicallyHere(path, bytes, newFileMode); }))
            return written;
    }
    return WriteFileAtomicallyHere(path, bytes, newFileMode);
}

PathKind KindOfPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
    if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

}  // namespace kiv
