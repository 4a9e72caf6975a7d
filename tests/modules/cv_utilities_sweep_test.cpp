// Every CV-utility, mixer and sequencer module of the catalogue driven hard for 10 s at three rates:
// knobs swept, +-10 V on every input (full-depth modulation on every knob input), outputs finite
// and within what each design allows.
#include <gtest/gtest.h>

#include <string>

#include "support/module_sweep.h"

namespace {

struct SweepCase {
    const char* type;
    testsupport::SweepBounds bounds;
};

// Full-depth modulation adds +-10 to a knob's range: an output level of -2..2 can reach 12, so a
// mix of N channels, each clamped at 100, is bounded by N x 100 x 2^12.
constexpr float kMix5Bound = 5.0f * 100.0f * 4096.0f;

const SweepCase kCases[] = {
    {"Mixer5", {kMix5Bound, 100.0f, 10.0f}},
    {"PolarizingMixer5", {kMix5Bound, 100.0f, 10.0f}},
    {"MiniMixer", {8.0f * 100.0f, 100.0f, 10.0f}},   // no output level
    {"DualMixer", {3.0f * 100.0f, 100.0f, 10.0f}},
    {"StereoMix5", {kMix5Bound, 100.0f, 10.0f}},
    // CV = pitch (+-10) + start (-15..15) + 0.1 x width (-10..20) x step value (-10..20), or a
    // recorded +-10; quantization moves it by at most half a semitone.
    {"GateSequencer8", {100.0f, 10.0f, 10.0f}},
    {"GateCVSequencer8", {100.0f, 65.05f, 10.0f}},
    {"MultiLogic", {10.0f, 100.0f, 10.0f}},
    {"ADivBByC", {100.0f, 20.0f, 10.0f}},   // |result| <= |C|, C = 0..10 +- 10
    {"Bias", {100.0f, 100.0f, 10.0f}},
    {"Scale", {100.0f, 100.0f, 10.0f}},
    {"MultiInverter", {10.0f, 20.0f, 10.0f}},   // 10 - envelope, envelope +-10
    {"Compare", {20.0f, 100.0f, 10.0f}},        // the spread of two +-10 inputs
    {"LeftRightToMidSide", {14.15f, 100.0f, 10.0f}},   // (10 + 10) / sqrt(2)
    {"MidSideToLeftRight", {14.15f, 100.0f, 10.0f}},
    {"Panner", {10.0f, 100.0f, 10.0f}},                // both gains within 0..1
    {"Crossfader2Ch", {20.0f, 100.0f, 10.0f}},         // the overlap curve adds two inputs
    {"PitchDetector", {100.0f, 10.0f, 10.0f}},          // pitch within -3.8..4.05 V, gates 10
};

TEST(CvUtilitiesSweep, TenSecondsOfSweptKnobsAndFullScaleInputsStayFiniteAndBounded) {
    for (const SweepCase& c : kCases) {
        for (const testsupport::SweepRate& r : testsupport::SweepRates()) {
            SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(int(r.rate)));
            const testsupport::SweepResult res = testsupport::SweepModule(c.type, r.rate, r.block, 10.0f, c.bounds);
            EXPECT_TRUE(res.failure.empty()) << res.failure;
        }
    }
}

}  // namespace
