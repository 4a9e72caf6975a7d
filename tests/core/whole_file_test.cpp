// Files read and written whole: a read takes only a regular file of a sane size and never waits
// on what stands at the path; a failed write leaves the old file as it was and nothing beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kiv_own_descriptor_table.h"
#include "platform/kiv_whole_file.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"

namespace {

using kiv::WholeFileProblem;

// A reader that regressed to a blocking open of the FIFO would wait for ever: the alarm ends the
// test program instead, long after any read of these few bytes.
constexpr unsigned kHangGuardSeconds = 60;

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/qv_whole_file_XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
        return path_ + "/" + name;
    }
    /** The names in the folder, sorted. */
    std::set<std::string> Names() const { return NamesIn(path_); }
    /** The names in `folder`, sorted. */
    static std::set<std::string> NamesIn(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }

private:
    std::string path_;
};

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WholeFile, AReadTakesOnlyARegularFileOfASaneSize) {
    Folder folder;
    const std::string patch = folder.Write("patch.qvpatch", "{racks = {}}");
    ASSERT_EQ(::symlink(patch.c_str(), (folder.Path() + "/link.qvpatch").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder.Path() + "/fifo.qvpatch").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((folder.Path() + "/folder.qvpatch").c_str(), 0700), 0);
    // Sparse: the size is there without the disk space.
    const std::string huge = folder.Path() + "/huge.qvpatch";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kiv::kLargestWholeFileBytes) + 1), 0);
        ::close(fd);
    }
    const std::string atLimit = folder.Path() + "/at-limit.qvpatch";
    {
        const int fd = ::open(atLimit.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kiv::kLargestWholeFileBytes)), 0);
        ::close(fd);
    }
    struct Case {
        const char* what;
        std::string path;
        WholeFileProblem problem;
        std::string message;   // the whole message, or (ending in "*") its start
    } cases[] = {
        {"a regular file", patch, WholeFileProblem::kNone, ""},
        {"a link to a regular file", folder.Path() + "/link.qvpatch", WholeFileProblem::kNone, ""},
        {"a file just at the limit", atLimit, WholeFileProblem::kNone, ""},
        {"a missing file", folder.Path() + "/missing.qvpatch", WholeFileProblem::kCannotOpen,
         folder.Path() + "/missing.qvpatch: No such file or directory"},
        {"a FIFO", folder.Path() + "/fifo.qvpatch", WholeFileProblem::kNotRegularFile,
         folder.Path() + "/fifo.qvpatch: not a regular file (a FIFO)"},
        {"a folder", folder.Path() + "/folder.qvpatch", WholeFileProblem::kNotRegularFile,
         folder.Path() + "/folder.qvpatch: not a regular file (a folder)"},
        {"/dev/zero", "/dev/zero", WholeFileProblem::kNotRegularFile, "/dev/zero: not a regular file (a character device)"},
        {"/dev/urandom", "/dev/urandom", WholeFileProblem::kNotRegularFile,
         "/dev/urandom: not a regular file (a character device)"},
        {"a file one byte above the limit", huge, WholeFileProblem::kTooLarge,
         huge + ": larger than the 64 MiB a file may have here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::alarm(kHangGuardSeconds);
        const kiv::WholeFileRead read = kiv::ReadRegularFile(c.path);
        ::alarm(0);
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.error, c.message);
        if (c.path == patch || c.path == folder.Path() + "/link.qvpatch") {
            EXPECT_EQ(read.bytes, "{racks = {}}");
        }
        if (c.path == atLimit) {
            EXPECT_EQ(read.bytes.size(), kiv::kLargestWholeFileBytes);
        }
        if (!read.Ok()) {
            EXPECT_TRUE(read.bytes.empty());
        }
    }
    // A caller's own limit.
    EXPECT_TRUE(kiv::ReadRegularFile(patch, 12).Ok());
    const kiv::WholeFileRead small = kiv::ReadRegularFile(patch, 11);
    EXPECT_EQ(small.problem, WholeFileProblem::kTooLarge);
    EXPECT_EQ(small.error, patch + ": larger than the 11 bytes a file may have here");
}

// A full disk (the file size limit stands in for it): replacing a file or making a new one fails
// with the system's reason, and the folder holds exactly what it held before.
TEST(WholeFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    Folder folder;
    const std::string old(1161, 'o');
    const std::string keep = folder.Write("keep.qvpatch", old);
    ::chmod(keep.c_str(), 0640);
    const std::string larger(8192, 'n');
    {
        testsupport::ScopedFileSizeLimit full(4096);
        const kiv::WholeFileWrite replaced = kiv::WriteFileAtomically(keep, larger);
        EXPECT_EQ(replaced.problem, WholeFileProblem::kCannotWrite);
        EXPECT_EQ(replaced.error, keep + ": File too large");
        const kiv::WholeFileWrite made = kiv::WriteFileAtomically(folder.Path() + "/new.qvpatch", larger);
        EXPECT_EQ(made.problem, WholeFileProblem::kCannotWrite);
        EXPECT_EQ(made.error, folder.Path() + "/new.qvpatch: File too large");
    }
    EXPECT_EQ(Bytes(keep), old);
    EXPECT_EQ(folder.Names(), std::set<std::string>{"keep.qvpatch"});

    // A folder in the way is refused before anything is made beside it.
    ASSERT_EQ(::mkdir((folder.Path() + "/in-the-way").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder.Path() + "/in-the-way/x").c_str(), 0700), 0);
    const kiv::WholeFileWrite blocked = kiv::WriteFileAtomically(folder.Path() + "/in-the-way", "text");
    EXPECT_EQ(blocked.problem, WholeFileProblem::kNotRegularFile);
    EXPECT_EQ(blocked.error, folder.Path() + "/in-the-way: not a regular file (a folder)");
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"in-the-way", "keep.qvpatch"}));

    // A folder that is not there: the system's reason, nothing made.
    const kiv::WholeFileWrite nowhere = kiv::WriteFileAtomically(folder.Path() + "/no/such.qvpatch", "text");
    EXPECT_EQ(nowhere.error, folder.Path() + "/no/such.qvpatch: No such file or directory");

    // Without the limit the same write replaces the file whole, keeping its mode.
    ASSERT_TRUE(kiv::WriteFileAtomically(keep, larger).Ok());
    EXPECT_EQ(Bytes(keep), larger);
    struct stat info {};
    ASSERT_EQ(::stat(keep.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"in-the-way", "keep.qvpatch"}));
}

// A write through a symbolic link replaces the file it names; the link stays a link.
TEST(WholeFile, AWriteThroughALinkReplacesTheFileItNames) {
    Folder folder;
    const std::string real = folder.Write("real.qvpatch", "old");
    const std::string link = folder.Path() + "/link.qvpatch";
    ASSERT_EQ(::symlink("real.qvpatch", link.c_str()), 0);
    ASSERT_TRUE(kiv::WriteFileAtomically(link, "new").Ok());
    EXPECT_EQ(Bytes(real), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"link.qvpatch", "real.qvpatch"}));
}

// Who saves in the table below: the test's own user, or "nobody" when the test runs as the
// superuser, so that the permissions of the folder and the file apply as they do for a musician.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// A time long before any process now running started, for files left by a save long ago.
constexpr time_t kLongAgo = 1000000000;   // September 2001

bool RunningAsRoot() { return ::geteuid() == 0; }
uid_t SaverUid() { return RunningAsRoot() ? kNobody : ::getuid(); }
gid_t SaverGid() { return RunningAsRoot() ? kNogroup : ::getgid(); }

/** Whose a file or folder is: the saver's, or (when the test runs as the superuser) root's. */
enum class Owner { kSaver, kRoot };

void Own(const std::string& path, Owner owner) {
    if (!RunningAsRoot()) return;
    const bool root = owner == Owner::kRoot;
    ASSERT_EQ(::lchown(path.c_str(), root ? 0 : kNobody, root ? 0 : kNogroup), 0) << path;
}

void MakeFile(const std::string& path, const std::string& bytes, mode_t mode, Owner owner = Owner::kSaver) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    Own(path, owner);
}

void SetWritten(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/** The write of `bytes` to `path` as the saver would do it: in a child holding only the saver's
 *  rights (umask 022), with file writes limited to `sizeLimit` bytes when not 0 (a full disk). */
kiv::WholeFileWrite SaveAsTheSaver(const std::string& path, const std::string& bytes, rlim_t sizeLimit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {WholeFileProblem::kCannotOpen, "no pipe"};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        bool dropped = true;
        if (RunningAsRoot())
            dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
        ::umask(022);
        // SIGXFSZ keeps its default action, which ends the process, as in a host under `ulimit -f`.
        std::signal(SIGXFSZ, SIG_DFL);
        if (sizeLimit != 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = sizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        kiv::WholeFileWrite written =
            dropped ? kiv::WriteFileAtomically(path, bytes) : kiv::WholeFileWrite{WholeFileProblem::kCannotOpen, "rights not dropped"};
        // The signal is the host's: its action, this thread's mask and nothing left pending.
        struct sigaction action {};
        sigset_t mask, pending;
        ::sigaction(SIGXFSZ, nullptr, &action);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        ::sigpending(&pending);
        if (action.sa_handler != SIG_DFL || sigismember(&mask, SIGXFSZ) || sigismember(&pending, SIGXFSZ))
            written = {WholeFileProblem::kCannotOpen, "SIGXFSZ's action, mask or pending state changed"};
        const std::string report = std::to_string(int(written.problem)) + "\n" + written.error;
        const bool sent = ::write(pipeFds[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        report.append(chunk, size_t(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const size_t newline = report.find('\n');
    if (child > 0 && WIFSIGNALED(status))
        return {WholeFileProblem::kCannotOpen, "the saving child ended by signal " + std::to_string(WTERMSIG(status))};
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos)
        return {WholeFileProblem::kCannotOpen, "the saving child failed"};
    return {WholeFileProblem(std::stoi(report.substr(0, newline))), report.substr(newline + 1)};
}

/** A pid that no process holds: a child's, after it ended and was reaped. */
pid_t EndedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string TemporaryName(const std::string& target, long pid, const char* random) {
    return "." + target + "." + std::to_string(pid) + "-" + random + ".tmp";
}

// Access control lists as the kernel keeps them in the extended attributes (the layout of
// <linux/posix_acl_xattr.h>): a version word, then entries sorted by tag and id.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
enum AclTag : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
struct AclEntry {
    AclTag tag;
    uint16_t perm;   // 4 read, 2 write, 1 execute
    uint32_t id;     // a user's id for kUser
};
constexpr uint32_t kNoId = 0xffffffffu;
// Another user, whom no file of the test may let in unless the file said so before the save.
constexpr uint32_t kOtherUser = 4242;

std::string AclBytes(std::initializer_list<AclEntry> entries) {
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xff));
    };
    put(2, 4);   // the version
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    return bytes;
}

/** The access control list of `path` as stored, "" when it has none. */
std::string AccessAcl(const std::string& path) {
    char value[512];
    const ssize_t got = ::getxattr(path.c_str(), kAccessAcl, value, sizeof value);
    return got < 0 ? "" : std::string(value, size_t(got));
}

void SetAcl(const std::string& path, const char* which, const std::string& acl) {
    ASSERT_EQ(::setxattr(path.c_str(), which, acl.data(), acl.size(), 0), 0) << path << ": " << std::strerror(errno);
}

/** A folder's default list that lets the other user read and write every file made in it. */
void GrantTheOtherUserByDefault(const std::string& folder) {
    SetAcl(folder, kDefaultAcl,
           AclBytes({{kUserObj, 7, kNoId}, {kUser, 6, kOtherUser}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId},
                     {kOther, 5, kNoId}}));
}

bool AclsWork(const std::string& folder) {
    const std::string probe = folder + "/acl-probe";
    ::mkdir(probe.c_str(), 0755);
    const std::string acl = AclBytes({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kOther, 5, kNoId}});
    const bool works = ::setxattr(probe.c_str(), kDefaultAcl, acl.data(), acl.size(), 0) == 0;
    ::rmdir(probe.c_str());
    return works;
}

// What a save keeps, run as a user without special rights: where the temporary file and the
// rename cannot keep the folder's and the file's promises, the file is written in place (same
// file, same owner, every link sees the new content); a read-only file is refused; links are
// followed, never replaced; leftovers of saves that never finished go, other files stay.
TEST(WholeFile, ASaveKeepsWhatTheFolderAndTheFilePromise) {
    enum class Inode { kSame, kNew, kAny };
    enum class Acl {
        kNotLooked,
        kNone,        // none (the folder's default list gave the temporary file one)
        kAsBefore,    // the one the holder had before the save
        kInherited,   // one (a new file, made under the folder's default list)
    };
    const std::string old = "old patch text\n";
    const std::string fresh(4000, 'n');
    const pid_t ended = EndedPid();
    const pid_t live = ::getpid();
    struct Row {
        const char* what;
        bool needsRoot;                                   // has a file of another owner
        std::function<void(const std::string&)> prepare;  // fills the row's folder
        mode_t folderMode;
        Owner folderOwner;
        std::string save;                                 // the name saved to
        rlim_t sizeLimit;                                 // 0: none
        WholeFileProblem problem;
        std::string message;                              // after "<path>: "; "{folder}" the row's folder
        std::string holder;                               // the name whose content is looked at ("" none)
        bool holdsNew;                                    // it holds the new bytes (else the old)
        mode_t mode;                                      // the holder's mode afterwards
        Owner owner;                                      // the holder's owner afterwards
        Inode inode;                                      // the holder's file afterwards
        std::set<std::string> names;                      // the folder afterwards
        Acl acl = Acl::kNotLooked;                        // the holder's access control list afterwards
    };
    const std::string p = "p.qvpatch";
    auto plain = [&](mode_t mode, Owner owner) {
        return [&, mode, owner](const std::string& folder) { MakeFile(folder + "/" + p, old, mode, owner); };
    };
    const Row rows[] = {
        {"the saver's file in a writable folder: replaced whole, mode kept", false, plain(0620, Owner::kSaver), 0755,
         Owner::kSaver, p, 0, WholeFileProblem::kNone, "", p, true, 0620, Owner::kSaver, Inode::kNew, {p}},
        {"read-only folder, writable file (a shared preset folder)", false, plain(0644, Owner::kSaver), 0555,
         Owner::kSaver, p, 0, WholeFileProblem::kNone, "", p, true, 0644, Owner::kSaver, Inode::kSame, {p}},
        {"read-only folder on a full disk: the old bytes stay", false, plain(0644, Owner::kSaver), 0555, Owner::kSaver,
         p, 1000, WholeFileProblem::kCannotWrite, "File too large", p, false, 0644, Owner::kSaver, Inode::kSame, {p}},
        // `ulimit -f 1`: the signal that comes with the refused write keeps its default action,
        // which would end the host.
        {"the saver's file past a 1 KiB file size limit: the old bytes stay, no temporary file", false,
         plain(0644, Owner::kSaver), 0755, Owner::kSaver, p, 1024, WholeFileProblem::kCannotWrite, "File too large", p,
         false, 0644, Owner::kSaver, Inode::kSame, {p}},
        {"a new file past a 1 KiB file size limit: nothing stays", false, [](const std::string&) {}, 0755,
         Owner::kSaver, p, 1024, WholeFileProblem::kCannotWrite, "File too large", "", false, 0, Owner::kSaver,
         Inode::kAny, {}},
        {"read-only folder, a patch longer than the 1 KiB limit: not cut", false,
         [&](const std::string& folder) { MakeFile(folder + "/" + p, std::string(1500, 'o'), 0644); }, 0555,
         Owner::kSaver, p, 1024, WholeFileProblem::kCannotWrite, "File too large", p, false, 0644, Owner::kSaver,
         Inode::kSame, {p}},
        {"a new file in a read-only folder: the folder is named", false, [](const std::string&) {}, 0555, Owner::kSaver,
         p, 0, WholeFileProblem::kCannotWrite, "cannot make a file in {folder}: Permission denied", "", false, 0,
         Owner::kSaver, Inode::kAny, {}},
        {"a file made read-only (0444) in a writable folder", false, plain(0444, Owner::kSaver), 0755, Owner::kSaver,
         p, 0, WholeFileProblem::kReadOnly, "the file is read-only", p, false, 0444, Owner::kSaver, Inode::kSame, {p}},
        {"root's 0644 file in the saver's folder", true, plain(0644, Owner::kRoot), 0755, Owner::kSaver, p, 0,
         WholeFileProblem::kReadOnly, "Permission denied", p, false, 0644, Owner::kRoot, Inode::kSame, {p}},
        {"root-owned 0666 file", true, plain(0666, Owner::kRoot), 0755, Owner::kSaver, p, 0, WholeFileProblem::kNone,
         "", p, true, 0666, Owner::kRoot, Inode::kSame, {p}},
        {"root's 0666 file in a sticky (1777) folder", true, plain(0666, Owner::kRoot), 01777, Owner::kRoot, p, 0,
         WholeFileProblem::kNone, "", p, true, 0666, Owner::kRoot, Inode::kSame, {p}},
        {"the saver's file in a sticky (1777) folder", false, plain(0640, Owner::kSaver), 01777, Owner::kRoot, p, 0,
         WholeFileProblem::kNone, "", p, true, 0640, Owner::kSaver, Inode::kNew, {p}},
        // A folder whose default access control list lets another user read and write.
        {"a file without an access control list under a default one: still none", false,
         [&](const std::string& folder) {
             MakeFile(folder + "/" + p, old, 0640);
             GrantTheOtherUserByDefault(folder);
         },
         0755, Owner::kSaver, p, 0, WholeFileProblem::kNone, "", p, true, 0640, Owner::kSaver, Inode::kNew, {p},
         Acl::kNone},
        {"a file's own access control list under a default one: kept as it was", false,
         [&](const std::string& folder) {
             MakeFile(folder + "/" + p, old, 0640);
             SetAcl(folder + "/" + p, kAccessAcl,
                    AclBytes({{kUserObj, 6, kNoId}, {kUser, 4, kOtherUser + 1}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId},
                              {kOther, 0, kNoId}}));
             GrantTheOtherUserByDefault(folder);
         },
         0755, Owner::kSaver, p, 0, WholeFileProblem::kNone, "", p, true, 0640, Owner::kSaver, Inode::kNew, {p},
         Acl::kAsBefore},
        {"a new file under a default access control list: the folder's list applies", false,
         [&](const std::string& folder) { GrantTheOtherUserByDefault(folder); }, 0755, Owner::kSaver, p, 0,
         WholeFileProblem::kNone, "", p, true, 0664, Owner::kSaver, Inode::kAny, {p}, Acl::kInherited},
        {"a second hard link", false,
         [&](const std::string& folder) {
             MakeFile(folder + "/" + p, old, 0644);
             ASSERT_EQ(::link((folder + "/" + p).c_str(), (folder + "/other.qvpatch").c_str()), 0);
         },
         0755, Owner::kSaver, p, 0, WholeFileProblem::kNone, "", "other.qvpatch", true, 0644, Owner::kSaver,
         Inode::kSame, {p, "other.qvpatch"}},
        {"a dangling symlink: the file it names is made", false,
         [&](const std::string& folder) {
             ASSERT_EQ(::symlink("real.qvpatch", (folder + "/link.qvpatch").c_str()), 0);
             Own(folder + "/link.qvpatch", Owner::kSaver);
         },
         0755, Owner::kSaver, "link.qvpatch", 0, WholeFileProblem::kNone, "", "real.qvpatch", true, 0644,
         Owner::kSaver, Inode::kAny, {"link.qvpatch", "real.qvpatch"}},
        {"a symlink to /dev/null", false,
         [&](const std::string& folder) { ASSERT_EQ(::symlink("/dev/null", (folder + "/link.qvpatch").c_str()), 0); },
         0755, Owner::kSaver, "link.qvpatch", 0, WholeFileProblem::kNone, "", "", false, 0, Owner::kSaver, Inode::kAny,
         {"link.qvpatch"}},
        {"a symlink to a folder", false,
         [&](const std::string& folder) {
             ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
             ASSERT_EQ(::symlink("sub", (folder + "/link.qvpatch").c_str()), 0);
         },
         0755, Owner::kSaver, "link.qvpatch", 0, WholeFileProblem::kNotRegularFile, "not a regular file (a folder)",
         "", false, 0, Owner::kSaver, Inode::kAny, {"link.qvpatch", "sub"}},
        {"leftover temporary files of saves that never finished", false,
         [&](const std::string& folder) {
             MakeFile(folder + "/" + p, old, 0644);
             struct Leftover {
                 std::string name;
                 time_t written;   // 0: now
             };
             const Leftover leftovers[] = {
                 {TemporaryName(p, ended, "0badcafe"), kLongAgo},           // its process ended: goes
                 {TemporaryName(p, live, "00c0ffee"), kLongAgo},            // older than its pid's process: goes
                 {TemporaryName(p, live, "0000beef"), 0},                   // a save going on now: stays
                 {TemporaryName(p, ended, "0000f00d"), 0},                  // too young to tell: stays
                 {TemporaryName("q.qvpatch", ended, "0badcafe"), kLongAgo}, // another file's: stays
                 {TemporaryName(p, ended, "0BADCAFE"), kLongAgo},           // not our naming: stays
                 {TemporaryName(p, ended, "0badcafe") + "~", kLongAgo},
                 {TemporaryName(p, ended, "0badcafe").substr(1), kLongAgo},
             };
             for (const Leftover& leftover : leftovers) {
                 MakeFile(folder + "/" + leftover.name, "half", 0644);
                 if (leftover.written != 0) SetWritten(folder + "/" + leftover.name, leftover.written);
             }
         },
         0755, Owner::kSaver, p, 0, WholeFileProblem::kNone, "", p, true, 0644, Owner::kSaver, Inode::kNew,
         {p, TemporaryName(p, live, "0000beef"), TemporaryName(p, ended, "0000f00d"),
          TemporaryName("q.qvpatch", ended, "0badcafe"), TemporaryName(p, ended, "0BADCAFE"),
          TemporaryName(p, ended, "0badcafe") + "~", TemporaryName(p, ended, "0badcafe").substr(1)}},
    };
    Folder base;
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
    const bool aclsWork = AclsWork(base.Path());
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !RunningAsRoot()) {
            std::printf("[ SKIPPED  ] \"%s\": a file of another owner can only be made by the superuser\n", row.what);
            continue;
        }
        if (row.acl != Acl::kNotLooked && !aclsWork) {
            std::printf("[ SKIPPED  ] \"%s\": the file system keeps no access control lists\n", row.what);
            continue;
        }
        const std::string folder = base.Path() + "/row" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        row.prepare(folder);
        Own(folder, row.folderOwner);
        ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
        struct stat before {};
        const std::string holder = folder + "/" + row.holder;
        const bool heldBefore = !row.holder.empty() && ::stat(holder.c_str(), &before) == 0;
        const std::string bytesBefore = heldBefore ? Bytes(holder) : "";
        const std::string aclBefore = heldBefore ? AccessAcl(holder) : "";
        const bool wasLink = std::filesystem::is_symlink(folder + "/" + row.save);

        const std::string path = folder + "/" + row.save;
        const kiv::WholeFileWrite written = SaveAsTheSaver(path, fresh, row.sizeLimit);
        EXPECT_EQ(written.problem, row.problem);
        std::string message = row.message;
        if (const size_t at = message.find("{folder}"); at != std::string::npos) message.replace(at, 8, folder);
        EXPECT_EQ(written.error, message.empty() ? "" : path + ": " + message);

        EXPECT_EQ(std::filesystem::is_symlink(path), wasLink);
        if (!row.holder.empty()) {
            const std::string held = Bytes(holder);
            EXPECT_EQ(held == fresh ? "the new bytes" : heldBefore && held == bytesBefore ? "the old bytes" : "other bytes",
                      std::string(row.holdsNew ? "the new bytes" : "the old bytes"));
            const std::string acl = AccessAcl(holder);
            switch (row.acl) {
                case Acl::kNotLooked: break;
                case Acl::kNone: EXPECT_EQ(acl, "") << "an access control list the old file did not have"; break;
                case Acl::kAsBefore:
                    EXPECT_NE(aclBefore, "");
                    EXPECT_EQ(acl, aclBefore);
                    break;
                case Acl::kInherited: EXPECT_NE(acl, ""); break;
            }
            struct stat after {};
            ASSERT_EQ(::stat(holder.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, row.mode);
            EXPECT_EQ(after.st_uid, row.owner == Owner::kRoot ? 0 : SaverUid());
            EXPECT_EQ(after.st_gid, row.owner == Owner::kRoot ? 0 : SaverGid());
            if (row.inode != Inode::kAny) {
                ASSERT_TRUE(heldBefore);
                EXPECT_EQ(after.st_ino == before.st_ino, row.inode == Inode::kSame);
            }
        }
        EXPECT_EQ(Folder::NamesIn(folder), row.names);
        ::chmod(folder.c_str(), 0755);   // for the clean-up
    }

    // Extended attributes (an access control list is one) go with the file's replacement.
    const std::string folder = base.Path() + "/attributes";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    Own(folder, Owner::kSaver);
    const std::string path = folder + "/" + p;
    MakeFile(path, old, 0644);
    if (::setxattr(path.c_str(), "user.qv.kept", "yes", 3, 0) != 0) {
        std::printf("[ SKIPPED  ] extended attributes: %s\n", std::strerror(errno));
        return;
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(SaveAsTheSaver(path, fresh, 0).Ok());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place where a replacement keeps everything";
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.qv.kept", value, sizeof value), 3);
    EXPECT_STREQ(value, "yes");
    EXPECT_EQ(Bytes(path), fresh);
}

// Two processes replacing the same file over and over: every write succeeds (their temporary
// files never share a name), and a reader only ever finds one of the two texts, whole.
TEST(WholeFile, TwoProcessesWritingOneFileNeverCollide) {
    constexpr int kWritesEach = 1500;
    Folder folder;
    const std::string path = folder.Path() + "/Standalone Settings.json";
    const std::string texts[2] = {std::string(3000, 'a') + "\n", std::string(2000, 'b') + "\n"};
    ASSERT_TRUE(kiv::WriteFileAtomically(path, texts[0]).Ok());
    std::vector<pid_t> children;
    for (const std::string& text : texts) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < kWritesEach; ++i) failed += kiv::WriteFileAtomically(path, text).Ok() ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    int wrongReads = 0;
    int reads = 0;
    std::vector<int> statuses(children.size(), -1);
    for (size_t ended = 0; ended < children.size();) {
        const kiv::WholeFileRead read = kiv::ReadRegularFile(path);
        ++reads;
        if (!read.Ok() || (read.bytes != texts[0] && read.bytes != texts[1])) ++wrongReads;
        for (size_t i = 0; i < children.size(); ++i) {
            if (statuses[i] != -1) continue;
            int status = 0;
            if (::waitpid(children[i], &status, WNOHANG) == children[i]) {
                statuses[i] = status;
                ++ended;
            }
        }
    }
    for (int status : statuses) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    }
    EXPECT_EQ(wrongReads, 0) << "of " << reads;
    EXPECT_EQ(folder.Names(), std::set<std::string>{"Standalone Settings.json"});
}

// Where the number each of 0-2 stands for in the process's own table (the main thread's), 0 when
// it is closed there.
std::array<ino_t, 3> StandardDescriptorsOfTheProcess() {
    std::array<ino_t, 3> found{};
    const std::string table = "/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(::getpid()) + "/fd/";
    for (int fd = 0; fd < 3; ++fd) {
        struct stat link {};
        if (::lstat((table + std::to_string(fd)).c_str(), &link) == 0) found[size_t(fd)] = link.st_ino ? link.st_ino : 1;
    }
    return found;
}

// In a process that closed 0-2 (a host that did), what the reads and writes open never takes one
// of them, not even while it is open: the process's table shows 0-2 closed from inside the work.
TEST(WholeFile, InAProcessWithoutItsStandardDescriptorsNoneOfThemIsEverTaken) {
    const Folder folder;
    const std::string source = folder.Write("source", "the bytes");
    const std::string target = folder.Path() + "/target";
    const testsupport::ChildEnd end = testsupport::RunInChild([&] {
        // Kept above for the report: the checks run with 0-2 closed and speak after.
        const int savedOut = ::fcntl(1, F_DUPFD_CLOEXEC, 100);
        const int savedErr = ::fcntl(2, F_DUPFD_CLOEXEC, 100);
        for (int fd = 0; fd < 3; ++fd) ::close(fd);

        const bool closedBefore = kiv::AnyStandardDescriptorClosed();
        int ownDescriptor = -1;
        std::array<ino_t, 3> processDuringWork{1, 1, 1};
        const bool ran = kiv::RunWithOwnDescriptorTable([&] {
            ownDescriptor = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);   // left open: the table goes with the thread
            processDuringWork = StandardDescriptorsOfTheProcess();
        });
        bool thrownReached = false;
        try {
            kiv::RunWithOwnDescriptorTable([] { throw std::runtime_error("from the work"); });
        } catch (const std::runtime_error&) {
            thrownReached = true;
        }
        const kiv::WholeFileRead read = kiv::ReadRegularFile(source);
        const kiv::WholeFileWrite written = kiv::WriteFileAtomically(target, "new bytes");
        const std::array<ino_t, 3> processAfter = StandardDescriptorsOfTheProcess();

        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        EXPECT_TRUE(closedBefore);
        EXPECT_TRUE(ran);
        EXPECT_GE(ownDescriptor, 3);
        EXPECT_EQ(processDuringWork, (std::array<ino_t, 3>{})) << "the work's descriptor took one of 0-2 of the process";
        EXPECT_TRUE(thrownReached);
        EXPECT_TRUE(read.Ok()) << read.error;
        EXPECT_EQ(read.bytes, "the bytes");
        EXPECT_TRUE(written.Ok()) << written.error;
        EXPECT_EQ(processAfter, (std::array<ino_t, 3>{}));
    });
    EXPECT_TRUE(end.exited && end.status == 0) << "status " << end.status << ", signal " << end.signal;
    EXPECT_EQ(Bytes(target), "new bytes");
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"source", "target"}));
}

}  // namespace
