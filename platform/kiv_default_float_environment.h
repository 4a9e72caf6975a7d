// The default floating-point environment for the length of a call from the host.
//
// A host thread may call in with a rounding mode, exception traps or flush-to-zero of its own.
// Number texts (printf, strtod, and so Lua's tostring and tonumber) and every conversion and sum
// follow the rounding mode: a patch written in round-down mode differs from the same patch
// written in the default mode, and drifts with each load and save. So the calls that read or
// write patch data run in the default environment (round to nearest, traps off, subnormal
// numbers kept), and the host gets its own back as it was, its exception flags included.
// Threads started inside such a call inherit the default environment with it.
#pragma once

#include <cfenv>

namespace kiv {

/** While it lives, this thread runs in the default floating-point environment; the thread's own
 *  comes back when it goes. Any thread, the audio thread too (no allocation, no lock); scopes
 *  nest. */
class ScopedDefaultFloatEnvironment {
public:
    ScopedDefaultFloatEnvironment() noexcept : saved_(std::fegetenv(&outer_) == 0) {
        if (saved_) std::fesetenv(FE_DFL_ENV);
    }
    ~ScopedDefaultFloatEnvironment() {
        if (saved_) std::fesetenv(&outer_);
    }
    ScopedDefaultFloatEnvironment(const ScopedDefaultFloatEnvironment&) = delete;
    ScopedDefaultFloatEnvironment& operator=(const ScopedDefaultFloatEnvironment&) = delete;

private:
    std::fenv_t outer_;   // the environment the thread had before
    bool saved_;          // whether outer_ holds it
};

}  // namespace kiv
