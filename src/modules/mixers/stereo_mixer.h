// Module class of "Stereo Mix 5": five stereo channels with volume and balance, an output level.
#pragma once

#include "core/module.h"
#include "quillcore4/mixers/qc4_stereo_mixer.h"

namespace QuorvelanderModules {

template <bool Bipolar, bool ChannelOutputs, bool Stereo>
class Mixer5_2Ch : public Quorvelander::ModuleWrapper<qc4::StereoMixer<5, Bipolar, ChannelOutputs, Stereo>> {
public:
    using Base = Quorvelander::ModuleWrapper<qc4::StereoMixer<5, Bipolar, ChannelOutputs, Stereo>>;
    using Base::Base;

    /// Volumes, balances, left and right inputs, level, the two mix outputs; left/right pairs linked.
    void FillIO() override {
        auto& d = this->dsp_;
        this->DeclareQuadraticCVInputWithDefaultArray(d.volumes, "inVolume", 0.0f, 10.0f, 5.0f);
        this->DeclareIOArray(d.balances, "inBalance", [this](qc4::InputVar* v, const char* n) {
            this->DeclareSCurveCVInputWithDefault(v, n, -5.0f, 5.0f, 0.0f);
        });
        this->DeclareAudioInputArray(d.left, "inSignalL");
        this->DeclareAudioInputArray(d.right, "inSignalR");
        this->DeclareLinearCVInputWithDefault(&d.level, "inOutputLevel", -2.0f, 2.0f, 0.0f);
        this->DeclareAudioOutput(&d.mixL, "outMixL");
        this->DeclareAudioOutput(&d.mixR, "outMixR");
        for (size_t j = 0; j < 5; ++j) this->SetupMultiChannel(&d.left[j], &d.right[j]);
        this->SetupMultiChannel(&d.mixL, &d.mixR);
    }
};

}  // namespace QuorvelanderModules
