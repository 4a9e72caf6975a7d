// Private folders and the replacing copy of the platform layer: a folder is used only when it is
// a real directory of ours that nobody else may enter; a copy either arrives whole or changes
// nothing.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/kiv_file_copy.h"
#include "platform/kiv_private_folder.h"
#include "tests/adapters/adapters_test_support.h"
#include "tests/support/child_process.h"

using namespace adaptertest;
namespace fs = std::filesystem;
using kiv::PrivateFolderStatus;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The result carries the
// type bits as well as the permissions, so one comparison with S_IFDIR | 0700 checks both. A
// missing path gives 0, which no existing entry has.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A file that cannot be opened reads as an empty string, so a lost target fails the comparisons
// with non-empty text below.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/** The umask while it lives. */
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets and saves. The mask belongs to
    // the whole process, hence the restore at the end of the scope.
    explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
    ~ScopedUmask() { umask(saved_); }

private:
    mode_t saved_;
};

}  // namespace

TEST(PrivateFolder, OnlyARealDirectoryOfTheOwnerWithMode0700IsReady) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;   // what has the name beforehand
        uid_t owner;                                          // the owner the check expects
        PrivateFolderStatus expected;
    };
    const uid_t me = geteuid();
    // The chmod is separate because the umask filters the mode a directory is created with; the
    // cases need their exact bits, the sticky one included.
    auto folder = [](mode_t mode) {
        return [mode](const std::string& path) {
            fs::create_directory(path);
            chmod(path.c_str(), mode);
        };
    };
    // Any mode but 0700 is refused, stricter (0600) as well as looser (0701), and 01700 too
    // although its permission bits are right. The foreign owner needs no second account: the
    // folder is ours and the expected owner is shifted to me + 1.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, me, PrivateFolderStatus::Ready},
        {"ours, 0700", folder(0700), me, PrivateFolderStatus::Ready},
        {"ours, 0755", folder(0755), me, PrivateFolderStatus::WrongMode},
        {"ours, 0701", folder(0701), me, PrivateFolderStatus::WrongMode},
        {"ours, 0600", folder(0600), me, PrivateFolderStatus::WrongMode},
        {"ours, 1700 (sticky)", folder(01700), me, PrivateFolderStatus::WrongMode},
        {"another user's, 0700", folder(0700), me + 1, PrivateFolderStatus::WrongOwner},
        {"a link to our 0700 folder",
         [](const std::string& path) {
             // The target would pass every check by itself, so a check that followed the link
             // would wrongly report Ready.
             fs::create_directory(path + ".target");
             chmod((path + ".target").c_str(), 0700);
             fs::create_directory_symlink(path + ".target", path);
         },
         me, PrivateFolderStatus::SymbolicLink},
        {"a dangling link", [](const std::string& path) { fs::create_symlink(path + ".nowhere", path); }, me,
         PrivateFolderStatus::SymbolicLink},
        {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }, me, PrivateFolderStatus::NotADirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedInstallRoot scratch;
        const std::string path = scratch.Root() + "/private";
        c.make(path);
        // Taken before the call, since the refused cases compare against it: a refusal must not
        // repair the entry by changing its mode.
        const mode_t before = ModeOf(path);
        EXPECT_EQ(kiv::MakePrivateFolder(path, c.owner), c.expected);
        if (c.expected == PrivateFolderStatus::Ready) {
            EXPECT_EQ(ModeOf(path), S_IFDIR | 0700);
        } else {
            EXPECT_EQ(ModeOf(path), before) << "a refused entry was changed";
        }
    }
}

TEST(PrivateFolder, ANewFolderIsPrivateWhateverTheUmaskAndAMissingParentFails) {
    ScopedInstallRoot scratch;
    // A mask of 0777 strips every bit at creation (0700 & ~0777 is 0), so the mode has to be set
    // after the folder is made. The names hold the mask in decimal: new-0, new-18 and new-511.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        ScopedUmask scopedMask(mask);
        const std::string path = scratch.Root() + "/new-" + std::to_string(mask);
        EXPECT_EQ(kiv::MakePrivateFolder(path), PrivateFolderStatus::Ready);
        EXPECT_EQ(ModeOf(path), S_IFDIR | 0700);
    }
    // Only the last part of the path is created, never its parents.
    EXPECT_EQ(kiv::MakePrivateFolder(scratch.Root() + "/missing/private"), PrivateFolderStatus::CannotCreate);
    EXPECT_EQ(kiv::MakePrivateFolder(""), PrivateFolderStatus::CannotCreate);
}

TEST(PrivateFolder, TheTemporaryFolderIsPerUserUnderTmpdirAndRefusedWhenOpened) {
    ScopedInstallRoot scratch;
    const std::string expected = scratch.PrivateTemp();
    {
        // A slash at the end of TMPDIR must not show up doubled in the result, as the paths are
        // compared as strings.
        ScopedEnv trailingSlash("TMPDIR", (scratch.Root() + "/tmp/").c_str());
        EXPECT_EQ(kiv::PrivateTempFolder(), expected);
    }
    EXPECT_EQ(kiv::PrivateTempFolder(), expected);
    EXPECT_EQ(ModeOf(expected), S_IFDIR | 0700);
    // 0711 lets others pass through the folder. The answer is then an empty path, and the mode
    // stays 0711 instead of being tightened.
    chmod(expected.c_str(), 0711);
    EXPECT_EQ(kiv::PrivateTempFolder(), "");
    EXPECT_EQ(ModeOf(expected), S_IFDIR | 0711);
}

TEST(FileCopy, ACopyArrivesWholeOrLeavesTheTargetAsItWas) {
    ScopedInstallRoot scratch;
    const std::string source = scratch.Root() + "/source";
    const std::string target = scratch.Root() + "/target";
    std::string bytes(200000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 makes the blocks differ, so a lost or
    // swapped block shows. Byte 0 is 0, while byte 256 is 1792 + 1, which wraps to 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    std::ofstream(source, std::ios::binary) << bytes;
    std::ofstream(target) << "old";
    const std::string link = scratch.Root() + "/link";
    fs::create_symlink(source, link);

    // The source is given as a link, yet the target must become a regular file with the linked
    // bytes, and with mode 0700 whatever the source's mode is.
    ASSERT_TRUE(kiv::CopyFileReplacing(link, target));
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(ModeOf(target), S_IFREG | 0700);

    // From another file system, where the kernel may refuse to copy by itself.
    char shared[] = "/dev/shm/qv-copy-XXXXXX";
    // mkdtemp fills in the X's of the array in place. Where there is no /dev/shm this part is
    // passed over.
    if (fs::is_directory("/dev/shm") && mkdtemp(shared)) {
        const std::string elsewhere = std::string(shared) + "/source";
        // One byte less than the copy before, so a call that left the target alone would be
        // noticed.
        std::ofstream(elsewhere, std::ios::binary) << bytes.substr(1);
        EXPECT_TRUE(kiv::CopyFileReplacing(elsewhere, target));
        EXPECT_EQ(ReadFile(target), bytes.substr(1));
        fs::remove_all(shared);
    }

    struct Case {
        const char* name;
        std::string source;
        std::string target;
    };
    fs::create_directory(scratch.Root() + "/folder");
    const Case failures[] = {
        {"missing source", scratch.Root() + "/missing", target},
        {"source is a folder", scratch.Root() + "/folder", target},
        {"target's folder is missing", source, scratch.Root() + "/missing/target"},
        {"target is a folder", source, scratch.Root() + "/folder"},
    };
    // The first two failures aim at this file, so its text shows whether a failed copy touched it.
    std::ofstream(target) << "kept";
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(kiv::CopyFileReplacing(c.source, c.target));
    }
    EXPECT_EQ(ReadFile(target), "kept");
    // rfind with position 0 matches only at the start of the name, so this looks for entries
    // beginning with .copy-.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.Root()))
        EXPECT_EQ(entry.path().filename().string().rfind(".copy-", 0), std::string::npos) << entry.path();
    // Copying onto a folder must not put the file inside it either.
    EXPECT_TRUE(fs::is_empty(scratch.Root() + "/folder"));
}

// A file size limit below the copy's size, with SIGXFSZ at its default (which ends a process):
// the copy fails as for a full disk, the process lives on and no partial copy is left.
TEST(FileCopy, AFileSizeLimitBelowTheCopyFailsItWithoutEndingTheProcess) {
    ScopedInstallRoot scratch;
    const std::string source = scratch.Root() + "/source";
    const std::string target = scratch.Root() + "/target";
    std::ofstream(source, std::ios::binary) << std::string(300000, 'x');
    std::ofstream(target) << "kept";
    // The size limit and the signal's handling hold for a whole process, so they are changed in a
    // child and the test process keeps its own.
    const testsupport::ChildEnd end = testsupport::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        // Read first so that the hard limit stays as it is; only the soft one drops, to 100000 of
        // the 300000 bytes the copy needs.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(kiv::CopyFileReplacing(source, target));
        // The thread's mask is as it was, and nothing of the refused write is still pending.
        sigset_t mask, pending;
        // With a null set the call changes nothing and only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGXFSZ), 0);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0);
    });
    // Had SIGXFSZ been delivered, the child would have ended by signal and not by exit.
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(ReadFile(target), "kept");
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.Root()))
        EXPECT_EQ(entry.path().filename().string().rfind(".copy-", 0), std::string::npos) << entry.path();
}
