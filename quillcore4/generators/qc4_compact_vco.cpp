/*
 * Renders a block by driving a pulse and a sawtooth generator from one shared phase interval, so
 * both stay in step, and mixing them. Inputs are read once per block, and the folded knobs set the
 * pulse width, saw weight and two FM weights. Phases and FM weights carry over, so the next block
 * ramps on from the last weights.
 */
#include "quillcore4/generators/qc4_compact_vco.h"

#include <algorithm>
#include <cmath>

namespace qc4 {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr float kNarrowest = 4.5351473922902495e-5f;   // 1/22050: the shortest pulse part, in s
}  // namespace

float CompactOscillator::Fold(float knob) {
    float s = knob * 0.1f;
    if (!std::isfinite(s)) return 0.0f;
    // Each reflection pair moves s by a whole period of 2, so a far value is brought near first.
    if (s > 3.0f || s < -3.0f) s = float(std::fmod(double(s), 2.0));
    // A knob of -25 enters as -2.5 and goes through 2.5 and -0.5 to 0.5.
    while (s < 0.0f || s > 1.0f) {
        if (s > 1.0f) s = 2.0f - s;
        s = std::fabs(s);
    }
    return s;
}

float CompactOscillator::PulseWidth(float s, float f) {
    const float narrowest = std::min(f * kNarrowest, 0.5f);
    // At s = 0 the width is 0.95 until f passes about 1102 Hz, where f / 22050 takes over: 2205 Hz
    // gives 0.9.
    return 1.0f - std::max(narrowest, 0.05f + 0.45f * s);
}

void CompactOscillator::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    bool began = false;
    if (changed_) {
        changed_ = false;
        pulse_.Restart();
        saw_.Restart();
        phase_ = halfPhase_ = threeQuarterPhase_ = 0.0;
        began = true;
    }
    float* out = outAudio.BeginWrite(n);

    const float f = ClassicOscillator::PitchToHertz(inFrequency.Read(), inModularPitch.Read(), inFrequencyFine.Read(),
                                                    inFrequencyHertz.Read());
    const double rate = double(sampleRate_);
    const double D = std::min(double(f) / rate, 0.49);

    // Taken before Read, so only a rise through 2 restarts the phases, not a held high input.
    const float previousReset = inReset.lastValue;
    const float reset = inReset.Read();
    if (previousReset < 2.0f && reset >= 2.0f) phase_ = halfPhase_ = threeQuarterPhase_ = 0.0;

    const float s = Fold(inWaveshape.Read());
    const float h = Fold(inSubFM.Read());

    const double I = std::clamp(2.0 * double(h), 0.0, 1.0);
    const double Ip = (I * I + I) / 2.0;
    const double Kp = std::clamp(2.0 * double(h) - 1.0, 0.0, 1.0) / 2.0;
    // Ip is the sum of both weights: h = 0.5 gives a = 1, b = 0, and h = 1 gives 0.5 each.
    double a = Ip - Kp, b = Kp;
    const double J = std::clamp(11025.0 / (rate * D), 0.0, 1.0);
    // At 22050 Hz J is 0.5, so the sum is held to that with the proportion kept.
    if (Ip > J) {
        a *= J / Ip;
        b *= J / Ip;
    }
    const double startA = began ? a : weightHalf_;
    const double startB = began ? b : weightThreeQuarter_;
    weightHalf_ = a;
    weightThreeQuarter_ = b;
    // Leaves with the weights stored, before the division by n.
    if (n == 0) return;

    float wa = float(startA), wb = float(startB);
    const float stepA = (float(a) - wa) / float(n);
    const float stepB = (float(b) - wb) / float(n);
    const float X = SawWeight(s);
    const double u = double(PulseWidth(s, f));

    double phase = phase_, half = halfPhase_, threeQuarter = threeQuarterPhase_;
    for (size_t j = 0; j < n; ++j) {
        const double P = D * (1.0 + double(wa) * std::sin(kTwoPi * half) + double(wb) * std::sin(kTwoPi * threeQuarter));
        const ClassicOscillator::Interval p = ClassicOscillator::Interval::Make(phase, P);
        pulse_.StepPulse(p, u, false, 0.0);
        const float Z = pulse_.Take();
        saw_.StepSaw(p, false, 0.0);
        const float Y = saw_.Take();
        out[j] = (Z + X * (Y - Z)) * 5.0f;
        phase = p.l;
        // The sub phases advance by the unmodulated D, which is at most 0.49, so one subtraction
        // wraps them.
        half += 0.5 * D;
        if (half >= 1.0) half -= 1.0;
        threeQuarter += 0.75 * D;
        if (threeQuarter >= 1.0) threeQuarter -= 1.0;
        wa += stepA;
        wb += stepB;
    }
    phase_ = phase;
    halfPhase_ = half;
    threeQuarterPhase_ = threeQuarter;
}

}  // namespace qc4
