// Files read and written whole: a read takes only a regular file of a sane size and never waits
// on what stands at the path; a failed write leaves the old file as it was and nothing beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename());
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

    // A rename that cannot happen (a folder in the way) leaves nothing either.
    ASSERT_EQ(::mkdir((folder.Path() + "/in-the-way").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder.Path() + "/in-the-way/x").c_str(), 0700), 0);
    const kiv::WholeFileWrite blocked = kiv::WriteFileAtomically(folder.Path() + "/in-the-way", "text");
    EXPECT_EQ(blocked.problem, WholeFileProblem::kCannotReplace);
    EXPECT_EQ(blocked.error.rfind(folder.Path() + "/in-the-way: ", 0), 0u) << blocked.error;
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

}  // namespace
