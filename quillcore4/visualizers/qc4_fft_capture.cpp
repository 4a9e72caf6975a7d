#include "quillcore4/visualizers/qc4_fft_capture.h"

#include <cmath>

namespace qc4 {

namespace {
constexpr float kTwoPiFiveHertz = 31.415928f;
constexpr float kHostLevel = 0.04f;   // patch audio (25 x host) to host level
}  // namespace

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
    publishedRate_.store(sampleRate_, std::memory_order_release);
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
    // The trapezoidal one-pole y = (x - s) / d, s += g y, with its state step written as
    // s = a s + b x (a = 1 - g / d, b = g / d): the division then stays off the path from one
    // sample to the next, which would otherwise bound the loop by its latency.
    float state = filterState_;
    const float denominator = denominator_;
    const float b = g_ / denominator_;
    const float a = 1.0f - b;
    ring.PushEach(frameCount, [&](size_t i) {
        const float x = (right[i * rightStep] + left[i * leftStep]) * kHostLevel;
        const float y = (x - state) / denominator;
        state = a * state + b * x;
        return y;
    });
    filterState_ = state;
}

}  // namespace qc4
