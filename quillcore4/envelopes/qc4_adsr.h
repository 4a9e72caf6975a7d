// Attack-decay-sustain-release envelope, one value per engine block, with a gate, a manual gate,
// a trigger and a reset, a blend of exponential and linear curves and a velocity level.
// Also embedded by the FM voice, which drives its inputs directly.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Gain of a velocity value in volts: 1 at 0 V, quadratic down to -4.206 V, exponential below,
// and a floor at -20 V so that no level ever reaches 0. A velocity above 20 V plays as 20 V
// (24.4 times), so that a modulated velocity cannot raise a level without bound.
inline float VelocityCurve(float v) {
    if (v <= -20.0f) return 3.51095e-17f;
    if (v > 20.0f) v = 20.0f;
    const float g = 12.6f * v + 64.0f;
    if (g >= 11.0f) return g * g / 4096.0f;
    return std::exp2(3.1392221f * v + 8.1235285f);
}

// Edge state of a gate-like input between the previous block and this one (high at 2 V).
enum Edge : int { kEdgeLow = 0, kEdgeRising = 1, kEdgeHigh = 2, kEdgeFalling = 3 };

inline Edge ReadEdge(InputVar& v) {
    const bool was = v.lastValue >= 2.0f;
    const bool is = v.Read() >= 2.0f;
    if (is) return was ? kEdgeHigh : kEdgeRising;
    return was ? kEdgeFalling : kEdgeLow;
}

// Two gates ORed: one rising while the other falls keeps the result held.
inline Edge CombineGates(Edge a, Edge b) {
    if (a == kEdgeHigh || b == kEdgeHigh || (a == kEdgeRising && b == kEdgeFalling) ||
        (a == kEdgeFalling && b == kEdgeRising))
        return kEdgeHigh;
    if (a == kEdgeRising || b == kEdgeRising) return kEdgeRising;
    if (a == kEdgeFalling || b == kEdgeFalling) return kEdgeFalling;
    return kEdgeLow;
}

// The single-precision exponentials the envelope keeps, as plain functions.
inline float Exp2Of(float x) { return std::exp2(x); }
inline float ExpOf(float x) { return std::exp(x); }

class ADSR : public ModuleBase {
public:
    enum Stage : int32_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    explicit ADSR(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void Process(size_t frames);

    // Sets a parameter's starting value as if the constructor had given it.
    static void SetInitialValue(InputVar& v, float value) {
        v.value = value;
        v.lastValue = value;
    }

    InputVar gate{this, 0.0f};
    InputVar manualGate{this, 0.0f};
    InputVar trigger{this, 0.0f};
    InputVar reset{this, 0.0f};
    InputVar dynamics{this, 0.0f};
    InputVar velocity{this, 0.0f};
    InputVar attack{this, -3.321928f};
    InputVar decay{this, 0.0f};
    InputVar sustain{this, 0.0f};
    InputVar release{this, -2.321928f};
    InputVar linExp{this, 5.0f};

    OutputVar envelope;
    OutputLed envelopeLed;
    OutputVar envelopeInv;
    OutputLed envelopeInvLed;
    OutputVar endOfAttack;
    OutputLed endOfAttackLed;
    OutputVar endOfDecay;
    OutputLed endOfDecayLed;
    OutputVar endOfRelease;
    OutputLed endOfReleaseLed;

    int32_t stage = kIdle;
    bool oneShot = false;
    float value = 0.0f;         // in the scale of the level latched at the last start
    float levelAtStart = 1.0f;
    float peak = 0.0f;
    float releaseStart = 0.0f;
    bool levelTracking = true;  // off: the level is latched at each start only
    float levelRatio = 1.0f;    // present level / level at start
    // Off: the times, level and curve factor are worked out anew every block (for tests).
    bool shortcutRecall = true;
    // Off: a block that would repeat the last one bit for bit is worked out all the same (for tests).
    bool shortcutSteady = true;
    // Whether the last block was skipped as a repeat of the one before (its LEDs still fade).
    bool LastBlockRepeated() const { return lastRepeated_; }

private:
    // The knobs in the order the block reads them.
    enum Knob : int { kKnobAttack, kKnobDecay, kKnobSustain, kKnobRelease, kKnobLinExp, kKnobDynamics, kKnobVelocity,
                      kKnobCount };
    // Everything a block reads but the LEDs (edges, knob bits, state, outputs, block length, rate),
    // as bits: a block that finds the key its predecessor left unchanged leaves it unchanged too.
    // The LEDs read nothing but their own values and the outputs' levels, so they may go on fading.
    using SteadyKey = std::array<uint32_t, 1 + kKnobCount + 7 + 5 + 2>;
    SteadyKey CaptureKey(uint32_t edges, const float (&knobs)[kKnobCount], size_t frames) const;
    // The LEDs' step from the block's levels (the outputs and their complement); true when some
    // LED's bits moved.
    bool SetLeds(float out, float outInv, float eoa, float eod, float eor);
    // The LEDs' values and decays, as bits.
    using LedBits = std::array<uint32_t, 10>;
    LedBits CaptureLeds() const;
    // Whether the LEDs still have the bits restingLeds_ holds (CaptureLeds() == restingLeds_).
    bool LedsAsResting() const;

    void ResetPath(Edge combinedGate, float level);

    // The knobs rarely move between blocks: their exponentials are kept with the values they came from.
    // F(x) from kept, or worked out anew when recall is off.
    template <float (*F)(float)>
    static float Recall(RecalledResult<F>& kept, float x, bool recall) {
        return recall ? kept.Of(x) : F(x);
    }
    RecalledResult<Exp2Of> attackTime_, decayTime_, releaseTime_, dynamicsGain_;
    RecalledResult<ExpOf> curve_;
    // The key the last worked-out block left, and whether that block found it already so
    // (with no reset request): the next block with this key repeats it and may be skipped.
    SteadyKey steadyKey_{};
    bool steadyRepeats_ = false;
    bool lastRepeated_ = false;
    bool heldStill_ = false;   // the last worked-out block left the level as it found it
    // The last skipped block's LED step left the LEDs as it found them, with these bits.
    bool ledsAtRest_ = false;
    LedBits restingLeds_{};
};

}  // namespace qc4
