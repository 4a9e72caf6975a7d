// A full disk without root: the process's file size limit (RLIMIT_FSIZE) makes every write past
// that many bytes fail with EFBIG, as a write to a full disk fails with ENOSPC. SIGXFSZ, which
// the kernel sends with it, is ignored while the limit holds, so the write returns its error.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

/** Limits the size of files the process writes to `bytes` until destroyed. */
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

}  // namespace testsupport
