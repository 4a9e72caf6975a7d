// Module classes of the mono mixers: "Mix 5", "Polarizing Mix 5" and "Mix 8", and the dual mixer
// ("Dual Mix": two mixers of three channels, grouped channel by channel as pairs).
#pragma once

#include <string>

#include "core/module.h"
#include "quillcore4/mixers/qc4_mixer.h"
#include "quillcore4/mixers/qc4_multi_mixer.h"

namespace QuorvelanderModules {

/// Five channels and an output level; the bipolar form adds an output per channel.
template <bool Bipolar, bool ChannelOutputs>
class Mixer5 : public Quorvelander::ModuleWrapper<qc4::Mixer<5, Bipolar, ChannelOutputs>> {
public:
    using Base = Quorvelander::ModuleWrapper<qc4::Mixer<5, Bipolar, ChannelOutputs>>;
    using Base::Base;

    /// Volumes, signals, (channel outputs), output level, mix; signal (and output) pairs linked.
    void FillIO() override {
        auto& d = this->dsp_;
        if (Bipolar)
            this->DeclareQuadraticCVInputWithDefaultArray(d.volumes, "inVolume", -5.0f, 5.0f, 0.0f);
        else
            this->DeclareQuadraticCVInputWithDefaultArray(d.volumes, "inVolume", 0.0f, 10.0f, 5.0f);
        this->DeclareAudioInputArray(d.signals, "inSignal");
        if (ChannelOutputs)
            for (size_t j = 0; j < 5; ++j)
                this->DeclareAudioOutput(&d.outputs[j], ("outSignal" + std::to_string(j + 1)).c_str());
        this->DeclareLinearCVInputWithDefault(&d.level, "inOutputLevel", -2.0f, 2.0f, 0.0f);
        this->DeclareAudioOutput(&d.mix(), "outMix");
        this->SetupMultiChannelArray(d.signals);
        if (ChannelOutputs)
            for (size_t j = 0; j + 1 < 5; ++j) this->SetupMultiChannel(&d.outputs[j], &d.outputs[j + 1]);
    }
};

/// Eight channels; no output level (it stays 0: unity).
class MiniMixer : public Quorvelander::ModuleWrapper<qc4::Mixer<8, false, false>> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Volumes, signals, mix; signal inputs linked 1 to 8.
    void FillIO() override {
        DeclareQuadraticCVInputWithDefaultArray(dsp_.volumes, "inVolume", 0.0f, 10.0f, 5.0f);
        DeclareAudioInputArray(dsp_.signals, "inSignal");
        DeclareAudioOutput(&dsp_.mix(), "outMix");
        SetupMultiChannelArray(dsp_.signals);
    }
};

/// Two three-channel mixers; "_1" names belong to mixer 1, "_2" to mixer 2.
class DualMixer : public Quorvelander::ModuleWrapper<qc4::MultiMixer<2, 3>> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Mixer 1's I/O, then mixer 2's with each channel linked to mixer 1's channel of its number.
    void FillIO() override {
        for (size_t m = 0; m < 2; ++m) {
            qc4::Mixer<3, false, false>& mixer = dsp_.mixers[m];
            const std::string suffix = "_" + std::to_string(m + 1);
            for (size_t c = 0; c < 3; ++c) {
                const std::string ch = std::to_string(c + 1);
                DeclareQuadraticCVInputWithDefault(&mixer.volumes[c], ("inVolume" + ch + suffix).c_str(), 0.0f, 10.0f,
                                                   5.0f);
                DeclareAudioInput(&mixer.signals[c], ("inSignal" + ch + suffix).c_str());
                if (m > 0) SetupMultiChannel(&dsp_.mixers[0].signals[c], &mixer.signals[c]);
            }
            DeclareAudioOutput(&mixer.mix(), ("outMix" + suffix).c_str());
            if (m > 0) SetupMultiChannel(&dsp_.mixers[0].mix(), &mixer.mix());
        }
    }
};

}  // namespace QuorvelanderModules
