/*
 * Binds an RMS meter core to its ports: a pair of audio inputs with a common gain, one level
 * output as CV, and a row of LEDs driven from the core's own array.
 */
#include "modules/envelopes/rms.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("RMS", QuorvelanderModules::FullFeaturedRMS);

namespace QuorvelanderModules {

void FullFeaturedRMS::FillIO() {
    DeclareAudioInputArray(dsp_.inSignal, "inSignal");
    // 2^x s: 5 ms to 5 s.
    DeclareLinearCVInput(&dsp_.rms.responseTime, "inResponseTime", -7.643856f, 2.321928f);
    // x 0.1 to x 10.
    DeclareLinearCVInputWithDefault(&dsp_.inGain, "inGain", -3.321928f, 3.321928f, 0.0f);
    DeclareCVOutput(&dsp_.rms.value, "outRMS");
    DeclareLedArray(dsp_.outDecibelsLed, "outDecibelsLed");
    SetupMultiChannel(&dsp_.inSignal[0], &dsp_.inSignal[1]);
}

}  // namespace QuorvelanderModules
