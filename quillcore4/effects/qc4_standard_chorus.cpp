#include "quillcore4/effects/qc4_standard_chorus.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/blocks/qc4_block_choice.h"
#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"

namespace qc4 {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// std::fmin as the maths library works it out (a NaN gives the other value; of two equal
// values, b), inline: the library's code would be fetched afresh in a block after a sleep.
inline float Fmin(float a, float b) {
    if (b != b) return a;
    if (a != a) return b;
    return a < b ? a : b;
}

void TakeRamp(InputVar& v, float& start, float& end) {
    const float previous = v.lastValue;
    const bool flagged = v.changedMark != 0.0f;
    end = v.Read();
    const bool wasUnconnected = previous <= -90000.0f && !(end <= -90000.0f);
    start = (flagged || wasUnconnected) ? end : previous;
}

typedef int Int4 __attribute__((vector_size(16)));

// The four voices' base delays for a base of base samples, and how far each swings with the LFO.
inline Float4 VoiceBases(float base) { return Float4{base, 1.3f * base, 1.7f * base, 2.2f * base}; }
const Float4 kVoiceSwing = {1.0f, -1.1818181f, 1.7272727f, -2.090909f};

// The LFO's triangle at phase p, from -1 at 0 up to 1 at one half and down again; the falling
// half is worked out in double precision, as every form of the loop must.
inline float Triangle(float p) { return p <= 0.5f ? 4.0f * p - 1.0f : float(3.0 - 4.0 * double(p)); }
// The LFO's phase after p: a phase that reached 1 wraps instead of stepping.
inline float NextPhase(float p, float phaseStep) { return p >= 1.0f ? p + -1.0f : p + phaseStep; }
// One sample of the LFO for the side-by-side loops: the phase moves on, and the swing of the
// voices' delays at the phase it left is returned. A standing depth takes the scale worked out
// once for the block; a moving one its own product, and then its step.
template <bool DepthStands>
inline float NextSwing(float& phase, float phaseStep, float depthScale, float& depth, float depthStep, float f,
                       float rate) {
    const float p = phase;
    const float t = Triangle(p);
    phase = NextPhase(p, phaseStep);
    if constexpr (DepthStands) {
        return depthScale * t;
    } else {
        const float m = depth * 0.001f / f * rate * t;
        depth += depthStep;
        return m;
    }
}

// One sample's move of the four voices' delays towards their targets g (in samples): each delay
// moves one sample towards its whole part, and a voice that reaches it takes a new interpolation
// step, whose fraction is phi.
struct DelayMove {
    Float4 phi;
    Int4 takes;       // all ones where the voice took a new step
    Int4 shrinking;   // all ones where the delay shrank
    Int4 growing;     // all ones where the delay grew
};
inline DelayMove MoveDelays(Float4 g, Int4& delay, Int4& step) {
    DelayMove m;
    // Held to 2..8189, NaN as 2: the larger of g and 2 is 2 for NaN (the second operand).
    const Float4 r = Min4(Max4(g, Splat4(2.0f)), Splat4(8189.0f));
    const Int4 whole = __builtin_convertvector(r, Int4);
    m.phi = r - __builtin_convertvector(whole, Float4);
    const Int4 newStep = __builtin_convertvector(m.phi * 64.0f, Int4);
    m.shrinking = whole < delay;
    m.growing = whole > delay;
    delay = delay - m.growing + m.shrinking;
    m.takes = (delay == whole) & ~(newStep == step);
    step = m.takes ? newStep : step;
    return m;
}

// Where the four voices' targets at LFO phase p put their delays (see MoveDelays), for a depth
// that stands: its factor is worked out once.
struct Targets {
    Int4 whole;
    Float4 phi;
    Int4 step;
};
inline Targets TargetsAt(float p, float depthScale, Float4 baseScaled, Float4 swing) {
    const float t = Triangle(p);
    const float m = depthScale * t;
    const Float4 r = Min4(Max4(baseScaled + swing * m, Splat4(2.0f)), Splat4(8189.0f));
    Targets a;
    a.whole = __builtin_convertvector(r, Int4);
    a.phi = r - __builtin_convertvector(a.whole, Float4);
    a.step = __builtin_convertvector(a.phi * 64.0f, Int4);
    return a;
}

// The delay tracking of n samples with a standing depth, worked out from the block's last samples
// where no delay can lag its target: phase, delay and step move on as the sample loop moves them,
// and takenPhi holds the fraction of each voice's last new step (left alone where none was
// taken). False, with nothing changed, where that cannot be shown.
//
// A rounded phase step moves the phase by at most two steps, so phases stay within 0 .. 1 + 2
// steps, where the LFO's triangle moves at most 8 steps a sample along a slope and 16 where the
// phase wraps, give or take its own rounding (4e-7 covers it); a voice's target moves at most 2.1
// depthScale times that, and its own rounding is far below a sample wherever the delay range
// does not hold it. Kept below half a sample, no target's whole part moves by more than one a
// sample; so a delay within one of its target's first whole part meets it at the first sample
// and follows it on every later one. A delay equal to its target's whole part takes every step
// that differs from its last one: the step after the block is the last sample's, and the last
// new step is the last sample whose step differs from the one before.
[[gnu::always_inline]] inline bool TrackSteadily(size_t n, float depthScale, float phaseStep, Float4 baseScaled, Float4 swing, float& phase,
                   Int4& delay, Int4& step, Float4& takenPhi) {
    if (n == 0 || n > kMaxBlockSize) return false;
    const float p0 = phase;
    if (!(phaseStep >= 0.0f && phaseStep <= 0.0625f && p0 >= 0.0f && p0 <= 1.0f + 2.0f * phaseStep)) return false;
    if (!(std::fabs(depthScale) * (16.0f * phaseStep + 4e-7f) * 2.1f <= 0.5f)) return false;
    const Targets first = TargetsAt(p0, depthScale, baseScaled, swing);
    const Int4 apart = delay - first.whole;
    if (Any4((apart > 1) | (apart < -1))) return false;
    float phases[kMaxBlockSize];
    float p = p0;
    if (p0 + float(n) * (phaseStep + 1e-7f) < 0.999f) {
        // No wrap before the block ends (each sum below 1 rounds by less than 1e-7): the phase
        // only adds its step.
        // Four phases a round: the sums stay one after another, only the loop's own steps go.
        size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            phases[k] = p;
            p = p + phaseStep;
            phases[k + 1] = p;
            p = p + phaseStep;
            phases[k + 2] = p;
            p = p + phaseStep;
            phases[k + 3] = p;
            p = p + phaseStep;
        }
        for (; k < n; ++k) {
            phases[k] = p;
            p = p + phaseStep;
        }
    } else {
        for (size_t k = 0; k < n; ++k) {
            phases[k] = p;
            p = NextPhase(p, phaseStep);
        }
    }
    phase = p;
    const Targets last = TargetsAt(phases[n - 1], depthScale, baseScaled, swing);
    // Backwards from the last sample until every voice found the sample of its last new step.
    Int4 found = {0, 0, 0, 0};
    Targets later = last;
    for (size_t k = n; k-- > 0;) {
        Targets earlier{};
        if (k > 0) earlier = TargetsAt(phases[k - 1], depthScale, baseScaled, swing);
        const Int4 takes = ~found & (later.step != (k > 0 ? earlier.step : step));
        takenPhi = takes ? later.phi : takenPhi;
        found |= takes;
        if (!Any4(~found)) break;
        later = earlier;
    }
    delay = last.whole;
    step = last.step;
    return true;
}

// The delay tracking sample by sample, for the blocks TrackSteadily does not take (a moving
// depth, a fast LFO, a delay lagging its target). Out of line and apart from the hot code: an
// idle chorus tracks steadily block after block, and its code then spans fewer cache lines.
[[gnu::noinline, gnu::cold]] void TrackEverySample(size_t n, float depth, float depthStep, bool depthStands, float f,
                                                   float rate, Float4 baseScaled, float& phase, Int4& delay,
                                                   Int4& step, Float4& takenPhi) {
    const float phaseStep = f / rate;
    const float depthScale = depth * 0.001f / f * rate;
    const Float4 swing = kVoiceSwing;
    float p0 = phase;
    Int4 d = delay, s = step;
    Float4 taken = takenPhi;
    WithChoice(depthStands, [&](auto stands) {
        for (size_t k = 0; k < n; ++k) {
            const float m = NextSwing<decltype(stands)::value>(p0, phaseStep, depthScale, depth, depthStep, f, rate);
            const DelayMove move = MoveDelays(baseScaled + swing * m, d, s);
            taken = move.takes ? move.phi : taken;
        }
    });
    phase = p0;
    delay = d;
    step = s;
    takenPhi = taken;
}

}  // namespace

float StandardChorus::Pow2(float v) { return float(std::pow(2.0, double(v))); }
float StandardChorus::SpreadA(float spread) { return std::sin(3.0f * kPi / 4.0f - spread * kPi / 4.0f); }
float StandardChorus::SpreadC(float spread) { return std::cos(7.0f * kPi / 4.0f - spread * kPi / 4.0f); }
float StandardChorus::DryLevel(float mix) { return std::cos(mix * kPi / 20.0f); }
float StandardChorus::WetLevel(float mix) { return std::sin(mix * kPi / 20.0f) * 0.5714286f; }

void StandardChorus::SetCoefficients(Voice& v, float phi) {
    v.cNewest = (0.5f * phi - 0.25f) * (phi - 1.5f);
    v.cMiddle = -(phi + 0.5f) * (phi - 1.5f);
    v.cOldest = (0.5f * phi - 0.25f) * (phi + 0.5f);
}

bool StandardChorus::UniformLines() const {
    if (uniformRun_ < kLineSize) return false;
    // Voices 0 and 3 read the left line, 1 and 2 the right one.
    uint32_t differ = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t want = uniformBits_[(i == 1 || i == 2) ? 1 : 0];
        const Voice& v = voices_[i];
        differ |= (FloatBits(v.newest) ^ want) | (FloatBits(v.middle) ^ want) | (FloatBits(v.oldest) ^ want);
    }
    return differ == 0;
}

void StandardChorus::CountUniformWrites(bool steady, float left, float right, size_t n) {
    const uint32_t bits[2] = {FloatBits(1.4f * left), FloatBits(1.4f * right)};
    if (!steady) {
        uniformRun_ = 0;
    } else if (bits[0] == uniformBits_[0] && bits[1] == uniformBits_[1]) {
        if (uniformRun_ < kLineSize) uniformRun_ += uint32_t(n);
    } else {
        uniformRun_ = uint32_t(n);
        uniformBits_[0] = bits[0];
        uniformBits_[1] = bits[1];
    }
}

void StandardChorus::RunSamples(size_t n, float depth, float depthEnd, float f, float base, float a, float c,
                                float dry, float wet, const float* inL, const float* inR, size_t strideL,
                                size_t strideR, float* outL, float* outR) {
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (!voicesSideBySide) {
        RunSamplesOneByOne(n, depth, depthEnd, f, base, a, c, dry, wet, inL, inR, strideL, strideR, outL, outR);
        return;
    }
    const float rate = sampleRate_;
    const float depthStep = (depthEnd - depth) / float(n);
    const float phaseStep = f / rate;
    // The four voices side by side, each lane computed as the one-voice loop computes its voice
    // (see TrackVoices for the targets and the delay tracking).
    const Float4 baseScaled = VoiceBases(base);
    const Float4 swing = kVoiceSwing;
    Int4 delay, step, read;
    Float4 newest, middle, oldest, cNewest, cMiddle, cOldest;
    for (int i = 0; i < 4; ++i) {
        const Voice& v = voices_[i];
        delay[i] = v.delay;
        step[i] = v.step;
        read[i] = int(v.read);
        newest[i] = v.newest;
        middle[i] = v.middle;
        oldest[i] = v.oldest;
        cNewest[i] = v.cNewest;
        cMiddle[i] = v.cMiddle;
        cOldest[i] = v.cOldest;
    }
    const bool depthStands = depthStep == 0.0f && FloatBits(depth + depthStep) == FloatBits(depth);
    const float depthScale = depth * 0.001f / f * rate;
    const float* left = lines_[0];
    const float* right = lines_[1];
    // Each sample's four voice outputs, mixed after the loop.
    Float4 voiceOut[kMaxBlockSize];
    float phase = phase_;
    uint32_t write = write_;
    WithChoice(depthStands, [&](auto stands) {
        for (size_t k = 0; k < n; ++k) {
            const float m = NextSwing<decltype(stands)::value>(phase, phaseStep, depthScale, depth, depthStep, f, rate);
            lines_[0][write] = 1.4f * inL[k * strideL];
            lines_[1][write] = 1.4f * inR[k * strideR];
            const DelayMove move = MoveDelays(baseScaled + swing * m, delay, step);
            const Float4 phi = move.phi;
            const Int4 takes = move.takes, shrinking = move.shrinking, growing = move.growing;
            const Float4 half = 0.5f * phi - 0.25f;
            cNewest = takes ? half * (phi - 1.5f) : cNewest;
            cMiddle = takes ? -(phi + 0.5f) * (phi - 1.5f) : cMiddle;
            cOldest = takes ? half * (phi + 0.5f) : cOldest;
            // Voices 0 and 3 read the left line, 1 and 2 the right one: the slot at read and the
            // one after it.
            const Int4 next = (read + 1) & int(kLineMask);
            const Float4 first = {left[read[0]], right[read[1]], right[read[2]], left[read[3]]};
            const Float4 second = {left[next[0]], right[next[1]], right[next[2]], left[next[3]]};
            // Steady: one new sample; shrinking: two; growing: none.
            const Int4 steady = ~(shrinking | growing);
            const Float4 oldOldest = oldest, oldMiddle = middle, oldNewest = newest;
            oldest = steady ? oldMiddle : (shrinking ? oldNewest : oldOldest);
            middle = steady ? oldNewest : (shrinking ? first : oldMiddle);
            newest = steady ? first : (shrinking ? second : oldNewest);
            read = (read + 1 - shrinking + growing) & int(kLineMask);
            voiceOut[k] = cNewest * newest + cMiddle * middle + cOldest * oldest;
            write = (write + 1) & kLineMask;
        }
    });
    phase_ = phase;
    write_ = write;
    // The mix of the voices, four samples at a time: lane j of each row is sample k + j.
    const Float4 a4 = Splat4(a), c4 = Splat4(c), wet4 = Splat4(wet), dry4 = Splat4(dry);
    auto input4 = [](const float* in, size_t stride, size_t k) {
        return stride ? Load4(in + k) : Splat4(in[0]);
    };
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Float4 y0 = voiceOut[k], y1 = voiceOut[k + 1], y2 = voiceOut[k + 2], y3 = voiceOut[k + 3];
        Transpose4(y0, y1, y2, y3);   // y0: voice 0 over the four samples, ...
        const Float4 across = y1 + y2, own = y0 + y3;
        Store4(outL + k, (across * c4 + own * a4) * wet4 + input4(inL, strideL, k) * dry4);
        Store4(outR + k, (across * a4 + own * c4) * wet4 + input4(inR, strideR, k) * dry4);
    }
    for (; k < n; ++k) {
        const Float4 y = voiceOut[k];
        outL[k] = ((y[1] + y[2]) * c + (y[0] + y[3]) * a) * wet + inL[k * strideL] * dry;
        outR[k] = ((y[1] + y[2]) * a + (y[0] + y[3]) * c) * wet + inR[k * strideR] * dry;
    }
    for (int i = 0; i < 4; ++i) {
        Voice& v = voices_[i];
        v.delay = delay[i];
        v.step = step[i];
        v.read = uint32_t(read[i]);
        v.newest = newest[i];
        v.middle = middle[i];
        v.oldest = oldest[i];
        v.cNewest = cNewest[i];
        v.cMiddle = cMiddle[i];
        v.cOldest = cOldest[i];
    }
}

void StandardChorus::RunSamplesOneByOne(size_t n, float depth, float depthEnd, float f, float base, float a,
                                        float c, float dry, float wet, const float* inL, const float* inR,
                                        size_t strideL, size_t strideR, float* outL, float* outR) {
    const float rate = sampleRate_;
    const float depthStep = (depthEnd - depth) / float(n);
    const float phaseStep = f / rate;
    static const int kLine[4] = {0, 1, 1, 0};
    for (size_t k = 0; k < n; ++k) {
        const float L = inL[k * strideL];
        const float R = inR[k * strideR];

        const float p = phase_;
        const float t = Triangle(p);
        phase_ = NextPhase(p, phaseStep);

        lines_[0][write_] = 1.4f * L;
        lines_[1][write_] = 1.4f * R;

        const float m = depth * 0.001f / f * rate * t;
        const float target[4] = {
            base + m,
            1.3f * base - 1.1818181f * m,
            1.7f * base + 1.7272727f * m,
            2.2f * base - 2.090909f * m,
        };

        float y[4];
        for (int i = 0; i < 4; ++i) {
            Voice& v = voices_[i];
            const float* line = lines_[kLine[i]];
            const float g = target[i];
            const float r = g >= 2.0f ? (g <= 8189.0f ? g : 8189.0f) : 2.0f;   // NaN as 2
            const int whole = int(r);
            const float phi = r - float(whole);
            const int step = int(phi * 64.0f);
            if (whole == v.delay) {
                if (step != v.step) {
                    SetCoefficients(v, phi);
                    v.step = step;
                }
                v.oldest = v.middle;
                v.middle = v.newest;
                v.newest = line[v.read];
                v.read = (v.read + 1) & kLineMask;
            } else if (whole < v.delay) {
                // Shrinking: skip one sample.
                --v.delay;
                if (v.delay == whole && step != v.step) {
                    v.step = step;
                    SetCoefficients(v, phi);
                }
                v.oldest = v.newest;
                v.middle = line[v.read];
                v.newest = line[(v.read + 1) & kLineMask];
                v.read = (v.read + 2) & kLineMask;
            } else {
                // Growing: hold for one sample.
                ++v.delay;
                if (v.delay == whole && step != v.step) {
                    v.step = step;
                    SetCoefficients(v, phi);
                }
            }
            y[i] = v.cNewest * v.newest + v.cMiddle * v.middle + v.cOldest * v.oldest;
        }

        outL[k] = ((y[1] + y[2]) * c + (y[0] + y[3]) * a) * wet + L * dry;
        outR[k] = ((y[1] + y[2]) * a + (y[0] + y[3]) * c) * wet + R * dry;

        write_ = (write_ + 1) & kLineMask;
        depth += depthStep;
    }
}

void StandardChorus::TrackVoices(size_t n, float depth, float depthEnd, float f, float base) {
    if (n == 0) return;
    const float rate = sampleRate_;
    const float depthStep = (depthEnd - depth) / float(n);
    const float phaseStep = f / rate;
    // The four voices side by side, each lane computed as the sample loop computes its voice: a
    // difference is a sum with the negated factor, which rounds the same.
    const Float4 baseScaled = VoiceBases(base);
    const Float4 swing = kVoiceSwing;
    Int4 delay, step, read;
    Float4 cNewest, cMiddle, cOldest;
    for (int i = 0; i < 4; ++i) {
        delay[i] = voices_[i].delay;
        step[i] = voices_[i].step;
        read[i] = int(voices_[i].read);
        cNewest[i] = voices_[i].cNewest;
        cMiddle[i] = voices_[i].cMiddle;
        cOldest[i] = voices_[i].cOldest;
    }
    // A depth that keeps its bits through the block (a standing one, not -0, which the first step
    // would turn into +0) scales the LFO by one factor: the same products, worked out once.
    const bool depthStands = depthStep == 0.0f && FloatBits(depth + depthStep) == FloatBits(depth);
    const float depthScale = depth * 0.001f / f * rate;
    // A voice's coefficients follow the fraction of its last new interpolation step alone: they
    // are worked out once, after the block, from the fraction each voice took last. A fraction is
    // never NaN (the delay is held to 2..8189 first), so NaN marks a voice that took none.
    Float4 takenPhi = Splat4(std::nanf(""));
    // A voice's read position moves one slot a sample, one more while its delay shrinks and one
    // less while it grows: read plus delay moves one slot a sample.
    const Int4 delayBefore = delay;
    float phase = phase_;
    if (shortcutSteadyTracking && depthStands &&
        TrackSteadily(n, depthScale, phaseStep, baseScaled, swing, phase, delay, step, takenPhi))
        ++steadyTrackingBlocks_;
    else
        TrackEverySample(n, depth, depthStep, depthStands, f, rate, baseScaled, phase, delay, step, takenPhi);
    phase_ = phase;
    const Int4 took = takenPhi == takenPhi;
    read = (read + (delayBefore - delay) + int(n)) & int(kLineMask);
    write_ = (write_ + uint32_t(n)) & kLineMask;
    const Float4 half = 0.5f * takenPhi - 0.25f;
    cNewest = took ? half * (takenPhi - 1.5f) : cNewest;
    cMiddle = took ? -(takenPhi + 0.5f) * (takenPhi - 1.5f) : cMiddle;
    cOldest = took ? half * (takenPhi + 0.5f) : cOldest;
    for (int i = 0; i < 4; ++i) {
        voices_[i].delay = delay[i];
        voices_[i].step = step[i];
        voices_[i].read = uint32_t(read[i]);
        voices_[i].cNewest = cNewest[i];
        voices_[i].cMiddle = cMiddle[i];
        voices_[i].cOldest = cOldest[i];
    }
}

void StandardChorus::RunSwitchedOff(size_t n, float depth, float depthEnd, float f, float base, const float* inL,
                                    const float* inR, size_t strideL, size_t strideR) {
    uint32_t readBefore[4];
    for (int i = 0; i < 4; ++i) readBefore[i] = voices_[i].read;
    const uint32_t writeBefore = write_;
    TrackVoices(n, depth, depthEnd, f, base);
    size_t k = 0;
    if (strideL == 1 && strideR == 1 && writeBefore + n <= kLineSize) {
        // Contiguous slots: four at a time.
        const Float4 gain = Splat4(1.4f);
        for (; k + 4 <= n; k += 4) {
            Store4(lines_[0] + writeBefore + k, gain * Load4(inL + k));
            Store4(lines_[1] + writeBefore + k, gain * Load4(inR + k));
        }
    }
    for (; k < n; ++k) {
        const uint32_t w = (writeBefore + uint32_t(k)) & kLineMask;
        lines_[0][w] = 1.4f * inL[k * strideL];
        lines_[1][w] = 1.4f * inR[k * strideR];
    }
    // A voice shifts in the slots it reads one after another, so its three samples are the last
    // three slots it read, or fewer of them after the samples it held. Those slots still hold
    // what was read: each was written before its read, and a write coming round the line to the
    // oldest of them would take a delay of the line's length less 3 (8189 at most). Voices 0 and
    // 3 read the left line, 1 and 2 the right one.
    static const int kLine[4] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        Voice& v = voices_[i];
        const float* line = lines_[kLine[i]];
        const uint32_t taken = std::min<uint32_t>((v.read - readBefore[i]) & kLineMask, 3);
        for (uint32_t j = taken; j >= 1; --j) {
            v.oldest = v.middle;
            v.middle = v.newest;
            v.newest = line[(v.read - j) & kLineMask];
        }
    }
}

void StandardChorus::StartOver() {
    phase_ = 0.0f;
    const float d0 = 0.0202f * sampleRate_ - 0.5f;
    const float whole = std::trunc(d0);
    for (Voice& v : voices_) {
        v = Voice();
        v.delay = int(whole);
        v.step = int((d0 - whole) * 64.0f);
        v.read = uint32_t(int(kLineMask) - v.delay) & kLineMask;
    }
    write_ = kLineMask;
    for (auto& line : lines_)
        for (float& x : line) x = 0.0f;
    uniformRun_ = kLineSize;
    uniformBits_[0] = uniformBits_[1] = 0;
}

void StandardChorus::RestartUpperVoices() {
    for (int i = 2; i < 4; ++i) {
        Voice& v = voices_[i];
        v.read = uint32_t(int(write_) - v.delay) & kLineMask;
        v.newest = v.middle = v.oldest = 0.0f;
    }
}

void StandardChorus::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const bool reset = changed_;
    ClearChanged();
    const float rate = sampleRate_;

    const float lfo = lfoRate_.Of(inRate.Read());
    const float f = n ? Fmin(0.45f * rate / float(n), lfo) : lfo;

    float depth, depthEnd;
    TakeRamp(inDepth, depth, depthEnd);

    const float spread = Clamp(0.1f * inStereoSpread.Read(), 0.0f, 1.0f);
    const float mix = inMix.Read();
    const bool voicesChanged = inVoices.HasChanged();
    const float voiceCount = inVoices.Read();
    const float base = Clamp(baseDelay_.Of(inBaseDelay.Read()), 0.007f, 0.03f) * rate - 0.5f;

    const float onPrevious = inOnOff.lastValue;
    const int bypass = BypassStateFrom(onPrevious, inOnOff.Read());

    const float* inL = inAudioLeft.GetSamples();
    const float* inR = inAudioRight.GetSamples();
    const size_t strideL = inAudioLeft.ReadsSingleValue() ? 0 : 1;
    const size_t strideR = inAudioRight.ReadsSingleValue() ? 0 : 1;

    if (reset) StartOver();
    if (voiceCount == 1.0f && voicesChanged) RestartUpperVoices();

    const float a = spreadA_.Of(spread);
    const float c = spreadC_.Of(spread);
    const float dry = dryLevel_.Of(mix);
    const float wet = wetLevel_.Of(mix);
    uint32_t leftBits = 0, rightBits = 0;
    const bool steady = InputIsSteady(inAudioLeft, n, &leftBits) && InputIsSteady(inAudioRight, n, &rightBits);
    const float left = n ? inL[0] : 0.0f;
    const float right = n ? inR[0] : 0.0f;
    const bool silent = steady && leftBits == 0 && rightBits == 0;
    const bool finiteMix = std::isfinite(wet) && std::isfinite(dry) && std::isfinite(a) && std::isfinite(c);
    // Each line holding one value everywhere, which this block's writes would write again: every
    // voice reads that value, so only the LFO and the voices' delay tracking move on.
    const bool uniform = shortcutUniformLines && steady && finiteMix && UniformLines() &&
                         FloatBits(1.4f * left) == uniformBits_[0] && FloatBits(1.4f * right) == uniformBits_[1];
    if (uniform && silent && !std::signbit(dry)) {
        // Silence in: L dry (+0) absorbs the sign of the wet zero, so each output sample is +0 in
        // every switch state; after the first such block the outputs hold it already.
        TrackVoices(n, depth, depthEnd, f, base);
        outAudioLeft.WriteSilence(n);
        outAudioRight.WriteSilence(n);
        ++trackingOnlyBlocks_;
        return;
    }
    float* outL = outAudioLeft.BeginWrite(n);
    float* outR = outAudioRight.BeginWrite(n);
    // One value in and no wet level: the voices' finite sum times +0 is a zero that the dry
    // product, not zero, outweighs, so each output sample is that product. Switched off, the
    // output is the input whatever the voices give.
    const float dryLeft = left * dry, dryRight = right * dry;
    const bool dryOnly = FloatBits(wet) == 0 && dryLeft != 0.0f && dryRight != 0.0f &&
                         std::isfinite(1.4f * left) && std::isfinite(1.4f * right);
    if (uniform && !silent && (bypass == kBypassOff || dryOnly)) {
        TrackVoices(n, depth, depthEnd, f, base);
        if (bypass != kBypassOff)
            for (size_t k = 0; k < n; ++k) {
                outL[k] = dryLeft;
                outR[k] = dryRight;
            }
        ++trackingOnlyBlocks_;
        ApplyBypassRamp(inAudioLeft, inAudioRight, outAudioLeft, outAudioRight, n, bypass);
        return;
    }
    if (shortcutSwitchedOff && bypass == kBypassOff) {
        RunSwitchedOff(n, depth, depthEnd, f, base, inL, inR, strideL, strideR);
        ++switchedOffBlocks_;
    } else {
        RunSamples(n, depth, depthEnd, f, base, a, c, dry, wet, inL, inR, strideL, strideR, outL, outR);
    }
    CountUniformWrites(steady, left, right, n);

    ApplyBypassRamp(inAudioLeft, inAudioRight, outAudioLeft, outAudioRight, n, bypass);
}

}  // namespace qc4
