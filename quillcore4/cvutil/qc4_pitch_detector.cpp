/*
 * Tracks the pitch of a single voice and turns it into a CV, gate and trigger. Each block is
 * high-passed and low-passed into a buffer, which the core then scans for rising zero crossings,
 * so the filters must run before the core. The core averages its last four period estimates and
 * publishes the mean only while they agree. The outer stage smooths that pitch, fires a trigger on
 * a jump and keeps the gate up for a hold time.
 */
#include "quillcore4/cvutil/qc4_pitch_detector.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {

constexpr float kTwoPi = 6.28318530718f;
// A pitch jump larger than half a semitone is a new note.
constexpr float kNewNoteDistance = 1.0f / 24.0f;
// Four periods of 0 V in seconds: 4 / kMiddleC.
constexpr float kFourPeriodsAtZeroVolt = 0.015289024f;

}  // namespace

PitchDetectorCore::PitchDetectorCore(float sampleRate) : ModuleBase(sampleRate) {}

void PitchDetectorCore::Process(size_t n) {
    const float fs = sampleRate_;
    if (changed_) {
        changed_ = false;
        minimumHold_ = 0.0f;
        armed_ = false;
        counter_ = 0.0f;
    }
    decay_ = decayRate * kTwoPi / fs;
    // Taken before the loop because the flag is updated only after it: a pitch accepted in this
    // block can raise the valid output in the next block at the earliest.
    const bool validAtStart = validFlag_;
    bool newEstimate = false;
    const float* x = in.GetSamples();
    const bool single = in.ReadsSingleValue();
    for (size_t i = 0; i < n; ++i) {
        const float f = single ? x[0] : x[i];
        counter_ += 1.0f;
        // The hold follows a new minimum at once and otherwise shrinks towards 0, so the re-arm
        // threshold adapts when the signal gets quieter.
        if (f < minimumHold_)
            minimumHold_ = f;
        else
            minimumHold_ = minimumHold_ / (1.0f + decay_);
        if (!armed_ && f > 0.0f) {
            // The part of the last sample interval that lies after the crossing.
            const float frac = f / (f - previous_);
            // Interpolation places the crossing between two samples: from -1 to 3, frac is 0.75,
            // so the period ends 0.75 samples before this one and the next count starts at 0.75.
            const float period = counter_ - frac;
            // Volts per octave with middle C at 0: halving the period adds 1 V.
            ring_[ringIndex_] = std::log2((fs / kMiddleC) / period);
            ringIndex_ = (ringIndex_ + 1) & 3u;
            counter_ = frac;
            armed_ = true;
            validityHold_ = 0.5f * fs;
            newEstimate = true;
        }
        // While armed_ is set, further crossings are ignored until the signal dips near its held
        // minimum, which keeps small ripples around zero from counting as periods.
        if (armed_ && !(f > minimumHold_ * thresholdRatio)) armed_ = false;
        previous_ = f;
        if (validAtStart)
            validityHold_ = validityHold_ > 1.0f ? validityHold_ - 1.0f : 0.0f;
        else
            validityHold_ = 0.0f;
    }
    valid.Set(n != 0 && validityHold_ != 0.0f ? 10.0f : 0.0f);
    if (newEstimate) {
        const float lo = std::min(std::min(ring_[0], ring_[1]), std::min(ring_[2], ring_[3]));
        const float hi = std::max(std::max(ring_[0], ring_[1]), std::max(ring_[2], ring_[3]));
        if (hi - lo > largestSpread) {
            validFlag_ = false;
        } else {
            const float mean = (ring_[0] + ring_[1] + ring_[2] + ring_[3]) * 0.25f;
            if (mean >= lowestPitch && mean <= highestPitch) {
                pitch.Set(mean);
                validFlag_ = true;
            } else {
                validFlag_ = false;
            }
        }
    }
}

void PitchDetector::OnePole::Set(float fs, float fc) {
    rate = fs;
    cutoff = fc;
    // Twice the prewarped tangent gain of a trapezoidal one-pole; Process halves it for the solve
    // and uses it whole for the state update. Callers cap the cutoff at 0.499 of the rate because
    // the tangent diverges at one half.
    g = 2.0f * std::tan(3.14159265359f * fc / fs);
}

PitchDetector::PitchDetector(float sampleRate) : ModuleBase(sampleRate) {
    core.thresholdRatio = 0.9f;
    core.decayRate = 3.0f;
    core.lowestPitch = -3.8f;
    core.highestPitch = 4.05f;
    core.largestSpread = 1.0f / 12.0f;
    core.in.ReadFrom(&filtered);
    ComputeSmoother(44100.0f);
}

void PitchDetector::ComputeSmoother(float fs) {
    smootherRate_ = fs;
    // Makes the remaining distance fall to a thousandth within the smoother time: 5 ms at 44100 Hz
    // is 220.5 samples, so k is about 0.969.
    smootherK_ = std::exp(-kSmootherLn1000 / (smootherTime_ * fs));
    smootherOneMinusK_ = 1.0f - smootherK_;
}

void PitchDetector::Process(size_t n) {
    const float fs = sampleRate_;
    const bool cutoffChanged = inLowPassCutoff.HasChanged();
    const float fL = kMiddleC * std::exp2(inLowPassCutoff.Read());
    if (changed_) {
        changed_ = false;
        highPass_.Set(fs, std::min(0.499f * fs, 10.0f));
        lowPass_.Set(fs, std::min(0.499f * fs, fL));
        highPass_.state = 0.0f;
        lowPass_.state = 0.0f;
        lastAccepted_ = 0.0f;
        smoothed_ = 0.0f;
        if (fs != smootherRate_) ComputeSmoother(fs);
        holdLeft_ = 0;
    }
    if (cutoffChanged) lowPass_.Set(fs, std::min(0.499f * fs, fL));

    const float* x = inAudio.GetSamples();
    const bool single = inAudio.ReadsSingleValue();
    float* out = filtered.BeginWrite(n);
    const float gh = highPass_.g, Gh = 0.5f * gh;
    const float gl = lowPass_.g, Gl = 0.5f * gl;
    float sh = highPass_.state, sl = lowPass_.state;
    for (size_t i = 0; i < n; ++i) {
        // The tiny offset keeps the filter state out of the slow denormal range when the input
        // goes silent.
        const float u = (single ? x[0] : x[i]) + 1e-22f;
        const float l = (Gh * u + sh) / (Gh + 1.0f);
        const float h = u - l;
        sh += gh * h;
        const float u2 = h + 1e-22f;
        const float lp = (Gl * u2 + sl) / (Gl + 1.0f);
        sl += gl * (u2 - lp);
        out[i] = std::clamp(lp, -25.0f, 25.0f);
    }
    highPass_.state = sh;
    lowPass_.state = sl;

    core.Process(n);

    const bool valid = core.valid.Get() >= 2.0f;
    // Without a valid pitch the last accepted one stays the target, so the CV holds its note.
    float d = lastAccepted_;
    float trigger = 0.0f;
    if (valid) {
        d = core.pitch.Get();
        // A jump above half a semitone skips the smoother and triggers; less than that glides. The
        // reference moves with each valid block, so a slow drift never triggers, however far it
        // goes.
        if (std::fabs(d - lastAccepted_) > kNewNoteDistance) {
            smoothed_ = d;
            trigger = 10.0f;
        }
        lastAccepted_ = d;
    }
    for (size_t i = 0; i < n; ++i) {
        if (d == 0.0f && std::fabs(smoothed_) < 1e-7f)
            smoothed_ = 0.0f;
        else
            smoothed_ = smootherOneMinusK_ * d + smootherK_ * smoothed_;
    }
    outPitch.Set(smoothed_);

    uint64_t h = holdLeft_;
    if (valid) {
        const double holdSeconds = std::exp2(double(inHoldTime.Read())) / 1000.0;
        // The gate must outlast four periods of a low note: at -2 V they take about 61 ms, which
        // overrides the default 10 ms hold.
        const double periods = double(kFourPeriodsAtZeroVolt) * std::exp2(-double(smoothed_));
        const double seconds = std::max(holdSeconds, periods);
        const double samples = seconds * double(fs) + 0.5;
        // Beyond 2^62 samples (or NaN) the hold is as good as endless.
        h = samples >= 0.0 ? (samples < 4.6e18 ? uint64_t(samples) : uint64_t(4.6e18)) : 0;
    }
    outGate.Set(h != 0 ? 10.0f : 0.0f);
    // Each valid block reloads the hold, and the rest is counted down in whole blocks: 480 samples
    // with blocks of 128 leave 352, 224, 96, then 0, so the gate stays up for three blocks after
    // the last valid one.
    holdLeft_ = h >= n ? h - n : 0;
    outTrigger.Set(trigger);
    outLed.Set(trigger);
}

}  // namespace qc4
