// The stereo "Delay" module: a 20-second delay line with feedback, loop filters, clear and mix.
// The current type reads with the fourth-order interpolator, the obsolete one with the
// second-order one; everything else is shared.
#pragma once

#include "core/module.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/delays/qc4_audio_delay.h"

namespace QuorvelanderModules {

template <size_t Channels, class Interpolator>
class AudioDelay : public Quorvelander::ModuleWrapper<qc4::AudioDelay<20, Channels, Interpolator>> {
    using Base = Quorvelander::ModuleWrapper<qc4::AudioDelay<20, Channels, Interpolator>>;

public:
    using Base::Base;

    /// Audio thread: the loop filters stay in the loop while a modulation slot of their cutoff
    /// is wired (read from voice 0's descriptors, which the audio thread itself keeps).
    void Process(size_t blockSize) override {
        this->dsp_.lowPassAlwaysOn = AnyModulationWired(lowPassKey_) ? 1 : 0;
        this->dsp_.highPassAlwaysOn = AnyModulationWired(highPassKey_) ? 1 : 0;
        this->dsp_.Process(blockSize);
    }
    void FillIO() override;

private:
    static bool AnyModulationWired(const Quorvelander::CVInputDesc* key) {
        if (!key) return false;
        for (const auto& slot : key->slots)
            if (slot.sourceKind != Quorvelander::kSourceNone) return true;
        return false;
    }

    // Voice 0's cutoff inputs, whose modulation slots decide the loop filters of every voice.
    const Quorvelander::CVInputDesc* lowPassKey_ = nullptr;
    const Quorvelander::CVInputDesc* highPassKey_ = nullptr;
};

/// "Delay2ChV2".
using AudioDelay2Ch = AudioDelay<2, qc4::Lagrange4Interpolator>;
/// "Delay2Ch", kept so that old patches load.
using AudioDelay2ChObsolete = AudioDelay<2, qc4::Lagrange2Interpolator>;

}  // namespace QuorvelanderModules
