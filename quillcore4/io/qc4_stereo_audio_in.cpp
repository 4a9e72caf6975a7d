/*
 * Applies one gain to both channels and meters the scaled result. Process works out the gain for
 * the block, writes the outputs, then runs a follower per channel over them and sets the LEDs from
 * where the followers stand at the block's end. The followers carry their state from block to
 * block; Setup derives their coefficients from the sample rate and clears that state, so it has to
 * run before the first block.
 */
#include "quillcore4/io/qc4_stereo_audio_in.h"

#include <cmath>

#include "quillcore4/blocks/qc4_block_lanes.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

void StereoAudioIn::Detector::Setup(float rate) {
    sampleRate = rate;
    // One-pole coefficients of the form 2 pi times corner frequency over rate; the attack's 100 Hz
    // corner gives about 0.0131 at 48 kHz.
    meanSquareCoefficient = kTwoPi / rate * 1.4285715f;
    // Three times full scale, 75 at the default inputScale. The cap bounds the clip light's hold:
    // the envelope falls from 3 to 1 in about 1.75 s.
    clipLimit = 3.0f * inputScale;
    attack = kTwoPi / rate * 100.0f;
    release = kTwoPi / rate * 0.1f;
    meanSquare = 0.0f;
    integrator = 0.0;
    envelope = 0.0;
    clip = false;
}

void StereoAudioIn::Detector::Run(const float* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        float c = y[i];
        if (c < -clipLimit) c = -clipLimit;
        if (c > clipLimit) c = clipLimit;
        const float w = c / inputScale;
        const double a = std::fabs(double(w));
        // The release heads for zero, not for the input, so the envelope sinks at its own pace
        // between peaks.
        const double step = a > envelope ? (a - envelope) * double(attack) : -envelope * double(release);
        // The envelope sits half a step past the old integrator: from rest, a step of 0.0131 gives
        // 0.00655. The tiny constant keeps it off denormals in silence.
        envelope = integrator + 1e-22 + 0.5 * step;
        integrator = integrator + step;
        meanSquare = meanSquare + 1e-22f + (w * w - meanSquare) * meanSquareCoefficient;
    }
    clip = envelope >= 1.0;
}

void StereoAudioIn::Detector::RunPair(Detector (&d)[2], const float* left, const float* right, size_t n) {
    typedef double Double2 __attribute__((vector_size(16)));
    typedef long long Mask2 __attribute__((vector_size(16)));
    // Lanes 0 and 1 are the two detectors; every operation is the one Run makes, lane by lane.
    const Float4 clipLimit = {d[0].clipLimit, d[1].clipLimit, 1.0f, 1.0f};
    // The spare lanes divide 0 by 1; a zero here would make them 0/0.
    const Float4 inputScale = {d[0].inputScale, d[1].inputScale, 1.0f, 1.0f};
    const Float4 msCoefficient = {d[0].meanSquareCoefficient, d[1].meanSquareCoefficient, 0.0f, 0.0f};
    const Double2 attack = {double(d[0].attack), double(d[1].attack)};
    const Double2 release = {double(d[0].release), double(d[1].release)};
    Float4 meanSquare = {d[0].meanSquare, d[1].meanSquare, 0.0f, 0.0f};
    Double2 integrator = {d[0].integrator, d[1].integrator};
    Double2 envelope = {d[0].envelope, d[1].envelope};
    for (size_t i = 0; i < n; ++i) {
        Float4 c = {left[i], right[i], 0.0f, 0.0f};
        // c < -limit ? -limit : c, then c > limit ? limit : c: one max and one min instruction.
        c = Min4(clipLimit, Max4(-clipLimit, c));
        const Float4 w = c / inputScale;
        const Double2 wide = {double(w[0]), double(w[1])};
        // Clearing the sign bit is fabs for both lanes.
        const Double2 a = reinterpret_cast<Double2>(reinterpret_cast<Mask2>(wide) & 0x7fffffffffffffffLL);
        const Double2 step = (a > envelope) ? (a - envelope) * attack : -envelope * release;
        envelope = integrator + 1e-22 + 0.5 * step;
        integrator = integrator + step;
        meanSquare = meanSquare + 1e-22f + (w * w - meanSquare) * msCoefficient;
    }
    // All running state goes back, so the next block may use either Run or RunPair.
    for (int k = 0; k < 2; ++k) {
        d[k].meanSquare = meanSquare[k];
        d[k].integrator = integrator[k];
        d[k].envelope = envelope[k];
        d[k].clip = envelope[k] >= 1.0;
    }
}

float StereoAudioIn::Detector::LevelDb() const {
    // NaN fails the comparison as well and reads as silence.
    if (!(meanSquare >= 1e-20f)) return -180.0f;
    const float f = 10.0f * std::log10(meanSquare);
    // A mean square of 0.01, an RMS of a tenth of host full scale, gives -20 + 20 = 0 dB.
    return f > -200.0f ? f + 20.0f : -180.0f;
}

void StereoAudioIn::LedBar::Show(float levelDb) {
    // At -3 dB the LEDs for -20, -12 and -6 light, the other two stay dark.
    for (size_t i = 0; i < 5; ++i) leds[i].Set(levelDb >= thresholds[i] ? 10.0f : 0.0f);
}

StereoAudioIn::StereoAudioIn(float sampleRate) : ModuleBase(sampleRate) {
    // The clip LEDs show the current block only.
    for (OutputLed& led : clipLeds) led.decay = 0.0f;
    for (size_t c = 0; c < 2; ++c) bars[c] = LedBar{levelLeds[c], {-20.0f, -12.0f, -6.0f, 0.0f, 6.0f}};
    SetupDetectors();
}

void StereoAudioIn::SetupDetectors() {
    for (Detector& d : detectors) d.Setup(sampleRate_);
}

void StereoAudioIn::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float* x[2] = {left.GetSamples(), right.GetSamples()};
    float* y[2] = {outLeft.BeginWrite(n), outRight.BeginWrite(n)};

    float a;
    const float b = outputchain::ReadRamped(gain, a);
    const float fn = float(n);
    // An infinite gain must take the ramp, where b - a is NaN; the shortcut would clamp it to 10
    // and the two paths would differ.
    if (a == b && std::isfinite(a) && shortcutSteadyGain) {
        // A standing finite gain: every step of the ramp adds a +0 (i times +0 over n), so each
        // sample takes the same factor.
        float f = 0.2f * (a + 0.0f);
        if (f < 0.0f) f = 0.0f;
        if (f > 10.0f) f = 10.0f;
        ScaleBlock(x[0], f, y[0], n);
        ScaleBlock(x[1], f, y[1], n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            // The ramp stops one step short of b: from 0 to 5 over 4 samples the factors are 0,
            // 0.25, 0.5 and 0.75.
            float f = 0.2f * (a + float(i) * (b - a) / fn);
            if (f < 0.0f) f = 0.0f;
            if (f > 10.0f) f = 10.0f;
            y[0][i] = x[0][i] * f;
            y[1][i] = x[1][i] * f;
        }
    }

    // The followers read the outputs, so the meters show the level after the gain.
    if (pairDetectors) {
        Detector::RunPair(detectors, y[0], y[1], n);
    } else {
        for (size_t c = 0; c < 2; ++c) detectors[c].Run(y[c], n);
    }
    for (size_t c = 0; c < 2; ++c) {
        bars[c].Show(detectors[c].LevelDb());
        clipLeds[c].Set(detectors[c].clip ? 10.0f : 0.0f);
    }
}

}  // namespace qc4
