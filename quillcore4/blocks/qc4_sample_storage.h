// Float storage that allocation leaves as it finds it. Owners that never read a slot they have
// not written (lines that count their writes) need no zeroing: a large block then comes as fresh
// pages that take RAM only when first written, and allocating it costs neither time nor memory.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/kiv_large_pages.h"

namespace qc4 {

// How a SampleStorage gives its samples back.
struct SampleStorageRelease {
    size_t largePageBytes = 0;   // 0: from new[]
    void operator()(float* p) const {
        if (largePageBytes)
            kiv::FreeForLargePages(p, largePageBytes);
        else
            delete[] p;
    }
};

class SampleStorage {
public:
    // Tag of the storage laid out for large pages (see kiv_large_pages.h): for lines written
    // through from start to end, whose pages would otherwise fault in one by one on the audio
    // thread.
    struct LargePages {};

    SampleStorage() = default;
    /// Allocates n samples of unspecified value (throws std::bad_alloc); 0 holds nothing.
    explicit SampleStorage(size_t n) : data_(n ? new float[n] : nullptr, Release{}), size_(n) {}
    /// The same, laid out for large pages.
    SampleStorage(size_t n, LargePages)
        : data_(static_cast<float*>(kiv::AllocateForLargePages(n * sizeof(float))), Release{n * sizeof(float)}),
          size_(n) {}

    /// Samples held.
    size_t size() const { return size_; }
    /// True when nothing is held.
    bool empty() const { return size_ == 0; }
    /// The first sample, null when empty.
    float* data() { return data_.get(); }
    /// The first sample, null when empty.
    const float* data() const { return data_.get(); }
    /// Sample i (below size()).
    float& operator[](size_t i) { return data_[i]; }
    /// Sample i (below size()).
    float operator[](size_t i) const { return data_[i]; }

private:
    using Release = SampleStorageRelease;
    std::unique_ptr<float[], Release> data_;
    size_t size_ = 0;
};

}  // namespace qc4
