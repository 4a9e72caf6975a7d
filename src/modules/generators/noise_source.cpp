/*
 * Binds the audio and CV outputs and the filter knobs of a noise generator to names, once for the
 * current type and once for the older one. The two share this FillIO, so a port added here appears
 * in both.
 */
#include "modules/generators/noise_source.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

template <bool Legacy>
void NoiseSource<Legacy>::FillIO() {
    DeclareAudioOutput(&dsp_.outNoise, "outNoise");
    DeclareCVOutput(&dsp_.outNoiseCV, "outNoiseCV");
    // Density defaults to the top of its range, while the high-pass and low-pass defaults sit at
    // the outer ends of theirs, 8 Hz and 20 kHz.
    DeclareLinearCVInputWithDefault(&dsp_.inDensity, "inDensity", 0.0f, 10.0f, 10.0f);
    // Frequencies on the pitch scale: 8 Hz to 8 kHz and 20 Hz to 20 kHz.
    DeclareLinearCVInputWithDefault(&dsp_.inHighpassFreq, "inHighpassFreq", -5.0313597f, 4.9344244f, -5.0313597f);
    DeclareLinearCVInputWithDefault(&dsp_.inHighpassQ, "inHighpassQ", -2.0f, 9.0f, -0.5f);
    DeclareLinearCVInputWithDefault(&dsp_.inLowpassFreq, "inLowpassFreq", -3.7094316f, 6.2563524f, 6.2563524f);
    DeclareLinearCVInputWithDefault(&dsp_.inLowpassQ, "inLowpassQ", -2.0f, 9.0f, -0.5f);
    // x 0.1 to x 10.
    DeclareLinearCVInputWithDefault(&dsp_.inOutputLevel, "inOutputLevel", -3.321928f, 3.321928f, 0.0f);
}

// The header declares both instantiations extern and FillIO is defined in this file, so linking
// depends on these two lines.
template class NoiseSource<false>;
template class NoiseSource<true>;

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("NoiseSourceV2", QuorvelanderModules::NoiseSource<false>);
QV_MODULE_CLASS("NoiseSource", QuorvelanderModules::NoiseSource<true>);
