// Audio generators: the held random source, the Classic VCO and the noise source.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/generators/classic_vco.h"
#include "modules/generators/noise_source.h"
#include "platform/kiv_random.h"
#include "quillcore4/generators/qc4_classic_vco.h"
#include "quillcore4/generators/qc4_noise_source.h"
#include "quillcore4/generators/qc4_random_source.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;

constexpr float kMiddleC = 261.62558f;
constexpr float kTwoToMinus32 = 2.3283064e-10f;

// Fixes the platform seed for the lifetime of the object.
struct FixedSeed {
    explicit FixedSeed(uint32_t seed) { kiv::SetRandomSeedForTesting(seed); }
    ~FixedSeed() { kiv::ClearRandomSeedForTesting(); }
};

// Frequency from the rising zero crossings (linearly interpolated) after `skip` samples; 0 with
// fewer than two crossings.
double MeasureHz(const std::vector<float>& y, double rate, size_t skip = 0) {
    double first = -1.0, last = -1.0;
    size_t count = 0;
    for (size_t i = skip + 1; i < y.size(); ++i) {
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double t = double(i - 1) + double(y[i - 1]) / (double(y[i - 1]) - double(y[i]));
            if (count == 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return double(count - 1) * rate / (last - first);
}

double Mean(const std::vector<float>& y, size_t skip = 0) {
    double s = 0.0;
    for (size_t i = skip; i < y.size(); ++i) s += y[i];
    return s / double(y.size() - skip);
}

float PeakAbs(const std::vector<float>& y) {
    float p = 0.0f;
    for (float v : y) p = std::max(p, std::fabs(v));
    return p;
}

bool AllFinite(const std::vector<float>& y) {
    for (float v : y)
        if (!std::isfinite(v)) return false;
    return true;
}

double LagOneCorrelation(const std::vector<float>& y) {
    const double m = Mean(y);
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        den += (y[i] - m) * (y[i] - m);
        if (i) num += (y[i] - m) * (y[i - 1] - m);
    }
    return num / den;
}

// --- Random source ----------------------------------------------------------------------------

TEST(RandomSource, SeededSequenceIsTheStandardMersenneTwister) {
    qc4::RandomSource rs;
    rs.Init(40000.0f, 0.0f, 1.0f, 5489);
    EXPECT_FLOAT_EQ(rs.held, 0.8147237f);

    std::mt19937 reference(5489);
    EXPECT_EQ(rs.held, float(reference()) * kTwoToMinus32);
    // At 40 kHz every tick draws, so each held value is the next output of the reference.
    for (int i = 0; i < 10000; ++i) {
        rs.Tick();
        ASSERT_EQ(rs.held, float(reference()) * kTwoToMinus32) << "draw " << i;
    }
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(rs.NextWord(), reference()) << "word " << i;
}

TEST(RandomSource, MapsIntoTheOwnersRange) {
    struct Case {
        float lo, hi;
    };
    for (const Case& c : {Case{-5.0f, 5.0f}, Case{2.0f, -3.0f}, Case{10.0f, 10.0f}}) {
        qc4::RandomSource rs;
        rs.Init(40000.0f, c.lo, c.hi, 1234);
        std::mt19937 reference(1234);
        float lowest = std::numeric_limits<float>::max(), highest = -lowest;
        for (int i = 0; i < 20000; ++i) {
            const float u = float(reference()) * kTwoToMinus32;
            ASSERT_FLOAT_EQ(rs.held, u * (c.hi - c.lo) + c.lo) << c.lo << ".." << c.hi;
            lowest = std::min(lowest, rs.held);
            highest = std::max(highest, rs.held);
            rs.Tick();
        }
        EXPECT_GE(lowest, std::min(c.lo, c.hi));
        EXPECT_LE(highest, std::max(c.lo, c.hi));
        EXPECT_NEAR(highest - lowest, std::fabs(c.hi - c.lo), 0.01f * std::fabs(c.hi - c.lo));
    }
}

TEST(RandomSource, DrawsAtMost40000TimesPerSecond) {
    struct Case {
        float rate;
        bool firstTickDraws;
    };
    const Case cases[] = {{22050.0f, true}, {40000.0f, true}, {44100.0f, false}, {48000.0f, false},
                          {96000.0f, false}, {192000.0f, false}};
    for (const Case& c : cases) {
        qc4::RandomSource rs;
        rs.Init(c.rate, 0.0f, 1.0f, 99);
        const float initial = rs.held;
        rs.Tick();
        EXPECT_EQ(rs.held != initial, c.firstTickDraws) << c.rate;

        rs.Init(c.rate, 0.0f, 1.0f, 99);
        size_t draws = 0;
        for (int i = 0; i < int(c.rate); ++i) {
            const uint64_t before = rs.position;
            rs.Tick();
            if (rs.position != before) ++draws;
        }
        EXPECT_NEAR(double(draws), std::min(double(c.rate), 40000.0), 1.0) << c.rate;
    }
}

TEST(RandomSource, SeedZeroTakesThePlatformSeed) {
    uint32_t platformWord;
    {
        FixedSeed fixed(77);
        platformWord = kiv::RandomWord();
    }
    {
        FixedSeed fixed(77);
        qc4::RandomSource rs;
        rs.Init(40000.0f, 0.0f, 1.0f, 0);
        std::mt19937 reference(platformWord);
        EXPECT_EQ(rs.held, float(reference()) * kTwoToMinus32);
        EXPECT_EQ(rs.NextWord(), reference());
    }
    qc4::RandomSource a, b;
    a.Init(40000.0f, 0.0f, 1.0f, 0);
    b.Init(40000.0f, 0.0f, 1.0f, 0);
    bool differ = a.held != b.held;
    for (int i = 0; i < 8 && !differ; ++i) differ = a.NextWord() != b.NextWord();
    EXPECT_TRUE(differ);
}

// --- Classic VCO, DSP level -------------------------------------------------------------------

enum VcoOut { kSine, kTri, kRect, kSaw, kSub, kVcoOutputs };
const char* const kVcoOutNames[kVcoOutputs] = {"outSine", "outTri", "outRect", "outSaw", "outSub"};

using Signal = std::function<float(uint64_t)>;

// A Classic VCO with its two audio inputs fed from signals of the sample index and every output
// read (an output nobody reads is not written).
struct Vco {
    explicit Vco(float rate = 44100.0f) : dsp(rate) {
        dsp.inHardSync.ReadFrom(&syncFeed);
        dsp.inFM.ReadFrom(&fmFeed);
        for (int k = 0; k < kVcoOutputs; ++k) readers[k].ReadFrom(Output(k));
    }
    qc4::OutputBuffer* Output(int k) {
        qc4::OutputBuffer* outs[kVcoOutputs] = {&dsp.outSine, &dsp.outTri, &dsp.outRect, &dsp.outSaw, &dsp.outSub};
        return outs[k];
    }
    void Block(size_t n) {
        float* s = syncFeed.BeginWrite(n);
        float* f = fmFeed.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            s[i] = sync ? sync(t + i) : 0.0f;
            f[i] = fm ? fm(t + i) : 0.0f;
        }
        dsp.Process(n);
        for (int k = 0; k < kVcoOutputs; ++k) {
            const float* y = Output(k)->Last()->samples;
            out[k].insert(out[k].end(), y, y + n);
        }
        t += n;
    }
    void Render(size_t samples, size_t block = 32) {
        for (auto& o : out) o.clear();
        while (samples) {
            const size_t n = std::min(samples, block);
            Block(n);
            samples -= n;
        }
    }

    qc4::OutputBuffer syncFeed, fmFeed;   // outlive the oscillator, which reads them
    qc4::ClassicOscillator dsp;
    qc4::InputBuffer readers[kVcoOutputs];   // go before the oscillator whose outputs they hold
    Signal sync, fm;
    uint64_t t = 0;
    std::array<std::vector<float>, kVcoOutputs> out;
};

float VoltsFor(double hz) { return float(std::log2(hz / double(kMiddleC))); }

TEST(ClassicVco, PitchInputsCombineIntoOneFrequency) {
    struct Case {
        float coarse, modular, fine, hertz;
        double expectedHz;   // 0: the oscillator all but stops
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 261.62558},
        {1.0f, 0.0f, 0.0f, 0.0f, 523.25116},
        {0.0f, -1.0f, 0.0f, 0.0f, 130.81279},
        {0.0f, 0.0f, 5.0f, 0.0f, 277.18263},   // 5 V of fine tuning is a semitone
        {0.0f, 0.0f, 0.0f, 5.0f, 266.62558},   // a linear offset in hertz
        {0.0f, 0.0f, 0.0f, -5.0f, 256.62558},
        {0.5f, 0.25f, -3.0f, 2.0f, 261.62558 * std::exp2(0.75 - 0.05) + 2.0},
        {6.0f, 0.0f, 0.0f, 0.0f, 13000.0},   // upper limit
        {-5.0f, -2.0f, 0.0f, -5.0f, 0.0},    // 2.04 Hz - 5 Hz is negative: held at 1e-6 Hz
    };
    for (const Case& c : cases) {
        Vco vco;
        vco.dsp.inFrequency.value = c.coarse;
        vco.dsp.inModularPitch.value = c.modular;
        vco.dsp.inFrequencyFine.value = c.fine;
        vco.dsp.inFrequencyHertz.value = c.hertz;
        vco.Render(44100);
        const double hz = MeasureHz(vco.out[kSine], 44100.0);
        if (c.expectedHz == 0.0) {
            EXPECT_EQ(hz, 0.0);
            for (float v : vco.out[kSine]) ASSERT_GT(v, 4.99f);   // cos at phase ~0, not running backwards
        } else {
            EXPECT_NEAR(hz, c.expectedHz, c.expectedHz * 2e-5) << c.coarse << " " << c.modular << " " << c.fine
                                                              << " " << c.hertz;
        }
    }
}

TEST(ClassicVco, PulseWidthIsReflectedAndKeptAboveOneSampleAt22050) {
    struct Case {
        float width;   // volts, 10 V = one period
        double hz;
        double expected;
    };
    const Case cases[] = {
        {5.0f, 261.62558, 0.5},   {2.0f, 261.62558, 0.2},   {0.2f, 261.62558, 0.08},
        {9.8f, 261.62558, 0.92},  {-3.0f, 261.62558, 0.4}, {1.0f, 5000.0, 5000.0 / 22050.0},
        {9.0f, 5000.0, 1.0 - 5000.0 / 22050.0},                {1.0f, 13000.0, 0.5},
    };
    for (const Case& c : cases) {
        Vco vco;
        vco.dsp.inFrequency.value = VoltsFor(c.hz);
        vco.dsp.inPulseWidth.value = c.width;
        vco.Render(44100);
        // The pulse is -5 V for the width and +5 V after it.
        const double measured = (1.0 - Mean(vco.out[kRect]) / 5.0) / 2.0;
        EXPECT_NEAR(measured, c.expected, 0.002) << c.width << " V at " << c.hz << " Hz";
    }
}

TEST(ClassicVco, PulseWidthChangesOnlyAtTheNextPeriod) {
    Vco vco;
    vco.dsp.inFrequency.value = VoltsFor(100.0);   // 441 samples per period
    vco.Render(126, 21);                            // phase ~0.29: low, the width is 0.5
    vco.dsp.inPulseWidth.value = 2.0f;              // 0.2: already passed in this period
    vco.Render(441 + 300, 21);
    const std::vector<float>& y = vco.out[kRect];
    for (size_t i = 0; i < 90; ++i) ASSERT_LT(y[i], -4.9f) << i;            // up to phase 0.49
    for (size_t i = 100; i < 310; ++i) ASSERT_GT(y[i], 4.9f) << i;          // 0.51 .. 0.99
    for (size_t i = 320; i < 320 + 80; ++i) ASSERT_LT(y[i], -4.9f) << i;    // new period: low to 0.2
    for (size_t i = 410; i < 700; ++i) ASSERT_GT(y[i], 4.9f) << i;
}

TEST(ClassicVco, LinearFmRunsThroughZero) {
    struct Case {
        float fmVolts;
        double hz;        // oscillator frequency
        int output;
        double expected;  // measured frequency
    };
    const Case cases[] = {
        {5.0f, 261.62558, kSine, 6.0 * 261.62558},    // depth 1: P = D + 5D
        {2.5f, 261.62558, kSine, 3.5 * 261.62558},
        {-5.0f, 261.62558, kSine, 4.0 * 261.62558},   // P = -4D: backwards at four times the rate
        {-1.0f, 261.62558, kSine, 0.0},                // P = 0: stands still
        {5.0f, 13000.0, kSub, 0.49 * 44100.0 / 2.0},  // depth limited so that P reaches 0.49
    };
    for (const Case& c : cases) {
        Vco vco;
        vco.dsp.inFrequency.value = VoltsFor(c.hz);
        vco.dsp.inFMAmount.value = 10.0f;
        const float v = c.fmVolts;
        vco.fm = [v](uint64_t) { return v; };
        vco.Render(44100);
        EXPECT_NEAR(MeasureHz(vco.out[c.output], 44100.0), c.expected, 1e-4 * c.expected + 1e-9)
            << c.fmVolts << " V at " << c.hz;
        for (int k = 0; k < kVcoOutputs; ++k)
            EXPECT_LE(PeakAbs(vco.out[k]), 5.05f) << kVcoOutNames[k] << " with " << c.fmVolts << " V";
    }
}

TEST(ClassicVco, HardSyncRestartsEveryWaveformOnEachRise) {
    struct Case {
        const char* name;
        Signal sync;
        bool periodic;   // every output repeats with the sync period of 441 samples
    };
    const Case cases[] = {
        {"square", [](uint64_t t) { return (t % 441) < 200 ? -5.0f : 5.0f; }, true},
        {"barely through the threshold", [](uint64_t t) { return (t % 441) < 200 ? 0.1999f : 0.2001f; }, true},
        {"sine", [](uint64_t t) { return 3.0f * float(std::sin(6.283185307179586 * double(t) / 441.0)); }, true},
        {"held high", [](uint64_t) { return 10.0f; }, false},
    };
    for (const Case& c : cases) {
        Vco vco;
        vco.sync = c.sync;
        vco.Render(44100);
        for (int k = 0; k < kVcoOutputs; ++k) {
            const std::vector<float>& y = vco.out[k];
            EXPECT_LE(PeakAbs(y), 5.05f) << c.name << " " << kVcoOutNames[k];
            if (c.periodic) {
                float worst = 0.0f;
                for (size_t i = 2000; i + 441 < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - y[i + 441]));
                EXPECT_LT(worst, 1e-3f) << c.name << " " << kVcoOutNames[k];
            }
        }
        if (!c.periodic) {
            EXPECT_NEAR(MeasureHz(vco.out[kSaw], 44100.0), 261.62558, 0.01);
        }
    }
}

TEST(ClassicVco, SyncRestartsAtTheFractionalCrossing) {
    // The sync input rises through 0.2 V three quarters into the interval after sample 1000, so
    // the phase restarts a quarter increment before sample 1001. Every output is one sample late:
    // from 1002 on the outputs show the clean waveforms at phases 1.25 D, 2.25 D, ...
    Vco vco;
    vco.sync = [](uint64_t t) { return t < 1000 ? 0.0f : (t == 1000 ? 0.2f / 0.75f : 1.0f); };
    vco.Render(1100, 50);
    const double D = 261.62558 / 44100.0;
    for (size_t i = 1002; i < 1006; ++i) {
        const double phase = (double(i) - 1001.0 + 0.25) * D;
        EXPECT_NEAR(vco.out[kSaw][i], 5.0 * (2.0 * phase - 1.0), 1e-4) << i;
        EXPECT_NEAR(vco.out[kTri][i], 5.0 * (1.0 - 4.0 * phase), 1e-4) << i;
        EXPECT_NEAR(vco.out[kSine][i], 5.0 * std::cos(6.283185307179586 * phase), 1e-4) << i;
        EXPECT_EQ(vco.out[kRect][i], -5.0f) << i;
        EXPECT_EQ(vco.out[kSub][i], -5.0f) << i;
    }
}

TEST(ClassicVco, ResetRestartsFromPhaseZeroWithPrimedSlots) {
    Vco fresh;
    fresh.Render(64);
    const auto first = fresh.out;
    for (int k = 0; k < kVcoOutputs; ++k)
        EXPECT_EQ(first[k][0], first[k][1]) << kVcoOutNames[k] << ": the first value is repeated";
    const double D = 261.62558 / 44100.0;
    EXPECT_NEAR(first[kSine][0], 5.0 * std::cos(6.283185307179586 * D), 1e-5);
    EXPECT_NEAR(first[kSine][2], 5.0 * std::cos(6.283185307179586 * 2.0 * D), 1e-5);

    struct Case {
        const char* how;
        std::function<void(qc4::ClassicOscillator&)> reset;
    };
    const Case cases[] = {
        {"reset", [](qc4::ClassicOscillator& d) { d.Reset(); }},
        {"rate change and back", [](qc4::ClassicOscillator& d) {
             d.SetSampleRate(48000.0f);
             d.SetSampleRate(44100.0f);
         }},
    };
    for (const Case& c : cases) {
        Vco vco;
        vco.dsp.inPulseWidth.value = 5.0f;
        vco.Render(44100 / 3);
        c.reset(vco.dsp);
        vco.Render(64);
        for (int k = 0; k < kVcoOutputs; ++k) EXPECT_EQ(vco.out[k], first[k]) << c.how << " " << kVcoOutNames[k];
    }
}

// Level of one frequency in a signal, in dB relative to full amplitude 1 of a sine at that
// frequency: a Blackman-Harris-windowed transform evaluated at exactly that frequency, so neither
// the bin grid nor leakage from the strong harmonics (sidelobes below -92 dB) blurs it.
double LevelDb(const std::vector<float>& x, double hz, double rate) {
    const size_t n = x.size();
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * M_PI * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2.0 * p) - 0.01168 * std::cos(3.0 * p);
        const double phase = 2.0 * M_PI * hz * double(i) / rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        windowSum += w;
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / windowSum + 1e-30);
}

// Worst alias of a waveform relative to its fundamental among the harmonics above half the rate,
// up to the 60th, that fold back into [low, high) Hz.
double WorstAliasDb(const std::vector<float>& x, double f0, double rate, double low, double high) {
    const double fundamental = LevelDb(x, f0, rate);
    double worst = -1000.0;
    for (int k = 2; k <= 60; ++k) {
        if (k * f0 < 0.5 * rate) continue;   // a real harmonic
        double folded = std::fmod(k * f0, rate);
        if (folded > 0.5 * rate) folded = rate - folded;
        if (folded >= low && folded < high) worst = std::max(worst, LevelDb(x, folded, rate) - fundamental);
    }
    return worst;
}

// The two-sample step corrections act as a short smoothing of every jump: a partial at f comes
// back attenuated by about sinc^2(f / rate), strongly where it folds to low frequencies (near a
// multiple of the rate) and by about 10 dB for the fifth harmonic of 5 kHz (25 kHz, folding to
// 19.1 kHz). So what folds below 10 kHz, where it is heard most, stays 40 dB or more below the
// fundamental, and what folds into the top octave 22 dB or more. Without the corrections the
// fifth harmonic alone comes back at -14 dB and the seventh at -17 dB (9.1 kHz).
TEST(ClassicVco, FiveKilohertzSawAndPulseKeepTheirAliasesDown) {
    const double rate = 44100.0;
    Vco vco{float(rate)};
    vco.dsp.inFrequency.value = VoltsFor(5000.0);
    vco.dsp.inPulseWidth.value = 5.0f;
    vco.Render(4096 + 32768);
    // The oscillator's own frequency, computed as it does, in single precision.
    const double f0 = double(kMiddleC * std::exp2(vco.dsp.inFrequency.value));
    struct Band {
        double low, high, limitDb;
    };
    const Band bands[] = {{0.0, 10000.0, -40.0}, {10000.0, 22050.0, -22.0}};
    for (int k : {kSaw, kRect}) {
        const std::vector<float> tail(vco.out[k].begin() + 4096, vco.out[k].end());
        for (const Band& b : bands)
            EXPECT_LT(WorstAliasDb(tail, f0, rate, b.low, b.high), b.limitDb)
                << kVcoOutNames[k] << ", aliases from " << b.low << " to " << b.high << " Hz";
    }
}

// --- Modules through the engine ---------------------------------------------------------------

// A patch on a synth state that is not running, so edits apply at once.
struct Patch {
    Patch(float rate, size_t block) : state(new SynthState(rate, block, false)) { Quorvelander::RegisterModuleCatalogue(); }
    ~Patch() {
        for (Module* m : modules) m->Release();
        state->Release();
    }
    Module* Create(const std::string& type) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(m, nullptr) << type;
        if (m) modules.push_back(m);
        return m;
    }
    template <class M>
    M* Add() {
        Module* m = Quorvelander::CreateModuleVoice<M>(state, nullptr);
        state->InsertModule(m);
        modules.push_back(m);
        return static_cast<M*>(m);
    }
    static const float* Audio(Module* m, const char* name) {
        auto* e = m->FindAudioOutput(name);
        return e ? e->buffer->Last()->samples : nullptr;
    }
    SynthState* state;
    std::vector<Module*> modules;
};

TEST(ClassicVcoModule, OneSecondAtInitialKnobsIsMiddleCWithTheSubAnOctaveDown) {
    Patch patch(44100.0f, 32);
    Module* vco = patch.Create("ClassicVCO");
    ASSERT_NE(vco, nullptr);
    // Read as a consumer's input would; declared after the patch, so released before it goes.
    std::array<qc4::InputBuffer, kVcoOutputs> readers;
    for (int k = 0; k < kVcoOutputs; ++k) readers[k].ReadFrom(vco->FindAudioOutput(kVcoOutNames[k])->buffer);
    std::array<std::vector<float>, kVcoOutputs> out;
    for (int b = 0; b < 44100 / 32; ++b) {
        patch.state->ProcessBlock();
        for (int k = 0; k < kVcoOutputs; ++k) {
            const float* y = Patch::Audio(vco, kVcoOutNames[k]);
            ASSERT_NE(y, nullptr) << kVcoOutNames[k];
            out[k].insert(out[k].end(), y, y + 32);
        }
    }
    for (int k = 0; k < kVcoOutputs; ++k) {
        const double expected = k == kSub ? 130.81279 : 261.62558;
        EXPECT_NEAR(MeasureHz(out[k], 44100.0), expected, 0.005) << kVcoOutNames[k];
        EXPECT_LE(PeakAbs(out[k]), 5.05f) << kVcoOutNames[k];
        EXPECT_GE(PeakAbs(out[k]), 4.9f) << kVcoOutNames[k];
    }
}

TEST(ClassicVcoModule, VersionOneFmAmountIsScaledOnLoad) {
    using UV = Module::UserValues;
    Patch patch(44100.0f, 32);
    Module* vco = patch.Create("ClassicVCO");
    ASSERT_NE(vco, nullptr);
    ASSERT_EQ(vco->GetTypeVersion(), 2u);

    struct Case {
        uint32_t version;
        std::vector<float> fmBefore;   // empty: the record has no FM amount
        std::vector<float> fmAfter;
    };
    const Case cases[] = {
        {1, {5.0f, 1.0f, -2.5f, 0.0f, 0.0f}, {1.0f, 0.2f, -0.5f, 0.0f, 0.0f}},
        {0, {10.0f}, {2.0f}},
        {1, {}, {}},
        {2, {5.0f, 1.0f, 0.0f, 0.0f, 0.0f}, {5.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        UV record;
        record.typeVersion = c.version;
        record.cvInputs["inFrequency"] = {1.5f, 2.0f, 0.0f, 0.0f, 0.0f};
        if (!c.fmBefore.empty()) record.cvInputs["inFMAmount"] = c.fmBefore;
        const UV converted = vco->ConvertUserValues(record);
        EXPECT_EQ(converted.typeVersion, 2u);
        EXPECT_EQ(converted.cvInputs.at("inFrequency"), record.cvInputs.at("inFrequency"));
        if (c.fmAfter.empty()) {
            EXPECT_EQ(converted.cvInputs.count("inFMAmount"), 0u);
        } else {
            ASSERT_EQ(converted.cvInputs.count("inFMAmount"), 1u);
            const std::vector<float>& got = converted.cvInputs.at("inFMAmount");
            ASSERT_EQ(got.size(), c.fmAfter.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.fmAfter[i]) << "version " << c.version;
        }
    }

    UV old;
    old.typeVersion = 1;
    old.cvInputs["inFMAmount"] = {5.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(vco->LoadUserValues(old), Module::kLoadGood);
    EXPECT_FLOAT_EQ(vco->GetInputValue("inFMAmount"), 1.0f);
}

TEST(GeneratorModules, TypesCreateTheirClassesWithThePatchNames) {
    struct Case {
        const char* type;
        uint32_t version;
        std::vector<std::pair<const char*, float>> knobs;   // CV inputs in declaration order, initial value
        std::vector<const char*> audioIn, audioOut, cvOut;
    };
    const Case cases[] = {
        {"ClassicVCO",
         2,
         {{"inFrequency", 0.0f},
          {"inFrequencyFine", 0.0f},
          {"inFrequencyHertz", 0.0f},
          {"inPulseWidth", 5.0f},
          {"inFMAmount", 0.0f},
          {"inModularPitch", 0.0f}},
         {"inHardSync", "inFM"},
         {"outSine", "outTri", "outRect", "outSaw", "outSub"},
         {}},
        {"NoiseSourceV2",
         1,
         {{"inDensity", 10.0f},
          {"inHighpassFreq", -5.0f},
          {"inHighpassQ", -0.5f},
          {"inLowpassFreq", 6.5f},   // above the knob's range: the audio low-pass starts off
          {"inLowpassQ", -0.5f},
          {"inOutputLevel", 0.0f}},
         {},
         {"outNoise"},
         {"outNoiseCV"}},
    };
    Patch patch(44100.0f, 32);
    for (const Case& c : cases) {
        Module* m = patch.Create(c.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetTypeVersion(), c.version);
        ASSERT_EQ(m->CVInputs().size(), c.knobs.size()) << c.type;
        for (size_t i = 0; i < c.knobs.size(); ++i) {
            EXPECT_EQ(m->CVInputs()[i]->name, c.knobs[i].first) << c.type;
            EXPECT_FLOAT_EQ(m->CVInputs()[i]->GetKnobValue(), c.knobs[i].second) << c.knobs[i].first;
        }
        ASSERT_EQ(m->AudioInputs().size(), c.audioIn.size()) << c.type;
        for (size_t i = 0; i < c.audioIn.size(); ++i) EXPECT_EQ(m->AudioInputs()[i]->name, c.audioIn[i]);
        EXPECT_EQ(m->AudioOutputNames(), std::vector<std::string>(c.audioOut.begin(), c.audioOut.end())) << c.type;
        EXPECT_EQ(m->CVOutputNames(), std::vector<std::string>(c.cvOut.begin(), c.cvOut.end())) << c.type;
    }
    EXPECT_NE(dynamic_cast<QuorvelanderModules::ClassicVCO*>(patch.Create("ClassicVCO")), nullptr);
    auto* current = dynamic_cast<QuorvelanderModules::NoiseSource<false>*>(patch.Create("NoiseSourceV2"));
    auto* legacy = dynamic_cast<QuorvelanderModules::NoiseSource<true>*>(patch.Create("NoiseSource"));
    ASSERT_NE(current, nullptr);
    ASSERT_NE(legacy, nullptr);
    EXPECT_FALSE(current->dsp().legacyCvGate);
    EXPECT_TRUE(legacy->dsp().legacyCvGate);
    EXPECT_EQ(legacy->GetTypeVersion(), 1u);
}

// --- Noise source, DSP level ------------------------------------------------------------------

constexpr float kHighpassMin = -5.0313597f;   // 8 Hz: the CV path has no high-pass
constexpr float kLowpass20k = 6.2563524f;     // 20 kHz: the audio low-pass is skipped

struct Noise {
    explicit Noise(float rate = 44100.0f) : dsp(rate) {}
    // Runs `samples` in blocks of n; keeps the audio and one CV value per block.
    void Render(size_t samples, size_t n = 32) {
        audio.clear();
        cv.clear();
        while (samples) {
            const size_t m = std::min(samples, n);
            dsp.Process(m);
            const float* y = dsp.outNoise.Last()->samples;
            audio.insert(audio.end(), y, y + m);
            cv.push_back(dsp.outNoiseCV.Get());
            samples -= m;
        }
    }
    qc4::NoiseSource dsp;
    std::vector<float> audio, cv;
};

TEST(NoiseSource, FullDensityIsUniformNoiseHeldAtMost40000TimesPerSecond) {
    struct Case {
        float rate;
        float changedRate;   // 0: none; else the object is moved to this rate first
        double heldFraction; // share of samples that repeat the previous draw: 1 - 40000 / rate
    };
    const Case cases[] = {{40000.0f, 0.0f, 0.0},
                          {44100.0f, 0.0f, 1.0 - 40000.0 / 44100.0},
                          {96000.0f, 0.0f, 1.0 - 40000.0 / 96000.0},
                          {44100.0f, 96000.0f, 1.0 - 40000.0 / 96000.0}};
    for (const Case& c : cases) {
        FixedSeed seed(11);
        Noise noise(c.rate);
        if (c.changedRate > 0.0f) noise.dsp.SetSampleRate(c.changedRate);
        const float rate = c.changedRate > 0.0f ? c.changedRate : c.rate;
        noise.dsp.inHighpassFreq.value = kHighpassMin;
        noise.dsp.inLowpassFreq.value = kLowpass20k;
        noise.Render(size_t(rate) * 4);
        const std::vector<float>& y = noise.audio;
        double var = 0.0;
        for (float v : y) var += double(v) * v;
        var /= double(y.size());
        EXPECT_NEAR(Mean(y), 0.0, 0.05) << rate;
        EXPECT_NEAR(var, 100.0 / 12.0, 0.15) << rate;   // uniform in [-5, 5)
        EXPECT_LE(PeakAbs(y), 5.5f) << rate;   // the 8 Hz high-pass adds a little
        // Consecutive samples are equal where no draw happened, independent otherwise.
        EXPECT_NEAR(LagOneCorrelation(y), c.heldFraction, 0.01) << rate;
    }
}

TEST(NoiseSource, DensitySetsTheShareOfNonZeroDraws) {
    struct Case {
        float density;
        double probability;   // 44100^(b - 1), b = density / 10
        double tolerance;
    };
    const Case cases[] = {
        {5.0f, std::pow(44100.0, -0.5), 2e-4},
        {0.0f, 1.0 / 44100.0, 5e-6},
        {-5.0f, std::pow(44100.0, -1.5), 1e-6},   // rarer than at 0
    };
    for (const Case& c : cases) {
        FixedSeed seed(3);
        Noise noise(40000.0f);   // one draw per sample
        noise.dsp.inHighpassFreq.value = kHighpassMin;
        noise.dsp.inLowpassFreq.value = kLowpass20k;
        noise.dsp.inDensity.value = c.density;
        noise.Render(40000 * 200, 256);
        size_t impulses = 0;
        for (float v : noise.audio)
            if (std::fabs(v) > 0.1f) ++impulses;
        // The 8 Hz high-pass lets an impulse through whole and leaves only a small tail after it;
        // 2 % of the impulses are below the threshold.
        const double share = double(impulses) / double(noise.audio.size()) / 0.98;
        EXPECT_NEAR(share, c.probability, c.tolerance) << "density " << c.density;
    }
}

TEST(NoiseSource, OutputLevelScalesBothOutputsWithABlockRamp) {
    struct Case {
        float level;
        float gain;
    };
    const Case cases[] = {{1.0f, 2.0f}, {-3.321928f, 0.1f}, {3.321928f, 10.0f}, {8.0f, 100.0f}};
    for (const Case& c : cases) {
        Noise unity = [] { FixedSeed s(21); return Noise(); }();
        Noise scaled = [] { FixedSeed s(21); return Noise(); }();
        for (Noise* n : {&unity, &scaled}) n->dsp.inLowpassFreq.value = 2.0f;   // both filters on
        const size_t n = 32;
        unity.Render(n * 10, n);
        scaled.Render(n * 10, n);
        scaled.dsp.inOutputLevel.value = c.level;
        unity.Render(n * 20, n);
        scaled.Render(n * 20, n);
        // The first block ramps from unity to the gain, the rest hold it.
        for (size_t i = 0; i < n * 20; ++i) {
            const float g = i < n ? 1.0f + float(i) * (c.gain - 1.0f) / float(n) : c.gain;
            ASSERT_NEAR(scaled.audio[i], unity.audio[i] * g, 1e-5f * (1.0f + std::fabs(unity.audio[i] * g)))
                << "level " << c.level << " sample " << i;
        }
        for (size_t b = 0; b < 20; ++b)
            ASSERT_NEAR(scaled.cv[b], unity.cv[b] * c.gain, 1e-5f * (1.0f + std::fabs(unity.cv[b] * c.gain)));
    }
}

TEST(NoiseSource, CvPathFiltersAtOneTwentiethOfTheKnobAtBlockRate) {
    struct Case {
        size_t block;
        float lowpassHz;
        bool smooth;   // the CV low-pass runs (cutoff lowpassHz / 20 at rate 44100 / block)
    };
    const Case cases[] = {
        {22, 20000.0f, false},   // 19999 Hz and up: no low-pass
        {22, 400.0f, true},      // 20 Hz at 2004.5 Hz
        {22, 4000.0f, true},     // 200 Hz at 2004.5 Hz
        {256, 4000.0f, false},   // 200 Hz above half of 172.3 Hz: skipped
        {256, 400.0f, true},
    };
    for (const Case& c : cases) {
        FixedSeed seed(5);
        Noise noise;
        noise.dsp.inHighpassFreq.value = kHighpassMin;
        noise.dsp.inLowpassFreq.value = VoltsFor(c.lowpassHz);
        noise.Render(c.block * 20000, c.block);
        const double r = LagOneCorrelation(noise.cv);
        if (c.smooth) {
            EXPECT_GT(r, 0.5) << c.block << " " << c.lowpassHz;
        } else {
            EXPECT_NEAR(r, 0.0, 0.03) << c.block << " " << c.lowpassHz;
        }
    }
}

TEST(NoiseSource, InstancesRunTheirOwnSequences) {
    Noise a, b;
    a.Render(256);
    b.Render(256);
    EXPECT_NE(a.audio, b.audio);
}

TEST(NoiseSourceModule, LegacyTypeGatesBlocksWithoutACvImpulse) {
    struct Case {
        const char* type;
        float density;
        double minZeroShare, maxZeroShare;   // share of blocks whose CV is exactly 0
    };
    const Case cases[] = {
        {"NoiseSource", 0.0f, 0.99, 1.0},
        {"NoiseSourceV2", 0.0f, 0.0, 0.01},   // the CV filters keep ringing
        {"NoiseSource", 10.0f, 0.0, 0.0},
        {"NoiseSourceV2", 10.0f, 0.0, 0.0},
    };
    std::vector<float> fullDensity[2];
    for (const Case& c : cases) {
        Patch patch(44100.0f, 22);
        FixedSeed seed(9);
        Module* m = patch.Create(c.type);
        ASSERT_NE(m, nullptr);
        m->SetInputValue("inDensity", c.density);
        const float* cv = m->GetCVOutputValuePtr("outNoiseCV");
        std::vector<float> values;
        size_t zeros = 0;
        for (int b = 0; b < 5 * 2004; ++b) {
            patch.state->ProcessBlock();
            values.push_back(*cv);
            if (*cv == 0.0f) ++zeros;
        }
        const double share = double(zeros) / double(values.size());
        EXPECT_GE(share, c.minZeroShare) << c.type << " density " << c.density;
        EXPECT_LE(share, c.maxZeroShare) << c.type << " density " << c.density;
        if (c.density == 10.0f) fullDensity[std::string(c.type) == "NoiseSource"] = values;
    }
    // Every block has an impulse at full density: both types give the same CV.
    EXPECT_EQ(fullDensity[0], fullDensity[1]);
}

// --- Every module at every rate ---------------------------------------------------------------

// +-10 V on every wire: on the audio outputs a square whose period changes every 0.1 s and a
// sine with a jittering amplitude; on the CV outputs a 0.37 Hz sine and a 1.7 Hz triangle.
class WildDSP : public qc4::ModuleBase {
public:
    explicit WildDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* a = square.BeginWrite(n);
        float* b = wave.BeginWrite(n);
        const double rate = double(sampleRate_);
        for (size_t i = 0; i < n; ++i, ++t) {
            const uint64_t period = 20 + (t / uint64_t(rate / 10.0)) % 900;
            a[i] = (t % period) < period / 2 ? -10.0f : 10.0f;
            b[i] = 10.0f * float(std::sin(double(t) * 0.0007 * double(1 + t % 7))) * (0.5f + 0.5f * unit(rng));
        }
        const double seconds = double(t) / rate;
        slow.Set(10.0f * float(std::sin(6.283185307179586 * 0.37 * seconds)));
        const double x = std::fmod(1.7 * seconds, 1.0);
        fast.Set(float(x < 0.5 ? 40.0 * x - 10.0 : 30.0 - 40.0 * x));
    }
    qc4::OutputBuffer square, wave;
    qc4::OutputVar slow, fast;
    uint64_t t = 0;
    std::mt19937 rng{42};
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
};

class Wild : public Quorvelander::ModuleWrapper<WildDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.square, "outSquare");
        DeclareAudioOutput(&dsp_.wave, "outWave");
        DeclareCVOutput(&dsp_.slow, "outSlow");
        DeclareCVOutput(&dsp_.fast, "outFast");
    }
};

TEST(GeneratorSweep, TenSecondsOfSweptKnobsAndTenVoltInputsStayFiniteAndBounded) {
    struct Case {
        const char* type;
        float audioBound;   // every audio output
        float cvBound;      // every CV output
    };
    // The oscillator's waveforms swing within +-5 V; beyond the designed +5 V of FM and with sync a
    // sample can carry the band-limiting residuals of up to two steps from each side (at most 2
    // each), so 5 x (1 + 2 + 2). The noise is at most 100 x the output of its limited filters, which
    // stay well under 100 V.
    const Case modules[] = {{"ClassicVCO", 25.0f, 0.0f}, {"NoiseSourceV2", 1e4f, 1e4f}, {"NoiseSource", 1e4f, 1e4f}};
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    for (const Case& c : modules) {
        for (float rate : rates) {
            const size_t block = 32;
            FixedSeed seed(17);
            Patch patch(rate, block);
            Module* m = patch.Create(c.type);
            ASSERT_NE(m, nullptr);
            Wild* wild = patch.Add<Wild>();
            size_t k = 0;
            for (Quorvelander::CVInputDesc* d : m->CVInputs()) {
                if (d->IsBounded()) {
                    patch.state->Connect(wild, k % 2 ? "outSlow" : "outFast", m, d->name, 1);
                    m->SetInputModAttenuverter(d->name, 0, 5.0f);   // full depth: +-10 V
                } else {
                    patch.state->Connect(wild, "outFast", m, d->name, 0);
                }
                ++k;
            }
            for (Quorvelander::AudioInputDesc* a : m->AudioInputs())
                patch.state->Connect(wild, k++ % 2 ? "outSquare" : "outWave", m, a->name, 0);

            const size_t blocks = size_t(10.0f * rate) / block;
            float peakAudio = 0.0f, peakCv = 0.0f;
            for (size_t b = 0; b < blocks; ++b) {
                // Each knob sweeps its range as a triangle of its own period (1.3 s, 2.1 s, ...).
                size_t j = 0;
                for (Quorvelander::CVInputDesc* d : m->CVInputs()) {
                    if (d->IsBounded()) {
                        const double period = (1.3 + 0.8 * double(j++)) * rate / double(block);
                        const double x = std::fmod(double(b) / period, 1.0);
                        const double tri = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
                        m->SetInputValue(d->name, d->min + float(tri) * (d->max - d->min));
                    }
                }
                patch.state->ProcessBlock();
                for (const std::string& name : m->AudioOutputNames()) {
                    const float* y = Patch::Audio(m, name.c_str());
                    for (size_t i = 0; i < block; ++i) {
                        ASSERT_TRUE(std::isfinite(y[i])) << c.type << " " << name << " at " << rate << " block " << b;
                        peakAudio = std::max(peakAudio, std::fabs(y[i]));
                    }
                }
                for (const std::string& name : m->CVOutputNames()) {
                    const float v = *m->GetCVOutputValuePtr(name);
                    ASSERT_TRUE(std::isfinite(v)) << c.type << " " << name << " at " << rate << " block " << b;
                    peakCv = std::max(peakCv, std::fabs(v));
                }
            }
            EXPECT_LE(peakAudio, c.audioBound) << c.type << " at " << rate;
            EXPECT_LE(peakCv, c.cvBound) << c.type << " at " << rate;
        }
    }
}

// Inputs that no knob gives but a faulty patch can (a division by zero upstream): the audio
// thread must not hang or keep NaN in its state, and returns to normal once the input does.
TEST(GeneratorRobustness, HugeAndNonFiniteInputsNeitherHangNorPoisonTheState) {
    const float bad[] = {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float v : bad) {
        const std::vector<std::pair<const char*, std::function<void(Vco&, float)>>> vcoInputs = {
            {"inFrequency", [](Vco& o, float x) { o.dsp.inFrequency.value = x; }},
            {"inModularPitch", [](Vco& o, float x) { o.dsp.inModularPitch.value = x; }},
            {"inFrequencyFine", [](Vco& o, float x) { o.dsp.inFrequencyFine.value = x; }},
            {"inFrequencyHertz", [](Vco& o, float x) { o.dsp.inFrequencyHertz.value = x; }},
            {"inPulseWidth", [](Vco& o, float x) { o.dsp.inPulseWidth.value = x; }},
            {"inFMAmount", [](Vco& o, float x) { o.dsp.inFMAmount.value = x; }},
            {"inFM", [](Vco& o, float x) {
                 o.dsp.inFMAmount.value = 10.0f;
                 o.fm = [x](uint64_t) { return x; };
             }},
            // The bad value, a rise from it, a fall.
            {"inHardSync", [](Vco& o, float x) {
                 o.sync = [x](uint64_t t) { return t % 3 == 0 ? x : (t % 3 == 1 ? 1.0f : 0.0f); };
             }},
        };
        for (const auto& input : vcoInputs) {
            Vco vco;
            input.second(vco, v);
            vco.Render(4096);
            for (int k = 0; k < kVcoOutputs; ++k) ASSERT_TRUE(AllFinite(vco.out[k])) << input.first << " = " << v;
            Vco healthy;
            vco.dsp.Reset();
            vco.dsp.inFrequency.value = vco.dsp.inModularPitch.value = vco.dsp.inFrequencyFine.value = 0.0f;
            vco.dsp.inFrequencyHertz.value = vco.dsp.inFMAmount.value = 0.0f;
            vco.dsp.inPulseWidth.value = 5.0f;
            vco.fm = nullptr;
            vco.sync = nullptr;
            vco.Render(4096);
            healthy.Render(4096);
            // Equal once the held pulse width has been relatched at the first wrap.
            for (int k = 0; k < kVcoOutputs; ++k)
                for (size_t i = 200; i < 4096; ++i)
                    ASSERT_EQ(vco.out[k][i], healthy.out[k][i]) << input.first << " = " << v << " " << kVcoOutNames[k];
        }

        const std::vector<std::pair<const char*, qc4::InputVar qc4::NoiseSource::*>> noiseInputs = {
            {"inHighpassFreq", &qc4::NoiseSource::inHighpassFreq}, {"inHighpassQ", &qc4::NoiseSource::inHighpassQ},
            {"inLowpassFreq", &qc4::NoiseSource::inLowpassFreq},   {"inLowpassQ", &qc4::NoiseSource::inLowpassQ},
            {"inDensity", &qc4::NoiseSource::inDensity},           {"inOutputLevel", &qc4::NoiseSource::inOutputLevel},
        };
        for (const auto& input : noiseInputs) {
            Noise noise;
            noise.dsp.inLowpassFreq.value = 3.0f;
            (noise.dsp.*input.second).value = v;
            noise.Render(8192);
            ASSERT_TRUE(AllFinite(noise.audio)) << input.first << " = " << v;
            ASSERT_TRUE(AllFinite(noise.cv)) << input.first << " = " << v;
            (noise.dsp.*input.second).value = input.second == &qc4::NoiseSource::inLowpassFreq ? 3.0f : 0.0f;
            noise.Render(8192);
            ASSERT_TRUE(AllFinite(noise.audio)) << input.first << " back from " << v;
            // After the first block, which ramps the gain back.
            EXPECT_LE(PeakAbs(std::vector<float>(noise.audio.begin() + 32, noise.audio.end())), 40.0f)
                << input.first << " back from " << v;
        }
    }
}

}  // namespace
