// The synth engine library as a host plays it, with more MIDI at once than one engine block's
// buffers hold: pedals let go over many keys, all notes off and all sound off, mono chords. The
// engine owes a note-off for each of them: the test hears the patch fall silent after the release
// (RMS per second), and a mono chord end on its last key.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSilent = 1e-4;   // RMS of a second that holds no note
constexpr double kSounding = 0.01;

enum class Patch { kEightVoices, kMono, kVisualizersDemo };

std::string PatchText(Patch patch) {
    if (patch == Patch::kVisualizersDemo) {
        std::ifstream file(std::string(QV_RESOURCES_DIR) + "/patches/visualizers-demo.qvpatch");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    testsupport::StderrCapture quiet;
    // Wide open, a short release.
    return testsupport::BuildVoicePatch(kRate, patch == Patch::kEightVoices, 6.0f, -4.0f);
}

double Rms(const std::vector<float>& x, double from, double to) {
    const size_t a = size_t(from * kRate), b = std::min(x.size(), size_t(to * kRate));
    double e = 0;
    for (size_t i = a; i < b; ++i) e += double(x[i]) * x[i];
    return b > a ? std::sqrt(e / double(b - a)) : 0.0;
}

double ZeroCrossingHz(const std::vector<float>& x, double from, double to) {
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = size_t(from * kRate) + 1; i < size_t(to * kRate); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    return count > 1 ? kRate * double(count - 1) / (last - first) : 0.0;
}

int64_t Frame(double seconds) { return int64_t(seconds * kRate); }

// Keys first ... first + count - 1 on channels 0 ... channels - 1, all in one host block.
void Keys(std::vector<MidiMessage>* midi, double at, bool on, int count, int channels = 1, int first = 0) {
    for (int c = 0; c < channels; ++c)
        for (int k = first; k < first + count; ++k)
            midi->push_back(on ? MidiMessage::NoteOn(Frame(at), c, k, 100) : MidiMessage::NoteOff(Frame(at), c, k));
}
void Controller(std::vector<MidiMessage>* midi, double at, int number, int value) {
    midi->push_back(MidiMessage::Make(Frame(at), 0xB0, number, value));
}

struct NoteRelease : ::testing::Test {
    std::unique_ptr<Vst2Host> host;
    std::vector<float> Play(Patch patch, double seconds, std::vector<MidiMessage> midi) {
        host = std::make_unique<Vst2Host>();
        EXPECT_TRUE(host->Load(plugintest::kSynthLibrary)) << host->LastError();
        EXPECT_TRUE(host->Open(kRate, kBlock)) << host->LastError();
        EXPECT_NE(host->SetChunk(plugintest::Bytes(PatchText(patch))), 0);
        AudioBuffer out;
        EXPECT_TRUE(host->Render(AudioBuffer{}, Frame(seconds), kBlock, std::move(midi), &out)) << host->LastError();
        EXPECT_EQ(host->DroppedMidi(), 0);
        host.reset();
        return out.empty() ? std::vector<float>() : out[0];
    }
};

// The engine's MIDI mode is MPE: the pedal and the all-notes-off of channel 0, the master
// channel, act on every channel. Each row sounds before its release and is silent a second after.
TEST_F(NoteRelease, EveryReleaseEndsEverySoundingKey) {
    struct Row {
        const char* what;
        Patch patch;
        std::vector<MidiMessage> midi;
        double sounding;   // a second from here sounds (none when negative)
        double released;   // a second from here is silent
    };
    const auto pedalled = [](int keys, int channels = 1) {
        // Pedal down, the keys struck and let go at once, the pedal up at 1.5 s.
        std::vector<MidiMessage> midi;
        Controller(&midi, 0.0, 64, 127);
        Keys(&midi, 0.1, true, keys, channels);
        Keys(&midi, 0.1, false, keys, channels);
        Controller(&midi, 1.5, 64, 0);
        return midi;
    };
    const auto held = [](int keys, std::vector<std::pair<double, int>> controllers, bool pedal = false) {
        std::vector<MidiMessage> midi;
        if (pedal) Controller(&midi, 0.0, 64, 127);
        Keys(&midi, 0.1, true, keys);
        for (const auto& [at, number] : controllers) Controller(&midi, at, number, 0);
        return midi;
    };
    std::vector<Row> rows = {
        {"99 keys under the pedal", Patch::kEightVoices, pedalled(99), 0.5, 2.0},
        {"100 keys under the pedal", Patch::kEightVoices, pedalled(100), 0.5, 2.0},
        {"101 keys under the pedal", Patch::kEightVoices, pedalled(101), 0.5, 2.0},
        {"128 keys under the pedal", Patch::kEightVoices, pedalled(128), 0.5, 2.0},
        {"128 keys under the pedal, mono", Patch::kMono, pedalled(128), 0.5, 2.0},
        {"128 keys under the pedal, visualizers demo", Patch::kVisualizersDemo, pedalled(128), 0.5, 2.0},
        {"16 channels of 128 keys under the pedal", Patch::kEightVoices, pedalled(128, 16), 0.5, 2.0},
        {"16 channels of 128 keys under the pedal, mono", Patch::kMono, pedalled(128, 16), 0.5, 2.0},
        {"128 keys held, all notes off", Patch::kEightVoices, held(128, {{1.5, 123}}), 0.5, 2.0},
        {"128 keys held, all notes off, mono", Patch::kVisualizersDemo, held(128, {{1.5, 123}}), 0.5, 2.0},
        {"128 keys held, all sound off", Patch::kEightVoices, held(128, {{1.5, 120}}), 0.5, 2.0},
        {"128 keys under the pedal, all sound off", Patch::kEightVoices, held(128, {{1.5, 120}}, true), 0.5, 2.0},
        {"128 keys under the pedal, all notes off, then the pedal up", Patch::kEightVoices,
         held(128, {{1.5, 123}, {2.0, 64}}, true), 0.5, 2.5},
    };
    // Every key of every channel struck and let go, and the pedal let go, in one host block: more
    // than the engine holds at once, yet the pedal's release is kept.
    rows.push_back({"16 channels of 128 keys and the pedal up in one block", Patch::kEightVoices, {}, -1.0, 1.0});
    Controller(&rows.back().midi, 0.0, 64, 127);
    Keys(&rows.back().midi, 0.1, true, 128, 16);
    Keys(&rows.back().midi, 0.1, false, 128, 16);
    Controller(&rows.back().midi, 0.1 + 100.0 / kRate, 64, 0);
    // All notes off, then the note-offs, then all sound off.
    rows.push_back({"128 keys held, all notes off, note-offs, all sound off", Patch::kVisualizersDemo,
                    held(128, {{1.5, 123}, {2.5, 120}}), 0.5, 2.0});
    Keys(&rows.back().midi, 2.0, false, 128);
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double length = row.released + 1.0;
        const std::vector<float> out = Play(row.patch, length, row.midi);
        ASSERT_EQ(out.size(), size_t(Frame(length)));
        if (row.sounding >= 0) { EXPECT_GT(Rms(out, row.sounding, row.sounding + 1.0), kSounding) << "the keys sound"; }
        EXPECT_LT(Rms(out, row.released, length), kSilent) << "a key stayed sounding";
    }
}

// A mono patch given a chord in one block plays its last key, whatever the chord's size, and the
// chord's release ends it.
TEST_F(NoteRelease, MonoChordPlaysItsLastKey) {
    for (const int keys : {50, 51, 100, 101}) {
        SCOPED_TRACE(std::to_string(keys) + " keys");
        std::vector<MidiMessage> midi;
        Keys(&midi, 0.0, true, keys, 1, 20);
        Keys(&midi, 1.0, false, keys, 1, 20);
        const std::vector<float> out = Play(Patch::kVisualizersDemo, 2.5, midi);
        ASSERT_EQ(out.size(), size_t(Frame(2.5)));
        const double hz = 440.0 * std::pow(2.0, (20 + keys - 1 - 69) / 12.0);
        EXPECT_GT(Rms(out, 0.25, 0.95), kSounding) << "the chord sounds";
        EXPECT_NEAR(ZeroCrossingHz(out, 0.25, 0.95), hz, hz * 0.005) << "the last key sounds";
        EXPECT_LT(Rms(out, 1.5, 2.5), kSilent) << "the release ends the chord";
    }
}

}  // namespace
