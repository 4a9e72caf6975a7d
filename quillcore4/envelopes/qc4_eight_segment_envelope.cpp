/*
 * A gate or trigger starts a chain of up to eight segments, and each block moves it on by the
 * block's duration and gives one voltage. Process loads levels, times, bends, mode and length into
 * the engine, then calls Advance to move the position and Value to read the curve there. The curve
 * is computed from startLevel, current and elapsed, not accumulated, so a restart or release must
 * capture Value before it moves to another segment.
 */
#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/envelopes/qc4_adsr.h"
#include "quillcore4/qc4_audio_notices.h"

namespace qc4 {

namespace {

// Rounded half away from zero within lo..hi; a value without a place (NaN) takes lo, so that it
// can never become a segment index out of range.
int64_t ClampRound(float x, float lo, float hi) {
    // NaN fails both comparisons, so this test has to come first; the other one would turn NaN
    // into hi.
    if (!(x >= lo)) x = lo;
    if (!(x <= hi)) x = hi;
    return int64_t(std::round(x));
}

}  // namespace

// --- SegmentEngine ----------------------------------------------------------------------------

template <size_t kSegments>
float SegmentEngine<kSegments>::Value() const {
    if (!running || current >= kSegments) return 0.0f;
    const float T = times[current];
    const float L = levels[current];
    // A zero time means the level is already reached, and returning here keeps the division below
    // from being 0/0.
    if (T == 0.0f) return L;
    float x = float(std::min(std::max(elapsed, 0.0), double(T)) / double(T));
    const Shape& s = shapes[current];
    float y;
    if (s.linear) {
        y = x;
    } else {
        x = std::clamp(x, 0.0f, 1.0f);
        // Runs from 0 at x = 0 to 1 at x = 1. With k = 2, halfway through the time gives (e - 1) /
        // (e^2 - 1), about 0.27 of the way; k = -2 gives about 0.73.
        y = (std::exp(s.k * x) - 1.0f) * s.invExpm1;
    }
    return startLevel + (L - startLevel) * y;
}

template <size_t kSegments>
void SegmentEngine<kSegments>::Stop() {
    // previousGate is left alone, so a gate still high after the chain ends does not count as a
    // new rise. Rest clears it as well.
    running = false;
    freeRunning = false;
    startLevel = 0.0f;
    current = 0;
    elapsed = 0.0;
}

template <size_t kSegments>
bool SegmentEngine<kSegments>::NextSegment(Rule rule) {
    // The next segment starts from the exact target level, not from Value, as the block may have
    // run past the end. elapsed is left for the caller to set.
    startLevel = levels[current];
    ++current;
    if (current < segmentCount) return true;
    if (rule == Rule::kLoop) {
        // Each cycle starts from 0 V.
        current = 0;
        startLevel = 0.0f;
        return true;
    }
    Stop();
    return false;
}

template <size_t kSegments>
void SegmentEngine<kSegments>::Advance(double dt, bool trigger, bool gate) {
    // A sustain choice beyond the length holds the last segment: mode 5 with 3 segments holds
    // index 2. segmentCount must be at least 1, or the subtraction wraps.
    const uint64_t r = std::min<uint64_t>(sustainSegment, segmentCount - 1);   // index of the held segment

    const bool gateRise = gate && !previousGate;
    const bool gateWas = previousGate;
    previousGate = gate;

    if (trigger) {
        if (!sustainOn) {
            startLevel = Value();
            current = 0;
            elapsed = 0.0;
            running = true;
            if (loopOn) freeRunning = true;
        } else if (gate && !gateRise) {
            // Restarts a held envelope; never starts a stopped one.
            startLevel = Value();
            current = 0;
            elapsed = 0.0;
        }
    }

    // Release leaves from the present level, even before the held segment is reached. If the held
    // segment is the last, nothing is left to play and the output drops to 0.
    if (sustainOn && running && !gate && gateWas) {
        startLevel = Value();
        current = r + 1;
        elapsed = 0.0;
        if (current >= segmentCount) {
            Stop();
            return;
        }
    }

    // A rise starts the chain in every mode. It also clears freeRunning, so a loop started this
    // way lasts only while the gate is high, then plays to its end and stops.
    if (gateRise) {
        startLevel = Value();
        current = 0;
        elapsed = 0.0;
        running = true;
        freeRunning = false;
    } else if (!running) {
        return;
    }

    if (!(dt > 0.0)) return;
    Rule rule = Rule::kRun;
    if (loopOn && (freeRunning || gate))
        rule = Rule::kLoop;
    else if (sustainOn && gate)
        rule = Rule::kHold;

    const double remaining = double(times[current]) - elapsed;
    if (dt <= remaining) {
        elapsed += dt;
        return;
    }
    // The part of the block beyond this segment is carried on, so timing does not depend on block
    // size. With 1 ms left and a 4 ms block, the next segment starts 3 ms in.
    double over = dt - remaining;

    if (rule == Rule::kHold && current == r) {
        elapsed = times[current];
        return;
    }
    const uint64_t first = current;
    if (!NextSegment(rule)) return;
    if (rule == Rule::kLoop && segmentCount == 1) {
        elapsed = 0.0;
        return;
    }
    // Segments of zero time fall through without using up any time. With times of 2, 0 and 10 ms
    // and a 5 ms block from the start, 3 ms are left over, the second segment passes, and the
    // third stands at 3 ms.
    while (over > 0.0) {
        const double T = times[current];
        if (over <= T) {
            elapsed = over;
            return;
        }
        if (rule == Rule::kHold && current == r) {
            elapsed = T;
            return;
        }
        over -= T;
        if (!NextSegment(rule)) return;
        // If all times are zero, over never shrinks, and only the check below ends a looping walk.
        elapsed = 0.0;
        // At most one cycle per block.
        if (rule == Rule::kLoop && current == first) return;
    }
}

// --- MultiSegmentEnvelopeModule ---------------------------------------------------------------

template <size_t kSegments>
MultiSegmentEnvelopeModule<kSegments>::MultiSegmentEnvelopeModule(float sampleRate) : ModuleBase(sampleRate) {
    for (size_t i = 0; i < kSegments; ++i) {
        AddParameter(&times[i]);
        AddParameter(&shapes[i]);
        AddParameter(&levels[i]);
    }
}

template <size_t kSegments>
float MultiSegmentEnvelopeModule<kSegments>::VelocityGain(float b) {
    if (b <= -20.0f) return 3.5109519e-17f;
    return VelocityCurve(b);
}

template <size_t kSegments>
void MultiSegmentEnvelopeModule<kSegments>::Process(size_t frames) {
    const Edge trigEdge = ReadEdge(trigger);
    const Edge gateEdge = ReadEdge(gate);
    const Edge manualEdge = ReadEdge(manualGate);
    const Edge g = CombineGates(gateEdge, manualEdge);
    const Edge resetEdge = ReadEdge(reset);

    // Ratios are in octaves: 1 doubles the times of rising segments, 0 leaves them as they are.
    const float upFactor = std::exp2(upRatio.Read());
    const float downFactor = std::exp2(downRatio.Read());
    const float gain = VelocityGain(velocity.Read());

    // -2 runs once, -1 loops, and 0 upwards holds at the end of the segment with that index.
    const int64_t m = ClampRound(mode.Read(), -2.0f, 8.0f);
    const uint64_t N = uint64_t(ClampRound(length.Read(), 1.0f, float(kSegments)));
    const int64_t bitDepth = ClampRound(bits.Read(), 2.0f, 32.0f);

    const bool resetFlag = changed_;
    changed_ = false;
    // Rest also forgets the gate, so a gate that is high in this block restarts the envelope from
    // 0.
    if (resetFlag || resetEdge == kEdgeRising) engine.Rest();

    float previousLevel = 0.0f;
    for (size_t i = 0; i < kSegments; ++i) {
        const float L = levels[i].Read() * gain;
        float T = std::exp2(times[i].Read());
        // The cut to zero comes before the ratios, so a ratio can still bring a longer time below
        // 5 ms without making it instant.
        if (T < 0.005f) T = 0.0f;
        if (L > previousLevel)
            T *= upFactor;
        else if (L < previousLevel)
            T *= downFactor;
        previousLevel = L;

        // Must run before the new time is stored below. A segment 0.5 s into 2 s that shrinks to 1
        // s continues at 0.25 s, so the level does not jump.
        if (i == engine.current && T != engine.times[i] && engine.elapsed != 0.0) {
            // The fraction of the running segment already covered stays the same.
            const float old = engine.times[i];
            engine.elapsed = old == 0.0f ? 0.0 : engine.elapsed * double(T) / double(old);
        }

        const float k = shapes[i].Read();
        typename SegmentEngine<kSegments>::Shape& s = engine.shapes[i];
        // Near k = 0 the exponential form approaches 0/0, so a straight line replaces it.
        if (std::fabs(k) > 0.0001f) {
            s.k = k;
            s.invExpm1 = 1.0f / (std::exp(k) - 1.0f);
            s.linear = false;
            s.clamp = true;
        } else {
            s.k = 0.0f;
            s.linear = true;
            s.clamp = false;
        }
        engine.levels[i] = L;
        engine.times[i] = T;
    }

    if (m < 0) {
        engine.sustainOn = false;
        engine.sustainSegment = 0;
    } else if (m < int64_t(kSegments)) {
        engine.sustainOn = true;
        engine.sustainSegment = uint64_t(m);
    } else {
        // Beyond the panel's choices: acts as the last sustain mode. The engine says so once,
        // off the audio thread, however many blocks raise it.
        RaiseAudioNotice(AudioNotice::kSustainBeyondSegments, m);
        engine.sustainOn = true;
        engine.sustainSegment = kSegments - 1;
    }
    const bool loop = m == -1;
    if (loop != engine.loopOn) engine.freeRunning = false;
    engine.loopOn = loop;

    engine.segmentCount = N;
    // Shortening the chain below the running segment ends the envelope before Advance can walk
    // from an index outside it.
    if (engine.current >= N) engine.Stop();

    engine.Advance(double(frames) / double(sampleRate_), trigEdge == kEdgeRising, g == kEdgeRising || g == kEdgeHigh);

    float out = engine.Value();
    if (bitDepth <= 16) {
        // 10 V is split into 2^bits - 1 steps: with 2 bits, 4 V becomes round(1.2) = 1 step of
        // 3.33 V. Above 16 bits the value passes unrounded.
        const int64_t q = (int64_t(1) << bitDepth) - 1;
        out = std::round(0.1f * float(q) * out) * 10.0f / float(q);
    }
    envelope.Set(out);

    envelopeLed.Set(std::clamp(out, 0.0f, 10.0f));
    for (size_t i = 0; i < kSegments; ++i) {
        activeLeds[i].Set(i < N ? 10.0f : 0.0f);
        currentLeds[i].Set(engine.running && i == engine.current ? 10.0f : 0.0f);
    }
}

// The template bodies exist only here, so another segment count needs its own pair of lines here
// and in the header.
template struct SegmentEngine<8>;
template class MultiSegmentEnvelopeModule<8>;

}  // namespace qc4
