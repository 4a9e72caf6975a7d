// The declarations the wavefolder and the wavewrapper share, in their place in both types' I/O
// order: everything after a type's own knobs.
#pragma once

#include <cstddef>

#include "core/module.h"

namespace QuorvelanderModules {

/// Declares the high-quality and AC-coupling switches with their LEDs, the per-channel effect
/// LEDs, the shaping function's LEDs (named `functionLeds`), the audio pairs, the input and
/// output gains, and links the two channels.
template <class Dsp, size_t N>
void DeclareStereoShaperIO(Quorvelander::Module& m, Dsp& dsp, qc4::OutputLed (&functionLeds)[N],
                           const char* functionLedsName) {
    m.DeclareSwitchCVInput(&dsp.inHighQuality, "inHighQuality");
    m.DeclareLed(&dsp.outHighQualityLed, "outHighQualityLed");
    m.DeclareSwitchCVInput(&dsp.inACCoupling, "inACCoupling");
    m.DeclareLedArray(dsp.outEffectLed, "outEffectLed");
    m.DeclareLedArray(functionLeds, functionLedsName);
    m.DeclareAudioInputArray(dsp.inAudio, "inAudio");
    m.DeclareAudioOutputArray(dsp.outAudio, "outAudio");
    m.DeclareQuadraticCVInputWithDefault(&dsp.inInputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    m.DeclareQuadraticCVInputWithDefault(&dsp.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    m.SetupMultiChannel(&dsp.inAudio[0], &dsp.inAudio[1]);
    m.SetupMultiChannel(&dsp.outAudio[0], &dsp.outAudio[1]);
}

}  // namespace QuorvelanderModules
