/*
 * Binds the crossover knobs and audio ports of a two-channel band splitter to names, then pairs
 * channels 1 and 2 of each port.
 */
#include "modules/filters/three_band_splitter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("ThreeBandSplitter2Ch", QuorvelanderModules::ThreeBandSplitter);

namespace QuorvelanderModules {

void ThreeBandSplitter::FillIO() {
    qc4::ThreeBandSplitter<2>& d = dsp_;
    // With 0 at middle C and one octave per unit, the limits come to 10 Hz and 22 kHz. Both
    // crossovers default to the same point.
    DeclareLinearCVInputWithDefault(&d.lowMid, "inLowMidFreq", -4.7094316f, 6.393856f, 0.0f);
    DeclareLinearCVInputWithDefault(&d.midHigh, "inMidHighFreq", -4.7094316f, 6.393856f, 0.0f);
    DeclareAudioInputArray(d.in, "inAudio");
    DeclareAudioOutputArray(d.low, "outAudioLow");
    DeclareAudioOutputArray(d.mid, "outAudioMid");
    DeclareAudioOutputArray(d.high, "outAudioHigh");
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudioLow1", "outAudioLow2");
    SetupMultiChannel("outAudioMid1", "outAudioMid2");
    SetupMultiChannel("outAudioHigh1", "outAudioHigh2");
}

}  // namespace QuorvelanderModules
