#include "quillcore4/generators/qc4_noise_source.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDenormalGuard = 1e-22f;

float Hertz(float volts) { return kMiddleC * std::exp2(volts); }

// The knobs' tops. Cutoffs and resonances stop there whatever modulates them: past them the
// filters' states run away (and keep a DC offset once the modulation is gone).
constexpr float kHighpassTop = 4.9344244f;
constexpr float kLowpassTop = 6.2563524f;
constexpr float kResonanceTop = 9.0f;

// tan(pi f / rate) with the cutoff kept below 0.49 of the rate (a NaN cutoff takes that limit).
float Prewarp(float f, float rate) {
    float top = 0.49f * rate;
    const float c = f < top ? f : top;
    return std::tan(kPi * c / rate);
}

// 2^q. The exponent is kept where the filter arithmetic stays finite (far beyond any knob and
// modulation); a NaN CV gives the maximally flat response.
float Damping(float q) {
    if (std::isnan(q)) q = -0.5f;
    if (q > 60.0f) q = 60.0f;
    if (q < -60.0f) q = -60.0f;
    return std::exp2(q);
}

float LevelGain(float v) {
    if (std::isnan(v)) return 1.0f;
    const float g = std::exp2(v);
    return g < 100.0f ? g : 100.0f;
}

// Audio integrators bend above 5 towards 10, with slope 1 at the bend.
inline float SoftLimit(float p) {
    if (p > 5.0f) return 10.0f - 25.0f / p;
    if (p < -5.0f) return -10.0f - 25.0f / p;
    return p;
}

inline float HardLimit(float p) {
    if (p > 5.0f) return 5.0f;
    if (p < -5.0f) return -5.0f;
    return p;
}

template <float (*Limit)(float)>
inline float Highpass(NoiseSource::Filter& f, float x) {
    const float h = (x - f.gk * f.s1 - f.s2) * f.a;
    const float v = f.g * h;
    const float p = Limit(f.s1 + v);
    f.s1 = v + p;
    f.s2 = f.s2 + 2.0f * f.g * p + kDenormalGuard;
    return h;
}

template <float (*Limit)(float)>
inline float Lowpass(NoiseSource::Filter& f, float x) {
    const float h = (x - f.gk * f.s1 - f.s2) * f.a;
    const float v = f.g * h;
    const float p = Limit(f.s1 + v);
    const float y = f.s2 + kDenormalGuard + f.g * p;
    f.s1 = v + p;
    f.s2 = y + f.g * p;
    return y;
}

}  // namespace

NoiseSource::NoiseSource(float sampleRate) : ModuleBase(sampleRate) {
    audioRandom.Init(sampleRate, -5.0f, 5.0f, 0);
    // The CV path draws once per block: a rate below 40 kHz makes its step 1.
    cvRandom.Init(1999.9999f, -5.0f, 5.0f, 0);
}

void NoiseSource::OnSampleRateChanged() { audioRandom.step = RandomSource::StepFor(sampleRate_); }

void NoiseSource::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float R = sampleRate_;

    const float hpVolts = outputchain::AtMost(inHighpassFreq.Read(), kHighpassTop);
    const float hpQ = outputchain::AtMost(inHighpassQ.Read(), kResonanceTop);
    const float lpVolts = outputchain::AtMost(inLowpassFreq.Read(), kLowpassTop);
    const float lpQ = outputchain::AtMost(inLowpassQ.Read(), kResonanceTop);
    const float density = inDensity.Read();
    float levelStart = 0.0f;
    const float levelEnd = outputchain::ReadRamped(inOutputLevel, levelStart);
    float* out = outNoise.BeginWrite(n);
    if (n == 0) return;

    float b = 0.1f * density;
    if (b > 1.0f) b = 1.0f;
    const float C = std::exp(10.694215f * b);   // 44100^b

    if (changed_) {
        changed_ = false;
        audioHighpass.Clear();
        audioLowpass.Clear();
        cvHighpass.Clear();
        cvLowpass.Clear();
    }

    const float fh = Hertz(hpVolts);
    const float fl = Hertz(lpVolts);
    const float kh = Damping(hpQ);
    const float kl = Damping(lpQ);
    audioHighpass.Set(Prewarp(fh, R), kh);
    audioLowpass.Set(Prewarp(fl, R), kl);

    const float gainStart = LevelGain(levelStart);
    const float gainEnd = LevelGain(levelEnd);
    const float gainStep = (gainEnd - gainStart) / float(n);

    // The density constant is the fixed 44100 whatever the rate: u below C / 44100 is non-zero.
    RandomSource& rs = audioRandom;
    const float chance = C / 44100.0f;
    const bool lowpassOn = fl < 19999.0f;
    for (size_t i = 0; i < n; ++i) {
        if (rs.DrawDue()) {
            const float u = rs.DrawUnit();
            rs.held = u < chance ? u * rs.range * 44100.0f / C + rs.lo : 0.0f;
        }
        float y = Highpass<SoftLimit>(audioHighpass, rs.held);
        if (lowpassOn) y = Lowpass<SoftLimit>(audioLowpass, y);
        out[i] = y * (gainStart + float(i) * gainStep);
    }

    // Block-rate CV: the same process with the cutoffs at one twentieth.
    const float B = R / float(n);
    const float M = std::exp(b * std::log(B)) / B;   // B^(b - 1)
    RandomSource& cv = cvRandom;
    if (cv.DrawDue()) {
        const float u = cv.DrawUnit();
        cv.held = u < M ? u * cv.range / M + cv.lo : 0.0f;
    }
    float y = cv.held;
    if (legacyCvGate && y == 0.0f && M < 1.0f) {
        outNoiseCV.Set(0.0f);
        return;
    }
    if (fh >= 8.001f) {
        cvHighpass.Set(Prewarp(fh / 20.0f, B), kh);
        y = Highpass<HardLimit>(cvHighpass, y);
    }
    if (!(fl >= 19999.0f || fl / 20.0f > 0.5f * B)) {
        cvLowpass.Set(Prewarp(fl / 20.0f, B), kl);
        y = Lowpass<HardLimit>(cvLowpass, y);
    }
    outNoiseCV.Set(y * gainEnd);
}

}  // namespace qc4
