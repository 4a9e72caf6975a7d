// Air-column resonator: per channel a tuned feedback delay line one period long (or half a period
// with inverted feedback, which keeps only the odd harmonics), a low-pass in the loop set in
// octaves above the note, a loop gain from a decay time, an output trim and an output clipper
// chosen at compile time. All loop memory lives in the embedded one-second delay line.
//
// Audio thread only; Process never allocates. The delay line is sized on construction and on a
// sample-rate change (message thread).
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/delays/qc4_audio_delay.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// The output stage of a resonator that leaves its samples as they are.
inline float PassthroughClipper(float x) { return x; }

namespace tubefilter {

/// Loop modes, from the rounded mode value.
enum Mode : int { kOpen = 0, kClosed = 1 };

/// Mode number of a mode value: clamped to +-2^24, rounded half away from zero; only exactly 1
/// closes the tube, every other number leaves it open.
inline Mode ModeOf(float value) {
    float v = value;
    if (!(v >= -16777216.0f)) v = -16777216.0f;   // a NaN opens the tube too
    if (v > 16777216.0f) v = 16777216.0f;
    return std::round(v) == 1.0f ? kClosed : kOpen;
}

/// Gain per pass of a loop one period of kMiddleC x 2^pitch Hz long that falls by 60 dB in
/// 2^(decay - pitch) seconds: 10^(-3 / (t60 f)), the quotient in floats, the power in doubles.
inline float LoopGain(float pitch, float decay) {
    const float f = kMiddleC * std::exp2(pitch);
    const float t60 = std::exp2(decay - pitch);
    const float quotient = -3.0f / (t60 * f);
    return float(std::exp2(double(quotient) * 3.321928094887362));
}

}  // namespace tubefilter

template <size_t C, float (*Clipper)(float)>
class TubeFilter : public ModuleBase {
public:
    /// The loop's delay line: one second per channel, fourth-order reads.
    using Delay = AudioDelay<1, C, Lagrange4Interpolator>;
    /// Bytes its line takes at a rate (see qc4_heap_bytes.h).
    static size_t HeapBytesAt(float sampleRate) { return Delay::HeapBytesAt(sampleRate); }

    /// Builds the delay line, reads it from this filter's own inputs and makes it a resonator.
    explicit TubeFilter(float sampleRate) : ModuleBase(sampleRate), delay(this) {
        for (size_t c = 0; c < C; ++c) delay.inSignal[c].forward = &in[c];
        delay.filterExternalFeedback = 1;
        delay.allowNegativeFeedback = 1;
        delay.lowPassAlwaysOn = 1;
        delay.resonatorTuning = 1;
    }
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (at most kMaxBlockSize).
    void Process(size_t n) {
        using namespace tubefilter;
        if (n == 0) return;
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const bool modeChanged = mode.HasChanged();
        const Mode m = ModeOf(mode.Read());
        const float T = tone.Read();
        const float D = decay.Read();
        const float F = frequency.Read();

        float g = LoopGain(F, D);
        float loopHertz = kMiddleC * std::exp2(F);
        if (m == kClosed) {
            // Half the length with inverted feedback: the fundamental stays, the even harmonics go.
            g = -g;
            loopHertz = 523.25116f * std::exp2(F);
        }
        delay.inLowPassCutoff.value = T + F;
        delay.inFeedbackAmount.value = 10.0f * g;
        delay.inDelayTime.value = std::log2(1.0f / loopHertz);
        // A new mode never meets the old loop's contents: the clear empties the line, and the
        // delay's reset also empties its loop filters, whose state would otherwise seed the new
        // loop with the last output (a burst some 10 dB below the old ring).
        delay.inClearSwitch.value = modeChanged ? 10.0f : 0.0f;
        if (modeChanged) delay.Reset();
        delay.Process(n);

        float trimStart;
        // A trim modulated past its knob's top (10 times) adds no more.
        const float trimNow = outputchain::ReadRampedAtMost(outputTrim, trimStart, outputchain::kTenfoldOctaves);
        const float a0 = std::exp2(trimStart);
        const float step = (std::exp2(trimNow) - a0) / float(n);
        for (size_t c = 0; c < C; ++c) {
            const float* d = delay.outDelayedSignal[c].Last()->samples;
            float* y = out[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = Clipper((a0 + float(i) * step) * d[i]);
        }
        if (C >= 2 && in[0].IsConnected() && !in[1].IsConnected()) CopyBlock(out[1], out[0], n);
    }

    SubModule<Delay> delay;           ///< the loop: line, loop filters, feedback
    InputBuffer in[C];                ///< signal per channel, read by the delay line directly
    OutputBuffer out[C];              ///< clipped output per channel
    InputVar frequency{this, 0.0f};   ///< pitch volts of the resonance
    InputVar mode{this, 0.0f};        ///< Mode (rounded)
    InputVar decay{this, -3.0f};      ///< log2 of the 60 dB decay time at 0 V
    InputVar tone{this, 5.0f};        ///< loop low-pass, octaves above the resonance
    InputVar outputTrim{this, 0.0f};  ///< log2 of the output gain
};

}  // namespace qc4
