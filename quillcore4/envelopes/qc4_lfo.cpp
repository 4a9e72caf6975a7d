#include "quillcore4/envelopes/qc4_lfo.h"

#include <algorithm>
#include <cmath>

#include "platform/kiv_random.h"

namespace qc4 {

namespace {

// The value now and the value to ramp from: the present one after a reset or a change mark, or
// when the recorded one is the "no value yet" marker.
float ReadWithPrevious(InputVar& v, float& previous) {
    const float current = v.Peek();
    if (v.changedMark != 0.0f || (v.lastValue <= -90000.0f && current > -90000.0f))
        previous = current;
    else
        previous = v.lastValue;
    v.lastValue = current;
    v.changedMark = 0.0f;
    return current;
}

float PhaseOffset(float value) {
    float p = std::fmod(value / 10.0f, 1.0f);
    if (p < 0.0f) p += 1.0f;
    return p;
}

// First half of the cycle squeezed into the fraction w of it.
float ShapePhase(float p, float w) {
    if (p < w) return 0.5f * p / w;
    return 0.5f + 0.5f * (p - w) / (1.0f - w);
}

}  // namespace

LFO::LFO(float sampleRate) : ModuleBase(sampleRate), generator(kiv::RandomWord()) {}

float LFO::FoldPulseWidth(float w) {
    // Reflection at 0 and 1 is a triangle fold of period 2. A closed form, so that huge or
    // infinite values cannot keep it reflecting forever; a value without a place in the
    // cycle takes the middle.
    if (!std::isfinite(w)) return 0.5f;
    float r = std::fmod(std::fabs(w), 2.0f);
    if (r > 1.0f) r = 2.0f - r;
    return r;
}

void LFO::Process(size_t frames) {
    const bool resetRequest = changed_;
    changed_ = false;

    const float n = float(frames);
    float f = std::exp2(frequency.Read());
    f = std::min(f, 0.5f * sampleRate_ / n);
    f = std::max(f, 1e-10f);

    float previousOffset;
    const float P = PhaseOffset(ReadWithPrevious(phaseOffset, previousOffset));
    const float P0 = PhaseOffset(previousOffset);

    const float A = std::clamp(amplitude.Read() / 10.0f, -2.0f, 2.0f) * 5.0f;
    const float r = std::clamp(random.Read() / 10.0f, 0.0f, 1.0f);
    const float W = FoldPulseWidth(pulseWidth.Read() / 10.0f);

    const bool was = reset.lastValue >= 2.0f;
    const bool resetRose = reset.Read() >= 2.0f && !was;

    if (resetRequest || resetRose) {
        startPending = true;
        restart = true;
        top = 1.0f - DrawFraction(r);
        bottom = -1.0f + DrawFraction(r);
        nextTop = 1.0f - DrawFraction(r);
    }

    bool wrapped = false;
    if (firstRun) {
        phase = phase + P;
        firstRun = false;
        restart = false;
    } else if (restart) {
        restart = false;
        phase = P;
    } else if (P != P0) {
        phase = phase + P - P0;
        if (phase < 0.0f) phase += 1.0f;
    }
    if (phase >= 1.0f) {
        while (phase >= 1.0f) phase -= 1.0f;
        if (P != P0) wrapped = true;
    }

    const float p = phase;
    const float E = W == 0.5f ? p : ShapePhase(p, W);

    // Neither part of the rectangle may be shorter than 2 ms.
    float F = W;
    if (W / f < 0.002f) F = 0.002f * f;
    if ((1.0f - W) / f < 0.002f) F = 1.0f - 0.002f * f;
    const float G = W == 0.5f ? E : ShapePhase(p, F);

    const float soc = startPending ? 10.0f : 0.0f;
    startPending = false;
    const float q0 = std::fmod(1.0f - P + p, 1.0f);

    phase = phase + f * n / sampleRate_;
    if (phase >= 1.0f) {
        while (phase >= 1.0f) phase -= 1.0f;
        wrapped = true;
    }
    const float q1 = std::fmod(1.0f - P + phase, 1.0f);
    if (q1 < q0) startPending = true;

    float s, X, Y;
    if (E < 0.5f) {
        s = -0.5f;
        X = top;
        Y = top;
    } else {
        s = 0.5f;
        X = nextTop;
        Y = bottom;
    }
    const float sineValue = A * ((0.5f * std::cos(6.2831853f * E) + s) * (X - bottom) + Y);
    const float t = E <= 0.5f ? 1.0f - 4.0f * E : 4.0f * E - 3.0f;
    const float triangleValue = A * ((0.5f * t + s) * (X - bottom) + Y);
    const float rectangleValue = G < 0.5f ? A * top : A * bottom;

    sine.Set(sineValue);
    triangle.Set(triangleValue);
    rectangle.Set(rectangleValue);
    startOfCycle.Set(soc);
    sineLed.Set(std::clamp(sineValue + 5.0f, 0.0f, 10.0f));
    triangleLed.Set(std::clamp(triangleValue + 5.0f, 0.0f, 10.0f));
    rectangleLed.Set(std::clamp(rectangleValue + 5.0f, 0.0f, 10.0f));
    startOfCycleLed.Set(soc);

    if (wrapped) {
        // Every cycle starts where the previous one ended.
        top = nextTop;
        bottom = -1.0f + DrawFraction(r);
        nextTop = 1.0f - DrawFraction(r);
    }
}

}  // namespace qc4
