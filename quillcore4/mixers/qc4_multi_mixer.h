// Several independent mono mixers in one DSP object, each with its own mix output and no output
// level (the dual mixer: two mixers of three channels). The inner mixers are plain members: this
// object hands them its sample-rate changes and resets itself.
// Audio thread; nothing allocates.
#pragma once

#include <cstddef>
#include <utility>

#include "quillcore4/mixers/qc4_mixer.h"

namespace qc4 {

template <size_t M, size_t N>
class MultiMixer : public ModuleBase {
public:
    using Inner = Mixer<N, false, false>;

    explicit MultiMixer(float sampleRate) : MultiMixer(sampleRate, std::make_index_sequence<M>()) {}

    void OnSampleRateChanged() override {
        for (Inner& m : mixers) m.SetSampleRate(sampleRate_);
    }
    void ClearState() override {
        for (Inner& m : mixers) m.Reset();
    }
    // The inner mixers' resets mark the inputs the engine finishes: they count where this one's do.
    void CountResetsIn(ResetCounter* counter) override {
        ModuleBase::CountResetsIn(counter);
        for (Inner& m : mixers) m.CountResetsIn(counter);
    }

    /// Each inner mixer in turn; each chooses CV or audio rate by its own output alone.
    void Process(size_t n) {
        for (Inner& m : mixers) m.Process(n);
    }

    Inner mixers[M];

private:
    template <size_t... I>
    MultiMixer(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate), mixers{((void)I, Inner(44100.0f))...} {
        for (Inner& m : mixers) m.SetSampleRate(sampleRate);
    }
};

}  // namespace qc4
