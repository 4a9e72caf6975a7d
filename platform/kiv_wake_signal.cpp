#include "platform/kiv_wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "platform/kiv_threads.h"

namespace kiv {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the flag's own word");

namespace {
uint32_t* WordOf(std::atomic<uint32_t>& flag) { return reinterpret_cast<uint32_t*>(&flag); }
}  // namespace

void WakeSignal::Raise() {
    // Only the raise that finds the flag down can have a sleeper to wake.
    if (raised_.exchange(1, std::memory_order_release) == 0)
        syscall(SYS_futex, WordOf(raised_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool WakeSignal::SleepUntil(double deadline) {
    for (;;) {
        if (raised_.exchange(0, std::memory_order_acquire) == 1) return true;
        const double left = deadline - GetTimeInSeconds();
        if (!(left > 0.0)) return false;
        timespec wait{};
        wait.tv_sec = time_t(std::floor(left));
        wait.tv_nsec = long((left - std::floor(left)) * 1e9);
        // Returns at once when a raise came after the exchange above (the word is no longer 0);
        // EINTR and spurious returns go round the loop.
        syscall(SYS_futex, WordOf(raised_), FUTEX_WAIT_PRIVATE, 0, &wait, nullptr, 0);
    }
}

}  // namespace kiv
