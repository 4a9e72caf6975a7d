// Work whose descriptors the process never sees.
#pragma once

#include <exception>
#include <utility>

namespace kiv {

/** True when the process has one of the descriptors 0, 1 and 2 closed: a descriptor made now
 *  would take it, for as long as it stays open. Any thread. */
bool AnyStandardDescriptorClosed();

/** Runs `work(context)` on a thread made for it whose descriptor table is its own, empty but for
 *  0, 1 and 2 holding /dev/null, and returns once it ended. A descriptor `work` opens lands above
 *  2 in that table and never in the process's, so a host that closed its standard descriptors
 *  never finds one of them taken, not even for a moment, and not by the host's next open
 *  either. `work` uses no descriptor of the process's and leaves none open for it. False (nothing
 *  ran) when such a thread cannot be had (no thread, a kernel without the calls); the caller then
 *  does the work itself. Any thread but the audio thread. */
bool RunWithOwnDescriptorTable(void (*work)(void* context), void* context) noexcept;

/** The same for a callable; what it throws is thrown again on the calling thread. */
template <class Work>
bool RunWithOwnDescriptorTable(Work&& work) {
    struct Call {
        Work* work;
        std::exception_ptr thrown;
    } call{&work, nullptr};
    const bool ran = RunWithOwnDescriptorTable(
        [](void* context) {
            Call& call = *static_cast<Call*>(context);
            try {
                (*call.work)();
            } catch (...) {
                call.thrown = std::current_exception();
            }
        },
        &call);
    if (call.thrown) std::rethrow_exception(call.thrown);
    return ran;
}

}  // namespace kiv
