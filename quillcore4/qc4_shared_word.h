// A float word that one thread writes while another reads it: the outputs, LEDs and input values
// the audio thread writes once per block and panels show, and the knob, amount and gain words
// editors and hosts write for the audio thread. Every access that may meet another thread's is a
// relaxed atomic of the word's 32 bits, so a reader always gets a whole value the writer stored;
// on x86-64 that is an ordinary aligned move, with no fence and no locked instruction. Nothing
// orders it against other memory: a value shown a block late is as good as one shown on time.
// The writer's own thread may read the word plainly.
#pragma once

#include <cstdint>
#include <cstring>

namespace qc4 {

/// Any thread: the word's value, read whole.
inline float LoadValue(const float* p) {
    const uint32_t bits = __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

/// The same load as LoadValue, as the value's bit pattern.
inline uint32_t LoadBits(const float* p) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
}

/// The word's writer: stores v whole, for readers on other threads.
inline void StoreValue(float* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), bits, __ATOMIC_RELAXED);
}

}  // namespace qc4
