/*
 * Feeds one FMOperator with the sum of four scaled modulation inputs, the second of them
 * low-passed first. Each block reads the controls, sets the operator's frequency and targets, and
 * calls PrepareBlock, which must precede ProcessSample because it heads the ramps for those
 * targets. Operator and filter state lasts across blocks until changed_ restarts both.
 */
#include "quillcore4/generators/qc4_fm_core_operator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kMaxDepth = 50.0f;
}  // namespace

void FMCoreOperator::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float rate = sampleRate_;
    if (changed_) {
        changed_ = false;
        operator_.Restart(rate, kMaximumFeedback);
        lowPass_ = FMLowPass{};
    }

    float fc = kMiddleC * std::exp2(inLowPassFM2.Read());
    fc = std::min(fc, 0.499f * rate);
    // Also catches a NaN; g is then 0 and the filter holds its state.
    if (!(fc > 0.0f)) fc = 0.0f;
    lowPassG_ = 2.0f * std::tan(kPi * fc / rate);
    lowPassRate_ = rate;
    lowPassCutoff_ = fc;

    const float F = inFrequency.Read();
    const float M = inModularPitch.Read();
    const float N = inFrequencyFine.Read();
    const float H = inFrequencyHertz.Read();
    const float R = inRatio.Read();
    const float Q = inRatioFine.Read();
    // Five units of N make a twelfth of an octave, one semitone; H is added in Hz, so the ratio
    // scales it too.
    const float base = kMiddleC * std::exp2(F + M + N * 0.016666668f) + H;
    const float ratio = FMRatio(ratioTable_, R, Q);

    float* out = outAudio.BeginWrite(n);

    FMOperator& op = operator_;
    op.frequency = ratio * base;
    // With no retrigger the envelope level stays at 0, so PrepareBlock skips the pitch curve.
    op.pitchEnvDecrement = std::numeric_limits<float>::infinity();
    op.pitchEnvAmount = 0.0f;
    op.curveK = 10.0f;
    op.curveNormaliser = 4.5401991e-05f;
    op.linear = 0;
    op.clamp = 1;
    op.levelTarget = 1.0f;
    op.amplitudeTarget = std::max(0.0f, inAmplitude.Read() * 0.1f);
    op.feedbackTarget = std::clamp(inFeedbackAmount.Read() * 0.1f, 0.0f, 1.0f) * kMaximumFeedback;
    // std::clamp lets a NaN through, and one would stay in the feedback loop until a restart.
    if (std::isnan(op.feedbackTarget)) op.feedbackTarget = 0.0f;
    if (std::isnan(op.amplitudeTarget)) op.amplitudeTarget = 0.0f;
    op.PrepareBlock(n, false);

    float depth[4], depthStep[4];
    const float perSample = n ? 1.0f / float(n) : 0.0f;
    for (int k = 0; k < 4; ++k) {
        float start = 0.0f;
        const float end = std::clamp(outputchain::ReadRamped(inFMAmount[k], start), 0.0f, kMaxDepth);
        start = std::clamp(start, 0.0f, kMaxDepth);
        depth[k] = start;
        depthStep[k] = (end - start) * perSample;
    }

    const float* in[4];
    size_t stride[4];
    for (int k = 0; k < 4; ++k) {
        in[k] = inFM[k].GetSamples();
        // Stride 0 rereads the one held sample for the whole block.
        stride[k] = inFM[k].ReadsSingleValue() ? 0 : 1;
    }
    if (n == 0) return;

    const float g = lowPassG_, kk = lowPassK_;
    for (size_t j = 0; j < n; ++j) {
        // The tiny offset keeps the filter states out of the denormal range during silence.
        const float filtered = lowPass_.Step(in[1][j * stride[1]] * 0.1f * depth[1] + 1e-22f, g, kk);
        const float x = in[0][j * stride[0]] * 0.1f * depth[0] + in[2][j * stride[2]] * 0.1f * depth[2] +
                        in[3][j * stride[3]] * 0.1f * depth[3] + filtered;
        out[j] = op.ProcessSample(x);
        for (int k = 0; k < 4; ++k) depth[k] += depthStep[k];
    }
}

}  // namespace qc4
