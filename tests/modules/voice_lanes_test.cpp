// The voice DSPs' lane forms (several voices side by side) against the same voices processed one
// after another, bit for bit: every output sample, the LEDs and the state carried to the next
// block. Each voice of a run has its own pitch, cutoff, resonance and wiring, its knobs jump
// mid-run, some voices are reset mid-run, and every voice count from 1 to 8 is played so that
// full groups of four, partial groups and lone voices all occur.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/envelopes/vca.h"
#include "modules/filters/ladder_filter.h"
#include "quillcore4/envelopes/qc4_multichannel_vca.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "quillcore4/generators/qc4_classic_vco.h"
#include "support/test_support.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Every count of one or two groups of four lanes, and more voices than one pass takes.
constexpr size_t kVoiceCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 20};
// Voices past the eighth repeat the scripts of the first eight (with their own noise).
constexpr size_t kScripts = 8;
// A single sample, the engine's block and the largest block.
constexpr size_t kBlockSizes[] = {1, 24, 256};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// First sample (of n) where two blocks differ in their bits, or -1.
int FirstDifference(const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!SameBits(a[i], b[i])) return int(i);
    return -1;
}

// A sawtooth of period `period` samples and the given level, t samples in.
float Saw(size_t t, size_t period, float level) {
    return level * (float(t % period) / float(period) * 2.0f - 1.0f);
}

// ---- Ladder filter ---------------------------------------------------------------------------

using Ladder = qc4::MultiChannelLadderFilter<2>;

// What voice v's inputs carry in block b: shared by both twins, written once per block.
struct LadderFeeds {
    qc4::OutputBuffer audio1, audio2, fm;
    qc4::InputVar fmValue{nullptr, 0.0f};

    void Write(size_t v, size_t b, size_t n, size_t played) {
        float* x1 = audio1.BeginWrite(n);
        float* x2 = audio2.BeginWrite(n);
        float* m = fm.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = played + i;
            // Voice 4's input goes bad for one block: the lanes must keep its NaN apart.
            x1[i] = v == 4 && b == 7 ? (i % 2 ? kNaN : -kInf) : Saw(t, 37 + 11 * v, 5.0f);
            x2[i] = Saw(t, 53 + 5 * v, 3.0f);
            m[i] = Saw(t, 29, 2.0f);
        }
        fmValue.value = 0.25f * float(b % 4);
    }
};

// Voice v's wiring and knobs at block b; the twins set the same. Voices differ in cutoff,
// resonance (none, some and full in one group), slope and drive; knobs jump every few blocks.
void SetLadderVoice(Ladder& f, LadderFeeds& feeds, size_t v, size_t b) {
    // The resonant voices sit high, where a Newton step's change reaches the last stage.
    const float cutoffs[] = {5.0f, 4.2f, 1.0f, 5.5f, 0.0f, 3.0f, 4.8f, -2.0f};
    f.cutoff.value = cutoffs[v] - (b >= 10 ? 1.5f : 0.0f);
    const float emphases[] = {4.0f, 6.0f, 0.0f, 10.75f, 0.0f, 2.0f, 9.0f, 0.0f};
    // Late in the run the feedback goes, first on odd voices, then on all but voice 7, which
    // gains some: groups of lanes with and without feedback meet in every combination.
    if (b >= 18)
        f.emphasis.value = v == 7 ? 5.0f : 0.0f;
    else
        f.emphasis.value = b >= 15 && v % 2 ? 0.0f : emphases[v];
    // Voice 5's slope moves every block (a ramp across each block); the others hold their own.
    f.slope.value = v == 5 ? float(b % 7) * 2.0f - 1.0f : float(v) * 1.3f;
    f.drive.value = v == 6 && b >= 12 ? 4.0f : 0.0f;
    f.outputGain.value = v == 1 && (b / 4) % 2 ? 1.0f : 0.0f;
    // Voice 3 drives its full resonance into the saturating stage, where Newton steps overshoot.
    f.inputGain.value = v == 7 ? 0.5f : (v == 3 ? 3.0f : 0.0f);
    // Voice 2 has audio FM (a per-sample coefficient), voice 6 one FM value per block.
    f.fmAmount.value = v == 2 || v == 6 ? 4.0f : 0.0f;
    if (b == 0) {
        f.channels[0].in.ReadFrom(&feeds.audio1);
        // Voice 3 filters two channels; voice 0's second channel comes and goes.
        if (v == 3) f.channels[1].in.ReadFrom(&feeds.audio2);
        if (v == 2) f.fm.ReadFrom(&feeds.fm);
        if (v == 6) f.fm.variableInput = &feeds.fmValue;
    }
    if (v == 0 && b % 9 == 4) f.channels[1].in.ReadFrom(&feeds.audio2);
    if (v == 0 && b % 9 == 8) f.channels[1].in.ReadDefault();
}

// One set of voices, all with fixed noise seeds (the seed comes from an address otherwise).
// Which outputs voice v's channel c has readers on (k: morph, 24, 18, 12, 6 dB).
using ReadPattern = std::function<bool(size_t v, size_t c, size_t k)>;

// The twin test's mix: some voices read all, some only channel 1's 24 dB output (as the voice
// patch), some the second channel and the morph output.
bool MixedReads(size_t v, size_t c, size_t k) { return v % 3 == 0 || (v % 3 == 1 ? c == 0 && k == 1 : c == 1 || k == 0); }

struct LadderVoices {
    explicit LadderVoices(size_t count, const ReadPattern& read = MixedReads) {
        for (size_t v = 0; v < count; ++v) {
            voices.push_back(std::make_unique<Ladder>(48000.0f));
            for (size_t c = 0; c < 2; ++c) voices[v]->channels[c].noise = uint32_t(1000 + 77 * v + c);
            // Voice 7 starts far from its last stage: several Newton steps per sample.
            if (v % kScripts == 7) voices[v]->channels[0].y = 3e8f;
            // The compared outputs are held by readers, as wires would hold them; some voices
            // leave outputs unread (the filter does not write those), as the voice patch
            // reads only channel 1's 24 dB output.
            for (size_t c = 0; c < 2; ++c) {
                qc4::LadderFilter& ch = voices[v]->channels[c];
                qc4::OutputBuffer* outs[5] = {&ch.outMorph, &ch.out24, &ch.out18, &ch.out12, &ch.out6};
                for (size_t k = 0; k < 5; ++k) {
                    if (!read(v, c, k)) continue;
                    readers.push_back(std::make_unique<qc4::InputBuffer>());
                    readers.back()->ReadFrom(outs[k]);
                }
            }
        }
    }
    ~LadderVoices() {
        for (auto& r : readers) r->ReadDefault();
        for (auto& f : voices) {
            f->fm.variableInput = nullptr;
            for (auto& ch : f->channels) ch.in.ReadDefault();
            f->fm.ReadDefault();
        }
    }
    std::vector<Ladder*> Pointers() {
        std::vector<Ladder*> p;
        for (auto& f : voices) p.push_back(f.get());
        return p;
    }
    std::vector<std::unique_ptr<Ladder>> voices;
    std::vector<std::unique_ptr<qc4::InputBuffer>> readers;
};

// Every output sample (an unread one stands unwritten in both), both LEDs and the carried state
// of voice v's two twins.
void ExpectSameLadder(const Ladder& a, const Ladder& b, size_t n, const char* where) {
    for (size_t c = 0; c < 2; ++c) {
        const qc4::LadderFilter& x = a.channels[c];
        const qc4::LadderFilter& y = b.channels[c];
        const qc4::OutputBuffer* xo[] = {&x.outMorph, &x.out24, &x.out18, &x.out12, &x.out6};
        const qc4::OutputBuffer* yo[] = {&y.outMorph, &y.out24, &y.out18, &y.out12, &y.out6};
        for (size_t k = 0; k < 5; ++k) {
            ASSERT_EQ(xo[k]->Last()->frames, yo[k]->Last()->frames) << where << ", channel " << c << ", output " << k;
            const int at = FirstDifference(xo[k]->Last()->samples, yo[k]->Last()->samples, n);
            ASSERT_EQ(at, -1) << where << ", channel " << c << ", output " << k << ", sample " << at;
        }
        const float xs[] = {x.s1, x.s2, x.s3, x.s4, x.y, x.fmZ, x.clipLed.value};
        const float ys[] = {y.s1, y.s2, y.s3, y.s4, y.y, y.fmZ, y.clipLed.value};
        ASSERT_EQ(FirstDifference(xs, ys, 7), -1) << where << ", channel " << c << ": state";
        ASSERT_EQ(x.noise, y.noise) << where << ", channel " << c << ": noise";
    }
    ASSERT_TRUE(SameBits(a.clipLed.value, b.clipLed.value)) << where << ": clip LED";
}

// One block of n samples: each voice alone, then all of them in lanes; expects each voice's twins
// alike, labelled with what, the voice and the block.
void PlayLadderBlock(LadderVoices& alone, LadderVoices& lanes, std::vector<Ladder*>& laned, size_t n,
                     const std::string& what, size_t block) {
    for (auto& f : alone.voices) f->Process(n);
    Ladder::ProcessVoices(laned.data(), laned.size(), n);
    for (size_t v = 0; v < alone.voices.size(); ++v) {
        const std::string where = what + ", voice " + std::to_string(v) + ", block " + std::to_string(block);
        ExpectSameLadder(*alone.voices[v], *lanes.voices[v], n, where.c_str());
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(VoiceLanes, LadderLanesMatchEachVoiceProcessedAlone) {
    for (size_t n : kBlockSizes) {
        for (size_t count : kVoiceCounts) {
            std::vector<LadderFeeds> feeds(count);   // outlives the voices that read it
            LadderVoices alone(count), lanes(count);
            std::vector<Ladder*> laned = lanes.Pointers();
            size_t played = 0;
            for (size_t b = 0; b < 24; ++b) {
                for (size_t v = 0; v < count; ++v) {
                    feeds[v].Write(v % kScripts, b, n, played);
                    SetLadderVoice(*alone.voices[v], feeds[v], v % kScripts, b);
                    SetLadderVoice(*lanes.voices[v], feeds[v], v % kScripts, b);
                    // A voice taken over by a new note starts from rest.
                    if (v == 1 && b == 9) {
                        alone.voices[v]->Reset();
                        lanes.voices[v]->Reset();
                    }
                }
                PlayLadderBlock(alone, lanes, laned, n,
                                "block size " + std::to_string(n) + ", " + std::to_string(count) + " voices", b);
                if (HasFatalFailure()) return;
                played += n;
            }
        }
    }
}

// Groups of lanes without feedback take a shorter Newton form while every lane's estimate stays
// finite and settles within two passes; one lane leaving it sends its whole group back to the
// general loop for that sample. In each case one voice leaves it, and that voice takes every
// lane position of one and two groups in turn; the others play on.
TEST(VoiceLanes, LadderGroupsWithoutFeedbackMatchWhenOneLaneLeavesTheShortForm) {
    struct Case {
        const char* what;
        float estimate;   // the odd voice's estimate before block 4 (0: the one it reached)
        float badInput;   // the odd voice's input during block 5 (0: its sawtooth)
        bool silent;           // every voice's input is silence (the noise floor alone)
    };
    const Case cases[] = {
        {"an estimate far from its stages (many passes)", 3e8f, 0.0f, false},
        {"an infinite estimate", kInf, 0.0f, false},
        {"a NaN input block", 0.0f, kNaN, false},
        {"an infinite input block", 0.0f, -kInf, false},
        {"silence, every lane settled after one pass", 0.0f, 0.0f, true},
    };
    constexpr size_t n = 24;
    for (const Case& c : cases) {
        for (size_t count = 1; count <= 8; ++count) {
            for (size_t odd = 0; odd < count; ++odd) {
                std::vector<LadderFeeds> feeds(count);
                LadderVoices alone(count), lanes(count);
                std::vector<Ladder*> laned = lanes.Pointers();
                for (LadderVoices* twin : {&alone, &lanes}) {
                    for (size_t v = 0; v < count; ++v) {
                        Ladder& f = *twin->voices[v];
                        f.channels[0].in.ReadFrom(&feeds[v].audio1);
                        f.cutoff.value = 5.0f - 0.7f * float(v);
                        f.emphasis.value = 0.0f;
                        f.slope.value = float(v % 4) * 2.5f;
                    }
                }
                size_t played = 0;
                // The first blocks bring the FM smoothing to rest: from then on the voices share lanes.
                for (size_t b = 0; b < 8; ++b) {
                    if (b == 4 && c.estimate != 0.0f) {
                        alone.voices[odd]->channels[0].y = c.estimate;
                        lanes.voices[odd]->channels[0].y = c.estimate;
                    }
                    for (size_t v = 0; v < count; ++v) {
                        float* x = feeds[v].audio1.BeginWrite(n);
                        for (size_t i = 0; i < n; ++i) {
                            const bool bad = v == odd && b == 5 && c.badInput != 0.0f;
                            x[i] = c.silent ? 0.0f : (bad ? c.badInput : Saw(played + i, 19 + 7 * v, 4.0f));
                        }
                    }
                    PlayLadderBlock(alone, lanes, laned, n,
                                    std::string(c.what) + ", " + std::to_string(count) + " voices, odd voice " +
                                        std::to_string(odd),
                                    b);
                    if (HasFatalFailure()) return;
                    played += n;
                }
            }
        }
    }
}

// The lanes form only the outputs some lane's reader sees, and take a shorter way when that is
// one output: every voice reading one given output, two of them, or none, against the voices
// processed alone.
TEST(VoiceLanes, LadderLanesWriteTheOutputsTheirReadersSee) {
    struct Case {
        const char* what;
        ReadPattern read;
    };
    const Case cases[] = {
        {"the morph output only", [](size_t, size_t c, size_t k) { return c == 0 && k == 0; }},
        {"the 24 dB output only", [](size_t, size_t c, size_t k) { return c == 0 && k == 1; }},
        {"the 18 dB output only", [](size_t, size_t c, size_t k) { return c == 0 && k == 2; }},
        {"the 12 dB output only", [](size_t, size_t c, size_t k) { return c == 0 && k == 3; }},
        {"the 6 dB output only", [](size_t, size_t c, size_t k) { return c == 0 && k == 4; }},
        {"the 24 dB output, and the 6 dB one on odd voices",
         [](size_t v, size_t c, size_t k) { return c == 0 && (k == 1 || (k == 4 && v % 2)); }},
        {"no output", [](size_t, size_t, size_t) { return false; }},
    };
    constexpr size_t n = 24;
    for (const Case& c : cases) {
        for (size_t count : {4, 7, 8}) {
            std::vector<LadderFeeds> feeds(count);
            LadderVoices alone(count, c.read), lanes(count, c.read);
            std::vector<Ladder*> laned = lanes.Pointers();
            size_t played = 0;
            for (size_t b = 0; b < 20; ++b) {
                for (size_t v = 0; v < count; ++v) {
                    feeds[v].Write(v % kScripts, b, n, played);
                    SetLadderVoice(*alone.voices[v], feeds[v], v % kScripts, b);
                    SetLadderVoice(*lanes.voices[v], feeds[v], v % kScripts, b);
                }
                PlayLadderBlock(alone, lanes, laned, n, std::string(c.what) + ", " + std::to_string(count) + " voices",
                                b);
                if (HasFatalFailure()) return;
                played += n;
            }
        }
    }
}

// The voice patch's chord: every voice holds one still slope and only its 24 dB outputs are read,
// so both groups of lanes take the loop made for that band; one voice (in the first group or the
// second) moving to another band, or also read at its 6 dB output, sends them back to the loop
// that chooses per sample. That voice drives its full resonance hard, so its morph level (and
// with it the band) shows on the clip LED.
TEST(VoiceLanes, LadderChordOnOneStillBandMatchesEachVoiceAlone) {
    struct Case {
        const char* what;
        float slope;         // every voice's slope (the morph position is 0.3 of it)
        size_t odd;          // the voice that leaves it
        float oddSlope;      // that voice's slope from block 10 on
        bool oddReadsSix;    // that voice's 6 dB output is read too
    };
    const Case cases[] = {
        {"all on the first band", 1.0f, 3, 1.0f, false},
        {"all on the second band", 5.0f, 3, 5.0f, false},
        {"all on the third band", 8.0f, 3, 8.0f, false},
        {"the first band, then voice 3 on the second", 1.0f, 3, 5.0f, false},
        {"the first band, then voice 7 on the second", 1.0f, 7, 5.0f, false},
        {"the second band, then voice 3 on the third", 5.0f, 3, 8.0f, false},
        {"the second band, then voice 7 on the third", 5.0f, 7, 8.0f, false},
        {"the third band, then voice 3 on the first", 8.0f, 3, 1.0f, false},
        {"the third band, then voice 7 on the first", 8.0f, 7, 1.0f, false},
        {"the second band, voice 3 read at 6 dB too", 5.0f, 3, 5.0f, true},
        {"the second band, voice 7 read at 6 dB too", 5.0f, 7, 5.0f, true},
    };
    constexpr size_t n = 24;
    for (const Case& c : cases) {
        const ReadPattern reads = [&c](size_t v, size_t ch, size_t k) {
            return k == 1 || (c.oddReadsSix && v == c.odd && ch == 0 && k == 4);
        };
        for (size_t count : {5, 8}) {
            std::vector<LadderFeeds> feeds(count);
            LadderVoices alone(count, reads), lanes(count, reads);
            std::vector<Ladder*> laned = lanes.Pointers();
            size_t played = 0;
            for (size_t b = 0; b < 20; ++b) {
                for (size_t v = 0; v < count; ++v) {
                    feeds[v].Write(v % kScripts, b, n, played);
                    for (Ladder* f : {alone.voices[v].get(), lanes.voices[v].get()}) {
                        SetLadderVoice(*f, feeds[v], v % kScripts, b);
                        f->slope.value = v == c.odd && b >= 10 ? c.oddSlope : c.slope;
                        if (v == c.odd) {
                            f->cutoff.value = 5.5f;
                            f->emphasis.value = 10.75f;
                            f->inputGain.value = 3.0f;
                        }
                    }
                }
                PlayLadderBlock(alone, lanes, laned, n, std::string(c.what) + ", " + std::to_string(count) + " voices",
                                b);
                if (HasFatalFailure()) return;
                played += n;
            }
        }
    }
}

// ---- VCA -------------------------------------------------------------------------------------

using Vca = qc4::MultiChannelVCA<2>;

// Voice v's signals and amplitudes: each voice its own signal and envelope-like amplitude.
struct VcaFeeds {
    qc4::OutputBuffer signal1, signal2, amplitude1, amplitude2;
    qc4::InputVar amplitudeValue{nullptr, 0.0f};
    qc4::InputVar envelopeValue{nullptr, 0.0f};   // an envelope's one value per block

    void Write(size_t v, size_t b, size_t n, size_t played) {
        float* x1 = signal1.BeginWrite(n);
        float* x2 = signal2.BeginWrite(n);
        float* a1 = amplitude1.BeginWrite(n);
        float* a2 = amplitude2.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = played + i;
            x1[i] = v == 6 && b == 5 ? kNaN : Saw(t, 41 + 7 * v, 8.0f);
            x2[i] = Saw(t, 23 + 3 * v, 60.0f);   // loud enough for the output limit
            // An attack, a decay and a release to silence, at each voice's own pace.
            const float phase = float((t + 97 * v) % 600) / 600.0f;
            a1[i] = phase < 0.1f ? phase * 100.0f : (phase < 0.7f ? 10.0f - (phase - 0.1f) * 8.0f : 0.0f);
            a2[i] = Saw(t, 61, 3.0f);
        }
        amplitudeValue.value = float(b % 3);
        // Holds for a while, so that the smoothing comes to rest inside some blocks.
        envelopeValue.value = (b / 6) % 2 ? 7.0f : 2.0f + float(v);
    }
};

// Voice v's wiring and knobs at block b (the same for both twins).
void SetVcaVoice(Vca& a, VcaFeeds& feeds, qc4::InputBuffer* readers, size_t v, size_t b) {
    if (b == 0) {
        a.signals[0].ReadFrom(&feeds.signal1);
        // Voices 0 and 4 .. 7 take an envelope's one value per block (a gain that settles), the
        // others an audio-rate amplitude.
        if (v == 0 || v >= 4)
            a.amplitudes[0].variableInput = &feeds.envelopeValue;
        else
            a.amplitudes[0].ReadFrom(&feeds.amplitude1);
        if (v % 3 == 0) a.signals[1].ReadFrom(&feeds.signal2);
        if (v == 2) a.amplitudes[1].ReadFrom(&feeds.amplitude2);
        if (v == 5) a.amplitudes[1].variableInput = &feeds.amplitudeValue;
        readers[0].ReadFrom(&a.outputs[0]);
        // Odd voices leave their second output unread: it keeps one value per block.
        if (v % 2 == 0) readers[1].ReadFrom(&a.outputs[1]);
    }
    // Voice 4 plays in ring mode for a while (no smoothing), voice 6 bipolar; late in the run
    // voices 4 .. 7 all play in ring mode, where a one-value gain stops moving after one sample.
    if ((v == 4 && b >= 6 && b < 14) || (v >= 4 && b >= 16))
        a.mode.value = 2.0f;
    else
        a.mode.value = v == 6 ? 1.0f : 0.0f;
    // Voice 3's bias moves every block; voice 7's exponential knob jumps now and then (the
    // block after a jump ramps an exponential on every sample).
    a.bias.value = v == 3 ? float(b % 5) : (v == 1 ? 2.0f : 0.0f);
    a.exponential.value = v == 7 && (b / 5) % 2 ? 0.5f : 0.0f;
    a.velocity.value = 0.3f * float(v % 4);
}

struct VcaVoices {
    explicit VcaVoices(size_t count) : readers(count) {
        for (size_t v = 0; v < count; ++v) voices.push_back(std::make_unique<Vca>(48000.0f));
    }
    ~VcaVoices() {
        for (auto& r : readers)
            for (auto& i : r) i.ReadDefault();
        for (auto& a : voices) {
            for (auto& i : a->amplitudes) i.variableInput = nullptr;
            for (auto& i : a->signals) i.ReadDefault();
            for (auto& i : a->amplitudes) i.ReadDefault();
        }
    }
    std::vector<std::unique_ptr<Vca>> voices;
    std::vector<std::array<qc4::InputBuffer, 2>> readers;
};

void ExpectSameVca(Vca& a, Vca& b, const char* where) {
    for (size_t c = 0; c < 2; ++c) {
        const qc4::OutputBuffer* x = a.outputs[c].Last();
        const qc4::OutputBuffer* y = b.outputs[c].Last();
        ASSERT_EQ(x->frames, y->frames) << where << ", output " << c;
        ASSERT_EQ(x->knownZeroFrames, y->knownZeroFrames) << where << ", output " << c;
        const int at = FirstDifference(x->samples, y->samples, x->frames);
        ASSERT_EQ(at, -1) << where << ", output " << c << ", sample " << at;
    }
    const float xs[] = {a.smoothers[0].state, a.smoothers[1].state, a.modeLeds[0].value, a.modeLeds[1].value,
                        a.modeLeds[2].value};
    const float ys[] = {b.smoothers[0].state, b.smoothers[1].state, b.modeLeds[0].value, b.modeLeds[1].value,
                        b.modeLeds[2].value};
    ASSERT_EQ(FirstDifference(xs, ys, 5), -1) << where << ": smoothing or LEDs";
}

TEST(VoiceLanes, VcaLanesMatchEachVoiceProcessedAlone) {
    for (size_t n : kBlockSizes) {
        for (size_t count : kVoiceCounts) {
            std::vector<VcaFeeds> feeds(count);   // outlives the voices that read it
            VcaVoices alone(count), lanes(count);
            std::vector<Vca*> laned;
            for (auto& a : lanes.voices) laned.push_back(a.get());
            size_t played = 0;
            for (size_t b = 0; b < 24; ++b) {
                for (size_t v = 0; v < count; ++v) {
                    feeds[v].Write(v % kScripts, b, n, played);
                    SetVcaVoice(*alone.voices[v], feeds[v], alone.readers[v].data(), v % kScripts, b);
                    SetVcaVoice(*lanes.voices[v], feeds[v], lanes.readers[v].data(), v % kScripts, b);
                    if (v == 1 && b == 9) {
                        alone.voices[v]->Reset();
                        lanes.voices[v]->Reset();
                    }
                }
                for (auto& a : alone.voices) a->Process(n);
                Vca::ProcessVoices(laned.data(), count, n);
                played += n;
                for (size_t v = 0; v < count; ++v) {
                    const std::string where = "block size " + std::to_string(n) + ", " + std::to_string(count) +
                                              " voices, voice " + std::to_string(v) + ", block " + std::to_string(b);
                    ExpectSameVca(*alone.voices[v], *lanes.voices[v], where.c_str());
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// ---- Classic VCO -----------------------------------------------------------------------------

using Vco = qc4::ClassicOscillator;

// Voice v's one-value feeds and the readers of its outputs.
struct VcoVoice {
    explicit VcoVoice(float rate) : vco(rate) {}
    ~VcoVoice() {
        for (auto& r : readers) r.ReadDefault();
        vco.inFM.ReadDefault();
        vco.inHardSync.ReadDefault();
        if (valueReading) vco.outSine.Last()->ReleaseValue();
    }
    Vco vco;
    float fm = 0.0f, sync = 0.0f;
    qc4::InputBuffer readers[5];   // sine, triangle, saw, rectangle, sub
    bool valueReading = false;
};

// Voice v's wiring and knobs at block b (the same for both twins). Every voice reads its saw, as a
// voice patch does, each at its own pitch; the others leave the steady loop now and then.
void SetVcoVoice(VcoVoice& x, size_t v, size_t b) {
    Vco& a = x.vco;
    qc4::OutputBuffer* outs[5] = {&a.outSine, &a.outTri, &a.outSaw, &a.outRect, &a.outSub};
    if (b == 0) {
        x.readers[2].ReadFrom(&a.outSaw);
        // Voice 3 takes a held FM value, voice 5 a held sync value (one per block).
        if (v == 3) {
            a.inFM.direct = &x.fm;
            a.inFM.variableSource = true;
        }
        if (v == 5) {
            a.inHardSync.direct = &x.sync;
            a.inHardSync.variableSource = true;
        }
    }
    // Voice 7 plays near the top, where the phase wraps every few samples.
    a.inFrequency.value = v == 7 ? 4.6f : -1.0f + 0.6f * float(v);
    // Voice 2's pitch moves every block.
    a.inModularPitch.value = v == 2 ? 0.1f * float(b % 7) : 0.0f;
    // Voice 3: a held FM value at full depth, which sometimes drives the increment below 0.
    x.fm = (b / 3) % 3 == 0 ? -3.0f : ((b / 3) % 3 == 1 ? 0.5f : 0.0f);
    a.inFMAmount.value = v == 3 ? 10.0f : (v == 4 && b % 5 == 2 ? 4.0f : 0.0f);   // voice 4's ramps
    // Voice 5's sync rises through the threshold at some block starts.
    x.sync = b % 4 == 1 ? 1.0f : 0.0f;
    // Voice 6 reads its sub for a while as well; voice 1 lends its sine's first sample to a CV
    // input for a while (sample 0 then runs apart).
    const bool sub = v == 6 && b >= 4 && b < 12;
    if (sub)
        x.readers[4].ReadFrom(outs[4]);
    else
        x.readers[4].ReadDefault();
    const bool value = v == 1 && b >= 6 && b < 15;
    if (value != x.valueReading) {
        if (value)
            a.outSine.Last()->RetainValue();
        else
            a.outSine.Last()->ReleaseValue();
        x.valueReading = value;
    }
}

TEST(VoiceLanes, ClassicVcoSawPairsMatchEachVoiceProcessedAlone) {
    for (size_t n : kBlockSizes) {
        for (size_t count : kVoiceCounts) {
            std::vector<std::unique_ptr<VcoVoice>> alone, lanes;
            std::vector<Vco*> laned;
            for (size_t v = 0; v < count; ++v) {
                alone.push_back(std::make_unique<VcoVoice>(48000.0f));
                lanes.push_back(std::make_unique<VcoVoice>(48000.0f));
                laned.push_back(&lanes.back()->vco);
            }
            for (size_t b = 0; b < 24; ++b) {
                for (size_t v = 0; v < count; ++v) {
                    SetVcoVoice(*alone[v], v % kScripts, b);
                    SetVcoVoice(*lanes[v], v % kScripts, b);
                    if (v == 1 && b == 9) {
                        alone[v]->vco.Reset();
                        lanes[v]->vco.Reset();
                    }
                }
                for (auto& x : alone) x->vco.Process(n);
                testsupport::StartCountingAllocations();
                Vco::ProcessVoices(laned.data(), count, n);
                ASSERT_EQ(testsupport::StopCountingAllocations(), 0u) << "block " << b;
                for (size_t v = 0; v < count; ++v) {
                    const std::string where = "block size " + std::to_string(n) + ", " + std::to_string(count) +
                                              " voices, voice " + std::to_string(v) + ", block " + std::to_string(b);
                    const qc4::OutputBuffer* outs[2][2] = {{alone[v]->vco.outSaw.Last(), lanes[v]->vco.outSaw.Last()},
                                                           {alone[v]->vco.outSub.Last(), lanes[v]->vco.outSub.Last()}};
                    for (size_t o = 0; o < 2; ++o) {
                        if (o == 1 && alone[v]->vco.outSub.Last()->readers == 0) continue;
                        const int at = FirstDifference(outs[o][0]->samples, outs[o][1]->samples, n);
                        ASSERT_EQ(at, -1) << where << (o ? ", sub" : ", saw") << ", sample " << at;
                    }
                    ASSERT_TRUE(alone[v]->vco.SameStateAs(lanes[v]->vco)) << where << ": state";
                }
            }
        }
    }
}

// ---- Modules: ProcessVoices against Process on each voice -------------------------------------

// A knob set per voice: base + step * voice index.
struct VoiceKnob {
    const char* name;
    float base, step;
};

struct ModuleLanesCase {
    const char* type;
    std::vector<VoiceKnob> knobs;
    std::vector<std::string> leds;
    // Fixes what a voice takes from its address (a noise seed), so that the twins agree.
    std::function<void(Quorvelander::Module*, size_t)> seed;
};

const ModuleLanesCase kModuleLanesCases[] = {
    {"LadderFilter2ChV2",
     {{"inCutoff", -1.0f, 0.8f}, {"inEmphasis", 0.0f, 1.3f}, {"inSlope", 0.0f, 1.2f}},
     {"outFilterClipLed"},
     [](Quorvelander::Module* m, size_t v) {
         for (size_t c = 0; c < 2; ++c)
             static_cast<QuorvelanderModules::LadderFilter*>(m)->dsp().channels[c].noise = uint32_t(500 + 3 * v + c);
     }},
    // Unwired, the VCA's inputs are silent: its bias alone makes the gain, and the output stays
    // silent; the case checks that the override hands each voice its own block.
    {"VCA2Ch", {{"inBias", 1.0f, 1.1f}, {"inMode", 0.0f, 0.3f}},
     {"outModeUnipolarLed", "outModeBipolarLed", "outModeRingLed"}, nullptr},
    // Unread, the VCO's outputs get no samples; the case checks the override's passes.
    {"ClassicVCO", {{"inFrequency", -1.0f, 0.3f}, {"inFMAmount", 0.0f, 0.5f}}, {}, nullptr},
};

// Two engines, each with one module of the type and twenty voices; the voices' inputs are left
// unwired (each DSP's own noise or defaults drive them) and the engines are not running, so the
// test calls the voices itself.
TEST(VoiceLanes, ModulesProcessVoicesMatchesProcessOnEachVoice) {
    Quorvelander::RegisterModuleCatalogue();
    // More voices than one pass of the override takes.
    constexpr size_t kVoices = 20;
    for (const ModuleLanesCase& c : kModuleLanesCases) {
        for (size_t n : kBlockSizes) {
            Quorvelander::SynthState* states[2] = {new Quorvelander::SynthState(48000.0f, n, false),
                                                   new Quorvelander::SynthState(48000.0f, n, false)};
            Quorvelander::Module* modules[2];
            for (size_t t = 0; t < 2; ++t) {
                modules[t] = Quorvelander::ModuleFactory::GetInstance().CreateModule(c.type, states[t], kVoices);
                ASSERT_NE(modules[t], nullptr) << c.type;
                ASSERT_EQ(modules[t]->GetVoiceCount(), kVoices) << c.type;
                if (c.seed)
                    for (size_t v = 0; v < kVoices; ++v) c.seed(modules[t]->GetVoice(v), v);
            }
            for (size_t b = 0; b < 16; ++b) {
                for (size_t t = 0; t < 2; ++t) {
                    const std::vector<Quorvelander::Module*>& voices = modules[t]->GetVoiceList();
                    for (size_t v = 0; v < kVoices; ++v)
                        for (const VoiceKnob& k : c.knobs)
                            voices[v]->SetInputValue(k.name, k.base + k.step * float(v) + (b >= 8 ? 0.5f : 0.0f));
                    if (t == 0) {
                        for (Quorvelander::Module* m : voices) m->Process(n);
                    } else {
                        // The audio thread's step: it allocates nothing.
                        testsupport::StartCountingAllocations();
                        voices[0]->ProcessVoices(voices.data(), voices.size(), n);
                        ASSERT_EQ(testsupport::StopCountingAllocations(), 0u) << c.type << ", block " << b;
                    }
                }
                for (size_t v = 0; v < kVoices; ++v) {
                    Quorvelander::Module* a = modules[0]->GetVoice(v);
                    Quorvelander::Module* r = modules[1]->GetVoice(v);
                    const std::string where = std::string(c.type) + ", block size " + std::to_string(n) + ", voice " +
                                              std::to_string(v) + ", block " + std::to_string(b);
                    for (const std::string& name : a->AudioOutputNames()) {
                        const qc4::OutputBuffer* x = a->FindAudioOutput(name)->buffer->Last();
                        const qc4::OutputBuffer* y = r->FindAudioOutput(name)->buffer->Last();
                        ASSERT_EQ(x->frames, y->frames) << where << ", " << name;
                        const int at = FirstDifference(x->samples, y->samples, x->frames);
                        ASSERT_EQ(at, -1) << where << ", " << name << ", sample " << at;
                    }
                    for (const std::string& name : c.leds)
                        ASSERT_TRUE(SameBits(*a->GetLedValuePtr(name), *r->GetLedValuePtr(name))) << where << ", " << name;
                }
            }
            for (size_t t = 0; t < 2; ++t) {
                modules[t]->Release();
                states[t]->Release();
            }
        }
    }
}

}  // namespace
