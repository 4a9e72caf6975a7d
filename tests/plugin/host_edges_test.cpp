// Host values at their edges, through the engine libraries as a host drives them: every sample
// rate a host may set, and bursts of MIDI far denser than an engine block takes at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

const std::string kRefusal = "Hz is not supported (2000 to 768000 Hz): the output is silent until a supported rate is set.\n";

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

std::string VoicePatch() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(44100.0, true, 6.0f, -4.0f);
}

// Largest magnitude over frames [from, to) of every channel; infinity when any sample is not finite.
float Peak(const AudioBuffer& out, size_t from, size_t to) {
    float peak = 0.0f;
    for (const std::vector<float>& channel : out)
        for (size_t i = from; i < to && i < channel.size(); ++i) {
            if (!std::isfinite(channel[i])) return std::numeric_limits<float>::infinity();
            peak = std::max(peak, std::fabs(channel[i]));
        }
    return peak;
}

// Opened at 44.1 kHz with a playable patch, then switched off, set to the rate and on again; a
// stretch of silence, a held note, and the library closed. A rate the engine runs at plays the
// note cleanly; any other leaves silence and says so once.
TEST(HostEdges, EverySampleRateGivesSoundOrOneRefusalAndSilence) {
    struct Row {
        float rate;
        bool supported;
    };
    const Row rows[] = {
        {1.0f, false},      {1999.0f, false},  {2000.0f, true},    {8000.0f, true},
        {44100.0f, true},   {352800.0f, true}, {384000.0f, true},  {512000.0f, true},
        {514000.0f, true},  {768000.0f, true}, {768001.0f, false}, {8e6f, false},
        {0.0f, false},      {-48000.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
    };
    const std::string patch = VoicePatch();
    constexpr std::int64_t kQuiet = 4096, kFrames = 16384;
    for (const std::string* library : {&plugintest::kSynthLibrary, &plugintest::kEffectLibrary}) {
        const bool synth = library == &plugintest::kSynthLibrary;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << *library << " at " << row.rate << " Hz");
            testsupport::StderrCapture capture;
            {
                auto host = std::make_unique<Vst2Host>();
                ASSERT_TRUE(host->Load(*library)) << host->LastError();
                ASSERT_TRUE(host->Open(44100.0, 512)) << host->LastError();
                ASSERT_NE(host->SetChunk(plugintest::Bytes(synth ? patch : std::string(plugintest::kWiredEffectPatch))), 0);
                host->Suspend();
                host->Dispatch(effSetSampleRate, 0, 0, nullptr, row.rate);
                host->Resume();
                if (row.supported) {
                    EXPECT_EQ(host->Info().initialDelay, VstInt32(0.0005f * row.rate)) << "one engine block";
                }
                // The effect passes its input through; the synth plays a note after the quiet.
                const AudioBuffer input = synth ? AudioBuffer{} : plugintest::TestSignal(size_t(kFrames));
                AudioBuffer out;
                std::vector<MidiMessage> midi;
                if (synth) midi.push_back(MidiMessage::NoteOn(kQuiet, 0, 69, 100));
                ASSERT_TRUE(host->Render(input, kFrames, 512, midi, &out)) << host->LastError();
                ASSERT_EQ(out.size(), 2u);
                const float peak = Peak(out, 0, size_t(kFrames));
                EXPECT_TRUE(std::isfinite(peak));
                if (!row.supported) {
                    EXPECT_EQ(peak, 0.0f) << "a refused rate gives silence";
                } else {
                    // Below the output's hard clip: a sample at it is junk the engine made.
                    EXPECT_LT(peak, 0.99f);
                    if (synth) {
                        EXPECT_LT(Peak(out, 0, size_t(kQuiet)), 1e-6f) << "nothing sounds before the note";
                        EXPECT_GT(Peak(out, size_t(kQuiet), size_t(kFrames)), 1e-3f) << "the note sounds";
                    } else {
                        EXPECT_GT(peak, 1e-3f) << "the input comes through";
                    }
                }
                host->Close();
            }
            EXPECT_EQ(Occurrences(capture.Text(), kRefusal), row.supported ? 0u : 1u) << capture.Text();
        }
    }
}

// The host goes back to a rate the engine runs at after a refused one: the sound comes back.
TEST(HostEdges, ASupportedRateAfterARefusedOneSoundsAgain) {
    testsupport::StderrCapture capture;
    Vst2Host host;
    ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(48000.0, 512)) << host.LastError();
    ASSERT_NE(host.SetChunk(plugintest::Bytes(VoicePatch())), 0);
    AudioBuffer out;
    for (const float rate : {1999.0f, 8e6f, 96000.0f}) {
        host.Suspend();
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        host.Resume();
        ASSERT_TRUE(host.Render(AudioBuffer{}, 8192, 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out));
        if (rate == 96000.0f) {
            EXPECT_GT(Peak(out, 0, 8192), 1e-3f);
            EXPECT_EQ(host.Info().initialDelay, 48);
        } else {
            EXPECT_EQ(Peak(out, 0, 8192), 0.0f) << rate;
        }
    }
    host.Close();
    EXPECT_EQ(Occurrences(capture.Text(), kRefusal), 1u) << "one message while it stays refused: " << capture.Text();
}

// A held note, then a burst at one frame: controller changes (or all-notes-off on every channel)
// and the note-offs. Whatever the burst's size, every note is released and the voice falls silent.
TEST(HostEdges, BurstsOfHostMidiReleaseEveryNote) {
    struct Row {
        const char* what;
        int controllers;     // controller changes on channel 1 before the note-offs
        bool allNotesOff;    // the note-offs of all 128 keys on all 16 channels, each after CC 123
    };
    const Row rows[] = {
        {"99 controller changes", 99, false},
        {"100 controller changes", 100, false},
        {"101 controller changes", 101, false},
        {"a chase of 1000 controller changes", 1000, false},
        {"all notes off on 16 channels", 0, true},
        {"a chase of 1000, then all notes off on 16 channels", 1000, true},
    };
    const std::string patch = VoicePatch();
    constexpr double kRate = 44100.0;
    constexpr std::int64_t kBurst = 22050, kFrames = 88200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture capture;
        Vst2Host host;
        ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
        ASSERT_TRUE(host.Open(kRate, 512)) << host.LastError();
        ASSERT_NE(host.SetChunk(plugintest::Bytes(patch)), 0);
        const int keys[] = {57, 60, 64, 69};
        std::vector<MidiMessage> midi;
        for (int k : keys) midi.push_back(MidiMessage::NoteOn(0, 0, k, 100));
        // General-purpose controllers 16 to 31: no pedal among them to hold the notes.
        for (int i = 0; i < row.controllers; ++i) midi.push_back(MidiMessage::Make(kBurst, 0xB0, 16 + i % 16, i % 128));
        if (row.allNotesOff) {
            for (int channel = 0; channel < 16; ++channel) {
                midi.push_back(MidiMessage::Make(kBurst, 0xB0 | channel, 123, 0));
                for (int key = 0; key < 128; ++key) midi.push_back(MidiMessage::NoteOff(kBurst, channel, key));
            }
        } else {
            for (int k : keys) midi.push_back(MidiMessage::NoteOff(kBurst, 0, k));
        }
        AudioBuffer out;
        ASSERT_TRUE(host.Render(AudioBuffer{}, kFrames, 512, midi, &out)) << host.LastError();
        EXPECT_GT(Peak(out, size_t(kBurst) / 2, size_t(kBurst)), 1e-2f) << "the chord sounds";
        EXPECT_LT(Peak(out, size_t(kFrames) - 22050, size_t(kFrames)), 1e-4f) << "every note was released";
        host.Close();
        EXPECT_EQ(capture.Text().find("dropped"), std::string::npos) << capture.Text();
    }
}

}  // namespace
