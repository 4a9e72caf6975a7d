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

namespace detail {
/** The loop both writes share: `put(data, size, done)` moves what it can and returns the count. */
template <class Put>
bool PutAll(const char* data, size_t size, Put put) {
    size_t done = 0;
    while (done < size) {
        const ssize_t written = put(data + done, size - done, done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += size_t(written);
    }
    return true;
}
}  // namespace detail

/** Writes every byte, going on after interruptions and partial writes; false with errno set when
 *  the file takes no more (a write that moves nothing is reported as ENOSPC). */
inline bool WriteAll(int fd, const char* data, size_t size) {
    return detail::PutAll(data, size, [fd](const char* p, size_t n, size_t) { return ::write(fd, p, n); });
}

/** WriteAll at `offset` onwards, leaving the descriptor's own position alone. */
inline bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
    return detail::PutAll(data, size,
                          [fd, offset](const char* p, size_t n, size_t done) { return ::pwrite(fd, p, n, offset + off_t(done)); });
}

}  // namespace kiv
