// The file size limit (RLIMIT_FSIZE) without the signal: a write past it raises SIGXFSZ, whose
// default action ends the whole process, the host's. The signal's disposition is the host's, so
// it is held off the writing thread only, for the writes' duration.
#pragma once

#include <signal.h>

namespace kiv {

/** Holds SIGXFSZ off the calling thread while it lives: a write past the file size limit then
 *  fails with EFBIG, as one to a full disk fails, instead of ending the process. A SIGXFSZ that
 *  the writes raised meanwhile is taken off the thread before its mask goes back; one that was
 *  pending before is left as it was. The disposition is never changed. One thread; a scope. */
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld();
    ~FileSizeSignalHeld();
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t signal_;
    sigset_t previous_;
    bool held_ = false;
    bool pendingBefore_ = false;
};

}  // namespace kiv
