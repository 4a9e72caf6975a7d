// The modal bank's per-sample loop may be rearranged for speed only if every sample stays what
// the mode-by-mode loop gave. Both banks built on it (the filter's 17 limited modes per channel,
// the oscillator's 71 plain ones) run a fixed script: loud noise and a square on the inputs (so
// the limiter bends), every knob moving every block, damping on both sides of zero, the mode count
// and the body stepping, block sizes from 1 to 256. The fingerprints of every output sample were
// recorded from the mode-by-mode loop (commit 160f0b3); they also change if the C library's maths
// does, in which case they are re-recorded from that commit, not from the new code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "quillcore4/filters/qc4_ulvex_filter.h"
#include "quillcore4/generators/qc4_ulvex_oscillator.h"
#include "support/lcg_noise.h"
#include "support/output_hash.h"

namespace {

using Lcg = testsupport::LcgNoise;

constexpr size_t kBlocks = 120;
const size_t kSizes[] = {24, 1, 7, 256, 24, 3, 64, 13};

// Knob settings of block b, shared by both banks (s sweeps slowly, t fast).
struct Knobs {
    float pitch, resonance, position, damping, tilt, object, modeCount, gainIn, gainOut;
};
// Blocks 80 to 99 stand still but for one knob at a time, so that blocks which may keep their
// coefficients meet blocks in which only one of their causes moved.
Knobs KnobsAt(size_t b);
Knobs StillKnobsAt(size_t b) {
    Knobs k = KnobsAt(79);
    if (b >= 84) k.modeCount = 6.0f;
    if (b >= 87) k.object = 3.5f;
    if (b >= 90) k.pitch += 0.25f;
    if (b >= 93) k.resonance += 1.0f;
    if (b >= 96) k.damping = -k.damping;
    if (b >= 98) k.gainIn += 1.0f;
    return k;
}
Knobs KnobsAt(size_t b) {
    if (b >= 80 && b < 100) return StillKnobsAt(b);
    const float s = float(std::sin(0.21 * double(b))), t = float(std::sin(1.3 * double(b)));
    return {1.5f * s,
            4.0f + 3.0f * t,
            10.0f + 9.5f * s,
            b < 60 ? -5.0f + 2.0f * t : 2.0f + 2.0f * t,
            b % 40 < 20 ? 0.0f : 4.0f * s,
            float(b % 11),
            b % 30 < 25 ? 10.0f : 3.0f,
            2.0f * t,
            -s};
}

template <class Bank>
void SetKnobs(Bank& k, const Knobs& v) {
    k.inPitch.value = v.pitch;
    k.inResonance.value = v.resonance;
    k.inPosition.value = v.position;
    k.inDamping.value = v.damping;
    k.inTilt.value = v.tilt;
    k.inObject.value = v.object;
    k.inModeCount.value = v.modeCount;
    k.inInputGain.value = v.gainIn;
    k.inOutputGain.value = v.gainOut;
}

// Adds a block to the fingerprint; the script must give finite, sounding output for the figure to
// mean anything.
void AddBlock(testsupport::OutputHash& h, const float* y, size_t n, double& energy) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(y[i]));
        energy += double(y[i]) * double(y[i]);
    }
    h.Add(y, n);
}

void FillInput(qc4::OutputBuffer& feed, size_t n, uint64_t t, Lcg& noise, float level) {
    float* x = feed.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) x[i] = ((t + i) % 200 < 100 ? level : -level) + level * noise.Next();
}

// Runs a bank through the script with its channels' (input, output) pairs; level(b, c) is the
// input level of channel c in block b.
template <class Bank>
uint64_t Fingerprint(Bank& bank, const std::vector<std::pair<qc4::InputBuffer*, qc4::OutputBuffer*>>& channels,
                     uint32_t seed, const std::function<float(size_t, size_t)>& level) {
    std::vector<qc4::OutputBuffer> feed(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) channels[c].first->ReadFrom(&feed[c]);
    Lcg noise{seed};
    testsupport::OutputHash h;
    double energy = 0.0;
    uint64_t t = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
        const size_t n = kSizes[b % 8];
        for (size_t c = 0; c < channels.size(); ++c) FillInput(feed[c], n, t + 37 * c, noise, level(b, c));
        t += n;
        SetKnobs(bank, KnobsAt(b));
        bank.Process(n);
        for (size_t c = 0; c < channels.size(); ++c) AddBlock(h, channels[c].second->samples, n, energy);
    }
    for (const auto& io : channels) io.first->ReadDefault();
    EXPECT_GT(energy, 1.0);
    return h.Value();
}

uint64_t FilterFingerprint() {
    std::unique_ptr<qc4::StereoUlvexFilter> f(new qc4::StereoUlvexFilter(48000.0f));
    return Fingerprint(*f, {{&f->channels[0].input, &f->channels[0].output}, {&f->channels[1].input, &f->channels[1].output}},
                       321, [](size_t, size_t c) { return c ? 9.0f : 4.0f; });
}

uint64_t OscillatorBankFingerprint() {
    std::unique_ptr<qc4::UlvexOscillatorFilter> f(new qc4::UlvexOscillatorFilter(44100.0f));
    return Fingerprint(*f, {{&f->input, &f->output}}, 654, [](size_t b, size_t) { return b % 20 == 0 ? 6.0f : 0.05f; });
}

TEST(ModalBankFingerprints, RearrangedLoopKeepsEverySample) {
    EXPECT_EQ(FilterFingerprint(), 0x3b4e9886d055c241ull);
    EXPECT_EQ(OscillatorBankFingerprint(), 0xdfeefe24e0258152ull);
}

// A bank that keeps its coefficients while nothing they depend on moves must have, after any
// single change, the coefficients of a bank that starts out with the changed settings.
TEST(ModalBankCoefficients, FollowEveryChangeOfWhatTheyDependOn) {
    struct Case {
        const char* what;
        std::function<void(qc4::UlvexFilter&)> change;
    };
    const Case cases[] = {
        {"body", [](qc4::UlvexFilter& f) { f.inObject.value = 4.5f; }},
        {"pitch", [](qc4::UlvexFilter& f) { f.inPitch.value = 1.25f; }},
        {"modular pitch", [](qc4::UlvexFilter& f) { f.inModularPitch.value = -0.5f; }},
        {"resonance", [](qc4::UlvexFilter& f) { f.inResonance.value = 7.0f; }},
        {"damping", [](qc4::UlvexFilter& f) { f.inDamping.value = 3.0f; }},
        {"more modes", [](qc4::UlvexFilter& f) { f.inModeCount.value = 10.0f; }},
        {"fundamental as band-pass", [](qc4::UlvexFilter& f) { f.lowpassFundamental = false; }},
    };
    auto settle = [](qc4::UlvexFilter& f) {
        f.inObject.value = 2.0f;
        f.inPitch.value = 0.5f;
        f.inResonance.value = 5.0f;
        f.inModeCount.value = 4.0f;
    };
    for (const Case& c : cases) {
        std::unique_ptr<qc4::UlvexFilter> kept(new qc4::UlvexFilter(48000.0f)), fresh(new qc4::UlvexFilter(48000.0f));
        settle(*kept);
        kept->Process(24);
        kept->Process(24);   // the coefficients are now kept from block to block
        c.change(*kept);
        kept->Process(24);
        settle(*fresh);
        c.change(*fresh);
        fresh->Process(24);
        ASSERT_EQ(kept->activeModes, fresh->activeModes) << c.what;
        for (size_t i = 0; i < fresh->activeModes; ++i) {
            EXPECT_EQ(kept->modes[i].g, fresh->modes[i].g) << c.what << " mode " << i;
            EXPECT_EQ(kept->modes[i].k, fresh->modes[i].k) << c.what << " mode " << i;
            EXPECT_EQ(kept->modes[i].h, fresh->modes[i].h) << c.what << " mode " << i;
        }
    }
}

}  // namespace
