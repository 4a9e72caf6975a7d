// Which allocations of a call a fault sweep fails, one per run (tests/support/failing_allocator.h).
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

namespace testsupport {

/** The runs the environment `variable` asks of a sweep: a number above 1, 0 for "all" (every
    allocation), else `fallback`. */
inline long SweepRuns(const char* variable, long fallback) {
    const char* text = std::getenv(variable);
    if (text && std::strcmp(text, "all") == 0) return 0;
    const long asked = text ? std::strtol(text, nullptr, 10) : 0;
    return asked > 1 ? asked : fallback;
}

/** Every allocation from 1 to `count` when there are no more than `runs` (or `runs` is 0: all),
    else `runs` of them spread evenly from the first to the last. */
inline std::vector<long> AllocationsToFail(long count, long runs) {
    std::vector<long> chosen;
    if (runs <= 1 || count <= runs) {
        for (long n = 1; n <= count; ++n) chosen.push_back(n);
        return chosen;
    }
    for (long i = 0; i < runs; ++i) chosen.push_back(1 + i * (count - 1) / (runs - 1));
    return chosen;
}

}  // namespace testsupport
