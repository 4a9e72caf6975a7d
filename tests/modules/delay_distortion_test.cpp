/*
 * Checks a stereo delay, a three-curve distortion and the oversampling, filter and clipping parts
 * they build on, first as bare DSP objects and then as modules in a synth engine. Small rigs write
 * whole signals into input buffers block by block, process each block and append the result to
 * growing vectors, so an output index is the absolute sample time and echoes can be found by
 * position. Settings are changed between runs and take effect from the next block, which is how
 * the fades and switches are timed. Other checks cover memory layout, allocations, requests from a
 * second thread and denormal numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Without SSE this stays undefined and DenormalWatch reports nothing, so on such machines the
// denormal checks pass without testing the arithmetic; the checks of the output values still
// apply.
#define QV_HAVE_MXCSR 1
#endif

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/effects/effects_panel.h"
#include "modules/effects/output_delay.h"
#include "quillcore4/effects/qc4_distortion_curves.h"
#include "quillcore4/blocks/qc4_saturator.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "quillcore4/effects/qc4_standard_delay.h"
#include "platform/kiv_large_pages.h"
#include "support/memory_map.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::SynthState;
using qc4::DistortionSaturationCurves;
using qc4::DistortionSaturator;

// Most expected positions follow from this rate: a delay of -1 V is 2^-1 s, or 22050 samples.
constexpr float kRate = 44100.0f;

// False for denormal numbers, and for infinities and NaN as well.
bool ZeroOrNormal(float v) {
    const int c = std::fpclassify(v);
    return c == FP_ZERO || c == FP_NORMAL;
}

// The index must lie below the length. A spike on the last element is enough, because the rigs
// feed zeros after the end of a signal.
std::vector<float> Impulse(size_t length, size_t at = 0, float height = 1.0f) {
    std::vector<float> v(length, 0.0f);
    v[at] = height;
    return v;
}

// The seed is fixed, so a run can be repeated exactly and different seeds give unrelated channels.
std::vector<float> Noise(size_t length, float amplitude, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(length);
    for (float& x : v) x = dist(engine);
    return v;
}

// The phase is computed in double from the index instead of being summed up, so it does not drift
// over long signals. The rate is always kRate.
std::vector<float> Sine(size_t length, float hz, float amplitude = 1.0f) {
    std::vector<float> v(length);
    for (size_t i = 0; i < length; ++i) v[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return v;
}

// The start index lets a caller leave out the settling part. It must be below the size, or the
// division is by zero.
double Rms(const std::vector<float>& v, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

// Catches denormal operands and underflowing results of every SSE operation in between.
class DenormalWatch {
public:
    DenormalWatch() { Restart(); }
    void Restart() {
#ifdef QV_HAVE_MXCSR
        // The low six bits of the SSE status register are sticky exception flags: one offending
        // operation sets its flag until it is cleared here. The register belongs to the thread, so
        // work done on another thread is not seen.
        _mm_setcsr(_mm_getcsr() & ~0x3fu);
#endif
    }
    bool Seen() const {
#ifdef QV_HAVE_MXCSR
        return (_mm_getcsr() & (0x02u | 0x10u)) != 0;   // denormal operand, underflow
#else
        return false;
#endif
    }
};

// Feeds two DSP inputs from whole signals, one block at a time. Declared before the DSP that
// reads it, so that it outlives it.
struct StereoFeed {
    qc4::OutputBuffer left;
    qc4::OutputBuffer right;
    // Past the end of a vector the input is silence, so an empty vector stands for a silent
    // channel and the two may differ in length. The position counts from the start of the signal,
    // not of the block.
    void Write(const std::vector<float>& l, const std::vector<float>& r, size_t at, size_t n) {
        float* a = left.BeginWrite(n);
        float* b = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = at + i < l.size() ? l[at + i] : 0.0f;
            b[i] = at + i < r.size() ? r[at + i] : 0.0f;
        }
    }
};

// The caller passes the size of the block just processed; a larger n would copy samples that block
// did not write.
void Append(std::vector<float>& to, const qc4::OutputBuffer& b, size_t n) {
    const float* s = b.Last()->samples;
    to.insert(to.end(), s, s + n);
}

// --- Delay DSP, driven directly ---------------------------------------------------------------

struct DelayRig {
    StereoFeed feed;
    std::unique_ptr<qc4::StandardDelay> dsp;
    std::vector<float> outL, outR;
    // Kept across calls of Run: the next call goes on in the input where the last one stopped, and
    // outL[i] belongs to input sample i.
    size_t position = 0;

    // The output delay's plain stereo configuration, wet only so that echoes are easy to read.
    explicit DelayRig(float rate = kRate) : dsp(new qc4::StandardDelay(rate)) {
        // The DSP reads from the buffers inside this object, so the rig has to stay where it was
        // built.
        dsp->inAudioLeft.ReadFrom(&feed.left);
        dsp->inAudioRight.ReadFrom(&feed.right);
        dsp->crossFeedback = false;
        dsp->inWet.value = 10.0f;
        dsp->inDryLevel.value = 0.0f;
        dsp->inCutoff.value = 10.0f;   // far above 0.45 x rate: no low-pass
    }
    void Run(const std::vector<float>& l, const std::vector<float>& r, size_t samples, size_t block = 256) {
        for (size_t done = 0; done < samples; done += block) {
            // The last block may be shorter: 22150 samples in blocks of 256 are 86 full blocks and
            // one of 134.
            const size_t n = std::min(block, samples - done);
            feed.Write(l, r, position, n);
            dsp->Process(n);
            Append(outL, dsp->outAudioLeft, n);
            Append(outR, dsp->outAudioRight, n);
            position += n;
        }
    }
    void Run(const std::vector<float>& l, size_t samples, size_t block = 256) { Run(l, {}, samples, block); }
};

// Positions where |v| exceeds a small threshold.
std::vector<size_t> Echoes(const std::vector<float>& v, float threshold = 1e-6f) {
    std::vector<size_t> at;
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold) at.push_back(i);
    return at;
}

TEST(DelayDistortionDelay, EchoLandsRoundedDelayTimeBack) {
    struct Case {
        float rate;
        float volts;
        size_t expected;
    };
    // The delay is 2^volts seconds times the rate: 2 V is 4 s, or 176400 samples at 44100 Hz, and
    // -4.321928 V is 0.05 s, or 2205.
    const Case cases[] = {
        {44100.0f, -1.0f, 22050},    {44100.0f, 2.0f, 176400},  {44100.0f, -4.321928f, 2205},
        {48000.0f, -1.0f, 24000},    {96000.0f, 0.0f, 96000},
    };
    for (const Case& c : cases) {
        DelayRig rig(c.rate);
        // Without feedback an impulse comes back once, so the count below also catches a stray
        // second echo.
        rig.dsp->inFeedback.value = 0.0f;
        rig.dsp->inDelay.value = c.volts;
        rig.Run(Impulse(1), c.expected + 100);
        const std::vector<size_t> at = Echoes(rig.outL);
        ASSERT_EQ(at.size(), 1u) << c.rate << " Hz, " << c.volts << " V";
        EXPECT_EQ(at[0], c.expected) << c.rate << " Hz, " << c.volts << " V";
        EXPECT_FLOAT_EQ(rig.outL[at[0]], 1.0f);
    }
}

TEST(DelayDistortionDelay, LinesHoldTheMaximumDelayAtEveryRate) {
    struct Case {
        float rate;
        uint64_t length;
    };
    // Lengths are powers of two and grow with the rate: 524288 samples last about 11.9 s at 44100
    // Hz and 1048576 about 10.9 s at 96000 Hz.
    const Case cases[] = {{44100.0f, 524288}, {48000.0f, 524288}, {96000.0f, 1048576}, {22050.0f, 262144}};
    for (const Case& c : cases) {
        qc4::StandardDelay dsp(c.rate);
        EXPECT_EQ(dsp.LineLength(), c.length) << c.rate;
        // Two lines of single-precision samples, one per channel: 2 x 524288 x 4 bytes is 4 MiB at
        // 44100 Hz.
        EXPECT_EQ(dsp.LineMemoryBytes(), 2 * c.length * sizeof(float)) << c.rate;
    }
    // Lines of a large page or more are laid out for large pages: filled (as the engine's
    // housekeeping does), they are in RAM in large pages where the system has them, not a fault
    // every 4 KiB.
    for (const float rate : {48000.0f, 96000.0f}) {
        qc4::StandardDelay dsp(rate);
        // This has to follow the construction of the delay, since it works on memory that has
        // already been laid out.
        kiv::MakeLargePagesResident();
        for (int line = 0; line < 2; ++line) {
            const float* samples = dsp.LineSamples(line);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % kiv::kLargePageBytes, 0u) << rate << " Hz, line " << line;
#if defined(__linux__)
            EXPECT_TRUE(testsupport::AdvisedForLargePages(testsupport::MappingOf(samples))) << rate << " Hz, line " << line;
#endif
        }
    }
    // A rate change resizes and empties the lines.
    DelayRig rig;
    rig.dsp->inFeedback.value = 0.0f;
    rig.Run(Impulse(1), 1000);
    rig.dsp->SetSampleRate(96000.0f);
    EXPECT_EQ(rig.dsp->LineLength(), 1048576u);
    // Again 22050 samples, now at 96000 Hz. If the impulse had survived the rate change, its echo
    // would fall within the 30000 samples that follow.
    rig.dsp->inDelay.value = std::log2(22050.0f / 96000.0f);
    rig.Run({}, 30000);
    EXPECT_TRUE(Echoes(std::vector<float>(rig.outL.begin() + 1000, rig.outL.end())).empty());

    // The two commands of the delay; a maximum delay that is not positive changes nothing.
    qc4::StandardDelay dsp(kRate);
    // The value is in seconds: 20 x 44100 = 882000 samples, and the next power of two is 1048576.
    EXPECT_TRUE(dsp.Command("MelodicSequencer.SetMaxDelay", 20.0, nullptr));
    EXPECT_EQ(dsp.LineLength(), 1048576u);
    // The command is recognized, so the answer is true even though the value is ignored; false, as
    // for the last command below, means that the name is unknown.
    EXPECT_TRUE(dsp.Command("MelodicSequencer.SetMaxDelay", -1.0, nullptr));
    EXPECT_EQ(dsp.LineLength(), 1048576u);
    EXPECT_TRUE(dsp.Command("MelodicSequencer.SetPanLegacyMode", 1.0, nullptr));
    EXPECT_TRUE(dsp.panLegacyMode);
    EXPECT_FALSE(dsp.Command("Reverb.SetSize", 1.0, nullptr));
}

// A delay longer than the line would wrap around and read a recent slot; it is held to the line.
TEST(DelayDistortionDelay, DelayBeyondTheLineIsHeldToTheLine) {
    const uint64_t length = 524288;
    struct Case {
        float volts;
        size_t expected;
    };
    const Case cases[] = {
        {std::log2(float(length + 1000) / kRate), length},   // would read 1000 samples back
        {200.0f, length},                                     // 2^200 s overflows to infinity
        {-40.0f, 1},                                          // rounds to 0: the shortest delay instead
    };
    for (const Case& c : cases) {
        DelayRig rig;
        rig.dsp->inFeedback.value = 0.0f;
        rig.dsp->inDelay.value = c.volts;
        // The run goes 2000 samples past the expected echo, and the count must be one. For the
        // first case a wrapped read would show up early, at 525288 - 524288 = 1000.
        rig.Run(Impulse(1), c.expected + 2000);
        const std::vector<size_t> at = Echoes(rig.outL);
        ASSERT_EQ(at.size(), 1u) << c.volts;
        EXPECT_EQ(at[0], c.expected) << c.volts;
    }
}

// The panel asks from the message thread; the lines are emptied by the next block, and what the
// lines take in after that comes back as usual.
TEST(DelayDistortionDelay, ClearRequestIsServedByTheNextBlock) {
    DelayRig rig;
    rig.dsp->inFeedback.value = 0.0f;
    std::vector<float> in(40000, 0.0f);
    in[0] = 1.0f;
    in[9000] = 0.5f;    // written before the clear
    in[15000] = 0.25f;  // written after it
    rig.Run(in, 10000);
    rig.dsp->RequestClear();
    // The request leaves a mark and no more: until a block runs, it is still pending.
    EXPECT_TRUE(rig.dsp->ClearPending());
    // This run goes on at sample 10000 and ends at 40000. The echoes of samples 0 and 9000 would
    // fall at 22050 and 31050, inside it, so their absence shows that the lines were emptied.
    rig.Run(in, 30000);
    EXPECT_FALSE(rig.dsp->ClearPending());
    const std::vector<size_t> at = Echoes(rig.outL);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0], 15000u + 22050u);
    EXPECT_FLOAT_EQ(rig.outL[at[0]], 0.25f);
}

TEST(DelayDistortionDelay, ResetEmptiesTheLines) {
    DelayRig rig;
    rig.Run(Impulse(1), 1000);
    rig.dsp->Reset();
    // The echo would be due at 22050, well inside these 50000 samples.
    rig.Run({}, 50000);
    EXPECT_TRUE(Echoes(rig.outL).empty());
}

// Run under the thread sanitizer, this shows that the request never touches the lines itself.
TEST(DelayDistortionDelay, ClearRequestsFromAnotherThreadMeetRunningBlocks) {
    DelayRig rig;
    // A delay of 2^-8 s is about 172 samples, and with high feedback the lines are read and
    // rewritten all the time while the requests arrive.
    rig.dsp->inDelay.value = -8.0f;
    rig.dsp->inFeedback.value = 9.0f;
    const std::vector<float> noise = Noise(2000 * 64, 1.0f, 7);
    std::atomic<bool> stop{false};
    std::thread panel([&] {
        while (!stop.load()) rig.dsp->RequestClear();
    });
    rig.Run(noise, noise.size(), 64);
    stop.store(true);
    // The thread is joined before the assertions: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the whole program.
    panel.join();
    for (float v : rig.outL) ASSERT_TRUE(std::isfinite(v));
}

TEST(DelayDistortionDelay, LowPassInTheLoop) {
    // A 500 Hz cutoff: the one-pole in the loop smears the echo.
    DelayRig rig;
    rig.dsp->inFeedback.value = 0.0f;
    // The cutoff is 261.62558 Hz x 2^volts, which makes 500 Hz here.
    rig.dsp->inCutoff.value = 0.9344245f;
    rig.Run(Impulse(1), 22060);
    // The one-pole answers an impulse with 1 - p, then p(1 - p), and so on. With p about 0.931 the
    // echo starts at about 0.069 and goes on with about 0.064.
    const double p = std::exp(-2.0 * M_PI * 261.62558 * std::exp2(0.9344245) / kRate);
    EXPECT_NEAR(rig.outL[22050], 1.0 - p, 1e-5);
    EXPECT_NEAR(rig.outL[22051], p * (1.0 - p), 1e-5);
    EXPECT_NEAR(rig.dsp->LowPassPole(), p, 1e-6);
}

TEST(DelayDistortionDelay, RoutingAndCrossFeedback) {
    struct Case {
        float routing;
        bool legacy;
        bool fromRight;
        float left, right;   // first echo heights
    };
    // Routing 0 keeps the sides apart, 5 sends left to right, -5 sends right to left, and 2.5
    // splits the left input into equal halves. The legacy pan mode gives 1 / sqrt(2) at routing 0
    // instead of 1.
    const Case cases[] = {
        {0.0f, false, false, 1.0f, 0.0f},   {5.0f, false, false, 0.0f, 1.0f},
        {-5.0f, false, true, 1.0f, 0.0f},   {2.5f, false, false, 0.5f, 0.5f},
        {0.0f, true, false, 0.70710677f, 0.0f},
    };
    for (const Case& c : cases) {
        DelayRig rig;
        rig.dsp->inFeedback.value = 0.0f;
        rig.dsp->inRouting.value = c.routing;
        rig.dsp->panLegacyMode = c.legacy;
        const std::vector<float> x = Impulse(1);
        rig.Run(c.fromRight ? std::vector<float>() : x, c.fromRight ? x : std::vector<float>(), 22051);
        EXPECT_NEAR(rig.outL[22050], c.left, 1e-6) << c.routing;
        EXPECT_NEAR(rig.outR[22050], c.right, 1e-6) << c.routing;
    }
    // With cross feedback the second echo of a left impulse comes out on the right.
    DelayRig rig;
    // The feedback is left at its initial value, which gives the second echo half the height of
    // the first.
    rig.dsp->crossFeedback = true;
    rig.Run(Impulse(1), 44101);
    EXPECT_FLOAT_EQ(rig.outL[22050], 1.0f);
    EXPECT_NEAR(rig.outL[44100], 0.0f, 1e-12);
    EXPECT_FLOAT_EQ(rig.outR[44100], 0.5f);
}

TEST(DelayDistortionDelay, DryOnlyAtWetZeroWhileTheLinesStillFill) {
    DelayRig rig;
    rig.dsp->inWet.value = 0.0f;
    rig.dsp->inDryLevel.value = 10.0f;
    rig.dsp->inFeedback.value = 0.0f;
    const std::vector<float> noise = Noise(22050, 1.0f, 3);
    rig.Run(noise, 22050);
    // The comparison is exact: at wet 0 and dry 10 the input must pass through bit for bit.
    EXPECT_EQ(rig.outL, noise);
    // Wet up: the noise written while the wet level was 0 comes back.
    rig.dsp->inWet.value = 10.0f;
    // This first block after the change is left out of the check, which starts at i = 256 with the
    // wet level settled. With a delay of 22050, output 22050 + i is noise[i].
    rig.Run({}, 256);
    rig.Run({}, 1000);
    for (size_t i = 256; i < 1256; ++i) ASSERT_FLOAT_EQ(rig.outL[22050 + i], noise[i]) << i;
}

TEST(DelayDistortionDelay, SwitchingOffCrossfadesOneBlockAndKeepsTheLinesRunning) {
    const size_t n = 64;
    const std::vector<float> noise = Noise(60 * n, 1.0f, 5);
    DelayRig on, switched;
    for (DelayRig* rig : {&on, &switched}) {
        // The delay is 1000 samples, much shorter than the 20 blocks of 64 between the switches,
        // so echoes and feedback are under way when the effect goes off.
        rig->dsp->inDelay.value = std::log2(1000.0f / kRate);
        rig->dsp->inDryLevel.value = 10.0f;
    }
    on.Run(noise, 60 * n, n);
    switched.Run(noise, 20 * n, n);
    // Set between two runs, the switch acts from the first sample of the next block, number 20 x
    // 64 = 1280.
    switched.dsp->inOnOff.value = 0.0f;
    switched.Run(noise, 20 * n, n);
    switched.dsp->inOnOff.value = 10.0f;
    switched.Run(noise, 20 * n, n);

    const size_t off = 20 * n;
    EXPECT_EQ(switched.outL[off], on.outL[off]);
    for (size_t i = 0; i < n; ++i) {
        const float t = float(i) / float(n);
        // The weight of the dry input rises as i / 64: 0 at the first sample, one half at i = 32,
        // and 63/64 at the last. The block after it is fully dry.
        EXPECT_NEAR(switched.outL[off + i], noise[off + i] * t + on.outL[off + i] * (1.0f - t), 1e-6f) << i;
    }
    for (size_t i = off + n; i < 40 * n; ++i) ASSERT_EQ(switched.outL[i], noise[i]) << i;
    // Back on: from dry to processed over one block, then exactly what never switched off.
    EXPECT_EQ(switched.outL[40 * n], noise[40 * n]);
    // Exact equality with the rig that stayed on is possible only if lines and feedback kept
    // running on the same input while the output was dry.
    for (size_t i = 41 * n; i < 60 * n; ++i) ASSERT_EQ(switched.outL[i], on.outL[i]) << i;
}

// --- Output delay module through the engine ---------------------------------------------------

// A module playing two fixed signals.
class SignalDSP : public qc4::ModuleBase {
public:
    explicit SignalDSP(float rate) : ModuleBase(rate) {}
    // Nothing here depends on the rate: the signals are played sample by sample.
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t c = 0; c < 2; ++c) {
            float* y = out[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = position + i < signal[c].size() ? signal[c][position + i] : 0.0f;
        }
        position += n;
    }
    std::vector<float> signal[2];
    // Counts the samples played so far. A signal assigned later is entered at this point, not at
    // its start.
    size_t position = 0;
    qc4::OutputBuffer out[2];
};

class SignalModule : public Quorvelander::ModuleWrapper<SignalDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // The names declared here are the ones that EffectPatch uses for its connections.
    void FillIO() override {
        DeclareAudioOutput(&dsp_.out[0], "outLeft");
        DeclareAudioOutput(&dsp_.out[1], "outRight");
    }
};

// A synth state (not running, so edits apply at once) with a signal feeding one effect.
struct EffectPatch {
    SynthState* state;
    Module* signal = nullptr;
    Module* effect = nullptr;
    size_t block;

    EffectPatch(const char* type, const char* inLeft, const char* inRight, size_t blockSize = 64)
        : state(new SynthState(kRate, blockSize, false)), block(blockSize) {
        // The factory finds modules by type name, so the catalogue has to be registered before the
        // first one is created.
        Quorvelander::RegisterModuleCatalogue();
        effect = Quorvelander::ModuleFactory::GetInstance().CreateModule(type, state, 1);
        signal = Quorvelander::CreateModuleVoice<SignalModule>(state, nullptr);
        state->InsertModule(effect);
        state->InsertModule(signal);
        // A null name leaves that input of the effect unwired, for tests of a single channel or of
        // a module without audio inputs.
        if (inLeft) state->Connect(signal, "outLeft", effect, inLeft);
        if (inRight) state->Connect(signal, "outRight", effect, inRight);
    }
    ~EffectPatch() {
        if (effect) effect->Release();
        signal->Release();
        state->Release();
    }
    // The cast is unchecked; it holds because the signal module is always created as a
    // SignalModule, which wraps a SignalDSP.
    SignalDSP& Signal() { return *static_cast<SignalDSP*>(signal->GetDSP()); }
    // Runs whole blocks covering at least the given number of samples, collecting two outputs.
    void Run(size_t samples, const char* outLeft, const char* outRight, std::vector<float>& l,
             std::vector<float>& r) {
        // The count is rounded up to whole blocks: 45200 samples in blocks of 64 take 707 blocks
        // and collect 45248, so the vectors can be longer than asked for.
        for (size_t done = 0; done < samples; done += block) {
            state->ProcessBlock();
            Append(l, *effect->FindAudioOutput(outLeft)->buffer, block);
            Append(r, *effect->FindAudioOutput(outRight)->buffer, block);
        }
    }
};

TEST(DelayDistortionOutputDelay, ImpulseEchoesAtTheDelayTimeWithFeedback) {
    EffectPatch patch("OutputEffectDelay", "inAudioLeft", "inAudioRight");
    ASSERT_NE(patch.effect, nullptr);
    patch.effect->SetInputValue("inDelay", -1.0f);
    patch.effect->SetInputValue("inFeedback", 5.0f);
    patch.effect->SetInputValue("inWet", 10.0f);
    // About 22 kHz, above 0.45 x 44100 = 19845 Hz, so the low-pass is out of the loop and the
    // echoes keep their exact heights.
    patch.effect->SetInputValue("inCutoff", 6.39386f);
    // After the first block, in which the engine fades the new wire in.
    const size_t at = 1000;
    patch.Signal().signal[0] = Impulse(at + 1, at);
    std::vector<float> l, r;
    patch.Run(at + 44200, "outAudioLeft", "outAudioRight", l, r);
    // The dry impulse comes first at its full height; the echoes follow at multiples of 22050, the
    // second one halved by the feedback of 5.
    EXPECT_FLOAT_EQ(l[at], 1.0f);
    EXPECT_FLOAT_EQ(l[at + 22050], 1.0f);
    EXPECT_FLOAT_EQ(l[at + 44100], 0.5f);
    EXPECT_EQ(Echoes(l, 1e-12f), (std::vector<size_t>{at, at + 22050, at + 44100}));
    // Each line feeds back into itself only.
    EXPECT_TRUE(Echoes(r, 1e-12f).empty());
}

TEST(DelayDistortionOutputDelay, PanelClearRequestEmptiesTheLines) {
    EffectPatch patch("OutputEffectDelay", "inAudioLeft", "inAudioRight");
    patch.effect->SetInputValue("inWet", 10.0f);
    patch.Signal().signal[0] = Impulse(1001, 1000);
    std::vector<float> l, r;
    patch.Run(2000, "outAudioLeft", "outAudioRight", l, r);
    static_cast<QuorvelanderModules::OutputEffectDelayModule*>(patch.effect)->RequestClearLines();
    // The echo would be due at 1000 + 22050 = 23050, which this run covers. The impulse left in
    // the result is the dry one, played before the request.
    patch.Run(30000, "outAudioLeft", "outAudioRight", l, r);
    EXPECT_EQ(Echoes(l, 1e-12f), std::vector<size_t>{1000});
}

// --- Oversampling stage, DC blocker, one-pole, clipper, LEDs --------------------------------

std::vector<float> ThroughStage(const std::vector<float>& in) {
    // A fresh stage starts with empty histories, so the output is the response of the up and down
    // filters together, one value for each input sample.
    qc4::Oversampler4x stage;
    std::vector<float> out;
    float quad[4];
    for (float x : in) {
        stage.Upsample(0, x, quad);
        out.push_back(stage.Downsample(0, quad));
    }
    return out;
}

std::vector<float> ThroughCascade(const std::vector<float>& in) {
    // Each stage of the cascade keeps histories of its own, at different rates, so two objects are
    // needed for sixteen samples per input.
    qc4::Oversampler4x first, second;
    std::vector<float> out;
    float sixteen[16];
    for (float x : in) {
        qc4::Upsample16x(first, second, 0, x, sixteen);
        out.push_back(qc4::Downsample16x(first, second, 0, sixteen));
    }
    return out;
}

TEST(DelayDistortionOversampler, ImpulseResponsesAreSymmetricAboutTheirLatency) {
    const std::vector<float> one = ThroughStage(Impulse(40));
    // The peak at index 6 is the latency of the stage. The response spans indices 0 to 12 and is
    // exactly zero afterwards.
    EXPECT_NEAR(one[6], 0.6569f, 5e-5f);
    EXPECT_NEAR(one[5], 0.2662f, 5e-5f);
    for (size_t k = 1; k <= 6; ++k) EXPECT_NEAR(one[6 - k], one[6 + k], 1e-7f) << k;
    for (size_t k = 13; k < one.size(); ++k) EXPECT_EQ(one[k], 0.0f) << k;

    const std::vector<float> cascade = ThroughCascade(Impulse(40));
    // The cascade is symmetric about 7.5: indices 7 and 8 share the peak, so its latency falls
    // halfway between two samples.
    EXPECT_NEAR(cascade[7], 0.5422f, 5e-5f);
    for (size_t k = 0; k <= 7; ++k) EXPECT_NEAR(cascade[7 - k], cascade[8 + k], 1e-7f) << k;
}

TEST(DelayDistortionOversampler, ConstantSettlesAtTheFilterGain) {
    // The filters pass a constant slightly above unity. A hundred samples outlast the 13-sample
    // response, so the last value is the settled gain.
    EXPECT_NEAR(ThroughStage(std::vector<float>(100, 1.0f)).back(), 1.0102f, 5e-5f);
    EXPECT_NEAR(ThroughCascade(std::vector<float>(100, 1.0f)).back(), 1.0207f, 5e-5f);
}

// The block forms carry the histories across block and channel boundaries like the per-sample
// ones, so the two agree bit for bit.
TEST(DelayDistortionOversampler, BlockFormsMatchPerSampleForms) {
    const std::vector<float> left = Noise(1000, 5.0f, 11);
    const std::vector<float> right = Noise(1000, 5.0f, 12);
    qc4::Oversampler4x blocks, samples;
    // The sizes cycle from a single sample up to 256, so block borders fall at many positions. The
    // arrays below are sized for 256; a larger entry here needs larger arrays.
    const size_t sizes[] = {1, 7, 64, 256, 3};
    size_t at = 0;
    for (size_t i = 0; at < left.size(); ++i) {
        const size_t n = std::min(sizes[i % 5], left.size() - at);
        for (size_t c = 0; c < 2; ++c) {
            const float* x = (c ? right.data() : left.data()) + at;
            float up[4 * 256], shaped[4 * 256], down[256];
            blocks.UpsampleBlock(c, x, n, up);
            // Something other than the upsampled signal on the way down, as in a shaper.
            for (size_t k = 0; k < 4 * n; ++k) shaped[k] = std::tanh(up[k]);
            blocks.DownsampleBlock(c, shaped, n, down);
            for (size_t k = 0; k < n; ++k) {
                float quad[4];
                samples.Upsample(c, x[k], quad);
                for (size_t j = 0; j < 4; ++j) {
                    ASSERT_EQ(quad[j], up[4 * k + j]) << at + k;
                    // The per-sample stage gets the same shaped values as the block form, so its
                    // way down is compared on equal input.
                    quad[j] = shaped[4 * k + j];
                }
                ASSERT_EQ(samples.Downsample(c, quad), down[k]) << at + k;
            }
        }
        at += n;
    }
    // Clearing forgets the histories.
    blocks.Clear();
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < qc4::Oversampler4x::kUpHistory; ++i) EXPECT_EQ(blocks.UpHistory(c)[i], 0.0f);
        for (size_t i = 0; i < qc4::Oversampler4x::kDownHistory; ++i) EXPECT_EQ(blocks.DownHistory(c)[i], 0.0f);
    }
}

TEST(DelayDistortionShaperKit, DCBlockerAt5HzRemovesAConstant) {
    qc4::DCBlocker dc;
    dc.Set(kRate);
    // The pole -b is exp(-2 pi x 5 / 44100), about 0.999288, and a is (1 + pole) / 2, which gives
    // unity gain at high frequencies.
    EXPECT_NEAR(dc.a, 0.99964394f, 6e-8f);
    EXPECT_NEAR(dc.b, -0.99928787f, 6e-8f);
    float y = 0.0f;
    // The blocker settles with a time constant of about 32 ms, so after five seconds almost
    // nothing of the constant is left. The check below also wants the tail to end as zero or a
    // normal number.
    for (int i = 0; i < 5 * 44100; ++i) y = dc.Process(1, 3.0f);
    EXPECT_LT(std::fabs(y), 1e-12f);
    EXPECT_TRUE(ZeroOrNormal(y));
    // Setting again forgets the history.
    dc.Set(kRate);
    EXPECT_EQ(dc.x1[1], 0.0f);
    EXPECT_EQ(dc.y1[1], 0.0f);
}

TEST(DelayDistortionShaperKit, SoftClipperMeetsTheLineAndTendsToTen) {
    const qc4::HyperbolicSoftClipper clip;
    // Up to 8 the clipper is a straight line; above it the table follows 10 - 4 / (|x| - 6): 9
    // gives 10 - 4/3 = 8.6667 and 20 gives 10 - 4/14 = 9.7143. At 8 both pieces give 8.
    const float cases[][2] = {{0.0f, 0.0f}, {8.0f, 8.0f}, {-8.0f, -8.0f}, {9.0f, 8.6667f},
                              {20.0f, 9.7143f}, {-20.0f, -9.7143f}, {1e6f, 10.0f}};
    for (const auto& c : cases) EXPECT_NEAR(clip.Apply(c[0]), c[1], 1e-4f) << c[0];
}

TEST(DelayDistortionShaperKit, OnePoleLowPassPassesDCAndLimitsItsCutoff) {
    qc4::OnePoleLowPass lp;
    lp.Set(1000.0f, kRate);
    float y = 0.0f;
    for (int i = 0; i < 10000; ++i) y = lp.Process(0, 1.0f + 1e-22f);
    EXPECT_NEAR(y, 1.0f, 1e-6f);
    qc4::OnePoleLowPass limited, edge;
    limited.Set(1e9f, kRate);
    // Cutoffs are held to 0.499 of the rate, about 22006 Hz here, so a request for 1e9 Hz ends at
    // the same coefficient.
    edge.Set(0.499f * kRate, kRate);
    EXPECT_TRUE(std::isfinite(limited.r));
    EXPECT_EQ(limited.r, edge.r);
}

TEST(DelayDistortionShaperKit, SwitchThresholdAndLedFade) {
    // Pairs of input volts and expected state; the threshold of 2 V itself counts as on.
    const float cases[][2] = {{2.0f, 1.0f}, {1.99f, 0.0f}, {10.0f, 1.0f}, {0.0f, 0.0f}};
    for (const auto& c : cases) {
        qc4::InputVar v(nullptr, c[0]);
        EXPECT_EQ(qc4::ReadSwitch(v).on, c[1] != 0.0f) << c[0];
    }
    qc4::OutputLed led;
    qc4::DriveLed(led, true);
    int blocks = 0;
    // The fade advances by one step per call, and the LED has to reach exactly 0. The limit of
    // 10000 keeps a fade that does not end from hanging the test.
    while (led.Get() > 0.0f && blocks < 10000) {
        qc4::DriveLed(led, false);
        ++blocks;
    }
    EXPECT_EQ(blocks, 2873);
}

// --- Distortion curves ------------------------------------------------------------------------

TEST(DelayDistortionCurves, KneesAndLimits) {
    struct Case {
        int shape;
        float x;
        float y;
    };
    // Shape 0 at t = +-1 (x = +-25) and beyond; the linear spans of shapes 1 and 2 up to and
    // including their knees are the identity.
    const Case exact[] = {
        {0, 25.0f, 12.5f},  {0, -25.0f, -21.875f}, {0, 100.0f, 12.5f}, {0, -100.0f, -21.875f},
        {0, 0.0f, 0.0f},    {1, 3.75f, 3.75f},     {1, -3.75f, -3.75f}, {1, 1.0f, 1.0f},
        {2, 20.0f, 20.0f},  {2, -20.0f, -20.0f},   {2, -7.5f, -7.5f},
    };
    for (const Case& c : exact) {
        float v = c.x;
        // The curve works in place, so v holds the result afterwards.
        DistortionSaturationCurves().ApplyCurve(&v, 1, c.shape);
        EXPECT_EQ(v, c.y) << "shape " << c.shape << " x " << c.x;
    }
    // These curves approach their limits without reaching them, which is why they are tested far
    // out and with a tolerance. Shape 2 has different limits on its two sides.
    const Case limits[] = {{1, 1e5f, 25.0f}, {1, -1e5f, -25.0f}, {2, 1e5f, 24.0f}, {2, -1e5f, -25.75f}};
    for (const Case& c : limits) {
        float v = c.x;
        DistortionSaturationCurves().ApplyCurve(&v, 1, c.shape);
        EXPECT_NEAR(v, c.y, 1e-3f) << "shape " << c.shape << " x " << c.x;
    }
}

TEST(DelayDistortionCurves, KneesJoinWithSlopeOne) {
    const float knees[][2] = {{1, 3.75f}, {1, -3.75f}, {2, 20.0f}, {2, -20.0f}};
    for (const auto& k : knees) {
        const int shape = int(k[0]);
        // One probe falls on the straight side of the knee and one on the curved side. A slope of
        // 0.9 would miss by 1e-4, five times the tolerance.
        for (float e : {1e-3f, -1e-3f}) {
            float v = k[1] + e;
            DistortionSaturationCurves().ApplyCurve(&v, 1, shape);
            EXPECT_NEAR(v, k[1] + e, 2e-5f) << "shape " << shape << " at " << k[1] + e;
        }
    }
}

TEST(DelayDistortionCurves, ClipReportFollowsTheLedThresholds) {
    struct Case {
        int shape;
        float x;
        bool crossed;
    };
    // Shape 0 reports on both sides, but at different levels: 10 is reported and -10 is not. In
    // shapes 1 and 2 the report comes from below the negative knee, and a large positive sample
    // gives none.
    const Case cases[] = {
        {0, 2.0f, false},  {0, 10.0f, true},    {0, -10.0f, false}, {0, -60.0f, true},
        {1, 3.75f, false}, {1, -4.0f, true},    {1, 1e4f, false},   {2, -20.0f, false},
        {2, -21.0f, true}, {2, 1e4f, false},
    };
    for (const Case& c : cases) {
        float v = c.x;
        EXPECT_EQ(DistortionSaturationCurves().ApplyCurve(&v, 1, c.shape), c.crossed)
            << "shape " << c.shape << " x " << c.x;
    }
    // One crossing sample is enough for the block.
    float block[3] = {0.0f, -21.0f, 0.0f};
    EXPECT_TRUE(DistortionSaturationCurves().ApplyCurve(block, 3, 2));
}

TEST(DelayDistortionCurves, TinySamplesNeverComputeDenormals) {
    std::vector<float> v;
    // The inputs are normal numbers, but the square of 1e-30 is far below the single-precision
    // range, so a curve that multiplies tiny samples would raise the underflow flag.
    for (float x = 1e-30f; x < 30.0f; x *= 1.7f) {
        v.push_back(x);
        v.push_back(-x);
    }
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<float> s = v;
        // Started after the copy, so the flags cover the curve alone.
        DenormalWatch watch;
        DistortionSaturationCurves().ApplyCurve(s.data(), s.size(), shape);
        EXPECT_FALSE(watch.Seen()) << "shape " << shape;
        for (size_t i = 0; i < s.size(); ++i) EXPECT_TRUE(ZeroOrNormal(s[i])) << v[i];
    }
}

// --- Saturator engine, driven directly -----------------------------------------------------

struct SaturatorRig {
    StereoFeed feed;
    std::unique_ptr<DistortionSaturator> dsp{new DistortionSaturator(kRate)};
    std::vector<float> out1, out2;
    size_t position = 0;

    // Plain base-rate processing: no oversampling, no DC blocker, fully wet at unity gain.
    SaturatorRig(bool connect1 = true, bool connect2 = true) {
        if (connect1) dsp->inAudio[0].ReadFrom(&feed.left);
        if (connect2) dsp->inAudio[1].ReadFrom(&feed.right);
        dsp->inHighQuality.value = 0.0f;
        dsp->inACCoupling.value = 0.0f;
    }
    void Run(const std::vector<float>& a, const std::vector<float>& b, size_t samples, size_t block = 64) {
        for (size_t done = 0; done < samples; done += block) {
            const size_t n = std::min(block, samples - done);
            feed.Write(a, b, position, n);
            dsp->Process(n);
            Append(out1, dsp->outAudio[0], n);
            Append(out2, dsp->outAudio[1], n);
            position += n;
        }
    }
};

TEST(DelayDistortionSaturator, ShelfCoefficientsFollowTheWorkingRate) {
    struct Case {
        float highQuality;
        float rate, k1, k2;
    };
    // High quality works at four times the rate, 176400 Hz, and both shelf coefficients shrink to
    // roughly a quarter so that the shelves stay at the same frequencies.
    const Case cases[] = {{0.0f, 44100.0f, 0.028497100f, 0.43405608f},
                          {10.0f, 176400.0f, 0.0071238230f, 0.10695869f}};
    for (const Case& c : cases) {
        SaturatorRig rig;
        rig.dsp->inHighQuality.value = c.highQuality;
        rig.Run({}, {}, 64);
        EXPECT_EQ(rig.dsp->WorkingRate(), c.rate);
        // Within one unit in the last place of single precision.
        EXPECT_NEAR(rig.dsp->LowShelfCoefficient(), c.k1, c.k1 * 1.2e-7f);
        EXPECT_NEAR(rig.dsp->HighShelfCoefficient(), c.k2, c.k2 * 1.2e-7f);
    }
    // Switching takes effect in the block it happens, LED included.
    SaturatorRig rig;
    rig.Run({}, {}, 64);
    EXPECT_EQ(rig.dsp->outHighQualityLed.Get(), 0.0f);
    rig.dsp->inHighQuality.value = 10.0f;
    rig.Run({}, {}, 64);
    EXPECT_EQ(rig.dsp->WorkingRate(), 176400.0f);
    EXPECT_EQ(rig.dsp->outHighQualityLed.Get(), 10.0f);
    rig.dsp->inHighQuality.value = 0.0f;
    rig.Run({}, {}, 64);
    EXPECT_EQ(rig.dsp->WorkingRate(), 44100.0f);
    // The LED fades after switching off, so one block later it is below 10 but need not be dark
    // yet.
    EXPECT_LT(rig.dsp->outHighQualityLed.Get(), 10.0f);
}

TEST(DelayDistortionSaturator, DriveAndBiasAreClamped) {
    struct Case {
        float shape, saturationGain, bias, x, y;
    };
    // Within their straight spans the curves are the identity, so the output is the pre-gain's
    // result with the bias added back.
    const Case cases[] = {
        {1.0f, -10.0f, 0.0f, 1.0f, 0.031622775f},   // drive factor at its floor
        {1.0f, 20.0f, 0.0f, 0.001f, 1.0f},          // and at its ceiling, 1000
        {2.0f, 0.0f, 30.0f, 1.0f, 1.0f},            // bias held to 20: -19 stays on the line
    };
    for (const Case& c : cases) {
        SaturatorRig rig;
        rig.dsp->inShape.value = c.shape;
        rig.dsp->inSaturationGain.value = c.saturationGain;
        rig.dsp->inBias.value = c.bias;
        rig.Run(std::vector<float>(128, c.x), {}, 128);
        // The value is taken at the end of the second block of 64, clear of whatever the first
        // block does to settle.
        EXPECT_NEAR(rig.out1[127], c.y, std::fabs(c.y) * 1e-6f) << c.saturationGain << " " << c.bias;
    }
}

// The first shape change after a reset is immediate; later ones fade the old curve out over one
// block through the output gain and the new one in over the next through the input gain.
TEST(DelayDistortionSaturator, ShapeChangeFadesOutAndInOverTwoBlocks) {
    const size_t n = 64;
    // A constant shows which curve is at work: 10 lies on the bend of shape 0 and comes out as 8,
    // but on the straight span of shape 2, where it stays 10.
    const std::vector<float> dc(40 * n, 10.0f);   // shape 0: 8, shape 2: 10
    SaturatorRig rig;
    rig.Run(dc, dc, n, n);
    EXPECT_NEAR(rig.out1.back(), 8.0f, 1e-5f);

    rig.dsp->inShape.value = 2.0f;
    rig.Run(dc, dc, n, n);
    EXPECT_EQ(rig.dsp->ShapeInUse(), 2);
    EXPECT_NEAR(rig.out1[n], 10.0f, 1e-5f);

    rig.dsp->inShape.value = 0.0f;
    rig.Run(dc, dc, n, n);
    EXPECT_EQ(rig.dsp->ShapeInUse(), 2);
    EXPECT_TRUE(rig.dsp->ShapeChangePending());
    EXPECT_NEAR(rig.out1[2 * n], 10.0f, 1e-5f);
    // The fade-out gain falls by 1/64 per sample, so at the last sample it is 1/64 and the output
    // is 10 / 64, about 0.156.
    EXPECT_NEAR(rig.out1[3 * n - 1], 10.0f / float(n), 1e-4f);
    for (size_t i = 2 * n + 1; i < 3 * n; ++i) ASSERT_LT(rig.out1[i], rig.out1[i - 1]) << i;

    rig.Run(dc, dc, n, n);
    // The curve is swapped at the border between the two blocks, where the gain is zero, so the
    // jump from one curve to the other is not heard.
    EXPECT_EQ(rig.dsp->ShapeInUse(), 0);
    EXPECT_EQ(rig.out1[3 * n], 0.0f);
    for (size_t i = 3 * n + 1; i < 4 * n; ++i) ASSERT_GT(rig.out1[i], rig.out1[i - 1]) << i;
    rig.Run(dc, dc, n, n);
    EXPECT_NEAR(rig.out1.back(), 8.0f, 1e-5f);

    // After a reset the next change is immediate again.
    rig.dsp->Reset();
    rig.Run(dc, dc, n, n);
    rig.dsp->inShape.value = 2.0f;
    const size_t at = rig.out1.size();
    rig.Run(dc, dc, n, n);
    EXPECT_NEAR(rig.out1[at], 10.0f, 1e-5f);
    EXPECT_FALSE(rig.dsp->ShapeChangePending());
}

TEST(DelayDistortionSaturator, ToneShelvesTiltTheSpectrum) {
    struct Case {
        float tone, hz, gain, tolerance;
    };
    // A positive tone cuts the lows to 0.3162, which is -10 dB, and leaves the highs alone; a
    // negative tone does the opposite, and 0 leaves both untouched.
    const Case cases[] = {
        {1.660964f, 20.0f, 0.3162f, 0.01f},  {1.660964f, 16000.0f, 1.0f, 0.01f},
        {-1.660964f, 20.0f, 1.0f, 0.01f},    {-1.660964f, 16000.0f, 0.3162f, 0.01f},
        {0.0f, 20.0f, 1.0f, 1e-5f},          {0.0f, 16000.0f, 1.0f, 1e-5f},
    };
    for (const Case& c : cases) {
        SaturatorRig rig;
        rig.dsp->inShape.value = 1.0f;   // identity below 3.75
        rig.dsp->inTone.value = c.tone;
        const std::vector<float> sine = Sine(44100, c.hz);
        rig.Run(sine, {}, sine.size());
        // The first half second is left out as settling time. The second half holds whole cycles,
        // 10 at 20 Hz and 8000 at 16 kHz, so the ratio of the levels is the gain.
        EXPECT_NEAR(Rms(rig.out1, 22050) / Rms(sine, 22050), c.gain, c.tolerance) << c.tone << " at " << c.hz;
    }
}

TEST(DelayDistortionSaturator, FirstInputFeedsBothOutputsAlone) {
    const size_t n = 64;
    const std::vector<float> noise = Noise(10 * n, 40.0f, 21);
    SaturatorRig mono(true, false);
    mono.dsp->inShape.value = 2.0f;
    mono.Run(noise, {}, 4 * n, n);
    EXPECT_EQ(mono.out1, mono.out2);
    // Noise of up to 40 passes the knee of shape 2 at 20, so the processed signal must differ from
    // the input.
    EXPECT_NE(mono.out1, std::vector<float>(noise.begin(), noise.begin() + 4 * n));
    // Off, the second output copies its silent input.
    mono.dsp->inOnOff.value = 0.0f;
    mono.Run(noise, {}, 2 * n, n);
    // The block from 4n to 5n is the crossfade, so the check starts with the block after it.
    for (size_t i = 5 * n; i < 6 * n; ++i) {
        ASSERT_EQ(mono.out1[i], noise[i]) << i;
        ASSERT_EQ(mono.out2[i], 0.0f) << i;
    }

    // The sharing works one way: a signal on the second input alone is processed for the second
    // output and leaves the first one silent, LED included.
    SaturatorRig second(false, true);
    second.Run({}, noise, 2 * n, n);
    for (float v : second.out1) ASSERT_EQ(v, 0.0f);
    EXPECT_NE(second.out2, std::vector<float>(2 * n, 0.0f));
    EXPECT_EQ(second.dsp->outEffectLed[0].Get(), 0.0f);
}

TEST(DelayDistortionSaturator, ProcessingAllocatesNothing) {
    SaturatorRig rig;
    rig.dsp->inHighQuality.value = 10.0f;
    rig.dsp->inTone.value = 1.0f;
    const std::vector<float> noise = Noise(256, 25.0f, 2);
    // The input is written before the counting starts, so the count covers the processing alone.
    rig.feed.Write(noise, noise, 0, 256);
    testsupport::StartCountingAllocations();
    for (int i = 0; i < 10; ++i) {
        // A new shape for each block sends the counted run through the shape changes as well.
        rig.dsp->inShape.value = float(i % 3);
        rig.dsp->Process(256);
    }
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);

    DelayRig delay;
    delay.feed.Write(noise, noise, 0, 256);
    testsupport::StartCountingAllocations();
    // The request is counted too, and the first of the blocks below empties the lines, so clearing
    // must not allocate either.
    delay.dsp->RequestClear();
    for (int i = 0; i < 10; ++i) delay.dsp->Process(256);
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

// --- Output distortion module through the engine ------------------------------------------------

TEST(DelayDistortionOutputDistortion, SwitchingOffReachesTheDryInputAfterOneBlock) {
    const size_t n = 64;
    EffectPatch patch("OutputEffectDistortion", "inAudio1", "inAudio2", n);
    ASSERT_NE(patch.effect, nullptr);
    patch.effect->SetInputValue("inMix", 10.0f);
    patch.effect->SetInputValue("inSaturationGain", 6.0f);
    const std::vector<float> noise = Noise(20 * n, 10.0f, 9);
    patch.Signal().signal[0] = noise;
    patch.Signal().signal[1] = noise;
    std::vector<float> l, r;
    patch.Run(4 * n, "outAudio1", "outAudio2", l, r);
    patch.effect->SetInputValue("inOnOff", 0.0f);
    patch.Run(3 * n, "outAudio1", "outAudio2", l, r);
    const size_t off = 4 * n;
    EXPECT_NE(l[off], noise[off]);   // the switching block starts processed
    // The block after the switch is the crossfade; from the next one on, both channels must equal
    // the input exactly.
    for (size_t i = off + n; i < off + 3 * n; ++i) {
        ASSERT_EQ(l[i], noise[i]) << i;
        ASSERT_EQ(r[i], noise[i]) << i;
    }
    patch.effect->SetInputValue("inOnOff", 10.0f);
    patch.Run(2 * n, "outAudio1", "outAudio2", l, r);
    const size_t on = off + 3 * n;
    EXPECT_EQ(l[on], noise[on]);   // the switching block starts dry
    // One block after switching on the output is processed again. The noise reaches 10 and the
    // drive is high, so it cannot match the input by being left in the straight part of a curve.
    EXPECT_NE(l[on + n], noise[on + n]);
}

// --- Registration ------------------------------------------------------------------------------

TEST(DelayDistortionModules, TypesDeclareTheirControlsInOrderWithTheirInitialValues) {
    struct Input {
        const char* name;
        float initial;
    };
    struct Case {
        const char* type;
        bool outputEffect;
        std::vector<Input> inputs;
        std::vector<std::string> audioIn, audioOut, leds;
    };
    // The inputs are compared in the order of declaration and the audio outputs as a whole list.
    // Audio inputs and LEDs are looked up by name, so their order does not matter and an extra one
    // is not noticed.
    const Case cases[] = {
        {"OutputEffectDelay",
         true,
         {{"inDelay", -1.0f}, {"inFeedback", 5.0f}, {"inCutoff", 4.9344244f}, {"inWet", 0.0f}, {"inOnOff", 10.0f}},
         {"inAudioLeft", "inAudioRight"},
         {"outAudioLeft", "outAudioRight"},
         {}},
        {"OutputEffectDistortion",
         true,
         {{"inShape", 0.0f},
          {"inSaturationGain", 3.321928f},
          {"inOutputGain", 1.25f},
          {"inOnOff", 10.0f},
          {"inMix", 0.0f},
          {"inTone", 0.0f},
          {"inHighQuality", 10.0f}},
         {"inAudio1", "inAudio2"},
         {"outAudio1", "outAudio2"},
         {"outHighQualityLed", "outEffectLed1", "outEffectLed2", "outShapeLed1", "outShapeLed2", "outShapeLed3"}},
        {"Effects",
         false,
         {{"inDistortionAmount", 5.0f},
          {"inChorusAmount", 3.5f},
          {"inDelayAmount", 5.0f},
          {"inReverbAmount", 5.0f},
          {"inDistortionOn", 0.0f},
          {"inChorusOn", 0.0f},
          {"inDelayOn", 0.0f},
          {"inReverbOn", 0.0f},
          {"effectRackSwitch", 0.0f}},
         {},
         {},
         {}},
    };
    Quorvelander::RegisterModuleCatalogue();
    SynthState* state = new SynthState(kRate, 64, false);
    for (const Case& c : cases) {
        Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule(c.type, state, 1);
        ASSERT_NE(m, nullptr) << c.type;
        EXPECT_EQ(m->OutputEffectFlag(), c.outputEffect) << c.type;
        // The size has to match before the loop indexes both lists together.
        ASSERT_EQ(m->CVInputs().size(), c.inputs.size()) << c.type;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(m->CVInputs()[i]->name, c.inputs[i].name) << c.type;
            EXPECT_EQ(m->GetInputValue(c.inputs[i].name), c.inputs[i].initial) << c.type << " " << c.inputs[i].name;
        }
        for (const std::string& name : c.audioIn) EXPECT_TRUE(m->HasAudioInput(name)) << c.type << " " << name;
        EXPECT_EQ(m->AudioOutputNames(), c.audioOut) << c.type;
        for (const std::string& name : c.leds) EXPECT_TRUE(m->HasLed(name)) << c.type << " " << name;
        m->Release();
    }
    state->Release();
}

TEST(DelayDistortionModules, DistortionPairsItsChannels) {
    EffectPatch patch("OutputEffectDistortion", "inAudio1", nullptr);
    const auto& next = patch.effect->GetMultiChannelNext();
    // Looking up a missing key with at() would throw, so the test stops here first.
    ASSERT_TRUE(next.count("inAudio1"));
    EXPECT_EQ(next.at("inAudio1"), "inAudio2");
    ASSERT_TRUE(next.count("outAudio1"));
    EXPECT_EQ(next.at("outAudio1"), "outAudio2");
}

TEST(DelayDistortionModules, EffectPanelAutomatesItsEightEffectControls) {
    EffectPatch patch("Effects", nullptr, nullptr);
    ASSERT_NE(patch.effect->GetAutomationList(), nullptr);
    // Each switch comes before its amount, unlike the order of declaration, where the amounts
    // stand first. The ninth control, effectRackSwitch, is left out of the list.
    const std::vector<std::string> expected = {"inDistortionOn", "inDistortionAmount", "inChorusOn",
                                               "inChorusAmount", "inDelayOn",          "inDelayAmount",
                                               "inReverbOn",     "inReverbAmount"};
    EXPECT_EQ(*patch.effect->GetAutomationList(), expected);
    EXPECT_TRUE(patch.effect->IsSink());
    for (const std::string& name : expected) EXPECT_TRUE(patch.effect->HasCVInput(name)) << name;
}

// --- Long noise ---------------------------------------------------------------------------------

// Ten seconds of full-scale noise through the distortion (high quality) into the delay, then five
// seconds of silence for the tails to decay: every sample finite, and no operation on the way
// ever meets or makes a denormal number.
TEST(DelayDistortionLongNoise, StaysFiniteAndOutOfDenormals) {
    struct Case {
        float shape, tone, feedback, cutoff;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 5.0f, 4.9344244f},
        {1.0f, 1.660964f, 9.0f, 0.9344245f},
        {2.0f, -1.660964f, 10.0f, 6.39386f},
    };
    const size_t n = 64;
    const size_t noiseLength = 10 * 44100, total = 15 * 44100;
    const std::vector<float> left = Noise(noiseLength, 25.0f, 31);
    const std::vector<float> right = Noise(noiseLength, 25.0f, 32);
    for (const Case& c : cases) {
        StereoFeed feed;
        DistortionSaturator distortion(kRate);
        qc4::StandardDelay delay(kRate);
        distortion.inAudio[0].ReadFrom(&feed.left);
        distortion.inAudio[1].ReadFrom(&feed.right);
        // The delay reads the output buffers of the distortion directly, so in each block the
        // distortion has to be processed first.
        delay.inAudioLeft.ReadFrom(&distortion.outAudio[0]);
        delay.inAudioRight.ReadFrom(&distortion.outAudio[1]);
        distortion.inShape.value = c.shape;
        distortion.inTone.value = c.tone;
        distortion.inMix.value = 10.0f;
        distortion.inSaturationGain.value = 6.0f;
        delay.crossFeedback = false;
        delay.inWet.value = 10.0f;
        delay.inFeedback.value = c.feedback;
        delay.inCutoff.value = c.cutoff;
        // One eighth of a second: the five silent seconds hold about 40 passes through the loop.
        delay.inDelay.value = -3.0f;

        // The results are gathered in two flags, since each case covers over 660000 samples per
        // channel and a check for each would flood the log on a failure.
        bool finite = true, normal = true;
        DenormalWatch watch;
        for (size_t at = 0; at < total; at += n) {
            feed.Write(left, right, at, n);
            distortion.Process(n);
            delay.Process(n);
            const float* l = delay.outAudioLeft.Last()->samples;
            const float* r = delay.outAudioRight.Last()->samples;
            for (size_t i = 0; i < n; ++i) {
                finite &= std::isfinite(l[i]) && std::isfinite(r[i]);
                normal &= ZeroOrNormal(l[i]) && ZeroOrNormal(r[i]);
            }
        }
        // The status flags also catch denormals inside the loop that do not show in the output
        // samples.
        EXPECT_FALSE(watch.Seen()) << "shape " << c.shape;
        EXPECT_TRUE(finite) << "shape " << c.shape;
        EXPECT_TRUE(normal) << "shape " << c.shape;
    }
}

}  // namespace
