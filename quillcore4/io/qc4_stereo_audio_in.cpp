#include "quillcore4/io/qc4_stereo_audio_in.h"

#include <cmath>

#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

void StereoAudioIn::Detector::Setup(float rate) {
    sampleRate = rate;
    meanSquareCoefficient = kTwoPi / rate * 1.4285715f;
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
        const double step = a > envelope ? (a - envelope) * double(attack) : -envelope * double(release);
        envelope = integrator + 1e-22 + 0.5 * step;
        integrator = integrator + step;
        meanSquare = meanSquare + 1e-22f + (w * w - meanSquare) * meanSquareCoefficient;
    }
    clip = envelope >= 1.0;
}

float StereoAudioIn::Detector::LevelDb() const {
    if (!(meanSquare >= 1e-20f)) return -180.0f;
    const float f = 10.0f * std::log10(meanSquare);
    return f > -200.0f ? f + 20.0f : -180.0f;
}

void StereoAudioIn::LedBar::Show(float levelDb) {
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
    if (a == b && std::isfinite(a) && shortcutSteadyGain) {
        // A standing finite gain: every step of the ramp adds a +0 (i times +0 over n), so each
        // sample takes the same factor.
        float f = 0.2f * (a + 0.0f);
        if (f < 0.0f) f = 0.0f;
        if (f > 10.0f) f = 10.0f;
        for (size_t i = 0; i < n; ++i) {
            y[0][i] = x[0][i] * f;
            y[1][i] = x[1][i] * f;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            float f = 0.2f * (a + float(i) * (b - a) / fn);
            if (f < 0.0f) f = 0.0f;
            if (f > 10.0f) f = 10.0f;
            y[0][i] = x[0][i] * f;
            y[1][i] = x[1][i] * f;
        }
    }

    for (size_t c = 0; c < 2; ++c) {
        detectors[c].Run(y[c], n);
        bars[c].Show(detectors[c].LevelDb());
        clipLeds[c].Set(detectors[c].clip ? 10.0f : 0.0f);
    }
}

}  // namespace qc4
