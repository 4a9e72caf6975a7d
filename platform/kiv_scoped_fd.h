// A POSIX file descriptor owned by a scope, and a write that puts all its bytes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kiv {

/** A file descriptor closed at scope exit. Any thread; one owner. */
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() { Close(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    /** The descriptor, -1 when none. */
    int Get() const { return fd_; }
    /** Closes now; false when closing reports an error (a write that did not reach the file). */
    bool Close() {
        if (fd_ < 0) return true;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

/** Writes every byte, going on after interruptions and partial writes; false with errno set when
 *  the file takes no more (a write that moves nothing is reported as ENOSPC). */
inline bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

}  // namespace kiv
