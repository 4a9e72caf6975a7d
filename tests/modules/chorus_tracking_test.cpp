// With lines holding one value the chorus only moves its LFO and its voices' delay tracking, four
// voices side by side and, while the depth stands, with the depth's factor worked out once. A twin
// that runs the full sample loop must keep the same voices (delay, interpolation step and its
// coefficients, read position) after every block, and give the same samples once sound returns
// right after the depth moved in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "quillcore4/effects/qc4_standard_chorus.h"
#include "support/stereo_twins.h"

namespace {

using Chorus = qc4::StandardChorus;

bool SameVoices(const Chorus& a, const Chorus& b) {
    for (int i = 0; i < 4; ++i) {
        const Chorus::Voice& x = a.GetVoice(i);
        const Chorus::Voice& y = b.GetVoice(i);
        if (x.delay != y.delay || x.step != y.step || x.read != y.read ||
            std::memcmp(&x.cNewest, &y.cNewest, sizeof(float)) != 0 ||
            std::memcmp(&x.cMiddle, &y.cMiddle, sizeof(float)) != 0 ||
            std::memcmp(&x.cOldest, &y.cOldest, sizeof(float)) != 0)
            return false;
    }
    return true;
}

// SameVoices, and each voice's three taps too.
bool SameVoicesAndTaps(const Chorus& a, const Chorus& b) {
    if (!SameVoices(a, b)) return false;
    for (int i = 0; i < 4; ++i) {
        const Chorus::Voice& x = a.GetVoice(i);
        const Chorus::Voice& y = b.GetVoice(i);
        if (std::memcmp(&x.newest, &y.newest, sizeof(float)) != 0 ||
            std::memcmp(&x.middle, &y.middle, sizeof(float)) != 0 ||
            std::memcmp(&x.oldest, &y.oldest, sizeof(float)) != 0)
            return false;
    }
    return true;
}

TEST(ChorusTracking, VoicesTrackedAloneMatchTheFullLoopThroughDepthMoves) {
    struct Case {
        const char* name;
        float rate, lfo, depth;   // the depth the knob moves to in silence
    } cases[] = {
        {"to no depth", 48000.0f, 0.0f, 0.0f},
        {"to a deep sweep", 48000.0f, 1.0f, 9.0f},
        {"slightly", 44100.0f, -1.0f, 2.3f},
        {"to minus zero", 96000.0f, 2.0f, -0.0f},
        // A slow LFO with a deep sweep holds voices at both ends of their delay range (2 and
        // 8189 samples); a depth that is not a number holds them at 2.
        {"past both ends", 48000.0f, -5.0f, 9.0f},
        {"to not a number", 48000.0f, 0.0f, std::nanf("")},
    };
    const size_t block = 24;
    for (const Case& c : cases) {
        testsupport::StereoTwins<Chorus> pair(c.rate, 77);
        auto& twins = pair.twins;
        auto& feed = pair.feed;
        twins[1]->shortcutUniformLines = false;
        for (auto& ch : twins) {
            ch->inRate.value = c.lfo;
            ch->inMix.value = 5.0f;
        }
        // Sound, silence until the lines hold +0 all through, the depth moved in silence (a ramp
        // block, then standing blocks), and sound right after each.
        struct Stretch {
            size_t blocks;
            bool sound;
            bool moveDepth;
        } stretches[] = {{200, true, false}, {400, false, false}, {1, false, true}, {30, true, false},
                         {400, false, false}, {1, false, true}, {5, false, false}, {30, true, false}};
        size_t b = 0, mismatches = 0;
        bool moved = false;
        for (const Stretch& stretch : stretches) {
            if (stretch.moveDepth) {
                const float depth = moved ? 1.0f : c.depth;
                moved = true;
                for (auto& ch : twins) ch->inDepth.value = depth;
            }
            for (size_t k = 0; k < stretch.blocks; ++k, ++b) {
                feed.Next(block, stretch.sound);
                for (auto& ch : twins) ch->Process(block);
                const bool same =
                    SameVoices(*twins[0], *twins[1]) && testsupport::SameStereoBlock(*twins[0], *twins[1], block);
                if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        EXPECT_GT(twins[0]->TrackingOnlyBlocks(), 100u) << c.name;
    }
}

// The sample loop with the four voices side by side against the loop that runs them one by one:
// the same samples and voices after every block, through knob moves (depth ramps and stands,
// LFO rate, spread, mix, base delay, two or four voices, the switch), block lengths that are
// not multiples of four, and sound stopping and starting.
TEST(ChorusTracking, VoicesSideBySideMatchTheOneByOneLoop) {
    struct Case {
        const char* name;
        float rate, lfo;
    } cases[] = {{"48 kHz", 48000.0f, 0.0f}, {"fast LFO at 44.1 kHz", 44100.0f, 3.0f}, {"slow LFO at 96 kHz", 96000.0f, -4.0f}};
    static const size_t sizes[] = {256, 24, 1, 7, 128, 3};
    for (const Case& c : cases) {
        testsupport::StereoTwins<Chorus> pair(c.rate, 91);
        auto& twins = pair.twins;
        twins[1]->voicesSideBySide = false;
        for (auto& ch : twins) ch->shortcutUniformLines = false;
        size_t mismatches = 0;
        for (size_t b = 0; b < 400; ++b) {
            const size_t n = sizes[b % 6];
            const size_t setting = b / 7;
            const float w = float(std::sin(0.7 * double(setting)));
            for (auto& ch : twins) {
                ch->inRate.value = c.lfo + (setting % 5 == 2 ? w : 0.0f);
                ch->inDepth.value = setting % 3 == 0 ? 2.0f : 5.0f + 4.5f * w;
                ch->inStereoSpread.value = 5.0f + 5.0f * w;
                ch->inMix.value = setting % 4 == 1 ? 0.0f : 5.0f + 5.0f * w;
                ch->inBaseDelay.value = -6.5f + 0.8f * w;
                ch->inVoices.value = setting % 9 == 4 ? 0.0f : 1.0f;
                ch->inOnOff.value = setting % 11 == 7 ? 0.0f : 10.0f;
            }
            pair.feed.Next(n, (b / 40) % 4 != 3);
            for (auto& ch : twins) ch->Process(n);
            const bool same = SameVoicesAndTaps(*twins[0], *twins[1]) &&
                              testsupport::SameStereoBlock(*twins[0], *twins[1], n);
            if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
    }
}

// Switched off, the chorus only writes its lines and moves its voices on; each voice's last three
// samples are taken from the lines after the block. Against the full sample loop: the same
// voices (their samples included) after every block and the same sound once switched on again,
// through sound and silence, knob moves and voice count changes while off, and delays held at the
// longest the line allows, where the writes come closest to the samples a voice holds.
TEST(ChorusTracking, SwitchedOffKeepsTheVoicesOfTheFullLoop) {
    struct Case {
        const char* name;
        float rate, lfo, depth, baseDelay;
        bool longDelays;   // delays reach the longest the line allows
    } cases[] = {{"48 kHz", 48000.0f, 0.0f, 2.0f, -6.5f, false},
                 {"deep, fast LFO", 44100.0f, 3.0f, 9.0f, -5.1f, false},
                 {"slow LFO, deep sweep at 96 kHz", 96000.0f, -5.0f, 9.0f, -5.1f, true}};
    static const size_t sizes[] = {256, 24, 1, 7, 128, 3};
    for (const Case& c : cases) {
        testsupport::StereoTwins<Chorus> pair(c.rate, 1234);
        auto& twins = pair.twins;
        twins[1]->shortcutSwitchedOff = false;
        for (auto& ch : twins) {
            ch->shortcutUniformLines = false;
            ch->inRate.value = c.lfo;
            ch->inBaseDelay.value = c.baseDelay;
            ch->inMix.value = 5.0f;
        }
        size_t mismatches = 0;
        int longest = 0;
        for (size_t b = 0; b < 1500; ++b) {
            const size_t n = sizes[b % 6];
            // Off for long stretches, on for short ones.
            const bool on = b % 100 >= 80;
            for (auto& ch : twins) {
                ch->inOnOff.value = on ? 10.0f : 0.0f;
                ch->inDepth.value = c.depth - float(b / 40 % 3);
                ch->inVoices.value = b / 250 % 2 == 1 ? 0.0f : 1.0f;
            }
            pair.feed.Next(n, b % 300 < 270);
            for (auto& ch : twins) ch->Process(n);
            const bool same = SameVoicesAndTaps(*twins[0], *twins[1]) &&
                              testsupport::SameStereoBlock(*twins[0], *twins[1], n);
            if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            for (int i = 0; i < 4; ++i) longest = std::max(longest, twins[0]->GetVoice(i).delay);
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        // 1200 blocks are off, 15 of them crossfading from on.
        EXPECT_EQ(twins[0]->SwitchedOffBlocks(), 1185u) << c.name;
        EXPECT_EQ(twins[1]->SwitchedOffBlocks(), 0u) << c.name;
        EXPECT_TRUE(!c.longDelays || longest >= int(Chorus::kLineSize) - 3) << c.name << ": " << longest;
    }
}

// Tracking the voices from the block's last samples, where no delay can lag its target, against
// tracking them sample by sample: the same voices after every block and the same sound, switched
// on and off, in silence and sound, through base delay jumps that leave the delays lagging for a
// while (the shortcut must wait them out), block lengths from 1 to 256, and depths so deep or not
// a number that the shortcut must stand aside.
TEST(ChorusTracking, SteadyTrackingKeepsTheVoicesOfTrackingEverySample) {
    struct Case {
        const char* name;
        float rate, lfo, depth;
        bool steadyExpected;   // the shortcut finds blocks to take
    } cases[] = {{"48 kHz", 48000.0f, 0.0f, 2.0f, true},
                 {"fast LFO, deep at 44.1 kHz", 44100.0f, 4.0f, 9.0f, true},
                 {"slow LFO, deep sweep at 96 kHz", 96000.0f, -5.0f, 9.0f, true},
                 {"no depth", 48000.0f, 1.0f, 0.0f, true},
                 {"deeper than any knob", 48000.0f, 0.0f, 60.0f, false},
                 // The phase creeps so slowly that the LFO's triangle moves only by whole steps of
                 // its rounding, each a jump of many samples in the delays.
                 {"LFO all but stopped", 48000.0f, -25.0f, 2.0f, false},
                 {"depth not a number", 48000.0f, 0.0f, std::nanf(""), false}};
    static const size_t sizes[] = {24, 24, 256, 1, 7, 24, 128, 3, 24, 64};
    for (const Case& c : cases) {
        testsupport::StereoTwins<Chorus> pair(c.rate, 4321);
        auto& twins = pair.twins;
        twins[1]->shortcutSteadyTracking = false;
        for (auto& ch : twins) {
            ch->inRate.value = c.lfo;
            ch->inDepth.value = c.depth;
            ch->inMix.value = 5.0f;
        }
        size_t mismatches = 0;
        for (size_t b = 0; b < 3000; ++b) {
            const size_t n = sizes[b % 10];
            for (auto& ch : twins) {
                ch->inOnOff.value = b % 500 >= 300 ? 10.0f : 0.0f;
                // Jumps of the base delay far beyond a sample a sample.
                ch->inBaseDelay.value = b / 700 % 2 == 1 ? -5.2f : -6.5f;
                ch->inVoices.value = b / 1100 % 2 == 1 ? 0.0f : 1.0f;
            }
            pair.feed.Next(n, b % 400 < 330);
            for (auto& ch : twins) ch->Process(n);
            const bool same = SameVoicesAndTaps(*twins[0], *twins[1]) &&
                              testsupport::SameStereoBlock(*twins[0], *twins[1], n);
            if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        EXPECT_EQ(twins[1]->SteadyTrackingBlocks(), 0u) << c.name;
        if (c.steadyExpected)
            EXPECT_GT(twins[0]->SteadyTrackingBlocks(), 1000u) << c.name;
        else
            EXPECT_EQ(twins[0]->SteadyTrackingBlocks(), 0u) << c.name;
    }
}

}  // namespace
