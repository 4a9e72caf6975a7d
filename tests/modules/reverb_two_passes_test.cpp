// A reverb block with no mix (switched off) whose line reads all come before its writes runs the
// low cut and damping for the whole block first and the allpass after, four samples at a time. A
// twin that runs the sample loop must keep the same damping and low-cut states after every block
// and sound the same once it is switched on: through sound, silence and a held value switched off,
// an early tuning moved while off, a decay move (the damping ramps for a block), odd block lengths
// (a tail of single samples), blocks longer than an allpass, and blocks too long for the shortcut.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/stereo_twins.h"

namespace {

using Reverb = qc4::StandardReverb;

bool SameStates(const Reverb& a, const Reverb& b) {
    for (int i = 0; i < 4; ++i) {
        const float x[4] = {a.LowCutState(i), a.DampingState(i), a.DampingA(i), a.DampingC(i)};
        const float y[4] = {b.LowCutState(i), b.DampingState(i), b.DampingA(i), b.DampingC(i)};
        if (std::memcmp(x, y, sizeof x) != 0) return false;
    }
    return true;
}

TEST(ReverbTwoPasses, SwitchedOffBlocksInTwoPassesMatchTheSampleLoop) {
    struct Case {
        const char* name;
        float rate;
        size_t block;
        float size;
        bool shortcutTaken;
    } cases[] = {
        {"24 samples", 48000.0f, 24, 1.0f, true},
        {"37 samples, smallest size", 48000.0f, 37, 0.0f, true},
        {"64 samples at 96 kHz, largest size", 96000.0f, 64, 3.0f, true},
        {"blocks longer than the shortest allpass", 22050.0f, 256, 1.0f, true},
        {"blocks longer than a line less its allpass", 4000.0f, 200, 0.0f, false},
    };
    for (const Case& c : cases) {
        testsupport::StereoTwins<Reverb> pair(c.rate, 4242);
        auto& twins = pair.twins;
        auto& feed = pair.feed;
        twins[1]->shortcutTwoPasses = false;
        for (auto& r : twins) {
            r->inMix.value = 10.0f;
            r->inDecay.value = 9.0f;
            r->inSize.value = c.size;
        }
        // Each stretch: blocks, sound, held value (0: silence), and what is set before it.
        struct Stretch {
            size_t blocks;
            bool sound;
            float held;
            std::function<void(Reverb&)> set;
        } stretches[] = {
            {1500, true, 0.0f, [](Reverb& r) { r.inOnOff.value = 10.0f; }},
            {1000, true, 0.0f, [](Reverb& r) { r.inOnOff.value = 0.0f; }},
            {300, true, 0.0f, [](Reverb& r) { r.inEarly1Tune.value = 3.0f; }},
            {200, true, 0.0f, [](Reverb& r) { r.inOnOff.value = 10.0f; }},
            {3000, false, 0.0f, [](Reverb& r) { r.inOnOff.value = 0.0f; }},
            {1000, false, 0.0f, [](Reverb& r) { r.inDecay.value = 4.0f; }},
            {3000, false, 1.5e-19f, nullptr},
            {300, false, 1.5e-19f, [](Reverb& r) { r.inOnOff.value = 10.0f; }},
            {3000, false, 0.0f, [](Reverb& r) { r.inOnOff.value = 0.0f; }},
            {300, false, 0.0f, [](Reverb& r) { r.inOnOff.value = 10.0f; }},
            {200, true, 0.0f, nullptr},
        };
        size_t mismatches = 0, b = 0;
        for (const Stretch& stretch : stretches) {
            for (auto& r : twins)
                if (stretch.set) stretch.set(*r);
            for (size_t k = 0; k < stretch.blocks; ++k, ++b) {
                feed.Next(c.block, stretch.sound);
                if (!stretch.sound && stretch.held != 0.0f) {
                    float* l = feed.left.BeginWrite(c.block);
                    float* r = feed.right.BeginWrite(c.block);
                    for (size_t i = 0; i < c.block; ++i) {
                        l[i] = stretch.held;
                        r[i] = 2.0f * stretch.held;
                    }
                }
                for (auto& r : twins) r->Process(c.block);
                const bool same =
                    SameStates(*twins[0], *twins[1]) && testsupport::SameStereoBlock(*twins[0], *twins[1], c.block);
                if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        if (c.shortcutTaken)
            EXPECT_GT(twins[0]->TwoPassBlocks(), 4000u) << c.name;
        else
            EXPECT_EQ(twins[0]->TwoPassBlocks(), 0u) << c.name;
        EXPECT_EQ(twins[1]->TwoPassBlocks(), 0u) << c.name;
    }
}

}  // namespace
