/*
 * Shifts pitch in the time domain, block by block. Process reads the controls, takes the input
 * pitch from the knob or the detector, and turns it into one period and one drift shared by all
 * channels. Each channel then writes its input into its own ring and mixes two ReadHalfPast taps.
 * Ring contents, offset and write index carry over between blocks, so blocks must be processed in
 * order.
 */
#include "quillcore4/delays/qc4_pitch_shifter.h"

#include <cmath>
#include <cstring>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {


// The ring read at delay H + 0.5: quadratic Lagrange through the samples at delays k, k + 1 and
// k + 2 (k = floor(H)) behind index now.
inline float ReadHalfPast(const float* ring, uint64_t now, float h) {
    constexpr uint64_t mask = 8191;
    const float kf = std::floor(h);
    const float d = h - kf;
    const uint64_t k = uint64_t(int64_t(kf));
    // The unsigned subtraction may wrap below zero; masking still lands on the right slot because
    // the ring length is a power of two. At d = 0.5 the weights are 0, 1, 0 and s1 comes back
    // exactly.
    const float s0 = ring[(now - k) & mask];
    const float s1 = ring[(now - k - 1) & mask];
    const float s2 = ring[(now - k - 2) & mask];
    return (d - 0.5f) * (d - 1.5f) * 0.5f * s0 - (d + 0.5f) * (d - 1.5f) * s1 + (d + 0.5f) * (d - 0.5f) * 0.5f * s2;
}

}  // namespace

template <size_t Channels>
PitchShifter<Channels>::PitchShifter(float sampleRate) : ModuleBase(sampleRate) {
    detector.inLowPassCutoff.value = -1.3875036f;   // 100 Hz
    // The value is log2 of milliseconds: 2^5.9069 is about 60.
    detector.inHoldTime.value = 5.9068904f;         // 60 ms
    std::memset(ring_, 0, sizeof ring_);
    for (size_t c = 0; c < Channels; ++c) {
        offset_[c] = 0.0f;
        write_[c] = 0;
    }
}

template <size_t Channels>
void PitchShifter<Channels>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;

    // 1. Controls.
    float mode = inInputFrequencyMode.Read();
    if (!(mode >= -16777216.0f)) mode = -16777216.0f;   // NaN too
    if (mode > 16777216.0f) mode = 16777216.0f;
    // Rounding puts the switch point at half a unit: 0.4 is automatic, 0.5 manual.
    const bool manual = std::round(mode) != 0.0f;
    const float manualPitch = inInputFrequency.Read();
    const float shift = inShiftAmount.Read();
    const float fine = inShiftAmountFine.Read();

    // 2. Reset.
    if (changed_) {
        changed_ = false;
        std::memset(ring_, 0, sizeof ring_);
        for (size_t c = 0; c < Channels; ++c) {
            offset_[c] = 0.0f;
            write_[c] = 0;
        }
    }

    // 3. Input pitch.
    float v;
    if (manual) {
        v = manualPitch;
        outAutoDetectLed.Set(0.0f);
    } else {
        InputBuffer* listen = &inAudio[0];
        if (Channels > 1 && !inAudio[0].IsConnected() && inAudio[1].IsConnected()) listen = &inAudio[1];
        detector.inAudio.forward = listen;
        detector.Process(n);
        float g = detector.outGate.Get();
        g = g < 0.0f ? 0.0f : (g > 10.0f ? 10.0f : g);
        outAutoDetectLed.Set(g);
        v = detector.outPitch.Get();
    }

    // 4. Ratio and period. The period is held where both taps stay inside the ring.
    const float r = std::exp2(shift + fine / 60.0f);
    float p = fs / (kMiddleC * std::exp2(v));
    if (!(p >= kShortestPeriod)) p = kShortestPeriod;   // NaN too
    if (p > kLongestPeriod) p = kLongestPeriod;
    period_ = p;
    // An octave up gives r = 2 and a drift of -1, so the taps close in on the newest sample by one
    // each step. An infinite or NaN ratio leaves the offset still.
    const float drift = std::isfinite(r) ? 1.0f - r : 0.0f;

    // 5-6. Channels.
    for (size_t c = 0; c < Channels; ++c) {
        float* ring = ring_[c];
        if (!inAudio[c].IsConnected()) {
            OutputBuffer* b = outAudio[c].Last();
            if (b->knownZeroFrames < kMaxBlockSize)
                for (float& s : b->samples) s = 0.0f;
            b->knownZeroFrames = kMaxBlockSize;
            b->frames = kMaxBlockSize;
            // Clearing the ring keeps old audio from sounding when the input is connected again.
            std::memset(ring, 0, sizeof ring_[c]);
            continue;
        }
        float* out = outAudio[c].BeginWrite(n);
        const float* x = inAudio[c].GetSamples();
        const size_t xs = inAudio[c].ReadsSingleValue() ? 0 : 1;
        const uint64_t w = write_[c];
        float h = offset_[c];
        for (size_t i = 0; i < n; ++i) {
            const uint64_t now = (w + i) & (kRingSize - 1);
            // Written before the taps read, since an offset below 1 already uses the newest
            // sample.
            ring[now] = x[i * xs];
            h += drift;
            if (h < 0.0f)
                h += p;
            else if (h > p)
                h -= p;
            // A drift of more than a period per sample: one wrap is not enough.
            if (!(h >= 0.0f && h <= p)) {
                // Also reached when the period shrinks between blocks: h = 950 with p = 100 and no
                // drift becomes 850 above, then 50 here.
                h = std::isfinite(h) ? h - p * std::floor(h / p) : 0.0f;
                if (!(h >= 0.0f && h <= p)) h = 0.0f;
            }
            const float a = ReadHalfPast(ring, now, h);
            const float b = ReadHalfPast(ring, now, h + p);
            // At h = 0 only b sounds, at h = p only a, and both then read delay p + 0.5, so
            // wrapping doesn't jump.
            out[i] = b + (h / p) * (a - b);
        }
        offset_[c] = h;
        write_[c] = (w + n) & (kRingSize - 1);
    }

    // 7. Mono rule.
    if (Channels > 1 && inAudio[0].IsConnected() && !inAudio[1].IsConnected()) CopyBlock(outAudio[1], outAudio[0], n);
}

template class PitchShifter<2>;

}  // namespace qc4
