/*
 * Sums both inputs, scales them to host level, removes the constant and very slow part with a
 * one-pole filter, and pushes the result into the ring that the panel's display reads. The filter
 * state carries over from block to block; a rate change resizes the ring and renews the
 * coefficients.
 */
#include "quillcore4/visualizers/qc4_spectrum_analyzer.h"

#include <cmath>

namespace qc4 {

namespace {
constexpr float kTwoPiFiveHertz = 31.415928f;
constexpr float kHostLevel = 0.04f;   // patch audio (25 x host) to host level
}  // namespace

// A power of two, as the ring's index mask needs, holding at least 0.4 s: 44100 gives p = 8820,
// log2 about 13.1, rounded up to 14, plus 1, so 32768 slots.
int32_t SpectrumAnalyzer::RingSizeFor(float sampleRate) {
    const float p = 0.2f * sampleRate;
    const float e = std::ceil(std::log2(p)) + 1.0f;
    return int32_t(std::pow(2.0, double(e)));
}

SpectrumAnalyzer::SpectrumAnalyzer(float sampleRate) : ModuleBase(sampleRate) {
    FollowRate();
    ring.Resize(RingSizeFor(sampleRate));
    ring.Fill(0.0f);
}

void SpectrumAnalyzer::FollowRate() {
    g_ = kTwoPiFiveHertz / sampleRate_;
    denominator_ = 1.0f + 0.5f * g_;
}

void SpectrumAnalyzer::OnSampleRateChanged() {
    ring.Resize(RingSizeFor(sampleRate_));
    FollowRate();
}

void SpectrumAnalyzer::ClearState() { ring.Fill(0.0f); }

void SpectrumAnalyzer::Process(size_t frameCount) {
    if (changed_) {
        changed_ = false;
        filterState_ = 0.0f;
    }
    const float* left = inLeft.GetSamples();
    const float* right = inRight.GetSamples();
    // An input fed one value per block holds it for the whole block.
    const size_t leftStep = inLeft.ReadsSingleValue() ? 0 : 1;
    const size_t rightStep = inRight.ReadsSingleValue() ? 0 : 1;
    float state = filterState_;
    const float g = g_;
    const float denominator = denominator_;
    for (size_t i = 0; i < frameCount; ++i) {
        const float x = (right[i * rightStep] + left[i * leftStep]) * kHostLevel;
        // On a constant input the state settles at x, so y fades to zero.
        const float y = (x - state) / denominator;
        state = g * y + state;
        ring.Push(y);
    }
    filterState_ = state;
}

}  // namespace qc4
