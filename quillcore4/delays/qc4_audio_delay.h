// Multi-channel delay line with a fractional read position: feedback, a low-pass and a high-pass
// in the loop, a clear gate and a dry/wet mix. The stereo delay modules wrap a 20-second instance
// whole; the tube filter, the comb filter and the tube oscillator embed a one-second instance as
// a tuned resonator.
//
// Threads: Process runs on the audio thread and never allocates. The lines are sized by the
// constructor and by a sample-rate change (OnSampleRateChanged), both on the message thread; a
// line that could not be sized on a rate change stays empty and the delay then passes only its
// dry signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "quillcore4/blocks/qc4_delay_line.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/qc4_heap_bytes.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Shortest read delay, in samples, of an interpolator class inside the delay.
template <class Interpolator>
constexpr float MinimumReadDelay() {
    return Interpolator::kTaps == 5 ? 2.0f : 1.0f;
}

/// Soft clip of everything written into a line: unchanged up to 30 in magnitude, then bent
/// towards 40 with slope 1 at the knee.
inline float DelaySoftClip(float v) {
    if (v > 30.0f) return 40.0f + 100.0f / (20.0f - v);
    if (v < -30.0f) return -40.0f + 100.0f / (-20.0f - v);
    return v;
}

/// Samples of the glide to a new resonator delay: round((e - T) / (e / T - 1)), which is T up to
/// rounding. 0 (no glide) when the delay did not move (the quotient is 0/0 there) or the figures
/// are not finite or out of the counter's range.
inline int64_t ResonatorGlideLength(double e, double T) {
    if (!(e != T) || !(T != 0.0)) return 0;   // NaN compares unequal to nothing here
    const double q = (e - T) / (e / T - 1.0);
    if (!std::isfinite(q) || q < -9.0e18 || q > 9.0e18) return 0;
    return int64_t(std::round(q));
}

/// 2^x that remembers its last Slots arguments (by their bits, so -0, +0 and NaNs stay apart) and
/// answers them without calling the library again; the results are the library's, bit for bit.
template <size_t Slots>
class Exp2Memo {
public:
    float operator()(float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (size_t k = 0; k < Slots; ++k)
            if (known_[k] && bits_[k] == bits) return values_[k];
        const float y = std::exp2(x);
        bits_[next_] = bits;
        values_[next_] = y;
        known_[next_] = true;
        next_ = (next_ + 1) % Slots;
        return y;
    }

private:
    uint32_t bits_[Slots] = {};
    float values_[Slots] = {};
    bool known_[Slots] = {};
    size_t next_ = 0;
};

template <unsigned MaxSeconds, size_t Channels, class Interpolator>
class AudioDelay : public ModuleBase {
public:
    static_assert(Channels >= 1, "one channel at least");

    /// Builds the delay and sizes its lines (throws std::bad_alloc with nothing left allocated).
    explicit AudioDelay(float sampleRate) : ModuleBase(sampleRate) {
        for (size_t c = 0; c < Channels; ++c) {
            reader_[c].Attach(&line_[c]);
            reader_[c].minimumDelay = kMinDelay;
        }
        try {
            AllocateLineStorage();
        } catch (...) {
            FreeLineStorage();
            throw;
        }
    }
    ~AudioDelay() override { FreeLineStorage(); }

    /// Message thread: resizes and clears the lines for the new rate. When the memory is not there
    /// the lines are freed, said once on stderr, and the delay passes its dry signal only.
    void OnSampleRateChanged() override {
        try {
            AllocateLineStorage();
        } catch (const std::bad_alloc&) {
            FreeLineStorage();
            std::fprintf(stderr, "AudioDelay: could not allocate the delay lines for %g Hz; the delay is silent.\n",
                         double(sampleRate_));
        }
    }

    /// One engine block of n frames (at most 256).
    void Process(size_t n);

    /// Samples per line at a rate: the power of two at or above MaxSeconds x rate.
    static size_t LineSamplesAt(float sampleRate) {
        const double want = std::ceil(double(MaxSeconds) * double(sampleRate));
        size_t size = 8;   // a DelayLine's least
        while (double(size) < want) size <<= 1;
        return size;
    }
    /// Bytes the lines of one instance take at a rate (see qc4_heap_bytes.h).
    static size_t HeapBytesAt(float sampleRate) { return Channels * LineSamplesAt(sampleRate) * sizeof(float); }

    /// Samples per line (a power of two), 0 when the lines could not be allocated.
    size_t LineSize() const { return line_[0].Size(); }
    /// Bytes the lines of one instance hold.
    size_t LineBytes() const {
        size_t b = 0;
        for (const DelayLine& l : line_) b += l.Bytes();
        return b;
    }
    /// The read head of channel c.
    const Interpolator& Reader(size_t c) const { return reader_[c]; }
    /// Next write index into the lines.
    uint64_t WritePosition() const { return writePosition_; }

    /// Signal inputs, one per channel.
    InputBuffer inSignal[Channels];
    /// External feedback returns, one per channel.
    InputBuffer inFeedbackSignal[Channels];
    /// Delayed, filtered signal after the dry/wet mix.
    OutputBuffer outDelayedSignal[Channels];

    /// Delay time, log2 of seconds.
    InputVar inDelayTime{this, 0.0f};
    /// Feedback gain times 10.
    InputVar inFeedbackAmount{this, 0.0f};
    /// Loop low-pass cutoff, pitch volts (22,000 Hz: bypassed unless always on).
    InputVar inLowPassCutoff{this, 6.393856f};
    /// Loop high-pass cutoff, pitch volts (15 Hz: bypassed unless always on).
    InputVar inHighPassCutoff{this, -4.1244693f};
    /// Clear gate (2 V).
    InputVar inClearJack{this, 0.0f};
    /// Clear gate of the panel button.
    InputVar inClearSwitch{this, 0.0f};
    /// Dry/wet: 0 dry only, 5 both at unity, 10 wet only.
    InputVar inMix{this, 10.0f};
    /// Lit while a clear is requested.
    OutputLed outClearLed;

    /// Options the owner writes between blocks.
    uint8_t filterExternalFeedback = 0;   ///< external feedback through a 5 Hz high-pass first
    uint8_t allowNegativeFeedback = 0;    ///< feedback gain down to -1 instead of 0
    uint8_t lowPassAlwaysOn = 0;          ///< loop low-pass in the loop even at 21 kHz and above
    uint8_t highPassAlwaysOn = 0;         ///< loop high-pass in the loop even at 15.1 Hz and below
    uint8_t resonatorTuning = 0;          ///< tuned-resonator behaviour (cutoff remap, glides)

private:
    static constexpr float kMinDelay = MinimumReadDelay<Interpolator>();

    struct OnePole {
        float state[Channels] = {};
        float g = 0.0f;
        float rate = 0.0f;
        float cutoff = 0.0f;
        void Set(float fs, float fc) {
            rate = fs;
            cutoff = fc;
            g = 2.0f * std::tan(3.14159265359f * fc / fs);
        }
    };

    void AllocateLineStorage() {
        const size_t size = LineSamplesAt(sampleRate_);
        for (size_t c = 0; c < Channels; ++c) {
            DelayLine& line = line_[c];
            if (line.Size() != size) {
                line.Resize(0);   // free first: two 20-second lines need not coexist
                line.Resize(size);
            }
            line.Clear();
        }
        for (size_t c = 0; c < Channels; ++c) {
            reader_[c].Attach(&line_[c]);
            reader_[c].readPosition = 0.0f;
            reader_[c].increment = 1.0f;
            reader_[c].glideCountdown = 0;
        }
        writePosition_ = 0;
    }

    void FreeLineStorage() {
        for (DelayLine& line : line_) line.Resize(0);
        for (size_t c = 0; c < Channels; ++c) reader_[c].Attach(&line_[c]);
    }

    // Standing knobs ask for the same powers block after block.
    Exp2Memo<2> timeExp2_;
    Exp2Memo<1> lowPassExp2_;
    Exp2Memo<1> highPassExp2_;
    OnePole lowPass_;
    OnePole highPass_;
    OnePole feedbackHighPass_;
    DelayLine line_[Channels];
    Interpolator reader_[Channels];
    uint64_t writePosition_ = 0;
};

template <unsigned MaxSeconds, size_t Channels, class Interpolator>
void AudioDelay<MaxSeconds, Channels, Interpolator>::Process(size_t n) {
    const float fs = sampleRate_;
    if (n > kMaxBlockSize) n = kMaxBlockSize;

    // 1-3. Controls.
    float previousTime = 0.0f;
    const float currentTime = outputchain::ReadRamped(inDelayTime, previousTime);
    float tp = timeExp2_(previousTime);
    float tc = timeExp2_(currentTime);
    const bool lowPassChanged = inLowPassCutoff.HasChanged();
    const float vL = inLowPassCutoff.Read();
    const bool highPassChanged = inHighPassCutoff.HasChanged();
    const float vH = inHighPassCutoff.Read();
    const bool clearRequest = inClearJack.Read() >= 2.0f || inClearSwitch.Read() >= 2.0f;

    // 4. A reset block after construction, Reset or a rate change.
    const bool resetBlock = changed_;
    changed_ = false;

    // 5. Feedback gain, ramped over the block.
    const float lower = allowNegativeFeedback ? -1.0f : 0.0f;
    auto feedbackGain = [lower](float v) {
        const float g = v * 0.1f;
        return g >= lower ? (g <= 1.0f ? g : 1.0f) : lower;   // NaN gives the lower end
    };
    float previousFeedback = 0.0f;
    const float currentFeedback = outputchain::ReadRamped(inFeedbackAmount, previousFeedback);
    const float fb0 = feedbackGain(previousFeedback);
    const float fb1 = feedbackGain(currentFeedback);
    const float fbStep = (fb1 - fb0) / float(n ? n : 1);

    // 6. Cutoffs.
    float v = vL;
    if (resonatorTuning && fs < 60000.0f && vL > 4.5f) {
        const float b = fs > 44100.0f ? fs : 44100.0f;
        if (vL <= 5.5f)
            v = 4.5f + (vL - 4.5f) * b / 55125.0f;
        else
            v = 4.5f + b / 55125.0f + (vL - 5.5f) * b / 63000.0f;
    }
    const float fL = kMiddleC * lowPassExp2_(v);
    const float fH = kMiddleC * highPassExp2_(vH);

    // 7. Dry and wet gains, ramped.
    float previousMix = 0.0f;
    const float currentMix = outputchain::ReadRamped(inMix, previousMix);
    auto unit = [](float x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; };
    const float wet0 = unit(previousMix * 0.2f), wet1 = unit(currentMix * 0.2f);
    const float dry0 = unit(2.0f - previousMix * 0.2f), dry1 = unit(2.0f - currentMix * 0.2f);

    // 8. Clear LED.
    outClearLed.Set(clearRequest ? 10.0f : 0.0f);

    // 9. Shortest delay; one block longer while a feedback return closes the loop outside.
    bool externalFeedback = false;
    for (size_t c = 0; c < Channels; ++c) externalFeedback = externalFeedback || inFeedbackSignal[c].IsConnected();
    const float minimum = ((externalFeedback ? float(n) : 0.0f) + kMinDelay) / fs;
    if (!(tp >= minimum)) tp = minimum;
    if (!(tc >= minimum)) tc = minimum;

    // 10. Loop filter coefficients, only when their cutoff moved.
    if (lowPassChanged) lowPass_.Set(fs, fL < 0.499f * fs ? fL : 0.499f * fs);
    if (highPassChanged) highPass_.Set(fs, fH < 0.499f * fs ? fH : 0.499f * fs);

    const bool lowPassBypassed = fL >= 21000.0f && !lowPassAlwaysOn;
    const bool highPassBypassed = fH <= 15.1f && !highPassAlwaysOn;
    // 12. The low-pass delays the loop by about 1 / (g fs): read that much earlier.
    const float compensation = lowPassBypassed ? 0.0f : -1.0f / (lowPass_.g * fs);

    const bool haveLines = LineSize() != 0;

    // 11. Reset and clear.
    if (resetBlock) {
        for (size_t c = 0; c < Channels; ++c) lowPass_.state[c] = highPass_.state[c] = feedbackHighPass_.state[c] = 0.0f;
        feedbackHighPass_.Set(fs, 0.499f * fs < 5.0f ? 0.499f * fs : 5.0f);
        if (resonatorTuning && haveLines)
            for (size_t c = 0; c < Channels; ++c) reader_[c].BeginBlock(tc * fs, tc * fs, writePosition_, n, 1.0f);
    }
    if (resetBlock || clearRequest)
        for (DelayLine& line : line_) line.Clear();

    // 13. Read positions.
    if (haveLines) {
        if (!resonatorTuning) {
            for (size_t c = 0; c < Channels; ++c)
                reader_[c].BeginBlock(tp + compensation, tc + compensation, writePosition_, n, fs);
        } else if (tp != tc || lowPassChanged) {
            const double length = double(line_[0].Size());
            for (size_t c = 0; c < Channels; ++c) {
                Interpolator& r = reader_[c];
                const double T = (double(tc) + double(compensation)) * double(fs);
                double e = double(writePosition_) - double(r.readPosition);
                while (e < 0.0) e += length;
                const int64_t glide = ResonatorGlideLength(e, T);
                if (glide > 0) {
                    r.increment = float(1.0 + (e - T) / double(glide));
                    r.glideCountdown = uint64_t(glide);
                } else {
                    r.increment = 1.0f;
                    r.glideCountdown = 0;
                }
            }
        }
    }

    // 14. The loop, channel by channel.
    const uint64_t mask = line_[0].mask;
    const float gL = lowPass_.g, GL = 0.5f * gL;
    const float gH = highPass_.g, GH = 0.5f * gH;
    const float gF = feedbackHighPass_.g, GF = 0.5f * gF;
    // One division per filter and block instead of one per sample.
    const float rL = 1.0f / (GL + 1.0f), rH = 1.0f / (GH + 1.0f), rF = 1.0f / (GF + 1.0f);
    for (size_t c = 0; c < Channels; ++c) {
        float* out = outDelayedSignal[c].BeginWrite(n);
        const float* x = inSignal[c].GetSamples();
        const size_t xs = inSignal[c].ReadsSingleValue() ? 0 : 1;
        if (!haveLines) {
            for (size_t i = 0; i < n; ++i) out[i] = 0.0f;
            continue;
        }
        DelayLine& line = line_[c];
        Interpolator& reader = reader_[c];
        const bool returnConnected = inFeedbackSignal[c].IsConnected();
        const float* f = inFeedbackSignal[c].GetSamples();
        const size_t fstride = inFeedbackSignal[c].ReadsSingleValue() ? 0 : 1;
        float sL = lowPass_.state[c], sH = highPass_.state[c], sF = feedbackHighPass_.state[c];
        uint64_t w = writePosition_;
        float gain = fb0;
        for (size_t i = 0; i < n; ++i) {
            const float y = reader.ReadSample();
            float u = y + 1e-22f;
            const float lp = (GL * u + sL) * rL;
            sL += gL * (u - lp);
            const float a = lowPassBypassed ? y : lp;
            u = a + 1e-22f;
            const float l = (GH * u + sH) * rH;
            const float hp = u - l;
            sH += gH * hp;
            const float wv = highPassBypassed ? a : hp;

            line.Write(w, DelaySoftClip(x[i * xs]));
            if (returnConnected) {
                float r = f[i * fstride];
                if (filterExternalFeedback) {
                    const float uf = r + 1e-22f;
                    const float lf = (GF * uf + sF) * rF;
                    r = uf - lf;
                    sF += gF * r;
                }
                const uint64_t slot = (w + line.Size() - n) & mask;
                line.Write(slot, line.Read(slot) + DelaySoftClip(r * gain));
            } else {
                line.Samples()[w & mask] += DelaySoftClip(wv * gain);   // the slot just written
            }
            out[i] = wv;
            w = (w + 1) & mask;
            gain += fbStep;
        }
        lowPass_.state[c] = sL;
        highPass_.state[c] = sH;
        feedbackHighPass_.state[c] = sF;
    }

    // 16. Advance and mix.
    if (haveLines) writePosition_ = (writePosition_ + n) & mask;
    if (dry0 != 0.0f || dry1 != 0.0f) {
        const float step = 1.0f / float(n ? n : 1);
        for (size_t c = 0; c < Channels; ++c) {
            const float* x = inSignal[c].GetSamples();
            float spread[kMaxBlockSize];
            if (inSignal[c].ReadsSingleValue()) {
                for (size_t i = 0; i < n; ++i) spread[i] = x[0];
                x = spread;
            }
            outDelayedSignal[c].MixWith(x, n, {dry0, (dry1 - dry0) * step}, {wet0, (wet1 - wet0) * step});
        }
    }
}

}  // namespace qc4
