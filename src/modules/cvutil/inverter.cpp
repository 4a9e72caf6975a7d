/*
 * Gives the DSP's gate, envelope, LFO and audio paths their input and output names, and adds LEDs
 * for both sides of the three control paths. The inversion itself happens in the DSP; FillIO only
 * connects its fields and adjusts the decay of four LEDs, leaving the others as the DSP set them.
 */
#include "modules/cvutil/inverter.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void MultiInverter::FillIO() {
    using I = qc4::MultiInverter;
    DeclarePlainCVInput(&dsp_.gateIn, "inGate");
    DeclarePlainCVInput(&dsp_.envIn, "inEnv");
    DeclarePlainCVInput(&dsp_.lfoIn, "inLFO");
    // The leading "out" marks an LED as something the module emits, and the next word names the
    // side: outInGateLed shows the incoming gate, outOutGateLed the inverted one.
    DeclareLed(&dsp_.leds[I::kInGate], "outInGateLed");
    DeclareLed(&dsp_.leds[I::kInEnv], "outInEnvLed");
    DeclareLed(&dsp_.leds[I::kInLfo], "outInLFOLed");
    DeclareLed(&dsp_.leds[I::kInLfoPos], "outInLFOPosLed");
    DeclareLed(&dsp_.leds[I::kInLfoNeg], "outInLFONegLed");
    DeclareAudioInput(&dsp_.audioIn, "inAudio");
    DeclareAudioOutput(&dsp_.audioOut, "outAudio");
    DeclareCVOutput(&dsp_.gateOut, "outGate");
    DeclareCVOutput(&dsp_.envOut, "outEnv");
    DeclareCVOutput(&dsp_.lfoOut, "outLFO");
    DeclareLed(&dsp_.leds[I::kOutGate], "outOutGateLed");
    DeclareLed(&dsp_.leds[I::kOutEnv], "outOutEnvLed");
    DeclareLed(&dsp_.leds[I::kOutLfo], "outOutLFOLed");
    DeclareLed(&dsp_.leds[I::kOutLfoPos], "outOutLFOPosLed");
    DeclareLed(&dsp_.leds[I::kOutLfoNeg], "outOutLFONegLed");
    // Levels, not events: these show the present value without hold.
    for (size_t k : {I::kInEnv, I::kInLfo, I::kOutEnv, I::kOutLfo}) dsp_.leds[k].decay = 0.0f;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("MultiInverter", QuorvelanderModules::MultiInverter);
