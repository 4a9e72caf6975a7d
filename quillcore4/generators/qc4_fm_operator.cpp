#include "quillcore4/generators/qc4_fm_operator.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace {
constexpr float kIndexScaleCorner = 523.25116f;   // C5: above it the modulation depth falls
}  // namespace

std::vector<float> MakeFMRatioTable() {
    std::vector<float> t{0.5f};
    for (int r = 1; r <= 32; ++r) t.push_back(float(r));
    return t;
}

float FMRatio(const std::vector<float>& table, float index, float fine) {
    const int last = int(table.size()) - 1;
    int i = 0;
    if (index >= float(last))
        i = last;
    else if (index > 0.0f)
        i = int(index);   // truncation toward zero; NaN and negatives take entry 0
    float q = fine * 0.2f;
    if (!(q >= -1.0f)) q = q > 0.0f ? 1.0f : -1.0f;   // NaN holds the negative end: harmless either way
    if (q > 1.0f) q = 1.0f;
    if (std::isnan(fine)) q = 0.0f;
    const float r = table[size_t(i)];
    if (q >= 0.0f) return r + (table[size_t(std::min(i + 1, last))] - r) * q;
    return r * (1.0f + q) - q * table[size_t(std::max(i - 1, 0))];
}

std::vector<float> FMRatioIndexes(const std::vector<float>& table) {
    std::vector<float> v;
    for (size_t i = 0; i < table.size(); ++i) v.push_back(float(i));
    return v;
}

float FMRatioIndex(const std::vector<float>& table, float ratio) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == ratio) return float(i);
    return 0.0f;
}

FMOperator::FMOperator() : addedModulation(OutputBuffer::Silent()->samples) { noise.Init(44100.0f, 0.0f, 1.0f, 0); }

void FMOperator::Restart(float rate, float maximumFeedback) {
    samplingRate = rate;
    noise.step = RandomSource::StepFor(rate);
    pitchEnvLevel = 0.0f;
    phase = 0.0f;
    firstBlock = 1;
    noiseLow = 2.0f / 3.0f * maximumFeedback;
    noiseHigh = maximumFeedback;
    noiseScale = 1.0f;
    // A non-finite sample from a faulty input must not survive a reset through the feedback path.
    rawOutput = amplitudeOutput = output = 0.0f;
}

void FMOperator::PrepareBlock(size_t n, bool retrigger) {
    addedPosition = 0;
    const float perSample = n ? 1.0f / float(n) : 0.0f;
    feedback.Head(feedbackTarget, perSample);

    float f = frequency;
    float h;
    if (retrigger) {
        pitchEnvLevel = 1.0f;
        h = 1.0f;
    } else {
        h = pitchEnvLevel;
    }
    if (h != 0.0f) {
        float shaped = h;
        if (!linear) {
            float a = std::fabs(h);
            if (clamp && a > 1.0f) a = 1.0f;
            shaped = curveNormaliser * (std::exp(curveK * a) - 1.0f);
            // A curve constant past 88 overflows e^k in single precision; the ratio itself stays in [0, 1].
            if (!std::isfinite(shaped)) shaped = float(std::expm1(double(curveK) * a) / std::expm1(double(curveK)));
            if (h < 0.0f) shaped = -shaped;
        }
        const float octaves = std::clamp(shaped * pitchEnvAmount, -10.0f, 10.0f);
        f = frequency * std::exp2(octaves);
    }
    const float top = std::min(0.49f * samplingRate, 20000.0f);
    if (!(f > 0.0f)) f = 0.0f;   // a negative frequency (or NaN) stops the phase
    if (f > top) f = top;
    phaseIncrement = f / samplingRate;

    amplitude.Head(amplitudeTarget, perSample);
    level.Head(levelTarget, perSample);
    indexScale.Head(f > kIndexScaleCorner ? std::sqrt(kIndexScaleCorner / f) : 1.0f, perSample);
    if (firstBlock) {
        amplitude.Settle();
        level.Settle();
        indexScale.Settle();
        feedback.Settle();
        firstBlock = 0;
    }
    feedbackActive = feedback.step != 0.0f || feedback.value != 0.0f;
}

}  // namespace qc4
