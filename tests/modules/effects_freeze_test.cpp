// A switched-off output effect in silence whose state only circles on the denormal guard constant
// is frozen: its blocks are left out until the input, a control or the switch moves. A twin that
// keeps running must give, through notes, silences long enough to freeze, switching, knob moves
// and rate changes, samples that differ by less than 1e-20, and the same bits wherever either
// output reaches 1e-20. The freeze must actually happen where the state settles below its limit,
// and never where the recirculation keeps growing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillcore4/effects/qc4_standard_delay.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/stereo_twins.h"

namespace {

constexpr float kAllowed = 1e-20f;

// Compares a block sample by sample; returns a description of the first fault, or empty.
std::string CompareBlock(const qc4::OutputBuffer& frozen, const qc4::OutputBuffer& running, size_t n) {
    const float* a = frozen.Last()->samples;
    const float* b = running.Last()->samples;
    for (size_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) == 0) continue;
        const bool small = std::fabs(a[i]) < kAllowed && std::fabs(b[i]) < kAllowed;
        if (!small || !(std::fabs(a[i] - b[i]) < kAllowed))
        {
            char text[96];
            std::snprintf(text, sizeof text, "sample %zu: %.9g vs %.9g", i, double(a[i]), double(b[i]));
            return text;
        }
    }
    return {};
}

template <class Dsp>
struct Step {
    size_t blocks;
    float sound;   // level of the noise fed, relative to the pair's (0: silence)
    std::function<void(Dsp&)> set;
    bool frozenAfter;   // where the effect can freeze: frozen at the end of the step
};

struct Outcome {
    size_t faults = 0;
    size_t differingBlocks = 0;   // blocks not the same bit for bit (allowed, below 1e-20)
    std::string frozenAfterSteps;   // 'F' for each step after which the effect was frozen, else '-'
    uint64_t freezes = 0;
    uint64_t frozenBlocks = 0;
};

// Runs the script on a pair whose second twin never freezes.
template <class Dsp>
Outcome RunTwins(const char* name, float rate, size_t block, const std::function<void(Dsp&)>& setUp,
                 const std::vector<Step<Dsp>>& script) {
    testsupport::StereoTwins<Dsp> pair(rate, 777, 0.3f);
    auto& twins = pair.twins;
    twins[1]->freeze.enabled = false;
    for (auto& d : twins) setUp(*d);
    Outcome out;
    size_t b = 0;
    for (const Step<Dsp>& step : script) {
        if (step.set)
            for (auto& d : twins) step.set(*d);
        for (size_t k = 0; k < step.blocks; ++k, ++b) {
            pair.feed.level = 0.3f * step.sound;
            pair.feed.Next(block, step.sound != 0.0f);
            for (auto& d : twins) d->Process(block);
            std::string fault = CompareBlock(twins[0]->outAudioLeft, twins[1]->outAudioLeft, block);
            if (fault.empty()) fault = CompareBlock(twins[0]->outAudioRight, twins[1]->outAudioRight, block);
            if (!fault.empty() && out.faults++ < 3) ADD_FAILURE() << name << ": block " << b << ", " << fault;
            if (!testsupport::SameStereoBlock(*twins[0], *twins[1], block)) ++out.differingBlocks;
        }
        out.frozenAfterSteps += twins[0]->freeze.Frozen() ? 'F' : '-';
    }
    out.freezes = twins[0]->freeze.Freezes();
    out.frozenBlocks = twins[0]->freeze.FrozenBlocks();
    EXPECT_EQ(twins[1]->freeze.Freezes(), 0u) << name;
    return out;
}

// The script both effects run: a note on, silence off long enough to freeze, a knob moved while
// frozen, switched on in silence and then with sound, sound while off, a rate change while frozen.
template <class Dsp>
std::vector<Step<Dsp>> Script(size_t freezeBlocks, const std::function<void(Dsp&)>& moveKnob) {
    auto on = [](Dsp& d) { d.inOnOff.value = 10.0f; };
    auto off = [](Dsp& d) { d.inOnOff.value = 0.0f; };
    return {
        {200, true, on, false},
        {freezeBlocks, false, off, true},
        {freezeBlocks, false, moveKnob, true},
        {300, false, on, false},
        {200, true, nullptr, false},
        {1, true, off, false},
        {freezeBlocks, false, nullptr, true},
        {20, true, nullptr, false},
        {freezeBlocks, false, nullptr, true},
        {freezeBlocks, false, [](Dsp& d) { d.SetSampleRate(44100.0f); }, true},
        {200, false, on, false},
        {200, true, nullptr, false},
        {freezeBlocks, false, off, true},
        // Sound below the limit, and the history holding it when the effect freezes.
        {1, 1e-21f, nullptr, false},
        {freezeBlocks, false, nullptr, true},
        {1, false, on, false},
        {300, true, nullptr, false},
    };
}

// The steps after which the script leaves an effect that can freeze frozen.
template <class Dsp>
std::string FrozenAfterSteps(const std::vector<Step<Dsp>>& script) {
    std::string s;
    for (const Step<Dsp>& step : script) s += step.frozenAfter ? 'F' : '-';
    return s;
}

TEST(EffectsFreeze, DelayFrozenOffDiffersFromTheRunningFormOnlyBelowTheLimit) {
    struct Case {
        const char* name;
        float feedback, cutoff, wet;
        bool crossFeedback;
        bool freezes;
    } cases[] = {
        {"output delay settings", 5.0f, 4.9344244f, 10.0f, false, true},
        {"wet at its top, cross feedback", 5.0f, 5.2563524f, 20.0f, true, true},
        {"no feedback", 0.0f, 4.9344244f, 20.0f, false, true},
        // The guard's settling point 1e-22 / (g (1 - fb)) is above the limit: no freeze.
        {"strong feedback, low cutoff", 9.5f, 1.0f, 20.0f, false, false},
        // Full feedback keeps adding the guard: the running lines grow without end.
        {"full feedback", 10.0f, 4.9344244f, 20.0f, false, false},
    };
    const size_t block = 256;
    // At half feedback and 1/8 s a tail falls 420 dB to the limit in some 9 s.
    const size_t freezeBlocks = 12 * 48000 / block;
    for (const Case& c : cases) {
        auto setUp = [&](qc4::StandardDelay& d) {
            d.maxDelay = 1.0f;
            d.OnSampleRateChanged();
            d.crossFeedback = c.crossFeedback;
            d.inFeedback.value = c.feedback;
            d.inCutoff.value = c.cutoff;
            d.inWet.value = c.wet;
            d.inDelay.value = -3.0f;
        };
        const auto script =
            Script<qc4::StandardDelay>(freezeBlocks, [&](qc4::StandardDelay& d) { d.inDelay.value = -4.0f; });
        const Outcome out = RunTwins<qc4::StandardDelay>(c.name, 48000.0f, block, setUp, script);
        EXPECT_EQ(out.faults, 0u) << c.name;
        if (c.freezes) {
            EXPECT_EQ(out.frozenAfterSteps, FrozenAfterSteps(script)) << c.name;
            EXPECT_GT(out.frozenBlocks, 2 * freezeBlocks) << c.name;
        } else {
            EXPECT_EQ(out.freezes, 0u) << c.name;
            EXPECT_EQ(out.differingBlocks, 0u) << c.name;
        }
    }
    // Nearly full feedback from fresh lines: they start below the limit, but the guard's settling
    // point is above 1e-20, which the running lines approach within seconds. Nothing may freeze on
    // the way.
    auto setUp = [&](qc4::StandardDelay& d) {
        d.maxDelay = 1.0f;
        d.OnSampleRateChanged();
        d.inFeedback.value = 9.9f;
        d.inWet.value = 20.0f;
        d.inDelay.value = -3.0f;
    };
    const std::vector<Step<qc4::StandardDelay>> quiet = {
        {freezeBlocks, 0.0f, [](qc4::StandardDelay& d) { d.inOnOff.value = 0.0f; }, false},
        {300, 0.0f, [](qc4::StandardDelay& d) { d.inOnOff.value = 10.0f; }, false},
    };
    const Outcome out = RunTwins<qc4::StandardDelay>("nearly full feedback from silence", 48000.0f, block, setUp, quiet);
    EXPECT_EQ(out.faults, 0u);
    EXPECT_EQ(out.freezes, 0u);
    EXPECT_EQ(out.differingBlocks, 0u);
}

TEST(EffectsFreeze, ReverbFrozenOffDiffersFromTheRunningFormOnlyBelowTheLimit) {
    struct Case {
        const char* name;
        float decay, size, diffusion;
        size_t silentSeconds;   // long enough for a tail to fall below the limit (-420 dB)
    } cases[] = {
        {"output reverb settings", 3.8968291f, 1.0f, 7.903226f, 10},
        {"longest decay, largest size, most diffusion", 10.0f, 3.0f, 10.0f, 200},
        {"shortest decay, smallest size", 0.0f, 0.0f, 0.0f, 5},
    };
    const size_t block = 128;
    for (const Case& c : cases) {
        auto setUp = [&](qc4::StandardReverb& r) {
            r.sendMixCurve = 1;
            r.inMix.value = 10.0f;
            r.inEarlyLateBalance.value = 10.0f;
            r.inDecay.value = c.decay;
            r.inSize.value = c.size;
            r.inDiffusion.value = c.diffusion;
        };
        const size_t freezeBlocks = c.silentSeconds * 48000 / block;
        const auto script =
            Script<qc4::StandardReverb>(freezeBlocks, [&](qc4::StandardReverb& r) { r.inDecay.value = c.decay - 0.5f; });
        const Outcome out = RunTwins<qc4::StandardReverb>(c.name, 48000.0f, block, setUp, script);
        EXPECT_EQ(out.faults, 0u) << c.name;
        EXPECT_EQ(out.frozenAfterSteps, FrozenAfterSteps(script)) << c.name;
        EXPECT_GT(out.frozenBlocks, freezeBlocks) << c.name;
    }
}

}  // namespace
