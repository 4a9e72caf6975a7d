// N knob voltages, each given unipolar (v) and bipolar (v - 5), both limited to +-40.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t N>
class Macros : public ModuleBase {
public:
    explicit Macros(float sampleRate) : Macros(sampleRate, std::make_index_sequence<N>{}) {}

    void OnSampleRateChanged() override {}

    void Process(size_t) {
        float v[N];
        uint32_t differ = written_ ? 0u : 1u;
        for (size_t k = 0; k < N; ++k) {
            v[k] = inputs[k].Read();
            uint32_t bits;
            std::memcpy(&bits, &v[k], sizeof bits);
            differ |= bits ^ lastBits_[k];
            lastBits_[k] = bits;
        }
        // The outputs follow the inputs' bits alone, and nothing else writes them: inputs that
        // kept their bits leave them holding what this block would write again.
        if (differ == 0) return;
        written_ = true;
        for (size_t k = 0; k < N; ++k) {
            unipolar[k].Set(Limit(v[k]));
            bipolar[k].Set(Limit(v[k] - 5.0f));
        }
    }

    // True when Process now would change nothing: the outputs written, every input read with the
    // bits the last block read.
    bool StepChangesNothing() const {
        if (!written_) return false;
        for (size_t k = 0; k < N; ++k) {
            uint32_t bits;
            const float v = inputs[k].Peek();
            std::memcpy(&bits, &v, sizeof bits);
            if (bits != lastBits_[k] || !inputs[k].ReadChangesNothing()) return false;
        }
        return true;
    }

    InputVar inputs[N];
    OutputVar unipolar[N];
    OutputVar bipolar[N];

private:
    template <size_t... I>
    Macros(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate), inputs{((void)I, InputVar(this, 0.0f))...} {}

    uint32_t lastBits_[N] = {};   // the inputs' bits as the last block read them
    bool written_ = false;        // whether a block has written the outputs yet

    // The upper limit first, then the lower one on its result: v below -40 passes the first
    // unchanged, so this equals testing v against both; NaN and -0 pass as they are. In this
    // operand order each test is one min or max instruction.
    static float Limit(float v) {
        const float upper = 40.0f < v ? 40.0f : v;
        return upper < -40.0f ? -40.0f : upper;
    }
};

}  // namespace qc4
