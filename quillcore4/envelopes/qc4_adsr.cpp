/*
 * Advances the envelope by one step per Process call and skips steps that would change nothing.
 * The gate, trigger and reset edges settle the stage, the stage gives a target and a time, and a
 * blended exponential and linear step moves the level towards that target. The level is kept in
 * the scale latched at the start, and levelRatio is applied only on the way to the outputs. Once
 * the level holds still, keys captured before and after a full block show whether it repeats;
 * blocks with the same key then only step the LEDs until those rest too.
 */
#include "quillcore4/envelopes/qc4_adsr.h"

#include <algorithm>

namespace qc4 {

// Leaves a rising gate in idle, because the start step in Process, which runs afterwards, turns
// that edge into an attack.
void ADSR::ResetPath(Edge combinedGate, float level) {
    value = 0.0f;
    if (combinedGate == kEdgeHigh || oneShot) {
        stage = kAttack;
        levelAtStart = level;
        levelRatio = 1.0f;
    } else {
        stage = kIdle;
        oneShot = false;
    }
}

// State added to Process that carries over between blocks belongs here as well, or a block could
// be skipped although that state had changed. The array size counts 1 + 7 + 7 + 5 + 2 = 22 words,
// and a word left out of the list would silently be zero.
ADSR::SteadyKey ADSR::CaptureKey(uint32_t edges, const float (&knobs)[kKnobCount], size_t frames) const {
    // Written out word by word: built every block, it must cost far less than the block.
    static_assert(kKnobCount == 7, "the key below lists every knob");
    return SteadyKey{edges,
                     FloatBits(knobs[0]),
                     FloatBits(knobs[1]),
                     FloatBits(knobs[2]),
                     FloatBits(knobs[3]),
                     FloatBits(knobs[4]),
                     FloatBits(knobs[5]),
                     FloatBits(knobs[6]),
                     uint32_t(stage),
                     uint32_t(oneShot) | uint32_t(levelTracking) << 1,
                     FloatBits(value),
                     FloatBits(levelAtStart),
                     FloatBits(peak),
                     FloatBits(releaseStart),
                     FloatBits(levelRatio),
                     FloatBits(envelope.value),
                     FloatBits(envelopeInv.value),
                     FloatBits(endOfAttack.value),
                     FloatBits(endOfDecay.value),
                     FloatBits(endOfRelease.value),
                     uint32_t(frames),
                     FloatBits(sampleRate_)};
}

bool ADSR::LedsAsResting() const {
    const LedBits& r = restingLeds_;
    const uint32_t differ =
        (FloatBits(envelopeLed.value) ^ r[0]) | (FloatBits(envelopeLed.decay) ^ r[1]) |
        (FloatBits(envelopeInvLed.value) ^ r[2]) | (FloatBits(envelopeInvLed.decay) ^ r[3]) |
        (FloatBits(endOfAttackLed.value) ^ r[4]) | (FloatBits(endOfAttackLed.decay) ^ r[5]) |
        (FloatBits(endOfDecayLed.value) ^ r[6]) | (FloatBits(endOfDecayLed.decay) ^ r[7]) |
        (FloatBits(endOfReleaseLed.value) ^ r[8]) | (FloatBits(endOfReleaseLed.decay) ^ r[9]);
    return differ == 0;
}

// The order, value then decay for each LED, must match the indices LedsAsResting compares.
ADSR::LedBits ADSR::CaptureLeds() const {
    return LedBits{FloatBits(envelopeLed.value),     FloatBits(envelopeLed.decay),     FloatBits(envelopeInvLed.value),
                   FloatBits(envelopeInvLed.decay),  FloatBits(endOfAttackLed.value),  FloatBits(endOfAttackLed.decay),
                   FloatBits(endOfDecayLed.value),   FloatBits(endOfDecayLed.decay),   FloatBits(endOfReleaseLed.value),
                   FloatBits(endOfReleaseLed.decay)};
}

bool ADSR::SetLeds(float out, float outInv, float eoa, float eod, float eor) {
    uint32_t moved = 0;
    const auto step = [&moved](OutputLed& led, float level) {
        const uint32_t before = FloatBits(led.value);
        led.Set(level);
        moved |= before ^ FloatBits(led.value);
    };
    // A level above 1 can push the output past 10 and its complement below 0: 12 and -2 light the
    // LEDs as 10 and 0.
    step(envelopeLed, std::clamp(out, 0.0f, 10.0f));
    step(envelopeInvLed, std::clamp(outInv, 0.0f, 10.0f));
    step(endOfAttackLed, eoa);
    step(endOfDecayLed, eod);
    step(endOfReleaseLed, eor);
    return moved != 0;
}

void ADSR::Process(size_t frames) {
    // The request is taken once and also rules out the skip below, so the block that carries it is
    // worked out in full.
    const bool resetRequest = changed_;
    changed_ = false;

    const Edge gateEdge = ReadEdge(gate);
    const Edge manualEdge = ReadEdge(manualGate);
    const Edge trigEdge = ReadEdge(trigger);
    const Edge resetEdge = ReadEdge(reset);
    const float knobs[kKnobCount] = {attack.Read(), decay.Read(),   sustain.Read(), release.Read(),
                                     linExp.Read(), dynamics.Read(), velocity.Read()};

    // Idle or sustaining with still knobs, a block maps the state onto itself: skip the repeat.
    const uint32_t edges = uint32_t(gateEdge) | uint32_t(manualEdge) << 2 | uint32_t(trigEdge) << 4 |
                           uint32_t(resetEdge) << 6;
    // Keys are taken only once the level and LEDs held still over a block: a moving envelope pays
    // for two small compares.
    const bool keyed = shortcutSteady && !resetRequest && heldStill_;
    SteadyKey before{};
    if (keyed) {
        before = CaptureKey(edges, knobs, frames);
        lastRepeated_ = steadyRepeats_ && before == steadyKey_;
        if (lastRepeated_) {
            // Level, state and outputs repeat; the LEDs take the levels they took last block, from
            // the outputs that hold them, and only those still fading move. Once such a step left
            // them as it found them, the same step on the same bits would again.
            if (ledsAtRest_ && LedsAsResting()) return;
            ledsAtRest_ =
                !SetLeds(envelope.value, envelopeInv.value, endOfAttack.value, endOfDecay.value, endOfRelease.value);
            // The bits are kept so that a value or decay changed from elsewhere is noticed and the
            // LEDs start stepping again.
            if (ledsAtRest_) restingLeds_ = CaptureLeds();
            return;
        }
    }
    lastRepeated_ = false;
    ledsAtRest_ = false;
    // Taken before a reset can zero the level, so that the jump counts as movement.
    const uint32_t levelBefore = FloatBits(value);

    const bool recall = shortcutRecall;
    const float attackTime = std::max(Recall(attackTime_, knobs[kKnobAttack], recall), 0.001f);
    const float decayTime = std::max(Recall(decayTime_, knobs[kKnobDecay], recall), 0.001f);
    const float S = std::clamp(knobs[kKnobSustain], 0.0f, 10.0f);
    const float releaseTime = std::max(Recall(releaseTime_, knobs[kKnobRelease], recall), 0.001f);
    // The knob gives 1 (all exponential) from 5 up, 0.5 at 0 and 0 (all linear) from -5 down.
    const float w = std::clamp(knobs[kKnobLinExp] * 0.2f, -1.0f, 1.0f) * 0.5f + 0.5f;
    const float dynamicsGain = std::min(Recall(dynamicsGain_, knobs[kKnobDynamics], recall), 1000.0f);
    const float L = VelocityCurve(knobs[kKnobVelocity]) * dynamicsGain;

    const Edge g = CombineGates(gateEdge, manualEdge);
    const bool gateHeld = g == kEdgeHigh;

    float eoa = 0.0f, eod = 0.0f, eor = 0.0f;

    if (resetRequest) {
        oneShot = false;
        ResetPath(g, L);
    } else {
        // Cleared ahead of the reset, because ResetPath restarts the attack for any envelope still
        // marked as one-shot.
        if (gateHeld || g == kEdgeFalling) oneShot = false;
        if (resetEdge == kEdgeRising) ResetPath(g, L);
    }

    const bool trigRose = trigEdge == kEdgeRising;
    if (trigRose || g == kEdgeRising) {
        if (!trigRose && oneShot) {
            // A gate arriving during a triggered envelope turns it into a gated one.
            oneShot = false;
        } else {
            stage = kAttack;
            levelAtStart = L;
            // Uses the previous block's ratio, before it is recomputed below, so that the output
            // does not jump at a restart. With value 8 and ratio 0.5 the output was 4; value
            // becomes 4 and the new ratio is 1.
            if (levelTracking) value = value * levelRatio;
            oneShot = trigRose && (g == kEdgeLow || g == kEdgeFalling);
        }
    } else if (g == kEdgeFalling ||
               (g == kEdgeLow && (stage == kAttack || stage == kDecay || stage == kSustain))) {
        // A one-shot runs its attack and decay with the gate low, so a low gate must not release
        // it.
        if (!oneShot) {
            stage = kRelease;
            releaseStart = value;
        }
    }

    levelRatio = levelTracking ? L / levelAtStart : 1.0f;

    float T, t;
    switch (stage) {
        case kAttack:
            T = 10.0f * levelAtStart;
            t = attackTime;
            break;
        case kDecay:
        case kSustain:
            T = S * levelAtStart;
            t = decayTime;
            break;
        case kIdle:
            oneShot = false;
            [[fallthrough]];
        default:
            T = 0.0f;
            t = releaseTime;
            break;
    }
    // An attack already at its target counts as rising, so its step overshoots and the stage can
    // end.
    const bool up = T > value || (stage == kAttack && value == T);

    // Blocks per segment: 0.1 s at 48000 Hz in blocks of 64 gives 75, so the linear step is 10 /
    // 75, about 0.133 a block.
    const float n = t * sampleRate_ / float(frames);
    float aim, U;
    if (stage == kAttack && up) {
        // 1/(1 - 1/e): the curve crosses T after the attack time.
        aim = 1.5819768f * T;
        U = Recall(curve_, -1.0f / n, recall);
    } else {
        // ln 100: the distance shrinks to 1 % in the segment time.
        aim = T;
        U = Recall(curve_, -4.6051702f / n, recall);
    }
    float E = U * value + (1.0f - U) * aim;
    // Snapping to zero ends the endless shrinking of the exponential tail, so the level can hold
    // still and the block can be skipped.
    if (aim == 0.0f && std::fabs(value) < 1e-7f) E = 0.0f;
    const float lin = up ? value + 10.0f / n : value - 10.0f / n;
    const float Q = w * E + (1.0f - w) * lin;

    float next;
    if (stage == kAttack && Q >= T) {
        // A rising attack is cut at the target; one restarted above its target keeps the level it
        // has and decays from there.
        next = up ? T : Q;
        eoa = 10.0f;
        stage = kDecay;
        peak = next;
    } else if (stage == kDecay) {
        const float span = peak - S * levelAtStart;
        // The exponential only nears its target, so decay ends within 1 % of the span, scaled by
        // the blend. From 10 to 5 with w at 1 it ends at 5.05; with w at 0 it must reach 5.
        if (Q > T + 0.01f * w * span) {
            next = Q;
        } else {
            eod = 10.0f;
            if (oneShot) {
                // A triggered envelope has no sustain.
                next = std::max(Q, 0.0f);
                stage = kRelease;
                releaseStart = next;
            } else {
                stage = kSustain;
                // The small remainder above the target is kept and closes during sustain, which
                // avoids a step in the output.
                next = (Q >= T || up) ? Q : T;
            }
        }
    } else if (stage == kRelease) {
        const float span = levelAtStart * releaseStart;
        if (Q > 0.01f * w * span) {
            next = Q;
        } else {
            eor = 10.0f;
            next = std::max(Q, 0.0f);
            stage = kIdle;
        }
    } else {
        // Sustain, idle and an unfinished attack stop at the target, since the linear part would
        // otherwise run past it.
        next = up ? std::min(Q, T) : std::max(Q, T);
    }

    const float out = levelRatio * next;
    envelope.Set(out);
    envelopeInv.Set(10.0f - out);
    endOfAttack.Set(eoa);
    endOfDecay.Set(eod);
    endOfRelease.Set(eor);
    SetLeds(out, 10.0f - out, eoa, eod, eor);
    value = next;

    heldStill_ = FloatBits(value) == levelBefore;
    steadyRepeats_ = false;
    // Skipping takes three blocks to set up: one leaves the level unchanged, the next finds its
    // key the same before and after, and the third matches that key and is skipped.
    if (keyed && heldStill_) {
        steadyKey_ = CaptureKey(edges, knobs, frames);
        steadyRepeats_ = steadyKey_ == before;
    }
}

}  // namespace qc4
