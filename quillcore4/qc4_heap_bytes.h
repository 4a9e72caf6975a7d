// What a DSP object holds beyond its own size at a sample rate: the buffers it sizes for the rate
// (delay lines, capture rings), from the heap or mapped in whole pages of their own, as they stand
// once the object is prepared at that rate and has played. A class whose buffers matter says so
// with a static HeapBytesAt(float sampleRate), the same arithmetic its allocation uses; the engine
// adds these up before it builds a patch, so that a patch asking for more than a machine can give
// is refused before any of it is made. A class that declares none is taken to hold nothing beyond
// itself, and the test of every type's figure holds it to that.
#pragma once

#include <cstddef>
#include <type_traits>

namespace qc4 {

/// HeapBytes<T>::At(rate): T::HeapBytesAt(rate) where T declares it, else 0.
template <class T, class = void>
struct HeapBytes {
    static size_t At(float) { return 0; }
};

template <class T>
struct HeapBytes<T, std::void_t<decltype(T::HeapBytesAt(0.0f))>> {
    static size_t At(float sampleRate) { return size_t(T::HeapBytesAt(sampleRate)); }
};

}  // namespace qc4
