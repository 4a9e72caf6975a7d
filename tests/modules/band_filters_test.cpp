// Three-band splitter and equaliser band: their responses measured with sines, their limits,
// their type switching and their mono-to-stereo rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/filters/eq_filter.h"
#include "modules/filters/three_band_splitter.h"
#include "quillcore4/filters/qc4_eq_filter.h"
#include "quillcore4/filters/qc4_three_band_splitter.h"
#include "support/catalogue_patch.h"
#include "support/module_sweep.h"
#include "support/tone_measures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double PitchVolts(double hertz) { return std::log2(hertz / 261.62558); }

// Feeds one channel of a DSP block by block from a function of the sample index and collects
// what the caller picks from the outputs.
template <class Dsp>
struct Rig {
    std::unique_ptr<Dsp> dsp;
    qc4::OutputBuffer feeds[3];
    size_t block = 24;
    explicit Rig(float rate) : dsp(new Dsp(rate)) {}

    // Runs `samples` samples; `input(k, i)` fills feed k, `take` reads the outputs of each block.
    void Run(size_t samples, const std::function<float(size_t, uint64_t)>& input,
             const std::function<void(Dsp&, size_t, size_t)>& take, uint64_t& t) {
        for (size_t done = 0; done < samples; done += block) {
            for (size_t k = 0; k < 3; ++k) {
                float* y = feeds[k].BeginWrite(block);
                for (size_t i = 0; i < block; ++i) y[i] = input(k, t + i);
            }
            dsp->Process(block);
            take(*dsp, done, block);
            t += block;
        }
    }
};

std::vector<float> Collect(const qc4::OutputBuffer& b, size_t n) {
    const float* s = b.Last()->samples;
    return std::vector<float>(s, s + n);
}

// --- Three-band splitter ------------------------------------------------------------------------

using Splitter = qc4::ThreeBandSplitter<2>;

struct SplitterBands {
    std::vector<float> low, mid, high, sum;
};

// Bands of channel 1 for a sine of `hertz` (amplitude 1) after `settle` seconds.
SplitterBands SplitSine(float rate, double hertz, float lowMid, float midHigh, double seconds, double settle) {
    Rig<Splitter> rig(rate);
    rig.dsp->lowMid.value = lowMid;
    rig.dsp->midHigh.value = midHigh;
    rig.dsp->in[0].ReadFrom(&rig.feeds[0]);
    SplitterBands b;
    const size_t skip = size_t(settle * rate);
    uint64_t t = 0;
    rig.Run(
        size_t((settle + seconds) * rate),
        [&](size_t, uint64_t i) { return float(std::sin(2.0 * kPi * hertz * double(i) / rate)); },
        [&](Splitter& d, size_t at, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                if (at + i < skip) continue;
                const float l = d.low[0].Last()->samples[i], m = d.mid[0].Last()->samples[i],
                            h = d.high[0].Last()->samples[i];
                b.low.push_back(l);
                b.mid.push_back(m);
                b.high.push_back(h);
                b.sum.push_back(l + m + h);
            }
        },
        t);
    return b;
}

// The bands add up to an all-pass of the input: sines from 20 Hz to 20 kHz come out of the sum
// at the input's level, with the crossovers in order, crossed over, or at the edges of their range.
TEST(ThreeBandSplitter, BandsSumToTheInputLevelAtEveryFrequency) {
    struct Row {
        float rate;
        float lowMid, midHigh;
        const char* what;
    };
    const Row rows[] = {
        {44100.0f, -0.06557556f, 3.9344244f, "initial crossovers"},
        {48000.0f, 3.9344244f, -0.06557556f, "low/mid above mid/high"},
        {48000.0f, -4.7094316f, 6.393856f, "crossovers at the knob ends"},
        {32000.0f, 1.0f, 6.393856f, "mid/high held below half the rate"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Even numbers of hertz over half a second: each measure spans whole periods.
        for (double hz = 20.0; hz < 0.45 * r.rate; hz = 2.0 * std::round(hz * 0.705)) {
            const SplitterBands b = SplitSine(r.rate, hz, r.lowMid, r.midHigh, 0.5, 0.5);
            const double level = testsupport::Decibels(testsupport::ToneAmplitude(b.sum, hz, r.rate));
            EXPECT_NEAR(level, 0.0, 0.01) << hz << " Hz";
        }
    }
}

// With the initial crossovers (250 Hz, 4 kHz) each band has the magnitude of fourth-order
// Linkwitz-Riley filters under the bilinear transform: with x = tan(pi f / fs) / tan(pi fc / fs),
// low-pass 1 / (1 + x^4) and high-pass x^4 / (1 + x^4); low = LP(f1) (the all-pass at f2 keeps
// its level), mid = HP(f1) LP(f2), high = HP(f1) HP(f2). At a crossover both bands are 6 dB down.
TEST(ThreeBandSplitter, EachBandHasItsLinkwitzRileyMagnitude) {
    const double rate = 48000.0, f1 = 250.0, f2 = 4000.0;
    auto lp = [&](double f, double fc) {
        const double x = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
        return 1.0 / (1.0 + x * x * x * x);
    };
    auto hp = [&](double f, double fc) { return 1.0 - lp(f, fc); };
    for (double hertz : {50.0, 100.0, 250.0, 700.0, 1000.0, 2000.0, 4000.0, 10000.0, 18000.0}) {
        SCOPED_TRACE(hertz);
        const SplitterBands b = SplitSine(float(rate), hertz, -0.06557556f, 3.9344244f, 1.0, 0.5);
        const std::vector<float>* bands[] = {&b.low, &b.mid, &b.high};
        const double want[] = {lp(hertz, f1), hp(hertz, f1) * lp(hertz, f2), hp(hertz, f1) * hp(hertz, f2)};
        for (int k = 0; k < 3; ++k) {
            const double got = testsupport::ToneAmplitude(*bands[k], hertz, rate);
            if (want[k] > 0.01)   // within 0.01 dB where the band carries the tone
                EXPECT_NEAR(testsupport::Decibels(got / want[k]), 0.0, 0.01) << "band " << k;
            else
                EXPECT_NEAR(got, want[k], 1e-4) << "band " << k;
        }
        if (hertz == f1 || hertz == f2) {
            const int lower = hertz == f1 ? 0 : 1;
            EXPECT_NEAR(testsupport::Decibels(testsupport::ToneAmplitude(*bands[lower], hertz, rate)), -6.02, 0.01);
            EXPECT_NEAR(testsupport::Decibels(testsupport::ToneAmplitude(*bands[lower + 1], hertz, rate)), -6.02, 0.01);
        }
    }
}

// A crossover at or below 20.01 Hz drops to 2 Hz; the top follows 0.499 of the rate.
TEST(ThreeBandSplitter, CrossoverLimits) {
    struct Row {
        double hertz;
        float rate;
        float expected;
    };
    const Row rows[] = {
        {10.0, 44100.0f, 2.0f},          {15.0, 44100.0f, 2.0f},      {20.0, 48000.0f, 2.0f},
        {20.5, 48000.0f, 20.5f},         {22000.0, 44100.0f, 22000.0f}, {22000.0, 32000.0f, 15968.0f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(Splitter::CrossoverHertz(float(PitchVolts(r.hertz)), r.rate), r.expected,
                    r.expected * 2e-5f)
            << r.hertz << " Hz at " << r.rate;

    // Heard: with the low/mid knob at 15 Hz a 12 Hz sine is already above the crossover.
    const SplitterBands b = SplitSine(48000.0f, 12.0, float(PitchVolts(15.0)), 3.9344244f, 2.0, 2.0);
    EXPECT_LT(testsupport::ToneAmplitude(b.low, 12.0, 48000.0), 0.01);
    EXPECT_GT(testsupport::ToneAmplitude(b.mid, 12.0, 48000.0), 0.99);
}

// Only the first input patched: channel 2 copies all three bands of channel 1. Only the second
// patched: each channel keeps its own (channel 1 silent).
TEST(ThreeBandSplitter, MonoInputFeedsBothChannelsButNotTheReverse) {
    for (int patched : {0, 1}) {
        SCOPED_TRACE(patched);
        Rig<Splitter> rig(44100.0f);
        rig.dsp->in[patched].ReadFrom(&rig.feeds[0]);
        uint64_t t = 0;
        rig.Run(
            4410, [](size_t, uint64_t i) { return float(std::sin(0.05 * double(i)) + std::sin(0.9 * double(i))); },
            [&](Splitter& d, size_t, size_t n) {
                for (int band = 0; band < 3; ++band) {
                    qc4::OutputBuffer* outs = band == 0 ? d.low : band == 1 ? d.mid : d.high;
                    const auto one = Collect(outs[0], n), two = Collect(outs[1], n);
                    for (size_t i = 0; i < n; ++i) {
                        if (patched == 0)
                            ASSERT_EQ(two[i], one[i]);
                        else
                            ASSERT_LT(std::fabs(one[i]), 1e-20f);
                    }
                }
            },
            t);
    }
}

// A reset starts the network from rest: the output after it is that of a new splitter.
TEST(ThreeBandSplitter, ResetClearsEverySection) {
    Rig<Splitter> fresh(48000.0f), used(48000.0f);
    fresh.dsp->in[0].ReadFrom(&fresh.feeds[0]);
    used.dsp->in[0].ReadFrom(&used.feeds[0]);
    auto noise = [](size_t, uint64_t i) { return float(std::sin(double(i * i % 977))); };
    std::vector<float> a, b;
    uint64_t t = 0;
    used.Run(4800, noise, [](Splitter&, size_t, size_t) {}, t);
    used.dsp->Reset();
    t = 0;
    used.Run(480, noise, [&](Splitter& d, size_t, size_t n) { for (float v : Collect(d.low[0], n)) b.push_back(v); }, t);
    t = 0;
    fresh.Run(480, noise, [&](Splitter& d, size_t, size_t n) { for (float v : Collect(d.low[0], n)) a.push_back(v); }, t);
    EXPECT_EQ(a, b);
}

// --- Equaliser band -----------------------------------------------------------------------------

using Eq = qc4::EqFilter<2>;

struct EqSettings {
    float type = 2.0f, cutoff = 1.0f, q = -0.5f, gain = 0.0f, outputGain = 0.0f;
    float fm = 0.0f;   // constant FM input sample (after its attenuator)
};

// Channel 1's response to a sine of `hertz`, amplitude 1, as a level in dB.
double EqLevel(const EqSettings& s, double hertz, float rate = 48000.0f) {
    Rig<Eq> rig(rate);
    Eq& d = *rig.dsp;
    d.filterType.value = s.type;
    d.cutoff.value = s.cutoff;
    d.q.value = s.q;
    d.gain.value = s.gain;
    d.outputGain.value = s.outputGain;
    d.in[0].ReadFrom(&rig.feeds[0]);
    d.fm.ReadFrom(&rig.feeds[1]);
    std::vector<float> y;
    uint64_t t = 0;
    const size_t settle = size_t(rate), span = size_t(rate);
    rig.Run(
        settle + span,
        [&](size_t k, uint64_t i) {
            return k == 0 ? float(std::sin(2.0 * kPi * hertz * double(i) / rate)) : k == 1 ? s.fm : 0.0f;
        },
        [&](Eq& e, size_t at, size_t n) {
            if (at >= settle)
                for (float v : Collect(e.out[0], n)) y.push_back(v);
        },
        t);
    return testsupport::Decibels(testsupport::ToneAmplitude(y, hertz, rate));
}

// Gains of the three types at their corner, below and above it.
TEST(EqFilter, TypesGiveTheirGainsAtAndAwayFromTheCorner) {
    const float full = 4.982892f;   // log2 of the linear gain of 30 dB
    struct Row {
        EqSettings s;
        double hertz;
        double dB;
        const char* what;
    };
    const Row rows[] = {
        {{2.0f, 1.0f, -0.5f, 0.0f}, 523.0, 0.0, "new module: transparent"},
        {{2.0f, 1.0f, -0.5f, full}, 523.0, 30.0, "peaking boost at the centre"},
        {{2.0f, 1.0f, -0.5f, -full}, 523.0, -30.0, "peaking cut at the centre"},
        {{2.0f, 1.0f, 2.0f, full}, 20.0, 0.0, "peaking at Q 4, far below"},
        {{2.0f, 1.0f, 2.0f, full}, 15000.0, 0.0, "peaking at Q 4, far above"},
        {{2.0f, 1.0f, 2.0f, full}, 523.0, 30.0, "peaking at Q 4, centre"},
        {{0.0f, 1.0f, -0.5f, full}, 16.0, 30.0, "low shelf below"},
        {{0.0f, 1.0f, -0.5f, full}, 15000.0, 0.0, "low shelf above"},
        {{1.0f, 1.0f, -0.5f, full}, 16.0, 0.0, "high shelf below"},
        {{1.0f, 1.0f, -0.5f, full}, 15000.0, 30.0, "high shelf above"},
        {{2.0f, 1.0f, -0.5f, 0.0f, 3.321928f}, 523.0, 20.0, "output gain 10"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_NEAR(EqLevel(r.s, r.hertz), r.dB, 0.1);
    }
    // The peak of a boost sits at 523.25 Hz: a semitone off either way is lower.
    const double centre = EqLevel({2.0f, 1.0f, -0.5f, full}, 523.25);
    EXPECT_LT(EqLevel({2.0f, 1.0f, -0.5f, full}, 494.0), centre - 0.3);
    EXPECT_LT(EqLevel({2.0f, 1.0f, -0.5f, full}, 554.0), centre - 0.3);
}

// Type values round to the nearest type within 0..2 and light that type's LED alone.
TEST(EqFilter, TypeValuesSelectTheNearestTypeAndItsLed) {
    struct Row {
        float value;
        int type;
    };
    const Row rows[] = {{1.4f, 1}, {2.7f, 2}, {-1.0f, 0}, {0.5f, 1}, {1.5f, 2}, {0.49f, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EqSettings s;
        s.type = r.value;
        s.gain = 4.982892f;
        const EqSettings pure[] = {{0.0f, 1.0f, -0.5f, 4.982892f}, {1.0f, 1.0f, -0.5f, 4.982892f},
                                   {2.0f, 1.0f, -0.5f, 4.982892f}};
        EXPECT_NEAR(EqLevel(s, 100.0), EqLevel(pure[r.type], 100.0), 1e-3);
        Rig<Eq> rig(48000.0f);
        rig.dsp->filterType.value = r.value;
        rig.dsp->Process(24);
        const float leds[] = {rig.dsp->lowShelfLed.value, rig.dsp->highShelfLed.value, rig.dsp->peakingLed.value};
        for (int k = 0; k < 3; ++k) EXPECT_EQ(leds[k], k == r.type ? 10.0f : 0.0f) << k;
    }
}

// A type change starts the new type from rest (no step from the old states) and hands the LED
// over: the old one falls by 0.996 per block.
TEST(EqFilter, SwitchingTheTypeClearsTheFilterAndFadesTheOldLed) {
    Rig<Eq> rig(48000.0f);
    Eq& d = *rig.dsp;
    d.gain.value = 4.982892f;
    d.filterType.value = 0.0f;
    d.in[0].ReadFrom(&rig.feeds[0]);
    uint64_t t = 0;
    auto dc = [](size_t, uint64_t) { return 1.0f; };
    rig.Run(24000, dc, [](Eq&, size_t, size_t) {}, t);
    EXPECT_NEAR(d.out[0].Last()->samples[23], 31.62f, 0.05f);   // low shelf: +30 dB at DC
    d.filterType.value = 1.0f;
    float first = 0.0f;
    rig.Run(24, dc, [&](Eq& e, size_t, size_t) { first = e.out[0].Last()->samples[0]; }, t);
    // From rest the high shelf's first response to a step is its gain at the highest frequencies.
    EXPECT_GT(first, 20.0f);
    EXPECT_EQ(d.highShelfLed.value, 10.0f);
    EXPECT_FLOAT_EQ(d.lowShelfLed.value, 10.0f * 0.996f);
    rig.Run(24, dc, [](Eq&, size_t, size_t) {}, t);
    EXPECT_FLOAT_EQ(d.lowShelfLed.value, 10.0f * 0.996f * 0.996f);

    // The same value again is no change: the states carry on.
    Rig<Eq> steady(48000.0f);
    steady.dsp->gain.value = 4.982892f;
    steady.dsp->filterType.value = 1.0f;
    steady.dsp->in[0].ReadFrom(&steady.feeds[0]);
    t = 0;
    steady.Run(24000, dc, [](Eq&, size_t, size_t) {}, t);
    steady.dsp->filterType.value = 1.0f;
    steady.Run(24, dc, [&](Eq& e, size_t, size_t) { first = e.out[0].Last()->samples[0]; }, t);
    EXPECT_NEAR(first, 1.0f, 1e-3f);   // the high shelf settled to unity at DC
}

// Cutoff modulation as its formula gives it: f' = fL + span x m', span = fL up to 11 kHz, else
// 22 kHz - fL. A full-scale downward value therefore reaches 0 Hz only from 11 kHz or below:
// from 15 kHz it stops at 8 kHz. Each case is heard as the unmodulated filter at f'.
TEST(EqFilter, FrequencyModulationMovesTheCutoffLinearlyInHertz) {
    struct Row {
        double cutoffHz;
        float fm;          // FM sample after the attenuator; m' = 0.2 x fm
        double expectHz;
    };
    const Row rows[] = {
        {523.25, 5.0f, 1046.5},      // doubles
        {523.25, 2.5f, 784.875},     // half way up
        {523.25, -5.0f, 0.0},        // to 0 Hz
        {5000.0, -2.5f, 2500.0},
        {15000.0, 5.0f, 22000.0},    // not 30 kHz
        {15000.0, -5.0f, 8000.0},    // not 0 Hz
        {15000.0, -20.0f, 8000.0},   // m' beyond -1 is held at -1
        {11000.0, 5.0f, 22000.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.cutoffHz) + " Hz, fm " + std::to_string(r.fm));
        EXPECT_NEAR(qc4::eqfilter::ModulatedCutoff(float(r.cutoffHz), 0.2f * r.fm, 48000.0f), r.expectHz,
                    r.expectHz * 1e-5 + 1e-3);
        // Heard: peaking +12 dB, Q 4, probed where the two cutoffs differ most audibly.
        EqSettings modulated{2.0f, float(PitchVolts(r.cutoffHz)), 2.0f, 2.0f, 0.0f, r.fm};
        EqSettings reference{2.0f, r.expectHz > 0.0 ? float(PitchVolts(r.expectHz)) : -200.0f, 2.0f, 2.0f};
        const double probe = r.expectHz > 0.0 ? r.expectHz : 1000.0;
        EXPECT_NEAR(EqLevel(modulated, probe), EqLevel(reference, probe), 0.01);
    }
}

// Below 44 kHz the 22 kHz ceiling of the modulated cutoff is past half the rate, where the
// tangent turns negative and the filter blows up: the ceiling is held just below half the rate.
TEST(EqFilter, FullUpwardModulationStaysBelowHalfTheRate) {
    for (float rate : {22050.0f, 32000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        EXPECT_LE(qc4::eqfilter::ModulatedCutoff(0.499f * rate, 1.0f, rate), 0.499f * rate);
        // Heard: where the top of the cutoff knob is past the limit, full upward modulation is the
        // unmodulated filter there, never the turned-over coefficient of 22 kHz.
        if (rate > 2.0f * 16744.0f) continue;
        for (float type : {0.0f, 1.0f, 2.0f}) {
            const EqSettings modulated{type, 6.0f, 2.0f, 4.982892f, 0.0f, 5.0f};
            const EqSettings still{type, 6.0f, 2.0f, 4.982892f, 0.0f, 0.0f};
            for (double probe : {0.1 * rate, 0.3 * rate})
                EXPECT_NEAR(EqLevel(modulated, probe, rate), EqLevel(still, probe, rate), 0.01) << type << " " << probe;
        }
    }
}

// Only the first input patched: both outputs carry it; the second alone keeps its own channel.
TEST(EqFilter, MonoInputFeedsBothChannelsButNotTheReverse) {
    for (int patched : {0, 1}) {
        SCOPED_TRACE(patched);
        Rig<Eq> rig(44100.0f);
        rig.dsp->gain.value = 3.0f;
        rig.dsp->in[patched].ReadFrom(&rig.feeds[0]);
        uint64_t t = 0;
        rig.Run(
            2205, [](size_t, uint64_t i) { return float(std::sin(0.05 * double(i))); },
            [&](Eq& d, size_t, size_t n) {
                const auto one = Collect(d.out[0], n), two = Collect(d.out[1], n);
                for (size_t i = 0; i < n; ++i) {
                    if (patched == 0)
                        ASSERT_EQ(two[i], one[i]);
                    else
                        ASSERT_LT(std::fabs(one[i]), 1e-18f);
                }
            },
            t);
    }
}

// --- Modules ------------------------------------------------------------------------------------

struct BandFilterModules : testsupport::CataloguePatch {};

// The FM input's attenuator starts at 1.25, which the engine applies as 0.2 x 1.25 = 0.25 like
// every audio input's: 4 V at the jack is 1 V at the filter, m' = 0.2, and the cutoff rises by a
// fifth of itself. The cutoff doubles (m' = 1) at 20 V. A sharp +30 dB peak shows where it is.
TEST_F(BandFilterModules, EqFmJackMovesTheCutoffByItsAttenuatedLevel) {
    using namespace Quorvelander;
    Module* eq = Create("EqFilter2Ch");
    ASSERT_NE(eq, nullptr);
    ASSERT_NE(dynamic_cast<QuorvelanderModules::EqFilter*>(eq), nullptr);
    EXPECT_FLOAT_EQ(eq->ReadAudioInputGain("inFM").Load(), 1.25f);
    Module* source = CreateModuleVoice<testsupport::sweep_detail::Source>(state, nullptr);
    state->InsertModule(source);
    modules.push_back(source);
    auto& sig = static_cast<testsupport::sweep_detail::Source*>(source)->Signals();
    state->Connect(source, "audio1", eq, "inFM", 0);
    state->Connect(source, "audio2", eq, "inAudio1", 0);
    eq->SetInputValue("inGain", 4.982892f);
    eq->SetInputValue("inQ", 2.0f);
    auto* dsp = static_cast<qc4::EqFilter<2>*>(eq->GetDSP());
    struct Row {
        float fmVolts;
        double centre;
    };
    for (const Row& r : {Row{4.0f, 523.25 * 1.2}, Row{20.0f, 1046.5}, Row{-20.0f, 0.0}}) {
        SCOPED_TRACE(r.fmVolts);
        std::vector<float> y;
        const double probe = r.centre > 0.0 ? r.centre : 523.25;
        for (int b = 0; b < 6000; ++b) {
            float* fm = sig.audio[0].BeginWrite(22);
            float* in = sig.audio[1].BeginWrite(22);
            for (int i = 0; i < 22; ++i) {
                fm[i] = r.fmVolts;
                in[i] = float(std::sin(2.0 * kPi * probe * double(b * 22 + i) / 44100.0));
            }
            Run(1);
            if (b >= 4000)   // the attenuator's own ramp has long reached 0.25
                for (float v : Collect(dsp->out[0], 22)) y.push_back(v);
        }
        const double level = testsupport::Decibels(testsupport::ToneAmplitude(y, probe, 44100.0));
        if (r.centre > 0.0)
            EXPECT_NEAR(level, 30.0, 0.1);
        else
            EXPECT_NEAR(level, 0.0, 0.1);   // the peak went to 0 Hz: the band passes the tone flat
    }
}

}  // namespace
