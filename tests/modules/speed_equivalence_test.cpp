// Work skipped for speed must not change a sample. Two kinds of reference:
// - Fixed renders (knob sweeps, wired and unwired inputs, the whole voice patch through the engine)
//   are fingerprinted over the bits of every output sample and compared with fingerprints recorded
//   from the straightforward code the shortcuts replaced (commit e1fc52b). A fingerprint pins every
//   bit above 1e-30, which is what "unchanged" means here; it also changes if the C library's maths
//   does, in which case the figures are re-recorded from that commit, not from the new code.
// - Where a shortcut depends on who reads an output or on how long an effect has been silent, the
//   same DSP is run side by side with a copy that cannot take the shortcut (everything read, or
//   skipping turned off), and the two are compared sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/filters/ladder_filter.h"
#include "modules/effects/output_chorus.h"
#include "modules/effects/output_delay.h"
#include "modules/effects/output_distortion.h"
#include "modules/effects/output_reverb.h"
#include "quillcore4/blocks/qc4_crossfader.h"
#include "quillcore4/generators/qc4_classic_vco.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "quillcore4/effects/qc4_standard_chorus.h"
#include "quillcore4/effects/qc4_standard_delay.h"
#include "quillcore4/effects/qc4_output_level_limiter.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/output_hash.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

// A small deterministic noise, independent of the standard library's distributions.
struct Lcg {
    uint32_t state;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

// Blocks of a test signal fed to an input: a sawtooth plus a sine plus a little noise, with a
// silent stretch (exact zeros) so that paths for silence are taken too.
class SignalFeed {
public:
    SignalFeed(float sawHz, float sineHz, float amplitude, float rate, uint32_t seed)
        : sawStep_(sawHz / rate), sineStep_(6.2831853f * sineHz / rate), amplitude_(amplitude), noise_{seed} {}
    void Next(size_t n, bool silent) {
        if (silent) {
            buffer.WriteSilence(n);
            return;
        }
        if (steady != 0.0f) {
            float* y = buffer.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = steady;
            return;
        }
        float* y = buffer.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            saw_ += sawStep_;
            if (saw_ >= 1.0f) saw_ -= 1.0f;
            sine_ += sineStep_;
            if (sine_ > 6.2831853f) sine_ -= 6.2831853f;
            y[i] = amplitude_ * (0.6f * (2.0f * saw_ - 1.0f) + 0.4f * std::sin(sine_)) + 0.01f * noise_.Next();
        }
    }
    qc4::OutputBuffer buffer;
    // When not 0, blocks that are not silent hold this one value throughout.
    float steady = 0.0f;

private:
    float saw_ = 0.0f, sine_ = 0.0f;
    float sawStep_, sineStep_, amplitude_;
    Lcg noise_;
};

// A knob value per block: a centre, a sine sweep around it, and optional holds at one value (the
// first third of every period) so that exact settings such as emphasis 0 are visited for a while.
struct KnobSweep {
    float centre = 0.0f;
    float depth = 0.0f;
    float period = 200.0f;   // blocks
    bool holdAtLow = false;
    float Value(size_t block) const {
        const float phase = float(block % size_t(period)) / period;
        if (holdAtLow && phase < 0.34f) return centre - depth;
        return centre + depth * std::sin(6.2831853f * phase);
    }
};

// ---- Ladder filter ---------------------------------------------------------------------------

struct LadderCase {
    const char* name;
    float rate;
    size_t block;
    KnobSweep cutoff, emphasis, drive, slope, fmAmount, inputGain, outputGain;
    bool first, second, fm;   // which audio inputs are wired
    uint64_t outputs;         // hash of every output, recorded from e1fc52b
    uint64_t led;             // hash of the clip LED after each block, recorded from e1fc52b
};

// The LED once also counted a channel nobody hears (see LadderWiredOnChannelOneBehavesAsOneChannel).
constexpr uint64_t kLedNotPinned = 0;

const LadderCase kLadderCases[] = {
    // The voice patch's use: one channel, emphasis 0, fixed knobs.
    {"OneChannelFlat", 48000.0f, 24, {3.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, true, false, false, 0xb109389fcc8bb931ull, 0x2c36c2471ceec525ull},
    {"OneChannelResonant", 48000.0f, 24, {2.0f}, {6.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, true, false, false, 0xa1c580b34cbcb929ull, 0x2c36c2471ceec525ull},
    // Emphasis sweeping from 0 (held) into self-oscillation, other knobs moving too.
    {"OneChannelSweeps", 48000.0f, 24, {1.0f, 4.0f, 170.0f}, {5.375f, 5.375f, 230.0f, true}, {3.0f, 3.0f, 90.0f},
     {5.0f, 5.0f, 130.0f}, {0.0f}, {0.0f, 2.0f, 70.0f}, {0.0f, 2.0f, 110.0f}, true, false, false, 0x80c48cfdb127c05dull, 0xeb8012ba84c15b9dull},
    {"BothChannelsSweeps", 44100.0f, 32, {1.0f, 4.0f, 170.0f}, {5.375f, 5.375f, 230.0f, true},
     {3.0f, 3.0f, 90.0f}, {5.0f, 5.0f, 130.0f}, {0.0f}, {0.0f, 2.0f, 70.0f}, {0.0f, 2.0f, 110.0f}, true, true, false,
     0xf1b0da7bd9e2b7b0ull, 0x488a71933e577f93ull},
    // Audio-rate FM, emphasis 0 held and moving.
    {"FmFlat", 48000.0f, 24, {2.0f, 2.0f, 150.0f}, {0.0f}, {2.0f}, {10.0f}, {6.0f, 4.0f, 90.0f}, {0.0f}, {0.0f},
     true, false, true, 0x26b622513ba0ce4dull, 0xde3db944c4c054baull},
    {"FmSweeps", 96000.0f, 64, {2.0f, 3.0f, 150.0f}, {5.0f, 5.0f, 120.0f, true}, {2.0f}, {2.0f, 8.0f, 60.0f},
     {6.0f, 4.0f, 90.0f}, {0.0f}, {0.0f}, true, true, true, 0xa00dfb292a0ecfull, 0x2d54cb664ae8447ull},
    // Nothing wired: both channels ring from their noise floors alone.
    {"UnwiredSelfOscillation", 48000.0f, 24, {2.0f}, {10.75f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, false,
     false, false, 0x6492aac97f9325f8ull, 0x33d7b48fe55213c8ull},
    {"SecondChannelOnly", 22050.0f, 16, {0.0f, 5.0f, 100.0f}, {4.0f, 4.0f, 80.0f, true}, {0.0f}, {3.0f}, {0.0f},
     {0.0f}, {0.0f}, false, true, false, 0xb7daf214819d1604ull, 0x2c36c2471ceec525ull},
    // Self-oscillation with the second channel unwired.
    {"OneChannelSelfOscillation", 48000.0f, 24, {2.0f}, {10.75f}, {1.0f}, {0.0f}, {0.0f}, {0.0f}, {0.0f}, true,
     false, false, 0xdc19b8758f841ffdull, kLedNotPinned},
};

// Which of a ladder's outputs (channel, output in LadderOutputs order) a render reads in a block.
using LadderReads = bool (*)(size_t block, size_t channel, size_t output);
bool ReadEveryLadderOutput(size_t, size_t, size_t) { return true; }

// Plays a case through a C-channel ladder and calls look(filter) after each block. From block
// wireSecondAt on, channel 2 (if any) reads channel 1's signal. The outputs reads names hold a
// reader in that block (the filter leaves the others out).
template <size_t C, class Look>
void PlayLadder(const LadderCase& c, size_t blocks, Look look, size_t wireSecondAt = ~size_t(0),
                LadderReads reads = ReadEveryLadderOutput) {
    qc4::MultiChannelLadderFilter<C> f(c.rate);
    qc4::InputBuffer readers[C][5];
    bool reading[C][5] = {};
    const auto hold = [&](size_t b) {
        for (size_t ch = 0; ch < C; ++ch) {
            qc4::OutputBuffer* outs[5] = {&f.channels[ch].outMorph, &f.channels[ch].out24, &f.channels[ch].out18,
                                          &f.channels[ch].out12, &f.channels[ch].out6};
            for (size_t o = 0; o < 5; ++o) {
                const bool want = reads(b, ch, o);
                if (want == reading[ch][o]) continue;
                if (want)
                    readers[ch][o].ReadFrom(outs[o]);
                else
                    readers[ch][o].ReadDefault();
                reading[ch][o] = want;
            }
        }
    };
    // The noise floor is seeded from the channel's address; fix it so the render is repeatable.
    const uint32_t seeds[2] = {12345u, 678901u};
    for (size_t ch = 0; ch < C; ++ch) f.channels[ch].noise = seeds[ch];
    SignalFeed in1(110.0f, 415.0f, 5.0f, c.rate, 1), in2(73.0f, 990.0f, 4.0f, c.rate, 2),
        fm(37.0f, 1200.0f, 5.0f, c.rate, 3);
    if (c.first) f.channels[0].in.ReadFrom(&in1.buffer);
    if (C > 1 && c.second) f.channels[C - 1].in.ReadFrom(&in2.buffer);
    if (c.fm) f.fm.ReadFrom(&fm.buffer);
    for (size_t b = 0; b < blocks; ++b) {
        if (C > 1 && b == wireSecondAt) f.channels[C - 1].in.ReadFrom(&in1.buffer);
        const bool silent = (b / 97) % 5 == 4;
        in1.Next(c.block, silent);
        in2.Next(c.block, silent);
        fm.Next(c.block, false);
        f.cutoff.value = c.cutoff.Value(b);
        f.emphasis.value = c.emphasis.Value(b);
        f.drive.value = c.drive.Value(b);
        f.slope.value = c.slope.Value(b);
        f.fmAmount.value = c.fmAmount.Value(b);
        f.inputGain.value = c.inputGain.Value(b);
        f.outputGain.value = c.outputGain.Value(b);
        hold(b);
        f.Process(c.block);
        look(f);
    }
    for (auto& channel : readers)
        for (qc4::InputBuffer& r : channel) r.ReadDefault();
    for (qc4::LadderFilter& ch : f.channels) ch.in.ReadDefault();
    f.fm.ReadDefault();
}

// The five outputs of a channel, in a fixed order.
std::vector<const qc4::OutputBuffer*> LadderOutputs(const qc4::LadderFilter& ch) {
    return {&ch.outMorph, &ch.out24, &ch.out18, &ch.out12, &ch.out6};
}

// Read patterns: the voice patch's (channel 1's 24 dB output), channel 2 only (its outputs copy
// channel 1's while channel 2 is unwired), none, and each output picked up and dropped in turns of
// its own length.
bool ReadVoicePatchLadder(size_t, size_t channel, size_t output) { return channel == 0 && output == 1; }
bool ReadSecondLadderChannel(size_t, size_t channel, size_t) { return channel == 1; }
bool ReadNoLadderOutput(size_t, size_t, size_t) { return false; }
bool ReadLadderInTurns(size_t block, size_t channel, size_t output) {
    return (block / (3 + 4 * output + 2 * channel)) % 2 == 0;
}

TEST(SpeedEquivalence, LadderOutputsReadSometimesGiveTheSamplesOfAFullRender) {
    const LadderReads patterns[] = {ReadVoicePatchLadder, ReadSecondLadderChannel, ReadNoLadderOutput,
                                    ReadLadderInTurns};
    const size_t blocks = 800, wireSecondAt = 300;
    for (const LadderCase& c : kLadderCases) {
        std::vector<float> full;
        const auto record = [&](std::vector<float>& into) {
            return [&into, &c](const qc4::MultiChannelLadderFilter<2>& f) {
                for (const qc4::LadderFilter& ch : f.channels)
                    for (const qc4::OutputBuffer* o : LadderOutputs(ch))
                        into.insert(into.end(), o->Last()->samples, o->Last()->samples + c.block);
            };
        };
        PlayLadder<2>(c, blocks, record(full), wireSecondAt);
        for (size_t p = 0; p < std::size(patterns); ++p) {
            std::vector<float> some;
            PlayLadder<2>(c, blocks, record(some), wireSecondAt, patterns[p]);
            size_t mismatches = 0;
            for (size_t b = 0; b < blocks; ++b)
                for (size_t ch = 0; ch < 2; ++ch)
                    for (size_t o = 0; o < 5; ++o) {
                        if (!patterns[p](b, ch, o)) continue;
                        const size_t from = ((b * 2 + ch) * 5 + o) * c.block;
                        if (std::memcmp(&some[from], &full[from], c.block * sizeof(float)) != 0 && mismatches++ < 5)
                            ADD_FAILURE() << c.name << " pattern " << p << " block " << b << " channel " << ch
                                          << " output " << o;
                    }
            EXPECT_EQ(mismatches, 0u) << c.name << " pattern " << p;
        }
    }
}

TEST(SpeedEquivalence, LadderRendersMatchTheRecordedOnes) {
    for (const LadderCase& c : kLadderCases) {
        testsupport::OutputHash outputs, led;
        PlayLadder<2>(c, 2000, [&](const qc4::MultiChannelLadderFilter<2>& f) {
            for (const qc4::LadderFilter& ch : f.channels)
                for (const qc4::OutputBuffer* o : LadderOutputs(ch)) outputs.Add(o->Last()->samples, c.block);
            led.Add(f.clipLed.value);
        });
        EXPECT_EQ(outputs.Value(), c.outputs) << c.name << ": 0x" << std::hex << outputs.Value();
        if (c.led != kLedNotPinned) {
            EXPECT_EQ(led.Value(), c.led) << c.name << " LED: 0x" << std::hex << led.Value();
        }
    }
}

// With only channel 1 wired, channel 2 copies channel 1 and is not filtered itself: the module
// then sounds, and lights its clip LED, exactly as a one-channel ladder does.
TEST(SpeedEquivalence, LadderWiredOnChannelOneBehavesAsOneChannel) {
    for (const LadderCase& c : kLadderCases) {
        if (!c.first || c.second) continue;
        std::vector<float> mono, monoLed;
        PlayLadder<1>(c, 2000, [&](const qc4::MultiChannelLadderFilter<1>& f) {
            for (const qc4::OutputBuffer* o : LadderOutputs(f.channels[0]))
                mono.insert(mono.end(), o->Last()->samples, o->Last()->samples + c.block);
            monoLed.push_back(f.clipLed.value);
        });
        size_t at = 0, block = 0;
        bool same = true;
        PlayLadder<2>(c, 2000, [&](const qc4::MultiChannelLadderFilter<2>& f) {
            for (size_t k = 0; k < 5 && same; ++k) {
                const float* first = LadderOutputs(f.channels[0])[k]->Last()->samples;
                const float* second = LadderOutputs(f.channels[1])[k]->Last()->samples;
                same = std::memcmp(first, &mono[at + k * c.block], c.block * sizeof(float)) == 0 &&
                       std::memcmp(second, first, c.block * sizeof(float)) == 0;
            }
            same = same && std::memcmp(&f.clipLed.value, &monoLed[block], sizeof(float)) == 0;
            EXPECT_TRUE(same) << c.name << " block " << block;
            at += 5 * c.block;
            ++block;
        });
    }
}

// Wiring channel 2 while channel 1 plays: channel 2's outputs showed channel 1's sound, and they
// go on from it (same input, the same filter memory) instead of jumping to a memory of their own.
TEST(SpeedEquivalence, LadderSecondChannelWiredWhilePlayingGoesOnFromTheFirst) {
    for (const LadderCase& c : kLadderCases) {
        if (!c.first || c.second) continue;
        size_t block = 0;
        float largest = 0.0f, worst = 0.0f;
        PlayLadder<2>(
            c, 700,
            [&](const qc4::MultiChannelLadderFilter<2>& f) {
                if (block >= 600 && block < 602) {
                    for (size_t k = 0; k < 5; ++k) {
                        const float* first = LadderOutputs(f.channels[0])[k]->Last()->samples;
                        const float* second = LadderOutputs(f.channels[1])[k]->Last()->samples;
                        for (size_t i = 0; i < c.block; ++i) {
                            largest = std::max(largest, std::fabs(first[i]));
                            worst = std::max(worst, std::fabs(second[i] - first[i]));
                        }
                    }
                }
                ++block;
            },
            600);
        // Only the two channels' own noise floors (about 1e-5 V) tell them apart at first.
        EXPECT_GT(largest, 0.1f) << c.name;
        EXPECT_LT(worst, 1e-3f) << c.name;
    }
}

// ---- Classic VCO -----------------------------------------------------------------------------

struct VcoCase {
    const char* name;
    float rate;
    size_t block;
    KnobSweep pitch, width, fmAmount;
    bool fm, sync;
    uint64_t expected[5];   // sine, triangle, saw, rectangle, sub; every output read; from e1fc52b
};

const VcoCase kVcoCases[] = {
    {"Steady", 48000.0f, 24, {0.25f}, {5.0f}, {0.0f}, false, false, {0xcf3953bed7356d8ull, 0x21789c73dfa308feull, 0xd26aa37733cbe4dfull, 0xdeaccd29da206c36ull, 0x3db64eddc391faa8ull}},
    {"PitchAndWidthSweeps", 44100.0f, 32, {1.0f, 3.0f, 150.0f}, {5.0f, 4.9f, 70.0f}, {0.0f}, false, false, {0x6fe2af16d7e35485ull, 0xfa18d5f88c35ced4ull, 0x4f8fa80e04f9192aull, 0x7f12aeafe6e2045cull, 0x7f2582c0a3af027aull}},
    {"AudioRateFm", 48000.0f, 24, {0.0f, 1.0f, 110.0f}, {3.0f}, {5.0f, 5.0f, 90.0f}, true, false, {0x179bd6426f7e8c2eull, 0x8f45cea7ae023e3ull, 0x36256fd7442402e0ull, 0x4c1e2a79b11ef978ull, 0xc5294d1c866b63a4ull}},
    {"HardSync", 48000.0f, 24, {1.5f, 1.0f, 130.0f}, {7.0f, 2.0f, 50.0f}, {0.0f}, false, true, {0xabbe7a4f097b96c6ull, 0xacaee0f21549e295ull, 0xf550c6d5ee62f63bull, 0x78f2da8f3c8bebb6ull, 0xb1f3552a4a48e432ull}},
    {"FmAndSyncHighRate", 96000.0f, 64, {2.0f, 2.0f, 80.0f}, {5.0f, 4.0f, 60.0f}, {4.0f, 4.0f, 40.0f}, true, true,
     {0x700b2ba1996352d8ull, 0xd92cd16ddb9a3bc6ull, 0xb53361eccba620ull, 0xf5ab0a37d6d30f01ull, 0x4998babacb23faa1ull}},
};

// Which outputs a render reads in a block. Of an output not read as audio, a CV input holding it
// as a value reader takes the first sample; an output nobody reads owes nothing.
using ReadPattern = bool (*)(size_t block, size_t output);

struct VcoRender {
    std::vector<std::vector<float>> samples{5};   // all samples of each output, read or not
    uint64_t hash[5] = {};
};

bool ReadNone(size_t, size_t) { return false; }

// valueReads: which outputs also have a CV input taking their first sample.
VcoRender RenderVco(const VcoCase& c, size_t blocks, ReadPattern reads, ReadPattern valueReads = ReadNone) {
    qc4::ClassicOscillator vco(c.rate);
    qc4::OutputBuffer* outs[5] = {&vco.outSine, &vco.outTri, &vco.outSaw, &vco.outRect, &vco.outSub};
    qc4::InputBuffer readers[5];
    bool reading[5] = {};
    bool valueReading[5] = {};
    SignalFeed fm(3.0f, 211.0f, 5.0f, c.rate, 4);
    SignalFeed sync(97.0f, 5.0f, 5.0f, c.rate, 5);
    if (c.fm) vco.inFM.ReadFrom(&fm.buffer);
    if (c.sync) vco.inHardSync.ReadFrom(&sync.buffer);
    VcoRender r;
    testsupport::OutputHash h[5];
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t o = 0; o < 5; ++o) {
            const bool want = reads(b, o);
            if (want != reading[o]) {
                if (want)
                    readers[o].ReadFrom(outs[o]);
                else
                    readers[o].ReadDefault();
                reading[o] = want;
            }
            const bool wantValue = valueReads(b, o);
            if (wantValue != valueReading[o]) {
                if (wantValue)
                    outs[o]->Last()->RetainValue();
                else
                    outs[o]->Last()->ReleaseValue();
                valueReading[o] = wantValue;
            }
        }
        fm.Next(c.block, false);
        sync.Next(c.block, false);
        vco.inModularPitch.value = c.pitch.Value(b);
        vco.inPulseWidth.value = c.width.Value(b);
        vco.inFMAmount.value = c.fmAmount.Value(b);
        vco.Process(c.block);
        for (size_t o = 0; o < 5; ++o) {
            const float* s = outs[o]->Last()->samples;
            r.samples[o].insert(r.samples[o].end(), s, s + c.block);
            h[o].Add(s, c.block);
        }
    }
    for (size_t o = 0; o < 5; ++o) {
        r.hash[o] = h[o].Value();
        readers[o].ReadDefault();
    }
    vco.inFM.ReadDefault();
    vco.inHardSync.ReadDefault();
    return r;
}

bool ReadAll(size_t, size_t) { return true; }

TEST(SpeedEquivalence, VcoRendersMatchTheRecordedOnes) {
    for (const VcoCase& c : kVcoCases) {
        const VcoRender r = RenderVco(c, 1500, ReadAll);
        for (size_t o = 0; o < 5; ++o)
            EXPECT_EQ(r.hash[o], c.expected[o]) << c.name << " output " << o << ": 0x" << std::hex << r.hash[o];
    }
}

// Read patterns: one waveform (as a voice uses the oscillator), none, two, and each output
// picked up and dropped in turns of its own length so that outputs come back at any phase.
bool ReadSawOnly(size_t, size_t output) { return output == 2; }
bool ReadSineOnly(size_t, size_t output) { return output == 0; }
bool ReadRectangleAndSub(size_t, size_t output) { return output >= 3; }
bool ReadInTurns(size_t block, size_t output) { return (block / (3 + 4 * output)) % 2 == 0; }
bool ReadEveryOtherBlock(size_t block, size_t output) { return (block + output) % 2 == 0; }

TEST(SpeedEquivalence, VcoOutputsReadSometimesGiveTheSamplesOfAFullRender) {
    const ReadPattern patterns[] = {ReadSawOnly, ReadSineOnly, ReadNone, ReadRectangleAndSub, ReadInTurns,
                                    ReadEveryOtherBlock};
    // CV readers: none, every output always, or coming and going out of step with the audio ones.
    const ReadPattern valuePatterns[] = {ReadNone, ReadAll, ReadEveryOtherBlock};
    const size_t blocks = 1500;
    for (const VcoCase& c : kVcoCases) {
        const VcoRender full = RenderVco(c, blocks, ReadAll);
        for (size_t p = 0; p < std::size(patterns); ++p)
            for (size_t v = 0; v < std::size(valuePatterns); ++v) {
                const VcoRender r = RenderVco(c, blocks, patterns[p], valuePatterns[v]);
                size_t mismatches = 0;
                for (size_t b = 0; b < blocks; ++b)
                    for (size_t o = 0; o < 5; ++o) {
                        const size_t from = b * c.block;
                        const size_t count = patterns[p](b, o) ? c.block : valuePatterns[v](b, o) ? 1 : 0;
                        if (std::memcmp(&r.samples[o][from], &full.samples[o][from], count * sizeof(float)) != 0 &&
                            mismatches++ < 5)
                            ADD_FAILURE() << c.name << " pattern " << p << " value pattern " << v << " block " << b
                                          << " output " << o;
                    }
                EXPECT_EQ(mismatches, 0u) << c.name << " pattern " << p << " value pattern " << v;
            }
    }
}

// ---- Classic VCO with a steady increment -----------------------------------------------------

// What feeds the sync or FM input in a steady-increment case.
enum class VcoFeed {
    kUnwired,
    kOneValue,      // one value per block, from the case's list
    kWrittenZeros,  // zeros written sample by sample (not known to be silence), the list's values put after the first
    kAudio,         // the test signal with stretches of silence; the list's values put into it
};

struct SteadyVcoCase {
    const char* name;
    float rate;
    std::vector<size_t> blockSizes;   // repeated
    VcoFeed sync, fm;
    std::vector<float> syncValues, fmValues, fmAmounts, pitches, widths;   // one per block, repeated
    ReadPattern reads;
    // The other pitch knobs and the sample rate, likewise; empty: left as they are.
    std::vector<float> coarse = {}, fine = {}, hertz = {}, rates = {};
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const SteadyVcoCase kSteadyVcoCases[] = {
    // The voice patch's use, with pitch and width moving between blocks.
    {"Unwired", 48000.0f, {24}, VcoFeed::kUnwired, VcoFeed::kUnwired, {}, {}, {0.0f}, {0.0f, 0.5f, -1.3f, 2.0f},
     {5.0f, 2.0f, 8.5f}, ReadSawOnly},
    {"UnwiredOddBlocksReadInTurns", 44100.0f, {1, 2, 7, 24, 3}, VcoFeed::kUnwired, VcoFeed::kUnwired, {}, {},
     {0.0f}, {1.0f, 4.5f, -2.0f}, {5.0f, 0.5f, 9.9f}, ReadInTurns},
    // The depth ramps while nothing feeds FM.
    {"DepthRampsWithFmUnwired", 48000.0f, {24}, VcoFeed::kUnwired, VcoFeed::kUnwired, {}, {},
     {0.0f, 5.0f, 5.0f, 10.0f, 0.0f}, {0.0f}, {5.0f}, ReadSawOnly},
    // FM held at one value: steady while the depth holds (or moves only beyond its limit), not
    // while it ramps; zeros of both signs, NaN, infinities and a huge value.
    {"HeldFmWithRamps", 48000.0f, {24, 17}, VcoFeed::kUnwired, VcoFeed::kOneValue, {},
     {2.5f, 2.5f, -1.0f, 0.0f, -0.0f, kNaN, kInf, -kInf, 1e30f, 2.5f, 2.5f},
     {3.0f, 3.0f, 7.0f, 7.0f, 300.0f, 400.0f, 400.0f, 0.0f, 0.0f}, {0.5f}, {5.0f}, ReadAll},
    // Audio-rate FM: steady only at depth zero, whatever the samples (NaN and infinities too).
    {"AudioFmAtZeroDepth", 48000.0f, {24}, VcoFeed::kUnwired, VcoFeed::kAudio, {}, {kNaN, kInf, -kInf, 1e30f},
     {0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 0.0f}, {0.25f}, {5.0f}, ReadSawOnly},
    {"AudioFmAtDepth", 48000.0f, {24}, VcoFeed::kUnwired, VcoFeed::kAudio, {}, {}, {5.0f}, {0.0f, 1.0f},
     {5.0f, 3.0f}, ReadRectangleAndSub},
    // A held sync value rising through the threshold between blocks restarts at sample 0 only.
    {"HeldSyncSteps", 48000.0f, {24, 5}, VcoFeed::kOneValue, VcoFeed::kUnwired,
     {0.0f, 0.0f, 1.0f, 1.0f, 0.1999f, 0.2f, kNaN, 5.0f, -kInf, 0.0f, kInf}, {}, {0.0f}, {1.5f}, {4.0f}, ReadAll},
    {"AudioSync", 48000.0f, {24}, VcoFeed::kAudio, VcoFeed::kUnwired, {}, {}, {0.0f}, {1.0f, 1.5f}, {7.0f},
     ReadEveryOtherBlock},
    // Blocks that start at zero: some stay zero, in others the sync input rises later on.
    {"WrittenZeros", 48000.0f, {24}, VcoFeed::kWrittenZeros, VcoFeed::kWrittenZeros, {0.0f, 1.0f, 0.0f, 0.5f}, {},
     {0.0f}, {0.0f}, {5.0f}, ReadSineOnly},
    // Near the top of the range the phase wraps every two or three samples.
    {"HeldSyncAndFmHighPitch", 96000.0f, {64, 5}, VcoFeed::kOneValue, VcoFeed::kOneValue, {3.0f}, {1.5f, -4.0f},
     {2.0f}, {4.0f, 5.5f}, {5.0f, 1.0f}, ReadAll},
    {"LowRateAtTheIncrementLimit", 22050.0f, {16}, VcoFeed::kUnwired, VcoFeed::kOneValue, {}, {5.0f}, {10.0f},
     {6.0f, 5.0f}, {5.0f}, ReadNone},
    // Each pitch knob, the width and the rate move on their own while the rest stand (coarse at
    // block 3 of every 12, fine at 6, hertz at 9, the width at 11, the rate at 20 of every 24; all
    // of them at 0), so that a block which keeps its increment and width must have been given the
    // same knobs at the same rate.
    {"EachKnobAndTheRateMovingAlone", 48000.0f, {24}, VcoFeed::kUnwired, VcoFeed::kUnwired, {}, {}, {0.0f}, {0.0f},
     {5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 3.0f}, ReadInTurns, {0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {0, 0, 0, 0, 0, 0, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 40.0f, 40.0f, 40.0f},
     {48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f,
      48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 48000.0f, 44100.0f, 44100.0f,
      44100.0f, 44100.0f}},
};

template <class T>
T Cycle(const std::vector<T>& values, size_t block) {
    return values[block % values.size()];
}

// One oscillator of a steady-increment case with its feeds and readers.
struct SteadyVcoRig {
    SteadyVcoRig(const SteadyVcoCase& c, bool shortcut)
        : vco(c.rate), syncFeed(97.0f, 5.0f, 5.0f, c.rate, 5), fmFeed(3.0f, 211.0f, 5.0f, c.rate, 4) {
        vco.shortcutSteadyIncrement = shortcut;
        Wire(vco.inHardSync, c.sync, syncFeed, syncValue);
        Wire(vco.inFM, c.fm, fmFeed, fmValue);
    }
    ~SteadyVcoRig() {
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
        vco.inHardSync.ReadDefault();
        vco.inFM.ReadDefault();
    }
    // A one-value input reads `value` as a control-rate source would hand it over.
    static void Wire(qc4::InputBuffer& in, VcoFeed feed, SignalFeed& signal, float& value) {
        if (feed == VcoFeed::kOneValue) {
            in.direct = &value;
            in.variableSource = true;
        } else if (feed != VcoFeed::kUnwired) {
            in.ReadFrom(&signal.buffer);
        }
    }
    // Fills the input's block b of n samples.
    static void Feed(VcoFeed feed, SignalFeed& signal, float& value, const std::vector<float>& values, size_t b,
                     size_t n) {
        if (feed == VcoFeed::kOneValue) {
            value = Cycle(values, b);
        } else if (feed == VcoFeed::kWrittenZeros) {
            float* y = signal.buffer.BeginWrite(n);
            std::fill(y, y + n, 0.0f);
            if (!values.empty() && n > 1) y[1 + (b * 7) % (n - 1)] = Cycle(values, b);
        } else if (feed == VcoFeed::kAudio) {
            signal.Next(n, (b / 11) % 3 == 1);
            if (!values.empty() && b % 4 == 2) signal.buffer.BeginWrite(n)[(b * 7) % n] = Cycle(values, b);
        }
    }
    void Play(const SteadyVcoCase& c, size_t b, size_t n) {
        qc4::OutputBuffer* outs[5] = {&vco.outSine, &vco.outTri, &vco.outSaw, &vco.outRect, &vco.outSub};
        for (size_t o = 0; o < 5; ++o) {
            if (c.reads(b, o))
                readers[o].ReadFrom(outs[o]);
            else
                readers[o].ReadDefault();
        }
        Feed(c.sync, syncFeed, syncValue, c.syncValues, b, n);
        Feed(c.fm, fmFeed, fmValue, c.fmValues, b, n);
        vco.inFMAmount.value = Cycle(c.fmAmounts, b);
        vco.inModularPitch.value = Cycle(c.pitches, b);
        vco.inPulseWidth.value = Cycle(c.widths, b);
        if (!c.coarse.empty()) vco.inFrequency.value = Cycle(c.coarse, b);
        if (!c.fine.empty()) vco.inFrequencyFine.value = Cycle(c.fine, b);
        if (!c.hertz.empty()) vco.inFrequencyHertz.value = Cycle(c.hertz, b);
        if (!c.rates.empty()) vco.SetSampleRate(Cycle(c.rates, b));
        vco.Process(n);
    }

    qc4::ClassicOscillator vco;
    SignalFeed syncFeed, fmFeed;
    float syncValue = 0.0f, fmValue = 0.0f;
    qc4::InputBuffer readers[5];
};

TEST(SpeedEquivalence, VcoWithASteadyIncrementMatchesReadingEverySample) {
    for (const SteadyVcoCase& c : kSteadyVcoCases) {
        SteadyVcoRig fast(c, true), full(c, false);
        const qc4::OutputBuffer* fo[5] = {&fast.vco.outSine, &fast.vco.outTri, &fast.vco.outSaw, &fast.vco.outRect,
                                          &fast.vco.outSub};
        const qc4::OutputBuffer* ro[5] = {&full.vco.outSine, &full.vco.outTri, &full.vco.outSaw, &full.vco.outRect,
                                          &full.vco.outSub};
        for (size_t b = 0; b < 400; ++b) {
            const size_t n = Cycle(c.blockSizes, b);
            fast.Play(c, b, n);
            full.Play(c, b, n);
            for (size_t o = 0; o < 5; ++o) {
                // An output nobody reads owes nothing.
                const size_t count = c.reads(b, o) ? n : 0;
                ASSERT_EQ(std::memcmp(fo[o]->Last()->samples, ro[o]->Last()->samples, count * sizeof(float)), 0)
                    << c.name << ": block " << b << ", output " << o;
            }
            ASSERT_TRUE(fast.vco.SameStateAs(full.vco)) << c.name << ": state after block " << b;
        }
    }
}

// ---- Output effects in silence ---------------------------------------------------------------

// One step of an effect scenario: blocks of signal or silence, with knob settings applied first.
template <class Dsp>
struct EffectStep {
    size_t blocks;
    bool signal;
    std::function<void(Dsp&)> set;
    float steady = 0.0f;   // not 0: the signal blocks hold this one value (left; right its double)
};

// The I/O of each effect DSP, and the switch that stops it from taking its silence shortcut.
struct SaturatorIo {
    using Dsp = qc4::DistortionSaturator;
    static qc4::InputBuffer& In(Dsp& d, int c) { return d.inAudio[c]; }
    static qc4::OutputBuffer& Out(Dsp& d, int c) { return d.outAudio[c]; }
    static void Full(Dsp& d) { d.idleGate.enabled = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.idleGate.Skipped(); }
    static void Leds(const Dsp& d, std::vector<float>& v) {
        for (const qc4::OutputLed& l : d.outEffectLed) v.push_back(l.value);
        for (const qc4::OutputLed& l : d.outShapeLed) v.push_back(l.value);
        v.push_back(d.outHighQualityLed.value);
    }
};
struct SaturatorDcTailIo : SaturatorIo {
    static void Full(Dsp& d) { d.dcTailGate.enabled = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.dcTailGate.Skipped(); }
};
template <class T>
struct StereoIo {
    using Dsp = T;
    static qc4::InputBuffer& In(Dsp& d, int c) { return c == 0 ? d.inAudioLeft : d.inAudioRight; }
    static qc4::OutputBuffer& Out(Dsp& d, int c) { return c == 0 ? d.outAudioLeft : d.outAudioRight; }
    static void Leds(const Dsp&, std::vector<float>&) {}
};
struct ChorusIo : StereoIo<qc4::StandardChorus> {
    static void Full(Dsp& d) { d.shortcutUniformLines = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.TrackingOnlyBlocks(); }
};
struct DelayIo : StereoIo<qc4::StandardDelay> {
    static void Full(Dsp& d) { d.idleGate.enabled = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.idleGate.Skipped(); }
};
struct DelaySteadyFeedIo : StereoIo<qc4::StandardDelay> {
    static void Full(Dsp& d) { d.shortcutSteadyFeed = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.SteadyFeedBlocks(); }
};

struct ReverbIo : StereoIo<qc4::StandardReverb> {
    static void Full(Dsp& d) { d.shortcutSilence = false; }
    static uint64_t Shortcuts(const Dsp& d) { return d.SilentBlocks(); }
};
struct ReverbSteadyIo : ReverbIo {
    static uint64_t Shortcuts(const Dsp& d) { return d.HeldHistoryBlocks() - d.SilentBlocks(); }
};

// Plays the steps into two copies of an effect, one free to take its shortcut and one made to
// process every sample, and compares their outputs (and LEDs) after every block. Returns how many
// blocks the first copy took its shortcut in.
template <class Io>
uint64_t PlayEffectTwins(const char* name, float rate, size_t block, const std::vector<EffectStep<typename Io::Dsp>>& steps,
                         bool secondInputWired = true,
                         const std::function<void(typename Io::Dsp&)>& setUp = nullptr) {
    using Dsp = typename Io::Dsp;
    std::unique_ptr<Dsp> twins[2] = {std::make_unique<Dsp>(rate), std::make_unique<Dsp>(rate)};
    Io::Full(*twins[1]);
    SignalFeed left(55.0f, 440.0f, 8.0f, rate, 6), right(82.0f, 660.0f, 6.0f, rate, 7);
    for (auto& d : twins) {
        if (setUp) setUp(*d);
        Io::In(*d, 0).ReadFrom(&left.buffer);
        if (secondInputWired) Io::In(*d, 1).ReadFrom(&right.buffer);
    }
    size_t b = 0, mismatches = 0;
    for (const EffectStep<Dsp>& step : steps) {
        for (auto& d : twins)
            if (step.set) step.set(*d);
        left.steady = step.steady;
        right.steady = 2.0f * step.steady;
        for (size_t k = 0; k < step.blocks; ++k, ++b) {
            left.Next(block, !step.signal);
            right.Next(block, !step.signal);
            std::vector<float> leds[2];
            for (int t = 0; t < 2; ++t) {
                twins[t]->Process(block);
                Io::Leds(*twins[t], leds[t]);
            }
            bool same = leds[0].size() == leds[1].size() &&
                        std::memcmp(leds[0].data(), leds[1].data(), leds[0].size() * sizeof(float)) == 0;
            for (int c = 0; c < 2; ++c)
                same = same && std::memcmp(Io::Out(*twins[0], c).Last()->samples,
                                           Io::Out(*twins[1], c).Last()->samples, block * sizeof(float)) == 0;
            if (!same && mismatches++ < 5) ADD_FAILURE() << name << ": block " << b << " differs";
        }
    }
    EXPECT_EQ(mismatches, 0u) << name;
    for (auto& d : twins)
        for (int c = 0; c < 2; ++c) Io::In(*d, c).ReadDefault();
    return Io::Shortcuts(*twins[0]);
}

// Sound, then long silence switched off, knobs moved in silence, switched on in silence, sound
// again, a tail left to settle switched on, and quick switching with sound.
template <class Dsp>
std::vector<EffectStep<Dsp>> SilenceScenario(std::function<void(Dsp&, float)> knob) {
    auto on = [](float v) { return [v](Dsp& d) { d.inOnOff.value = v; }; };
    return {
        {300, true, on(10.0f)},
        {100, true, on(0.0f)},
        {6000, false, nullptr},
        {200, false, [knob](Dsp& d) { knob(d, 0.3f); }},
        {3000, false, [knob](Dsp& d) { knob(d, 1.0f); }},
        {1000, false, on(10.0f)},
        {200, true, nullptr},
        {16000, false, nullptr},
        {2000, false, on(0.0f)},
        {100, true, on(10.0f)},
        {3, true, on(0.0f)},
        {3, false, on(10.0f)},
        {400, false, on(0.0f)},
    };
}

// Sound, then a long stretch of one value (as a DC blocker settles on) switched on and off with
// knobs moved, a small change of that value, sound again, and silence.
template <class Dsp>
std::vector<EffectStep<Dsp>> SteadyScenario(std::function<void(Dsp&, float)> knob) {
    auto on = [](float v) { return [v](Dsp& d) { d.inOnOff.value = v; }; };
    const float dc = 1.5e-19f;
    return {
        {300, true, on(10.0f)},
        {12000, true, nullptr, dc},
        {200, true, [knob](Dsp& d) { knob(d, 0.3f); }, dc},
        {6000, true, on(0.0f), dc},
        {3000, true, [knob](Dsp& d) { knob(d, 0.0f); }, dc},
        {3, true, on(10.0f), dc},
        {6000, true, nullptr, std::nextafter(dc, 1.0f)},
        {100, true, nullptr, 0.25f},
        {100, true, nullptr},
        {6000, true, nullptr, 0.25f},
        {2000, false, nullptr},
    };
}

// The distortion's silence scenario, oversampled or not, with or without AC coupling and its
// second input, at a drive that clips: the count of blocks in which the first twin took the
// shortcut that Io switches off in the second.
template <class Io>
uint64_t PlayDistortionTwins(const char* name, float highQuality, float acCoupling, bool secondInput,
                             std::function<void(qc4::DistortionSaturator&, float)> knob) {
    using Dsp = qc4::DistortionSaturator;
    return PlayEffectTwins<Io>(name, 48000.0f, 24, SilenceScenario<Dsp>(knob), secondInput, [&](Dsp& d) {
        d.inHighQuality.value = highQuality;
        d.inACCoupling.value = acCoupling;
        d.inSaturationGain.value = 3.3f;
    });
}

TEST(SpeedEquivalence, DistortionSkippingSilenceMatchesFullProcessing) {
    using Dsp = qc4::DistortionSaturator;
    auto knob = [](Dsp& d, float x) {
        d.inMix.value = 10.0f * x;
        d.inTone.value = x > 0.5f ? 1.2f : 0.0f;   // the tone shelf's own memory as well
    };
    struct Case {
        const char* name;
        float highQuality, acCoupling;
        bool secondInput;
    } cases[] = {{"oversampled", 10.0f, 10.0f, true}, {"plain", 0.0f, 10.0f, true},
                 {"no AC coupling, one input", 10.0f, 0.0f, false}};
    for (const Case& c : cases) {
        const uint64_t skipped =
            PlayDistortionTwins<SaturatorIo>(c.name, c.highQuality, c.acCoupling, c.secondInput, knob);
        EXPECT_GT(skipped, 10000u) << c.name;
    }
}

// After sound the DC blocker's memory settles for thousands of blocks while the rest of the
// chain gives exact zeros: those blocks run the blocker alone. Against a twin that processes
// them in full (both skip the blocks that repeat), through knob moves, switching and sound.
TEST(SpeedEquivalence, DistortionRunningTheDcBlockerAloneMatchesFullProcessing) {
    using Dsp = qc4::DistortionSaturator;
    auto knob = [](Dsp& d, float x) {
        d.inMix.value = 10.0f * x;
        d.inBias.value = x > 0.5f ? 0.0f : 0.5f;   // a bias puts a constant in front of the blocker
    };
    struct Case {
        const char* name;
        float highQuality, acCoupling;
        bool secondInput;
        bool tailRuns;
    } cases[] = {{"oversampled", 10.0f, 10.0f, true, true},
                 {"plain", 0.0f, 10.0f, true, true},
                 {"one input", 10.0f, 10.0f, false, false},
                 {"no AC coupling", 10.0f, 0.0f, true, false}};
    for (const Case& c : cases) {
        const uint64_t tail =
            PlayDistortionTwins<SaturatorDcTailIo>(c.name, c.highQuality, c.acCoupling, c.secondInput, knob);
        if (c.tailRuns)
            EXPECT_GT(tail, 1000u) << c.name;
        else
            EXPECT_EQ(tail, 0u) << c.name;
    }
}

TEST(SpeedEquivalence, ChorusSkippingSilenceMatchesFullProcessing) {
    using Dsp = qc4::StandardChorus;
    auto knob = [](Dsp& d, float x) {
        d.inMix.value = 7.0f * x;
        d.inDepth.value = 0.2f + x;
    };
    const uint64_t skipped = PlayEffectTwins<ChorusIo>("chorus", 48000.0f, 24, SilenceScenario<Dsp>(knob));
    EXPECT_GT(skipped, 10000u);
}

// The output chorus's idle case (no wet level, one value in) and wet levels that need the voices,
// switched off and on over steady stretches.
TEST(SpeedEquivalence, ChorusWithSteadyInputMatchesFullProcessing) {
    using Dsp = qc4::StandardChorus;
    auto knob = [](Dsp& d, float x) { d.inDepth.value = 0.2f + x; };
    for (float mix : {0.0f, 3.0f}) {
        const uint64_t tracked = PlayEffectTwins<ChorusIo>("steady chorus", 48000.0f, 24, SteadyScenario<Dsp>(knob), true,
                                                           [mix](Dsp& d) { d.inMix.value = mix; });
        EXPECT_GT(tracked, mix == 0.0f ? 20000u : 5000u) << mix;
    }
}

TEST(SpeedEquivalence, DelaySkippingSilenceMatchesFullProcessing) {
    using Dsp = qc4::StandardDelay;
    auto knob = [](Dsp& d, float x) {
        d.inWet.value = 10.0f * x;
        d.inFeedback.value = 5.0f * x;
    };
    // Short lines and echoes, so that the echoes die away and the lines fill with their resting
    // value within the scenario.
    for (bool cross : {true, false}) {
        const uint64_t skipped = PlayEffectTwins<DelayIo>(cross ? "cross feedback" : "own feedback", 48000.0f, 24,
                                                          SilenceScenario<Dsp>(knob), true, [cross](Dsp& d) {
                                                              d.Command("MelodicSequencer.SetMaxDelay", 0.3, nullptr);
                                                              d.crossFeedback = cross;
                                                              d.inDelay.value = -6.0f;
                                                          });
        EXPECT_GT(skipped, 5000u) << cross;
    }
}

// Full-length lines (10 s) with a 0.5 s echo and no feedback: the delay settles as soon as the
// last echo has left the stretch it reads, long before the whole line holds one value, and the
// slots it skips over must still hold that value when a longer delay reads them later.
TEST(SpeedEquivalence, DelaySkipsOnceTheStretchItReadsHasSettled) {
    using Dsp = qc4::StandardDelay;
    auto delay = [](float v) { return [v](Dsp& d) { d.inDelay.value = v; }; };
    const std::vector<EffectStep<Dsp>> steps = {
        {300, true, nullptr},
        {3000, false, nullptr},
        {500, false, delay(0.0f)},   // 1 s: reads slots written while the 0.5 s echo was skipped
        {3000, false, nullptr},
        {200, true, delay(-2.0f)},
        {2000, false, nullptr},
    };
    for (bool cross : {true, false}) {
        const uint64_t skipped = PlayEffectTwins<DelayIo>("long lines", 48000.0f, 24, steps, true, [cross](Dsp& d) {
            d.crossFeedback = cross;
            d.inDelay.value = -1.0f;
            d.inFeedback.value = 0.0f;
        });
        // Under 9,000 blocks of 24 samples never fill a line of 2^19 samples with one value.
        EXPECT_GT(skipped, 4000u) << cross;
    }
}

TEST(SpeedEquivalence, DelaySkippingSteadyInputMatchesFullProcessing) {
    using Dsp = qc4::StandardDelay;
    auto knob = [](Dsp& d, float x) { d.inFeedback.value = 5.0f + 4.0f * x; };
    for (float wet : {0.0f, 5.0f}) {
        const uint64_t skipped = PlayEffectTwins<DelayIo>("steady", 48000.0f, 24, SteadyScenario<Dsp>(knob), true,
                                                          [wet](Dsp& d) {
                                                              d.Command("MelodicSequencer.SetMaxDelay", 0.3, nullptr);
                                                              d.crossFeedback = false;
                                                              d.inDelay.value = -6.0f;
                                                              d.inWet.value = wet;
                                                          });
        EXPECT_GT(skipped, 10000u) << wet;
    }
}

// Steady inputs routed by standing gains (and by gains that move, which must step as before),
// into each line and across, with the wet level heard: the steady-feed loop against the routing
// worked out sample by sample. Neither twin skips blocks, so every block compares the loops.
TEST(SpeedEquivalence, DelayWithASteadyFeedMatchesRoutingEverySample) {
    using Dsp = qc4::StandardDelay;
    auto knob = [](Dsp& d, float x) {
        d.inRouting.value = 10.0f * x - 5.0f;
        d.inFeedback.value = 5.0f + 4.0f * x;
    };
    for (bool cross : {true, false}) {
        for (bool legacy : {false, true}) {
            const uint64_t steady = PlayEffectTwins<DelaySteadyFeedIo>(
                "steady feed", 48000.0f, 24, SteadyScenario<Dsp>(knob), true, [cross, legacy](Dsp& d) {
                    d.idleGate.enabled = false;
                    d.Command("MelodicSequencer.SetMaxDelay", 0.3, nullptr);
                    d.Command("MelodicSequencer.SetPanLegacyMode", legacy ? 1.0 : 0.0, nullptr);
                    d.crossFeedback = cross;
                    d.inDelay.value = -6.0f;
                    d.inWet.value = 5.0f;
                    d.inRouting.value = 2.5f;
                });
            EXPECT_GT(steady, 20000u) << cross << legacy;
        }
    }
}

TEST(SpeedEquivalence, ReverbSkippingSilenceMatchesFullProcessing) {
    using Dsp = qc4::StandardReverb;
    auto knob = [](Dsp& d, float x) {
        d.inMix.value = 10.0f * x;
        d.inEarly1Tune.value = 4.0f * x - 2.0f;
    };
    for (float decay : {3.9f, 10.0f}) {
        const uint64_t skipped = PlayEffectTwins<ReverbIo>("reverb", 48000.0f, 24, SilenceScenario<Dsp>(knob), true,
                                                           [decay](Dsp& d) { d.inDecay.value = decay; });
        EXPECT_GT(skipped, 10000u) << decay;
    }
}

// Steady stretches (the value a DC blocker settles on, one ulp above it, a larger one) with the
// reverb switched off as it idles and on, early reflections tuned off their fixed taps.
TEST(SpeedEquivalence, ReverbWithSteadyInputMatchesFullProcessing) {
    using Dsp = qc4::StandardReverb;
    auto knob = [](Dsp& d, float x) {
        d.inMix.value = 10.0f - 7.0f * x;   // wet throughout, so the network is heard
        d.inEarly1Tune.value = 4.0f * x - 1.3f;
    };
    for (float decay : {3.8968291f, 10.0f}) {
        const uint64_t held = PlayEffectTwins<ReverbSteadyIo>("steady reverb", 48000.0f, 64, SteadyScenario<Dsp>(knob),
                                                              true, [decay](Dsp& d) { d.inDecay.value = decay; });
        EXPECT_GT(held, 20000u) << decay;
    }
}

// Renders of the reverb pinned as they were recorded: sound with the knobs moving (decay, damping,
// low cut, size, mix, balance, tunes), silence switched off and on, the alternate decay curve, the
// send curve, one input unwired, and the unflushed arithmetic; outputs and the network's states.
struct ReverbCase {
    const char* name;
    float rate;
    size_t block;
    bool alternateCurve, sendCurve, rightWired, flush;
    uint64_t hash;
};

uint64_t RenderReverb(const ReverbCase& c) {
    qc4::StandardReverb r(c.rate);
    if (c.alternateCurve) r.UseAlternateDecayCurve();
    r.sendMixCurve = c.sendCurve ? 1 : 0;
    r.flushSubnormals = c.flush;
    SignalFeed left(55.0f, 440.0f, 8.0f, c.rate, 11), right(82.0f, 660.0f, 6.0f, c.rate, 12);
    r.inAudioLeft.ReadFrom(&left.buffer);
    if (c.rightWired) r.inAudioRight.ReadFrom(&right.buffer);
    testsupport::OutputHash hash;
    const size_t second = size_t(c.rate) / c.block;
    for (size_t b = 0; b < 6 * second; ++b) {
        const float t = float(b) / float(second);   // seconds
        const bool sound = t < 1.5f || (t >= 4.0f && t < 4.5f);
        r.inOnOff.value = (t >= 2.5f && t < 3.0f) || (t >= 4.2f && t < 4.25f) ? 0.0f : 10.0f;
        r.inDecay.value = t < 1.0f ? 1.0f + 4.0f * t : 3.9f;
        r.inHighFreqCutoff.value = t < 0.8f ? 2.0f + 5.0f * t : 6.0f;
        r.inLowFreqCutoff.value = t < 1.2f ? -4.0f + 2.0f * t : -1.6f;
        r.inSize.value = t < 0.5f ? 1.0f : (t < 3.5f ? 2.5f : 0.5f);
        r.inMix.value = t < 0.7f ? 10.0f * t : 7.0f;
        r.inEarlyLateBalance.value = 5.0f + 4.0f * std::sin(t);
        r.inEarly1Tune.value = t < 2.0f ? 3.0f * std::sin(2.0f * t) : 0.0f;
        r.inEarly2Tune.value = -2.0f * t / 6.0f;
        r.inDiffusion.value = t < 3.0f ? 6.29f : 9.0f;
        left.Next(c.block, !sound);
        right.Next(c.block, !sound);
        r.Process(c.block);
        hash.Add(r.outAudioLeft.Last()->samples, c.block);
        hash.Add(r.outAudioRight.Last()->samples, c.block);
        for (int i = 0; i < 4; ++i) {
            hash.Add(r.LowCutState(i));
            hash.Add(r.DampingState(i));
        }
    }
    r.inAudioLeft.ReadDefault();
    r.inAudioRight.ReadDefault();
    return hash.Value();
}

TEST(SpeedEquivalence, ReverbRendersMatchTheRecordedOnes) {
    const ReverbCase cases[] = {
        {"48 kHz, block 24", 48000.0f, 24, false, false, true, true, 0x0e8dd7181bd1900full},
        {"44.1 kHz, block 64, alternate curve, send curve", 44100.0f, 64, true, true, true, true, 0xcdb24bc80ae529e9ull},
        {"96 kHz, block 17, right unwired", 96000.0f, 17, false, false, false, true, 0xb01e580b1f05a110ull},
        {"48 kHz, block 32, unflushed", 48000.0f, 32, false, true, true, false, 0xa83d6aa5fb0833f3ull},
    };
    for (const ReverbCase& c : cases) {
        const uint64_t hash = RenderReverb(c);
        EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash;
    }
}

// ---- Subnormal numbers in silence -------------------------------------------------------------

bool AnySubnormal(const qc4::StandardReverb& r) {
    for (int i = 0; i < 4; ++i)
        if (std::fpclassify(r.LowCutState(i)) == FP_SUBNORMAL || std::fpclassify(r.DampingState(i)) == FP_SUBNORMAL)
            return true;
    return false;
}

// In silence the reverb's low cut and damping states shrink into subnormal numbers at some
// settings (a high low cut with strong damping), where every operation on them is many times
// slower, and stay there. Flushed, they reach zero instead, and no output sample moves by more
// than 1e-30 from what the unflushed arithmetic gives. At the output reverb's own settings the
// states keep circling around 1e-30 in normal numbers: nothing to flush, nothing changes.
TEST(SpeedEquivalence, ReverbTakesSubnormalStatesAsZeroChangingNothingAbove1e30) {
    struct Case {
        const char* name;
        float rate, decay, size, lowCut, highCut;
        bool subnormalUnflushed;
    } cases[] = {{"short, high low cut, dark", 48000.0f, 0.0f, 1.0f, 2.9f, 2.0f, true},
                 {"long, high low cut, dark", 44100.0f, 10.0f, 3.0f, 2.9f, 2.0f, true},
                 {"output reverb settings", 48000.0f, 3.9f, 1.0f, -2.1244693f, 4.5193868f, false},
                 {"small at 96 kHz", 96000.0f, 1.0f, 0.0f, 0.0f, 6.397131f, true}};
    for (const Case& c : cases) {
        std::unique_ptr<qc4::StandardReverb> r[2] = {std::make_unique<qc4::StandardReverb>(c.rate),
                                                     std::make_unique<qc4::StandardReverb>(c.rate)};
        r[1]->flushSubnormals = false;
        SignalFeed left(55.0f, 440.0f, 8.0f, c.rate, 8), right(82.0f, 660.0f, 6.0f, c.rate, 9);
        for (auto& d : r) {
            d->inDecay.value = c.decay;
            d->inSize.value = c.size;
            d->inLowFreqCutoff.value = c.lowCut;
            d->inHighFreqCutoff.value = c.highCut;
            d->inOnOff.value = 10.0f;
            d->inMix.value = 6.0f;
            d->inAudioLeft.ReadFrom(&left.buffer);
            d->inAudioRight.ReadFrom(&right.buffer);
        }
        const size_t block = 32;
        const size_t second = size_t(c.rate) / block;
        double worst = 0.0;
        bool unflushedSubnormal = false, flushedSubnormal = false;
        // Sound, a long silence, sound again, and a shorter silence.
        const std::pair<size_t, bool> steps[] = {{2 * second, true}, {10 * second, false}, {second, true},
                                                 {5 * second, false}};
        for (const auto& step : steps)
            for (size_t b = 0; b < step.first; ++b) {
                left.Next(block, !step.second);
                right.Next(block, !step.second);
                for (auto& d : r) d->Process(block);
                for (int ch = 0; ch < 2; ++ch) {
                    const float* a = (ch ? r[0]->outAudioRight : r[0]->outAudioLeft).Last()->samples;
                    const float* u = (ch ? r[1]->outAudioRight : r[1]->outAudioLeft).Last()->samples;
                    for (size_t i = 0; i < block; ++i) worst = std::max(worst, std::fabs(double(a[i]) - double(u[i])));
                }
                unflushedSubnormal = unflushedSubnormal || AnySubnormal(*r[1]);
                flushedSubnormal = flushedSubnormal || AnySubnormal(*r[0]);
            }
        EXPECT_LE(worst, 1e-30) << c.name;
        EXPECT_EQ(unflushedSubnormal, c.subnormalUnflushed) << c.name;
        EXPECT_FALSE(flushedSubnormal) << c.name;
        for (auto& d : r) {
            d->inAudioLeft.ReadDefault();
            d->inAudioRight.ReadDefault();
        }
    }
}

// ---- The voice patch through the engine ------------------------------------------------------

struct EngineRun {
    uint64_t left;
    uint64_t right;
};

// A chord, a release into silence long enough for the voices to sleep and the effects to settle,
// then one note with distortion, chorus and delay switched on and turned up, and its release.
EngineRun RenderVoicePatch(bool polyphonic) {
    using namespace Quorvelander;
    std::string text;
    {
        testsupport::StderrCapture quiet;
        text = testsupport::BuildVoicePatch(48000.0, polyphonic, 3.0f, -4.0f);
    }
    Synth engine;
    engine.Initialize(48000.0f);
    std::string message;
    {
        testsupport::StderrCapture quiet;
        EXPECT_EQ(engine.DoSpecialRequest(2400, &text, &message), 1) << message;
    }
    float l[512], r[512];
    float* outs[2] = {l, r};
    testsupport::OutputHash hl, hr;
    float peak = 0.0f;
    auto render = [&](double seconds, const std::vector<std::pair<uint8_t, uint8_t>>& notes, uint8_t status) {
        const int blocks = int(seconds * 48000.0 / 512.0);
        for (int b = 0; b < blocks; ++b) {
            MidiEventList list;
            if (b == 0)
                for (const auto& n : notes) list.Add(0, status, n.first, n.second, 0, 0.0f);
            engine.Process(b == 0 ? &list : nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
            hl.Add(l, 512);
            hr.Add(r, 512);
            for (float v : l) peak = std::max(peak, std::fabs(v));
        }
    };
    SynthState& state = engine.GetRunningDocument()->GetSynthState();
    // The ladders' noise floors are seeded from their addresses; fix them so the render repeats.
    uint32_t seed = 1000;
    for (Module* m : state.GetModulesOfType("LadderFilter2ChV2"))
        for (Module* voice : m->GetVoiceList())
            for (qc4::LadderFilter& ch : static_cast<QuorvelanderModules::LadderFilter*>(voice)->dsp().channels)
                ch.noise = seed += 7919;
    // The reverb stays off: its sound when on is not pinned here (its damping is being corrected
    // separately); its skipping is compared against full processing below instead.
    // The effects' switches and amounts are the Effect Panel's values (the patch hands them over).
    auto effects = [&](float on) {
        const std::set<Module*> panels = state.GetModulesOfType("Effects");
        ASSERT_EQ(panels.size(), 1u);
        Module* panel = *panels.begin();
        for (const char* name : {"Distortion", "Chorus", "Delay"}) {
            panel->SetInputValue(std::string("in") + name + "On", on);
            if (on > 0.0f) panel->SetInputValue(std::string("in") + name + "Amount", 5.0f);
        }
        if (on > 0.0f)
            for (Module* m : state.GetModulesOfType("OutputEffectDelay")) m->SetInputValue("inFeedback", 4.0f);
    };
    effects(0.0f);
    std::vector<std::pair<uint8_t, uint8_t>> chord;
    for (int i = 0; i < (polyphonic ? 8 : 1); ++i) chord.push_back({uint8_t(48 + 3 * i), uint8_t(70 + 5 * i)});
    render(1.5, chord, 0x90);
    render(14.0, chord, 0x80);
    effects(10.0f);
    render(1.0, {{57, 100}}, 0x90);
    render(3.0, {{57, 100}}, 0x80);
    engine.Shutdown();
    EXPECT_GT(peak, 0.05f) << "the render should sound";
    return {hl.Value(), hr.Value()};
}

// Recorded again when the output effects began to follow the Effect Panel: until then the chorus
// ran on its own switch, which starts on, and the amounts ramped from the effects' own values.
TEST(SpeedEquivalence, VoicePatchThroughTheEngineMatchesTheRecordedRender) {
    const EngineRun poly = RenderVoicePatch(true);
    EXPECT_EQ(poly.left, 10054949096613991042ull) << std::hex << "0x" << poly.left;
    EXPECT_EQ(poly.right, 40075004647527516ull) << std::hex << "0x" << poly.right;
    const EngineRun mono = RenderVoicePatch(false);
    EXPECT_EQ(mono.left, 8906054530681677745ull) << std::hex << "0x" << mono.left;
    EXPECT_EQ(mono.right, 8871123091593007159ull) << std::hex << "0x" << mono.right;
}

// ---- Crossfader at a standing position -------------------------------------------------------

// One stretch of a crossfader scenario: blocks at a knob position and curve, with the audio-rate
// position input fed silence, a signal, or nothing, and optionally a step trigger on its first
// block.
struct CrossfadeStep {
    size_t blocks;
    float position, curve;
    enum Modulation { kUnwired, kWiredSilent, kWiredSignal } modulation;
    bool trigger;
};

// Plays the steps into two crossfaders, one blending standing blocks with gains worked out once and
// one blending every sample on its own, and compares outputs, LEDs and switch state each block.
template <size_t In>
void PlayCrossfadeTwins(const char* name, const std::vector<CrossfadeStep>& steps) {
    std::unique_ptr<qc4::Crossfader<2, In>> twins[2] = {std::make_unique<qc4::Crossfader<2, In>>(48000.0f),
                                                        std::make_unique<qc4::Crossfader<2, In>>(48000.0f)};
    twins[1]->blendSteadyBlocks = false;
    std::vector<std::unique_ptr<SignalFeed>> feeds;
    for (size_t k = 0; k < 2 * In; ++k)
        feeds.push_back(std::make_unique<SignalFeed>(40.0f + 13.0f * float(k), 300.0f + 70.0f * float(k), 5.0f,
                                                     48000.0f, uint32_t(20 + k)));
    SignalFeed modulation(3.0f, 7.0f, 0.3f, 48000.0f, 99);
    for (auto& x : twins)
        for (size_t c = 0; c < 2; ++c)
            for (size_t k = 0; k < In; ++k) x->signals[c][k].ReadFrom(&feeds[c * In + k]->buffer);
    const size_t block = 32;
    size_t b = 0, mismatches = 0;
    for (const CrossfadeStep& step : steps) {
        for (auto& x : twins) {
            x->crossfade.value = step.position;
            x->curve.value = step.curve;
            if (step.modulation == CrossfadeStep::kUnwired)
                x->modulation.ReadDefault();
            else
                x->modulation.ReadFrom(&modulation.buffer);
        }
        for (size_t k = 0; k < step.blocks; ++k, ++b) {
            for (auto& f : feeds) f->Next(block, false);
            modulation.Next(block, step.modulation != CrossfadeStep::kWiredSignal);
            for (auto& x : twins) {
                x->stepTrig.value = step.trigger && k == 0 ? 10.0f : 0.0f;
                x->Process(block);
            }
            bool same = true;
            for (size_t c = 0; c < 2; ++c) {
                same = same && std::memcmp(twins[0]->outputs[c].Last()->samples, twins[1]->outputs[c].Last()->samples,
                                           block * sizeof(float)) == 0;
                same = same && qc4::FloatBits(twins[0]->lastPosition[c]) == qc4::FloatBits(twins[1]->lastPosition[c]);
            }
            for (size_t k2 = 0; k2 < In; ++k2)
                same = same && qc4::FloatBits(twins[0]->inputLeds[k2].value) == qc4::FloatBits(twins[1]->inputLeds[k2].value);
            if (!same && mismatches++ < 5) ADD_FAILURE() << name << ": block " << b << " differs";
        }
    }
    EXPECT_EQ(mismatches, 0u) << name;
    for (auto& x : twins) {
        x->modulation.ReadDefault();
        for (size_t c = 0; c < 2; ++c)
            for (size_t k = 0; k < In; ++k) x->signals[c][k].ReadDefault();
    }
}

// Every curve held at positions on and between the inputs, moved (a ramp over a block), with the
// audio-rate position wired silent and sounding, and the switcher stepping and then let go.
TEST(SpeedEquivalence, CrossfaderAtAStandingPositionBlendsAsSampleBySample) {
    using S = CrossfadeStep;
    std::vector<S> steps;
    for (float curve : {0.0f, 1.0f, 2.0f, 3.0f})
        for (float position : {0.0f, 2.5f, 5.0f, 7.3f, 10.0f, -2.0f, 14.0f})
            for (S::Modulation m : {S::kUnwired, S::kWiredSilent, S::kWiredSignal}) steps.push_back({6, position, curve, m, false});
    steps.push_back({4, 5.0f, 0.0f, S::kUnwired, true});
    steps.push_back({40, 5.0f, 0.0f, S::kUnwired, false});
    steps.push_back({3, 8.0f, 1.0f, S::kUnwired, true});
    steps.push_back({10, 2.0f, 2.0f, S::kUnwired, false});
    PlayCrossfadeTwins<2>("two inputs", steps);
    PlayCrossfadeTwins<4>("four inputs", steps);
}

// ---- Output effects nobody hears -------------------------------------------------------------

struct EffectTopologyRender {
    uint64_t left, right;
    bool effectsSilent;   // every output effect's outputs held silence at the end
};

// The effect topology passing a sine through the Input module wired to the Output module, its
// output effects switched on and turned up; with skipUnheard off they process as if heard.
EffectTopologyRender RenderEffectTopology(bool skipUnheard) {
    using namespace Quorvelander;
    RegisterModuleCatalogue();
    Synth engine(true);
    engine.Initialize(48000.0f);
    Document* doc = engine.GetRunningDocument();
    SynthState& state = doc->GetSynthState();
    state.Connect(doc->FindTopRackModule("StereoAudioIn"), "outAudioLeft", doc->GetOutputModule(), "inAudio1");
    state.Connect(doc->FindTopRackModule("StereoAudioIn"), "outAudioRight", doc->GetOutputModule(), "inAudio2");
    using QuorvelanderModules::OutputEffectAudience;
    struct Effect {
        const char* type;
        const char* control;   // turned up so that the effect would sound
        float value;
        OutputEffectAudience& (*audience)(Module*);
    };
    const Effect effects[] = {
        {"OutputEffectDistortion", "inMix", 6.0f,
         [](Module* m) -> OutputEffectAudience& {
             return static_cast<QuorvelanderModules::OutputEffectDistortion*>(m)->audience;
         }},
        {"OutputEffectChorus", "inMix", 5.0f,
         [](Module* m) -> OutputEffectAudience& {
             return static_cast<QuorvelanderModules::OutputEffectChorus*>(m)->audience;
         }},
        {"OutputEffectDelay", "inWet", 5.0f,
         [](Module* m) -> OutputEffectAudience& {
             return static_cast<QuorvelanderModules::OutputEffectDelayModule*>(m)->audience;
         }},
        {"OutputEffectReverb", "inOnOff", 10.0f,
         [](Module* m) -> OutputEffectAudience& {
             return static_cast<QuorvelanderModules::OutputEffectReverbModule*>(m)->audience;
         }},
    };
    for (const Effect& e : effects) {
        const std::set<Module*> found = state.GetModulesOfType(e.type);
        EXPECT_EQ(found.size(), 1u) << e.type;
        for (Module* m : found) {
            e.audience(m).skipUnheard = skipUnheard;
            m->SetInputValue(e.control, e.value);
        }
    }
    float in[512], l[512], r[512];
    float* ins[2] = {in, in};
    float* outs[2] = {l, r};
    testsupport::OutputHash hl, hr;
    float phase = 0.0f;
    for (int b = 0; b < 200; ++b) {
        for (float& x : in) {
            phase += 0.0573f;
            x = 0.3f * std::sin(phase);
        }
        engine.Process(nullptr, 0, ins, outs, 512, 2, 2, nullptr);
        hl.Add(l, 512);
        hr.Add(r, 512);
    }
    bool silent = true;
    for (const char* type : {"OutputEffectDistortion", "OutputEffectChorus", "OutputEffectDelay", "OutputEffectReverb"})
        for (Module* m : state.GetModulesOfType(type))
            for (const char* name : {"outAudioLeft", "outAudioRight", "outAudio1", "outAudio2"})
                if (const Module::AudioOutputEntry* o = m->FindAudioOutput(name))
                    for (float v : o->buffer->Last()->samples) silent = silent && qc4::FloatBits(v) == 0;
    engine.Shutdown();
    return {hl.Value(), hr.Value(), silent};
}

// In the effect topology the output effects feed nothing: left out, they change no output sample.
TEST(SpeedEquivalence, EffectTopologyLeavesItsUnheardOutputEffectsOut) {
    const EffectTopologyRender skipped = RenderEffectTopology(true);
    const EffectTopologyRender full = RenderEffectTopology(false);
    EXPECT_EQ(skipped.left, full.left);
    EXPECT_EQ(skipped.right, full.right);
    EXPECT_TRUE(skipped.effectsSilent) << "the unheard effects should not have run";
    EXPECT_FALSE(full.effectsSilent) << "the effects processing as if heard should have sounded";
}


// ---- Limiter at rest -------------------------------------------------------------------------

// Loud passages (limited), long quiet ones (the envelope settles on its resting state, where
// blocks work out one gain), the limiter switched in and out, threshold and release moved, and
// samples that are not finite; twins compared block by block, gain and LEDs included.
TEST(SpeedEquivalence, LimiterAtRestGivesTheSamplesOfTheSteppedEnvelope) {
    struct Step {
        size_t blocks;
        float amplitude;   // of the feed; 0 is exact silence
        float active, threshold, release;
        float poison;      // a sample value dropped into the first block, or 0
    };
    const Step steps[] = {
        {400, 30.0f, 10.0f, -0.5f, -1.321928f, 0.0f},
        {9000, 3.0f, 10.0f, -0.5f, -1.321928f, 0.0f},
        {3, 40.0f, 10.0f, -0.5f, -1.321928f, 0.0f},
        {2500, 0.0f, 10.0f, -0.5f, -1.321928f, 0.0f},
        {200, 5.0f, 0.0f, -0.5f, -1.321928f, 0.0f},
        {200, 5.0f, 10.0f, -2.0f, -3.0f, 0.0f},
        {3000, 5.0f, 10.0f, 3.0f, -3.0f, 0.0f},
        {10, 5.0f, 10.0f, 3.0f, -3.0f, INFINITY},
        {10, 5.0f, 10.0f, 3.0f, -3.0f, NAN},
        {300, 5.0f, 10.0f, 3.0f, -3.0f, 0.0f},
        {6000, 0.0f, 10.0f, 3.0f, -3.0f, 0.0f},
        {100, 5.0f, 10.0f, 3.0f, -3.0f, 0.0f},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        std::unique_ptr<qc4::OutputLevelLimiter<2>> twins[2] = {std::make_unique<qc4::OutputLevelLimiter<2>>(rate),
                                                                std::make_unique<qc4::OutputLevelLimiter<2>>(rate)};
        twins[1]->shortcutRest = false;
        SignalFeed feed[2] = {SignalFeed(50.0f, 440.0f, 1.0f, rate, 11), SignalFeed(70.0f, 550.0f, 1.0f, rate, 12)};
        qc4::OutputBuffer scaled[2];
        for (auto& d : twins)
            for (int c = 0; c < 2; ++c) d->inputs[c].ReadFrom(&scaled[c]);
        const size_t block = 64;
        size_t b = 0, mismatches = 0;
        for (const Step& step : steps)
            for (size_t k = 0; k < step.blocks; ++k, ++b) {
                for (int c = 0; c < 2; ++c) {
                    feed[c].Next(block, step.amplitude == 0.0f);
                    float* y = scaled[c].BeginWrite(block);
                    for (size_t i = 0; i < block; ++i) y[i] = step.amplitude * feed[c].buffer.samples[i];
                    if (k == 0 && step.poison != 0.0f) y[7] = step.poison;
                }
                for (auto& d : twins) {
                    d->active.value = step.active;
                    d->threshold.value = step.threshold;
                    d->release.value = step.release;
                    d->Process(block);
                }
                bool same = qc4::FloatBits(twins[0]->limitingLed.value) == qc4::FloatBits(twins[1]->limitingLed.value) &&
                            qc4::FloatBits(twins[0]->overLed.value) == qc4::FloatBits(twins[1]->overLed.value);
                for (int c = 0; c < 2; ++c)
                    same = same && std::memcmp(twins[0]->outputs[c].Last()->samples, twins[1]->outputs[c].Last()->samples,
                                               block * sizeof(float)) == 0;
                if (!same && mismatches++ < 5) ADD_FAILURE() << rate << ": block " << b << " differs";
            }
        EXPECT_EQ(mismatches, 0u) << rate;
        EXPECT_GT(twins[0]->RestBlocks(), 1000u) << rate;
        // The silent stretch (zeros of both signs) settles and then only writes silence.
        EXPECT_GT(twins[0]->SilentBlocks(), 1000u) << rate;
        EXPECT_EQ(twins[1]->RestBlocks(), 0u) << rate;
        for (auto& d : twins)
            for (int c = 0; c < 2; ++c) d->inputs[c].ReadDefault();
    }
}

// A release that only steps the envelope (every gain 1) is worked out from the two ends of the
// block; one that gives gains a shade from 1 skips the power. Twins, one stepping every sample,
// go from an instance just opened or a loud passage into silence or quiet sound, with releases
// on either side of where the step stops being monotonic, then a loud probe whose gains show any
// envelope state that went astray.
TEST(SpeedEquivalence, LimiterReleaseStepsTheEnvelopeOfTheSteppedOne) {
    enum class Shortcut { kTaken, kNever, kEither };
    struct Case {
        float rate;
        size_t block;
        float release;
        size_t loudBlocks;     // before the release; 0 starts from an instance just opened
        size_t releaseBlocks;
        float quiet;           // amplitude through the release; 0 is exact silence
        Shortcut shortcut;
    };
    // At 48 kHz a1 passes 0 for a release near 2^-15.76 s.
    const Case cases[] = {
        {48000.0f, 24, -1.321928f, 0, 3000, 0.0f, Shortcut::kTaken},
        {44100.0f, 24, -1.321928f, 0, 3000, 0.0f, Shortcut::kTaken},
        {48000.0f, 1, -1.321928f, 0, 9000, 0.0f, Shortcut::kTaken},
        {48000.0f, 3, -1.321928f, 0, 4000, 0.0f, Shortcut::kTaken},
        {48000.0f, 5, -1.321928f, 0, 4000, 2.0f, Shortcut::kTaken},
        {48000.0f, 64, -1.321928f, 0, 2000, 3.0f, Shortcut::kTaken},
        {48000.0f, 24, -5.0f, 300, 8000, 0.0f, Shortcut::kTaken},
        {44100.0f, 7, -5.0f, 300, 20000, 1.0f, Shortcut::kTaken},
        {48000.0f, 24, 3.0f, 100, 2000, 0.0f, Shortcut::kEither},
        {48000.0f, 24, -15.5f, 50, 500, 0.0f, Shortcut::kEither},
        {48000.0f, 24, -16.5f, 50, 500, 2.0f, Shortcut::kNever},
    };
    const size_t probeBlocks = 40;
    for (const Case& c : cases) {
        std::unique_ptr<qc4::OutputLevelLimiter<2>> twins[2] = {std::make_unique<qc4::OutputLevelLimiter<2>>(c.rate),
                                                                std::make_unique<qc4::OutputLevelLimiter<2>>(c.rate)};
        twins[1]->shortcutRest = false;
        SignalFeed feed[2] = {SignalFeed(50.0f, 440.0f, 1.0f, c.rate, 21), SignalFeed(70.0f, 550.0f, 1.0f, c.rate, 22)};
        qc4::OutputBuffer scaled[2];
        for (auto& d : twins) {
            d->release.value = c.release;
            for (int ch = 0; ch < 2; ++ch) d->inputs[ch].ReadFrom(&scaled[ch]);
        }
        const size_t blocks = c.loudBlocks + c.releaseBlocks + probeBlocks;
        size_t mismatches = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const bool releasing = b >= c.loudBlocks && b < c.loudBlocks + c.releaseBlocks;
            const float amplitude = releasing ? c.quiet : 30.0f;
            for (int ch = 0; ch < 2; ++ch) {
                feed[ch].Next(c.block, amplitude == 0.0f);
                float* y = scaled[ch].BeginWrite(c.block);
                for (size_t i = 0; i < c.block; ++i) y[i] = amplitude * feed[ch].buffer.samples[i];
            }
            for (auto& d : twins) d->Process(c.block);
            bool same = qc4::FloatBits(twins[0]->limitingLed.value) == qc4::FloatBits(twins[1]->limitingLed.value) &&
                        qc4::FloatBits(twins[0]->overLed.value) == qc4::FloatBits(twins[1]->overLed.value);
            for (int ch = 0; ch < 2; ++ch)
                same = same && std::memcmp(twins[0]->outputs[ch].Last()->samples, twins[1]->outputs[ch].Last()->samples,
                                           c.block * sizeof(float)) == 0;
            if (!same && mismatches++ < 5)
                ADD_FAILURE() << c.rate << " Hz, block " << c.block << ", release " << c.release << ": block " << b
                              << " differs";
        }
        EXPECT_EQ(mismatches, 0u) << c.rate << " Hz, block " << c.block << ", release " << c.release;
        // A release stepping monotonically (a1 at or below 0) takes the shortcut once its gains
        // are 1; one with a1 above 0 never does.
        if (c.shortcut == Shortcut::kTaken) EXPECT_GT(twins[0]->UnitySteps(), 0u) << c.rate << " Hz, release " << c.release;
        if (c.shortcut == Shortcut::kNever) EXPECT_EQ(twins[0]->UnitySteps(), 0u) << c.rate << " Hz, release " << c.release;
        EXPECT_EQ(twins[1]->UnitySteps(), 0u);
        for (auto& d : twins)
            for (int ch = 0; ch < 2; ++ch) d->inputs[ch].ReadDefault();
    }
}

// Envelopes just above 1 take a gain of 1 without the power: the power's own gain, rounded to
// single precision, must be 1 for every one of them, and differ from 1 not far above.
TEST(SpeedEquivalence, LimiterGainLeavesOutOnlyPowersThatRoundToOne) {
    std::vector<double> envs = {1.0, std::nextafter(1.0, 2.0), qc4::kUnityGainEnvelope,
                                std::nextafter(qc4::kUnityGainEnvelope, 2.0), 1.0 + 0x1p-26, 1.0 + 0x1p-25,
                                1.0 + 0x1p-24, 1.5, 25.0, 1e30};
    Lcg lcg{77};
    for (int i = 0; i < 20000; ++i) {
        // Spread evenly over the exponents of the distance from 1, from 2^-52 to 2^-16.
        const double u = 0.5 + 0.5 * double(lcg.Next());
        envs.push_back(1.0 + std::exp2(-52.0 + 36.0 * u));
    }
    size_t differing = 0, belowOne = 0;
    for (double env : envs) {
        const float power = float(std::pow(env, -0.984375));
        if (qc4::FloatBits(qc4::LimiterGain(env)) != qc4::FloatBits(power) && differing++ < 5)
            ADD_FAILURE() << "envelope 1 + " << (env - 1.0);
        if (power < 1.0f) ++belowOne;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(belowOne, 3000u) << "the sweep should reach envelopes whose gain is below 1";
}

// Every envelope's gain is the library's power rounded to single precision, whichever way it was
// worked out: over the whole range of the quick power and past it, at the edges of its octaves
// and segments, and where the power lies next to a midpoint between two floats, so that the
// quick power cannot tell the rounding and must hand the envelope to the library.
TEST(SpeedEquivalence, LimiterGainIsTheLibraryPowerRoundedToSinglePrecision) {
    std::vector<double> envs = {2.0, 0x1p63, std::nextafter(0x1p64, 0.0), 0x1p64, 0x1p80, 1e300,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()};
    for (int k = 0; k < 64; ++k)
        for (int j = 0; j <= 128; ++j) {
            const double edge = std::ldexp(1.0 + j / 128.0, k);
            envs.push_back(edge);
            envs.push_back(std::nextafter(edge, 0.0));
            envs.push_back(std::nextafter(edge, 1e300));
        }
    uint64_t state = 2026;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1p-53;
    };
    for (int i = 0; i < 400000; ++i) envs.push_back(std::exp2(70.0 * uniform()));   // every octave alike
    for (int i = 0; i < 400000; ++i) envs.push_back(1.0 + 8.0 * uniform());         // where a limiter works
    // Envelopes whose power falls on a midpoint between two floats of (2^-63, 1).
    size_t midpoints = 0;
    for (int i = 0; i < 20000; ++i) {
        const float low = float(std::exp2(-63.0 * uniform()));
        const double middle = 0.5 * (double(low) + double(std::nextafter(low, 1.0f)));
        const double env = std::pow(middle, 1.0 / qc4::kLimiterGainPower);
        float quick;
        if (env > qc4::kUnityGainEnvelope && env < 0x1p64 && !qc4::QuickLimiterGain(env, &quick)) ++midpoints;
        envs.push_back(env);
    }
    EXPECT_GT(midpoints, 10000u) << "the quick power should hand envelopes next to a midpoint to the library";
    size_t differing = 0;
    for (double env : envs) {
        if (!(env > qc4::kUnityGainEnvelope)) continue;
        const float library = float(std::pow(env, qc4::kLimiterGainPower));
        if (qc4::FloatBits(qc4::LimiterGain(env)) != qc4::FloatBits(library) && differing++ < 5)
            ADD_FAILURE() << "envelope " << env;
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace
