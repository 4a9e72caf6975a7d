// Compare and the eight-step sequencers keep their outputs bit for bit however their per-block
// work is arranged: fingerprints taken from the straightforward code, over scenes that reach
// every branch (one to four inputs, audio- and CV-fed, outputs read as audio or by CV only,
// values that are not numbers; clocks, resets, swaps, records and knobs that move every block or
// stand, NaN knobs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "quillcore4/cvutil/qc4_compare.h"
#include "quillcore4/cvutil/qc4_gate_sequencer.h"
#include "support/output_hash.h"

namespace {

using Fingerprint = testsupport::OutputHash;

struct Noise {
    uint32_t s = 0x2545f491u;
    uint32_t Bits() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Mostly -12..12, now and then a value that is not a number or not finite.
    float Value() {
        const uint32_t b = Bits();
        if (b % 97 == 0) return std::numeric_limits<float>::quiet_NaN();
        if (b % 89 == 0) return (b & 256) ? HUGE_VALF : -HUGE_VALF;
        return 12.0f * (float(b >> 8) / 8388608.0f - 1.0f);
    }
};

constexpr size_t kBlock = 24;

// Input k of the scene: 0 unwired, 1 audio, 2 CV (one value per block).
uint64_t PlayCompare(const int (&feed)[4], const bool* audioReader, size_t blocks) {
    qc4::Compare c(48000.0f);
    qc4::OutputBuffer sources[4];
    float cv[4] = {};
    for (size_t k = 0; k < 4; ++k) {
        if (feed[k] == 1) c.signals[k].ReadFrom(&sources[k]);
        if (feed[k] == 2) c.signals[k].SetVarSource(&cv[k]);
    }
    for (size_t o = 0; o < qc4::Compare::kOutputCount; ++o) c.outputs[o].readers = audioReader[o] ? 1 : 0;
    Noise noise;
    Fingerprint print;
    for (size_t b = 0; b < blocks; ++b) {
        // Every fifth block stands still: the inputs repeat the previous block's values.
        const bool standing = b % 5 == 4;
        for (size_t k = 0; k < 4; ++k) {
            if (feed[k] == 1) {
                float* s = sources[k].BeginWrite(kBlock);
                for (size_t i = 0; i < kBlock; ++i) s[i] = standing ? s[0] : noise.Value();
            }
            if (feed[k] == 2 && !standing) cv[k] = noise.Value();
        }
        c.Process(kBlock);
        for (size_t o = 0; o < qc4::Compare::kOutputCount; ++o) {
            const size_t frames = audioReader[o] ? kBlock : 1;
            for (size_t i = 0; i < frames; ++i) print.Add(c.outputs[o].samples[i]);
        }
        for (const qc4::OutputLed& led : c.leds) print.Add(led.value);
        print.Add(c.previous);
    }
    return print.Value();
}

TEST(CvRateIdentity, CompareKeepsItsRecordedBits) {
    constexpr bool kNone[qc4::Compare::kOutputCount] = {};
    constexpr bool kAll[qc4::Compare::kOutputCount] = {true, true, true, true, true, true, true, true};
    constexpr bool kSome[qc4::Compare::kOutputCount] = {false, true, false, false, true, false, false, true};
    struct Case {
        const char* name;
        int feed[4];
        const bool* readers;
        uint64_t expected;
    } const cases[] = {
        {"nothing wired, CV readers", {0, 0, 0, 0}, kNone, 0xa6fb8af536edb25ull},
        {"four audio, CV readers", {1, 1, 1, 1}, kNone, 0x69cd91657768705ull},
        {"four audio, audio readers", {1, 1, 1, 1}, kAll, 0x2a2400110cfc0f92ull},
        {"four CV, some audio readers", {2, 2, 2, 2}, kSome, 0xc33adcb01cfacfe9ull},
        {"mixed three, some audio readers", {1, 0, 2, 1}, kSome, 0x7a07fae3b78dab78ull},
        {"mixed three, CV readers", {2, 1, 0, 1}, kNone, 0x4b3e9968a12be276ull},
        {"two, audio readers", {0, 1, 0, 2}, kAll, 0x4391a81742552c67ull},
        {"one audio, audio readers (smoothed delta)", {0, 0, 1, 0}, kAll, 0x3a21b076704540f6ull},
        {"one audio, CV readers", {0, 0, 1, 0}, kNone, 0xe975622efaa7f7e3ull},
        {"one CV, some audio readers", {0, 2, 0, 0}, kSome, 0x4698009a461390afull},
    };
    for (const Case& c : cases) {
        const uint64_t got = PlayCompare(c.feed, c.readers, 400);
        EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got;
    }
}

// Knob and jack values for a sequencer block: every input random, or a clock square wave with
// one knob moving and the rest standing (how a patch drives it).
template <class Seq, class Inputs, class Outputs>
uint64_t PlaySequencer(bool everyInputMoves, size_t blocks, Inputs inputs, Outputs outputs) {
    Seq seq(48000.0f);
    Noise noise;
    Fingerprint print;
    for (size_t b = 0; b < blocks; ++b) {
        if (everyInputMoves) {
            for (qc4::InputVar* v = seq.FirstParameter(); v; v = v->next) v->value = noise.Value();
        } else {
            inputs(seq, b, noise);
        }
        seq.Process(kBlock);
        outputs(seq, print);
    }
    return print.Value();
}

void AddLeds(const qc4::OutputLed* leds, size_t n, Fingerprint& p) {
    for (size_t i = 0; i < n; ++i) p.Add(leds[i].value);
}

TEST(CvRateIdentity, SequencersKeepTheirRecordedBits) {
    auto gateInputs = [](qc4::GateSequencer8& s, size_t b, Noise& noise) {
        s.clock.value = b % 12 < 6 ? 10.0f : 0.0f;
        s.reset.value = b % 300 == 0 ? 5.0f : 0.0f;
        s.swapStep.value = b % 41 == 0 ? 5.0f : 0.0f;
        s.sequenceLength.value = b % 200 < 100 ? 10.0f : 4.0f;
        s.steps[b % 8].value = noise.Value();
    };
    auto gateOutputs = [](qc4::GateSequencer8& s, Fingerprint& p) {
        for (const qc4::OutputVar& v : s.stepClocks) p.Add(v.value);
        p.Add(s.longGate.value);
        p.Add(s.shortGate.value);
        AddLeds(s.stepProgramLeds, 8, p);
        AddLeds(s.stepRunLeds, 8, p);
        p.Add(s.longGateLed.value);
        p.Add(s.shortGateLed.value);
    };
    auto cvInputs = [](qc4::GateCVSequencer8& s, size_t b, Noise& noise) {
        s.clock.value = b % 10 < 5 ? 10.0f : 0.0f;
        s.reset.value = b % 250 == 0 ? 5.0f : 0.0f;
        s.recordTrigger.value = b % 37 == 0 ? 5.0f : 0.0f;
        s.recordCV.value = noise.Value();
        s.quantize.value = b % 160 < 80 ? 5.0f : 0.0f;
        s.pitch.value = 0.01f * float(b % 300);
        s.stepCVs[b % 8].value = noise.Value();
        s.stepGates[(b / 3) % 8].value = b % 7 < 3 ? 5.0f : 0.0f;
    };
    auto cvOutputs = [](qc4::GateCVSequencer8& s, Fingerprint& p) {
        p.Add(s.cv.value);
        p.Add(s.longGate.value);
        p.Add(s.shortGate.value);
        AddLeds(s.stepRunLeds, 8, p);
        AddLeds(s.stepRecordedLeds, 8, p);
        AddLeds(s.stepGateLeds, 8, p);
        p.Add(s.quantizeLed.value);
        p.Add(s.longGateLed.value);
        p.Add(s.shortGateLed.value);
    };
    struct Case {
        const char* name;
        uint64_t got;
        uint64_t expected;
    } const cases[] = {
        {"gate, every input random", PlaySequencer<qc4::GateSequencer8>(true, 3000, gateInputs, gateOutputs), 0x4cbcf24396b0e2ecull},
        {"gate, clocked", PlaySequencer<qc4::GateSequencer8>(false, 3000, gateInputs, gateOutputs), 0x8fedb696c2315c0bull},
        {"gate + CV, every input random", PlaySequencer<qc4::GateCVSequencer8>(true, 3000, cvInputs, cvOutputs), 0x7909faa323c31258ull},
        {"gate + CV, clocked", PlaySequencer<qc4::GateCVSequencer8>(false, 3000, cvInputs, cvOutputs), 0x835981c8dd1ab303ull},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name << ": 0x" << std::hex << c.got;
}

}  // namespace
