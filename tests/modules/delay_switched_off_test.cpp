// Switched off, the delay leaves out the wet mix of a block, which its dry input replaces. A twin
// that mixes every block must give the same samples bit for bit through switching on and off with
// sound (the blocks that crossfade need the mix), feedback, a delay moving and both pan modes.
#include <gtest/gtest.h>

#include <cmath>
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

// Switched off with a held delay, the reads and the routed input of a whole block come before its
// writes. A twin that runs every block sample by sample must hold the same lines and low-pass
// states: switched on again, both give the same samples. The delays sit around the block length
// (one less reads a slot the block writes) and at the whole line; the reads cross the line's end;
// sound so faint that the guard constant counts in every sample.
TEST(DelaySwitchedOff, ReadingTheBlockFirstGivesTheStateOfTheSampleLoop) {
    struct Case {
        const char* name;
        float delaySeconds;   // 0: the whole line
        bool cross, legacyPan, moving;
        float routing, level;
    } cases[] = {
        {"block less one", 31.0f / 48000.0f, false, false, false, 0.0f, 0.4f},
        {"one block", 32.0f / 48000.0f, false, false, false, 2.0f, 0.4f},
        {"block and one", 33.0f / 48000.0f, true, false, false, -3.0f, 0.4f},
        {"odd length", 0.0125f, false, true, false, 1.0f, 0.4f},
        {"whole line", 0.0f, true, false, false, 4.0f, 0.4f},
        {"routing moving", 0.01f, false, false, true, -1.0f, 0.4f},
        {"guard constant counts", 0.01f, true, false, false, 2.0f, 1e-20f},
    };
    const size_t block = 32;
    for (const Case& c : cases) {
        testsupport::StereoTwins<Delay> pair(48000.0f, 77, c.level);
        auto& twins = pair.twins;
        auto& feed = pair.feed;
        twins[1]->shortcutTwoPasses = false;
        for (auto& d : twins) {
            d->idleGate.enabled = false;
            d->maxDelay = 0.05f;
            d->OnSampleRateChanged();
            d->crossFeedback = c.cross;
            d->panLegacyMode = c.legacyPan;
            const float seconds = c.delaySeconds > 0.0f ? c.delaySeconds : float(d->LineLength()) / 48000.0f;
            d->inDelay.value = std::log2(seconds);
            d->inFeedback.value = 8.0f;
            d->inRouting.value = c.routing;
        }
        size_t mismatches = 0;
        // Long stretches off (the lines wrap many times), each followed by a few blocks on.
        for (size_t b = 0; b < 1200; ++b) {
            const bool on = b % 300 >= 290;
            for (auto& d : twins) {
                d->inOnOff.value = on ? 10.0f : 0.0f;
                if (c.moving) d->inRouting.value = c.routing + 0.001f * float(b % 7);
            }
            feed.Next(block, true);
            for (auto& d : twins) d->Process(block);
            if ((!testsupport::SameStereoBlock(*twins[0], *twins[1], block) ||
                 twins[0]->WriteIndex() != twins[1]->WriteIndex()) &&
                mismatches++ < 3)
                ADD_FAILURE() << c.name << ": block " << b << " differs";
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        EXPECT_EQ(twins[1]->TwoPassBlocks(), 0u) << c.name;
        // Every stretch off takes the shortcut where it may; never with a delay below the block
        // nor with the routing moving.
        const bool may = c.delaySeconds == 0.0f || c.delaySeconds * 48000.0f >= float(block) - 0.5f;
        if (may && !c.moving)
            EXPECT_GT(twins[0]->TwoPassBlocks(), 1000u) << c.name;
        else
            EXPECT_EQ(twins[0]->TwoPassBlocks(), 0u) << c.name;
    }
}

}  // namespace
