// The FM voices and the tube oscillator and filter are rewritten for speed only on condition that
// no sample moves. Each render below drives one DSP through a fixed script (knobs moving every
// block, gates and triggers, audio and CV at the FM inputs, odd block sizes, the noisy top of the
// feedback range with a fixed random seed) and fingerprints every output sample. The figures were
// recorded from the plain per-sample code these loops replaced; a figure changes with one
// changed bit anywhere. Should the C library's maths change, re-record them from that code
// (commit 160f0b3), never from the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/filters/tube_filter.h"
#include "platform/kiv_random.h"
#include "quillcore4/generators/qc4_generic_exciter.h"
#include "quillcore4/generators/qc4_fm_core_operator.h"
#include "quillcore4/generators/qc4_three_op_fm.h"
#include "quillcore4/generators/qc4_tube_oscillator.h"
#include "support/output_hash.h"

namespace {

// Block sizes a host may use, cycled through by the odd-block renders.
constexpr size_t kOddBlocks[] = {1, 7, 24, 64, 3, 256, 22, 13};

// A knob moving slowly between lo and hi, a different phase per index.
float Swing(size_t block, size_t index, float lo, float hi) {
    const float s = 0.5f + 0.5f * std::sin(float(block) * 0.037f + 1.7f * float(index));
    return lo + s * (hi - lo);
}

// One block of audio for an FM or signal input: a sine plus a saw, written fresh every block.
struct AudioFeed {
    explicit AudioFeed(float hz, float rate) : step(hz / rate) {}
    void Next(size_t n) {
        float* y = buffer.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            y[i] = 4.0f * std::sin(6.2831855f * phase) + 2.0f * (2.0f * phase - 1.0f);
            phase += step;
            if (phase >= 1.0f) phase -= 1.0f;
        }
    }
    qc4::OutputBuffer buffer;
    float step;
    float phase = 0.0f;
};

// Seeds the platform's random words for the life of one render.
struct FixedSeed {
    explicit FixedSeed(uint32_t seed) { kiv::SetRandomSeedForTesting(seed); }
    ~FixedSeed() { kiv::ClearRandomSeedForTesting(); }
};

struct Render {
    const char* name;
    uint64_t expected;
    std::function<uint64_t()> run;
};

void CheckRenders(const std::vector<Render>& renders) {
    for (const Render& r : renders) {
        SCOPED_TRACE(r.name);
        const uint64_t got = r.run();
        EXPECT_EQ(got, r.expected) << r.name << ": 0x" << std::hex << got;
    }
}

// --- The three-operator voice and the core operator ----------------------------------------------

struct ThreeOpScript {
    float rate = 48000.0f;
    bool oddBlocks = false;
    size_t blocks = 400;
    bool audioFM = false;     // audio at every external FM input
    bool cvFM = false;        // a CV (one value a block) at every external FM input
    bool modulate = false;    // pitch, routing, feedback, volume and envelopes moving
    bool externalEnv = false; // operator 2 follows an external envelope half of the time
};

uint64_t RenderThreeOp(const ThreeOpScript& s) {
    FixedSeed seed(20261214u);
    std::unique_ptr<qc4::ThreeOpFM> dsp(new qc4::ThreeOpFM(s.rate));
    const float ratios[] = {4.0f, 2.0f, 1.0f};
    for (size_t i = 0; i < 3; ++i) dsp->inRatio[i].value = ratios[i];
    dsp->inVolume[2].value = 10.0f;
    AudioFeed audio[3] = {AudioFeed(440.0f, s.rate), AudioFeed(97.0f, s.rate), AudioFeed(1234.0f, s.rate)};
    float cv[3] = {0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < 3; ++i) {
        if (s.audioFM) dsp->inExternalFM[i].ReadFrom(&audio[i].buffer);
        if (s.cvFM) dsp->inExternalFM[i].SetVarSource(&cv[i]);
    }
    testsupport::OutputHash hash;
    for (size_t b = 0; b < s.blocks; ++b) {
        const size_t n = s.oddBlocks ? kOddBlocks[b % std::size(kOddBlocks)] : 24;
        for (AudioFeed& a : audio) a.Next(n);
        for (size_t i = 0; i < 3; ++i) cv[i] = Swing(b, i + 7, -6.0f, 6.0f);
        if (s.modulate) {
            dsp->inFrequency.value = Swing(b, 0, -2.0f, 2.0f);
            dsp->inModularPitch.value = Swing(b, 1, -1.0f, 1.5f);
            dsp->inPitchToDecay.value = 3.0f;
            dsp->inAlgorithm.value = Swing(b, 2, -0.5f, 3.5f);
            dsp->inGate.value = (b % 90) < 50 ? 5.0f : 0.0f;
            dsp->inTrig.value = (b % 37) == 3 ? 5.0f : 0.0f;
            dsp->inVelocity.value = Swing(b, 3, 0.0f, 10.0f);
            for (size_t i = 0; i < 3; ++i) {
                dsp->inFeedbackAmount[i].value = Swing(b, 4 + i, 4.0f, 11.0f);
                dsp->inVolume[i].value = Swing(b, 10 + i, 2.0f, 10.0f);
                dsp->inPitchEnvAmount[i].value = 1.0f - float(i);
                dsp->inPitchEnvLinExp[i].value = 5.0f * float(i);
                dsp->inKeyToVolume[i].value = float(i);
                dsp->inVelocityToADSR[i].value = 3.0f;
                dsp->inRatioFine[i].value = Swing(b, 13 + i, -5.0f, 5.0f);
                dsp->inAttack[i].value = -6.0f;
                dsp->inDecay[i].value = -3.0f;
                dsp->inSustain[i].value = 5.0f;
            }
            if (s.externalEnv) dsp->inExternalEnv[1].value = (b / 50) % 2 ? Swing(b, 16, 0.0f, 10.0f) : -100000.0f;
        }
        dsp->Process(n);
        hash.Add(dsp->outAudio.samples, n);
        hash.AddWord(uint64_t(dsp->CurrentAlgorithm()));
    }
    for (qc4::HybridInputBuffer& in : dsp->inExternalFM) in.ReadDefault();
    return hash.Value();
}

uint64_t RenderCoreOperator(float rate, bool oddBlocks) {
    FixedSeed seed(77u);
    std::unique_ptr<qc4::FMCoreOperator> dsp(new qc4::FMCoreOperator(rate));
    AudioFeed audio(440.0f, rate);
    for (qc4::InputBuffer& in : dsp->inFM) in.ReadFrom(&audio.buffer);
    dsp->inRatio.value = 1.0f;
    testsupport::OutputHash hash;
    for (size_t b = 0; b < 400; ++b) {
        const size_t n = oddBlocks ? kOddBlocks[b % std::size(kOddBlocks)] : 24;
        audio.Next(n);
        dsp->inFrequency.value = Swing(b, 0, -2.0f, 2.0f);
        dsp->inFeedbackAmount.value = Swing(b, 1, 4.0f, 10.5f);
        for (qc4::InputVar& d : dsp->inFMAmount) d.value = Swing(b, 2, 0.0f, 6.0f);
        dsp->inLowPassFM2.value = Swing(b, 3, 1.0f, 5.0f);
        dsp->Process(n);
        hash.Add(dsp->outAudio.samples, n);
    }
    for (qc4::InputBuffer& in : dsp->inFM) in.ReadDefault();
    return hash.Value();
}

TEST(FmTubeFingerprints, FmVoicesKeepEverySample) {
    ThreeOpScript rest;
    ThreeOpScript moving;
    moving.modulate = true;
    moving.audioFM = true;
    ThreeOpScript cvOdd;
    cvOdd.rate = 44100.0f;
    cvOdd.oddBlocks = true;
    cvOdd.modulate = true;
    cvOdd.cvFM = true;
    cvOdd.externalEnv = true;
    ThreeOpScript fast = moving;
    fast.rate = 96000.0f;
    fast.oddBlocks = true;
    CheckRenders({
        {"three-op at rest", 0x4700c6618002252bull, [&] { return RenderThreeOp(rest); }},
        {"three-op modulated, audio FM", 0xaa2afcd6cdbc82dull, [&] { return RenderThreeOp(moving); }},
        {"three-op CV FM, external envelope, odd blocks", 0x906e006544edebfcull, [&] { return RenderThreeOp(cvOdd); }},
        {"three-op 96 kHz, odd blocks", 0x74b85f5d7ff9fd08ull, [&] { return RenderThreeOp(fast); }},
        {"core operator", 0xe4405ee6642e2b71ull, [] { return RenderCoreOperator(48000.0f, false); }},
        {"core operator, odd blocks", 0x8f6a38f7ca155cabull, [] { return RenderCoreOperator(44100.0f, true); }},
    });
}

// --- The tube oscillator and the tube filter -----------------------------------------------------

uint64_t RenderTubeOscillator(float rate, bool modulate, bool closed, bool oddBlocks) {
    FixedSeed seed(5u);
    std::unique_ptr<qc4::TubeOscillator> osc(new qc4::TubeOscillator(rate));
    testsupport::OutputHash hash;
    for (size_t b = 0; b < 1500; ++b) {
        const size_t n = oddBlocks ? kOddBlocks[b % std::size(kOddBlocks)] : 24;
        osc->exciter.inTrigOrEnv.value = (modulate ? b % 200 == 1 : b == 1) ? 10.0f : 0.0f;
        if (closed) osc->resonator.mode.value = b < 700 ? 1.0f : 0.0f;
        if (modulate) {
            osc->inFrequency.value = Swing(b, 0, -2.0f, 2.0f);
            osc->inFrequencyFine.value = Swing(b, 1, -5.0f, 5.0f);
            osc->inDecay.value = Swing(b, 2, -3.3f, 7.6f);
            osc->resonator.tone.value = Swing(b, 3, -2.0f, 8.0f);
            osc->inModularPitch.value = Swing(b, 4, -1.0f, 1.0f);
            osc->resonator.outputTrim.value = Swing(b, 5, -3.3f, 3.3f);
            osc->inGateToDecay.value = (b % 300) < 150 ? 10.0f : 0.0f;
        }
        osc->Process(n);
        hash.Add(osc->limiter.outputs[0].Last()->samples, n);
        hash.Add(osc->resonator.out[0].Last()->samples, n);
    }
    return hash.Value();
}

uint64_t RenderTubeFilter(float rate, bool modulate, bool oddBlocks) {
    using Filter = qc4::TubeFilter<2, &QuorvelanderModules::TubeFilterClipper>;
    std::unique_ptr<Filter> dsp(new Filter(rate));
    AudioFeed left(110.0f, rate), right(347.0f, rate);
    dsp->in[0].ReadFrom(&left.buffer);
    dsp->in[1].ReadFrom(&right.buffer);
    dsp->frequency.value = 1.0f;
    dsp->decay.value = -2.6438563f;
    dsp->tone.value = 3.0f;
    testsupport::OutputHash hash;
    for (size_t b = 0; b < 1200; ++b) {
        const size_t n = oddBlocks ? kOddBlocks[b % std::size(kOddBlocks)] : 24;
        left.Next(n);
        right.Next(n);
        if (modulate) {
            dsp->frequency.value = Swing(b, 0, -4.0f, 6.0f);
            dsp->decay.value = Swing(b, 1, -6.6f, 5.3f);
            dsp->tone.value = Swing(b, 2, -2.0f, 8.0f);
            dsp->outputTrim.value = Swing(b, 3, -3.3f, 3.3f);
            dsp->mode.value = (b / 400) % 2 ? 1.0f : 0.0f;
        }
        dsp->Process(n);
        hash.Add(dsp->out[0].Last()->samples, n);
        hash.Add(dsp->out[1].Last()->samples, n);
    }
    dsp->in[0].ReadDefault();
    dsp->in[1].ReadDefault();
    return hash.Value();
}

TEST(FmTubeFingerprints, TubeOscillatorAndFilterKeepEverySample) {
    CheckRenders({
        {"tube oscillator at rest", 0xbd5548c753b71cf9ull, [] { return RenderTubeOscillator(48000.0f, false, false, false); }},
        {"tube oscillator modulated", 0xbd0a8522c7c5c43bull, [] { return RenderTubeOscillator(48000.0f, true, false, false); }},
        {"tube oscillator closed then open, odd blocks", 0x3538820b10ffd3ceull,
         [] { return RenderTubeOscillator(44100.0f, true, true, true); }},
        {"tube oscillator 96 kHz", 0xa608deebd185a171ull, [] { return RenderTubeOscillator(96000.0f, true, false, false); }},
        {"tube filter at rest", 0xc299590dfe30b4f5ull, [] { return RenderTubeFilter(48000.0f, false, false); }},
        {"tube filter modulated, odd blocks", 0xce7805696e680671ull, [] { return RenderTubeFilter(44100.0f, true, true); }},
    });
}

// Between strikes the exciter stops stepping its filters once a step leaves them as they were.
// A twin that steps every sample must give the same bits through strikes, long rests (long enough
// for the filters to stand), an external signal with a moving gain, a filter retuned at rest,
// and a spell of noise; odd block sizes. The shortcut must have been taken, or nothing was shown.
TEST(FmTubeFingerprints, ExciterAtRestRepeatsTheSteppedFilters) {
    constexpr float kRate = 44100.0f;
    std::unique_ptr<qc4::GenericExciter> fast, stepped;
    {
        FixedSeed seed(9u);
        fast.reset(new qc4::GenericExciter(kRate));
    }
    {
        FixedSeed seed(9u);
        stepped.reset(new qc4::GenericExciter(kRate));
    }
    stepped->shortcutRest = false;
    AudioFeed audio(220.0f, kRate);
    qc4::OutputBuffer silence;
    size_t mismatches = 0;
    uint64_t restBeforeExternal = 0, restWithExternal = 0;
    for (size_t b = 0; b < 24000; ++b) {
        if (b == 9000) restBeforeExternal = fast->RestSamples();
        if (b == 12000) restWithExternal = fast->RestSamples();
        const size_t n = kOddBlocks[b % std::size(kOddBlocks)];
        audio.Next(n);
        float* quiet = silence.BeginWrite(n);
        std::fill(quiet, quiet + n, 0.0f);
        for (qc4::GenericExciter* e : {fast.get(), stepped.get()}) {
            e->inTrigOrEnv.value = (b == 3 || b == 15000) ? 10.0f : 0.0f;
            e->inMode.value = (b >= 19000 && b < 20000) ? 1.0f : 0.0f;
            e->inFrequency.value = b < 12000 ? 1.9344244f : 0.5f;
            e->inExternalSignalGain.value = b < 9000 ? 0.0f : Swing(b, 0, 0.0f, 20.0f);
            e->inExternalSignal.ReadFrom(b < 9000 ? &silence : &audio.buffer);
            e->Process(n);
        }
        if (std::memcmp(fast->output.samples, stepped->output.samples, n * sizeof(float)) != 0) ++mismatches;
    }
    fast->inExternalSignal.ReadDefault();
    stepped->inExternalSignal.ReadDefault();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(restBeforeExternal, 0u);
    EXPECT_GT(restWithExternal, restBeforeExternal);   // standing filters under a moving external gain
    EXPECT_EQ(stepped->RestSamples(), 0u);
}

}  // namespace
