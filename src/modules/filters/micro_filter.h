// Compact two-channel filters, one response per type, with 6, 12 or 24 dB per octave.
#pragma once

#include <vector>

#include "core/module.h"
#include "quillcore4/filters/qc4_micro_filter.h"

namespace QuorvelanderModules {

template <size_t C, int M>
class MicroFilter : public Quorvelander::ModuleWrapper<qc4::MicroFilter<C, M>> {
    using Base = Quorvelander::ModuleWrapper<qc4::MicroFilter<C, M>>;

public:
    using Base::Base;

    void FillIO() override {
        qc4::MicroFilter<C, M>& d = this->dsp_;
        // Band-pass and notch have no one-pole form, so no 6 dB step.
        const std::vector<float> slopes = qc4::MicroFilter<C, M>::kHasOnePole ? std::vector<float>{0.0f, 1.0f, 2.0f}
                                                                                : std::vector<float>{1.0f, 2.0f};
        this->DeclareLinearCVInputWithDefault(&d.cutoff, "inCutoff", -4.7094316f, 6.393856f, 0.0f);
        this->DeclareLinearCVInputWithDefault(&d.q, "inQ", -3.321928f, 6.643856f, -0.5f);
        this->DeclareListCVInput(&d.slope, "inSlope", slopes);
        this->DeclareLed(&d.slope6Led, "outSlope6Led");
        this->DeclareLed(&d.slope12Led, "outSlope12Led");
        this->DeclareLed(&d.slope24Led, "outSlope24Led");
        this->DeclareLed(&d.clipLed, "outClipLed");
        this->DeclareAudioInput(&d.fm, "inFM");
        this->DeclareAudioInputArray(d.in, "inAudio");
        this->DeclareLinearCVInputWithDefault(&d.trim, "inOutputTrim", -3.321928f, 3.321928f, 0.0f);
        this->DeclareAudioOutputArray(d.out, "outAudio");

        // A quarter of the FM signal by default: 5 V then swings the cutoff by the full depth.
        this->SetInputValue("inFM", 1.25f);
        this->SetInputValue("inQ", -0.5f);
        this->SetupMultiChannel("inAudio1", "inAudio2");
        this->SetupMultiChannel("outAudio1", "outAudio2");
    }
};

using MicroLowPass = MicroFilter<2, qc4::microfilter::kLowPass>;
using MicroHighPass = MicroFilter<2, qc4::microfilter::kHighPass>;
using MicroBandPass = MicroFilter<2, qc4::microfilter::kBandPass>;
using MicroNotch = MicroFilter<2, qc4::microfilter::kNotch>;
using MicroAllPass = MicroFilter<2, qc4::microfilter::kAllPass>;

}  // namespace QuorvelanderModules
