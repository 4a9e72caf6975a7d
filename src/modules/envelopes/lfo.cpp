/*
 * Binds a low-frequency oscillator core to its ports. The module adds no processing or state of
 * its own: FillIO just ties the core's fields to names, with ranges and defaults for the four
 * knobs. Each of the four outputs has an LED fed from a separate field of the core.
 */
#include "modules/envelopes/lfo.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("LFO", QuorvelanderModules::LFO);

namespace QuorvelanderModules {

void LFO::FillIO() {
    DeclareLinearCVInputWithDefault(&dsp_.frequency, "inFrequency", -5.0f, 5.0f, 0.0f);
    // The default of 5 is the middle of the 0 to 10 range.
    DeclareLinearCVInputWithDefault(&dsp_.pulseWidth, "inPulseWidth", 0.0f, 10.0f, 5.0f);
    DeclareLinearCVInputWithDefault(&dsp_.phaseOffset, "inPhase", 0.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.random, "inRandom", 0.0f, 10.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.amplitude, "inAmplitude");
    DeclarePlainCVInput(&dsp_.reset, "inReset");
    DeclareCVOutput(&dsp_.sine, "outSine");
    DeclareLed(&dsp_.sineLed, "outSineLed");
    DeclareCVOutput(&dsp_.triangle, "outTriangle");
    DeclareLed(&dsp_.triangleLed, "outTriangleLed");
    DeclareCVOutput(&dsp_.rectangle, "outRectangle");
    DeclareLed(&dsp_.rectangleLed, "outRectangleLed");
    DeclareCVOutput(&dsp_.startOfCycle, "outStartOfCycle");
    DeclareLed(&dsp_.startOfCycleLed, "outStartOfCycleLed");
}

}  // namespace QuorvelanderModules
