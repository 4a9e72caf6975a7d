// Tube and comb filters: the loop's tuning, gain and decay, the closed tube's odd harmonics, mode
// and topology rounding, clearing on a mode change, the two output curves, the comb's peaks and
// notches, the version-1 amount conversion and the mono-to-stereo rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/filters/comb_filter.h"
#include "modules/filters/tube_filter.h"
#include "quillcore4/filters/qc4_comb_filter.h"
#include "quillcore4/filters/qc4_tube_filter.h"
#include "support/catalogue_patch.h"
#include "support/tone_measures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using Tube = qc4::TubeFilter<2, &QuorvelanderModules::TubeFilterClipper>;
using Comb = qc4::CombFilter<2>;

// A DSP fed on channel 1 (and optionally 2) from functions of the sample index, 24-sample blocks.
template <class Dsp>
struct Rig {
    std::unique_ptr<Dsp> dsp;
    qc4::OutputBuffer feed[2];
    uint64_t t = 0;
    static constexpr size_t kBlock = 24;
    explicit Rig(float rate, bool both = false) : dsp(new Dsp(rate)) {
        dsp->in[0].ReadFrom(&feed[0]);
        if (both) dsp->in[1].ReadFrom(&feed[1]);
    }
    ~Rig() {
        for (auto& in : dsp->in) in.ReadDefault();
    }
    // Runs `samples` samples of input and returns channel `channel`'s output.
    std::vector<float> Run(size_t samples, const std::function<float(uint64_t)>& input, size_t channel = 0,
                           const std::function<float(uint64_t)>& second = nullptr) {
        std::vector<float> y;
        for (size_t done = 0; done < samples; done += kBlock) {
            float* a = feed[0].BeginWrite(kBlock);
            float* b = feed[1].BeginWrite(kBlock);
            for (size_t i = 0; i < kBlock; ++i) {
                a[i] = input(t + i);
                b[i] = second ? second(t + i) : 0.0f;
            }
            dsp->Process(kBlock);
            const float* o = dsp->out[channel].Last()->samples;
            y.insert(y.end(), o, o + kBlock);
            t += kBlock;
        }
        return y;
    }
};

// A unit impulse at the first sample a rig runs.
auto Impulse = [](uint64_t i) { return i == 0 ? 1.0f : 0.0f; };
// The same at the first sample of a later run starting at sample `at`.
std::function<float(uint64_t)> ImpulseAt(uint64_t at) {
    return [at](uint64_t i) { return i == at ? 1.0f : 0.0f; };
}
auto Silence = [](uint64_t) { return 0.0f; };

double Peak(const std::vector<float>& x, size_t begin, size_t end) {
    double p = 0.0;
    for (size_t i = begin; i < end && i < x.size(); ++i) p = std::fmax(p, std::fabs(double(x[i])));
    return p;
}

// --- Tube filter ---------------------------------------------------------------------------------

// The loop gain per pass depends on the decay knob alone (t60 x f = 261.62558 x 2^D).
TEST(TubeFilter, LoopGainFollowsTheDecayKnob) {
    struct Row {
        float pitch, decay;
        float gain;
    };
    const Row rows[] = {
        {1.0f, -2.6438563f, 0.8479f},   // a new module: t60 0.08 s at 523.25 Hz
        {3.0f, -2.6438563f, 0.8479f},   // whatever the pitch
        {0.0f, 5.321928f, 0.99934f},    // the knob's top
        {-2.0f, -6.643856f, 0.0713f},   // the knob's bottom
        {0.0f, 2.321928f, 0.9947333f},  // 5 s at 261.63 Hz
    };
    for (const Row& r : rows) EXPECT_NEAR(qc4::tubefilter::LoopGain(r.pitch, r.decay), r.gain, 1e-4f) << r.decay;
}

// A new module rings at 523.25 Hz with its loop low-pass 3 octaves up (4186 Hz), each period
// about 0.85 times the one before.
TEST(TubeFilter, NewModuleRingsAt523HzWithItsLoopGain) {
    testsupport::CataloguePatch::SetUpTestSuite();
    Quorvelander::SynthState* state = new Quorvelander::SynthState(48000.0f, 24, false);
    Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("TubeFilter", state, 1);
    ASSERT_NE(dynamic_cast<QuorvelanderModules::TubeFilter*>(m), nullptr);
    EXPECT_FLOAT_EQ(m->GetInputValue("inFrequency"), 1.0f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inDecay"), -2.6438563f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inTone"), 3.0f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inMode"), 0.0f);
    m->Release();
    state->Release();

    Rig<Tube> rig(48000.0f);
    rig.dsp->frequency.value = 1.0f;
    rig.dsp->decay.value = -2.6438563f;
    rig.dsp->tone.value = 3.0f;
    const std::vector<float> y = rig.Run(48000, Impulse);
    EXPECT_NEAR(rig.dsp->delay.inFeedbackAmount.value, 8.479f, 1e-3f);
    EXPECT_FLOAT_EQ(rig.dsp->delay.inLowPassCutoff.value, 4.0f);   // 4186 Hz
    // The ring is a train of smoothed pulses: its period from the peaks of periods 2 and 22.
    const double period = 48000.0 / 523.25;
    auto peakAt = [&](int k) {
        size_t best = size_t(k * period);
        for (size_t i = size_t((k - 0.5) * period); i < size_t((k + 0.5) * period); ++i)
            if (y[i] > y[best]) best = i;
        return double(best);
    };
    EXPECT_NEAR(48000.0 * 20.0 / (peakAt(22) - peakAt(2)), 523.25, 0.5);
    // The fundamental falls by the loop gain and the low-pass's loss at 523 Hz (about 0.992) per
    // period: compared over two spans of ten periods each.
    const size_t span = size_t(10 * period);
    const double a = testsupport::HannToneAmplitude(y, 523.25, 48000.0, span, 2 * span);
    const double b = testsupport::HannToneAmplitude(y, 523.25, 48000.0, 2 * span, 3 * span);
    EXPECT_NEAR(std::pow(b / a, 0.1), 0.8479 * 0.992, 0.003);
}

// Only the mode number 1 closes the tube: half the loop, inverted feedback, odd harmonics of the
// same fundamental.
TEST(TubeFilter, ModeValuesRoundAndOnlyOneClosesTheTube) {
    struct Row {
        float value;
        bool closed;
    };
    const Row rows[] = {{0.0f, false}, {0.49f, false}, {0.5f, true}, {1.0f, true}, {1.49f, true},
                        {1.5f, false}, {2.0f, false}, {-0.5f, false}, {-1.0f, false}, {NAN, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Rig<Tube> rig(48000.0f);
        rig.dsp->mode.value = r.value;
        rig.Run(24, Silence);
        const float gain = qc4::tubefilter::LoopGain(0.0f, -3.0f);
        EXPECT_FLOAT_EQ(rig.dsp->delay.inFeedbackAmount.value, r.closed ? -10.0f * gain : 10.0f * gain);
        EXPECT_NEAR(rig.dsp->delay.inDelayTime.value, -std::log2(r.closed ? 523.25116f : 261.62558f), 1e-5f);
    }
}

TEST(TubeFilter, ClosedTubeSoundsOnlyOddHarmonics) {
    Rig<Tube> rig(48000.0f);
    rig.dsp->mode.value = 1.0f;
    rig.dsp->decay.value = 2.0f;
    rig.dsp->tone.value = 5.0f;
    rig.Run(24, Silence);
    const std::vector<float> y = rig.Run(48000, ImpulseAt(24));
    const double f0 = 261.62558;
    // Over the first 0.2 s, while the upper harmonics still ring: each even harmonic at least
    // 40 dB below both odd neighbours.
    auto level = [&](int k) { return testsupport::HannToneAmplitude(y, k * f0, 48000.0, 480, 9600); };
    ASSERT_GT(level(1), 1e-3);
    for (int k = 2; k <= 8; k += 2) {
        EXPECT_LT(testsupport::Decibels(level(k) / level(k - 1)), -40.0) << k;
        EXPECT_LT(testsupport::Decibels(level(k) / level(k + 1)), -40.0) << k;
    }
}

// Any move of the mode value clears the loop in that block, even within the same mode number:
// neither the line nor the loop low-pass's state carries a trace of the old ring (the state alone
// used to restart it some 10 dB down).
TEST(TubeFilter, ModeChangeClearsTheLoop) {
    for (float to : {1.0f, 0.2f, 0.0f}) {
        SCOPED_TRACE(to);
        Rig<Tube> rig(48000.0f);
        rig.dsp->decay.value = 4.0f;
        rig.Run(4800, [](uint64_t i) { return i < 100 ? 1.0f : 0.0f; });
        const std::vector<float> ringing = rig.Run(24, Silence);
        ASSERT_GT(Peak(ringing, 0, 24), 0.01);
        rig.dsp->mode.value = to;
        const std::vector<float> after = rig.Run(480, Silence);
        if (to == 0.0f)
            EXPECT_GT(Peak(after, 0, 480), 0.01);   // no move: the ring goes on
        else
            EXPECT_LT(Peak(after, 0, 480), 1e-20);   // the filters' denormal guard alone
    }
}

// The output curve, then the trim in front of it: 10 x 1 V comes out at 8.75 V, 10 x 1.5 V at
// 11.40 V; nothing ever reaches 15 V.
TEST(TubeFilter, OutputClipperBendsTowardsFifteen) {
    struct Row {
        float x, y;
    };
    const Row rows[] = {{1.0f, 0.9983f}, {5.0f, 4.819f}, {10.0f, 8.75f}, {15.0f, 11.403f}, {20.0f, 12.958f},
                        {100.0f, 14.989f}};
    for (const Row& r : rows) {
        EXPECT_NEAR(QuorvelanderModules::TubeFilterClipper(r.x), r.y, 1e-3f) << r.x;
        EXPECT_EQ(QuorvelanderModules::TubeFilterClipper(-r.x), -QuorvelanderModules::TubeFilterClipper(r.x));
    }
    for (float x : {1e3f, 1e6f, 1e12f}) EXPECT_LT(QuorvelanderModules::TubeFilterClipper(x), 15.0f) << x;

    // Heard: the loop of a sustained tone, trimmed by 10, through the curve (the same loop with
    // no output stage as the reference).
    Rig<qc4::TubeFilter<2, &qc4::PassthroughClipper>> plain(48000.0f);
    Rig<Tube> trimmed(48000.0f);
    trimmed.dsp->outputTrim.value = 3.321928f;
    auto tone = [](uint64_t i) { return 1.5f * float(std::sin(0.05 * double(i))); };
    const std::vector<float> a = plain.Run(9600, tone), b = trimmed.Run(9600, tone);
    EXPECT_GT(Peak(a, 4800, 9600), 0.5);
    for (size_t i = 4800; i < a.size(); ++i)
        ASSERT_NEAR(b[i], QuorvelanderModules::TubeFilterClipper(10.0f * a[i]), 1e-5f) << i;
}

// Only the first input patched: both outputs carry it; the second alone keeps its own channel.
TEST(TubeFilter, MonoInputFeedsBothChannelsButNotTheReverse) {
    Rig<Tube> first(44100.0f);
    const std::vector<float> one = first.Run(2400, Impulse, 0);
    EXPECT_EQ(std::vector<float>(first.dsp->out[1].Last()->samples, first.dsp->out[1].Last()->samples + 24),
              std::vector<float>(one.end() - 24, one.end()));
    EXPECT_GT(Peak(one, 0, one.size()), 0.01);

    Rig<Tube> second(44100.0f);
    second.dsp->in[0].ReadDefault();
    second.dsp->in[1].ReadFrom(&second.feed[1]);
    const std::vector<float> own = second.Run(2400, Silence, 0, Impulse);
    EXPECT_LT(Peak(own, 0, own.size()), 1e-20);   // the loop filters' denormal guard alone
    EXPECT_GT(Peak(std::vector<float>(second.dsp->out[1].Last()->samples, second.dsp->out[1].Last()->samples + 24), 0,
                   24),
              0.0);
}

// --- Comb filter --------------------------------------------------------------------------------

TEST(CombFilter, TopologyValuesRoundAndOnlyOneFeedsBack) {
    struct Row {
        float value;
        bool feedback;
    };
    const Row rows[] = {{0.0f, false}, {0.49f, false}, {0.5f, true}, {1.0f, true}, {1.49f, true}, {1.5f, false},
                        {-1.0f, false}, {NAN, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Rig<Comb> rig(48000.0f);
        rig.dsp->topology.value = r.value;
        rig.dsp->amount.value = 2.5f;
        rig.Run(24, Silence);
        EXPECT_FLOAT_EQ(rig.dsp->delay.inFeedbackAmount.value, r.feedback ? 5.0f : 0.0f);
    }
}

// Peaks and notches of the feed-forward comb at 523.25 Hz, heard with sines at the comb's
// frequency and half of it; amount 0 leaves the input times the trim in either topology.
TEST(CombFilter, FeedForwardPeaksAndNotches) {
    const double f = 523.25;
    struct Row {
        float topology, amount, trim;
        double hertz;
        double gain;   // linear
    };
    const Row rows[] = {
        {0.0f, 5.0f, 0.0f, f, 2.0},         {0.0f, 5.0f, 0.0f, f / 2.0, 0.0},
        {0.0f, -5.0f, 0.0f, f, 0.0},        {0.0f, -5.0f, 0.0f, f / 2.0, 2.0},
        {0.0f, 2.5f, 0.0f, f, 1.5},         {0.0f, 0.0f, 1.0f, f / 3.0, 2.0},
        {1.0f, 0.0f, -1.0f, f / 3.0, 0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.topology) + " " + std::to_string(r.amount) + " at " + std::to_string(r.hertz));
        Rig<Comb> rig(48000.0f);
        rig.dsp->topology.value = r.topology;
        rig.dsp->amount.value = r.amount;
        rig.dsp->outputTrim.value = r.trim;
        rig.dsp->frequency.value = 1.0f;
        const std::vector<float> y = rig.Run(48000 + 24000, [&](uint64_t i) {
            return float(std::sin(2.0 * kPi * r.hertz * double(i) / 48000.0));
        });
        const double a = testsupport::HannToneAmplitude(y, r.hertz, 48000.0, 24000, 72000);
        EXPECT_NEAR(a, r.gain, 0.01 + 0.005 * r.gain);
    }
}

// Amount 5 in the loop: feedback gain 1. A loud input keeps the line below 40 (its soft clip) and
// the output below 20 (the comb's own).
TEST(CombFilter, FullFeedbackRingsBoundedForever) {
    Rig<Comb> rig(48000.0f);
    rig.dsp->topology.value = 1.0f;
    rig.dsp->amount.value = 5.0f;
    const std::vector<float> y = rig.Run(96000, [](uint64_t i) { return i < 4800 ? 30.0f * float(std::sin(0.07 * double(i))) : 0.0f; });
    const double peak = Peak(y, 0, y.size());
    EXPECT_LT(peak, 20.0);
    EXPECT_GT(peak, 15.0);
    EXPECT_GT(Peak(y, 90000, 96000), 1.0);   // still ringing after 2 s
}

TEST(CombFilter, OutputSoftClipBendsTowardsTwenty) {
    struct Row {
        float y, out;
    };
    const Row rows[] = {{0.0f, 0.0f}, {9.99f, 9.99f}, {10.0f, 10.0f}, {12.0f, 11.6667f}, {-30.0f, -16.6667f},
                        {1e9f, 20.0f}};
    for (const Row& r : rows) EXPECT_NEAR(qc4::combfilter::SoftClip(r.y), r.out, 1e-4f) << r.y;
    // Slope 1 at the knees.
    EXPECT_NEAR((qc4::combfilter::SoftClip(10.001f) - qc4::combfilter::SoftClip(9.999f)) / 0.002f, 1.0f, 1e-2f);
}

// Coarse and fine together: 5 V fine is a semitone (261.63 Hz becomes 277.18 Hz).
TEST(CombFilter, FineTuningIsFiveVoltsPerSemitone) {
    struct Row {
        float coarse, fine;
        double hertz;
    };
    const Row rows[] = {{0.0f, 5.0f, 277.18}, {0.0f, 0.0f, 261.63}, {1.0f, -5.0f, 493.88}, {-1.0f, 60.0f, 261.63}};
    for (const Row& r : rows) {
        Rig<Comb> rig(48000.0f);
        rig.dsp->frequency.value = r.coarse;
        rig.dsp->frequencyFine.value = r.fine;
        rig.Run(24, Silence);
        EXPECT_NEAR(std::exp2(-rig.dsp->delay.inDelayTime.value), r.hertz, 0.01) << r.coarse << " " << r.fine;
    }
}

TEST(CombFilter, MonoInputFeedsBothChannels) {
    Rig<Comb> rig(44100.0f);
    const std::vector<float> one = rig.Run(2400, [](uint64_t i) { return float(std::sin(0.1 * double(i))); });
    EXPECT_EQ(std::vector<float>(rig.dsp->out[1].Last()->samples, rig.dsp->out[1].Last()->samples + 24),
              std::vector<float>(one.end() - 24, one.end()));
}

struct CombModule : testsupport::CataloguePatch {};

// A new comb is a feedback comb at 523.25 Hz with feedback and mix 0.5.
TEST_F(CombModule, NewModuleIsAFeedbackCombAtHalfAmount) {
    Quorvelander::Module* m = Create("CombFilter");
    ASSERT_NE(dynamic_cast<QuorvelanderModules::CombFilter*>(m), nullptr);
    EXPECT_EQ(m->GetInputValue("inTopology"), 1.0f);
    EXPECT_EQ(m->GetInputValue("inAmount"), 2.5f);
    EXPECT_EQ(m->GetInputValue("inFrequency"), 1.0f);
    Run(2);
    auto* dsp = static_cast<Comb*>(m->GetDSP());
    EXPECT_FLOAT_EQ(dsp->delay.inFeedbackAmount.value, 5.0f);
    EXPECT_NEAR(std::exp2(-dsp->delay.inDelayTime.value), 523.25, 0.01);
}

// Version 1 kept the amount at twice today's scale: knob and modulation amounts are halved on
// load; other inputs and newer records pass unchanged.
TEST_F(CombModule, VersionOneAmountsAreHalved) {
    using UV = Quorvelander::Module::UserValues;
    Quorvelander::Module* m = Create("CombFilter");
    ASSERT_NE(m, nullptr);
    auto rec = [](uint32_t v, std::unordered_map<std::string, std::vector<float>> cv) {
        UV u;
        u.typeVersion = v;
        u.cvInputs = std::move(cv);
        return u;
    };
    struct Row {
        const char* name;
        UV in, expected;
    };
    const Row rows[] = {
        {"amount and its modulation", rec(1, {{"inAmount", {4.0f, 2.0f}}, {"inFrequency", {1.5f}}}),
         rec(2, {{"inAmount", {2.0f, 1.0f}}, {"inFrequency", {1.5f}}})},
        {"no amount", rec(1, {{"inFrequency", {1.5f}}}), rec(2, {{"inFrequency", {1.5f}}})},
        {"version 2", rec(2, {{"inAmount", {4.0f}}}), rec(2, {{"inAmount", {4.0f}}})},
    };
    for (const Row& r : rows) EXPECT_TRUE(m->ConvertUserValues(r.in) == r.expected) << r.name;

    UV v1 = rec(1, {{"inAmount", {4.0f, 2.0f, 0.0f, 0.0f, 0.0f}}});
    EXPECT_EQ(m->LoadUserValues(v1), Quorvelander::Module::kLoadGood);
    EXPECT_EQ(m->GetInputValue("inAmount"), 2.0f);
    EXPECT_EQ(m->ReadCVInputModAmount("inAmount", 0).Load(), 1.0f);
}

}  // namespace
