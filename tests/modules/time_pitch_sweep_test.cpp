// Delays, pitch shifter, reverberator, slew, glide, sample and hold and quantizer: ten seconds at
// each rate with every knob swept and +-10 V on every input stay finite and within their bounds.
#include <gtest/gtest.h>

#include <string>

#include "support/module_sweep.h"

namespace {

struct SweepCase {
    const char* type;
    testsupport::SweepBounds bounds;
};

const SweepCase kCases[] = {
    // A line slot holds the soft-clipped input (10) plus one soft-clipped feedback term (< 40);
    // the five-point read gains at most 1.5, the loop high-pass up to 2, the dry path adds 10.
    {"Delay2ChV2", {160.0f, 100.0f, 10.0f}},
    {"Delay2Ch", {160.0f, 100.0f, 10.0f}},
    // Two three-point reads (at most 1.25 x the input) crossfaded with a weight within [0, 1].
    {"PitchShifter2Ch", {12.5f, 100.0f, 10.0f}},
    // A lossy network (every line gain below 1) after a 10 V input: dry, early taps and the tail.
    {"Reverberator", {100.0f, 100.0f, 10.0f}},
    // Slews move between earlier and present inputs (+-10 V) and never past them.
    {"SlewLimiter", {10.0f, 100.0f, 10.0f}},
    {"Portamento", {100.0f, 10.001f, 10.0f}},   // a blend of two values within +-10 V
    // Held inputs (+-10 V) or noise (+-5 V).
    {"SampleAndHold", {10.0f, 100.0f, 10.0f}},
    // The nearest note is at most an octave away from +-10 V, the fine tune adds up to 15 / 60 V.
    {"Quantizer", {11.25f, 100.0f, 10.0f}},
};

TEST(TimePitchSweep, TenSecondsOfSweptKnobsAndFullScaleInputsStayFiniteAndBounded) {
    for (const SweepCase& c : kCases) {
        for (const testsupport::SweepRate& r : testsupport::SweepRates()) {
            SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(int(r.rate)));
            const testsupport::SweepResult res = testsupport::SweepModule(c.type, r.rate, r.block, 10.0f, c.bounds);
            EXPECT_TRUE(res.failure.empty()) << res.failure;
            RecordProperty(std::string(c.type) + "_" + std::to_string(int(r.rate)) + "_peak", std::to_string(res.peakAudio));
        }
    }
}

}  // namespace
