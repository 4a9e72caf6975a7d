// An envelope block that would repeat its predecessor bit for bit (its LEDs aside) is skipped but
// for the LEDs' step: every output, LED, state field and input bookkeeping must stay what working
// each block out gives, while lit LEDs fade or grow.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/envelopes/qc4_adsr.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Everything observable of an envelope, as bits.
std::vector<uint32_t> Observe(const qc4::ADSR& e) {
    std::vector<uint32_t> bits;
    const qc4::OutputVar* outputs[] = {&e.envelope,    &e.envelopeInv,    &e.endOfAttack,    &e.endOfDecay,
                                       &e.endOfRelease, &e.envelopeLed,    &e.envelopeInvLed, &e.endOfAttackLed,
                                       &e.endOfDecayLed, &e.endOfReleaseLed};
    for (const qc4::OutputVar* o : outputs) bits.push_back(qc4::FloatBits(o->value));
    for (float f : {e.value, e.levelAtStart, e.peak, e.releaseStart, e.levelRatio}) bits.push_back(qc4::FloatBits(f));
    bits.push_back(uint32_t(e.stage));
    bits.push_back(uint32_t(e.oneShot));
    for (const qc4::InputVar* v : {&e.gate, &e.manualGate, &e.trigger, &e.reset, &e.dynamics, &e.velocity, &e.attack,
                                   &e.decay, &e.sustain, &e.release, &e.linExp}) {
        bits.push_back(qc4::FloatBits(v->lastValue));
        bits.push_back(qc4::FloatBits(v->changedMark));
    }
    return bits;
}

// One stretch of blocks with the same settings; a change of any of them must end a repeat.
struct Stretch {
    const char* what;
    size_t blocks;
    size_t frames;
    float gate, trigger, reset;
    float attack, decay, sustain, release, linExp, velocity;
    bool resetRequest;   // the module is reset before the stretch
    float ledDecay;      // of every LED: at 0.996 a lit LED takes thousands of blocks to go dark
    float poke;          // written into the state before the stretch unless NaN
    bool repeats;        // some block of the stretch is a repeat
};

TEST(AdsrSteady, SkippedRepeatsMatchWorkingOutEveryBlock) {
    const Stretch stretches[] = {
        {"idle from start (curve weight 1: a -0 level)", 40, 24, 0, 0, 0, -3.3f, 0, 0, -2.3f, 5, 0, false, 0.996f, kNaN, true},
        {"idle, linear curve", 40, 24, 0, 0, 0, -3.3f, 0, 0, -2.3f, -5, 0, false, 0.996f, kNaN, true},
        {"attack into sustain, repeats while the end LEDs fade", 300, 24, 5, 0, 0, -8, -6, 6, -2.3f, 5, 0, false, 0.996f, kNaN, true},
        {"sustain, LEDs decay fast", 300, 24, 5, 0, 0, -8, -6, 6, -2.3f, 5, 0, false, 0.5f, kNaN, true},
        {"sustain, other block length", 50, 7, 5, 0, 0, -8, -6, 6, -2.3f, 5, 0, false, 0.5f, kNaN, true},
        {"sustain, velocity moved", 50, 7, 5, 0, 0, -8, -6, 6, -2.3f, 5, -2, false, 0.5f, kNaN, true},
        {"sustain, value poked", 300, 7, 5, 0, 0, -8, -6, 6, -2.3f, 5, -2, false, 0.5f, 3.0f, true},
        {"sustain, LEDs slower again", 300, 7, 5, 0, 0, -8, -6, 6, -2.3f, 5, -2, false, 0.9f, kNaN, true},
        {"sustain, LEDs grow (decay above 1)", 50, 7, 5, 0, 0, -8, -6, 6, -2.3f, 5, -2, false, 1.5f, kNaN, true},
        {"sustain at -0", 300, 24, 5, 0, 0, -8, -6, -0.0f, -2.3f, 5, 0, false, 0.5f, kNaN, true},
        {"release to idle", 400, 24, 0, 0, 0, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
        {"idle with a NaN release", 60, 24, 0, 0, 0, -8, -6, 6, kNaN, 5, 0, false, 0.5f, kNaN, true},
        {"reset requests while idle", 3, 24, 0, 0, 0, -8, -6, 6, -6, 5, 0, true, 0.5f, kNaN, false},
        {"idle again", 40, 24, 0, 0, 0, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
        {"trigger held high: a one-shot", 300, 24, 0, 5, 0, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
        {"gate and reset held", 300, 24, 5, 0, 5, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
        {"gate held, reset low", 300, 24, 5, 0, 0, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
        {"everything low", 300, 24, 0, 0, 0, -8, -6, 6, -6, 5, 0, false, 0.5f, kNaN, true},
    };
    qc4::ADSR fast(48000.0f), full(48000.0f);
    full.shortcutSteady = false;
    size_t repeats = 0;
    for (const Stretch& s : stretches) {
        SCOPED_TRACE(s.what);
        for (qc4::ADSR* e : {&fast, &full}) {
            if (s.resetRequest) e->Reset();
            for (qc4::OutputLed* led :
                 {&e->envelopeLed, &e->envelopeInvLed, &e->endOfAttackLed, &e->endOfDecayLed, &e->endOfReleaseLed})
                led->decay = s.ledDecay;
            if (s.poke == s.poke) e->value = s.poke;
        }
        bool repeatedHere = false;
        for (size_t b = 0; b < s.blocks; ++b) {
            for (qc4::ADSR* e : {&fast, &full}) {
                if (s.resetRequest) e->Reset();
                e->gate.value = s.gate;
                e->trigger.value = s.trigger;
                e->reset.value = s.reset;
                e->attack.value = s.attack;
                e->decay.value = s.decay;
                e->sustain.value = s.sustain;
                e->release.value = s.release;
                e->linExp.value = s.linExp;
                e->velocity.value = s.velocity;
                e->Process(s.frames);
            }
            ASSERT_EQ(Observe(fast), Observe(full)) << "block " << b;
            EXPECT_FALSE(full.LastBlockRepeated());
            if (fast.LastBlockRepeated()) {
                repeatedHere = true;
                ++repeats;
                EXPECT_FALSE(s.resetRequest) << "a reset request is always worked out";
            }
        }
        EXPECT_EQ(repeatedHere, s.repeats);
    }
    EXPECT_GT(repeats, 0u);
}

}  // namespace
