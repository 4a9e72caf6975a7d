// Float storage that allocation leaves as it finds it. Owners that never read a slot they have
// not written (lines that count their writes) need no zeroing: a large block then comes as fresh
// pages that take RAM only when first written, and allocating it costs neither time nor memory.
#pragma once

#include <cstddef>
#include <memory>

namespace qc4 {

class SampleStorage {
public:
    SampleStorage() = default;
    /// Allocates n samples of unspecified value (throws std::bad_alloc); 0 holds nothing.
    explicit SampleStorage(size_t n) : data_(n ? new float[n] : nullptr), size_(n) {}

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
    std::unique_ptr<float[]> data_;
    size_t size_ = 0;
};

}  // namespace qc4
