/*
 * Sets the starting knob values of a two-channel tube resonator and binds its ports to names. The
 * constructor has to write those values before FillIO runs, because the declarations pick them up.
 */
#include "modules/filters/tube_filter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("TubeFilter", QuorvelanderModules::TubeFilter);

namespace QuorvelanderModules {

namespace {
constexpr float kLog2Of10 = 3.321928f;   // trims from 0.1 to 10
}

TubeFilter::TubeFilter(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    // Declarations take these as the knobs' initial values.
    dsp_.frequency.value = 1.0f;
    dsp_.decay.value = -2.6438563f;   // log2 0.16
    dsp_.tone.value = 3.0f;
}

void TubeFilter::FillIO() {
    auto& d = dsp_;
    DeclareAudioInputArray(d.in, "inAudio");
    DeclareAudioOutputArray(d.out, "outAudio");
    // The default of 0 given here is separate from the starting value of 1 that the constructor
    // sets.
    DeclareLinearCVInputWithDefault(&d.frequency, "inFrequency", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&d.outputTrim, "inOutputTrim", -kLog2Of10, kLog2Of10, 0.0f);
    DeclareLinearCVInput(&d.tone, "inTone", -2.0f, 8.0f);
    // The limits are log2 of seconds: 2^-6.643856 is 0.01 s and 2^5.321928 is 40 s.
    DeclareLinearCVInput(&d.decay, "inDecay", -6.643856f, 5.321928f);
    DeclareListCVInput(&d.mode, "inMode", {float(qc4::tubefilter::kOpen), float(qc4::tubefilter::kClosed)});
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

}  // namespace QuorvelanderModules
