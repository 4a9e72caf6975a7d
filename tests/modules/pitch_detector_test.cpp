// Pitch detector DSP: when a pitch is accepted, what it reads, the trigger and the gate.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "quillcore4/cvutil/qc4_pitch_detector.h"

namespace {

constexpr float kMiddleC = 261.62558f;

float Volts(double hz) { return float(std::log2(hz / double(kMiddleC))); }

// Feeds a detector (or its core) block by block from a function of the sample index.
struct Feeder {
    qc4::OutputBuffer source;
    uint64_t t = 0;
    void Fill(const std::function<float(uint64_t)>& f, size_t n) {
        float* s = source.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) s[i] = f(t + i);
        t += n;
    }
};

std::function<float(uint64_t)> Sine(double hz, double fs, float amplitude = 5.0f, double phase = 0.0) {
    return [=](uint64_t i) { return float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / fs + phase)); };
}

// What one block showed: rising crossings of the filtered signal and the outputs.
struct BlockView {
    int crossings = 0;
    float corePitch = 0.0f;
    float pitch = 0.0f;
    float trigger = 0.0f;
    float gate = 0.0f;
};

struct DetectorRun {
    float fs;
    size_t block;
    qc4::PitchDetector det;
    Feeder feed;
    float lastFiltered = 0.0f;
    explicit DetectorRun(float rate, size_t n = 24) : fs(rate), block(n), det(rate) {
        det.inAudio.ReadFrom(&feed.source);
    }
    BlockView Step(const std::function<float(uint64_t)>& f) {
        feed.Fill(f, block);
        det.Process(block);
        BlockView v;
        for (size_t i = 0; i < block; ++i) {
            const float x = det.filtered.samples[i];
            // From below zero: the start of a signal from silence is no crossing of its own.
            if (lastFiltered < 0.0f && x > 0.0f) ++v.crossings;
            lastFiltered = x;
        }
        v.corePitch = det.core.pitch.Get();
        v.pitch = det.outPitch.Get();
        v.trigger = det.outTrigger.Get();
        v.gate = det.outGate.Get();
        return v;
    }
};

TEST(PitchDetector, SineIsAcceptedFromTheFifthRisingCrossingAndTriggersOnce) {
    struct Case {
        float fs;
        double hz;
        float first;   // the pre-filters' start-up still bends the first periods a little
        float tolerance;
    } const cases[] = {
        {44100.0f, 440.0, 2e-3f, 1e-4f},  {48000.0f, 440.0, 2e-3f, 1e-4f}, {96000.0f, 440.0, 2e-3f, 1e-4f},
        {44100.0f, 110.0, 5e-3f, 2e-4f},  {44100.0f, 1000.0, 2e-3f, 5e-4f}, {48000.0f, 55.0, 1e-2f, 2e-4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.fs);
        DetectorRun run(c.fs);
        // Starting from its trough, so that the first rising crossing comes a quarter period after
        // the reset: it measures no whole period, and four agreeing periods end at crossing 5.
        const auto sine = Sine(c.hz, c.fs, 5.0f, -0.5 * M_PI);
        int crossings = 0;
        int acceptedAt = -1;   // crossing count in the block in which the core first agreed
        int triggers = 0;
        bool gateSeen = false;
        const size_t blocks = size_t(0.4 * c.fs / run.block);
        for (size_t b = 0; b < blocks; ++b) {
            const BlockView v = run.Step(sine);
            const int before = crossings;
            crossings += v.crossings;
            if (acceptedAt < 0 && v.corePitch != 0.0f) acceptedAt = crossings;
            if (v.trigger == 10.0f) {
                ++triggers;
                // The trigger comes with the first crossing after the acceptance.
                EXPECT_GT(crossings, acceptedAt);
                EXPECT_EQ(before, acceptedAt) << "trigger late";
                EXPECT_NEAR(v.pitch, Volts(c.hz), c.first);
            }
            if (acceptedAt < 0 || crossings == acceptedAt) {
                EXPECT_EQ(v.gate, 0.0f) << "gate before the pitch was accepted";
                EXPECT_EQ(v.trigger, 0.0f);
            }
            if (triggers) {
                gateSeen = true;
                EXPECT_EQ(v.gate, 10.0f) << "block " << b;
                EXPECT_NEAR(v.pitch, Volts(c.hz), c.first);
                if (double(b * run.block) > 0.2 * c.fs) EXPECT_NEAR(v.pitch, Volts(c.hz), c.tolerance) << "settled";
            }
        }
        EXPECT_EQ(acceptedAt, 5);
        EXPECT_EQ(triggers, 1);
        EXPECT_TRUE(gateSeen);
    }
    // The figure read at 440 Hz, to four places.
    DetectorRun run(44100.0f);
    for (int b = 0; b < 400; ++b) run.Step(Sine(440.0, 44100.0));
    EXPECT_NEAR(run.det.outPitch.Get(), 0.7500f, 0.00005f);
}

// The core alone on a shaped signal: each entry is the length of one period in samples.
struct CoreRun {
    qc4::PitchDetectorCore core;
    Feeder feed;
    explicit CoreRun(float fs) : core(fs) {
        core.thresholdRatio = 0.9f;
        core.decayRate = 3.0f;
        core.lowestPitch = -3.8f;
        core.highestPitch = 4.05f;
        core.largestSpread = 1.0f / 12.0f;
        core.in.ReadFrom(&feed.source);
    }
};

TEST(PitchDetector, CoreRefusesDisagreeingPeriodsAndPitchesOutsideItsRange) {
    const float fs = 44100.0f;
    struct Case {
        const char* what;
        std::vector<double> periods;   // repeated in turn
        bool valid;
    } const cases[] = {
        {"steady 100 samples", {100.0}, true},
        {"alternating 100/130 samples (over a semitone apart)", {100.0, 130.0}, false},
        {"alternating 100/104 samples (within a semitone)", {100.0, 104.0}, true},
        {"15 Hz, below 18.78 Hz", {fs / 15.0}, false},
        {"5000 Hz, above 4333.6 Hz", {fs / 5000.0}, false},
        {"4000 Hz, inside", {fs / 4000.0}, true},
        {"20 Hz, inside", {fs / 20.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sine per period, so every crossing is clean.
        std::vector<float> signal;
        for (size_t k = 0; signal.size() < size_t(2.0 * fs); ++k) {
            const double p = c.periods[k % c.periods.size()];
            const size_t len = size_t(p);
            for (size_t i = 0; i < len; ++i) signal.push_back(float(std::sin(2.0 * M_PI * (double(i) + 0.5) / double(len))));
        }
        CoreRun run(fs);
        bool everValid = false;
        for (size_t start = 0; start + 64 <= signal.size(); start += 64) {
            run.feed.Fill([&](uint64_t i) { return signal[size_t(i)]; }, 64);
            run.core.Process(64);
            if (run.core.valid.Get() == 10.0f) everValid = true;
        }
        EXPECT_EQ(everValid, c.valid);
    }
}

TEST(PitchDetector, CoreStaysValidHalfASecondAfterTheLastCrossing) {
    const float fs = 44100.0f;
    CoreRun run(fs);
    const auto sine = Sine(440.0, fs, 1.0f);
    for (int b = 0; b < 200; ++b) {
        run.feed.Fill(sine, 32);
        run.core.Process(32);
    }
    ASSERT_EQ(run.core.valid.Get(), 10.0f);
    // The last rising crossing of the sine before the stop.
    uint64_t lastCrossing = 0;
    for (uint64_t i = 1; i < run.feed.t; ++i)
        if (sine(i - 1) <= 0.0f && sine(i) > 0.0f) lastCrossing = i;
    uint64_t droppedAt = 0;
    for (int b = 0; b < 1000 && !droppedAt; ++b) {
        run.feed.Fill([](uint64_t) { return 0.0f; }, 32);
        run.core.Process(32);
        if (run.core.valid.Get() == 0.0f) droppedAt = run.feed.t;
    }
    ASSERT_NE(droppedAt, 0u);
    const double after = double(droppedAt - lastCrossing) / fs;
    EXPECT_GE(after, 0.5);
    EXPECT_LT(after, 0.5 + 32.0 / fs);
    EXPECT_NEAR(run.core.pitch.Get(), Volts(440.0), 1e-3f) << "the pitch survives";
}

TEST(PitchDetector, GateHoldsForTheLongerOfItsHoldTimeAndFourPeriods) {
    const float fs = 44100.0f;
    struct Case {
        double hz;
        float holdVolts;   // log2 of milliseconds
        double holdSeconds;
    } const cases[] = {
        {440.0, 3.321928f, 0.010},         // 10 ms, longer than four periods (9.1 ms)
        {55.0, 3.321928f, 0.0},            // four periods (72.7 ms) win
        {440.0, 7.0f, 0.128},              // 128 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, hold " << c.holdVolts);
        DetectorRun run(fs, 32);
        run.det.inHoldTime.value = c.holdVolts;
        const auto sine = Sine(c.hz, fs);
        for (int b = 0; b < 400; ++b) run.Step(sine);
        ASSERT_EQ(run.det.outGate.Get(), 10.0f);
        const float held = run.det.outPitch.Get();
        uint64_t invalidAt = 0, closedAt = 0;
        float lastValidPitch = held;
        for (int b = 0; b < 3000 && !closedAt; ++b) {
            BlockView v = run.Step([](uint64_t) { return 0.0f; });
            if (!invalidAt && run.det.core.valid.Get() == 0.0f) invalidAt = run.feed.t;
            if (!invalidAt) lastValidPitch = v.pitch;
            if (v.gate == 0.0f) closedAt = run.feed.t;
            EXPECT_EQ(v.trigger, 0.0f);
            // Only the 5 ms smoother may still settle on the last accepted pitch.
            EXPECT_NEAR(v.pitch, held, 0.01f) << "the pitch holds while the gate closes";
        }
        ASSERT_NE(invalidAt, 0u);
        ASSERT_NE(closedAt, 0u);
        const double after = double(closedAt - invalidAt) / fs;
        // Four periods of the pitch the output shows, not of the played one.
        const double periods = 4.0 / (261.62558 * std::exp2(double(lastValidPitch)));
        EXPECT_NEAR(after, std::max(c.holdSeconds, periods), 32.0 / fs);
        EXPECT_NEAR(periods, 4.0 / c.hz, 0.002);
    }
}

TEST(PitchDetector, SmallPitchChangesGlideAndLargeOnesJumpWithATrigger) {
    const float fs = 48000.0f;
    DetectorRun run(fs, 24);
    // 60 dB in 5 ms.
    EXPECT_FLOAT_EQ(run.det.SmootherK(), std::exp(-6.907755f / (0.005f * 44100.0f)))
        << "coefficient first computed for 44.1 kHz";
    run.Step(Sine(440.0, fs));
    EXPECT_FLOAT_EQ(run.det.SmootherK(), std::exp(-6.907755f / (0.005f * fs)));

    int triggers = 0;
    auto play = [&](double hz, double seconds, std::vector<float>* pitches) {
        // Phase-continuous, so the change itself makes no odd crossing.
        static double phase = 0.0;
        for (size_t b = 0; b < size_t(seconds * fs / 24); ++b) {
            BlockView v = run.Step([&](uint64_t) {
                phase += 2.0 * M_PI * hz / fs;
                return float(5.0 * std::sin(phase));
            });
            if (v.trigger == 10.0f) ++triggers;
            if (pitches) pitches->push_back(v.pitch);
        }
    };
    play(440.0, 0.2, nullptr);
    ASSERT_EQ(triggers, 1);
    // A quarter of a semitone up: no trigger, the output moves there in small steps.
    std::vector<float> glide;
    play(440.0 * std::exp2(1.0 / 48.0), 0.2, &glide);
    EXPECT_EQ(triggers, 1);
    EXPECT_NEAR(glide.back(), Volts(440.0 * std::exp2(1.0 / 48.0)), 2e-4f);
    float largestStep = 0.0f;
    for (size_t i = 1; i < glide.size(); ++i) largestStep = std::max(largestStep, std::fabs(glide[i] - glide[i - 1]));
    EXPECT_LT(largestStep, 1.0f / 48.0f * 0.5f) << "a glide, not a jump";
    EXPECT_GT(largestStep, 0.0f);
    // Two semitones up: a new note.
    std::vector<float> jump;
    play(440.0 * std::exp2(2.0 / 12.0), 0.2, &jump);
    EXPECT_EQ(triggers, 2);
    EXPECT_NEAR(jump.back(), Volts(440.0 * std::exp2(2.0 / 12.0)), 2e-4f);
}

TEST(PitchDetector, ResetKeepsTheEstimatesButRestartsTheOutputStage) {
    const float fs = 44100.0f;
    DetectorRun run(fs);
    for (int b = 0; b < 200; ++b) run.Step(Sine(440.0, fs));
    ASSERT_NEAR(run.det.LastAcceptedPitch(), Volts(440.0), 1e-3f);
    ASSERT_EQ(run.det.outTrigger.Get(), 0.0f);
    run.det.Reset();
    // The tracker still holds a valid pitch, while the output stage forgot what it accepted:
    // the first block takes the surviving pitch as a new note.
    BlockView v = run.Step([](uint64_t) { return 0.0f; });
    EXPECT_EQ(v.trigger, 10.0f);
    EXPECT_EQ(v.gate, 10.0f);
    EXPECT_NEAR(v.pitch, Volts(440.0), 1e-3f);
    v = run.Step([](uint64_t) { return 0.0f; });
    EXPECT_EQ(v.trigger, 0.0f);
}

}  // namespace
