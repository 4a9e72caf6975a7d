/*
 * Gives a stereo reverb its start values, binds its knobs and audio ports to names, and upgrades
 * stored version 1 records. The constructor fills the core's inputs before FillIO declares them.
 * ConvertUserValues works on a copy of the stored record and touches no live state.
 */
#include "modules/effects/output_reverb.h"

#include <cmath>

#include "modules/catalogue.h"

namespace QuorvelanderModules {

OutputEffectReverbModule::OutputEffectReverbModule(Quorvelander::SynthState* state)
    : ModuleWrapper(state), audience(state) {
    dsp_.inMix.value = 5.0f;
    dsp_.inOnOff.value = 0.0f;
    // FillIO declares no input for diffusion or size, so the values given here stand.
    dsp_.inDiffusion.value = 7.903226f;    // allpass coefficient -0.5
    dsp_.inLowFreqCutoff.value = -2.1244693f;   // 60 Hz
    dsp_.inHighFreqCutoff.value = 4.5193868f;   // 6,000 Hz
    dsp_.inSize.value = 1.0f;
    dsp_.sendMixCurve = 1;
}

void OutputEffectReverbModule::FillIO() {
    DeclareLinearCVInput(&dsp_.inDecay, "inDecay", 0.0f, 10.0f);
    // With 0 V at 261.63 Hz this runs from 1,000 to 22,050 Hz, and the low cut below from 20 to
    // 2,000 Hz.
    DeclareLinearCVInput(&dsp_.inHighFreqCutoff, "inHighFreqCutoff", 1.9344244f, 6.397131f);
    DeclareLinearCVInput(&dsp_.inLowFreqCutoff, "inLowFreqCutoff", -3.7094316f, 2.9344244f);
    DeclareLinearCVInput(&dsp_.inMix, "inMix", 0.0f, 10.0f);
    DeclareSwitchCVInput(&dsp_.inOnOff, "inOnOff");
    DeclareAudioOutput(&dsp_.outAudioLeft, "outAudioLeft");
    DeclareAudioOutput(&dsp_.outAudioRight, "outAudioRight");
    DeclareAudioInput(&dsp_.inAudioLeft, "inAudioLeft")->ApplyGainWhileOn(&dsp_.inOnOff);
    DeclareAudioInput(&dsp_.inAudioRight, "inAudioRight")->ApplyGainWhileOn(&dsp_.inOnOff);
}

Quorvelander::Module::UserValues OutputEffectReverbModule::ConvertUserValues(const UserValues& old) {
    UserValues record = old;
    if (record.typeVersion == 1) {
        auto ratio = record.cvInputs.find("inHighFreqDecayRatio");
        if (ratio != record.cvInputs.end()) {
            // Copied before the erase, which invalidates the iterator.
            std::vector<float> values = ratio->second;
            record.cvInputs.erase(ratio);
            // An entry without a knob value has nothing to convert.
            if (!values.empty()) {
                // 22,050 Hz x 10^(-v/10) as a voltage.
                const double v = values[0];
                // v = 0 gives 6.397 V, the top of the knob's range; v = 10 gives 3.075 V, or 2,205
                // Hz. Further elements of the entry are carried over unchanged.
                values[0] = float(std::log2(std::exp2(3.321928 - 0.3321928 * v) * 8.428075));
                // emplace keeps an inHighFreqCutoff the record already holds.
                record.cvInputs.emplace("inHighFreqCutoff", std::move(values));
            }
        }
    }
    record.typeVersion = GetTypeVersion();
    return record;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("OutputEffectReverb", QuorvelanderModules::OutputEffectReverbModule);
