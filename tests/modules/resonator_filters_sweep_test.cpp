// Ten seconds at 44.1, 48 and 96 kHz of the splitter, equaliser band, comb and tube filters and
// the tube oscillator with every knob swept and +-10 V on every input: every output stays finite
// and within what each design bounds it by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_sweep.h"

namespace {

struct SweepRow {
    const char* type;
    testsupport::SweepBounds bounds;
};

const std::vector<SweepRow>& Rows() {
    static const std::vector<SweepRow> rows = {
        // Linear and stable, but a crossover modulated up to 0.499 fs (g = 2 tan(0.499 pi), about
        // 636) leaves the trapezoidal integrators holding about g/2 times the band-pass level;
        // a jump back down releases that as a decaying transient of some 60 times the input.
        {"ThreeBandSplitter2Ch", {2000.0f, 100.0f, 10.0f}},
        // Each sample is held at +-50 before the output gain, which the filter limits to 100000.
        {"EqFilter2Ch", {50.0f * 100000.0f, 100.0f, 10.0f}},
        // The output curve stays within 15 in magnitude whatever the trim before it (its limit,
        // 14.999999, may round to 15 in the last step).
        {"TubeFilter", {15.0001f, 100.0f, 10.0f}},
        // The output soft clip never reaches 20 in magnitude.
        {"CombFilter", {20.0f, 100.0f, 10.0f}},
        // After a gain of 4 the limiter holds the voice at -3 dB of the patch's full scale (17.7 V);
        // its attack of about 0.1 ms lets a sudden loud block's first samples through, and the
        // loop's line holds less than 40 V per channel times a trim of at most 10 x 2^10.
        {"TubeOscillator", {40.0f * 10.0f * 1024.0f * 4.0f, 100.0f, 10.0f}},
    };
    return rows;
}

TEST(ResonatorFilterSweep, SweptKnobsAndFullScaleInputsStayFiniteAndBounded) {
    for (const SweepRow& row : Rows()) {
        for (const testsupport::SweepRate& r : testsupport::SweepRates()) {
            const testsupport::SweepResult result = testsupport::SweepModule(row.type, r.rate, r.block, 10.0f, row.bounds);
            EXPECT_EQ(result.failure, "") << row.type;
            EXPECT_GT(result.peakAudio, 0.0f) << row.type << " at " << r.rate;   // it did make sound
        }
    }
}

}  // namespace
