// The four output effects in the order every synth patch runs them, all on, under 10 s of
// full-scale noise: the output stays finite and never turns subnormal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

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

}  // namespace
