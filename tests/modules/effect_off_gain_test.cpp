// An output effect's audio input gain has no control on any panel: only a patch's text sets it.
// Switched off, the effect passes its input on as at unity gain, whatever that gain holds, so
// switching it off is inaudible; switched on, the gain applies as it always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "support/audio_listener.h"

namespace {

using namespace Quorvelander;

constexpr size_t kBlock = 32;

// Two channels of a fixed tone times a factor, silent in the first block (where an input's gain
// fades in from silence, a step no other block repeats) and rising from there over 1000 samples,
// so that no echo of its start makes a step.
class ToneDSP : public qc4::ModuleBase {
public:
    explicit ToneDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t c = 0; c < 2; ++c) {
            float* y = out[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) {
                const float t = float(sample + i);
                const float rise = std::min(1.0f, (t - float(kBlock)) / 1000.0f);
                // The factor last, as an input's gain applies it.
                y[i] = sample == 0 ? 0.0f : rise * 0.6f * std::sin(0.031f * t + 1.3f * float(c)) * (c ? 0.7f : 1.0f) * factor;
            }
        }
        sample += n;
    }
    qc4::OutputBuffer out[2];
    float factor = 1.0f;
    size_t sample = 0;
};

class Tone : public ModuleWrapper<ToneDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioOutputArray(dsp_.out, "out"); }
    ToneDSP& Dsp() { return dsp_; }
};

struct EffectType {
    const char* type;
    const char* in[2];
    const char* out[2];
};

const EffectType kEffects[] = {
    {"OutputEffectDistortion", {"inAudio1", "inAudio2"}, {"outAudio1", "outAudio2"}},
    {"OutputEffectChorus", {"inAudioLeft", "inAudioRight"}, {"outAudioLeft", "outAudioRight"}},
    {"OutputEffectDelay", {"inAudioLeft", "inAudioRight"}, {"outAudioLeft", "outAudioRight"}},
    {"OutputEffectReverb", {"inAudioLeft", "inAudioRight"}, {"outAudioLeft", "outAudioRight"}},
};

// One effect fed by a tone, its outputs read by a listener, for a number of blocks; the tone
// scaled by toneFactor, the inputs' gain at gain, the switch at onOff from the first block and
// at laterOnOff from block switchBlock on. Both channels, block after block.
std::vector<float> Listen(const EffectType& e, float gain, float onOff, float toneFactor = 1.0f,
                          float laterOnOff = -1.0f, size_t switchBlock = 0) {
    SynthState* state = new SynthState(44100.0f, kBlock, false);
    Module* effect = ModuleFactory::GetInstance().CreateModule(e.type, state, 1);
    EXPECT_NE(effect, nullptr) << e.type;
    std::vector<float> heard;
    if (effect) {
        auto* tone = static_cast<Tone*>(CreateModuleVoice<Tone>(state, nullptr));
        tone->Dsp().factor = toneFactor;
        state->InsertModule(tone);
        Module* listener = CreateModuleVoice<testsupport::Listener>(state, nullptr);
        state->InsertModule(listener);
        for (size_t c = 0; c < 2; ++c) {
            state->Connect(tone, c ? "out2" : "out1", effect, e.in[c], 0);
            state->Connect(effect, e.out[c], listener, c ? "audio2" : "audio1", 0);
            effect->SetInputValue(e.in[c], gain);
        }
        // Every effect's wet side in play, so that switching shows: the delay's echo comes after
        // 62.5 ms.
        const bool delay = std::string(e.type) == "OutputEffectDelay";
        effect->SetInputValue(delay ? "inWet" : "inMix", 5.0f);
        if (delay) effect->SetInputValue("inDelay", -4.0f);
        effect->SetInputValue("inOnOff", onOff);
        for (size_t b = 0; b < 300; ++b) {
            if (laterOnOff >= 0.0f && b == switchBlock) effect->SetInputValue("inOnOff", laterOnOff);
            state->ProcessBlock();
            for (const char* out : e.out) {
                const float* y = effect->FindAudioOutput(out)->buffer->Last()->samples;
                heard.insert(heard.end(), y, y + kBlock);
            }
        }
        effect->Release();
        tone->Release();
        listener->Release();
    }
    state->Release();
    return heard;
}

TEST(EffectOffGain, OffPassesTheInputAsAtUnityAndOnAppliesTheGain) {
    RegisterModuleCatalogue();
    struct Gain {
        const char* name;
        float value;   // as the patch holds it (5 is unity)
        float applied;   // the factor an input that applies it uses
    } gains[] = {
        {"unity", 5.0f, 1.0f},
        {"0", 0.0f, 0.0f},
        {"1e29", 1e29f, 20.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"twice", 10.0f, 2.0f},
    };
    for (const EffectType& e : kEffects) {
        const std::vector<float> offAtUnity = Listen(e, 5.0f, 0.0f);
        const std::vector<float> onAtUnity = Listen(e, 5.0f, 10.0f);
        ASSERT_NE(offAtUnity, onAtUnity) << e.type << ": the switch should be heard";
        for (const Gain& g : gains) {
            EXPECT_EQ(Listen(e, g.value, 0.0f), offAtUnity) << e.type << " off, gain " << g.name;
            // On, the effect hears its input times the gain: as at unity with the tone scaled so.
            EXPECT_EQ(Listen(e, g.value, 10.0f), Listen(e, 5.0f, 10.0f, g.applied)) << e.type << " on, gain " << g.name;
        }
    }
}

// Switched off in the middle of sound at twice unity, an effect crossfades over one block from
// what it played at that gain to its input as it stands, with no step anywhere, and from then
// on plays exactly what an effect off all along plays. Switched on again, it fades the gain in.
TEST(EffectOffGain, SwitchingWithAGainCrossfadesAndLandsOnTheInputAsItIs) {
    RegisterModuleCatalogue();
    const size_t at = 100;
    for (const EffectType& e : kEffects) {
        const std::vector<float> offAllAlong = Listen(e, 5.0f, 0.0f);
        const std::vector<float> switchedOff = Listen(e, 10.0f, 10.0f, 1.0f, 0.0f, at);
        const std::vector<float> switchedOn = Listen(e, 10.0f, 0.0f, 1.0f, 10.0f, at);
        const size_t after = (at + 1) * 2 * kBlock;   // both channels of every block before
        ASSERT_EQ(switchedOff.size(), offAllAlong.size());
        EXPECT_TRUE(std::equal(switchedOff.begin() + after, switchedOff.end(), offAllAlong.begin() + after))
            << e.type << ": off after the switch";
        EXPECT_TRUE(std::equal(switchedOn.begin(), switchedOn.begin() + at * 2 * kBlock, offAllAlong.begin()))
            << e.type << ": off before the switch";
        // The tone moves by at most 0.6 x 0.031 per sample, 0.04 at twice the gain; the crossfade
        // adds the gap between the two levels (at most 0.6) over a block.
        for (const std::vector<float>* run : {&switchedOff, &switchedOn})
            for (size_t c = 0; c < 2; ++c)
                for (size_t b = at - 1; b < at + 2; ++b)
                    for (size_t i = 0; i < kBlock; ++i) {
                        const size_t k = (b * 2 + c) * kBlock + i;
                        const float before = i ? (*run)[k - 1] : (*run)[((b - 1) * 2 + c) * kBlock + kBlock - 1];
                        ASSERT_LE(std::fabs((*run)[k] - before), 0.1f)
                            << e.type << (run == &switchedOff ? " switched off" : " switched on") << ", block " << b
                            << " sample " << i;
                    }
    }
}

}  // namespace
