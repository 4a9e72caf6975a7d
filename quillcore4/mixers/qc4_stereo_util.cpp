/*
 * Splits each lane into a low and a high band, averages the lows of both lanes, scales the side
 * signal of the highs, and recombines them under balance and trim gains. Process turns the
 * controls into fixed values and linear ramps, runs the sample loop, then sets the LEDs. The
 * filter sections and level meters carry state between blocks, and the sections share one
 * crossover coefficient that is recomputed only when the bass-mono input changes. The meters
 * follow the finished outputs, after balance and trim.
 */
#include "quillcore4/mixers/qc4_stereo_util.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"

namespace qc4 {

namespace stereoutil {

const float kLadderThresholds[kLadderLeds] = {0.25f, 0.6279716f, 1.2529682f, 2.5f, 4.9881558f, 9.9526796f};

float LevelMeter::Level() const { return reference * std::sqrt(meanSquare); }

}  // namespace stereoutil

using namespace stereoutil;

namespace {

// The negated test sends NaN to lo, so a NaN sample cannot lodge in a meter's running mean.
inline float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

constexpr float kDamping = 1.4142135f;   // Butterworth low and high sections
constexpr float kBassMonoTop = 0.9344245f;   // the bass-mono knob's top (about 500 Hz)

}  // namespace

void StereoUtil::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;
    const float nf = float(n);

    const RampReading width = ReadRamp(inStereoWidth);
    // 2.5 gives a side gain of 1 (width unchanged), 0 gives mono.
    const float wStart = 0.4f * width.start;
    const float wStep = (0.4f * width.end - wStart) / nf;

    const RampReading balance = ReadRamp(inBalance);
    // Balance only attenuates: 2.5 gives left 0.5 and right 1, and the centre leaves both at 1.
    const float leftStart = Clamp(1.0f - 0.2f * balance.start, 0.0f, 1.0f);
    const float leftStep = (Clamp(1.0f - 0.2f * balance.end, 0.0f, 1.0f) - leftStart) / nf;
    const float rightStart = Clamp(1.0f + 0.2f * balance.start, 0.0f, 1.0f);
    const float rightStep = (Clamp(1.0f + 0.2f * balance.end, 0.0f, 1.0f) - rightStart) / nf;

    const bool swap = inSwap.Read() >= 2.0f;

    if (inBassMono.HasChanged()) {
        // Past the knob's top the band filters run away and keep a DC offset afterwards.
        float f = kMiddleC * std::exp2(outputchain::AtMost(inBassMono.Read(), kBassMonoTop));
        // The knob's bottom (1 Hz) switches the crossover off: with g = 0 and cleared states the
        // low band is zero and the whole input passes as highs.
        if (f < 1.01f) f = 0.0f;
        if (f > 0.499f * fs) f = 0.499f * fs;
        // Prewarped trapezoidal integrators: g / 2 is the integrator gain, g the state increment.
        const float g = 2.0f * std::tan(3.1415927f * f / fs);
        split_.g = low_.g = high_.g = g;
        // Switched off (g = 0), the band filters stand still: what they held would stay in the
        // output as a DC offset.
        if (g == 0.0f) {
            split_.Clear();
            low_.Clear();
            high_.Clear();
        }
    }

    // Clearing leaves g alone, so a crossover set just above survives.
    if (changed_) {
        changed_ = false;
        split_.Clear();
        low_.Clear();
        high_.Clear();
        for (LevelMeter& m : meters_) {
            // One-pole smoothing at about 1.43 Hz, a time constant near 0.11 s.
            m.coefficient = 2.0f * 3.1415927f / fs * 1.4285715f;
            m.meanSquare = 0.0f;
        }
    }

    // A trim modulated past its knob's top (10 times) adds no more.
    const RampReading trim = ReadRamp(inOutputTrim);
    const float trimStart = std::exp2(outputchain::AtMost(trim.start, outputchain::kTenfoldOctaves));
    const float trimStep = (std::exp2(outputchain::AtMost(trim.end, outputchain::kTenfoldOctaves)) - trimStart) / nf;

    // An unconnected side takes the other side's signal.
    const bool has1 = inAudio[0].IsConnected();
    const bool has2 = inAudio[1].IsConnected();
    const InputBuffer* a = &inAudio[0];
    const InputBuffer* b = &inAudio[1];
    // Runs before the swap, so with one input wired swapping changes nothing.
    if (has2 && !has1) a = b;
    if (!has2) b = a;
    const InputBuffer* lanes[2] = {swap ? b : a, swap ? a : b};
    const float* x[2];
    size_t stride[2];
    for (size_t k = 0; k < 2; ++k) {
        x[k] = lanes[k]->GetSamples();
        // Stride 0 repeats a single value across the block.
        stride[k] = lanes[k]->ReadsSingleValue() ? 0 : 1;
    }
    float* y[2] = {outAudio[0].BeginWrite(n), outAudio[1].BeginWrite(n)};

    outSwapLed.Set(swap ? 10.0f : 0.0f);

    const float g = split_.g;
    const float hSplit = 1.0f / ((0.25f * g + 0.70710677f) * g + 1.0f);
    // Each band passes two Butterworth sections in series, a fourth-order Linkwitz-Riley
    // crossover, so low plus high keeps a flat magnitude.
    const float h = 1.0f / ((0.5f * kDamping + 0.25f * g) * g + 1.0f);
    for (size_t j = 0; j < n; ++j) {
        float low[2];
        float high[2];
        for (size_t k = 0; k < 2; ++k) {
            // The tiny offset keeps the filter states from decaying into denormals during silence.
            const float in = x[k][j * stride[k]] + 1e-22f;
            // Split into low and high parts.
            float bb = hSplit * (split_.bp[k] + 0.5f * g * (in - split_.lp[k]));
            const float lp = 0.5f * g * bb + split_.lp[k];
            const float hp = in - 1.4142135f * bb - lp;
            // The states move only after bb, lp and hp have been taken from their old values.
            split_.lp[k] += g * bb;
            split_.bp[k] += g * hp;
            // Low part through a Butterworth low-pass.
            const float yl = lp + 1e-22f;
            bb = h * (low_.bp[k] + 0.5f * g * (yl - low_.lp[k]));
            low[k] = 0.5f * g * bb + low_.lp[k];
            low_.lp[k] += g * bb;
            low_.bp[k] += g * (yl - kDamping * bb - low[k]);
            // High part through a Butterworth high-pass.
            const float zh = hp + 1e-22f;
            bb = h * (high_.bp[k] + 0.5f * g * (zh - high_.lp[k]));
            high[k] = zh - kDamping * bb - (high_.lp[k] + 0.5f * g * bb);
            high_.lp[k] += g * bb;
            high_.bp[k] += g * high[k];
        }
        const float fj = float(j);
        const float w = wStart + fj * wStep;
        const float t = trimStart + fj * trimStep;
        // Lows 2 and 4 with highs 3 and 1 at w = 1 give mid 10 and side 2, so outputs 6 and 4: the
        // mean low 3 plus each lane's own high. At w = 0 both are 5.
        const float mid = low[0] + low[1] + high[0] + high[1];
        const float side = w * (high[0] - high[1]);
        y[0][j] = t * (leftStart + fj * leftStep) * (mid + side) * 0.5f;
        y[1][j] = t * (rightStart + fj * rightStep) * (mid - side) * 0.5f;
        for (size_t k = 0; k < 2; ++k) {
            LevelMeter& m = meters_[k];
            const float v = Clamp(y[k][j], -m.limit, m.limit) / m.reference;
            m.meanSquare += (v * v - m.meanSquare) * m.coefficient + 1e-22f;
        }
    }

    OutputLed* ladders[2] = {outLevelLeftLed, outLevelRightLed};
    for (size_t k = 0; k < 2; ++k) {
        const float level = meters_[k].Level();
        // The ladder fills from the bottom: a level of 3 lights the first four LEDs.
        for (size_t i = 0; i < kLadderLeds; ++i) ladders[k][i].Set(level >= kLadderThresholds[i] ? 10.0f : 0.0f);
    }
}

}  // namespace qc4
