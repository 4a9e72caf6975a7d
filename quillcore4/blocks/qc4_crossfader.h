// Crossfader over Ch channels of In inputs each. The position (input units, 0 = input 1) is a
// CV ramped across the block plus an audio-rate modulation; one of four curves shapes the blend
// between two neighbouring inputs. Step and reset triggers turn it into a switcher that moves one
// input per trigger with a 1 ms crossfade, until the position is moved again.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t Ch, size_t In>
class Crossfader : public ModuleBase {
    static_assert(Ch >= 1 && In >= 2, "at least one channel of two inputs");

public:
    enum Curve : int { kLinear = 0, kEqualPower = 1, kOverlap = 2, kSwitch = 3 };

    explicit Crossfader(float sampleRate) : ModuleBase(sampleRate) { OnSampleRateChanged(); }

    // 1 / 0.001 as a single-precision quotient: one input step per millisecond in switch mode.
    void OnSampleRateChanged() override { slewStep = 999.99994f / sampleRate_; }

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;

        // 1. Trigger edges.
        const bool stepEdge = RisingEdge(stepTrig);
        const bool stepManualEdge = RisingEdge(stepTrigManual);
        const bool resetEdgeA = RisingEdge(reset);
        const bool resetEdgeB = RisingEdge(resetManual);
        const bool resetEdge = resetEdgeA || resetEdgeB;
        const bool any = stepEdge || stepManualEdge || resetEdge;

        // 2. Trigger LEDs.
        stepLed.Set(any ? 10.0f : 0.0f);
        resetLed.Set(resetEdge ? 10.0f : 0.0f);

        // 3. Curve, rounded to the nearest of 0..3.
        float cv = curve.Read();
        if (!(cv >= 0.0f)) cv = 0.0f;
        if (cv > 3.0f) cv = 3.0f;
        const int curveIndex = int(std::round(cv));
        for (int k = 0; k < 4; ++k) curveLeds[k].Set(curveIndex == k ? 10.0f : 0.0f);

        // 4. Active inputs: 2, or up to the highest connected input of any channel.
        size_t inputCount = 2;
        for (size_t k = 3; k <= In; ++k)
            for (size_t c = 0; c < Ch; ++c)
                if (signals[c][k - 1].IsConnected() && inputCount < k) inputCount = k;
        const float top = float(inputCount - 1);

        // 5. Position ramp in input units.
        const float scale = 10.0f / top;
        const float v = crossfade.Peek();
        float startValue;
        if (crossfade.changedMark != 0.0f)
            startValue = v;
        else if (crossfade.lastValue <= -90000.0f && v > -90000.0f)
            startValue = v;
        else
            startValue = crossfade.lastValue;
        crossfade.lastValue = v;
        crossfade.changedMark = 0.0f;
        const float target = v / scale;
        float start;
        const bool wasReset = changed_;
        if (changed_) {
            changed_ = false;
            start = target;
        } else {
            start = startValue / scale;
            if (float(inputCount) != previousInputCount && start > top) start = target;
        }

        const float* mod = modulation.GetSamples();
        const bool modConnected = modulation.IsConnected();

        // 6. Mode selection.
        bool stepMode = false;
        size_t next = 0;
        if (stepping) {
            if (stepPosition > top) stepPosition = top;
            if (any) {
                next = size_t(stepPosition) + 1;
                if (next >= inputCount) next = 0;
                stepMode = true;
            } else {
                bool moved = std::fabs(storedCrossfade - v) > 0.01f;
                if (!moved && modConnected && n > 0)
                    for (size_t i = 0; i < n; ++i)
                        if (std::fabs(mod[i] - storedModulation) > 0.01f) {
                            moved = true;
                            break;
                        }
                if (moved) {
                    stepping = false;
                } else {
                    next = size_t(stepPosition);
                    stepMode = true;
                }
            }
        } else if (any) {
            storedCrossfade = v;
            storedModulation = n > 0 ? mod[n - 1] : mod[0];
            stepping = true;
            const float first = std::floor(target + 0.0001f) + 1.0f;
            next = first >= float(inputCount) || !(first >= 0.0f) ? 0 : size_t(first);
            stepMode = true;
        }

        // 7./8. Positions of the block.
        int blockCurve = curveIndex;
        if (stepMode) {
            float hold;
            if (resetEdge) {
                next = 0;
                if (stepPosition >= float(inputCount) / 2.0f) {
                    backward = false;
                    hold = float(inputCount);
                } else {
                    backward = true;
                    hold = 0.0f;
                }
            } else if (next != 0) {
                backward = false;
                if (any && next == 1) {
                    for (float& p : lastPosition) p = 0.0f;
                    hold = 1.0f;
                } else {
                    hold = float(next);
                }
            } else {
                hold = backward ? 0.0f : float(inputCount);
            }
            for (size_t i = 0; i < n; ++i) position_[i] = hold;
            if (n == 0) position_[0] = hold;
            blockCurve = kSwitch;
            stepPosition = float(next);
        } else {
            const float inc = n > 0 ? (target - start) / float(n) : 0.0f;
            RampPositions(start, inc, mod, top / 10.0f, top, n, position_);
            if (n == 0) position_[0] = start < 0.0f ? 0.0f : (start > top ? top : start);
        }

        // 9. Channels. A position that stands still over the block (bit for bit) blends every
        // sample with the same two gains, worked out once.
        const bool steady = n > 0 && blendSteadyBlocks && StandsStill(position_, n);
        float weights[In] = {};
        size_t active = 0;
        size_t firstActive = Ch;
        for (size_t c = 0; c < Ch; ++c) {
            float* y = outputs[c].BeginWrite(n);
            bool anyInput = false;
            for (size_t k = 0; k < In; ++k) anyInput = anyInput || signals[c][k].IsConnected();
            if (!anyInput) {
                // Nothing to blend: silence rather than whatever the buffer held before.
                for (size_t i = 0; i < n; ++i) y[i] = 0.0f;
                if (n > 0) {
                    const float last = position_[n - 1];
                    lastPosition[c] = blockCurve == kSwitch ? std::floor(last + 0.5f) : last;
                }
                continue;
            }
            ++active;
            if (firstActive == Ch) firstActive = c;
            if (wasReset) lastPosition[c] = std::floor(position_[0] + 0.5f);

            const float* x[In];
            for (size_t k = 0; k < In; ++k) x[k] = signals[c][k].GetSamples();
            if (blockCurve != kSwitch && steady) {
                BlendSteady(c, x, n, inputCount, blockCurve, weights, y);
                continue;
            }
            for (size_t i = 0; i < n; ++i) {
                float p = position_[i];
                if (blockCurve == kSwitch) {
                    p = std::floor(p + 0.5f);
                    if (std::fabs(p - lastPosition[c]) > slewStep)
                        p = p > lastPosition[c] ? lastPosition[c] + slewStep : lastPosition[c] - slewStep;
                }
                lastPosition[c] = p;
                const Pair pair = PairAt(p, inputCount, weights);
                const float f = pair.f;
                const float a = x[pair.lo][i];
                const float b = x[pair.hi][i];
                switch (blockCurve) {
                    case kEqualPower:
                        y[i] = a * std::cos(f * 1.5707964f) + b * std::sin(f * 1.5707964f);
                        break;
                    case kOverlap:
                        y[i] = f < 0.5f ? a + b * (2.0f * f) : a * (2.0f * (1.0f - f)) + b;
                        break;
                    default:
                        y[i] = a * (1.0f - f) + b * f;
                        break;
                }
            }
        }

        // 10. Input LEDs.
        previousInputCount = float(inputCount);
        for (size_t k = 0; k < In; ++k) {
            float w = 10.0f * weights[k];
            if (w < 0.0f) w = 0.0f;
            if (w > 10.0f) w = 10.0f;
            inputLeds[k].Set(w);
        }

        // 11. A mono source feeds both outputs.
        if (Ch >= 2 && active == 1 && firstActive == 0) {
            const float* src = outputs[0].Last()->samples;
            float* dst = outputs[1].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) dst[i] = src[i];
        }
    }

    /// position[i] = start + i * inc + mod[i] * modScale held to 0 .. top (NaN to 0), four
    /// samples at a time in the one-sample order.
    static void RampPositions(float start, float inc, const float* mod, float modScale, float top, size_t n,
                              float* position) {
        size_t i = 0;
        const Float4 vStart = Splat4(start), vInc = Splat4(inc), vScale = Splat4(modScale), vTop = Splat4(top);
        const Float4 zero = Splat4(0.0f);
        Float4 fi = {0.0f, 1.0f, 2.0f, 3.0f};
        for (; i + 4 <= n; i += 4, fi += 4.0f) {
            Float4 p = vStart + fi * vInc + Load4(mod + i) * vScale;
            p = Select4(p >= zero, p, zero);
            Store4(position + i, Select4(p > vTop, vTop, p));
        }
        for (; i < n; ++i) {
            float p = start + float(i) * inc + mod[i] * modScale;
            if (!(p >= 0.0f)) p = 0.0f;
            if (p > top) p = top;
            position[i] = p;
        }
    }

    /// True when positions 1 .. n-1 have the bits of position 0.
    static bool StandsStill(const float* position, size_t n) {
        const uint32_t first = FloatBits(position[0]);
        const Mask4 vFirst = {int(first), int(first), int(first), int(first)};
        Mask4 differs = {};
        size_t i = 1;
        for (; i + 4 <= n; i += 4) {
            Mask4 bits;
            std::memcpy(&bits, position + i, sizeof bits);
            differs |= bits != vFirst;
        }
        for (; i < n; ++i)
            if (FloatBits(position[i]) != first) return false;
        return !Any4(differs);
    }

    InputVar crossfade{this, 0.0f};
    InputBuffer modulation;
    InputVar stepTrig{this, 0.0f};
    InputVar stepTrigManual{this, 0.0f};
    OutputLed stepLed;
    InputVar reset{this, 0.0f};
    InputVar resetManual{this, 0.0f};
    OutputLed resetLed;
    InputVar curve{this, 0.0f};
    OutputLed curveLeds[4];
    OutputLed inputLeds[In];
    InputBuffer signals[Ch][In];
    OutputBuffer outputs[Ch];

    float previousInputCount = 0.0f;
    float lastPosition[Ch] = {};
    float slewStep = 0.0f;
    float stepPosition = 0.0f;
    bool backward = false;
    bool stepping = false;
    float storedCrossfade = 0.0f;
    float storedModulation = 0.0f;
    // Tests turn it off to compare with the per-sample blend.
    bool blendSteadyBlocks = true;

private:
    // The two neighbouring inputs a position blends and the fraction of the way to the upper one.
    struct Pair {
        size_t lo, hi;
        float f;
    };
    // The pair at position p, raising each input's LED weight to what the blend gives it.
    static Pair PairAt(float p, size_t inputCount, float* weights) {
        while (p >= float(inputCount)) p -= float(inputCount);
        const float lo = std::floor(p);
        size_t loIndex = size_t(lo);
        if (loIndex >= inputCount) loIndex = inputCount - 1;
        const size_t hiIndex = (loIndex + 1) % inputCount;
        const float f = p - lo;
        if (1.0f - f > weights[loIndex]) weights[loIndex] = 1.0f - f;
        if (f > weights[hiIndex]) weights[hiIndex] = f;
        return {loIndex, hiIndex, f};
    }

    // The blend of one channel at the block's one position p, sample for sample what the general
    // loop computes: the same gains from the same p, applied to each pair of samples.
    void BlendSteady(size_t c, const float* const* x, size_t n, size_t inputCount, int blockCurve, float* weights,
                     float* y) {
        lastPosition[c] = position_[0];
        const Pair pair = PairAt(position_[0], inputCount, weights);
        const float f = pair.f;
        const float* a = x[pair.lo];
        const float* b = x[pair.hi];
        if (blockCurve == kEqualPower) {
            Blend<true, true>(a, std::cos(f * 1.5707964f), b, std::sin(f * 1.5707964f), y, n);
        } else if (blockCurve == kOverlap) {
            if (f < 0.5f)
                Blend<false, true>(a, 1.0f, b, 2.0f * f, y, n);
            else
                Blend<true, false>(a, 2.0f * (1.0f - f), b, 1.0f, y, n);
        } else {
            Blend<true, true>(a, 1.0f - f, b, f, y, n);
        }
    }

    // y[i] = a[i] * ga + b[i] * gb, four samples at a time, leaving out a factor that is not
    // scaled (the one-sample forms add that input as it is).
    template <bool kScaleA, bool kScaleB>
    static void Blend(const float* a, float ga, const float* b, float gb, float* y, size_t n) {
        size_t i = 0;
        const Float4 va = Splat4(ga), vb = Splat4(gb);
        for (; i + 4 <= n; i += 4) {
            const Float4 pa = kScaleA ? Load4(a + i) * va : Load4(a + i);
            const Float4 pb = kScaleB ? Load4(b + i) * vb : Load4(b + i);
            Store4(y + i, pa + pb);
        }
        for (; i < n; ++i) y[i] = (kScaleA ? a[i] * ga : a[i]) + (kScaleB ? b[i] * gb : b[i]);
    }

    static bool RisingEdge(InputVar& v) {
        const bool was = v.lastValue >= 2.0f;
        const bool is = v.Read() >= 2.0f;
        return is && !was;
    }

    float position_[kMaxBlockSize] = {};
};

}  // namespace qc4
