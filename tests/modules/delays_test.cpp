// Fractional delay line and the stereo delay modules: exact delays, loop filters that follow the
// cutoffs' modulation wires, clear, feedback bound, mix, the obsolete type's shorter minimum,
// resonator glides, line sizes and what happens when their memory is not there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/delays/audio_delay.h"
#include "quillcore4/delays/qc4_audio_delay.h"
#include "support/output_hash.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::ModuleWrapper;
using Quorvelander::SynthState;

using Delay4 = qc4::AudioDelay<20, 2, qc4::Lagrange4Interpolator>;
using Delay2 = qc4::AudioDelay<20, 2, qc4::Lagrange2Interpolator>;
using Resonator = qc4::AudioDelay<1, 1, qc4::Lagrange4Interpolator>;

// Drives a delay DSP directly: both signal inputs read one source block.
template <class D>
struct DelayRig {
    D d;
    qc4::OutputBuffer in[2];
    explicit DelayRig(float fs) : d(fs) {
        for (size_t c = 0; c < std::size(d.inSignal); ++c) d.inSignal[c].ReadFrom(&in[c]);
    }
    // Runs blocks of n with x(sample) on every channel, collecting channel 0's output.
    std::vector<float> Run(size_t samples, size_t n, const std::function<float(uint64_t)>& x, uint64_t start = 0) {
        std::vector<float> out;
        for (uint64_t t = start; t < start + samples; t += n) {
            for (size_t c = 0; c < std::size(d.inSignal); ++c) {
                float* s = in[c].BeginWrite(n);
                for (size_t i = 0; i < n; ++i) s[i] = x(t + i);
            }
            d.Process(n);
            for (size_t i = 0; i < n; ++i) out.push_back(d.outDelayedSignal[0].samples[i]);
        }
        return out;
    }
};

float Impulse(uint64_t t) { return t == 0 ? 1.0f : 0.0f; }

TEST(AudioDelayLine, WithTheInitialCutoffsAnImpulseComesOutExactlyTcTimesFsLater) {
    struct Case {
        float fs;
        float v;          // log2 of seconds
        size_t samples;   // tc x fs
    } const cases[] = {
        {48000.0f, -5.0f, 1500}, {96000.0f, -7.0f, 750}, {44100.0f, 0.0f, 44100}, {32000.0f, -4.0f, 2000},
    };
    for (const Case& c : cases) {
        for (int order : {4, 2}) {
            SCOPED_TRACE(testing::Message() << c.fs << " Hz, 2^" << c.v << " s, order " << order);
            std::vector<float> out;
            if (order == 4) {
                DelayRig<Delay4> rig(c.fs);
                rig.d.inDelayTime.value = c.v;
                out = rig.Run(c.samples + 512, 32, Impulse);
            } else {
                DelayRig<Delay2> rig(c.fs);
                rig.d.inDelayTime.value = c.v;
                out = rig.Run(c.samples + 512, 32, Impulse);
            }
            for (size_t i = 0; i < out.size(); ++i)
                if (i == c.samples)
                    EXPECT_EQ(out[i], 1.0f);
                else if (out[i] != 0.0f)
                    ADD_FAILURE() << "sample " << i << " holds " << out[i];
        }
    }
}

TEST(AudioDelayLine, DelaysAreHeldBetweenTheInterpolatorsMinimumAndTheLine) {
    const float fs = 48000.0f;
    struct Case {
        const char* what;
        float v;
        bool feedbackReturn;
        size_t want4, want2;
    } const cases[] = {
        {"far below the minimum", -20.0f, false, 2, 1},
        {"NaN time", std::nanf(""), false, 2, 1},
        {"a feedback return adds a block (32)", -20.0f, true, 34, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qc4::OutputBuffer ret;
        DelayRig<Delay4> r4(fs);
        DelayRig<Delay2> r2(fs);
        r4.d.inDelayTime.value = r2.d.inDelayTime.value = c.v;
        if (c.feedbackReturn) {
            r4.d.inFeedbackSignal[0].ReadFrom(&ret);
            r2.d.inFeedbackSignal[0].ReadFrom(&ret);
        }
        const std::vector<float> o4 = r4.Run(256, 32, Impulse);
        const std::vector<float> o2 = r2.Run(256, 32, Impulse);
        for (size_t i = 0; i < o4.size(); ++i) {
            EXPECT_EQ(o4[i], i == c.want4 ? 1.0f : 0.0f) << "order 4, sample " << i;
            EXPECT_EQ(o2[i], i == c.want2 ? 1.0f : 0.0f) << "order 2, sample " << i;
        }
    }
    // Longer than the line: the line's length less the minimum (2^21 samples at 96 kHz).
    Resonator one(96000.0f);
    EXPECT_EQ(one.LineSize(), 131072u);
    one.inDelayTime.value = 10.0f;   // 1024 s asked of the one-second line
    one.Process(16);
    // The block read from 131070 samples behind the writer (at 0), that is from index 2 on.
    EXPECT_EQ(one.Reader(0).readPosition, 18.0f);
}

TEST(AudioDelayLine, ClearEmptiesTheLineEveryBlockWhileHighAndLightsTheLed) {
    const float fs = 48000.0f;
    for (int which : {0, 1}) {
        DelayRig<Delay4> rig(fs);
        rig.d.inDelayTime.value = -6.0f;   // 750 samples
        auto noise = [](uint64_t t) { return t < 2000 ? float((t * 7919) % 13) / 13.0f - 0.5f : 0.0f; };
        std::vector<float> before = rig.Run(1024, 32, noise);
        ASSERT_NE(before[800], 0.0f);
        qc4::InputVar& gate = which == 0 ? rig.d.inClearJack : rig.d.inClearSwitch;
        gate.value = 2.0f;   // the threshold counts as high
        std::vector<float> held = rig.Run(1024, 32, noise, 1024);
        for (float y : held) ASSERT_EQ(y, 0.0f) << (which ? "switch" : "jack");
        EXPECT_EQ(rig.d.outClearLed.Get(), 10.0f);
        gate.value = 1.99f;
        rig.Run(32, 32, noise, 2048);
        EXPECT_FLOAT_EQ(rig.d.outClearLed.Get(), 9.96f);
        // Refilled from the input only: the first 750 samples after the release are silent.
        std::vector<float> after = rig.Run(1024, 32, [](uint64_t t) { return t == 2080 ? 1.0f : 0.0f; }, 2080);
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], i == 750 ? 1.0f : 0.0f) << i;
    }
}

// A scripted run over short lines (2048 and 4096 slots at 100-150 Hz, 1024 for the resonator at
// 1000 Hz) that wraps them many times, clears them, changes their rate and size, resets, moves the
// delay from the shortest to past the line and closes the loop outside through a feedback return
// with blocks of several lengths. Every output sample is pinned to the figure the lines gave when
// each slot carried its own emptiness stamp: the storage may change, what it reads may not.
template <class D>
uint64_t ScriptedRunHash(float fs, bool resonator) {
    // The sources outlive the delay, whose inputs hold on to them.
    std::vector<qc4::OutputBuffer> in(2), ret(2);
    D d(fs);
    d.resonatorTuning = resonator ? 1 : 0;
    const size_t channels = std::size(d.inSignal);
    for (size_t c = 0; c < channels; ++c) d.inSignal[c].ReadFrom(&in[c]);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    };
    const size_t lengths[] = {32, 1, 256, 17, 64, 255, 128, 3};
    // log2 of seconds: far below the shortest delay, a few slots, mid-line, past the line.
    const float times[] = {-20.0f, -9.0f, -4.0f, -1.5f, 5.0f, -6.5f, -3.0f};
    testsupport::OutputHash hash;
    for (int b = 0; b < 900; ++b) {
        const size_t n = lengths[b % std::size(lengths)];
        if (b % 23 == 0) d.inDelayTime.value = times[(b / 23) % std::size(times)];
        d.inFeedbackAmount.value = (b / 40) % 3 == 0 ? 10.0f : ((b / 40) % 3 == 1 ? 4.0f : -6.0f);
        d.allowNegativeFeedback = (b / 120) % 2;
        d.inLowPassCutoff.value = (b / 70) % 2 ? 3.0f : 6.393856f;
        const bool returns = (b / 50) % 2 == 1;
        for (size_t c = 0; c < channels; ++c) {
            if (returns != d.inFeedbackSignal[c].IsConnected()) {
                if (returns)
                    d.inFeedbackSignal[c].ReadFrom(&ret[c]);
                else
                    d.inFeedbackSignal[c].ReadDefault();
            }
            float* x = in[c].BeginWrite(n);
            float* r = ret[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) {
                x[i] = b % 7 == 3 ? 0.0f : noise();
                r[i] = 0.5f * noise();
            }
        }
        d.inClearJack.value = (b % 97 == 60 || b % 97 == 61) ? 5.0f : 0.0f;
        if (b == 350) d.SetSampleRate(1.5f * fs);     // a longer line
        if (b == 500) d.SetSampleRate(fs);            // back to the first size
        if (b == 650) d.SetSampleRate(1.02f * fs);    // the same size, emptied
        if (b == 760) d.Reset();
        d.Process(n);
        for (size_t c = 0; c < channels; ++c) hash.Add(d.outDelayedSignal[c].samples, n);
        hash.AddWord(d.WritePosition());
    }
    return hash.Value();
}

TEST(AudioDelayLine, ScriptedRunOfWrapsClearsAndRateChangesReadsAsRecorded) {
    struct Case {
        const char* what;
        uint64_t (*run)(float, bool);
        float fs;
        bool resonator;
        uint64_t want;
    } const cases[] = {
        {"fourth order", ScriptedRunHash<Delay4>, 100.0f, false, 6832565814603996008ull},
        {"second order", ScriptedRunHash<Delay2>, 100.0f, false, 8661097721317352248ull},
        {"resonator", ScriptedRunHash<Resonator>, 1000.0f, true, 16542999301526810667ull},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(c.fs, c.resonator), c.want) << c.what;
}

TEST(AudioDelayLine, FullFeedbackStaysBelowTheSoftClipAsymptote) {
    DelayRig<Delay4> rig(44100.0f);
    rig.d.inDelayTime.value = -8.0f;
    rig.d.inFeedbackAmount.value = 10.0f;
    std::vector<float> out = rig.Run(44100, 64, [](uint64_t) { return 3.0f; });
    float peak = 0.0f;
    for (float y : out) {
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_GT(peak, 30.0f) << "the loop grows into the knee";
    EXPECT_LT(peak, 40.0f);
    // The curve itself: continuous with slope 1 at the knee, towards +-40.
    EXPECT_EQ(qc4::DelaySoftClip(30.0f), 30.0f);
    EXPECT_NEAR(qc4::DelaySoftClip(30.001f), 30.001f, 1e-4f);
    EXPECT_NEAR(qc4::DelaySoftClip(-1e6f), -40.0f, 1e-3f);
    EXPECT_NEAR(qc4::DelaySoftClip(120.0f), 39.0f, 1e-5f);
}

TEST(AudioDelayLine, MixGivesDryWetOrBoth) {
    const float fs = 48000.0f;
    struct Case {
        float mix;
        float atZero, atDelay;
    } const cases[] = {{0.0f, 1.0f, 0.0f}, {5.0f, 1.0f, 1.0f}, {10.0f, 0.0f, 1.0f}, {7.5f, 0.5f, 1.0f}};
    for (const Case& c : cases) {
        DelayRig<Delay4> rig(fs);
        rig.d.inDelayTime.value = -6.0f;
        rig.d.inMix.value = c.mix;
        std::vector<float> out = rig.Run(1024, 32, Impulse);
        EXPECT_FLOAT_EQ(out[0], c.atZero) << "mix " << c.mix;
        EXPECT_FLOAT_EQ(out[750], c.atDelay) << "mix " << c.mix;
    }
}

TEST(AudioDelayLine, ResonatorGlideLengthIsGuardedWhereTheQuotientIsUndefined) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        double e, T;
        int64_t length;
    } const cases[] = {
        {200.0, 100.0, 100}, {100.0, 200.0, 200}, {100.5, 100.0, 100},
        {100.0, 100.0, 0},   // 0/0: the delay did not move
        {nan, 100.0, 0},     {100.0, nan, 0}, {inf, 100.0, 0}, {100.0, 0.0, 0}, {1e30, 1e-30, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qc4::ResonatorGlideLength(c.e, c.T), c.length) << c.e << " -> " << c.T;
}

TEST(AudioDelayLine, ResonatorMovesAtConstantSpeedToANewDelayThenAtOne) {
    // 51.2 kHz: 2^-9 s is exactly 100 samples.
    const float fs = 51200.0f;
    qc4::OutputBuffer in;
    Resonator r(fs);
    r.resonatorTuning = 1;
    r.inSignal[0].ReadFrom(&in);
    r.inDelayTime.value = -9.0f;
    // High enough that the remapped low-pass stays above 21 kHz: bypassed, no compensation.
    r.inLowPassCutoff.value = 7.0f;
    auto block = [&](size_t n) {
        float* s = in.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) s[i] = 0.0f;
        r.Process(n);
    };
    // The reset block places the read point at 100 samples without a glide (the 0/0 case).
    block(32);
    EXPECT_EQ(r.Reader(0).increment, 1.0f);
    EXPECT_EQ(r.Reader(0).glideCountdown, 0u);
    for (int i = 0; i < 4; ++i) block(32);
    EXPECT_FLOAT_EQ(float(r.WritePosition()) - r.Reader(0).readPosition, 100.0f);
    // 200 samples: speed e/T = 0.5 for round(T) = 200 samples.
    r.inDelayTime.value = -8.0f;
    block(32);
    EXPECT_FLOAT_EQ(r.Reader(0).increment, 0.5f);
    for (int i = 0; i < 7; ++i) block(32);   // 256 samples: the glide ended after 200
    EXPECT_EQ(r.Reader(0).increment, 1.0f);
    EXPECT_NEAR(float(r.WritePosition()) - r.Reader(0).readPosition, 200.0f, 1e-3f);
    // A delay that did not change leaves the read point alone.
    const float p = r.Reader(0).readPosition;
    block(32);
    EXPECT_FLOAT_EQ(r.Reader(0).readPosition, p + 32.0f);
}

TEST(AudioDelayLine, SizedForTwentySecondsAndNeverReallocatedByTheAudioSide) {
    struct Case {
        float fs;
        size_t size;
    } const cases[] = {{44100.0f, 1048576}, {48000.0f, 1048576}, {96000.0f, 2097152}};
    for (const Case& c : cases) {
        Delay4 d(c.fs);
        EXPECT_EQ(d.LineSize(), c.size) << c.fs;
        // Two channels of a float per sample, nothing per slot besides.
        EXPECT_EQ(d.LineBytes(), c.size * 2 * sizeof(float)) << c.fs;
    }
    DelayRig<Delay4> rig(44100.0f);
    rig.d.inDelayTime.value = -6.0f;
    const float* storage = rig.d.Reader(0).Line()->Samples();
    rig.Run(256, 32, Impulse);
    rig.d.Reset();   // what a voice's wake does on the audio thread
    rig.Run(256, 32, Impulse);
    EXPECT_EQ(rig.d.Reader(0).Line()->Samples(), storage);
    // A rate that needs the same size keeps the storage, cleared.
    rig.d.SetSampleRate(48000.0f);
    EXPECT_EQ(rig.d.Reader(0).Line()->Samples(), storage);
    EXPECT_EQ(rig.d.WritePosition(), 0u);
    std::vector<float> out = rig.Run(2048, 32, [](uint64_t) { return 0.0f; });
    for (float y : out) ASSERT_EQ(y, 0.0f) << "what was written before the change is gone";
    rig.d.SetSampleRate(96000.0f);
    EXPECT_EQ(rig.d.LineSize(), 2097152u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under an address-space limit the lines do not fit: the factory reports and returns no module,
// a rate change leaves a silent delay, and neither throws.
TEST(AudioDelayLineDeathTest, MissingMemoryIsReportedWhereModulesAreCreatedAndOnRateChanges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Quorvelander::RegisterModuleCatalogue();
    auto limit = [] {
        // Room for what the program holds now and 256 MiB more: a few voices of 20-second lines,
        // not 88 of them at 96 kHz (48 MiB each).
        unsigned long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        setrlimit(RLIMIT_AS, &r);
    };
    EXPECT_EXIT(
        {
            limit();
            SynthState* state = new SynthState(96000.0f, 32, false);
            Module* m = ModuleFactory::GetInstance().CreateModule("Delay2ChV2", state, 88);
            const bool none = m == nullptr && state->GetAllModules().empty();
            std::exit(none ? 3 : 1);
        },
        testing::ExitedWithCode(3), "CreateModule: not enough memory for 88 voices of module type Delay2ChV2");
    EXPECT_EXIT(
        {
            Delay4 d(44100.0f);
            limit();
            d.SetSampleRate(1.0e9f);   // 20 s at 1 GHz: 2^35 samples per channel
            qc4::OutputBuffer in;
            d.inSignal[0].ReadFrom(&in);
            float* s = in.BeginWrite(32);
            for (size_t i = 0; i < 32; ++i) s[i] = 1.0f;
            d.Process(32);
            // Mix 10: the wet signal alone, which is silence without lines.
            bool silent = d.LineSize() == 0;
            for (size_t i = 0; i < 32; ++i) silent = silent && d.outDelayedSignal[0].samples[i] == 0.0f;
            std::exit(silent ? 3 : 1);
        },
        testing::ExitedWithCode(3), "AudioDelay: could not allocate the delay lines for 1e\\+09 Hz");
}
#endif

// --- The modules ---------------------------------------------------------------------------------

class SignalSourceDSP : public qc4::ModuleBase {
public:
    explicit SignalSourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t k = 0; k < 2; ++k) {
            float* y = audio[k].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = gen[k] ? gen[k](sample + i) : 0.0f;
        }
        sample += n;
    }
    qc4::OutputBuffer audio[2];
    qc4::OutputVar cv;
    std::function<float(uint64_t)> gen[2];
    uint64_t sample = 0;
};

class SignalSource : public ModuleWrapper<SignalSourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutputArray(dsp_.audio, "outAudio");
        DeclareCVOutput(&dsp_.cv, "outCV");
    }
};

struct DelayPatch {
    SynthState* state;
    SignalSource* source;
    Module* delay = nullptr;
    explicit DelayPatch(const char* type, float rate = 44100.0f) : state(new SynthState(rate, 22, false)) {
        Quorvelander::RegisterModuleCatalogue();
        source = static_cast<SignalSource*>(Quorvelander::CreateModuleVoice<SignalSource>(state, nullptr));
        state->InsertModule(source);
        delay = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(delay, nullptr);
        state->Connect(source, "outAudio1", delay, "inSignal1");
        state->Connect(source, "outAudio2", delay, "inSignal2");
    }
    ~DelayPatch() {
        delay->Release();
        source->Release();
        state->Release();
    }
    // Runs whole blocks until at least `samples` were produced; returns the output of channel 1,
    // and channel 2's in right when asked.
    std::vector<float> Run(size_t samples, std::vector<float>* right = nullptr) {
        std::vector<float> out;
        const qc4::OutputBuffer* b1 = delay->FindAudioOutput("outDelayedSignal1")->buffer;
        const qc4::OutputBuffer* b2 = delay->FindAudioOutput("outDelayedSignal2")->buffer;
        while (out.size() < samples) {
            state->ProcessBlock();
            for (size_t i = 0; i < 22; ++i) {
                out.push_back(b1->Last()->samples[i]);
                if (right) right->push_back(b2->Last()->samples[i]);
            }
        }
        return out;
    }
    // Every knob at the value its reset restores.
    void KnobsToDefaults() {
        for (Quorvelander::CVInputDesc* d : delay->CVInputs())
            if (d->hasDefault) delay->SetInputValue(d->name, d->defaultValue);
    }
};

TEST(DelayModules, DefaultsGiveTheInputPlusTheInputOneSecondLater) {
    for (const char* type : {"Delay2ChV2", "Delay2Ch"}) {
        SCOPED_TRACE(type);
        DelayPatch p(type);
        p.KnobsToDefaults();
        // After the first block, whose dry gain ramps up from the DSP's starting mix (wet only).
        p.source->dsp().gen[0] = [](uint64_t t) { return t == 100 ? 1.0f : 0.0f; };
        p.source->dsp().gen[1] = [](uint64_t t) { return t == 100 ? -0.5f : 0.0f; };
        std::vector<float> right;
        std::vector<float> left = p.Run(44300, &right);
        for (size_t i = 22; i < left.size(); ++i) {
            const bool hit = i == 100 || i == 100 + 44100;
            EXPECT_EQ(left[i], hit ? 1.0f : 0.0f) << i;
            EXPECT_EQ(right[i], hit ? -0.5f : 0.0f) << i;
        }
    }
}

TEST(DelayModules, LoopFiltersFollowTheirCutoffsModulationSlots) {
    struct Case {
        const char* input;
        uint64_t slot;      // 0 is the main source, which does not count
        bool inTheLoop;
    } const cases[] = {
        {"inLowPassCutoff", 0, false},  {"inLowPassCutoff", 1, true},  {"inLowPassCutoff", 2, true},
        {"inLowPassCutoff", 3, true},   {"inLowPassCutoff", 4, true},  {"inHighPassCutoff", 0, false},
        {"inHighPassCutoff", 1, true},  {"inHighPassCutoff", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " slot " << c.slot);
        DelayPatch p("Delay2ChV2");
        p.delay->SetInputValue("inDelayTime", -6.0f);
        p.delay->SetInputValue("inMix", 10.0f);
        // A modulation wire of 0 V leaves the knob's value (the "Off" end); a main wire gives the
        // same value itself.
        const bool low = c.input[2] == 'L';
        p.source->dsp().cv.Set(c.slot == 0 ? (low ? 6.393856f : -4.1244693f) : 0.0f);
        p.state->Connect(p.source, "outCV", p.delay, c.input, c.slot);
        p.source->dsp().gen[0] = [](uint64_t t) { return t == 0 ? 1.0f : 0.0f; };
        std::vector<float> out = p.Run(1024);
        const size_t at = size_t(44100.0 / 64.0);   // 689.06 samples
        auto& dsp = static_cast<QuorvelanderModules::AudioDelay2Ch*>(p.delay)->dsp();
        const bool lowOn = dsp.lowPassAlwaysOn != 0, highOn = dsp.highPassAlwaysOn != 0;
        EXPECT_EQ(low ? lowOn : highOn, c.inTheLoop);
        EXPECT_FALSE(low ? highOn : lowOn);
        // Bypassed filters give one interpolated impulse (five taps around 689 samples); a filter
        // in the loop spreads it or gives it a tail.
        size_t outside = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != 0.0f && (i + 3 < at || i > at + 3)) ++outside;
        EXPECT_EQ(outside != 0, c.inTheLoop) << outside << " samples away from the impulse";
        // Taken out again from the block after the wire goes.
        if (c.slot != 0) {
            p.state->Disconnect(p.source, "outCV", p.delay, c.input, c.slot);
            p.Run(22);
            EXPECT_EQ(dsp.lowPassAlwaysOn, 0);
            EXPECT_EQ(dsp.highPassAlwaysOn, 0);
        }
    }
}

TEST(DelayModules, ObsoleteTypeLoadsWithTheSecondOrderReaderAndTheSameKnobs) {
    DelayPatch p("Delay2Ch");
    EXPECT_NE(dynamic_cast<QuorvelanderModules::AudioDelay2ChObsolete*>(p.delay), nullptr);
    DelayPatch q("Delay2ChV2");
    EXPECT_NE(dynamic_cast<QuorvelanderModules::AudioDelay2Ch*>(q.delay), nullptr);
    for (const char* name : {"inDelayTime", "inFeedbackAmount", "inLowPassCutoff", "inHighPassCutoff", "inMix"}) {
        auto* a = p.delay->FindCVInput(name);
        auto* b = q.delay->FindCVInput(name);
        ASSERT_TRUE(a && b) << name;
        EXPECT_EQ(a->min, b->min) << name;
        EXPECT_EQ(a->max, b->max) << name;
        EXPECT_EQ(a->GetKnobValue(), b->GetKnobValue()) << name;
    }
    EXPECT_EQ(p.delay->FindCVInput("inDelayTime")->GetKnobValue(), 0.0f);
    EXPECT_EQ(p.delay->FindCVInput("inMix")->GetKnobValue(), 10.0f) << "the DSP's value until a reset of the knob";
    EXPECT_EQ(p.delay->FindCVInput("inMix")->defaultValue, 5.0f);
}

}  // namespace
