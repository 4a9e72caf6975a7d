#include "quillcore4/generators/qc4_classic_vco.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>
#include <type_traits>

#include "quillcore4/blocks/qc4_block_choice.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {

constexpr double kTwoPi = 6.2831854820251465;   // 2 pi rounded to single precision
constexpr float kTwoPiF = 6.2831855f;
constexpr float kThird = 0.33333334f;
constexpr float kSyncThreshold = 0.2f;

double Triangle(double x) { return x < 0.5 ? 1.0 - 4.0 * x : 4.0 * x - 3.0; }
float TriangleF(float x) { return x < 0.5f ? 1.0f - 4.0f * x : 4.0f * x - 3.0f; }

// Generator::Take once priming is over (s0 holds a finished sample).
[[gnu::always_inline]] inline float TakeSettled(ClassicOscillator::Generator& g) {
    const float v = g.s0;
    g.s0 = g.s1;
    g.s1 = 0.0f;
    return v;
}

// Phase increment of one sample: the increment at rest D moved by the FM sample at depth K.
double Increment(double D, double K, float fm) {
    double P = D + K * D * double(fm);
    if (!std::isfinite(P)) P = D;   // a non-finite FM sample would freeze the phase at NaN
    return P;
}

// An audio input's block as the sample loops read it, from one walk of its chain: what
// GetSamples and ReadsSingleValue give (stride 0: one value for the block), and whether every
// sample has the same bits (one value, or a source known to be silent over the n samples, as
// an unwired input reads).
struct BlockInput {
    const float* samples;
    size_t stride;
    bool held;
};
[[gnu::always_inline]] inline BlockInput ReadBlockInput(const InputBuffer& input, size_t n) {
    const InputBuffer* b = input.Last();
    if (b->variableInput) return {b->variableInput->Last()->source, 0, true};
    if (b->direct) return {b->direct, b->variableSource ? size_t(0) : size_t(1), b->variableSource};
    const OutputBuffer* source = b->currentSource->Last();
    if (b->variableSource) return {source->samples, 0, true};
    return {source->samples, 1, source->knownZeroFrames >= n};
}

// Folds w back into [0.05, 0.95] by reflecting at both ends. Each round trip moves w by 1.8,
// so values far outside (from a runaway CV) are folded arithmetically instead of by looping.
float ReflectWidth(float w) {
    if (std::isnan(w)) return 0.5f;
    for (int round = 0; round < 16; ++round) {
        if (!(w < 0.05f || w > 0.95f)) return w;
        if (w > 0.95f) w = 1.9f - w;
        if (w < 0.05f) w = 0.1f - w;
    }
    if (!(w < 0.05f || w > 0.95f)) return w;
    double r = std::fmod(double(w) - 0.05, 1.8);
    if (r < 0.0) r += 1.8;
    if (r > 0.9) r = 1.8 - r;
    return float(0.05 + r);
}

}  // namespace

float ClassicOscillator::PitchToHertz(float coarse, float modular, float fine, float hertz) {
    float f = kMiddleC * std::exp2(coarse + modular + fine / 60.0f) + hertz;
    if (f > 13000.0f) f = 13000.0f;
    if (!(f >= 1e-6f)) f = 1e-6f;   // also catches NaN
    return f;
}

// --- Generators -------------------------------------------------------------------------------

namespace {

// File-local and always inlined: a call per sample costs as much as the saw's own arithmetic
// (the members below may be interposed).
using Generator = ClassicOscillator::Generator;
using Interval = ClassicOscillator::Interval;

[[gnu::always_inline]] inline void StepPulseOf(Generator& g, const Interval& p, double width, bool sync, double d) {
    if (g.heldWidth < 0.0) g.heldWidth = width;
    if (p.wrap) g.heldWidth = width;   // the width changes only at the start of a period
    const float o = float(sync ? width : g.heldWidth);
    const bool rising = p.a < o && o < p.e;
    const double t = rising ? (o - p.a) / p.b : 0.0;
    if (!sync) {
        if (p.wrap) g.AddStep(-2.0, p.m);
        if (rising) g.AddStep(2.0, t);
        g.AddNaive(p.l < o ? -1.0 : 1.0);
        return;
    }
    if (p.a < o) {
        if (rising && t < d) {
            g.AddStep(2.0, t);
            g.AddStep(-2.0, d);
        }
    } else {
        g.AddStep(-2.0, p.wrap ? p.m : d);
    }
    g.AddNaive(-1.0);
}

[[gnu::always_inline]] inline void StepSawOf(Generator& g, const Interval& p, bool sync, double d) {
    if (!sync) {
        if (p.wrap) g.AddStep(-2.0, p.m);
        g.AddNaive(2.0 * p.l - 1.0);
        return;
    }
    if (p.wrap && p.m < d) g.AddStep(-2.0, p.m);
    const double v = ClassicOscillator::WrapPhase(p.a + d * p.b);
    const float reset = float(2.0 * v - 1.0);
    if (reset != -1.0f) g.AddStep(-1.0 - reset, d);
    g.AddNaive(2.0 * ClassicOscillator::WrapPhase((1.0 - d) * p.b) - 1.0);
}

[[gnu::always_inline]] inline void StepTriangleOf(Generator& g, const Interval& p, bool sync, double d) {
    // c/6 of the corners: -8b at the peak (phase 0), +8b at the trough (phase 0.5).
    const float peak = float(-4.0 * p.b) * kThird;
    const float trough = float(4.0 * p.b) * kThird;
    const bool hasTrough = !p.wrap && p.a < 0.5 && 0.5 < p.e;
    const double h = hasTrough ? (0.5 - p.a) / p.b : 0.0;
    if (!sync) {
        if (p.wrap)
            g.AddCorner(peak, p.m);
        else if (hasTrough)
            g.AddCorner(trough, h);
        g.AddNaive(Triangle(p.l));
        return;
    }
    if (p.wrap && p.m < d)
        g.AddCorner(peak, p.m);
    else if (hasTrough && h < d)
        g.AddCorner(trough, h);
    const double v = ClassicOscillator::WrapPhase(p.a + d * p.b);
    if (v > 0.5) g.AddCorner(peak, d);   // rising before the reset, falling after it
    const float x = TriangleF(float(v));
    if (x != 1.0f) g.AddStep(1.0 - x, d);
    g.AddNaive(Triangle(ClassicOscillator::WrapPhase((1.0 - d) * p.b)));
}

[[gnu::always_inline]] inline void StepSineOf(Generator& g, const Interval& p, bool sync, double d) {
    if (!sync) {
        float x = float(p.e);
        if (x >= 1.0f) {
            x -= 1.0f;
            if (x >= 1.0f) x = float(ClassicOscillator::WrapPhase(double(x)));
        }
        g.AddNaive(std::cos(kTwoPiF * x));
        return;
    }
    const double v = ClassicOscillator::WrapPhase(p.a + d * p.b);
    const double after = p.b * (1.0 - d);
    const double sv = std::sin(kTwoPi * v);
    const double sa = std::sin(kTwoPi * after);
    if (v > 0.5 && sv * sa < 0.0) {
        const float s = float((sv - sa) * kThird);
        g.AddCorner(s, d);
    }
    const float x = std::cos(float(kTwoPi * v));
    if (x != 1.0f) g.AddStep(1.0 - x, d);
    g.AddNaive(std::cos(kTwoPi * after));
}

}  // namespace

void ClassicOscillator::Generator::StepPulse(const Interval& p, double width, bool sync, double d) {
    StepPulseOf(*this, p, width, sync, d);
}
void ClassicOscillator::Generator::StepSaw(const Interval& p, bool sync, double d) { StepSawOf(*this, p, sync, d); }
void ClassicOscillator::Generator::StepTriangle(const Interval& p, bool sync, double d) {
    StepTriangleOf(*this, p, sync, d);
}
void ClassicOscillator::Generator::StepSine(const Interval& p, bool sync, double d) { StepSineOf(*this, p, sync, d); }

// --- Block process ----------------------------------------------------------------------------

void ClassicOscillator::Restart() {
    phase_ = 0.0;
    subPhase_ = 0.0;
    previousSync_ = 0.0f;
    for (Generator* g : Generators()) g->Restart();
    current_ = kAllWaveforms;
}

void ClassicOscillator::Step(Waveform w, const Interval& main, const Interval& sub, double width, bool sync,
                             double d) {
    switch (w) {
        case kSine: StepSineOf(sine_, main, sync, d); break;
        case kTriangle: StepTriangleOf(tri_, main, sync, d); break;
        case kSaw: StepSawOf(saw_, main, sync, d); break;
        case kRectangle: StepPulseOf(rect_, main, width, sync, d); break;
        case kSub: StepPulseOf(sub_, sub, 0.5, sync, d); break;
        default: break;
    }
}

void ClassicOscillator::CatchUp(unsigned wanted) {
    const unsigned behind = wanted & ~current_;
    if (behind == 0) return;
    // The slots after a sample hold only what that sample's step put into the newer slot (the
    // older one has been taken), so repeating the last step on empty slots restores them.
    const Interval main = Interval::Make(last_.phase, last_.increment);
    const std::array<Generator*, kWaveformCount> generators = Generators();
    for (size_t w = 0; w < kWaveformCount; ++w) {
        if (!(behind & (1u << w))) continue;
        Generator& g = *generators[w];
        g.s0 = 0.0f;
        g.s1 = 0.0f;
        g.priming = 0;
        if (w == kSub)
            StepPulseOf(g, Interval::Make(last_.subPhase, last_.increment * 0.5), 0.5, last_.sync, last_.d);
        else
            Step(Waveform(w), main, main, last_.width, last_.sync, last_.d);
        g.s0 = g.s1;
        g.s1 = 0.0f;
        current_ |= 1u << w;
    }
}

bool ClassicOscillator::SameStateAs(const ClassicOscillator& other) const {
    auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto sameGenerator = [&](const Generator& a, const Generator& b) {
        return same(a.s0, b.s0) && same(a.s1, b.s1) && a.priming == b.priming && same(a.heldWidth, b.heldWidth);
    };
    const StepInputs& l = last_;
    const StepInputs& o = other.last_;
    return same(phase_, other.phase_) && same(subPhase_, other.subPhase_) &&
           same(previousSync_, other.previousSync_) && sameGenerator(sine_, other.sine_) &&
           sameGenerator(tri_, other.tri_) && sameGenerator(saw_, other.saw_) && sameGenerator(rect_, other.rect_) &&
           sameGenerator(sub_, other.sub_) && current_ == other.current_ && same(l.phase, o.phase) &&
           same(l.subPhase, o.subPhase) && same(l.increment, o.increment) && same(l.d, o.d) &&
           same(l.width, o.width) && l.sync == o.sync;
}

[[gnu::always_inline]] inline bool ClassicOscillator::SteadyFrom(size_t begin, BlockSettings& k,
                                                                  double depth) const {
    // The sample before begin took the held sync value as its previous one, so no later sample
    // can rise through the threshold; sample 0 follows the last block's value instead.
    if (!shortcutSteadyIncrement || !k.syncHeld) return false;
    if (begin == 0 && previousSync_ < kSyncThreshold && k.sync[0] >= kSyncThreshold) return false;
    // A slot still priming after a restart must take its first value on the way that checks it.
    if ((sine_.priming | tri_.priming | saw_.priming | rect_.priming | sub_.priming) != 0) return false;
    // Each sample adds the depth step; if that leaves the bits alone once, it does for them all.
    const double next = depth + k.depthStep;
    if (std::memcmp(&next, &depth, sizeof depth) != 0) return false;
    // Audio-rate FM moves the increment unless the depth is zero: K * D * fm is then a zero (D +
    // that is D unless D is itself a zero) or NaN (replaced by D).
    if (!k.fmHeld && !(depth == 0.0 && k.D != 0.0)) return false;
    k.steadyIncrement = Increment(k.D, depth, k.fm[begin * k.fmStride]);
    return true;
}

template <int Only, bool Steady>
void ClassicOscillator::RunSamples(size_t begin, size_t n, const BlockSettings& k, const bool* read, float* const* y,
                                   double& depth) {
    double phase = phase_, subPhase = subPhase_, K = depth;
    float previous = previousSync_;
    // The slots in locals: as members, every output store could alias them and each sample
    // would wait for the last one's slots to come back from memory.
    constexpr bool kInPlace = Only == kAllWaveformsInPlace;
    using Slots = std::conditional_t<kInPlace, Generator&, Generator>;
    Slots sine = sine_, tri = tri_, saw = saw_, rect = rect_, sub = sub_;
    // After the first sample every slot has been taken once, so a steady loop skips the check.
    auto take = [](Generator& g) __attribute__((always_inline)) { return Steady ? TakeSettled(g) : g.Take(); };
    // One sample; last: it is sample n - 1, whose step inputs are kept.
    auto sample = [&](size_t i, bool last) __attribute__((always_inline)) {
        bool event = false;
        double d = 0.0;
        double P;
        if constexpr (Steady) {
            P = k.steadyIncrement;
        } else {
            const float x = k.sync[i * k.syncStride];
            event = previous < kSyncThreshold && x >= kSyncThreshold;
            if (event) {
                d = (0.2 - double(previous)) / (double(x) - double(previous));
                if (!(d >= 0.0)) d = 0.0;   // an infinite previous sample
                if (d > 1.0) d = 1.0;
            }
            previous = x;
            P = Increment(k.D, K, k.fm[i * k.fmStride]);
        }

        const Interval main = Interval::Make(phase, P);
        if constexpr (Only == kSine) {
            StepSineOf(sine, main, event, d);
            y[kSine][i] = 5.0f * take(sine);
        } else if constexpr (Only == kTriangle) {
            StepTriangleOf(tri, main, event, d);
            y[kTriangle][i] = 5.0f * take(tri);
        } else if constexpr (Only == kSaw) {
            StepSawOf(saw, main, event, d);
            y[kSaw][i] = 5.0f * take(saw);
        } else if constexpr (Only == kRectangle) {
            StepPulseOf(rect, main, k.width, event, d);
            y[kRectangle][i] = 5.0f * take(rect);
        } else if constexpr (Only == kSub) {
            StepPulseOf(sub, Interval::Make(subPhase, P * 0.5), 0.5, event, d);
            y[kSub][i] = 5.0f * take(sub);
        } else {
            if (kInPlace || read[kRectangle]) {
                StepPulseOf(rect, main, k.width, event, d);
                y[kRectangle][i] = 5.0f * take(rect);
            }
            if (kInPlace || read[kSaw]) {
                StepSawOf(saw, main, event, d);
                y[kSaw][i] = 5.0f * take(saw);
            }
            if (kInPlace || read[kTriangle]) {
                StepTriangleOf(tri, main, event, d);
                y[kTriangle][i] = 5.0f * take(tri);
            }
            if (kInPlace || read[kSine]) {
                StepSineOf(sine, main, event, d);
                y[kSine][i] = 5.0f * take(sine);
            }
            if (kInPlace || read[kSub]) {
                StepPulseOf(sub, Interval::Make(subPhase, P * 0.5), 0.5, event, d);
                y[kSub][i] = 5.0f * take(sub);
            }
        }
        // The pulse width of an unread rectangle is still latched at each period start.
        if (Only != kRectangle && !kInPlace && (Only >= 0 || !read[kRectangle]) && main.wrap)
            rect.heldWidth = k.width;
        if (last) last_ = {phase, subPhase, P, d, k.width, event};

        if (event) {
            phase = WrapPhase(P * (1.0 - d));
            subPhase = P * (1.0 - d) / 2.0;
        } else {
            phase = main.l;   // WrapPhase(phase + P)
            subPhase += P * 0.5;
        }
        subPhase = WrapPhase(subPhase);
        if constexpr (!Steady) K += k.depthStep;   // a steady depth keeps its bits
    };
    if constexpr (Steady) {
        // The last sample apart, so that the others do not test for it.
        for (size_t i = begin; i + 1 < n; ++i) sample(i, false);
        if (begin < n) sample(n - 1, true);
    } else {
        for (size_t i = begin; i < n; ++i) sample(i, i + 1 == n);
    }
    if constexpr (!kInPlace) {
        sine_ = sine;
        tri_ = tri;
        saw_ = saw;
        rect_ = rect;
        sub_ = sub;
    }
    phase_ = phase;
    subPhase_ = subPhase;
    previousSync_ = previous;
    depth = K;
}

namespace {

// What a steady saw loop carries from sample to sample, for one oscillator. The newer slot is
// empty before each step (the take before emptied it), and 0 + v is v for every v a step adds to
// it (never -0), so it need not be carried.
struct SawLane {
    double phase;
    double subPhase;
    float s0;
};

// One sample of RunSamples<kSaw, true> for an increment P >= 0 (half of it: halfP); returns the
// finished sample before its gain. heldWidth: the unread rectangle's, latched to width on a wrap.
[[gnu::always_inline]] inline float SteadySawSample(SawLane& s, double P, double halfP, double width,
                                                    double& heldWidth) {
    const double e = s.phase + P;
    float v;
    if (__builtin_expect(e >= 1.0, 0)) {
        Generator g;
        g.s0 = s.s0;
        const Interval main = Interval::Make(s.phase, P);
        StepSawOf(g, main, false, 0.0);
        v = TakeSettled(g);
        s.s0 = g.s0;
        s.phase = main.l;
        heldWidth = width;
    } else {
        // No wrap, and e >= 0: WrapPhase(e) is e.
        v = s.s0;
        s.s0 = float(2.0 * e - 1.0);
        s.phase = e;
    }
    s.subPhase += halfP;
    if (s.subPhase >= 1.0) s.subPhase = ClassicOscillator::WrapPhase(s.subPhase);   // never below 0 here
    return v;
}

}  // namespace

void ClassicOscillator::RunSteadySaw(const SteadySawRun& run) {
    const double P = run.increment;
    const double halfP = P * 0.5;
    if (run.begin >= run.n) return;
    // The phase and the sub phase side by side in the lanes of one register.
    const __m128d increments = _mm_set_pd(halfP, P);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d phases = _mm_set_pd(subPhase_, phase_);
    float s0 = saw_.s0;
    float* y = run.y;
    auto sample = [&](size_t i) __attribute__((always_inline)) {
        SawLane s{_mm_cvtsd_f64(phases), _mm_cvtsd_f64(_mm_unpackhi_pd(phases, phases)), s0};
        y[i] = 5.0f * SteadySawSample(s, P, halfP, run.width, rect_.heldWidth);
        phases = _mm_set_pd(s.subPhase, s.phase);
        s0 = s.s0;
    };
    // Two samples at a time where neither phase wraps in either (as in RunSteadySawPair).
    auto twoSamples = [&](size_t i) __attribute__((always_inline)) {
        const __m128d next1 = _mm_add_pd(phases, increments);
        const __m128d next2 = _mm_add_pd(next1, increments);
        if (__builtin_expect(_mm_movemask_pd(_mm_cmpge_pd(next2, one)) != 0, 0)) {
            sample(i);
            sample(i + 1);
            return;
        }
        const float v1 = s0;
        const float v2 = float(2.0 * _mm_cvtsd_f64(next1) - 1.0);
        s0 = float(2.0 * _mm_cvtsd_f64(next2) - 1.0);
        phases = next2;
        y[i] = 5.0f * v1;
        y[i + 1] = 5.0f * v2;
    };
    size_t i = run.begin;
    for (; i + 2 < run.n; i += 2) twoSamples(i);
    for (; i + 1 < run.n; ++i) sample(i);
    last_ = {_mm_cvtsd_f64(phases), _mm_cvtsd_f64(_mm_unpackhi_pd(phases, phases)), P, 0.0, run.width, false};
    sample(run.n - 1);
    saw_.s0 = s0;
    saw_.s1 = 0.0f;
    phase_ = _mm_cvtsd_f64(phases);
    subPhase_ = _mm_cvtsd_f64(_mm_unpackhi_pd(phases, phases));
}

void ClassicOscillator::RunSteadySawPair(ClassicOscillator& a, const SteadySawRun& ra, ClassicOscillator& b,
                                         const SteadySawRun& rb) {
    // Lane 0 is a, lane 1 is b; every lane-wise operation rounds as its scalar twin does.
    const __m128d P = _mm_set_pd(rb.increment, ra.increment);
    const __m128d halfP = _mm_mul_pd(P, _mm_set1_pd(0.5));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128 gain = _mm_set1_ps(5.0f);
    __m128d phase = _mm_set_pd(b.phase_, a.phase_);
    __m128d sub = _mm_set_pd(b.subPhase_, a.subPhase_);
    __m128 s0 = _mm_set_ps(0.0f, 0.0f, b.saw_.s0, a.saw_.s0);
    float* ya = ra.y;
    float* yb = rb.y;
    const size_t n = ra.n;
    // A sample where either lane wraps its phase or its sub phase goes lane by lane (inlined, so
    // that the loop's registers need no home in memory).
    auto alone = [&](size_t i) __attribute__((always_inline)) {
        alignas(16) double ph[2], sp[2];
        alignas(16) float s[4];
        _mm_store_pd(ph, phase);
        _mm_store_pd(sp, sub);
        _mm_store_ps(s, s0);
        SawLane la{ph[0], sp[0], s[0]}, lb{ph[1], sp[1], s[1]};
        ya[i] = 5.0f * SteadySawSample(la, ra.increment, _mm_cvtsd_f64(halfP), ra.width, a.rect_.heldWidth);
        yb[i] = 5.0f * SteadySawSample(lb, rb.increment, _mm_cvtsd_f64(_mm_unpackhi_pd(halfP, halfP)), rb.width,
                                       b.rect_.heldWidth);
        phase = _mm_set_pd(lb.phase, la.phase);
        sub = _mm_set_pd(lb.subPhase, la.subPhase);
        s0 = _mm_set_ps(0.0f, 0.0f, lb.s0, la.s0);
    };
    auto sample = [&](size_t i) __attribute__((always_inline)) {
        const __m128d e = _mm_add_pd(phase, P);
        const __m128d nextSub = _mm_add_pd(sub, halfP);
        if (__builtin_expect(_mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(e, one), _mm_cmpge_pd(nextSub, one))) != 0, 0))
            return alone(i);
        const __m128 v = _mm_mul_ps(gain, s0);
        s0 = _mm_cvtpd_ps(_mm_sub_pd(_mm_add_pd(e, e), one));   // 2 e - 1
        phase = e;
        sub = nextSub;
        _mm_store_ss(ya + i, v);
        _mm_store_ss(yb + i, _mm_shuffle_ps(v, v, 1));
    };
    // Two samples at a time where neither lane wraps in either: each lane's two outputs then go
    // out in one store. The increments are not negative, so the second sample's phases are the
    // larger ones, and the phases never become NaN (finite increments, phases kept in [0, 1]).
    auto twoSamples = [&](size_t i) __attribute__((always_inline)) {
        const __m128d e1 = _mm_add_pd(phase, P);
        const __m128d sub1 = _mm_add_pd(sub, halfP);
        const __m128d e2 = _mm_add_pd(e1, P);
        const __m128d sub2 = _mm_add_pd(sub1, halfP);
        if (__builtin_expect(_mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(e2, one), _mm_cmpge_pd(sub2, one))) != 0, 0)) {
            sample(i);
            sample(i + 1);
            return;
        }
        const __m128 v1 = _mm_mul_ps(gain, s0);
        const __m128 s1 = _mm_cvtpd_ps(_mm_sub_pd(_mm_add_pd(e1, e1), one));
        const __m128 v2 = _mm_mul_ps(gain, s1);
        s0 = _mm_cvtpd_ps(_mm_sub_pd(_mm_add_pd(e2, e2), one));
        phase = e2;
        sub = sub2;
        const __m128 rows = _mm_unpacklo_ps(v1, v2);   // a's two samples, then b's
        _mm_storel_pi(reinterpret_cast<__m64*>(ya + i), rows);
        _mm_storeh_pi(reinterpret_cast<__m64*>(yb + i), rows);
    };
    const size_t begin = ra.begin;
    if (begin >= n) return;
    size_t i = begin;
    for (; i + 2 < n; i += 2) twoSamples(i);
    for (; i + 1 < n; ++i) sample(i);
    alignas(16) double ph[2], sp[2];
    _mm_store_pd(ph, phase);
    _mm_store_pd(sp, sub);
    a.last_ = {ph[0], sp[0], ra.increment, 0.0, ra.width, false};
    b.last_ = {ph[1], sp[1], rb.increment, 0.0, rb.width, false};
    sample(n - 1);
    alignas(16) float s[4];
    _mm_store_pd(ph, phase);
    _mm_store_pd(sp, sub);
    _mm_store_ps(s, s0);
    a.phase_ = ph[0];
    b.phase_ = ph[1];
    a.subPhase_ = sp[0];
    b.subPhase_ = sp[1];
    a.saw_.s0 = s[0];
    b.saw_.s0 = s[1];
    a.saw_.s1 = 0.0f;
    b.saw_.s1 = 0.0f;
}

void ClassicOscillator::ProcessVoices(ClassicOscillator* const* voices, size_t count, size_t n) {
    // A voice whose steady saw loop waits for a partner over the same samples.
    ClassicOscillator* waiting = nullptr;
    SteadySawRun waitingRun;
    for (size_t v = 0; v < count; ++v) {
        SteadySawRun run;
        if (!voices[v]->BeginBlock(n, run)) continue;
        if (waiting && waitingRun.begin == run.begin && waitingRun.n == run.n) {
            RunSteadySawPair(*waiting, waitingRun, *voices[v], run);
            waiting = nullptr;
            continue;
        }
        if (waiting) waiting->RunSteadySaw(waitingRun);
        waiting = voices[v];
        waitingRun = run;
    }
    if (waiting) waiting->RunSteadySaw(waitingRun);
}

bool ClassicOscillator::RunRest(size_t begin, size_t n, const BlockSettings& k, bool steady, size_t readCount,
                                int only, const bool* read, float* const* y, double& depth, SteadySawRun& run) {
    if (steady && readCount == 1 && only == kSaw && k.steadyIncrement >= 0.0 && saw_.s1 == 0.0f) {
        run = {begin, n, k.steadyIncrement, k.width, y[kSaw]};
        return true;
    }
    WithChoice(steady, [&](auto steadyKind) {
        constexpr bool kSteady = decltype(steadyKind)::value;
        if (readCount != 1) return RunSamples<kListedWaveforms, kSteady>(begin, n, k, read, y, depth);
        switch (only) {
            case kSine: return RunSamples<kSine, kSteady>(begin, n, k, read, y, depth);
            case kTriangle: return RunSamples<kTriangle, kSteady>(begin, n, k, read, y, depth);
            case kSaw: return RunSamples<kSaw, kSteady>(begin, n, k, read, y, depth);
            case kRectangle: return RunSamples<kRectangle, kSteady>(begin, n, k, read, y, depth);
            default: return RunSamples<kSub, kSteady>(begin, n, k, read, y, depth);
        }
    });
    return false;
}

void ClassicOscillator::RunFirst(const BlockSettings& k, size_t firstCount, int only, const bool* first,
                                 float* const* y, double& depth) {
    if (firstCount == kWaveformCount) return RunSamples<kAllWaveformsInPlace, false>(0, 1, k, first, y, depth);
    if (firstCount != 1) return RunSamples<kListedWaveforms, false>(0, 1, k, first, y, depth);
    switch (only) {
        case kSine: return RunSamples<kSine, false>(0, 1, k, first, y, depth);
        case kTriangle: return RunSamples<kTriangle, false>(0, 1, k, first, y, depth);
        case kSaw: return RunSamples<kSaw, false>(0, 1, k, first, y, depth);
        case kRectangle: return RunSamples<kRectangle, false>(0, 1, k, first, y, depth);
        default: return RunSamples<kSub, false>(0, 1, k, first, y, depth);
    }
}

[[gnu::always_inline]] inline void ClassicOscillator::UpdateKnobSettings(float coarse, float modular, float fine,
                                                                         float hertz, float widthKnob) {
    const float knobs[6] = {coarse, modular, fine, hertz, widthKnob, sampleRate_};
    if (shortcutSteadyIncrement && knobs_.valid && std::memcmp(knobs, knobs_.knobs, sizeof knobs) == 0) return;
    RecomputeKnobSettings(knobs);
}

void ClassicOscillator::RecomputeKnobSettings(const float* knobs) {
    const float coarse = knobs[0], modular = knobs[1], fine = knobs[2], hertz = knobs[3], widthKnob = knobs[4];
    std::memcpy(knobs_.knobs, knobs, sizeof knobs_.knobs);
    knobs_.valid = true;

    const float f = PitchToHertz(coarse, modular, fine, hertz);
    const double rate = double(sampleRate_);
    double D = double(f) / rate;
    if (D > 0.49) D = 0.49;
    knobs_.D = D;

    float w = ReflectWidth(widthKnob * 0.1f);
    float q = f * 4.5351473e-5f;   // 1/22050: the narrowest pulse lasts 1/22050 s
    if (q > 0.5f) q = 0.5f;
    if (w < q)
        w = q;
    else if (w > 1.0f - q)
        w = 1.0f - q;
    knobs_.width = double(w);

    // Depth limit: +5 V at full depth raises the increment to min(22050 / rate, 0.49) at most.
    double top = 22050.0 / rate;
    if (top > 0.49) top = 0.49;
    knobs_.depthLimit = (top - D) / (5.0 * D);
}

void ClassicOscillator::Process(size_t n) {
    SteadySawRun run;
    if (BeginBlock(n, run)) RunSteadySaw(run);
}

bool ClassicOscillator::BeginBlock(size_t n, SteadySawRun& run) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (changed_) {
        changed_ = false;
        Restart();
    }

    // A waveform read as audio gives the whole block; one that only CV inputs read gives its
    // first sample (the value they take); one nobody reads gives nothing, and CatchUp brings
    // its slots back from the phase when a reader comes.
    float* y[kWaveformCount];
    unsigned readMask = 0;    // bit w: waveform w is read as audio
    unsigned firstMask = 0;   // bit w: its first sample at least is read
    auto scan = [&](OutputBuffer& out, Waveform w) __attribute__((always_inline)) {
        OutputBuffer* last = out.Last();
        y[w] = last->BeginWrite(n);
        if (last->readers != 0) readMask |= 1u << w;
        if ((last->readers | last->valueReaders) != 0) firstMask |= 1u << w;
    };
    scan(outSine, kSine);
    scan(outTri, kTriangle);
    scan(outSaw, kSaw);
    scan(outRect, kRectangle);
    scan(outSub, kSub);
    BlockSettings k;
    const BlockInput sync = ReadBlockInput(inHardSync, n);
    const BlockInput fm = ReadBlockInput(inFM, n);
    k.sync = sync.samples;
    k.fm = fm.samples;
    k.syncStride = sync.stride;
    k.fmStride = fm.stride;
    k.syncHeld = sync.held;
    k.fmHeld = fm.held;

    const float coarse = inFrequency.Read();
    const float modular = inModularPitch.Read();
    const float fine = inFrequencyFine.Read();
    const float hertz = inFrequencyHertz.Read();
    const float widthKnob = inPulseWidth.Read();
    float amountStart = 0.0f;
    const float amount = outputchain::ReadRamped(inFMAmount, amountStart);

    UpdateKnobSettings(coarse, modular, fine, hertz, widthKnob);
    k.D = knobs_.D;
    k.width = knobs_.width;
    const double C = knobs_.depthLimit;
    auto depth = [C](float a) {
        const double k = double(a) * 0.1;
        if (!(k > 0.0)) return 0.0;
        return k < C ? k : C;
    };
    double K = depth(amountStart);
    // An amount that stands leaves the depth standing (depth() is finite, so the step is +0).
    if (n != 0 && std::memcmp(&amount, &amountStart, sizeof amount) != 0) k.depthStep = (depth(amount) - K) / double(n);
    if (n == 0) return false;

    if (firstMask & ~current_) CatchUp(firstMask);
    bool left = false;
    const bool steadyBlock = firstMask == readMask && SteadyFrom(0, k, K);
    if (steadyBlock && readMask == 1u << kSaw && k.steadyIncrement >= 0.0 && saw_.s1 == 0.0f) {
        // A voice's usual block, as RunRest would leave it, without working out the general case.
        run = {0, n, k.steadyIncrement, k.width, y[kSaw]};
        previousSync_ = k.sync[0];
        current_ &= 1u << kSaw;   // the priming is over, as SteadyFrom found
        return true;
    }
    bool read[kWaveformCount];
    bool first[kWaveformCount];
    for (size_t w = 0; w < kWaveformCount; ++w) {
        read[w] = (readMask >> w) & 1u;
        first[w] = (firstMask >> w) & 1u;
    }
    const size_t readCount = size_t(__builtin_popcount(readMask));
    const size_t firstCount = size_t(__builtin_popcount(firstMask));
    // The one waveform, where only one is read.
    const int only = readMask ? 31 - __builtin_clz(readMask) : -1;
    const int onlyFirst = firstMask ? 31 - __builtin_clz(firstMask) : -1;
    if (steadyBlock) {
        // No waveform wants sample 0 alone and nothing moves: one loop makes the whole block.
        left = RunRest(0, n, k, true, readCount, only, read, y, K, run);
        previousSync_ = k.sync[0];
    } else {
        RunFirst(k, firstCount, onlyFirst, first, y, K);
        if (n > 1) left = RunRest(1, n, k, SteadyFrom(1, k, K), readCount, only, read, y, K, run);
    }
    // A waveform left behind owes no priming: CatchUp rebuilds its slots whole when it is wanted.
    const unsigned behind = (~firstMask | (n > 1 ? ~readMask : 0u)) & kAllWaveforms;
    current_ &= ~behind;
    if ((sine_.priming | tri_.priming | saw_.priming | rect_.priming | sub_.priming) != 0) {
        const std::array<Generator*, kWaveformCount> generators = Generators();
        for (size_t g = 0; g < kWaveformCount; ++g)
            if (behind & (1u << g)) generators[g]->priming = 0;
    }
    // What the loop left behind touches none of the above.
    return left;
}

}  // namespace qc4
