/*
 * Blocks SIGXFSZ for the calling thread on construction, noting the old mask and any signal
 * already pending, which decide what the destructor drains before restoring that mask.
 */
#include "platform/kiv_file_size_signal.h"

#include <pthread.h>
#include <time.h>

namespace kiv {

FileSizeSignalHeld::FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0;
    sigset_t pending;
    sigemptyset(&pending);
    pendingBefore_ = held_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

FileSizeSignalHeld::~FileSizeSignalHeld() {
    if (!held_) return;
    // Standard signals do not queue, so an earlier pending one and the writes' own would be
    // indistinguishable here.
    if (!pendingBefore_) {
        const timespec now{0, 0};
        // The zero timeout polls: with nothing pending the loop ends at once instead of blocking.
        while (sigtimedwait(&signal_, nullptr, &now) == SIGXFSZ) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kiv
