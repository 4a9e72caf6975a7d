/*
 * Draws each word from the kernel unless a test has seeded the shared generator; one mutex guards
 * both the flag and the generator's state.
 */
#include "platform/kiv_random.h"

#include <mutex>
#include <random>
#include <sys/random.h>

namespace kiv {

namespace {
std::mutex gMutex;
bool gSeeded = false;
std::mt19937 gTestGenerator;
}  // namespace

uint32_t RandomWord() {
    {
        // The lock ends with this block, so the system call, which may wait, runs without it.
        std::lock_guard<std::mutex> guard(gMutex);
        if (gSeeded) return uint32_t(gTestGenerator());
    }
    uint32_t word = 0;
    ssize_t got = getrandom(&word, sizeof word, 0);
    if (got != ssize_t(sizeof word)) {
        // Without the system source, fall back on the library's nondeterministic device.
        std::random_device device;
        word = device();
    }
    return word;
}

void SetRandomSeedForTesting(uint32_t seed) {
    std::lock_guard<std::mutex> guard(gMutex);
    gSeeded = true;
    gTestGenerator.seed(seed);
}

void ClearRandomSeedForTesting() {
    std::lock_guard<std::mutex> guard(gMutex);
    gSeeded = false;
}

}  // namespace kiv
