// Mono, polarizing, eight-channel, dual and stereo mixers: gains, clamps, ramps, the CV-rate mix
// when nobody reads the output as audio, and the stereo balance laws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modules/utility_rig.h"
#include "quillcore4/mixers/qc4_mixer.h"
#include "quillcore4/mixers/qc4_multi_mixer.h"
#include "quillcore4/mixers/qc4_stereo_mixer.h"

namespace {

using utilityrig::Block;
using utilityrig::Module;
using utilityrig::Rig;
using utilityrig::Sample;

TEST(Mixer5, ClampsEachScaledChannelAndMixesAtCvRateWhenNobodyListens) {
    Rig rig;
    Module* mix = rig.Create("Mixer5");
    rig.Audio(1, 60.0f, mix, "inSignal1");
    mix->SetInputValue("inVolume1", 10.0f);
    rig.Settle();
    // Nothing reads outMix as audio: one value per block.
    EXPECT_EQ(Block(mix, "outMix").frames, 1u);
    EXPECT_EQ(Sample(mix, "outMix"), 100.0f);

    rig.ReadAsAudio(mix, "outMix", 1);
    rig.Run();
    const qc4::OutputBuffer& out = Block(mix, "outMix");
    ASSERT_EQ(out.frames, 22u);
    EXPECT_EQ(out.knownZeroFrames, 0u);
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(out.samples[i], 100.0f) << i;   // 60 x 2 clamps at 100

    // A CV cable into a signal input adds its value to every sample (volume 5: unity).
    rig.Cv(2, 3.0f, mix, "inSignal2");
    rig.Settle();
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(Block(mix, "outMix").samples[i], 103.0f) << i;
}

TEST(Mixer5, ReadAsAudioWithoutSignalsGivesAWrittenBlockOfZeros) {
    Rig rig;
    Module* mix = rig.Create("Mixer5");
    rig.ReadAsAudio(mix, "outMix", 1);
    rig.Settle();
    const qc4::OutputBuffer& out = Block(mix, "outMix");
    EXPECT_EQ(out.frames, 22u);
    EXPECT_EQ(out.knownZeroFrames, 0u);
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(out.samples[i], 0.0f);
}

TEST(Mixer5, VolumeAndLevelRampAcrossTheBlockAndAResetStartsAtTheCurrentValue) {
    Rig rig;
    Module* mix = rig.Create("Mixer5");
    rig.Audio(1, 1.0f, mix, "inSignal1");
    rig.ReadAsAudio(mix, "outMix", 1);
    rig.Settle();
    EXPECT_EQ(Sample(mix, "outMix", 5), 1.0f);

    // The knob is smoothed by the engine; the DSP input itself jumps from 5 to 10.
    qc4::Mixer<5, false, false>& dsp = *static_cast<qc4::Mixer<5, false, false>*>(mix->GetDSP());
    mix->FindCVInput("inVolume1")->SetKnobValue(10.0f);
    dsp.volumes[0].value = 10.0f;
    dsp.Process(22);
    for (size_t k = 0; k < 22; ++k) EXPECT_FLOAT_EQ(Block(mix, "outMix").samples[k], 1.0f + float(k) / 22.0f) << k;
    dsp.Process(22);
    EXPECT_EQ(Block(mix, "outMix").samples[0], 2.0f);

    // Level 2 at volume 10: x 8. After a reset the first block is at the current values throughout.
    dsp.level.value = 2.0f;
    dsp.Reset();
    dsp.Process(22);
    for (size_t k = 0; k < 22; ++k) EXPECT_EQ(Block(mix, "outMix").samples[k], 8.0f) << k;
}

TEST(PolarizingMixer5, InvertsBelowZeroAndSilencesASkippedChannelOutput) {
    Rig rig;
    Module* mix = rig.Create("PolarizingMixer5");
    // A new module passes at unity although its knobs reset to 0.
    EXPECT_EQ(mix->FindCVInput("inVolume1")->knobValue, 5.0f);
    EXPECT_EQ(mix->FindCVInput("inVolume1")->defaultValue, 0.0f);
    rig.Audio(1, 2.0f, mix, "inSignal1");
    rig.Audio(2, 1.0f, mix, "inSignal2");
    rig.ReadAsAudio(mix, "outSignal3", 1);   // any one output read as audio: all six at audio rate
    mix->SetInputValue("inVolume1", -5.0f);
    mix->SetInputValue("inVolume2", 0.0f);
    rig.Run(40);
    EXPECT_EQ(Block(mix, "outMix").frames, 22u);
    EXPECT_EQ(Sample(mix, "outSignal1", 7), -2.0f);
    EXPECT_EQ(Sample(mix, "outMix", 7), -2.0f);
    // Volume 0 for two blocks running: the channel is skipped and its output is silence.
    const qc4::OutputBuffer& two = Block(mix, "outSignal2");
    EXPECT_EQ(two.frames, qc4::kMaxBlockSize);
    EXPECT_EQ(two.knownZeroFrames, qc4::kMaxBlockSize);
    EXPECT_EQ(two.samples[3], 0.0f);

    // Nobody reads any output as audio: every output is one value.
    rig.state->Disconnect(mix, "outSignal3", rig.reader, "in1");
    rig.Run();
    EXPECT_EQ(Block(mix, "outMix").frames, 1u);
    EXPECT_EQ(Block(mix, "outSignal1").frames, 1u);
    EXPECT_EQ(Sample(mix, "outSignal1"), -2.0f);
}

TEST(MiniMixer, SumsEightChannelsAtUnityLevel) {
    Rig rig;
    Module* mix = rig.Create("MiniMixer");
    EXPECT_FALSE(mix->HasCVInput("inOutputLevel"));
    for (size_t k = 1; k <= 8; ++k) rig.Audio(k, float(k), mix, "inSignal" + std::to_string(k));
    rig.ReadAsAudio(mix, "outMix", 1);
    rig.Settle();
    EXPECT_EQ(Sample(mix, "outMix", 11), 36.0f);
    EXPECT_EQ(mix->GetMultiChannelNext().at("inSignal7"), "inSignal8");
}

TEST(DualMixer, KeepsItsTwoMixesApartAndEachChoosesItsOwnRate) {
    Rig rig;
    Module* mix = rig.Create("DualMixer");
    rig.Audio(1, 1.5f, mix, "inSignal2_1");
    rig.Audio(2, 0.25f, mix, "inSignal1_1");
    rig.Audio(3, 4.0f, mix, "inSignal3_2");
    rig.ReadAsCv(mix, "outMix_1", 1);
    rig.ReadAsAudio(mix, "outMix_2", 1);
    rig.Settle();
    EXPECT_EQ(Block(mix, "outMix_1").frames, 1u);
    EXPECT_EQ(Sample(mix, "outMix_1"), 1.75f);
    EXPECT_EQ(Block(mix, "outMix_2").frames, 22u);
    EXPECT_EQ(Sample(mix, "outMix_2", 21), 4.0f);
    EXPECT_EQ(mix->GetMultiChannelNext().at("inSignal2_1"), "inSignal2_2");
    EXPECT_EQ(mix->GetMultiChannelNext().at("outMix_1"), "outMix_2");

    // A wake-up reaches both inner mixers: their next block starts at the current volumes.
    qc4::MultiMixer<2, 3>& dsp = *static_cast<qc4::MultiMixer<2, 3>*>(mix->GetDSP());
    dsp.mixers[1].volumes[2].value = 10.0f;
    dsp.Reset();
    EXPECT_NE(dsp.mixers[0].volumes[0].changedMark, 0.0f);
    dsp.Process(22);
    EXPECT_EQ(Block(mix, "outMix_2").samples[0], 8.0f);
}

TEST(StereoMix5, BalanceLawsForMonoAndStereoChannels) {
    struct Case {
        const char* name;
        bool left, right;   // which inputs of the channel are wired (left 1.0, right 2.0)
        float balance;
        float outL, outR;
    };
    const float h = 0.70710677f;
    const Case cases[] = {
        {"mono left, centre", true, false, 0.0f, h, h},
        {"mono right, full left", false, true, -5.0f, 2.0f, 0.0f},
        {"stereo, 2.5 right", true, true, 2.5f, 0.5f, 2.0f},
        {"stereo, full right", true, true, 5.0f, 0.0f, 2.0f},
        {"stereo, full left", true, true, -5.0f, 1.0f, 0.0f},
    };
    for (bool audioRate : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (audioRate ? " (audio rate)" : " (CV rate)"));
            Rig rig;
            Module* mix = rig.Create("StereoMix5");
            if (c.left) rig.Audio(1, 1.0f, mix, "inSignalL3");
            if (c.right) rig.Audio(2, 2.0f, mix, "inSignalR3");
            mix->SetInputValue("inBalance3", c.balance);
            if (audioRate) rig.ReadAsAudio(mix, "outMixR", 1);
            rig.Settle();
            const size_t last = audioRate ? 21 : 0;
            EXPECT_EQ(Block(mix, "outMixL").frames, audioRate ? 22u : 1u);
            EXPECT_NEAR(Sample(mix, "outMixL", last), c.outL, 1e-6);
            EXPECT_NEAR(Sample(mix, "outMixR", last), c.outR, 1e-6);
        }
    }
}

TEST(StereoMix5, OnlyLeftInputAtCentreGivesEqualPowerOnBothSides) {
    Rig rig;
    Module* mix = rig.Create("StereoMix5");
    rig.Audio(1, 1.0f, mix, "inSignalL1");
    rig.Settle();
    EXPECT_EQ(Sample(mix, "outMixL"), 0.70710677f);
    EXPECT_EQ(Sample(mix, "outMixR"), 0.70710677f);
    EXPECT_EQ(mix->GetMultiChannelNext().at("inSignalL1"), "inSignalR1");
    EXPECT_EQ(mix->GetMultiChannelNext().at("outMixL"), "outMixR");
}

TEST(StereoMix5, ASkippedChannelKeepsItsBalanceAndABalanceStepRampsOverTheNextBlock) {
    Rig rig;
    Module* mix = rig.Create("StereoMix5");
    rig.Audio(1, 1.0f, mix, "inSignalL4");
    rig.Audio(2, 1.0f, mix, "inSignalR4");
    rig.ReadAsAudio(mix, "outMixL", 1);
    rig.Settle();
    auto& dsp = *static_cast<qc4::StereoMixer<5, false, false, true>*>(mix->GetDSP());
    // Silent inputs: the channel is skipped and its balance is not read.
    rig.Signals().level[0] = rig.Signals().level[1] = 0.0f;
    rig.Run();
    const float before = dsp.balances[3].lastValue;
    dsp.balances[3].value = 5.0f;
    dsp.Process(22);
    EXPECT_EQ(dsp.balances[3].lastValue, before);

    // Sound again: the left gain ramps from 1 (balance 0) to 0 (balance 5) across the block.
    rig.Signals().level[0] = rig.Signals().level[1] = 1.0f;
    rig.Signals().Process(22);
    dsp.Process(22);
    for (size_t k = 0; k < 22; ++k)
        EXPECT_NEAR(Block(mix, "outMixL").samples[k], 1.0f - float(k) / 22.0f, 1e-6) << k;
    EXPECT_EQ(Block(mix, "outMixR").samples[21], 1.0f);
}

}  // namespace
