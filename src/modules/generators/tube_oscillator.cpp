/*
 * Binds the ports of a voice in which an exciter strikes a tube resonator and a limiter supplies
 * the output. The controls are spread over the exciter, resonator and limiter objects inside the
 * DSP object, and FillIO gathers them under one set of port names.
 */
#include "modules/generators/tube_oscillator.h"

#include "modules/catalogue.h"
#include "modules/generators/generic_exciter_io.h"

QV_MODULE_CLASS("TubeOscillator", QuorvelanderModules::TubeOscillator);

namespace QuorvelanderModules {

namespace {
constexpr float kLog2Of10 = 3.321928f;   // trims from 0.1 to 10
}

void TubeOscillator::FillIO() {
    qc4::TubeOscillator& d = dsp_;
    // The exciter's ports are declared ahead of the voice's own.
    DeclareGenericExciterIO(*this, d.exciter);
    DeclarePitchInputs(&d.inFrequency, &d.inFrequencyFine, &d.inFrequencyHertz);
    // 0.1 s to 200 s.
    DeclareLinearCVInput(&d.inDecay, "inDecay", -kLog2Of10, 7.643856f);
    DeclarePlainCVInput(&d.inGateToDecay, "inGateToDecay");
    // The range runs downwards: turning the knob up takes the amount from 0 to -10.
    DeclareLinearCVInput(&d.inGateToDecayAmount, "inGateToDecayAmount", 0.0f, -10.0f);
    DeclareLed(&d.outGateLed, "outGateLed");
    DeclareLinearCVInput(&d.resonator.tone, "inTone", -2.0f, 8.0f);
    DeclareListCVInput(&d.resonator.mode, "inMode",
                       {float(qc4::tubefilter::kOpen), float(qc4::tubefilter::kClosed)});
    DeclareLinearCVInputWithDefault(&d.resonator.outputTrim, "inOutputTrim", -kLog2Of10, kLog2Of10, 0.0f);
    DeclarePlainCVInput(&d.inModularPitch, "inModularPitch");
    // The output is taken from the limiter, not from the resonator, and the LED below belongs to
    // the same limiter.
    DeclareAudioOutput(&d.limiter.outputs[0], "outAudio");
    DeclareLed(&d.limiter.limitingLed, "outOverLed");
    DeclareRenamedIO("inGateCV", "inGateToDecay");
    DeclareRenamedIO("inGateAmount", "inGateToDecayAmount");
}

}  // namespace QuorvelanderModules
