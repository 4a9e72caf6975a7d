// The voice DSPs' speed shortcuts against the same DSP with the shortcut switched off, side by
// side, bit for bit: every output sample, the LEDs and the state carried to the next block. The
// cases are chosen where a shortcut's safeguard decides (non-finite values, signed zeros, signals
// that stop and start), so that dropping a safeguard makes a case fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quillcore4/envelopes/qc4_adsr.h"
#include "quillcore4/envelopes/qc4_multichannel_vca.h"
#include "quillcore4/filters/qc4_ladder_filter.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// First sample (of n) where two blocks differ in their bits, or -1.
int FirstDifference(const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!SameBits(a[i], b[i])) return int(i);
    return -1;
}

// ---- Ladder filter with no feedback ----------------------------------------------------------

// What the one channel is fed: a sawtooth at this level, with a value put in at one block.
struct LadderFeed {
    float level;
    size_t specialBlock;   // the block (of those played) that holds special throughout
    float special;
};

struct LadderCase {
    const char* name;
    float emphasis;
    float inputGain;
    LadderFeed feed;
    // State the channel starts from (as left by whatever ran before).
    float estimate, stage1, stage4, signalScale;
};

const LadderCase kLadderCases[] = {
    {"Sawtooth", 0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"NegativeZeroEmphasis", -0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"LoudWithGain", 0.0f, 3.3f, {40.0f, ~size_t(0), 0.0f}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"Silence", 0.0f, 0.0f, {0.0f, ~size_t(0), 0.0f}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"NegativeSignalScale", 0.0f, 0.0f, {0.0f, ~size_t(0), 0.0f}, -1.0f, -0.0f, 0.0f, -15.0f},
    // The estimate is not finite: the feedback product is NaN, not a signed zero.
    {"EstimateNotANumber", 0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, kNaN, 0.0f, 0.0f, 15.0f},
    {"EstimateInfinite", 0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, kInf, 0.0f, 0.0f, 15.0f},
    {"EstimateNegativeInfinite", 0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, -kInf, 0.0f, 0.0f, 15.0f},
    // The last stage's memory is NaN: the Newton steps see NaN differences.
    {"LastStageNotANumber", 0.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, 0.5f, 0.0f, kNaN, 15.0f},
    {"InputNotANumberOneBlock", 0.0f, 0.0f, {5.0f, 3, kNaN}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"InputInfiniteOneBlock", 0.0f, 0.0f, {5.0f, 3, -kInf}, 0.0f, 0.0f, 0.0f, 15.0f},
    {"Resonant", 6.0f, 0.0f, {5.0f, ~size_t(0), 0.0f}, 0.0f, 0.0f, 0.0f, 15.0f},
};

// One channel, its noise seed fixed, fed by its own buffer.
struct LadderRig {
    explicit LadderRig(const LadderCase& c, bool shortcut) : filter(48000.0f) {
        qc4::LadderFilter& ch = filter.channels[0];
        ch.noise = 424242u;
        ch.shortcutFlatFeedback = shortcut;
        ch.y = c.estimate;
        ch.s1 = c.stage1;
        ch.s4 = c.stage4;
        ch.S = c.signalScale;
        ch.in.ReadFrom(&feed);
        filter.cutoff.value = 3.0f;
        filter.emphasis.value = c.emphasis;
        filter.inputGain.value = c.inputGain;
    }
    ~LadderRig() { filter.channels[0].in.ReadDefault(); }

    void Play(const LadderCase& c, size_t block, size_t n) {
        float* x = feed.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = block * n + i;
            x[i] = block == c.feed.specialBlock ? c.feed.special : c.feed.level * (float(t % 97) / 48.5f - 1.0f);
        }
        filter.Process(n);
    }

    qc4::MultiChannelLadderFilter<1> filter;
    qc4::OutputBuffer feed;
};

TEST(VoiceDspShortcuts, LadderWithoutFeedbackMatchesTheGeneralNewtonSteps) {
    constexpr size_t kBlock = 24;
    for (const LadderCase& c : kLadderCases) {
        LadderRig fast(c, true), full(c, false);
        for (size_t b = 0; b < 40; ++b) {
            fast.Play(c, b, kBlock);
            full.Play(c, b, kBlock);
            const qc4::LadderFilter& f = fast.filter.channels[0];
            const qc4::LadderFilter& r = full.filter.channels[0];
            const qc4::OutputBuffer* fo[] = {&f.outMorph, &f.out24, &f.out18, &f.out12, &f.out6};
            const qc4::OutputBuffer* ro[] = {&r.outMorph, &r.out24, &r.out18, &r.out12, &r.out6};
            for (size_t k = 0; k < 5; ++k) {
                const int at = FirstDifference(fo[k]->Last()->samples, ro[k]->Last()->samples, kBlock);
                ASSERT_EQ(at, -1) << c.name << ": output " << k << ", block " << b << ", sample " << at;
            }
            const float fs[] = {f.s1, f.s2, f.s3, f.s4, f.y, fast.filter.clipLed.value};
            const float rs[] = {r.s1, r.s2, r.s3, r.s4, r.y, full.filter.clipLed.value};
            ASSERT_EQ(FirstDifference(fs, rs, 6), -1) << c.name << ": state after block " << b;
        }
    }
}

// ---- Ladder filter: each block-wide shortcut against the filter with it switched off ----------

enum class LadderShortcut { kFlatFeedback, kSteadyFm, kInputPass, kStraightNewton, kStillRamps, kRecallKnobs, kAll };

void SetLadderShortcut(qc4::LadderFilter& f, LadderShortcut s, bool on) {
    const bool all = s == LadderShortcut::kAll;
    if (all || s == LadderShortcut::kFlatFeedback) f.shortcutFlatFeedback = on;
    if (all || s == LadderShortcut::kSteadyFm) f.shortcutSteadyFm = on;
    if (all || s == LadderShortcut::kInputPass) f.shortcutInputPass = on;
    if (all || s == LadderShortcut::kStraightNewton) f.shortcutStraightNewton = on;
    if (all || s == LadderShortcut::kStillRamps) f.shortcutStillRamps = on;
    if (all || s == LadderShortcut::kRecallKnobs) f.shortcutRecallKnobs = on;
}

// How the FM input is fed: unwired (the shared silence), one value per block, a buffer that holds
// one value except at the last sample of some blocks, or audio.
enum class LadderFm { kUnwired, kOneValue, kHeldBuffer, kAudio };

struct LadderSweepCase {
    const char* name;
    float rate;
    float emphasis;
    LadderFm fm;
    float fmLevel;
    float fmAmount;
    float inputLevel;     // sawtooth amplitude
    bool oneValueInput;   // the signal input reads one value per block
    bool knobsMove;       // drive, gains and slope jump every few blocks (ramped inside blocks)
    float slope;          // held slope knob while knobs stand
    float special;        // fed throughout block 5 (0: none)
    float estimate, stage4;   // state the filter starts from
    // Engine-size blocks after an empty first one; every fourth block one control, or the drive
    // scale, jumps alone and the next three hold it (the first of them has readings that differ
    // from the jump block's only in the ramps' starts, the next two the same readings).
    bool eachKnobAlone = false;
    // The FM smoothing starts at its fixed point for an unwired input, as in a voice that has
    // run a while: the first blocks already hold the FM still, with the state above.
    bool fmSettled = false;
};

const LadderSweepCase kLadderSweepCases[] = {
    {"VoicePatch", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 0.0f},
    // The smoothing creeps to its fixed point over many blocks; with no FM depth only fmZ shows it.
    {"FmOneValueSettles", 48000.0f, 0.0f, LadderFm::kOneValue, 1.0f, 4.0f, 5.0f, false, false, 3.0f, 0.0f, 0.0f, 0.0f},
    {"FmOneValueNoDepth", 48000.0f, 0.0f, LadderFm::kOneValue, 2.0f, 0.0f, 5.0f, false, false, 5.0f, 0.0f, 0.0f, 0.0f},
    {"FmHeldBufferStepsAtTheEnd", 44100.0f, 0.0f, LadderFm::kHeldBuffer, 0.5f, 6.0f, 5.0f, false, false, 1.0f, 0.0f, 0.0f, 0.0f},
    {"FmAudioResonant", 44100.0f, 6.0f, LadderFm::kAudio, 3.0f, 5.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 0.0f},
    {"FmOneValueNoSmoothingRate", 22050.0f, 0.0f, LadderFm::kOneValue, -1.5f, 7.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 0.0f},
    {"KnobsMoveFlat", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, true, 0.0f, 0.0f, 0.0f, 0.0f},
    {"KnobsMoveResonant", 96000.0f, 10.75f, LadderFm::kHeldBuffer, 1.0f, 2.0f, 5.0f, false, true, 0.0f, 0.0f, 0.0f, 0.0f},
    {"KnobsMoveLowRate", 8000.0f, 0.0f, LadderFm::kAudio, 1.0f, 3.0f, 5.0f, false, true, 0.0f, 0.0f, 0.0f, 0.0f},
    {"OneValueInput", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 3.0f, true, false, 10.0f, 0.0f, 0.0f, 0.0f},
    {"HugeInput", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 1e30f, false, false, 10.0f, 0.0f, 0.0f, 0.0f},
    {"InputNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, kNaN, 0.0f, 0.0f},
    {"InputInfinite", 48000.0f, 0.0f, LadderFm::kOneValue, 0.0f, 1.0f, 5.0f, false, false, 8.0f, -kInf, 0.0f, 0.0f},
    {"InputInfiniteResonant", 48000.0f, 4.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 2.0f, kInf, 0.0f, 0.0f},
    {"EstimateNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, kNaN, 0.0f},
    {"EstimateInfinite", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, -kInf, 0.0f},
    {"HugeLastStage", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 3e5f},
    // An estimate far from the last stage: each step's rounding loses part of the stage's value,
    // so the second step is not small either and a third one still moves the estimate.
    {"HugeEstimate", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 3e8f, 7.3f},
    {"HugeEstimateResonant", 48000.0f, 2.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, -3e8f, -7.3f},
    {"LastStageNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.5f, kNaN},
    {"SlopeFolds", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 23.0f, 0.0f, 0.0f, 0.0f},
    {"SlopeNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, kNaN, 0.0f, 0.0f, 0.0f},
    {"SlopeNegativeZero", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, -0.0f, 0.0f, 0.0f, 0.0f},
    {"EachKnobAloneFlat", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 0.0f, true},
    {"EachKnobAloneResonantFm", 44100.0f, 4.0f, LadderFm::kHeldBuffer, 1.0f, 2.0f, 5.0f, false, false, 4.0f, 0.0f, 0.0f, 0.0f, true},
    {"FmSettledHugeEstimate", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 3e8f, 7.3f, false, true},
    {"FmSettledHugeEstimateMidBand", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 5.0f, 0.0f, -3e8f, 7.3f, false, true},
    {"FmSettledHugeLastStage", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.0f, 3e5f, false, true},
    {"FmSettledEstimateNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, kNaN, 0.0f, false, true},
    {"FmSettledEstimateInfinite", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 2.0f, 0.0f, -kInf, 0.0f, false, true},
    {"FmSettledLastStageNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, 0.0f, 0.5f, kNaN, false, true},
    {"FmSettledInputNotANumber", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, kNaN, 0.0f, 0.0f, false, true},
    {"FmSettledInputInfinite", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 5.0f, false, false, 10.0f, -kInf, 0.0f, 0.0f, false, true},
    {"FmSettledHugeInput", 48000.0f, 0.0f, LadderFm::kUnwired, 0.0f, 0.0f, 1e30f, false, false, 10.0f, 0.0f, 0.0f, 0.0f, false, true},
};

// One ladder channel with its own feeds and a fixed noise seed.
struct LadderSweepRig {
    // voiceReads: the 24 dB output has a reader, as a voice's ladder has (the others none).
    LadderSweepRig(const LadderSweepCase& c, LadderShortcut s, bool on, bool voiceReads) : f(c.rate) {
        SetLadderShortcut(f, s, on);
        f.noise = 424242u;
        f.y = c.estimate;
        f.s4 = c.stage4;
        if (c.fmSettled) {
            // One smoothing step from the fixed point keeps its bits (the step contracts, so
            // stepping from 0 reaches it).
            for (int step = 0; step < 100000; ++step) {
                const float z = f.fmCb * 0.0f + f.fmB * f.fmZ + 1e-22f;
                if (SameBits(z, f.fmZ)) break;
                f.fmZ = z;
            }
        }
        f.cutoff.value = 2.5f;
        f.emphasis.value = c.emphasis;
        f.fmAmount.value = c.fmAmount;
        f.slope.value = c.slope;
        if (c.oneValueInput)
            f.in.variableInput = &inputValue;
        else
            f.in.ReadFrom(&input);
        if (c.fm == LadderFm::kOneValue)
            f.fm.variableInput = &fmValue;
        else if (c.fm != LadderFm::kUnwired)
            f.fm.ReadFrom(&fmBuffer);
        if (c.eachKnobAlone) {
            // Every output read, so that the slope and the output gain reach what is compared.
            qc4::OutputBuffer* outputs[] = {&f.outMorph, &f.out24, &f.out18, &f.out12, &f.out6};
            for (size_t k = 0; k < 5; ++k) readers[k].ReadFrom(outputs[k]);
        } else if (voiceReads) {
            readers[1].ReadFrom(&f.out24);
        }
    }
    ~LadderSweepRig() {
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
        f.in.variableInput = nullptr;
        f.fm.variableInput = nullptr;
        f.in.ReadDefault();
        f.fm.ReadDefault();
    }

    void Play(const LadderSweepCase& c, size_t block, size_t n) {
        const bool special = block == 5 && c.special != 0.0f;
        float* x = input.BeginWrite(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = special ? c.special : c.inputLevel * (float((played + i) % 97) / 48.5f - 1.0f);
        inputValue.value = special ? c.special : c.inputLevel * float(block % 5) * 0.25f;
        fmValue.value = c.fmLevel;
        float* m = fmBuffer.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            if (c.fm == LadderFm::kAudio)
                m[i] = c.fmLevel * (float((played + i) % 31) / 15.5f - 1.0f);
            else   // held, but every third block moves at its last sample only
                m[i] = (block % 3 == 2 && i == n - 1) ? -c.fmLevel : c.fmLevel;
        }
        if (c.knobsMove) {
            // Each knob holds for a few blocks, then jumps, so blocks alternate between ramps and
            // still knobs; the slope visits each stage pair, folds and comes back.
            const float slopes[] = {0.0f, 0.0f, 4.0f, 7.5f, 7.5f, 12.0f, -2.0f, 10.0f};
            const size_t k = (block / 3) % 8;
            f.slope.value = slopes[k];
            f.drive.value = float(k % 3) * 1.5f;
            f.inputGain.value = k % 2 ? -1.0f : 0.5f;
            f.outputGain.value = float(k % 4) - 1.5f;
        }
        if (c.eachKnobAlone && block % 4 == 0) {
            // Each visit to a knob gives it another value than its last one.
            const float jump = float((block / 32) % 3) * 0.75f + 0.5f;
            switch ((block / 4) % 8) {
                case 0: f.cutoff.value = 2.0f + jump; break;
                case 1: f.emphasis.value = c.emphasis + 2.0f * jump; break;
                case 2: f.slope.value = 3.0f * jump; break;
                case 3: f.fmAmount.value = c.fmAmount + jump; break;
                case 4: f.inputGain.value = jump - 1.0f; break;
                case 5: f.outputGain.value = 1.0f - jump; break;
                case 6: f.drive.value = 2.0f * jump; break;
                default: f.K = jump; break;
            }
        }
        played += n;
        f.Process(n);
    }

    qc4::LadderFilter f;
    qc4::OutputBuffer input, fmBuffer;
    qc4::InputBuffer readers[5];
    qc4::InputVar inputValue{nullptr, 0.0f};
    qc4::InputVar fmValue{nullptr, 0.0f};
    size_t played = 0;
};

TEST(VoiceDspShortcuts, LadderBlockShortcutsMatchTheFilterWithEachSwitchedOff) {
    // Block sizes with every remainder of four, a single sample and a whole engine block.
    const size_t sizes[] = {24, 1, 3, 7, 24, 256, 5, 2, 24, 64};
    const LadderShortcut shortcuts[] = {LadderShortcut::kFlatFeedback,   LadderShortcut::kSteadyFm,
                                        LadderShortcut::kInputPass,      LadderShortcut::kStraightNewton,
                                        LadderShortcut::kStillRamps,    LadderShortcut::kRecallKnobs,
                                        LadderShortcut::kAll};
    for (const LadderSweepCase& c : kLadderSweepCases) {
        for (LadderShortcut s : shortcuts) {
            for (bool voiceReads : {false, true}) {
                LadderSweepRig fast(c, s, true, voiceReads), full(c, s, false, voiceReads);
                const std::string label =
                    std::string(c.name) + ", shortcut " + std::to_string(int(s)) + (voiceReads ? ", 24 dB read" : "");
                for (size_t b = 0; b < 60; ++b) {
                    const size_t n = c.eachKnobAlone ? (b == 0 ? 0 : 24) : sizes[b % 10];
                    // The rate moves the cutoff coefficient of the same knob (and of the same readings).
                    if ((c.knobsMove || c.eachKnobAlone) && b == 30)
                        for (qc4::LadderFilter* f : {&fast.f, &full.f}) f->SetSampleRate(c.rate * 0.5f);
                    fast.Play(c, b, n);
                    full.Play(c, b, n);
                    const qc4::LadderFilter& f = fast.f;
                    const qc4::LadderFilter& r = full.f;
                    const qc4::OutputBuffer* fo[] = {&f.outMorph, &f.out24, &f.out18, &f.out12, &f.out6};
                    const qc4::OutputBuffer* ro[] = {&r.outMorph, &r.out24, &r.out18, &r.out12, &r.out6};
                    for (size_t k = 0; k < 5; ++k) {
                        const int at = FirstDifference(fo[k]->Last()->samples, ro[k]->Last()->samples, n);
                        ASSERT_EQ(at, -1) << label << ": output " << k << ", block " << b << ", sample " << at;
                    }
                    const float fs[] = {f.s1, f.s2, f.s3, f.s4, f.y, f.fmZ, f.clipLed.value};
                    const float rs[] = {r.s1, r.s2, r.s3, r.s4, r.y, r.fmZ, r.clipLed.value};
                    ASSERT_EQ(FirstDifference(fs, rs, 7), -1) << label << ": state after block " << b;
                    ASSERT_EQ(f.noise, r.noise) << label << ": noise after block " << b;
                }
            }
        }
    }
}

// The noise pass steps four states at once and reduces them modulo the prime without a division;
// states whose product lands just above a multiple of the prime take its last correction, which a
// random seed almost never meets. Each such state is placed at every lane of the first four-lane
// step and of a later one.
// A second channel skipped while it only copies the first takes the first channel's fresh
// control readings instead of reading the controls itself: its readings (value and mark), noise
// and LED must be what reading them gives, whatever the controls do, through resets, and for a
// control forwarded elsewhere than its sibling's.
TEST(VoiceDspShortcuts, LadderChannelSkippedBesideItsSiblingMatchesReadingItsControls) {
    using Ladder = qc4::MultiChannelLadderFilter<2>;
    struct Case {
        const char* name;
        float (*value)(size_t control, size_t block);   // each control's value at each block
        size_t resetBlock;                              // the block a reset comes before
        bool forwardElsewhere;                          // the skipped channel's cutoff has its own source
    };
    const Case cases[] = {
        {"KnobsStanding", [](size_t c, size_t) { return 0.5f * float(c); }, ~size_t(0), false},
        {"KnobsMovingEveryBlock", [](size_t c, size_t b) { return float(c) + 0.25f * float(b); }, ~size_t(0), false},
        {"ResetMidway", [](size_t c, size_t b) { return float(c) - float(b % 3); }, 3, false},
        {"NotFiniteValues", [](size_t c, size_t b) { return b % 2 ? (c % 2 ? kNaN : -kInf) : float(c); }, 2, false},
        {"UnconnectedMarkerThenValue", [](size_t c, size_t b) { return b < 2 ? -100000.0f : float(c); }, ~size_t(0), false},
        {"ControlForwardedElsewhere", [](size_t c, size_t b) { return float(c * b); }, 4, true},
    };
    constexpr size_t kBlock = 24;
    for (const Case& c : cases) {
        Ladder read(48000.0f), beside(48000.0f);
        qc4::InputVar own{nullptr, 2.0f};
        for (Ladder* f : {&read, &beside}) {
            f->channels[1].noise = 4321u;
            if (c.forwardElsewhere) f->channels[1].cutoff.forward = &own;
        }
        for (size_t b = 0; b < 6; ++b) {
            if (b == c.resetBlock) {
                read.Reset();
                beside.Reset();
            }
            for (Ladder* f : {&read, &beside}) {
                qc4::InputVar* controls[] = {&f->cutoff,     &f->emphasis,  &f->drive,     &f->slope,
                                             &f->fmAmount,   &f->inputGain, &f->outputGain};
                for (size_t k = 0; k < 7; ++k) controls[k]->value = c.value(k, b);
            }
            own.value = c.value(7, b);
            read.channels[1].SkipBlock(kBlock);
            read.channels[0].Process(kBlock);
            beside.channels[0].Process(kBlock);
            beside.channels[1].SkipBlockBeside(beside.channels[0], kBlock);
            const qc4::LadderFilter& x = read.channels[1];
            const qc4::LadderFilter& y = beside.channels[1];
            const qc4::InputVar* v = x.FirstParameter();
            const qc4::InputVar* w = y.FirstParameter();
            for (size_t k = 0; v && w; ++k, v = v->next, w = w->next) {
                EXPECT_TRUE(SameBits(v->lastValue, w->lastValue)) << c.name << ", block " << b << ", control " << k;
                EXPECT_TRUE(SameBits(v->changedMark, w->changedMark)) << c.name << ", block " << b << ", control " << k;
            }
            EXPECT_EQ(v, nullptr) << c.name;
            EXPECT_EQ(w, nullptr) << c.name;
            EXPECT_EQ(x.noise, y.noise) << c.name << ", block " << b;
            EXPECT_TRUE(SameBits(x.clipLed.value, y.clipLed.value)) << c.name << ", block " << b;
        }
    }
}

TEST(VoiceDspShortcuts, LadderNoisePassMatchesTheOneSampleChainNearTheModulus) {
    constexpr uint64_t kModulus = 4294967291u;
    const uint64_t targets[] = {1, 2, 5, 17, 29, 30, 31, kModulus - 1, kModulus - 30, 4294967295u - kModulus};
    for (uint64_t target : targets) {
        for (size_t at = 4; at < 12; ++at) {
            // The seed whose (at + 1)-th state is the target: stepping back is stepping on by p - 1 - k.
            const uint64_t seed = target * qc4::LadderFilter::NoiseMultiplier(size_t(kModulus - 1 - (at + 1))) % kModulus;
            ASSERT_NE(seed, 0u);
            qc4::LadderFilter fast(48000.0f), full(48000.0f);
            full.shortcutInputPass = false;
            qc4::OutputBuffer input;
            for (qc4::LadderFilter* f : {&fast, &full}) {
                f->noise = uint32_t(seed);
                f->in.ReadFrom(&input);
            }
            constexpr size_t kBlock = 13;
            float* x = input.BeginWrite(kBlock);
            for (size_t i = 0; i < kBlock; ++i) x[i] = 0.0f;   // the noise alone reaches the outputs
            fast.Process(kBlock);
            full.Process(kBlock);
            const uint64_t expected = seed * qc4::LadderFilter::NoiseMultiplier(kBlock) % kModulus;
            EXPECT_EQ(fast.noise, expected) << "target " << target << " at " << at;
            EXPECT_EQ(FirstDifference(fast.out6.samples, full.out6.samples, kBlock), -1)
                << "target " << target << " at " << at;
            for (qc4::LadderFilter* f : {&fast, &full}) f->in.ReadDefault();
        }
    }
}

// The noise pass folds each product's high word in twice, the second time on 32-bit words where a
// carry out of the word or a sum at or past the prime each add 5. Products built from high and low
// words at the edges of both folds (a high word of 0 .. 5 after the first, a low word just below
// 2^32 or the prime) in every lane must give the residue modulo the prime.
TEST(VoiceDspShortcuts, LadderNoiseReductionGivesTheResidueAtTheFoldEdges) {
    constexpr uint64_t kModulus = 4294967291u;
    std::vector<uint64_t> words;
    for (uint64_t d = 0; d < 40; ++d) {
        const uint64_t edges[] = {d, 0xFFFFFFFFull - d, kModulus - d, 0x80000000ull + d - 20, 0x33333333ull + d};
        words.insert(words.end(), std::begin(edges), std::end(edges));
    }
    for (uint64_t high : words) {
        for (uint64_t low : words) {
            const uint64_t x = high << 32 | low;
            for (size_t lane = 0; lane < 4; ++lane) {
                uint64_t products[4] = {12345, 67890, kModulus + 7, ~0ull};
                products[lane] = x;
                uint32_t states[4];
                qc4::LadderFilter::ReduceNoiseProducts(products, states);
                for (size_t k = 0; k < 4; ++k)
                    ASSERT_EQ(states[k], products[k] % kModulus) << std::hex << "product " << products[k] << " in lane " << k;
            }
        }
    }
}

// ---- VCA: a bias at rest, a gain that stands still, a channel nobody reads -------------------

struct VcaCase {
    const char* name;
    float mode;
    float bias[3];          // the bias knob in blocks 0-9, 10-19 and from 20 on
    float exponential[3];   // the exponential knob, likewise
    float velocity[3];      // the velocity knob, likewise
    float amplitudeLevel;   // 0: amplitude 1 unwired
    bool singleAmplitude;   // one amplitude value per block (as from an envelope), else audio rate
};

const VcaCase kVcaCases[] = {
    {"BiasZero", 0.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 4.0f, true},
    {"BiasNegativeZero", 1.0f, {-0.0f, -0.0f, -0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 4.0f, true},
    {"BiasSteady", 0.0f, {5.0f, 5.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, true},
    {"BiasSteps", 1.0f, {2.0f, 7.5f, -3.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 3.0f, true},
    // The gain from the bias alone, so that it stands still when these knobs move.
    {"ExponentialSteps", 0.0f, {1.0f, 1.0f, 1.0f}, {0.0f, 2.0f, -1.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, true},
    {"VelocitySteps", 0.0f, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, -6.0f, 3.0f}, 0.0f, true},
    {"AudioRateAmplitude", 1.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 4.0f, false},
    {"BiasInfinite", 0.0f, {1.0f, kInf, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2.0f, true},
    {"BiasNegativeInfinite", 1.0f, {1.0f, -kInf, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2.0f, true},
    {"BiasNotANumber", 0.0f, {1.0f, kNaN, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2.0f, true},
    {"AmplitudeNotANumber", 0.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, kNaN, true},
    {"RingMode", 2.0f, {3.0f, 3.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 5.0f, true},
};

// A VCA whose channel 1 is read, fed a moving signal on both channels and a moving amplitude.
struct VcaRig {
    VcaRig(const VcaCase& c, bool shortcuts, bool readSecond) {
        vca.shortcutSteadyBias = shortcuts;
        vca.shortcutSteadyGain = shortcuts;
        vca.mode.value = c.mode;
        vca.signals[0].ReadFrom(&signal);
        vca.signals[1].ReadFrom(&signal);
        if (c.amplitudeLevel != 0.0f) vca.amplitudes[0].ReadFrom(&amplitude);
        readers[0].ReadFrom(&vca.outputs[0]);
        if (readSecond) readers[1].ReadFrom(&vca.outputs[1]);
    }
    ~VcaRig() {
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
        for (qc4::HybridInputBuffer& s : vca.signals) s.ReadDefault();
        vca.amplitudes[0].ReadDefault();
    }
    void Play(const VcaCase& c, size_t block, size_t n) {
        float* x = signal.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) x[i] = float((block * n + i) % 53) / 13.0f - 2.0f;
        // Now and then a sample the output limit clamps, or one that is not a number.
        for (size_t i = 0; i < n; ++i) {
            const size_t at = block * n + i;
            if (at % 17 == 16) x[i] = at % 2 ? 300.0f : -300.0f;
            if (at % 97 == 50) x[i] = kNaN;
        }
        // Moves every few blocks, so the smoothing is heard inside blocks; at audio rate it also
        // steps halfway through some blocks.
        const float level = c.amplitudeLevel * float((block / 4) % 3);
        float* a = amplitude.BeginWrite(c.singleAmplitude ? 1 : n);
        for (size_t i = 0; i < (c.singleAmplitude ? 1 : n); ++i)
            a[i] = (block % 3 == 1 && i >= n / 2) ? level + c.amplitudeLevel : level;
        const size_t phase = block < 10 ? 0 : (block < 20 ? 1 : 2);
        vca.bias.value = c.bias[phase];
        vca.exponential.value = c.exponential[phase];
        vca.velocity.value = c.velocity[phase];
        vca.Process(n);
    }
    qc4::OutputBuffer signal, amplitude;
    qc4::MultiChannelVCA<2> vca{48000.0f};
    qc4::InputBuffer readers[2];
};

TEST(VoiceDspShortcuts, VcaShortcutsMatchTheSampleBySampleGain) {
    // Blocks whose length past the steady gain's first sample leaves 0 to 3 samples after the
    // fours, and one too short for a four.
    for (size_t kBlock : {size_t(24), size_t(14), size_t(6), size_t(4)})
    for (const VcaCase& c : kVcaCases) {
        // The second VCA works every sample out in full and has its second channel read.
        VcaRig fast(c, true, false), full(c, false, true);
        for (size_t b = 0; b < 30; ++b) {
            fast.Play(c, b, kBlock);
            full.Play(c, b, kBlock);
            const qc4::OutputBuffer* f1 = fast.vca.outputs[0].Last();
            const qc4::OutputBuffer* r1 = full.vca.outputs[0].Last();
            const int at = FirstDifference(f1->samples, r1->samples, kBlock);
            ASSERT_EQ(at, -1) << c.name << ": channel 1, block " << b << ", sample " << at;
            ASSERT_EQ(FirstDifference(&fast.vca.smoothers[0].state, &full.vca.smoothers[0].state, 1), -1)
                << c.name << ": smoothing after block " << b;
            // Unread, channel 2 carries one value: the last sample the read one has.
            const qc4::OutputBuffer* f2 = fast.vca.outputs[1].Last();
            const qc4::OutputBuffer* r2 = full.vca.outputs[1].Last();
            if (r2->knownZeroFrames >= kBlock) {
                EXPECT_GE(f2->knownZeroFrames, kBlock) << c.name << ": block " << b;
                continue;
            }
            ASSERT_EQ(f2->frames, 1u) << c.name << ": block " << b;
            EXPECT_TRUE(SameBits(f2->samples[0], r2->samples[kBlock - 1]))
                << c.name << ": channel 2, block " << b << ": " << f2->samples[0] << " vs " << r2->samples[kBlock - 1];
        }
    }
}

// The smoothed gain comes to rest in the middle of short blocks: the samples before it keep the
// gains they were scaled with.
TEST(VoiceDspShortcuts, VcaGainComingToRestMidBlockMatchesTheSampleBySampleGain) {
    for (size_t block : {size_t(5), size_t(6), size_t(7)}) {
        qc4::MultiChannelVCA<2> fast{48000.0f}, full{48000.0f};
        full.shortcutSteadyBias = full.shortcutSteadyGain = false;
        qc4::OutputBuffer signal, amplitude;
        qc4::InputBuffer readers[2];
        for (qc4::MultiChannelVCA<2>* vca : {&fast, &full}) {
            vca->signals[0].ReadFrom(&signal);
            vca->amplitudes[0].ReadFrom(&amplitude);
        }
        readers[0].ReadFrom(&fast.outputs[0]);
        readers[1].ReadFrom(&full.outputs[0]);
        for (size_t b = 0; b < 4000 / block; ++b) {
            float* x = signal.BeginWrite(block);
            for (size_t i = 0; i < block; ++i) x[i] = 0.37f * float((b * block + i) % 11) - 1.5f;
            amplitude.BeginWrite(1)[0] = (b * block) / 1500 % 2 ? 1.0f : 7.0f;
            fast.Process(block);
            full.Process(block);
            const int at = FirstDifference(fast.outputs[0].Last()->samples, full.outputs[0].Last()->samples, block);
            ASSERT_EQ(at, -1) << "blocks of " << block << ", block " << b << ", sample " << at;
        }
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
        for (qc4::MultiChannelVCA<2>* vca : {&fast, &full}) {
            vca->signals[0].ReadDefault();
            vca->amplitudes[0].ReadDefault();
        }
    }
}

// A VCA whose output is wired back to its own input works in place: no sample may be scaled twice.
TEST(VoiceDspShortcuts, VcaFedByItsOwnOutputScalesEachSampleOnce) {
    constexpr size_t kBlock = 14;
    qc4::MultiChannelVCA<2> fast{48000.0f}, full{48000.0f};
    full.shortcutSteadyBias = full.shortcutSteadyGain = false;
    for (qc4::MultiChannelVCA<2>* vca : {&fast, &full}) {
        vca->bias.value = 5.0f;
        vca->signals[0].ReadFrom(&vca->outputs[0]);
        float* y = vca->outputs[0].BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) y[i] = 1.0f + float(i);
    }
    for (size_t b = 0; b < 6; ++b) {
        fast.Process(kBlock);
        full.Process(kBlock);
        const int at = FirstDifference(fast.outputs[0].Last()->samples, full.outputs[0].Last()->samples, kBlock);
        ASSERT_EQ(at, -1) << "block " << b << ", sample " << at;
    }
    for (qc4::MultiChannelVCA<2>* vca : {&fast, &full}) vca->signals[0].ReadDefault();
}

// ---- ADSR recalling its exponentials -----------------------------------------------------------

TEST(VoiceDspShortcuts, AdsrRecallingItsTimesMatchesWorkingThemOutEveryBlock) {
    // Knob values per block: each knob holds for a while, then jumps (to -0, huge, NaN too).
    const float attack[] = {-8.0f, -8.0f, -2.0f, -0.0f, 3.0f, kNaN, -3.0f};
    const float decay[] = {-6.0f, -1.0f, -1.0f, 0.0f, 200.0f, -6.0f, -6.0f};
    const float release[] = {-4.0f, -4.0f, 1.0f, -200.0f, kInf, -4.0f, -2.0f};
    const float dynamics[] = {0.0f, 0.0f, 2.0f, 2.0f, 20.0f, -kInf, 0.0f};
    for (size_t blockSize : {size_t(1), size_t(24), size_t(64)}) {
        qc4::ADSR fast(48000.0f), full(48000.0f);
        full.shortcutRecall = false;
        for (size_t b = 0; b < 700; ++b) {
            const size_t k = (b / 100) % 7;
            for (qc4::ADSR* e : {&fast, &full}) {
                e->attack.value = attack[k];
                e->decay.value = decay[k];
                e->release.value = release[k];
                e->dynamics.value = dynamics[k];
                e->sustain.value = 6.0f;
                e->gate.value = (b % 100) < 60 ? 5.0f : 0.0f;   // held, then released
                e->Process(blockSize);
            }
            const float f[] = {fast.envelope.Get(), fast.endOfAttack.Get(), fast.endOfDecay.Get(), fast.endOfRelease.Get()};
            const float r[] = {full.envelope.Get(), full.endOfAttack.Get(), full.endOfDecay.Get(), full.endOfRelease.Get()};
            ASSERT_EQ(FirstDifference(f, r, 4), -1) << "block size " << blockSize << ", block " << b << ": "
                                                      << f[0] << " vs " << r[0];
        }
    }
}

}  // namespace
