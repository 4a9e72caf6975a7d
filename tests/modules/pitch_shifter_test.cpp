// Pitch shifter: the delay right after a reset, transposition, the crossfade offset kept within
// one period whatever the drift, the period held inside the ring, the mono rule and the LED.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/delays/pitch_shifter.h"
#include "quillcore4/delays/qc4_pitch_shifter.h"

namespace {

using Shifter = qc4::PitchShifter<2>;

float VoltsForPeriod(double fs, double period) { return float(std::log2(fs / (261.62558 * period))); }

struct ShifterRig {
    Shifter s;
    qc4::OutputBuffer in[2];
    uint64_t t = 0;
    explicit ShifterRig(float fs, bool left = true, bool right = true) : s(fs) {
        if (left) s.inAudio[0].ReadFrom(&in[0]);
        if (right) s.inAudio[1].ReadFrom(&in[1]);
    }
    void Manual(float volts) {
        s.inInputFrequencyMode.value = 1.0f;
        s.inInputFrequency.value = volts;
    }
    // One block of x(t) into both inputs; returns both outputs' samples.
    void Block(size_t n, const std::function<float(uint64_t)>& x, std::vector<float>* l, std::vector<float>* r = nullptr) {
        for (auto& b : in) {
            float* p = b.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) p[i] = x(t + i);
        }
        s.Process(n);
        t += n;
        for (size_t i = 0; i < n; ++i) {
            if (l) l->push_back(s.outAudio[0].Last()->samples[i]);
            if (r) r->push_back(s.outAudio[1].Last()->samples[i]);
        }
    }
};

float Ramp(uint64_t t) { return float(double(t) * 1e-4); }

TEST(PitchShifter, NoShiftRightAfterAResetDelaysByThePeriodAndAHalf) {
    struct Case {
        float fs;
        double period;
    } const cases[] = {{44100.0f, 100.0}, {48000.0f, 37.5}, {96000.0f, 1000.0}, {44100.0f, 2.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, P " << c.period);
        ShifterRig rig(c.fs);
        rig.Manual(VoltsForPeriod(c.fs, c.period));
        std::vector<float> out;
        for (int b = 0; b < 100; ++b) rig.Block(24, Ramp, &out);
        const double p = double(rig.s.Period());
        EXPECT_NEAR(p, c.period, 1e-3 * c.period);
        EXPECT_EQ(rig.s.Offset(0), 0.0f);
        // A ramp read through quadratic Lagrange is exact: x(t - P - 0.5).
        for (size_t i = size_t(p) + 3; i < out.size(); ++i)
            ASSERT_NEAR(out[i], (double(i) - p - 0.5) * 1e-4, 2e-6) << "sample " << i;
    }
}

TEST(PitchShifter, OneOctaveUpDoublesTheFrequencyOfAMatchingSine) {
    const float fs = 48000.0f;
    const double hz = 200.0;
    struct Case {
        float shift;
        double want;
    } const cases[] = {{1.0f, 400.0}, {-1.0f, 100.0}, {0.0f, 200.0}, {7.0f / 12.0f, 200.0 * std::exp2(7.0 / 12.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift);
        ShifterRig rig(fs);
        rig.Manual(float(std::log2(hz / 261.62558)));
        rig.s.inShiftAmount.value = c.shift;
        std::vector<float> out;
        auto sine = [&](uint64_t t) { return float(std::sin(2.0 * M_PI * hz * double(t) / fs)); };
        for (int b = 0; b < 2000; ++b) rig.Block(24, sine, &out);
        // Frequency from the rising zero crossings of the last second.
        size_t first = 0, last = 0, count = 0;
        for (size_t i = out.size() - size_t(fs); i < out.size(); ++i)
            if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
                if (!count) first = i;
                last = i;
                ++count;
            }
        ASSERT_GT(count, 10u);
        EXPECT_NEAR(double(count - 1) * fs / double(last - first), c.want, 0.01 * c.want);
    }
}

TEST(PitchShifter, OffsetStaysWithinOnePeriodWhateverTheDrift) {
    // |1 - r| far above P: +5 octaves (r = 32) on a high manual pitch (P = 5.3 samples), and a
    // shift far outside the knob (modulation): one wrap per sample cannot bring H back.
    const float fs = 44100.0f;
    struct Case {
        float pitch, shift, fine;
    } const cases[] = {{5.0f, 5.0f, 0.0f}, {5.0f, -5.0f, 0.0f}, {4.0f, 12.0f, 5.0f}, {0.0f, 30.0f, 0.0f},
                       {5.0f, std::nanf(""), 0.0f}, {5.0f, 0.0f, -1e30f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " shift " << c.shift << " fine " << c.fine);
        ShifterRig rig(fs);
        rig.Manual(c.pitch);
        rig.s.inShiftAmount.value = c.shift;
        rig.s.inShiftAmountFine.value = c.fine;
        std::vector<float> l, r;
        auto sine = [&](uint64_t t) { return float(std::sin(2.0 * M_PI * 1234.5 * double(t) / fs)); };
        for (int b = 0; b < 400; ++b) {
            rig.Block(24, sine, &l, &r);
            const float p = rig.s.Period();
            ASSERT_GE(rig.s.Offset(0), 0.0f);
            ASSERT_LE(rig.s.Offset(0), p);
        }
        // Crossfade weights within [0, 1] keep the output within the three-point reads' overshoot.
        for (float y : l) ASSERT_LE(std::fabs(y), 1.25f);
    }
}

TEST(PitchShifter, PeriodIsHeldInsideTheRing) {
    // The knob's bottom (8.18 Hz) asks for 5,390 samples at 44.1 kHz: the far tap would reach
    // past the 8,192-sample ring once H neared P. Held at 4,094, a ramp still comes out exactly
    // delayed by P + 0.5 while H sweeps the whole period (r = 0.5).
    for (float fs : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        ShifterRig rig(fs);
        rig.Manual(-5.0f);
        rig.s.inShiftAmount.value = -1.0f;
        std::vector<float> out;
        float highest = 0.0f;
        for (int b = 0; b < 1500; ++b) {
            rig.Block(24, Ramp, &out);
            highest = std::max(highest, rig.s.Offset(0));
        }
        EXPECT_EQ(rig.s.Period(), 4094.0f);
        EXPECT_GT(highest, 4000.0f);
        // For a ramp both taps' crossfade reads x(t - P - 0.5) whatever H is.
        for (size_t i = 8200; i < out.size(); ++i) ASSERT_NEAR(out[i], (double(i) - 4094.5) * 1e-4, 2e-4) << i;
    }
}

TEST(PitchShifter, MonoRuleAndWhichInputTheDetectorHears) {
    const float fs = 44100.0f;
    auto sine = [&](uint64_t t) { return float(4.0 * std::sin(2.0 * M_PI * 440.0 * double(t) / fs)); };
    {
        // Only the first input: both outputs carry the shifted signal.
        ShifterRig rig(fs, true, false);
        rig.s.inShiftAmount.value = 1.0f;
        std::vector<float> l, r;
        for (int b = 0; b < 200; ++b) rig.Block(24, sine, &l, &r);
        EXPECT_EQ(l, r);
        EXPECT_EQ(rig.s.outAutoDetectLed.Get(), 10.0f) << "the detector found the first input's pitch";
        EXPECT_NEAR(rig.s.detector.outPitch.Get(), std::log2(440.0 / 261.62558), 2e-3);
    }
    {
        // Only the second input: the first output is silent, the detector listens to the second.
        ShifterRig rig(fs, false, true);
        std::vector<float> l, r;
        for (int b = 0; b < 200; ++b) rig.Block(24, sine, &l, &r);
        const qc4::OutputBuffer* first = rig.s.outAudio[0].Last();
        EXPECT_EQ(first->knownZeroFrames, qc4::kMaxBlockSize);
        for (float y : first->samples) ASSERT_EQ(y, 0.0f);
        double energy = 0.0;
        for (float y : r) energy += double(y) * y;
        EXPECT_GT(energy, 100.0);
        EXPECT_EQ(rig.s.outAutoDetectLed.Get(), 10.0f);
        // Manual mode lets the LED fade by 0.996 per block.
        rig.Manual(0.0f);
        rig.Block(24, sine, nullptr);
        EXPECT_FLOAT_EQ(rig.s.outAutoDetectLed.Get(), 9.96f);
    }
}

TEST(PitchShifter, ModuleDeclaresItsPortsAndReadsPitchVoltsInTheFourthSlot) {
    Quorvelander::RegisterModuleCatalogue();
    auto* state = new Quorvelander::SynthState(44100.0f, 22, false);
    Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("PitchShifter2Ch", state, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(dynamic_cast<QuorvelanderModules::PitchShifter2Ch*>(m), nullptr);
    for (const char* in : {"inAudio1", "inAudio2"}) EXPECT_TRUE(m->HasAudioInput(in)) << in;
    for (const char* out : {"outAudio1", "outAudio2"}) EXPECT_TRUE(m->HasAudioOutput(out)) << out;
    EXPECT_TRUE(m->HasLed("outAutoDetectLed"));
    EXPECT_EQ(m->FindCVInput("inInputFrequencyMode")->valueList, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(m->ReadCVInputModAmount("inInputFrequency", 3).Load(), 5.0f);
    EXPECT_EQ(m->FindCVInput("inShiftAmount")->min, -5.0f);
    EXPECT_EQ(m->GetMultiChannelNext().at("inAudio1"), "inAudio2");
    EXPECT_EQ(m->GetMultiChannelNext().at("outAudio1"), "outAudio2");
    m->Release();
    state->Release();
}

}  // namespace
