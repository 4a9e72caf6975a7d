// The reverb's network lines are read without their emptiness stamps once every slot has been
// written since they were last emptied. A twin that always checks the stamps must sound the same
// bit for bit through every way the lines are emptied or their write positions move while old
// samples still sit in them: a reset, a cleared state, a size change and a rate change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/stereo_twins.h"

namespace {

using Reverb = qc4::StandardReverb;

struct LineEvent {
    const char* name;
    std::function<void(Reverb&)> apply;   // done to both twins between two blocks
};

TEST(ReverbFullLines, ReadingWithoutStampsSoundsAsTheStampedLines) {
    const LineEvent events[] = {
        {"reset", [](Reverb& r) { r.Reset(); }},
        {"cleared state", [](Reverb& r) { r.ClearState(); }},
        {"size moved", [](Reverb& r) { r.inSize.value = 3.0f; }},
        {"rate changed within the same line size", [](Reverb& r) { r.SetSampleRate(44100.0f); }},
        {"rate changed to a longer line", [](Reverb& r) { r.SetSampleRate(96000.0f); }},
    };
    for (const LineEvent& event : events) {
        testsupport::StereoTwins<Reverb> pair(48000.0f, 12345);
        auto& twins = pair.twins;
        auto& feed = pair.feed;
        twins[1]->shortcutFullLines = false;
        for (auto& r : twins) {
            r->inOnOff.value = 10.0f;
            r->inMix.value = 10.0f;   // wet only: the network is all that is heard
            r->inDecay.value = 8.0f;
        }
        const size_t block = 32;
        // Sound long enough to fill the lines, the event while their tail still rings, silence long
        // enough for the fresh lines to be written all through once, and sound again.
        struct Stretch {
            size_t blocks;
            bool sound, eventFirst;
        } stretches[] = {{2000, true, false}, {200, false, false}, {3000, false, true}, {500, true, false}};
        size_t mismatches = 0, b = 0;
        for (const Stretch& stretch : stretches) {
            if (stretch.eventFirst)
                for (auto& r : twins) event.apply(*r);
            for (size_t k = 0; k < stretch.blocks; ++k, ++b) {
                feed.Next(block, stretch.sound);
                for (auto& r : twins) r->Process(block);
                if (!testsupport::SameStereoBlock(*twins[0], *twins[1], block) && mismatches++ < 3) ADD_FAILURE() << event.name << ": block " << b << " differs";
            }
        }
        EXPECT_EQ(mismatches, 0u) << event.name;
        // The stamp-free path was taken both before and after the event.
        EXPECT_GT(twins[0]->FullLineBlocks(), 3000u) << event.name;
        EXPECT_EQ(twins[1]->FullLineBlocks(), 0u) << event.name;
    }
}

// The input history is read without its stamps, and the early reflections' offsets worked out
// once a block, while both tunings stand: through tunings that move (ramps) and stand, sound that
// stops and starts, resets in sound and a size change that moves the write position, the sound
// keeps its bits.
TEST(ReverbFullLines, HistoryReadWithStandingTuningsSoundsAsTheStampedHistory) {
    testsupport::StereoTwins<Reverb> pair(44100.0f, 4242);
    auto& twins = pair.twins;
    twins[1]->shortcutFullLines = false;
    for (auto& r : twins) {
        r->inOnOff.value = 10.0f;
        r->inMix.value = 8.0f;
        r->inEarlyLateBalance.value = 3.0f;   // mostly early reflections
    }
    static const size_t sizes[] = {64, 7, 128, 32, 1, 256};
    size_t mismatches = 0;
    for (size_t b = 0; b < 2440; ++b) {
        const size_t n = sizes[b % 6];
        const size_t setting = b / 40;
        for (auto& r : twins) {
            r->inEarly1Tune.value = float(setting % 5) * 2.5f - 5.0f;
            r->inEarly2Tune.value = setting % 3 == 1 ? 4.9f : 0.3f * float(setting % 7);
            if (b == 1500) r->inSize.value = 2.0f;
            if (b == 1000) r->ClearState();   // emptied while sound goes on
            if (b == 1200) r->Reset();
        }
        pair.feed.Next(n, (b / 300) % 4 != 2);
        // At the first tuning's end the reflection reads the slot the next sample writes, with a
        // fraction of 0: an infinity there makes a NaN only once written. Last, as it ends the
        // sound for good.
        if (b == 2418) pair.feed.left.Last()->samples[10] = INFINITY;
        for (auto& r : twins) r->Process(n);
        if (!testsupport::SameStereoBlock(*twins[0], *twins[1], n) && mismatches++ < 3)
            ADD_FAILURE() << "block " << b << " differs";
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
