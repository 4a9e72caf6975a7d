// Tube oscillator: the loop gain and the 60 dB decay time open and closed, the closed tube's odd
// harmonics, the gate that shortens the decay, a note frequency held above 0 whatever the
// modulation, and the module's ports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/generators/tube_oscillator.h"
#include "quillcore4/generators/qc4_tube_oscillator.h"
#include "support/catalogue_patch.h"
#include "support/tone_measures.h"

namespace {

using qc4::TubeOscillator;

// An oscillator at 44.1 kHz in 22-sample blocks, struck once by a trigger.
struct Voice {
    std::unique_ptr<TubeOscillator> osc{new TubeOscillator(44100.0f)};
    static constexpr size_t kBlock = 22;
    // Runs `seconds`; the trigger is high in the first block only.
    std::vector<float> Strike(double seconds) {
        std::vector<float> y;
        const size_t blocks = size_t(seconds * 44100.0 / kBlock);
        for (size_t b = 0; b < blocks; ++b) {
            osc->exciter.inTrigOrEnv.value = b == 1 ? 10.0f : 0.0f;
            osc->Process(kBlock);
            const float* o = osc->limiter.outputs[0].Last()->samples;
            y.insert(y.end(), o, o + kBlock);
        }
        return y;
    }
};

// Time for the fundamental to fall by 60 dB, from a straight line through its level in 0.2 s
// windows between `from` and `to` seconds.
double SixtyDecibelTime(const std::vector<float>& y, double f0, double from, double to) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (double t = from; t + 0.2 <= to; t += 0.2) {
        const double level = testsupport::Decibels(
            testsupport::HannToneAmplitude(y, f0, 44100.0, size_t(t * 44100.0), size_t((t + 0.2) * 44100.0)));
        sx += t;
        sy += level;
        sxx += t * t;
        sxy += t * level;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// 261.63 Hz, decay 2.321928 (5 s): loop gain 0.9947333 per pass; open, the fundamental is 60 dB
// down after 5 s; closed, the loop is half as long with the same gain per pass, so 2.5 s.
TEST(TubeOscillator, DecayTimeOpenAndClosed) {
    struct Row {
        float mode;
        double seconds;
        float feedback;
    };
    for (const Row& r : {Row{0.0f, 5.0, 9.947333f}, Row{1.0f, 2.5, -9.947333f}}) {
        SCOPED_TRACE(r.mode);
        Voice v;
        v.osc->resonator.mode.value = r.mode;
        const std::vector<float> y = v.Strike(r.seconds * 1.2);
        EXPECT_NEAR(v.osc->resonator.delay.inFeedbackAmount.value, r.feedback, 1e-4f);
        EXPECT_NEAR(SixtyDecibelTime(y, 261.62558, 0.2 * r.seconds, 1.1 * r.seconds), r.seconds, 0.1 * r.seconds);
    }
}

// Closed: only odd harmonics of 261.63 Hz (each even one 40 dB below its odd neighbours).
TEST(TubeOscillator, ClosedTubeHasOnlyOddHarmonics) {
    Voice v;
    v.osc->resonator.mode.value = 1.0f;
    const std::vector<float> y = v.Strike(1.0);
    const double f0 = 261.62558;
    auto level = [&](int k) { return testsupport::HannToneAmplitude(y, k * f0, 44100.0, 4410, 44100); };
    ASSERT_GT(level(1), 1e-3);
    for (int k = 2; k <= 8; k += 2) {
        EXPECT_LT(testsupport::Decibels(level(k) / level(k - 1)), -40.0) << k;
        EXPECT_LT(testsupport::Decibels(level(k) / level(k + 1)), -40.0) << k;
    }
}

// While the gate is low (below 2 V) the decay input moves by the amount: -7 by default, about 128
// times faster; the LED follows the gate.
TEST(TubeOscillator, GateShortensTheDecayWhileLow) {
    struct Row {
        float gate, amount;
        float decay;
        bool led;
    };
    const Row rows[] = {{10.0f, -7.0f, 2.321928f, true}, {2.0f, -7.0f, 2.321928f, true},
                        {1.99f, -7.0f, 2.321928f - 7.0f, false}, {0.0f, -3.0f, 2.321928f - 3.0f, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.gate);
        Voice v;
        v.osc->inGateToDecay.value = r.gate;
        v.osc->inGateToDecayAmount.value = r.amount;
        v.osc->Process(22);
        v.osc->Process(22);
        EXPECT_FLOAT_EQ(v.osc->resonator.decay.value, r.decay);
        EXPECT_EQ(v.osc->outGateLed.value > 9.9f, r.led);
    }
    // Heard: a released gate makes the ring die within a tenth of a second.
    Voice held, released;
    released.osc->inGateToDecay.value = 0.0f;
    const std::vector<float> a = held.Strike(0.3), b = released.Strike(0.3);
    const double ha = testsupport::HannToneAmplitude(a, 261.62558, 44100.0, 8820, 13230);
    const double hb = testsupport::HannToneAmplitude(b, 261.62558, 44100.0, 8820, 13230);
    EXPECT_LT(testsupport::Decibels(hb / ha), -40.0);
}

// The note is 261.62558 x 2^(frequency + modular + fine / 60) + hertz, never below 1e-6 Hz: a
// hertz offset or modulation that takes it to 0 or below leaves the loop finite, and the voice
// plays its note again once the offset is gone.
TEST(TubeOscillator, NoteFrequencyIsHeldAboveZero) {
    struct Row {
        float frequency, modular, fine, hertz;
        float expected;
    };
    const Row rows[] = {{0.0f, 0.0f, 0.0f, 0.0f, 261.62558f},  {1.0f, -1.0f, 0.0f, 0.0f, 261.62558f},
                        {0.0f, 0.0f, 60.0f, 0.0f, 523.25116f}, {0.0f, 0.0f, 0.0f, 5.0f, 266.62558f},
                        {0.0f, 0.0f, 0.0f, -300.0f, 1e-6f},    {-200.0f, 0.0f, 0.0f, 0.0f, 1e-6f},
                        {0.0f, 0.0f, 0.0f, NAN, 1e-6f}};
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(TubeOscillator::NoteHertz(r.frequency, r.modular, r.fine, r.hertz), r.expected) << r.hertz;

    Voice v;
    v.osc->inFrequencyHertz.value = -1000.0f;
    const std::vector<float> during = v.Strike(0.5);
    for (float s : during) ASSERT_TRUE(std::isfinite(s));
    for (float x : {v.osc->resonator.delay.inFeedbackAmount.value, v.osc->resonator.delay.inDelayTime.value,
                    v.osc->resonator.delay.inLowPassCutoff.value})
        EXPECT_TRUE(std::isfinite(x));
    v.osc->inFrequencyHertz.value = 0.0f;
    const std::vector<float> after = v.Strike(1.0);
    for (float s : after) ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(testsupport::HannToneAmplitude(after, 261.62558, 44100.0, 4410, 44100), 0.05);
}

struct TubeOscillatorModule : testsupport::CataloguePatch {};

// The module's ports in their order, with the former names older patches use.
TEST_F(TubeOscillatorModule, DeclaresItsPortsAndFormerNames) {
    Quorvelander::Module* m = Create("TubeOscillator");
    ASSERT_NE(dynamic_cast<QuorvelanderModules::TubeOscillator*>(m), nullptr);
    std::vector<std::string> cv;
    for (const Quorvelander::CVInputDesc* d : m->CVInputs()) cv.push_back(d->name);
    const std::vector<std::string> expected = {
        "inExciterMode",      "inExciterTrigOrEnv", "inExciterVelocity",   "inExciterFrequency",
        "inExciterGain",      "inExciterExternalSignalGain", "inExciterColor", "inExciterPitchToFrequency",
        "inExciterPitchToGain", "inFrequency",      "inFrequencyFine",     "inFrequencyHertz",
        "inDecay",            "inGateToDecay",      "inGateToDecayAmount", "inTone",
        "inMode",             "inOutputTrim",       "inModularPitch"};
    EXPECT_EQ(cv, expected);
    EXPECT_TRUE(m->HasAudioOutput("outAudio"));
    for (const char* led : {"outGateLed", "outOverLed", "outExciterTrigEnvLed"}) EXPECT_TRUE(m->HasLed(led)) << led;
    EXPECT_EQ(m->UpdateIOName("inGateCV"), "inGateToDecay");
    EXPECT_EQ(m->UpdateIOName("inGateAmount"), "inGateToDecayAmount");
    EXPECT_EQ(m->UpdateIOName("inExciterDynamics"), "inExciterVelocity");
    EXPECT_FLOAT_EQ(m->GetInputValue("inDecay"), 2.321928f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inTone"), 5.0f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inGateToDecayAmount"), -7.0f);
}

}  // namespace
