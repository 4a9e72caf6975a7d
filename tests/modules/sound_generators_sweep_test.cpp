// Ten seconds of swept knobs and +-10 V on every input, at 44.1, 48 and 96 kHz, for the FM,
// Compact, Stack, Rez and Pulse generators: every output stays finite and within its bound.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/module_sweep.h"

namespace {

TEST(SoundGeneratorSweep, TenSecondsOfSweptKnobsAndTenVoltInputsStayFiniteAndBounded) {
    struct Case {
        const char* type;
        testsupport::SweepBounds bounds;
    };
    const Case cases[] = {
        // 5 V x the amplitude; the plain amplitude input reaches at most 10 V (amplitude 1).
        {"DigitalFMOne", {5.0f, 0.0f, 10.0f}},
        // Up to three carriers of 5 V x amplitude x level. The amplitude is the ADSR's level at
        // velocity 10 V x velocity-to-ADSR 15 V x 0.2 (gain (12.6 x 30 + 64)^2 / 4096 = 47.7) or
        // the external envelope (1); the level is 1.5 (volume 15 V) x the key factor
        // 2^(15 x 0.2 x 10). The bound is the product.
        {"ThreeOpFM", {3.0f * 5.0f * 47.7f * 1.5f * 1073741824.0f, 0.0f, 10.0f}},
        // +-5 V plus the band-limiting residuals of at most two steps in one sample (1 each).
        {"CompactVCO", {15.0f, 0.0f, 10.0f}},
        // Seven +-1 waveforms x 5 / sqrt 7 at full weight; stack amounts beyond the knob (to
        // 20 V) weigh no more than 1; 10 % for the differences near the top frequency.
        {"StackVCO", {1.1f * 7.0f * 5.0f / 2.6457513f, 0.0f, 10.0f}},
        // Raised cosines between -5 and +5 V.
        {"RezOscillator", {5.0f, 0.0f, 10.0f}},
        // The pulse is limited to 40 V and the filter outputs clip toward +-40 V.
        {"PulseV2", {40.0f, 0.0f, 10.0f}},
        {"Pulse", {40.0f, 0.0f, 10.0f}},
    };
    for (const Case& c : cases)
        for (const testsupport::SweepRate& r : testsupport::SweepRates()) {
            const testsupport::SweepResult result = testsupport::SweepModule(c.type, r.rate, r.block, 10.0f, c.bounds);
            EXPECT_EQ(result.failure, "") << c.type;
            std::printf("%s at %g Hz: peak audio %g\n", c.type, double(r.rate), double(result.peakAudio));
        }
}

}  // namespace
