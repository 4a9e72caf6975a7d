// Switched off, the delay leaves out the wet mix of a block, which its dry input replaces. A twin
// that mixes every block must give the same samples bit for bit through switching on and off with
// sound (the blocks that crossfade need the mix), feedback, a delay moving and both pan modes.
#include <gtest/gtest.h>

#include <memory>

#include "quillcore4/effects/qc4_standard_delay.h"
#include "support/stereo_twins.h"

namespace {

using Delay = qc4::StandardDelay;

TEST(DelaySwitchedOff, LeavingOutTheWetMixGivesTheSamplesOfTheFullMix) {
    struct Case {
        const char* name;
        float delay, feedback;
        bool legacyPan;
    } cases[] = {
        {"short, strong feedback", -5.0f, 9.0f, false},
        {"long, no feedback", 0.0f, 0.0f, false},
        {"legacy pan", -3.0f, 6.0f, true},
    };
    const size_t block = 32;
    for (const Case& c : cases) {
        testsupport::StereoTwins<Delay> pair(48000.0f, 31, 0.4f);
        auto& twins = pair.twins;
        auto& feed = pair.feed;
        twins[1]->skipSwitchedOffOutputs = false;
        for (auto& d : twins) {
            d->idleGate.enabled = false;
            d->panLegacyMode = c.legacyPan;
            d->inDelay.value = c.delay;
            d->inFeedback.value = c.feedback;
            d->inRouting.value = 2.0f;
        }
        // On, off, on again and off with sound throughout; single blocks switched each way; the
        // delay time moving while off.
        struct Stretch {
            size_t blocks;
            float onOff, delayShift;
        } stretches[] = {{100, 10.0f, 0.0f}, {100, 0.0f, 0.0f}, {1, 10.0f, 0.0f}, {1, 0.0f, 0.0f},
                         {50, 0.0f, 1.0f}, {100, 10.0f, 0.0f}, {3, 0.0f, 0.0f}, {3, 10.0f, 0.0f}};
        size_t b = 0, mismatches = 0;
        for (const Stretch& stretch : stretches) {
            for (auto& d : twins) {
                d->inOnOff.value = stretch.onOff;
                d->inDelay.value = c.delay + stretch.delayShift;
            }
            for (size_t k = 0; k < stretch.blocks; ++k, ++b) {
                feed.Next(block, true);
                for (auto& d : twins) d->Process(block);
                if (!testsupport::SameStereoBlock(*twins[0], *twins[1], block) && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
    }
}

}  // namespace
