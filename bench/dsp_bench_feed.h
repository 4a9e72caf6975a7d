// The audio the DSP benchmarks feed their modules: blocks of noise of a given level, played in
// turn into an output buffer that the benchmarked input reads.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "quillcore4/qc4_module_base.h"

namespace qvbench {

class NoiseFeed {
public:
    /// 997 blocks of `block` samples of uniform noise in +-amplitude, from the seed.
    NoiseFeed(unsigned seed, float amplitude, size_t block = 24) : block_(block), table_(block * 997) {
        std::mt19937 engine(seed);
        std::uniform_real_distribution<float> dist(-amplitude, amplitude);
        for (float& x : table_) x = dist(engine);
    }
    /// Writes the next block into buffer.
    void Next() {
        float* y = buffer.BeginWrite(block_);
        for (size_t i = 0; i < block_; ++i) y[i] = table_[position_ + i];
        position_ = (position_ + block_) % table_.size();
    }
    /// What the benchmarked input reads.
    qc4::OutputBuffer buffer;

private:
    size_t block_;
    std::vector<float> table_;
    size_t position_ = 0;
};

}  // namespace qvbench
