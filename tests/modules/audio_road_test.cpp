// The audio road from the patch to the host: host I/O, Output module, polyphonic mixer, output
// VCA, effect dry/wet, level limiter and Input module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/module_factory.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/io/qc4_stereo_audio_out.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/envelopes/vca.h"
#include "modules/effects/effect_dry_wet.h"
#include "modules/io/host_audio_io.h"
#include "modules/io/input_module.h"
#include "modules/effects/output_level_limiter.h"
#include "modules/io/output_module.h"
#include "modules/mixers/polymixer.h"
#include "support/module_type_rows.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

// --- Test modules -----------------------------------------------------------------------------

// Two audio outputs ("outAudio1", "outAudio2") and a CV output ("outCV"): constant levels, or a
// generator of (channel, sample index).
class SourceDSP : public qc4::ModuleBase {
public:
    explicit SourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    // Fills both channels first and moves `t` on by `n` only after the second, so the two channels
    // see the same sample indices and a generator runs on without a jump from one block to the
    // next. The CV output repeats `level[0]` even while a generator drives the audio.
    void Process(size_t n) {
        for (size_t c = 0; c < 2; ++c) {
            float* y = out[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = gen ? gen(c, t + i) : level[c];
        }
        t += n;
        cv.Set(level[0]);
    }
    qc4::OutputBuffer out[2];
    qc4::OutputVar cv;
    float level[2] = {0.0f, 0.0f};
    // Called as (channel, sample index since creation). While it is empty the constant `level`
    // values play, so a test can go from a signal back to constants by assigning nullptr.
    std::function<float(size_t, uint64_t)> gen;
    uint64_t t = 0;
};

class Source : public ModuleWrapper<SourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutputArray(dsp_.out, "outAudio");
        DeclareCVOutput(&dsp_.cv, "outCV");
    }
};

// Records what reaches its two audio inputs ("inAudio1", "inAudio2").
class SinkDSP : public qc4::ModuleBase {
public:
    explicit SinkDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t c = 0; c < 2; ++c) {
            const float* x = in[c].GetSamples();
            for (size_t i = 0; i < n; ++i) seen[c][i] = x[i];
        }
    }
    qc4::InputBuffer in[2];
    float seen[2][qc4::kMaxBlockSize] = {};
};

class Sink : public ModuleWrapper<SinkDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioInputArray(dsp_.in, "inAudio"); }
};

// A patch on a synth state that is not running, so every edit applies at once.
struct Rig {
    explicit Rig(size_t block = 32, bool effect = false, float rate = 48000.0f)
        : state(new SynthState(rate, block, effect)) {
        // Must come before the first `Create`, which looks modules up by type name. It runs once
        // per rig, so registering the catalogue repeatedly in one process has to be harmless.
        RegisterModuleCatalogue();
    }
    // The modules were built on `state`, so they are released first and the rig's hold on the
    // state goes last.
    ~Rig() {
        for (Module* m : owned) m->Release();
        state->Release();
    }
    // Goes through the factory, as a patch does. `T` must fit the type name: the cast gives null
    // when the class is another one, although the module stays in `owned` and is released with the
    // rig.
    template <class T = Module>
    T* Create(const char* type, size_t voices = 1) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, voices);
        EXPECT_NE(m, nullptr) << type;
        owned.push_back(m);
        return dynamic_cast<T*>(m);
    }
    // For module classes that are built directly, not by type name. Voice 0 is created with a null
    // first voice and the later ones are handed voice 0, so they join it. Only voice 0 is inserted
    // and owned, and the others are reached through `GetVoice`. `voices` must be at least 1,
    // otherwise a null module would be inserted.
    template <class M>
    M* Add(size_t voices = 1) {
        Module* first = nullptr;
        for (size_t i = 0; i < voices; ++i) {
            Module* v = CreateModuleVoice<M>(state, first);
            if (!first) first = v;
        }
        state->InsertModule(first);
        owned.push_back(first);
        return static_cast<M*>(first);
    }
    void Run(int blocks = 1) {
        for (int i = 0; i < blocks; ++i) state->ProcessBlock();
    }
    // The engine fades each audio input's attenuator in over the first block.
    void Settle() { Run(2); }
    size_t Block() const { return state->GetBlockSize(); }

    SynthState* state;
    std::vector<Module*> owned;
};

// Points into the block written last. Several tests keep this pointer across further `Process`
// calls and read the newer block through it, so they depend on the buffer keeping its sample
// storage in place.
const float* Samples(const qc4::OutputBuffer& b) { return b.Last()->samples; }

// A constant block that DSP-level tests wire inputs to.
struct Constant {
    // The value is given to the buffer once and no block is ever written, so the same object
    // serves inputs that are processed with different block lengths.
    explicit Constant(float v) : buffer(v) {}
    qc4::OutputBuffer buffer;
};

// --- Registration -----------------------------------------------------------------------------

TEST(AudioRoadRegistration, EveryTypeCreatesItsClassWithTheCatalogueVersion) {
    using namespace QuorvelanderModules;
    using testsupport::IsModule;
    // The version matters for loading: a record with a lower `typeVersion` than its module is
    // converted first, which is what "StereoAudioOut" at 3 does with records of versions 1 and 2
    // further down. Two type names may share a class, as "VCA2Ch" and "OutputVCA" do.
    const testsupport::ModuleTypeRow rows[] = {
        {"InternalStereoAudioOut", 1, IsModule<InternalStereoAudioOut>},
        {"InternalStereoAudioIn", 1, IsModule<InternalStereoAudioIn>},
        {"StereoAudioOut", 3, IsModule<StereoAudioOutWithMixer>},
        {"Polymixer", 1, IsModule<Polymixer>},
        {"InternalOutputLevelLimiter", 1, IsModule<InternalOutputLevelLimiter>},
        {"StereoAudioIn", 1, IsModule<StereoAudioIn>},
        {"InternalEffectDryWet", 1, IsModule<InternalEffectDryWet>},
        {"VCA2Ch", 1, IsModule<DualVCA>},
        {"OutputVCA", 1, IsModule<DualVCA>},
    };
    Rig rig;
    for (const testsupport::ModuleTypeRow& row : rows) {
        Module* m = rig.Create(row.type);
        ASSERT_NE(m, nullptr) << row.type;
        EXPECT_TRUE(row.isClass(m)) << row.type;
        EXPECT_EQ(m->GetTypeVersion(), row.version) << row.type;
    }
}

// --- Host output and input --------------------------------------------------------------------

struct HostOutCase {
    const char* what;
    size_t channels;
    bool wireLeft, wireRight;
    float expectLeft, expectRight;   // host channel 0 and 1 (1 only with two channels)
};

class AudioRoadHostOutputCases : public ::testing::TestWithParam<HostOutCase> {};

TEST_P(AudioRoadHostOutputCases, ScalesToHostLevelAndCoversAnUnwiredSide) {
    const HostOutCase& c = GetParam();
    Rig rig;
    auto* out = rig.Create<QuorvelanderModules::InternalStereoAudioOut>("InternalStereoAudioOut");
    Source* src = rig.Add<Source>();
    // Patch level 25 is host level 1.0, so these two come out as 25 / 25 = 1 and 50 / 25 = 2. The
    // values differ so that a swapped or copied side shows, and they divide evenly enough for
    // exact comparison.
    src->dsp().level[0] = 25.0f;
    src->dsp().level[1] = 50.0f;
    if (c.wireLeft) rig.state->Connect(src, "outAudio1", out, "inAudioLeft");
    if (c.wireRight) rig.state->Connect(src, "outAudio2", out, "inAudioRight");

    // -7 is a value that none of the cases can produce, so a sample that still holds it was never
    // written.
    std::vector<float> left(rig.Block(), -7.0f), right(rig.Block(), -7.0f);
    float* buffers[2] = {left.data(), right.data()};
    EXPECT_TRUE(rig.state->SetIOBuffers(nullptr, 0, buffers, c.channels));
    // Both blocks go into the same buffers. The first still carries the attenuator's fade-in, the
    // second overwrites it with the settled level that is compared below.
    rig.Settle();
    for (size_t i = 0; i < rig.Block(); ++i) {
        ASSERT_EQ(left[i], c.expectLeft) << c.what << " sample " << i;
        if (c.channels == 2) {
            ASSERT_EQ(right[i], c.expectRight) << c.what << " sample " << i;
        }
    }
    // With a one-channel host the second pointer in `buffers` must be ignored, even though it is
    // valid here.
    if (c.channels == 1) {
        EXPECT_EQ(right[0], -7.0f) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioRoadHostOutputCases,
    ::testing::Values(HostOutCase{"left only", 2, true, false, 1.0f, 1.0f},
                      HostOutCase{"right only", 2, false, true, 2.0f, 2.0f},
                      HostOutCase{"both", 2, true, true, 1.0f, 2.0f},
                      HostOutCase{"neither", 2, false, false, 0.0f, 0.0f},
                      HostOutCase{"mono host, both wired: the right side is written last", 1, true, true, 2.0f, 0.0f},
                      HostOutCase{"mono host, left only", 1, true, false, 1.0f, 0.0f}));

TEST(AudioRoadHostOutput, RefusedHandOverWritesNothingAndForgetsEarlierBuffers) {
    Rig rig;
    auto* out = rig.Create<QuorvelanderModules::InternalStereoAudioOut>("InternalStereoAudioOut");
    Source* src = rig.Add<Source>();
    src->dsp().level[0] = 25.0f;
    rig.state->Connect(src, "outAudio1", out, "inAudioLeft");

    std::vector<float> left(rig.Block(), -7.0f), right(rig.Block(), -7.0f);
    float* buffers[2] = {left.data(), right.data()};
    // The hand-over is made once and both blocks of `Settle` use it, so accepted buffers stay in
    // force until the next call.
    ASSERT_TRUE(out->SetOutputBuffers(buffers, 2));
    rig.Settle();
    ASSERT_EQ(left[0], 1.0f);

    struct Refusal {
        const char* what;
        float* const* buffers;
        size_t count;
    };
    // A null first channel is refused, whereas a null second channel is accepted and played as
    // mono, as the next test shows.
    float* nullFirst[2] = {nullptr, right.data()};
    const Refusal refusals[] = {{"three channels", buffers, 3},
                                {"no channels", buffers, 0},
                                {"no buffer array", nullptr, 2},
                                {"null first channel", nullFirst, 2}};
    // Each refused call is followed by a processed block with both buffers set back to -7. The
    // module still has a signal of 1.0 to deliver, so a pointer kept from the accepted call would
    // show up as an overwritten sample.
    for (const Refusal& r : refusals) {
        std::fill(left.begin(), left.end(), -7.0f);
        std::fill(right.begin(), right.end(), -7.0f);
        EXPECT_FALSE(out->SetOutputBuffers(r.buffers, r.count)) << r.what;
        rig.Run();
        for (size_t i = 0; i < rig.Block(); ++i) {
            ASSERT_EQ(left[i], -7.0f) << r.what;
            ASSERT_EQ(right[i], -7.0f) << r.what;
        }
    }
}

TEST(AudioRoadHostOutput, TwoChannelsWithoutASecondBufferPlayMono) {
    Rig rig;
    auto* out = rig.Create<QuorvelanderModules::InternalStereoAudioOut>("InternalStereoAudioOut");
    Source* src = rig.Add<Source>();
    src->dsp().level[0] = 25.0f;
    src->dsp().level[1] = 50.0f;
    rig.state->Connect(src, "outAudio1", out, "inAudioLeft");
    rig.state->Connect(src, "outAudio2", out, "inAudioRight");

    std::vector<float> left(rig.Block(), -7.0f);
    float* buffers[2] = {left.data(), nullptr};
    EXPECT_TRUE(out->SetOutputBuffers(buffers, 2));
    rig.Settle();
    // Both sides go to the one usable channel and the right one is written last, so 50 / 25 = 2
    // replaces the left side's 1. The sides are not summed, which would give 3.
    EXPECT_EQ(left[0], 2.0f);
    EXPECT_EQ(left[rig.Block() - 1], 2.0f);
}

TEST(AudioRoadHostOutput, WireAccessorReportsTheProducerBufferOrNull) {
    Rig rig;
    Module* out = rig.Create("InternalStereoAudioOut");
    auto* accessor = dynamic_cast<InternalStereoAudioOutWireAccessor*>(out);
    ASSERT_NE(accessor, nullptr);
    Source* src = rig.Add<Source>();
    rig.state->Connect(src, "outAudio2", out, "inAudioRight");

    qc4::OutputBuffer untouched;
    // An address that neither answer can equal. It tells a slot that was set to null for an
    // unwired side from a slot that was not touched at all.
    qc4::OutputBuffer* marker = &untouched;
    qc4::OutputBuffer* left = marker;
    qc4::OutputBuffer* right = marker;
    accessor->GetWiredOutputs(&left, &right);
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(right, &src->dsp().out[1]);

    left = right = marker;
    // Either slot may be null when the caller wants just one side. The other slot must still be
    // filled, and `left` keeps the marker because its address was not passed.
    accessor->GetWiredOutputs(nullptr, &right);
    EXPECT_EQ(right, &src->dsp().out[1]);
    EXPECT_EQ(left, marker);
}

TEST(AudioRoadHostInput, BringsHostChannelsToPatchLevel) {
    Rig rig(16, true);
    auto* in = rig.Create<QuorvelanderModules::InternalStereoAudioIn>("InternalStereoAudioIn");
    std::vector<float> hl(16), hr(16);
    for (size_t i = 0; i < 16; ++i) {
        hl[i] = 0.01f * float(i);
        hr[i] = -0.5f;
    }
    const qc4::OutputBuffer& outL = in->dsp().left;
    const qc4::OutputBuffer& outR = in->dsp().right;

    // Host to patch level is the inverse of the output's scaling: times 25, so -0.5 becomes -12.5.
    // The left channel carries a rising ramp, so samples that are shifted or repeated would differ
    // too.
    float* two[2] = {hl.data(), hr.data()};
    rig.state->SetIOBuffers(two, 2, nullptr, 0);
    rig.Run();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Samples(outL)[i], hl[i] * 25.0f);
        EXPECT_EQ(Samples(outR)[i], -12.5f);
    }

    // With one host channel the right output gets a copy of the left one. The -12.5 from the block
    // before must be gone.
    float* one[1] = {hl.data()};
    rig.state->SetIOBuffers(one, 1, nullptr, 0);
    rig.Run();
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Samples(outR)[i], hl[i] * 25.0f);

    // A refused hand-over leaves no host input: silence, not the last block again.
    rig.state->SetIOBuffers(two, 3, nullptr, 0);
    rig.Run();
    // Checks the full capacity of the buffer and not just the rig's 16 frames, so the refused
    // hand-over must clear the samples past the block as well.
    for (size_t i = 0; i < qc4::kMaxBlockSize; ++i) {
        ASSERT_EQ(Samples(outL)[i], 0.0f);
        ASSERT_EQ(Samples(outR)[i], 0.0f);
    }
}

// --- Output module ----------------------------------------------------------------------------

struct OutputRig : Rig {
    // The source gets as many voices as the Output module, so with more than one voice each Output
    // voice has its own source voice. Their levels have to be set one by one through
    // `src->GetVoice(v)`.
    explicit OutputRig(size_t voices = 1, bool effect = false) : Rig(32, effect) {
        out = Create<QuorvelanderModules::StereoAudioOutWithMixer>("StereoAudioOut", voices);
        src = Add<Source>(voices);
    }
    // Reads the final stage inside one voice, after that voice's channel mix. There is no sum over
    // voices here, since adding them up is the polyphonic mixer's work.
    const float* Left(size_t voice = 0) {
        return Samples(static_cast<QuorvelanderModules::StereoAudioOutWithMixer*>(out->GetVoice(voice))
                           ->dsp()
                           .stage.outLeft);
    }
    const float* Right(size_t voice = 0) {
        return Samples(static_cast<QuorvelanderModules::StereoAudioOutWithMixer*>(out->GetVoice(voice))
                           ->dsp()
                           .stage.outRight);
    }
    // Reads voice 0, the one that supplies the master controls. The name must exist, because the
    // returned pointer is dereferenced without a check.
    float Cv(const char* name) { return *out->GetCVOutputValuePtr(name); }
    float Led(const char* name) { return *out->GetLedValuePtr(name); }

    QuorvelanderModules::StereoAudioOutWithMixer* out;
    Source* src;
};

struct MixCase {
    int channel;
    float gain, pan;
    float left, right;   // output for an input of 1.0
};

TEST(AudioRoadOutputModule, MixesEachChannelWithGainAndConstantPowerPan) {
    // Gain 5 is unity, so 20 gives 20 / 5 = 4. Pan -5, 0 and 5 correspond to the angles 0, pi/4
    // and pi/2, with the cosine going to the left and the sine to the right. At the centre each
    // side gets 0.7071, and the squares add up to 1.
    const float c = std::cos(0.7853982f);
    const MixCase cases[] = {
        {1, 5.0f, 0.0f, c, std::sin(0.7853982f)},   // initial knobs: 0.7071068 on both sides
        {2, 5.0f, -5.0f, 1.0f, 0.0f},
        {3, 5.0f, 5.0f, std::cos(1.5707964f), 1.0f},
        {4, 20.0f, -5.0f, 4.0f, 0.0f},
        {1, 0.0f, 0.0f, 0.0f, 0.0f},
        {2, 5.0f, -9.0f, 1.0f, 0.0f},   // pans past the ends are held there
    };
    for (const MixCase& m : cases) {
        // A fresh rig for each case, so that no gain or pan ramps over from the case before. The
        // second block of `Settle` is then free of ramps and each sample can be held to the same
        // value.
        OutputRig rig;
        const std::string ch = std::to_string(m.channel);
        rig.src->dsp().level[0] = 1.0f;
        rig.state->Connect(rig.src, "outAudio1", rig.out, "inAudio" + ch);
        rig.out->SetInputValue("inChannelGain" + ch, m.gain);
        rig.out->SetInputValue("inChannelPan" + ch, m.pan);
        rig.Settle();
        for (size_t i = 0; i < rig.Block(); ++i) {
            ASSERT_NEAR(rig.Left()[i], m.left, 1e-7) << "channel " << ch << " pan " << m.pan;
            ASSERT_NEAR(rig.Right()[i], m.right, 1e-7) << "channel " << ch << " pan " << m.pan;
        }
    }
    EXPECT_NEAR(c, 0.7071068f, 1e-7);
}

TEST(AudioRoadOutputModule, GainAndPanRampAcrossTheBlockButNotAfterAReset) {
    Constant one(1.0f);
    qc4::StereoAudioOutWithMixer<4> dsp(48000.0f);
    dsp.inputs[0].ReadFrom(&one.buffer);
    const size_t n = 16;
    // Brings the ramps to rest at the initial knobs, gain 5 and pan 0. The next block then has
    // known starting values.
    dsp.Process(n);

    dsp.gains[0].value = 10.0f;
    dsp.pans[0].value = -5.0f;
    dsp.Process(n);
    const float* l = Samples(dsp.stage.outLeft);
    const float* r = Samples(dsp.stage.outRight);
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    // Gain and pan gains run linearly and separately, and the output is their product. At i = 8, t
    // is 0.5 and g is 1.5, so the left side is 1.5 x 0.8536 = 1.2803 and the right side 1.5 x
    // 0.3536 = 0.5303. The end values are reached at the first sample of the next block.
    for (size_t i = 0; i < n; ++i) {
        const float t = float(i) / float(n);
        const float g = 1.0f + t;
        EXPECT_NEAR(l[i], g * (c + t * (1.0f - c)), 1e-6) << i;
        EXPECT_NEAR(r[i], g * (s - t * s), 1e-6) << i;
    }
    EXPECT_EQ(l[0], c);   // the ramp starts at the old values

    dsp.gains[0].value = 5.0f;
    // After a reset the next block starts at the current knob values. Without it the gain would
    // ramp from 2 down to 1 over these 16 samples. `l` and `r` still point at the outputs and now
    // show the new block.
    dsp.Reset();
    dsp.Process(n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(l[i], 1.0f);
        ASSERT_NEAR(r[i], 0.0f, 1e-7);
    }
}

TEST(AudioRoadOutputModule, PassesTheMasterControlsOn) {
    OutputRig rig;
    // The output limiter starts switched on.
    EXPECT_EQ(rig.out->GetInputValue("inLimiterPassthrough"), 10.0f);
    rig.out->SetInputValue("inGain", 7.0f);
    rig.out->SetInputValue("inDryWetPassthrough", 3.0f);
    rig.Run();
    EXPECT_EQ(rig.Cv("outGainPassthrough"), 7.0f);
    EXPECT_EQ(rig.Cv("outDryWetPassthrough"), 3.0f);
    EXPECT_EQ(rig.Cv("outLimiterPassthrough"), 10.0f);
    EXPECT_EQ(rig.Led("outLimiterPassthroughLed"), 10.0f);

    rig.out->SetInputValue("inLimiterPassthrough", 0.0f);
    rig.Run();
    EXPECT_EQ(rig.Cv("outLimiterPassthrough"), 0.0f);
    // Switching off does not darken the LED at once: setting it to 0 multiplies its old value by
    // the decay, here 10 x 0.996 = 9.96 after one block.
    EXPECT_FLOAT_EQ(rig.Led("outLimiterPassthroughLed"), 9.96f);
    float led = rig.Led("outLimiterPassthroughLed");
    int blocks = 1;
    // The block limit ends the loop should the LED never go dark. With the usual decay it stops
    // well before, when the value falls below the cut-off and is set to exactly 0.
    while (led > 0.0f && blocks < 5000) {
        rig.Run();
        const float next = rig.Led("outLimiterPassthroughLed");
        // The last step jumps from just above the cut-off to 0 and so breaks the ratio. It is left
        // out of the comparison.
        if (next > 0.0f) {
            ASSERT_FLOAT_EQ(next, led * 0.996f);
        }
        led = next;
        ++blocks;
    }
    EXPECT_EQ(led, 0.0f);
    EXPECT_GT(blocks, 2000);   // 10 x 0.996^k falls below 0.0001 after about 2870 blocks
}

TEST(AudioRoadOutputModule, CurveSelectsOneLedAndPassesItsIndex) {
    struct CurveCase {
        float curve;
        float passed;
        int lit;   // 1..3
    };
    // The knob value is turned into a whole index from 0 up: 1.4 gives 1 and -1 is held at 0. The
    // LED number is one higher than the index.
    const CurveCase cases[] = {{0.0f, 0.0f, 1}, {1.0f, 1.0f, 2}, {2.0f, 2.0f, 3}, {1.4f, 1.0f, 2}, {-1.0f, 0.0f, 1}};
    for (const CurveCase& c : cases) {
        qc4::StereoAudioOut stage(48000.0f);
        stage.curve.value = c.curve;
        stage.Process(8);
        EXPECT_EQ(stage.curveValue.Get(), c.passed) << c.curve;
        for (int m = 1; m <= 3; ++m)
            EXPECT_EQ(stage.curveLeds[m - 1].Get(), m == c.lit ? 10.0f : 0.0f) << c.curve << " LED " << m;
    }
}

// The stage leaves LEDs alone once they hold their levels; whatever moves one of them from
// outside, or a decay that would move a lit one, must get the plain setting rule again.
TEST(AudioRoadOutputModule, StandingLedsFollowTheSettingRuleWhenOneThingMoves) {
    struct Move {
        const char* name;
        std::function<void(qc4::StereoAudioOut&)> apply;
    };
    const Move moves[] = {
        {"nothing", [](qc4::StereoAudioOut&) {}},
        {"limiter LED value", [](qc4::StereoAudioOut& s) { s.limiterLed.value = 4.0f; }},
        {"limiter LED decay grows", [](qc4::StereoAudioOut& s) { s.limiterLed.decay = 1.5f; }},
        {"unlit curve LED value", [](qc4::StereoAudioOut& s) { s.curveLeds[0].value = 3.0f; }},
        {"unlit curve LED holds -0", [](qc4::StereoAudioOut& s) { s.curveLeds[2].value = -0.0f; }},
        {"lit curve LED value", [](qc4::StereoAudioOut& s) { s.curveLeds[1].value = 12.0f; }},
        {"lit curve LED decay grows", [](qc4::StereoAudioOut& s) { s.curveLeds[1].decay = 2.0f; }},
        {"limiter switch", [](qc4::StereoAudioOut& s) { s.limiterSwitch.value = 0.0f; }},
        {"curve", [](qc4::StereoAudioOut& s) { s.curve.value = 2.0f; }},
    };
    for (const Move& m : moves) {
        qc4::StereoAudioOut stage(48000.0f);
        stage.limiterSwitch.value = 10.0f;
        stage.curve.value = 1.0f;
        // Lets the LEDs reach their standing levels (limiter and second curve LED at 10, the
        // others at 0), so the block after the move is one in which the stage could leave them
        // alone.
        for (int b = 0; b < 3; ++b) stage.Process(8);
        m.apply(stage);
        // What setting every LED to its level gives, from where the move left it.
        qc4::OutputLed want[4];
        // Points at the live LEDs, so the same entries serve twice: for the values the move left
        // behind, and after the last block for the result.
        const qc4::OutputLed* have[4] = {&stage.limiterLed, &stage.curveLeds[0], &stage.curveLeds[1],
                                         &stage.curveLeds[2]};
        // Repeats the stage's own decision from the inputs as they are after the move: the switch
        // counts as on from 2 up, and the curve values used here are whole numbers that can be
        // compared directly.
        const float on = stage.limiterSwitch.value >= 2.0f ? 10.0f : 0.0f;
        const float lit = stage.curve.value;
        const float levels[4] = {on, lit == 0.0f ? 10.0f : 0.0f, lit == 1.0f ? 10.0f : 0.0f, lit == 2.0f ? 10.0f : 0.0f};
        // Has to run before the stage's next block, because that block changes the values copied
        // here. Copying the decay as well matters for the two "decay grows" moves, where setting a
        // lit LED to its level can change it.
        for (int l = 0; l < 4; ++l) {
            want[l].value = have[l]->value;
            want[l].decay = have[l]->decay;
            want[l].Set(levels[l]);
        }
        stage.Process(8);
        // Compared as bits because 0 and -0 are equal as floats, and one of the moves leaves
        // exactly a -0 behind.
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(qc4::FloatBits(have[l]->value), qc4::FloatBits(want[l].value)) << m.name << " LED " << l;
    }
}

TEST(AudioRoadOutputModule, AutomationListFollowsTheTopology) {
    OutputRig synth(1, false);
    // The same module type lists different parameters depending on the kind of synth state it was
    // created on: the dry/wet amount and curve are listed for an effect only.
    OutputRig effect(1, true);
    const std::vector<std::string>* s = synth.out->GetAutomationList();
    const std::vector<std::string>* e = effect.out->GetAutomationList();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(e, nullptr);
    const std::vector<std::string> ten{"inChannelGain1", "inChannelPan1", "inChannelGain2", "inChannelPan2",
                                       "inChannelGain3", "inChannelPan3", "inChannelGain4", "inChannelPan4",
                                       "inGain",         "inLimiterPassthrough"};
    EXPECT_EQ(*s, ten);
    std::vector<std::string> twelve = ten;
    twelve.push_back("inDryWetPassthrough");
    twelve.push_back("inDryWetCurvePassthrough");
    EXPECT_EQ(*e, twelve);
    // The list is made of plain strings, so each name is looked up once to prove that it stands
    // for a real input.
    for (const std::string& name : twelve) EXPECT_NE(effect.out->FindCVInput(name), nullptr) << name;
}

TEST(AudioRoadOutputModule, OlderPatchNamesLandOnTheFirstChannels) {
    OutputRig rig;
    EXPECT_EQ(rig.out->UpdateIOName("inAudioLeft"), "inAudio1");
    EXPECT_EQ(rig.out->UpdateIOName("inAudioRight"), "inAudio2");
    // Each entry names the input that follows, so a multichannel cable put on input 1 runs on
    // through 2, 3 and 4. Input 4 is the end of that chain.
    const auto& next = rig.out->GetMultiChannelNext();
    EXPECT_EQ(next.at("inAudio1"), "inAudio2");
    EXPECT_EQ(next.at("inAudio2"), "inAudio3");
    EXPECT_EQ(next.at("inAudio3"), "inAudio4");
    EXPECT_EQ(rig.out->GetStereoFriendly().size(), 4u);
}

TEST(AudioRoadOutputModule, VersionTwoRecordHandsItsEffectAmountsToTheDocument) {
    OutputRig rig;
    Module::UserValues record;
    record.typeVersion = 2;
    record.cvInputs["inEffectAmount1"] = {3.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    record.cvInputs["inEffectAmount2"] = {0.0f};
    record.cvInputs["inEffectAmount3"] = {1.0f};
    record.cvInputs["inGain"] = {6.0f};

    // The three effect amounts are taken out of the record and the gain is left in it. The first
    // numbers of the first two stay in the module as the old delay and reverb amounts, 3 and 0,
    // for the caller to fetch afterwards. An amount of 0 still counts as present.
    const Module::UserValues converted = rig.out->ConvertUserValues(record);
    EXPECT_EQ(converted.typeVersion, 3u);
    EXPECT_EQ(converted.cvInputs.size(), 1u);
    EXPECT_TRUE(converted.cvInputs.count("inGain"));
    EXPECT_TRUE(rig.out->HasOldEffectAmounts());
    EXPECT_EQ(rig.out->OldDelayAmount(), 3.0f);
    EXPECT_EQ(rig.out->OldReverbAmount(), 0.0f);

    // Loading it goes through the conversion: nothing unknown is left over.
    EXPECT_EQ(rig.out->LoadUserValues(record), Module::kLoadGood);
    EXPECT_EQ(rig.out->GetInputValue("inGain"), 6.0f);

    // With the delay amount alone the entry is still removed from the record, but no old amounts
    // are reported. A second rig is needed because the first module already remembers a pair.
    OutputRig other;
    Module::UserValues onlyDelay;
    onlyDelay.typeVersion = 1;
    onlyDelay.cvInputs["inEffectAmount1"] = {3.0f};
    EXPECT_TRUE(other.out->ConvertUserValues(onlyDelay).cvInputs.empty());
    EXPECT_FALSE(other.out->HasOldEffectAmounts());
}

struct UpgradeCase {
    const char* what;
    uint32_t version;
    const char* leftFrom;    // source output into "inAudioLeft", or null
    const char* rightFrom;   // source output into "inAudioRight", or null
    bool input1, input2;     // connected afterwards
    float gain1, pan1, pan2;
    float attenuator1;       // of "inAudio1"; the record gives the right input 6
};

class AudioRoadOutputUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(AudioRoadOutputUpgrade, VersionOneCablesAreRearranged) {
    const UpgradeCase& c = GetParam();
    OutputRig rig;
    // As the document loads an older patch: values, then wires, then the upgrade.
    Module::UserValues record;
    // The record uses the old input names. "inAudioRight" is renamed while loading, so its 6 lands
    // on "inAudio2", while "inAudio1", which the record doesn't mention, keeps its initial 5.
    record.typeVersion = c.version;
    record.audioInputs["inAudioRight"] = 6.0f;
    ASSERT_EQ(rig.out->LoadUserValues(record), Module::kLoadGood);
    EXPECT_EQ(rig.out->GetInputValue("inAudio2"), 6.0f);
    if (c.leftFrom) rig.state->Connect(rig.src, c.leftFrom, rig.out, "inAudioLeft");
    if (c.rightFrom) rig.state->Connect(rig.src, c.rightFrom, rig.out, "inAudioRight");
    // Comes after the values and the wires because it works on both: it looks at which cables
    // arrived and moves a lone right cable to input 1 together with its attenuator. The loaded
    // version decides whether it does anything, as the version 2 case shows.
    rig.out->UpgradeAfterLoad(rig.state, c.version);

    EXPECT_EQ(rig.state->IsConnected(rig.out, "inAudio1"), c.input1) << c.what;
    EXPECT_EQ(rig.state->IsConnected(rig.out, "inAudio2"), c.input2) << c.what;
    // A lone cable now passes through the centre pan, which takes each side down to 0.7071. The
    // gain of 7.062688 is a factor of 1.41254, or +3 dB, and brings that back to about 0.9988. Two
    // cables are panned hard left and right instead, where gain 5 is already unity.
    EXPECT_EQ(rig.out->GetInputValue("inChannelGain1"), c.gain1) << c.what;
    EXPECT_EQ(rig.out->GetInputValue("inChannelGain2"), 5.0f) << c.what;
    EXPECT_EQ(rig.out->GetInputValue("inChannelPan1"), c.pan1) << c.what;
    EXPECT_EQ(rig.out->GetInputValue("inChannelPan2"), c.pan2) << c.what;
    EXPECT_EQ(rig.out->GetInputValue("inAudio1"), c.attenuator1) << c.what;
    // When a cable was moved or two were merged, the remaining one must still come from the same
    // source module.
    if (c.input1 && !c.input2) {
        const ConnectionRecord r = rig.state->GetIncomingConnection(rig.out, "inAudio1");
        EXPECT_EQ(r.producer, rig.src);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioRoadOutputUpgrade,
    ::testing::Values(
        UpgradeCase{"one cable into the right input", 1, nullptr, "outAudio1", true, false, 7.062688f, 0, 0, 6.0f},
        UpgradeCase{"one cable into the left input", 1, "outAudio1", nullptr, true, false, 7.062688f, 0, 0, 5.0f},
        UpgradeCase{"one output into both", 1, "outAudio1", "outAudio1", true, false, 7.062688f, 0, 0, 5.0f},
        UpgradeCase{"two outputs", 1, "outAudio1", "outAudio2", true, true, 5.0f, -5.0f, 5.0f, 5.0f},
        UpgradeCase{"nothing wired", 1, nullptr, nullptr, false, false, 5.0f, 0, 0, 5.0f},
        UpgradeCase{"version 2 is left alone", 2, nullptr, "outAudio1", false, true, 5.0f, 0, 0, 5.0f}));

TEST(AudioRoadOutputModule, SleepingVoiceZeroStillFeedsTheMasterControls) {
    OutputRig rig(2);
    rig.src->dsp().level[0] = 1.0f;
    // Without its own level the second voice would already be silent, and the check that sleep
    // leaves it alone would prove nothing.
    static_cast<Source*>(rig.src->GetVoice(1))->dsp().level[0] = 1.0f;
    rig.state->Connect(rig.src, "outAudio1", rig.out, "inAudio1");
    rig.out->SetInputValue("inGain", 8.0f);
    rig.Settle();
    ASSERT_NE(rig.Left(0)[0], 0.0f);
    ASSERT_NE(rig.Left(1)[0], 0.0f);
    const float voice1Before = rig.Left(1)[0];

    rig.out->SetInputValue("inLimiterPassthrough", 0.0f);
    // No engine block runs between the knob change and the direct call below, so the input is
    // prepared by hand for the new value to reach the voice.
    rig.out->GetVoice(0)->FindCVInput("inLimiterPassthrough")->Prepare();
    // Voice 0 asleep still passes the master controls on, since the modules after it depend on
    // them whatever the voices do, and it zeroes its audio over the full buffer capacity. Voice 1
    // asleep leaves its outputs as they were.
    rig.out->GetVoice(0)->ProcessAsleep(rig.Block());
    rig.out->GetVoice(1)->ProcessAsleep(rig.Block());
    EXPECT_EQ(rig.Cv("outLimiterPassthrough"), 0.0f);
    EXPECT_EQ(rig.Cv("outGainPassthrough"), 8.0f);
    for (size_t i = 0; i < qc4::kMaxBlockSize; ++i) {
        ASSERT_EQ(rig.Left(0)[i], 0.0f);
        ASSERT_EQ(rig.Right(0)[i], 0.0f);
    }
    EXPECT_EQ(rig.Left(1)[0], voice1Before);
}

TEST(AudioRoadOutputModule, CpuTimeSaverJudgesTheVoiceByItsAudioOutputs) {
    OutputRig rig;
    CpuTimeSaverVoice record;
    rig.out->SetCpuSaverVoice(&record);
    // Exactly the two audio outputs are watched. The pass-through CVs carry knob values and stand
    // at non-zero levels without any note, so they must not count as sound.
    EXPECT_EQ(record.watchedOutputs.size(), 2u);
    EXPECT_TRUE(record.watchedOutputs.count(&rig.out->dsp().stage.outLeft));
    EXPECT_TRUE(record.watchedOutputs.count(&rig.out->dsp().stage.outRight));
}

// --- Polyphonic mixer -------------------------------------------------------------------------

struct AudioRoadPolymixerFixture : ::testing::Test {
    AudioRoadPolymixerFixture() {
        for (size_t v = 0; v < qc4::kMaxPolyphony; ++v) {
            // Powers of two make the sum show which voices went into it, for instance 15 for the
            // first four. The remainder keeps the shift below 20, because there are up to 88
            // voices and a 32-bit value can't be shifted that far.
            voices.emplace_back(new Constant(float(1u << (v % 20))));
            mixer.inputs[v][0].ReadFrom(&voices[v]->buffer);
        }
    }
    // `voices` is declared after `mixer` and is therefore destroyed first. The inputs have to let
    // go here, while the buffers they read still exist.
    ~AudioRoadPolymixerFixture() override {
        for (auto& in : mixer.inputs)
            for (auto& b : in) b.ReadDefault();
    }
    float Mixed(size_t n = 16) {
        mixer.Process(n);
        return Samples(mixer.outputs[0])[0];
    }
    qc4::Polymixer<2> mixer{48000.0f};
    std::vector<std::unique_ptr<Constant>> voices;
};

TEST_F(AudioRoadPolymixerFixture, SumsOnlyTheVoicesOfThePolyphony) {
    struct Poly {
        uint64_t polyphony;
        uint64_t voices;
    };
    // The voice count is held between 1 and 88: a polyphony of 0 still mixes one voice and 100
    // mixes 88.
    for (const Poly& p : {Poly{4, 4}, Poly{0, 1}, Poly{1, 1}, Poly{88, 88}, Poly{100, 88}}) {
        qc4::MidiSettings s;
        s.polyphony = p.polyphony;
        mixer.SetMidiSettings(s);
        EXPECT_EQ(mixer.voiceCount, p.voices) << p.polyphony;
    }
    qc4::MidiSettings s;
    s.polyphony = 4;
    mixer.SetMidiSettings(s);
    EXPECT_EQ(Mixed(), 1.0f + 2.0f + 4.0f + 8.0f);
    EXPECT_EQ(Samples(mixer.outputs[1])[0], 0.0f);
}

TEST_F(AudioRoadPolymixerFixture, FollowsTheCpuTimeSaverRecords) {
    mixer.voiceCount = 4;
    // Deliberately one record short of the four voices. A voice is mixed when its record says
    // awake or forced, and a voice past the end of the list counts as asleep, which leaves 1 + 2.
    std::vector<CpuTimeSaverVoice> records(3);
    mixer.cpuTimeSaverVoices = &records;
    records[0].awake = true;
    records[1].forced = true;   // kept awake
    records[2].awake = false;   // asleep; voice 4 has no record at all
    EXPECT_EQ(Mixed(), 1.0f + 2.0f);

    // A voice taken over by a new note fades from full level to 1/n across the block.
    records[0].sleepRequest = true;
    // Takes voice 2 out as well, so the samples below are the fade of voice 1 alone. Its level is
    // 1, so the output equals the fade gain: 1 at the first sample and 1 / 16 at the last.
    records[1].awake = records[1].forced = false;
    const size_t n = 16;
    mixer.Process(n);
    const float* y = Samples(mixer.outputs[0]);
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_FLOAT_EQ(y[n - 1], 1.0f / float(n));
    for (size_t i = 1; i < n; ++i) EXPECT_LT(y[i], y[i - 1]);
}

TEST(AudioRoadPolymixer, DeclaresTwoInputsPerVoice) {
    Rig rig;
    Module* m = rig.Create("Polymixer");
    EXPECT_EQ(m->AudioInputs().size(), 2 * qc4::kMaxPolyphony);
    for (const char* name : {"inAudio1_1", "inAudio1_2", "inAudio88_1", "inAudio88_2"})
        EXPECT_TRUE(m->HasAudioInput(name)) << name;
    EXPECT_TRUE(m->HasAudioOutput("outAudio1"));
    EXPECT_TRUE(m->HasAudioOutput("outAudio2"));
}

// --- Output level limiter ---------------------------------------------------------------------

// Runs a one-channel limiter on a constant input and returns the last output sample.
float SettleLimiter(qc4::OutputLevelLimiter<1>& lim, float x, float seconds, size_t n = 32) {
    // The buffer lives only for this call, which is why the input is set back to its default
    // before returning. The limiter keeps its envelope and LEDs, so a test can go on with the same
    // object from the state reached here.
    Constant in(x);
    lim.inputs[0].ReadFrom(&in.buffer);
    // Rounds down to whole blocks: 1 s at 48 kHz is 1500 blocks of 32, and 5 ms is 7.5 and so
    // becomes 7.
    const int blocks = int(seconds * lim.GetSampleRate() / float(n));
    for (int b = 0; b < blocks; ++b) lim.Process(n);
    lim.inputs[0].ReadDefault();
    return Samples(lim.outputs[0])[n - 1];
}

TEST(AudioRoadLimiter, SettlesJustAboveTheThreshold) {
    struct Settle {
        float threshold, input;
    };
    for (const Settle& s : {Settle{0.0f, 50.0f}, Settle{0.0f, 100.0f}, Settle{1.0f, 100.0f}, Settle{-1.0f, 40.0f}}) {
        qc4::OutputLevelLimiter<1> lim(48000.0f);
        lim.threshold.value = s.threshold;
        // The threshold is in octaves around full scale 25 and has no further effect above 0,
        // where `q` stays at 0.04. Input 50 at threshold 0 gives q x 50 = 2, and 50 x 2^-0.984375
        // = 25.27. The exponent is -63/64, so 64 dB more input raise the output by just 1 dB.
        const float c = std::exp2(s.threshold);
        const float q = c > 1.0f ? 0.04f : 0.04f / c;
        const double expected = double(s.input) * std::pow(double(q * s.input), -0.984375);
        const float y = SettleLimiter(lim, s.input, 1.0f);
        EXPECT_NEAR(y, expected, expected * 0.001) << s.threshold << " " << s.input;
    }
    qc4::OutputLevelLimiter<1> lim(48000.0f);
    EXPECT_NEAR(SettleLimiter(lim, 50.0f, 1.0f), 25.27, 25.27 * 0.001);
    EXPECT_GT(lim.limitingLed.Get(), 0.0f);
}

TEST(AudioRoadLimiter, LevelsBelowTheThresholdPassBitIdentical) {
    // 24.9 lies just under the threshold of 25. The gain has to be exactly 1 here, since a factor
    // that merely comes close would change the bits.
    for (float x : {20.0f, -20.0f, 0.0f, 24.9f}) {
        Constant in(x);
        qc4::OutputLevelLimiter<1> lim(48000.0f);
        lim.inputs[0].ReadFrom(&in.buffer);
        for (int b = 0; b < 15000; ++b) {   // 10 s: long past the release time
            lim.Process(32);
            for (size_t i = 0; i < 32; ++i) ASSERT_EQ(Samples(lim.outputs[0])[i], x) << x << " block " << b;
        }
        EXPECT_EQ(lim.limitingLed.Get(), 0.0f);
    }
}

TEST(AudioRoadLimiter, AttacksFastReleasesSlowlyAndStaysContinuous) {
    Constant quieter(20.0f);
    qc4::OutputLevelLimiter<1> lim(48000.0f);
    EXPECT_NEAR(SettleLimiter(lim, 50.0f, 0.005f), 25.27, 0.1);   // 5 ms: attack is 0.2 ms

    // The limiter still holds the envelope of the loud signal, as the helper only detached its
    // input. `quieter` is declared before the limiter so that it outlives it.
    lim.inputs[0].ReadFrom(&quieter.buffer);
    lim.Process(32);
    const float* y = Samples(lim.outputs[0]);
    // Right after the drop the gain is still that of the loud part, then it recovers slowly.
    EXPECT_NEAR(y[0], 20.0f * 25.27f / 50.0f, 0.1);
    // Recovery may only raise the gain, so with a constant input no sample is lower than the one
    // before. The first one starts near 20 x 25.27 / 50 = 10.1.
    for (size_t i = 1; i < 32; ++i) EXPECT_GE(y[i], y[i - 1]);
    for (int b = 0; b < 150; ++b) lim.Process(32);   // 0.1 s
    // After 0.1 s the gain must still be on its way back, which sets the lower limit for the
    // release time. The next step sets the upper one.
    EXPECT_LT(Samples(lim.outputs[0])[31], 19.0f);
    for (int b = 0; b < 15000; ++b) lim.Process(32);   // 10 s: back to unity, exactly
    EXPECT_EQ(Samples(lim.outputs[0])[31], 20.0f);
}

TEST(AudioRoadLimiter, ActiveInputCrossfadesToASettledGain) {
    Constant loud(50.0f), quiet(5.0f);
    qc4::OutputLevelLimiter<2> lim(48000.0f);
    lim.inputs[0].ReadFrom(&loud.buffer);
    lim.inputs[1].ReadFrom(&quiet.buffer);
    // Switched off, the limiter passes the signal but keeps following its level. That is why
    // switching on finds a finished gain and has no attack phase.
    lim.active.value = 0.0f;
    for (int b = 0; b < 1500; ++b) lim.Process(32);
    EXPECT_EQ(Samples(lim.outputs[0])[31], 50.0f);   // inactive: untouched, while the envelope runs

    lim.active.value = 10.0f;
    const size_t n = 32;
    lim.Process(n);
    // The settled gain for 50, which is twice the threshold: 2^-0.984375 = 0.5054. The first
    // active block mixes from dry to limited, so halfway through, at i = 16, the loud channel is
    // at 50 + 0.5 x (25.27 - 50) = 37.6.
    const float u = float(std::pow(2.0, -0.984375));
    for (size_t i = 0; i < n; ++i) {
        const float j = float(i) / float(n);
        EXPECT_NEAR(Samples(lim.outputs[0])[i], 50.0f + j * (50.0f * u - 50.0f), 0.05) << i;
        // Both channels share the gain of the louder one.
        EXPECT_NEAR(Samples(lim.outputs[1])[i], 5.0f + j * (5.0f * u - 5.0f), 0.005) << i;
    }
}

TEST(AudioRoadLimiter, OverLedLightsWhenTheLimitedSignalStillExceedsFullScale) {
    qc4::OutputLevelLimiter<1> lim(48000.0f);
    SettleLimiter(lim, 0.0f, 0.01f);
    EXPECT_EQ(lim.overLed.Get(), 0.0f);
    // The jump comes after 10 ms of silence, so the gain is still falling within this single block
    // and the output goes past full scale.
    SettleLimiter(lim, 1000.0f, 32.0f / 48000.0f);   // one block of a sudden peak
    EXPECT_EQ(lim.overLed.Get(), 10.0f);
    EXPECT_EQ(lim.limitingLed.Get(), 10.0f);
}

TEST(AudioRoadLimiter, ModuleLimitsThreeDecibelsBelowFullScale) {
    Rig rig;
    auto* lim = rig.Create<QuorvelanderModules::InternalOutputLevelLimiter>("InternalOutputLevelLimiter");
    Source* src = rig.Add<Source>();
    src->dsp().level[0] = 50.0f;
    src->dsp().level[1] = 10.0f;
    rig.state->Connect(src, "outAudio1", lim, "inAudio1");
    rig.state->Connect(src, "outAudio2", lim, "inAudio2");
    rig.Run(1500);
    // The module sets its threshold half an octave down, 25 x 2^-0.5 = 17.7. Input 50 is 2.83
    // times that and settles at about 17.97. The right channel gets the same gain, so its 10 keeps
    // the ratio of 1 to 5.
    const double expected = 50.0 * std::pow(50.0 * 0.04 / double(std::exp2(-0.5f)), -0.984375);
    EXPECT_NEAR(Samples(lim->dsp().outputs[0])[31], expected, expected * 0.001);
    EXPECT_NEAR(Samples(lim->dsp().outputs[1])[31], expected / 5.0, expected * 0.001);

    lim->SetInputValue("inActive", 0.0f);
    // Two blocks, because the first one still crossfades from the limited to the dry signal. The
    // second is dry throughout and can be compared exactly.
    rig.Run(2);
    EXPECT_EQ(Samples(lim->dsp().outputs[0])[31], 50.0f);
}

// --- Input module -----------------------------------------------------------------------------

struct InputRig : Rig {
    InputRig() : Rig(32, true) {
        in = Create<QuorvelanderModules::StereoAudioIn>("StereoAudioIn");
        src = Add<Source>();
        state->Connect(src, "outAudio1", in, "inAudioLeft");
        state->Connect(src, "outAudio2", in, "inAudioRight");
    }
    // A sine of the given host amplitude on the left, silence on the right.
    void Sine(float hostAmplitude, float hz = 441.0f) {
        // Copies amplitude and frequency, since the generator is called long after this method has
        // returned. The phase comes from the running sample index, so the sine continues smoothly
        // over block borders. The factor 25 turns host level into patch level.
        src->dsp().gen = [=](size_t c, uint64_t t) {
            return c == 0 ? 25.0f * hostAmplitude * std::sin(6.2831855f * hz * float(t) / 48000.0f) : 0.0f;
        };
    }
    float Led(const std::string& name) { return *in->GetLedValuePtr(name); }
    QuorvelanderModules::StereoAudioIn* in;
    Source* src;
};

TEST(AudioRoadInputModule, GainScalesBothChannels) {
    for (float gain : {0.0f, 5.0f, 10.0f, 20.0f}) {
        InputRig rig;
        rig.src->dsp().level[0] = 2.0f;
        rig.src->dsp().level[1] = -3.0f;
        rig.in->SetInputValue("inGain", gain);
        rig.Settle();
        // Gain 5 is unity, as 5 x 0.2 = 1. The expected value is written as the same chain of
        // float products, which allows an exact comparison.
        EXPECT_EQ(Samples(rig.in->dsp().outLeft)[5], 2.0f * gain * 0.2f) << gain;
        EXPECT_EQ(Samples(rig.in->dsp().outRight)[5], -3.0f * gain * 0.2f) << gain;
    }
}

TEST(AudioRoadInputModule, LevelBarShowsMinusThreeDecibelsForATenthOfFullScale) {
    InputRig rig;
    rig.Sine(0.1f);
    rig.Run(3000);   // 2 s: the mean square settles in about 0.1 s
    // The bar fills from the first LED up. At -3 dB the lower three stand at full level, and the
    // upper two only have to be practically dark.
    const bool lit[5] = {true, true, true, false, false};
    for (int k = 1; k <= 5; ++k) {
        const float v = rig.Led("outLevelLeftLed" + std::to_string(k));
        if (lit[k - 1])
            EXPECT_EQ(v, 10.0f) << k;
        else
            EXPECT_LT(v, 0.001f) << k;
        EXPECT_EQ(rig.Led("outLevelRightLed" + std::to_string(k)), 0.0f) << k;
    }
    // A sine's mean square is half the square of its peak, and 10 x log10(0.5) = -3.01. The
    // detector therefore reads 0 dB for a steady level of a tenth of full scale.
    EXPECT_NEAR(rig.in->dsp().detectors[0].LevelDb(), -3.0103f, 0.05f);
    EXPECT_EQ(rig.Led("outPeakLeftLed"), 0.0f);
}

TEST(AudioRoadInputModule, ClipLedFollowsPeaksAboveFullScaleOnly) {
    InputRig loud;
    loud.Sine(1.5f);
    int blocks = 0;
    // Waits for the first peak instead of counting on a fixed block. One period of 441 Hz is about
    // 109 samples, so the sine passes full scale within the first few blocks of 32.
    while (loud.Led("outPeakLeftLed") == 0.0f && blocks < 100) {
        loud.Run();
        ++blocks;
    }
    EXPECT_LT(blocks, 10);
    EXPECT_EQ(loud.Led("outPeakLeftLed"), 10.0f);

    // Peaks at 95 % of full scale over 1500 blocks, or 1 s. The LED is checked after each block
    // because a single false flash would be gone again by the end.
    InputRig below;
    below.Sine(0.95f);
    for (int b = 0; b < 1500; ++b) {
        below.Run();
        ASSERT_EQ(below.Led("outPeakLeftLed"), 0.0f) << b;
    }

    // Silence: the clip LED goes out at once, the bar decays to nothing.
    loud.src->dsp().gen = nullptr;
    loud.Run(200);
    EXPECT_EQ(loud.Led("outPeakLeftLed"), 0.0f);
    loud.Run(5000);
    EXPECT_EQ(loud.Led("outLevelLeftLed1"), 0.0f);
}

TEST(AudioRoadInputModule, DeclaresItsAutomationAndStereoOutput) {
    InputRig rig;
    ASSERT_NE(rig.in->GetAutomationList(), nullptr);
    EXPECT_EQ(*rig.in->GetAutomationList(), std::vector<std::string>{"inGain"});
    EXPECT_EQ(rig.in->GetMultiChannelNext().at("outAudioLeft"), "outAudioRight");
    CVInputDesc* gain = rig.in->FindCVInput("inGain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->kind, 6);
    EXPECT_EQ(gain->knobValue, 5.0f);
}

// --- Effect dry/wet and the crossfader template -----------------------------------------------

// One crossfader block from a reset, with input 1 = a and input 2 = b on the left channel.
float CrossfadeOnce(float position, float curve, float a, float b) {
    // Both buffers are declared before the crossfader, so they outlive the inputs that read them.
    // As the crossfader is new, its first block starts at the set position without a ramp, and the
    // last sample already shows the gain.
    Constant in1(a), in2(b);
    qc4::Crossfader<2, 2> x(48000.0f);
    x.signals[0][0].ReadFrom(&in1.buffer);
    x.signals[0][1].ReadFrom(&in2.buffer);
    x.crossfade.value = position;
    x.curve.value = curve;
    x.Process(16);
    return Samples(x.outputs[0])[15];
}

TEST(AudioRoadDryWet, GainsFollowTheLaw) {
    struct LawCase {
        float position, curve;
        float gainDry, gainWet;
    };
    const float s = std::sin(0.7853982f);
    // Curve 0 is linear, 1 has constant power, 2 keeps the nearer input at full level up to the
    // middle, and 3 switches. With curve 2 at position 2.5 the dry gain is 1 and the wet one 2 x
    // 0.25 = 0.5. Positions outside 0 to 10 are held at the ends.
    const LawCase cases[] = {
        {0.0f, 0.0f, 1.0f, 0.0f},        {10.0f, 0.0f, 0.0f, 1.0f},       {-3.0f, 0.0f, 1.0f, 0.0f},
        {14.0f, 0.0f, 0.0f, 1.0f},       {2.5f, 0.0f, 0.75f, 0.25f},      {5.0f, 1.0f, 0.70710677f, s},
        {5.0f, 2.0f, 1.0f, 1.0f},        {2.5f, 2.0f, 1.0f, 0.5f},        {7.5f, 2.0f, 0.5f, 1.0f},
        {3.0f, 2.5f, 1.0f, 0.0f},   // 2.5 selects the switch law
        {3.0f, -1.0f, 0.7f, 0.3f},  // below 0: linear
        {7.0f, 7.0f, 0.0f, 1.0f},   // above 3: switch
    };
    for (const LawCase& c : cases) {
        // A dry input of 1 against a wet one of 0 makes the output equal to the dry gain. The
        // second call swaps them to get the wet gain.
        EXPECT_NEAR(CrossfadeOnce(c.position, c.curve, 1.0f, 0.0f), c.gainDry, 1e-6)
            << "position " << c.position << " curve " << c.curve;
        EXPECT_NEAR(CrossfadeOnce(c.position, c.curve, 0.0f, 1.0f), c.gainWet, 1e-6)
            << "position " << c.position << " curve " << c.curve;
    }
    EXPECT_EQ(CrossfadeOnce(5.0f, 1.0f, 1.0f, 0.0f), 0.70710677f);
    EXPECT_EQ(s, 0.70710677f);
}

TEST(AudioRoadDryWet, SwitchLawSlidesOneInputPerMillisecond) {
    Constant dry(0.0f), wet(1.0f);
    qc4::Crossfader<2, 2> x(44100.0f);
    x.signals[0][0].ReadFrom(&dry.buffer);
    x.signals[0][1].ReadFrom(&wet.buffer);
    x.curve.value = 3.0f;
    const size_t n = 64;
    std::vector<float> out;
    // The first block rests on the dry side, the second moves the position across the middle, and
    // the third gives the slide room to end: it starts around sample 96 and needs 45 samples, so
    // it runs past the end of the second block at 128.
    for (float position : {4.0f, 6.0f, 6.0f}) {
        x.crossfade.value = position;
        x.Process(n);
        out.insert(out.end(), Samples(x.outputs[0]), Samples(x.outputs[0]) + n);
    }
    size_t k = 0;
    while (k < out.size() && out[k] == 0.0f) ++k;
    // The ramp from 0.4 to 0.6 crosses the midpoint halfway through the second block.
    ASSERT_GE(k, n + 32);
    // One sample of leeway, since the ramp may land exactly on the midpoint before it passes it.
    ASSERT_LE(k, n + 33);
    const float step = 999.99994f / 44100.0f;
    EXPECT_NEAR(step, 0.0226757f, 1e-7);
    // Each sample adds 1000 / 44100 = 0.02268. After 44 steps the gain is 0.9977, still short of
    // 1, and the 45th step is cut off at exactly 1.
    for (size_t i = 0; i < 44; ++i) ASSERT_NEAR(out[k + i], float(i + 1) * step, 1e-5) << i;
    EXPECT_LT(out[k + 43], 1.0f);
    EXPECT_EQ(out[k + 44], 1.0f);
    EXPECT_EQ(out.back(), 1.0f);
}

TEST(AudioRoadDryWet, PositionStepsRampOverTheNextBlockExceptAfterAReset) {
    Constant dry(1.0f), wet(0.0f);
    qc4::Crossfader<2, 2> x(48000.0f);
    x.signals[0][0].ReadFrom(&dry.buffer);
    x.signals[0][1].ReadFrom(&wet.buffer);
    const size_t n = 16;
    // Settles the crossfader at position 0, so the next block has a starting point to ramp from.
    // That ramp is i / 16 and leaves the dry gain at 1 / 16 on its last sample.
    x.Process(n);
    x.crossfade.value = 10.0f;
    x.Process(n);
    const float* y = Samples(x.outputs[0]);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], 1.0f - float(i) / float(n), 1e-6) << i;

    x.crossfade.value = 0.0f;
    // The position now jumps from 10 back to 0. The reset lets the block begin there directly,
    // where it would otherwise fade the dry signal in from silence.
    x.Reset();
    x.Process(n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(y[i], 1.0f) << i;
}

TEST(AudioRoadDryWet, MonoSourceFeedsBothOutputsAndAnEmptyChannelIsSilent) {
    Constant dry(0.5f), wet(2.0f);
    qc4::Crossfader<2, 2> x(48000.0f);
    x.crossfade.value = 5.0f;
    x.signals[0][0].ReadFrom(&dry.buffer);
    x.signals[0][1].ReadFrom(&wet.buffer);
    x.Process(8);
    // Position 5 on the linear curve weighs both inputs by a half: 0.5 x 0.5 + 0.5 x 2 = 1.25. The
    // right channel has nothing wired and takes over the left one's signals.
    EXPECT_EQ(Samples(x.outputs[0])[3], 1.25f);
    EXPECT_EQ(Samples(x.outputs[1])[3], 1.25f);

    // Only the right channel wired: the left one holds silence, not an old block.
    x.signals[0][0].ReadDefault();
    // The copying works in one direction only: a wired right channel does not fill an unwired left
    // one, so the left output has to be overwritten with zeros after the 1.25 of the last block.
    x.signals[0][1].ReadDefault();
    x.signals[1][0].ReadFrom(&dry.buffer);
    x.signals[1][1].ReadFrom(&wet.buffer);
    x.Process(8);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Samples(x.outputs[0])[i], 0.0f);
    EXPECT_EQ(Samples(x.outputs[1])[3], 1.25f);
}

// The switcher of the four-input crossfader: each step trigger slides to the next input in
// 1 ms, a reset returns to input 1 (forwards from the upper half), moving the knob ends it.
TEST(AudioRoadCrossfader, StepTriggersSwitchThroughTheInputs) {
    Constant in[4] = {Constant(1.0f), Constant(2.0f), Constant(3.0f), Constant(4.0f)};
    qc4::Crossfader<2, 4> x(48000.0f);
    for (size_t k = 0; k < 4; ++k) x.signals[0][k].ReadFrom(&in[k].buffer);
    const size_t n = 48;   // 1 ms
    // Runs one block of exactly 1 ms with the given trigger and reset levels. As a slide between
    // neighbouring inputs takes 1 ms too, one call is about one step.
    auto block = [&](float step, float reset) {
        x.stepTrig.value = step;
        x.reset.value = reset;
        x.Process(n);
        return Samples(x.outputs[0]);
    };
    EXPECT_EQ(block(0, 0)[n - 1], 1.0f);
    // The trigger goes from low to high and starts the slide from input 1 to 2. It moves from the
    // very first sample, but is not finished halfway through the block.
    const float* y = block(10, 0);
    EXPECT_EQ(x.stepLed.Get(), 10.0f);
    EXPECT_GT(y[0], 1.0f);
    EXPECT_LT(y[n / 2], 2.0f);
    EXPECT_NEAR(block(10, 0)[n - 1], 2.0f, 1e-5);   // held high: no further step
    // The trigger has to go low before it can fire again, because only a rising edge counts. The
    // next two calls are then the slide to input 3 and the block after it.
    block(0, 0);
    block(10, 0);
    EXPECT_NEAR(block(10, 0)[n - 1], 3.0f, 1e-5);
    EXPECT_NEAR(Samples(x.outputs[1])[n - 1], 3.0f, 1e-5);   // mono source on both outputs

    // The reset acts on its rising edge while the step trigger is still held high and adds no
    // step. The two slides, 3 to 4 and 4 to 1, fill these two blocks, and the third call finds
    // input 1 settled.
    block(10, 10);   // from input 3 forwards through input 4 back to input 1: 2 ms
    block(10, 10);
    EXPECT_NEAR(block(10, 10)[n - 1], 1.0f, 1e-5);
    // Lit at 10 in the block of the edge, then faded once in each of the two blocks in which the
    // reset was merely held.
    EXPECT_EQ(x.resetLed.Get(), 10.0f * 0.996f * 0.996f);

    x.crossfade.value = 10.0f;   // the knob takes over again, ramping from 0
    y = block(10, 10);
    // The knob ramps from its old position 0, which is input 1, so the takeover has no jump.
    // Position 10 is the last input, and the following block rests on its 4.
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_NEAR(block(10, 10)[n - 1], 4.0f, 1e-5);
}

TEST(AudioRoadDryWet, ModuleDeclaresThePortsTheDocumentWires) {
    Rig rig(32, true);
    Module* m = rig.Create("InternalEffectDryWet");
    for (const char* name : {"inSignal1_1", "inSignal1_2", "inSignal2_1", "inSignal2_2"})
        EXPECT_TRUE(m->HasAudioInput(name)) << name;
    EXPECT_TRUE(m->HasCVInput("inCrossfade"));
    EXPECT_TRUE(m->HasCVInput("inCrossfadeCurve"));
    EXPECT_TRUE(m->HasAudioOutput("outSignal1"));
    EXPECT_TRUE(m->HasAudioOutput("outSignal2"));
    EXPECT_TRUE(m->GetMultiChannelNext().empty());
}

// --- VCA --------------------------------------------------------------------------------------

// A VCA whose outputs are read, so that it computes every sample.
struct AudioRoadVcaFixture : ::testing::Test {
    AudioRoadVcaFixture() {
        // An output that nobody reads is worked out for one value per block only. These readers
        // make the sample-by-sample checks of the fixture's tests possible.
        readers[0].ReadFrom(&vca.outputs[0]);
        readers[1].ReadFrom(&vca.outputs[1]);
    }
    const float* Run(int blocks = 1, size_t n = 32) {
        for (int b = 0; b < blocks; ++b) vca.Process(n);
        return Samples(vca.outputs[0]);
    }
    // Declared first: the VCA's inputs let go of them on destruction.
    Constant sig{1.0f}, amp{5.0f};
    qc4::MultiChannelVCA<2> vca{48000.0f};
    qc4::InputBuffer readers[2];
};

TEST_F(AudioRoadVcaFixture, GainByModeWithinItsLimits) {
    struct GainCase {
        const char* what;
        float mode, bias, amplitude, exponential, velocity, signal;
        float expected;
    };
    // A bias of 10 or an amplitude of 5 gives unity gain, and each unit of exponential doubles it.
    // Exponential 10 would be a factor of 1024 and is held at 50; a signal of 3 then reaches 150
    // and is held at 100. In bipolar mode -600 would be a gain of -120 and stops at -50.
    const GainCase cases[] = {
        {"unity", 0, 10, 0, 0, 0, 1.0f, 1.0f},
        {"limited to 50", 0, 10, 0, 10, 0, 1.0f, 50.0f},
        {"output held at 100", 0, 10, 0, 10, 0, 3.0f, 100.0f},
        {"unipolar floor", 0, 0, -5, 0, 0, 1.0f, 0.0f},
        {"bipolar inverts", 1, 0, -5, 0, 0, 1.0f, -1.0f},
        {"bipolar floor", 1, 0, -600, 0, 0, 1.0f, -50.0f},
        {"velocity 5 V", 0, 10, 0, 0, 5, 1.0f, 3.9377f},
        {"ring", 2, 0, 5, 0, 0, 2.0f, 2.0f},
    };
    for (const GainCase& c : cases) {
        Constant sig(c.signal), amp(c.amplitude);
        qc4::MultiChannelVCA<2> vca(48000.0f);
        qc4::InputBuffer reader;
        reader.ReadFrom(&vca.outputs[0]);
        vca.signals[0].ReadFrom(&sig.buffer);
        // With 0 the amplitude input stays unwired, so those rows show the gain from the bias and
        // the other controls alone.
        if (c.amplitude != 0.0f) vca.amplitudes[0].ReadFrom(&amp.buffer);
        vca.mode.value = c.mode;
        vca.bias.value = c.bias;
        vca.exponential.value = c.exponential;
        vca.velocity.value = c.velocity;
        for (int b = 0; b < 20; ++b) vca.Process(32);   // 13 ms: the 1 ms smoothing has settled
        EXPECT_NEAR(Samples(vca.outputs[0])[31], c.expected, 1e-4) << c.what;
    }
}

TEST_F(AudioRoadVcaFixture, BiasRampsFromItsOldValue) {
    vca.signals[0].ReadFrom(&sig.buffer);
    vca.signals[1].ReadFrom(&sig.buffer);
    // One block with the bias at 0, so that the ramp below has a known start. The gain then rises
    // by 1 / 32 per sample and would reach 1 at the first sample of the next block.
    Run();
    vca.bias.value = 10.0f;
    const float* y = Run();
    for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(y[i], float(i) / 32.0f, 1e-6) << i;
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(Samples(vca.outputs[1])[31], y[31]);
}

TEST_F(AudioRoadVcaFixture, RingModeSkipsTheSmoothing) {
    vca.signals[0].ReadFrom(&sig.buffer);
    vca.mode.value = 1.0f;
    Run();
    vca.amplitudes[0].ReadFrom(&amp.buffer);
    EXPECT_LT(Run()[0], 0.1f);   // bipolar: the amplitude step is smoothed

    vca.amplitudes[0].ReadDefault();
    // Long enough for the smoothed amplitude to return to zero. A remainder would reach into the
    // ring mode check below.
    Run(20);
    vca.mode.value = 2.0f;
    // Takes the change of mode in a block of its own, so the next one shows the effect of the
    // amplitude step alone: 1 x 5 x 0.2 = 1 from the first sample on.
    Run();
    vca.amplitudes[0].ReadFrom(&amp.buffer);
    EXPECT_EQ(Run()[0], 1.0f);   // ring: it acts at once
    EXPECT_EQ(vca.modeLeds[2].Get(), 10.0f);
    EXPECT_LT(vca.modeLeds[1].Get(), 10.0f);
}

TEST_F(AudioRoadVcaFixture, ClosedOrSilentInputsGiveSilentBlocks) {
    vca.signals[0].ReadFrom(&sig.buffer);
    Run(3);
    // Bias 0 without an amplitude closes the VCA. The zeros must also be announced through
    // `knownZeroFrames` for at least the whole block, since a reader can rely on that count
    // without looking at the samples.
    for (const qc4::OutputBuffer& o : vca.outputs) {
        EXPECT_GE(o.Last()->knownZeroFrames, 32u);
        EXPECT_EQ(o.Last()->samples[0], 0.0f);
    }
    // The other way to silence: the VCA is open now, but the signal input is unwired. The output
    // has to be marked as zero again.
    vca.bias.value = 10.0f;
    vca.signals[0].ReadDefault();
    Run();
    EXPECT_GE(vca.outputs[0].Last()->knownZeroFrames, 32u);
}

TEST(AudioRoadVca, UnreadOutputsCarryOneValuePerBlock) {
    Constant sig(2.0f);
    qc4::MultiChannelVCA<2> vca(48000.0f);
    vca.signals[0].ReadFrom(&sig.buffer);
    vca.bias.value = 10.0f;
    vca.exponential.value = 1.0f;
    vca.Process(32);
    // `vca.outputs[0]` has no reader in this test. The one value is still the correct result: 2 x
    // unity bias x 2^1 = 4.
    EXPECT_EQ(vca.outputs[0].Last()->frames, 1u);
    EXPECT_EQ(vca.outputs[0].Last()->samples[0], 4.0f);
}

TEST(AudioRoadVca, ModuleDeclaresItsIoAndFormerNames) {
    Rig rig;
    for (const char* type : {"VCA2Ch", "OutputVCA"}) {
        Module* m = rig.Create(type);
        EXPECT_EQ(m->UpdateIOName("inDynamics"), "inExponential") << type;
        EXPECT_EQ(m->UpdateIOName("inSignal"), "inSignal1") << type;
        EXPECT_EQ(m->UpdateIOName("outSignal"), "outSignal1") << type;
        EXPECT_EQ(m->GetMultiChannelNext().at("inSignal1"), "inSignal2") << type;
        EXPECT_EQ(m->GetMultiChannelNext().at("outSignal1"), "outSignal2") << type;
        CVInputDesc* bias = m->FindCVInput("inBias");
        ASSERT_NE(bias, nullptr);
        // The starting knob position and the default value are separate settings: the knob begins
        // at 0 while the default stays at 5.
        EXPECT_EQ(bias->knobValue, 0.0f) << "a new VCA is closed";
        EXPECT_TRUE(bias->hasDefault);
        EXPECT_EQ(bias->defaultValue, 5.0f);
        EXPECT_EQ(m->FindCVInput("inExponential")->GetModulationAmount(0), 1.0f);
        EXPECT_EQ(m->FindCVInput("inVelocity")->GetModulationAmount(0), 2.0f);

        // A version 1 record that uses a former input name must load without leftovers, and its
        // value must arrive under the new name.
        Module::UserValues old;
        old.typeVersion = 1;
        old.cvInputs["inDynamics"] = {3.0f};
        EXPECT_EQ(m->LoadUserValues(old), Module::kLoadGood);
        EXPECT_EQ(m->GetInputValue("inExponential"), 3.0f);
    }
}

// --- The whole chain --------------------------------------------------------------------------

// Output module (two voices) -> polymixer -> output VCA (master gain) -> limiter -> host.
TEST(AudioRoadChain, SynthTopologyDeliversTheMixedVoicesToTheHost) {
    Rig rig(32, false);
    auto* out = rig.Create<QuorvelanderModules::StereoAudioOutWithMixer>("StereoAudioOut", 2);
    Module* mixer = rig.Create("Polymixer");
    Module* vca = rig.Create("OutputVCA");
    Module* limiter = rig.Create("InternalOutputLevelLimiter");
    Module* host = rig.Create("InternalStereoAudioOut");
    Source* src = rig.Add<Source>(2);
    static_cast<Source*>(src->GetVoice(0))->dsp().level[0] = 4.0f;
    static_cast<Source*>(src->GetVoice(1))->dsp().level[0] = 6.0f;

    rig.state->Connect(src, "outAudio1", out, "inAudio1");
    // Each Output voice feeds its own pair of mixer inputs, bound directly as the document does.
    for (size_t v = 0; v < 2; ++v) {
        auto* voice = dynamic_cast<QuorvelanderModules::StereoAudioOutWithMixer*>(out->GetVoice(v));
        auto* mix = dynamic_cast<QuorvelanderModules::Polymixer*>(mixer);
        // Mixer inputs are numbered from 1 as voice_channel, so voice index 0 feeds "inAudio1_1"
        // and "inAudio1_2". A connection made through the state would join the modules as a whole
        // and could not give each voice its own pair.
        mix->FindAudioInput("inAudio" + std::to_string(v + 1) + "_1")
            ->ConnectToAudioOutput(&voice->dsp().stage.outLeft, voice, false);
        mix->FindAudioInput("inAudio" + std::to_string(v + 1) + "_2")
            ->ConnectToAudioOutput(&voice->dsp().stage.outRight, voice, false);
    }
    rig.state->Connect(mixer, "outAudio1", vca, "inSignal1");
    rig.state->Connect(mixer, "outAudio2", vca, "inSignal2");
    testsupport::StderrCapture quiet;   // wires from voice 0 of a polyphonic module are reported
    rig.state->Connect(out, "outGainPassthrough", vca, "inAmplitude1");
    rig.state->Connect(vca, "outSignal1", limiter, "inAudio1");
    rig.state->Connect(vca, "outSignal2", limiter, "inAudio2");
    rig.state->Connect(out, "outLimiterPassthrough", limiter, "inActive");
    quiet.Text();
    rig.state->Connect(limiter, "outAudio1", host, "inAudioLeft");
    rig.state->Connect(limiter, "outAudio2", host, "inAudioRight");
    // The VCA's bias knob starts at 0, so its gain comes from the amplitude input alone. The
    // Output module's gain of 5 arrives there as the amplitude and gives unity.
    vca->SetInputValue("inMode", 1.0f);

    std::vector<float> left(32), right(32);
    float* buffers[2] = {left.data(), right.data()};
    for (int b = 0; b < 50; ++b) {
        // Hands the buffers over before each block, in the way a host calls with fresh buffers
        // every time.
        rig.state->SetIOBuffers(nullptr, 0, buffers, 2);
        rig.Run();
    }
    // (4 + 6) x 0.7071 per side, unity master gain, below the limiter's threshold, then / 25.
    const float expected = 10.0f * 0.70710677f * 0.04f;
    EXPECT_NEAR(left[31], expected, 1e-5);
    EXPECT_NEAR(right[31], expected, 1e-5);

    out->SetInputValue("inGain", 10.0f);   // +6 dB: the master knob glides there in 200 blocks
    for (int b = 0; b < 300; ++b) {
        rig.state->SetIOBuffers(nullptr, 0, buffers, 2);
        rig.Run();
    }
    // Doubling raises each side to 14.14 at patch level, still below the limiter's threshold of
    // 17.7. The result is therefore exactly twice as loud and shows no limiting.
    EXPECT_NEAR(left[31], 2.0f * expected, 1e-4);
}

}  // namespace
