#include "platform/kiv_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/kiv_file_size_signal.h"
#include "platform/kiv_scoped_fd.h"

namespace kiv {

namespace {

bool CopyContents(int from, int to) {
    // In the kernel first: an engine library is a hundred megabytes, and this is on the path from
    // a host's first instance to its first block. File systems that cannot answer before the first
    // byte moved leave the offsets where they were, for the plain loop below.
    bool moved = false;
    for (;;) {
        const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (copied > 0) {
            moved = true;
            continue;
        }
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        if (moved || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return false;
        break;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, buffer.data(), size_t(got))) return false;
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool CopyFileReplacing(const std::string& source, const std::string& target) {
    // Non-blocking: a FIFO at the source must be refused, not waited on for a writer.
    ScopedFd from(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (from.Get() < 0) return false;
    struct stat info {};
    if (fstat(from.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    std::string temporary = FolderOf(target) + "/.copy-XXXXXX";
    ScopedFd to(mkostemp(temporary.data(), O_CLOEXEC));
    if (to.Get() < 0) return false;
    bool copied;
    {
        // A file size limit below the copy's size fails the write as a full disk would.
        FileSizeSignalHeld sizeLimit;
        copied = CopyContents(from.Get(), to.Get()) && fchmod(to.Get(), 0700) == 0;
    }
    const bool closed = to.Close();
    if (copied && closed && rename(temporary.c_str(), target.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace kiv
