/*
 * Chains an exciter, a bank of resonating modes and a limiter, and runs them in that order for
 * each block. Process first turns the voice's inputs into settings for the stages, so each setting
 * is stored before the stage it belongs to runs. The two trims scale a stage's buffer in place
 * before the next stage reads it.
 */
#include "quillcore4/generators/qc4_ulvex_oscillator.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {
constexpr int kStringBody = int(modal::kString);
constexpr float kMinus3dB = -0.49828923f;   // log2 of 0.70794578
constexpr float kExciterTrim = 0.2f;
constexpr float kBankTrim = 4.0f;
}  // namespace

float UlvexOscillatorFilter::InterpolationWeight(int lower, int upper, float fraction) {
    (void)upper;
    // Halfway out of the string the upper table weighs 0.25 instead of 0.5; the ends 0 and 1 stay
    // put.
    return lower == kStringBody ? fraction * fraction : fraction;
}

UlvexOscillator::UlvexOscillator(float sampleRate) : ModuleBase(sampleRate) {
    resonator.input.ReadFrom(&exciter.output);
    limiter.inputs[0].ReadFrom(&resonator.output);
    limiter.threshold.value = kMinus3dB;
}

void UlvexOscillator::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    changed_ = false;
    const float D = inDecay.Read();
    const float A = inGateToDecayAmount.Read();
    const float previousGate = inGateToDecay.lastValue;
    const GenericExciter::TriggerState gate = GenericExciter::ClassifyGate(previousGate, inGateToDecay.Read());
    const bool open = gate == GenericExciter::TriggerState::kRising || gate == GenericExciter::TriggerState::kHigh;

    const float m = inModularPitch.Read();
    exciter.inModularPitch.value = m;
    resonator.inModularPitch.value = m;
    // With the default inputs this is 5 while the gate is open and 5 - 7 = -2 once it closes.
    resonator.inResonance.value = open ? D : D + A;
    outGateLed.Set(open ? 10.0f : 0.0f);

    // Modulation can take the sum to 0 or below (or to NaN): log2 of that would lodge in the
    // mode states until a reset.
    float f = kMiddleC * std::exp2(inFrequency.Read() + inFrequencyFine.Read() / 60.0f) + inFrequencyHertz.Read();
    // Negated so that NaN, which fails every ordered comparison, takes the floor too.
    if (!(f >= kMinimumHz)) f = kMinimumHz;
    frequency_ = f;
    resonator.inPitch.value = std::log2(f / kMiddleC);

    exciter.Process(n);
    float* e = exciter.output.Last()->samples;
    for (size_t i = 0; i < n; ++i) e[i] *= kExciterTrim;

    resonator.Process(n);
    float* r = resonator.output.Last()->samples;
    for (size_t i = 0; i < n; ++i) r[i] *= kBankTrim;

    // Four periods of the tuned pitch, held to 0.05 to 1 s: 20 Hz gives 0.2 s, 80 Hz and above
    // 0.05 s.
    float release = 4.0f / f;
    release = release < 0.05f ? 0.05f : (release > 1.0f ? 1.0f : release);
    limiter.release.value = std::log2(release);
    limiter.Process(n);
}

}  // namespace qc4
