#include "quillcore4/generators/qc4_generic_exciter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_pitch_limit.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDenormalGuard = 1e-22f;
constexpr float kGateThreshold = 2.0f;
constexpr float kExternalGainTop = 40.0f;   // the external signal gain knob's top
constexpr float kButterworthDamping = 1.4142135f;
constexpr float kButterworthQ = 0.70710677f;
// Impulse height per unit of excitation so that the filtered impulse carries as much energy
// over a period of the exciter's frequency as the noise does.
constexpr float kImpulseScale = 5.932553f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Taps {
    float low;
    float high;
};

// One sample through the filter (the input carries the denormal guard).
inline Taps TickFilter(GenericExciter::Filter& f, float in) {
    const float g = 0.5f * f.G;
    const float x = in + kDenormalGuard;
    const float band = (f.s2 + g * (x - f.s1)) / (1.0f + g * (f.k + g));
    const float low = f.s1 + g * band;
    const float high = x - f.k * band - low;
    f.s1 = f.s1 + f.G * band;
    f.s2 = f.s2 + f.G * high;
    return {low, high};
}

// The integrator states hold the same bits (a -0 is not a +0 here: it could round differently
// later on).
bool SameState(const GenericExciter::Filter& a, const GenericExciter::Filter& b) {
    uint32_t x[2], y[2];
    std::memcpy(&x[0], &a.s1, 4);
    std::memcpy(&x[1], &a.s2, 4);
    std::memcpy(&y[0], &b.s1, 4);
    std::memcpy(&y[1], &b.s2, 4);
    return x[0] == y[0] && x[1] == y[1];
}

void SetFilter(GenericExciter::Filter& f, float hz, float damping, float rate) {
    const float top = 0.499f * rate;
    const float c = hz < top ? hz : top;
    f.cutoff = c;
    f.rate = rate;
    f.G = 2.0f * std::tan(c * kPi / rate);
    f.k = damping;
}

}  // namespace

GenericExciter::GenericExciter(float sampleRate) : ModuleBase(sampleRate) {
    random.Init(sampleRate, -5.0f, 5.0f, 0);
}

void GenericExciter::OnSampleRateChanged() { random.step = RandomSource::StepFor(sampleRate_); }

GenericExciter::TriggerState GenericExciter::ClassifyGate(float previous, float current) {
    const bool was = previous >= kGateThreshold;
    const bool is = current >= kGateThreshold;
    if (!was && is) return TriggerState::kRising;
    if (was && is) return TriggerState::kHigh;
    if (was && !is) return TriggerState::kFalling;
    return TriggerState::kLow;
}

float GenericExciter::VelocityFactor(float v) {
    if (v <= -20.0f) return 3.510952e-17f;
    const float u = 12.6f * v + 64.0f;
    if (u >= 11.0f) return u * u / 4096.0f;
    return std::exp2(3.1392221f * v + 8.1235285f);
}

int GenericExciter::ModeNumber(float mode) {
    // A NaN mode reads as impulses.
    if (!(mode == mode)) return 0;
    return int(std::round(Clamp(mode, -16777216.0f, 16777216.0f)));
}

void GenericExciter::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float rate = sampleRate_;
    bool reset = false;
    if (changed_) {
        changed_ = false;
        reset = true;
    }

    const bool noise = ModeNumber(inMode.Read()) != 0;
    const float c = inModularPitch.Read();
    const float X = inFrequency.Read();
    const float colour = Clamp(inColor.Read(), -5.0f, 5.0f);
    const float P = inPitchToFrequency.Read();

    const float g = LimitPitch(X + Clamp(0.1f * P, 0.0f, 1.0f) * c);
    const float Y = std::exp2(g);

    const float q1 = colour > 0.0f ? kButterworthQ * std::exp2(colour) : kButterworthQ;
    SetFilter(lowpass, kMiddleC * Y, 1.0f / q1, rate);
    const float e = colour < 0.0f ? 1.0f + 0.2f * colour : 1.0f;
    SetFilter(highpass, kMiddleC * std::exp2(g - 8.0f * e * e), kButterworthDamping, rate);

    const float previousT = inTrigOrEnv.lastValue;
    const float T = inTrigOrEnv.Read();
    const TriggerState trig = ClassifyGate(previousT, T);
    const bool rising = trig == TriggerState::kRising;

    outTrigEnvLed.Set(noise ? Clamp(T, 0.0f, 10.0f) : (rising ? 10.0f : 0.0f));

    float a = 0.1f * T;
    if (roseLastBlock && std::fabs(a) < 0.000001f) {
        a = 10.0f - g;
        releaseTime = 0.02f / Y;
    }

    const float C = inGain.Read();
    const float F = VelocityFactor(inVelocity.Read());
    float Hs = 0.0f;
    const float H = outputchain::ReadRamped(inPitchToGain, Hs);
    float Ks = 0.0f;
    // The external signal's gain stops at its knob's top (40, four times unity).
    const float K = outputchain::ReadRampedAtMost(inExternalSignalGain, Ks, kExternalGainTop);

    const float As = std::exp2(LimitPitch(0.1f * c * Hs));
    const float A = std::exp2(LimitPitch(0.1f * c * H));
    const float L = a * 0.1f * C * F * A;
    const float I = kImpulseScale * rate * 0.1f * C * F * A / (kMiddleC * Y);
    const float Es = 0.1f * Ks * As;
    const float E = 0.1f * K * A;
    const float eStep = (E - Es) / float(n);

    if (reset) {
        lowpass.s1 = lowpass.s2 = 0.0f;
        highpass.s1 = highpass.s2 = 0.0f;
        envelopeLevel = 0.0f;
    }

    const float* ext = inExternalSignal.GetSamples();
    const bool extSingle = inExternalSignal.ReadsSingleValue();
    float* out = output.BeginWrite(n);
    const float riseStep = 1.0f / float(n);
    const bool riseAtOnce = !(float(n) / rate > 0.00001f);
    const bool fallAtOnce = !(releaseTime > 0.00001f);
    const float fallStep = fallAtOnce ? 0.0f : 1.0f / (releaseTime * rate);
    float M = envelopeLevel;
    float eg = Es;
    // The filters run on local copies: the output's stores could otherwise alias their states
    // and coefficients, which would then go through memory on every sample.
    Filter lp = lowpass;
    Filter hp = highpass;
    // Between strikes in impulse mode the source is 0 on every sample and the envelope stands:
    // once a step leaves both filters as they were, every later step repeats it exactly, so the
    // rest of the block is that sample's filter output plus the external signal.
    const bool standingSource = shortcutRest && !noise && !rising && M == L;
    for (size_t i = 0; i < n; ++i) {
        if (L > M) {
            M = riseAtOnce ? L : (M + riseStep < L ? M + riseStep : L);
        } else if (M > L) {
            M = fallAtOnce ? L : (M - fallStep > L ? M - fallStep : L);
        }
        float s;
        if (noise) {
            random.Tick();
            s = Clamp(M, 0.0f, 10.0f) * F * random.held;
        } else {
            s = (rising && i == 0) ? I : 0.0f;
        }
        const GenericExciter::Filter lpBefore = lp;
        const GenericExciter::Filter hpBefore = hp;
        const float low = TickFilter(lp, s).low + kDenormalGuard;
        const float high = TickFilter(hp, low).high;
        out[i] = high + eg * ext[extSingle ? 0 : i];
        eg += eStep;
        if (standingSource && SameState(lp, lpBefore) && SameState(hp, hpBefore)) {
            restSamples_ += n - 1 - i;
            for (size_t j = i + 1; j < n; ++j) {
                out[j] = high + eg * ext[extSingle ? 0 : j];
                eg += eStep;
            }
            break;
        }
    }
    lowpass = lp;
    highpass = hp;
    envelopeLevel = M;
    roseLastBlock = rising;
}

}  // namespace qc4
