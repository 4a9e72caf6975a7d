// The code the audio thread runs in every engine block lies side by side in the engine libraries
// (cmake/HotCode.cmake). After the audio thread has slept between host calls, fetching that
// code on demand stalls on one cache miss after another; asking for all of it at once, ahead,
// lets the misses overlap.
#pragma once

#include <cstddef>

namespace kiv {

// The hot code's size in bytes in this library; 0 where its layout was not grouped (sanitizer
// builds, test programs).
size_t HotCodeBytes();

// Audio thread: asks the processor to bring the hot code into its caches without waiting for
// it. Takes no lock and makes no call; does nothing where HotCodeBytes is 0.
void PrefetchHotCode();

}  // namespace kiv
