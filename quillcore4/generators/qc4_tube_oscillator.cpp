#include "quillcore4/generators/qc4_tube_oscillator.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {

constexpr float kExciterLevel = 0.2f;
constexpr float kResonatorLevel = 4.0f;
constexpr float kLimiterThreshold = -0.49828923f;   // log2 of 0.70794578: -3 dB
constexpr float kHighestFraction = 0.45f;           // the highest note, as a fraction of the rate
constexpr float kLowestNote = 8.175799f;            // the lowest note: the frequency knob's bottom (-5 V)

}  // namespace

TubeOscillator::TubeOscillator(float sampleRate)
    : ModuleBase(sampleRate), resonator(this), exciter(this), limiter(this) {
    resonator.in[0].ReadFrom(&exciter.output);
    limiter.inputs[0].ReadFrom(&resonator.out[0]);
    limiter.threshold.value = kLimiterThreshold;
}

TubeOscillator::~TubeOscillator() {
    limiter.inputs[0].ReadDefault();
    resonator.in[0].ReadDefault();
}

float TubeOscillator::NoteHertz(float frequency, float modularPitch, float fine, float hertz) {
    const float f = kMiddleC * std::exp2(frequency + modularPitch + fine / 60.0f) + hertz;
    return f >= kLowestHertz ? f : kLowestHertz;   // also a NaN
}

void TubeOscillator::Process(size_t n) {
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float D = inDecay.Read();
    const float A = inGateToDecayAmount.Read();
    const float gatePrevious = inGateToDecay.lastValue;
    const GenericExciter::TriggerState gate = GenericExciter::ClassifyGate(gatePrevious, inGateToDecay.Read());
    const bool gateOn = gate == GenericExciter::TriggerState::kRising || gate == GenericExciter::TriggerState::kHigh;

    const float m = inModularPitch.Read();
    exciter.inModularPitch.value = m;
    // Notes stay between the frequency knob's bottom and a fraction of the rate: beyond them the
    // loop takes in, and keeps for a decay of minutes, a DC offset that outlives the note.
    const float top = kHighestFraction * sampleRate_;
    float f = NoteHertz(inFrequency.Read(), m, inFrequencyFine.Read(), inFrequencyHertz.Read());
    if (f > top) f = top;
    if (f < kLowestNote) f = kLowestNote;
    resonator.frequency.value = std::log2(f / kMiddleC);
    resonator.decay.value = gateOn ? D : D + A;
    outGateLed.Set(gateOn ? 10.0f : 0.0f);

    exciter.Process(n);
    float* e = exciter.output.Last()->samples;
    for (size_t i = 0; i < n; ++i) e[i] *= kExciterLevel;

    resonator.Process(n);
    float* r = resonator.out[0].Last()->samples;
    for (size_t i = 0; i < n; ++i) r[i] *= kResonatorLevel;

    float release = 4.0f / f;
    if (!(release >= 0.05f)) release = 0.05f;
    if (release > 1.0f) release = 1.0f;
    limiter.release.value = std::log2(release);
    limiter.Process(n);
}

}  // namespace qc4
