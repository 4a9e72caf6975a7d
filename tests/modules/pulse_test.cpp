// The Pulse modules: pulse length and height, the filter outputs with their clipper, the LEDs,
// and the conversion of lengths saved by the first type version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/generators/pulse.h"
#include "quillcore4/generators/qc4_pulse.h"
#include "tests/support/catalogue_patch.h"

namespace {

using UserValues = Quorvelander::Module::UserValues;

// Samples of outPulse above zero from one trigger, with the settings applied first.
size_t PulseSamples(qc4::Pulse& dsp, size_t block = 22) {
    dsp.inTrig.value = 5.0f;
    size_t count = 0;
    for (int b = 0; b < 40000; ++b) {
        dsp.Process(block);
        size_t here = 0;
        for (size_t i = 0; i < block; ++i) here += dsp.outPulse.samples[i] > 0.0f;
        count += here;
        if (here < block && b > 0) break;
        if (here == 0) break;
    }
    return count;
}

TEST(Pulse, InitialKnobsGiveNineSamplesOfTenVoltsAndAFilterRing) {
    qc4::Pulse dsp(44100.0f);
    dsp.Process(22);
    dsp.inTrig.value = 5.0f;
    dsp.Process(22);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(dsp.outPulse.samples[i], i < 9 ? 10.0f : 0.0f) << i;
    EXPECT_EQ(dsp.outTrigLed.value, 10.0f);
    // The filter's answer to the short pulse is nearly its impulse response: for the 1 kHz
    // Butterworth low-pass, sqrt 2 w e^(-wt/sqrt 2) sin(wt / sqrt 2), which first crosses zero
    // sqrt 2 / (2 x 1000) s = 31.2 samples after the pulse's centre (sample 4).
    std::vector<float> lp(dsp.outLP.samples, dsp.outLP.samples + 22);
    for (int b = 0; b < 100; ++b) {
        dsp.Process(22);
        lp.insert(lp.end(), dsp.outLP.samples, dsp.outLP.samples + 22);
    }
    size_t firstNegative = 0;
    for (size_t i = 1; i < lp.size() && !firstNegative; ++i)
        if (lp[i] < 0.0f) firstNegative = i;
    EXPECT_NEAR(double(firstNegative), 4.0 + 31.2, 2.0);
    EXPECT_GT(*std::max_element(lp.begin(), lp.end()), 0.5f);
    EXPECT_NEAR(dsp.outTrigLed.value, 10.0f * std::pow(0.9989985f, 100.0f), 1e-3f);
}

TEST(Pulse, LengthIsHeldBetweenATenthOfAMillisecondAndAnHour) {
    struct Case {
        float length;
        float rate;
        size_t samples;
    };
    const Case cases[] = {
        {-12.245068f, 44100.0f, 9},
        {-20.0f, 44100.0f, 4},      // 0.1 ms: 4.41 samples
        {-20.0f, 96000.0f, 10},     // 9.6 samples rounded
        {-6.643856f, 48000.0f, 480},
    };
    for (const Case& c : cases) {
        qc4::Pulse dsp(c.rate);
        dsp.inPulseLength.value = c.length;
        dsp.Process(24);
        EXPECT_EQ(PulseSamples(dsp, 24), c.samples) << c.length << " at " << c.rate;
    }
    qc4::Pulse dsp(44100.0f);
    dsp.inPulseLength.value = 20.0f;
    dsp.Process(22);
    dsp.inTrig.value = 5.0f;
    dsp.Process(22);
    EXPECT_EQ(dsp.RemainingSamples(), uint64_t(3600.0 * 44100.0) - 22);
}

// Both trigger inputs rising in one block give one pulse; a new trigger restarts a running pulse.
TEST(Pulse, TriggersInOneBlockGiveOnePulseAndANewOneRestartsIt) {
    qc4::Pulse dsp(44100.0f);
    dsp.inPulseLength.value = std::log2(0.01f);   // 441 samples
    dsp.Process(22);
    dsp.inTrig.value = 5.0f;
    dsp.inManualTrig.value = 5.0f;
    dsp.Process(22);
    EXPECT_EQ(dsp.RemainingSamples(), 441u - 22u);
    dsp.Process(22);
    dsp.inTrig.value = 0.0f;
    dsp.Process(22);
    dsp.inTrig.value = 5.0f;
    dsp.inAmplitude.value = 4.0f;
    dsp.Process(22);
    EXPECT_EQ(dsp.RemainingSamples(), 441u - 22u);
    EXPECT_EQ(dsp.outPulse.samples[0], 4.0f);
}

TEST(Pulse, HeightFollowsAmplitudeVelocityAndDynamics) {
    struct Case {
        float amplitude, velocity, dynamics;
        float height;
        bool clipLed;
    };
    const Case cases[] = {
        {10.0f, 0.0f, 0.0f, 10.0f, false},
        {10.0f, 5.0f, 0.0f, 10.0f * 127.0f * 127.0f / 4096.0f, true},
        {10.0f, 10.0f, 0.0f, 10.0f * 190.0f * 190.0f / 4096.0f, true},
        {5.0f, 0.0f, 1.0f, 10.0f, false},
        {-3.0f, 0.0f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        qc4::Pulse dsp(44100.0f);
        dsp.inAmplitude.value = c.amplitude;
        dsp.inVelocity.value = c.velocity;
        dsp.inDynamics.value = c.dynamics;
        dsp.inPulseLength.value = std::log2(0.005f);
        dsp.Process(22);
        dsp.inTrig.value = 5.0f;
        dsp.Process(22);
        EXPECT_NEAR(dsp.Height(), c.height, c.height * 1e-5f) << c.amplitude << " " << c.velocity;
        EXPECT_EQ(dsp.outPulse.samples[0], std::min(c.height, 40.0f));
        EXPECT_EQ(dsp.outTrigLed.value, 10.0f);   // even a pulse of height 0 lights it
        EXPECT_EQ(dsp.outClipLed.value > 0.0f, c.clipLed) << c.amplitude << " " << c.velocity;
        for (qc4::OutputBuffer* o : {&dsp.outLP, &dsp.outBP, &dsp.outHP})
            for (int i = 0; i < 22; ++i) EXPECT_LT(std::fabs(o->samples[i]), 40.0f);
    }
}

TEST(Pulse, ClipperIsLinearToTwentyAndTendsToForty) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.0f, 0.0f}, {20.0f, 20.0f}, {-20.0f, -20.0f}, {40.0f, 30.0f}, {-40.0f, -30.0f}, {1e6f, 39.9996f}};
    for (const Case& c : cases) EXPECT_NEAR(qc4::Pulse::Clip(c.in), c.out, 1e-3f) << c.in;
    // Slope 1 on both sides of the joint.
    EXPECT_NEAR((qc4::Pulse::Clip(20.01f) - qc4::Pulse::Clip(20.0f)) / 0.01f, 1.0f, 1e-3f);
}

struct PulseModules : testsupport::CataloguePatch {};

// Lengths of version 1 were log2 of microseconds, or of hundreds of them with x10 on. A record
// whose list for an input is empty says nothing about it: reading its first element read past
// the end; it is skipped.
TEST_F(PulseModules, VersionOneLengthsAreConvertedAndEmptyListsSkipped) {
    struct Case {
        const char* type;
        uint32_t version;
        std::vector<float> x10;      // empty vector: the record has the input with no values
        bool hasX10;
        std::vector<float> length;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"Pulse", 1, {0.0f}, true, {10.0f}, {float(std::log2(0.001024))}},
        {"Pulse", 1, {}, false, {10.0f}, {float(std::log2(0.001024))}},
        {"PulseV2", 1, {10.0f}, true, {10.0f}, {float(std::log2(0.1024))}},
        {"PulseV2", 1, {}, true, {10.0f}, {float(std::log2(0.001024))}},
        {"Pulse", 1, {10.0f}, true, {}, {}},
        {"PulseV2", 2, {10.0f}, true, {-5.0f}, {-5.0f}},
    };
    for (const Case& c : cases) {
        Quorvelander::Module* m = Create(c.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetTypeVersion(), 2u);
        UserValues record;
        record.typeVersion = c.version;
        if (c.hasX10) record.cvInputs["inX10"] = c.x10;
        record.cvInputs["inPulseLength"] = c.length;
        const UserValues converted = m->ConvertUserValues(record);
        EXPECT_EQ(converted.typeVersion, 2u);
        const std::vector<float>& got = converted.cvInputs.at("inPulseLength");
        ASSERT_EQ(got.size(), c.expected.size()) << c.type;
        if (!got.empty()) EXPECT_NEAR(got[0], c.expected[0], 1e-5f) << c.type << " version " << c.version;
    }
    EXPECT_NEAR(std::log2(0.001024), -9.93, 0.005);
}

TEST_F(PulseModules, EachTypeDeclaresItsOwnTouchInput) {
    Quorvelander::Module* v2 = Create("PulseV2");
    Quorvelander::Module* v1 = Create("Pulse");
    ASSERT_NE(v2, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_TRUE(v2->HasCVInput("inVelocity"));
    EXPECT_FALSE(v2->HasCVInput("inDynamics"));
    EXPECT_TRUE(v1->HasCVInput("inDynamics"));
    EXPECT_FALSE(v1->HasCVInput("inVelocity"));
    for (Quorvelander::Module* m : {v1, v2}) {
        EXPECT_FLOAT_EQ(m->GetInputValue("inPulseLength"), -12.245068f);
        EXPECT_FLOAT_EQ(m->GetInputValue("inCutoff"), 1.9344244f);
        EXPECT_FLOAT_EQ(m->GetInputValue("inAmplitude"), 10.0f);
        EXPECT_FLOAT_EQ(m->GetInputValue("inX10"), 0.0f);
    }
}

}  // namespace
