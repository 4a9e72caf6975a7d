// The four output effects in the order every synth patch runs them, all on, under 10 s of
// full-scale noise: the output stays finite and never turns subnormal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <random>

#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "quillcore4/io/qc4_internal_stereo_audio_io.h"
#include "quillcore4/effects/qc4_output_level_limiter.h"

namespace {

using namespace Quorvelander;

class NoiseDSP : public qc4::ModuleBase {
public:
    explicit NoiseDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (auto& o : out) {
            float* y = o.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = silent ? 0.0f : dist(rng);
        }
    }
    qc4::OutputBuffer out[2];
    std::mt19937 rng{7};
    // Patch audio runs at 25 times host scale: full scale is +-25.
    std::uniform_real_distribution<float> dist{-25.0f, 25.0f};
    bool silent = false;
};

class NoiseModule : public ModuleWrapper<NoiseDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioOutputArray(dsp_.out, "outAudio"); }
};

TEST(OutputChain, AllFourOnUnderFullScaleNoiseStaysFiniteAndNormal) {
    RegisterModuleCatalogue();
    const float rate = 44100.0f;
    SynthState* s = new SynthState(rate, 22, false);
    Module* noise = CreateModuleVoice<NoiseModule>(s, nullptr);
    s->InsertModule(noise);
    ModuleFactory& f = ModuleFactory::GetInstance();
    Module* distortion = f.CreateModule("OutputEffectDistortion", s, 1);
    Module* chorus = f.CreateModule("OutputEffectChorus", s, 1);
    Module* delay = f.CreateModule("OutputEffectDelay", s, 1);
    Module* reverb = f.CreateModule("OutputEffectReverb", s, 1);
    s->Connect(noise, "outAudio1", distortion, "inAudio1");
    s->Connect(noise, "outAudio2", distortion, "inAudio2");
    s->Connect(distortion, "outAudio1", chorus, "inAudioLeft");
    s->Connect(distortion, "outAudio2", chorus, "inAudioRight");
    s->Connect(chorus, "outAudioLeft", delay, "inAudioLeft");
    s->Connect(chorus, "outAudioRight", delay, "inAudioRight");
    s->Connect(delay, "outAudioLeft", reverb, "inAudioLeft");
    s->Connect(delay, "outAudioRight", reverb, "inAudioRight");
    distortion->SetInputValue("inHighQuality", 10.0f);
    distortion->SetInputValue("inMix", 10.0f);
    chorus->SetInputValue("inMix", 7.0f);
    delay->SetInputValue("inWet", 10.0f);
    delay->SetInputValue("inFeedback", 9.0f);
    reverb->SetInputValue("inMix", 10.0f);
    reverb->SetInputValue("inDecay", 10.0f);
    for (Module* m : {distortion, chorus, delay, reverb}) m->SetInputValue("inOnOff", 10.0f);

    const qc4::OutputBuffer* out = reverb->FindAudioOutput("outAudioLeft")->buffer;
    const int blocks = int(10.0f * rate / 22.0f);
    size_t bad = 0, subnormal = 0;
    float peak = 0.0f;
    for (int phase = 0; phase < 2; ++phase) {
        // Noise, then as long again of silence so the tails decay.
        static_cast<NoiseModule*>(noise)->dsp().silent = phase == 1;
        for (int b = 0; b < blocks; ++b) {
            s->ProcessBlock();
            for (size_t i = 0; i < 22; ++i) {
                const float x = out->Last()->samples[i];
                if (!std::isfinite(x)) ++bad;
                if (x != 0.0f && std::fpclassify(x) == FP_SUBNORMAL) ++subnormal;
                peak = std::max(peak, std::fabs(x));
            }
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(subnormal, 0u);
    EXPECT_GT(peak, 0.1f);
    for (Module* m : {distortion, chorus, delay, reverb, noise}) m->Release();
    s->Release();
}

// The last stage before the host: every finite sample goes out scaled exactly as before, every
// other one as silence, and the block says it had one.
TEST(OutputStage, NonFiniteSamplesGoOutAsSilenceFiniteOnesUnchanged) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {0.0f, -0.0f, 1.0f, -25.0f, 3.4e38f, -3.4e38f, 1e-40f, inf, -inf, nan, -nan, 12.5f};
    const size_t n = sizeof in / sizeof in[0];
    qc4::OutputBuffer feedLeft, feedRight;
    qc4::InternalStereoAudioOut out(44100.0f);
    out.left.ReadFrom(&feedLeft);
    out.right.ReadFrom(&feedRight);
    float hostLeft[n], hostRight[n];
    float* host[2] = {hostLeft, hostRight};
    ASSERT_TRUE(out.Command("io.setOutputBuffers", 2.0, host));

    float* l = feedLeft.BeginWrite(n);
    float* r = feedRight.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) {
        l[i] = in[i];
        r[i] = in[n - 1 - i];
    }
    out.Process(n);
    EXPECT_TRUE(out.HadNonFiniteSamples());
    for (size_t i = 0; i < n; ++i) {
        const float wantLeft = std::isfinite(in[i]) ? in[i] * 0.04f : 0.0f;
        const float wantRight = std::isfinite(in[n - 1 - i]) ? in[n - 1 - i] * 0.04f : 0.0f;
        EXPECT_EQ(std::memcmp(&hostLeft[i], &wantLeft, sizeof(float)), 0) << i << ": " << hostLeft[i];
        EXPECT_EQ(std::memcmp(&hostRight[i], &wantRight, sizeof(float)), 0) << i << ": " << hostRight[i];
    }

    for (size_t i = 0; i < n; ++i) l[i] = r[i] = 1.0f;
    out.Process(n);
    EXPECT_FALSE(out.HadNonFiniteSamples());
}

// An infinite sample does not move the limiter's envelope: afterwards it limits exactly as if
// the sample had been silent, instead of holding its gain at 0 for good.
TEST(OutputStage, LimiterEnvelopeIgnoresInfiniteSamples) {
    struct Limiter {
        qc4::OutputBuffer feed[2];
        qc4::OutputLevelLimiter<2> dsp{44100.0f};
        Limiter() {
            for (int ch = 0; ch < 2; ++ch) dsp.inputs[ch].ReadFrom(&feed[ch]);
        }
        // One block of a loud sine on both channels; `spike` replaces sample 5 of the left one.
        std::vector<float> Block(int b, float spike) {
            for (int ch = 0; ch < 2; ++ch) {
                float* x = feed[ch].BeginWrite(22);
                for (int i = 0; i < 22; ++i) x[i] = 40.0f * std::sin(0.05f * float(b * 22 + i));
            }
            feed[0].samples[5] = spike;
            dsp.Process(22);
            const float* y = dsp.outputs[1].Last()->samples;
            return std::vector<float>(y, y + 22);
        }
    };
    Limiter hit, clean;
    const float inf = std::numeric_limits<float>::infinity();
    for (int b = 0; b < 400; ++b) {
        const bool burst = b >= 100 && b < 110;
        const std::vector<float> a = hit.Block(b, burst ? (b % 2 ? -inf : inf) : 1.0f);
        const std::vector<float> c = clean.Block(b, 1.0f);
        ASSERT_EQ(a, c) << "block " << b;
    }
    EXPECT_LT(std::fabs(hit.Block(400, 1.0f)[3]), 25.0f);
}

}  // namespace
