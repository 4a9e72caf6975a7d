// Random words from the operating system's secure source (the stand-in for rand_s).
#pragma once

#include <cstdint>

namespace kiv {

uint32_t RandomWord();
// Tests make seeds reproducible: from now on RandomWord draws from a generator seeded with this
// value. ClearRandomSeedForTesting goes back to the system source.
void SetRandomSeedForTesting(uint32_t seed);
void ClearRandomSeedForTesting();

}  // namespace kiv
