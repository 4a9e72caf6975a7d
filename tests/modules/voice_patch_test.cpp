// A playable patch through the whole engine: Keyboard -> Classic VCO -> Ladder filter -> VCA <- ADSR
// -> Output at 8 voices, loaded as patch text like a preset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/module_sweep.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

std::string BuildVoicePatch() {
    testsupport::StderrCapture quiet;
    // Wide open, so the fundamental passes unchanged; a short release.
    return testsupport::BuildVoicePatch(44100.0, true, 6.0f, -4.0f);
}

struct VoicePatch : ::testing::Test {
    std::unique_ptr<Synth> engine;
    void SetUp() override {
        std::string text = BuildVoicePatch();
        testsupport::StderrCapture quiet;
        engine.reset(new Synth);
        engine->Initialize(44100.0f);
        std::string message;
        ASSERT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1) << message;
        ASSERT_EQ(engine->GetRunningDocument()->GetVoiceCount(), 8u);
    }
    void TearDown() override {
        if (!engine) return;
        engine->Shutdown();
        engine.reset();
    }
    // Renders seconds of audio (left channel), sending the events at the start.
    std::vector<float> Render(double seconds, std::vector<MidiEvent> events = {}) {
        std::vector<float> out;
        const size_t total = size_t(seconds * 44100.0);
        float l[512], r[512];
        float* outs[2] = {l, r};
        bool first = true;
        while (out.size() < total) {
            MidiEventList list;
            if (first)
                for (const MidiEvent& e : events) list.AddEvent(e);
            engine->Process(first ? &list : nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
            first = false;
            out.insert(out.end(), l, l + 512);
        }
        out.resize(total);
        return out;
    }
    static MidiEvent Note(uint8_t status, uint8_t key, uint8_t velocity) {
        MidiEvent e;
        e.status = status;
        e.data1 = key;
        e.data2 = velocity;
        return e;
    }
    // Strength of one frequency (Goertzel), normalised by the signal's energy.
    static double Strength(const std::vector<float>& x, double hz) {
        const double w = 2.0 * M_PI * hz / 44100.0, c = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0, energy = 0;
        for (float v : x) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += double(v) * v;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        return energy > 0 ? power / (energy * double(x.size())) : 0.0;
    }
    static double Rms(const std::vector<float>& x) {
        double e = 0;
        for (float v : x) e += double(v) * v;
        return std::sqrt(e / double(x.size()));
    }
};

TEST_F(VoicePatch, NoteGivesItsPitchAndReleasesToSilence) {
    std::vector<float> a = Render(1.0, {Note(0x90, 69, 100)});
    std::vector<float> tail(a.begin() + 22050, a.end());
    ASSERT_GT(Rms(tail), 0.01);
    // Frequency from upward zero crossings, interpolated.
    std::vector<double> crossings;
    for (size_t i = 1; i < tail.size(); ++i)
        if (tail[i - 1] < 0 && tail[i] >= 0) crossings.push_back(double(i - 1) + tail[i - 1] / (tail[i - 1] - tail[i]));
    ASSERT_GT(crossings.size(), 100u);
    const double hz = 44100.0 * double(crossings.size() - 1) / (crossings.back() - crossings.front());
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);

    std::vector<float> released = Render(1.0, {Note(0x80, 69, 64)});
    EXPECT_LT(Rms(std::vector<float>(released.begin() + 33075, released.end())), 1e-4);
}

TEST_F(VoicePatch, ChordSoundsFourPitchesAndReleasedVoicesSleep) {
    const uint8_t keys[] = {60, 64, 67, 72};
    std::vector<MidiEvent> on;
    for (uint8_t k : keys) on.push_back(Note(0x90, k, 100));
    std::vector<float> a = Render(1.0, on);
    std::vector<float> tail(a.begin() + 22050, a.end());
    for (uint8_t k : keys) {
        const double hz = 440.0 * std::pow(2.0, (int(k) - 69) / 12.0);
        EXPECT_GT(Strength(tail, hz), 20.0 * Strength(tail, hz * 1.06)) << int(k);
    }
    SynthState& s = engine->GetRunningDocument()->GetSynthState();
    int awake = 0;
    for (const CpuTimeSaverVoice& r : s.CpuTimeSaverVoices()) awake += r.awake ? 1 : 0;
    EXPECT_GE(awake, 4);

    std::vector<MidiEvent> off;
    for (uint8_t k : keys) off.push_back(Note(0x80, k, 64));
    Render(3.0, off);   // release, then the saver's 2 s of silence
    size_t asleep = 0;
    for (const CpuTimeSaverVoice& r : s.CpuTimeSaverVoices()) asleep += r.awake ? 0 : 1;
    EXPECT_GE(asleep, 7u);   // all but the voice kept awake in partial mode
}

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// The output stage's last line: a module that writes samples that are not numbers (no module of
// the catalogue does: a wire of the test's own stands in for one) reaches the distortion, chorus,
// delay and reverb, whose lines and filters take it in. The host gets silence (never a constant
// level), the notice is printed once, and once the samples are numbers again a new note sounds:
// no state stays poisoned. A gain knob at infinity, which once made inf x 0 = NaN in every
// sample, no longer gets that far.
TEST_F(VoicePatch, NonFiniteSamplesLeaveSilenceOneNoticeAndNoPoisonedState) {
    const std::string notice = "The output held samples that were not finite numbers";
    testsupport::StderrCapture capture;
    Document* doc = engine->GetRunningDocument();
    Module* effects = doc->FindTopRackModule("Effects");
    ASSERT_NE(effects, nullptr);
    for (const char* on : {"inDistortionOn", "inChorusOn", "inDelayOn", "inReverbOn"}) effects->SetInputValue(on, 10.0f);
    const double playing = Rms(Render(0.5, {Note(0x90, 69, 100)}));
    ASSERT_GT(playing, 0.01);

    float l[512], r[512];
    float* outs[2] = {l, r};
    doc->GetOutputModule()->SetInputValue("inChannelGain1", std::numeric_limits<float>::infinity());
    for (int call = 0; call < 20; ++call) {
        engine->Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
        for (float x : l) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << x;
    }
    doc->GetOutputModule()->SetInputValue("inChannelGain1", 5.0f);

    SynthState& state = doc->GetSynthState();
    Module* wild = CreateModuleVoice<testsupport::sweep_detail::Source>(&state, nullptr);
    state.InsertModule(wild);
    qc4::OutputBuffer& wildBlock = static_cast<testsupport::sweep_detail::Source*>(wild)->Signals().audio[0];
    for (float& x : wildBlock.samples) x = std::numeric_limits<float>::quiet_NaN();
    wildBlock.knownZeroFrames = 0;
    state.Connect(wild, "audio1", doc->GetOutputModule(), "inAudio2");
    wild->Release();   // the patch holds it now
    uint64_t allocations = 0;
    for (int call = 0; call < 100; ++call) {   // about a second
        testsupport::StartCountingAllocations();
        engine->Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
        allocations += testsupport::StopCountingAllocations();
        if (call < 2) continue;   // the wire is made by the audio thread's next edit pass
        for (float x : l) ASSERT_EQ(x, 0.0f) << "a non-finite sample reached the host as " << x;
        for (float x : r) ASSERT_EQ(x, 0.0f) << "a non-finite sample reached the host as " << x;
    }
    EXPECT_EQ(allocations, 0u) << "silencing and clearing the states happen on the audio thread";

    for (float& x : wildBlock.samples) x = 0.0f;
    Render(0.5, {Note(0x80, 69, 64)});
    const std::vector<float> again = Render(1.0, {Note(0x90, 69, 100)});
    for (float x : again) ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(Rms(std::vector<float>(again.begin() + 22050, again.end())), 0.5 * playing);

    engine->Shutdown();
    engine.reset();   // prints what the timer has not printed yet
    EXPECT_EQ(Occurrences(capture.Text(), notice), 1u);
}

// A flood of host MIDI that owes more than the MIDI chain can carry: the sustain pedal of the MPE
// master channel pressed and let go again and again, each release owing a pedal release on all
// 16 channels, among notes on and off. The engine keeps processing without allocating, the loss
// is printed once, off the audio thread, and no note it lets through stays sounding.
TEST_F(VoicePatch, MidiOverflowIsSaidOnceAndTheAudioSideNeverAllocates) {
    const std::string overflow = "Failed to append MIDI event, you might want to increase kMaxMidi\n";
    testsupport::StderrCapture capture;
    float l[512], r[512];
    float* outs[2] = {l, r};
    MidiEventList events(512);
    uint64_t allocations = 0;
    for (int call = 0; call < 200; ++call) {
        events.Clear();
        for (int i = 0; i < 300; ++i) {
            const uint8_t channel = uint8_t(i % 16), key = uint8_t(20 + (call + i) % 90);
            switch (i % 3) {
                case 0: events.Add(0, 0xB0, 64, 127, 0, 0.0f); break;
                case 1: events.Add(0, 0xB0, 64, 0, 0, 0.0f); break;
                default: events.Add(0, uint8_t((i % 2 ? 0x90 : 0x80) | channel), key, 100, 0, 0.0f); break;
            }
        }
        if (call == 10) testsupport::StartCountingAllocations();   // after a warm-up
        engine->Process(&events, 0, nullptr, outs, 22, 0, 2, nullptr);
    }
    allocations = testsupport::StopCountingAllocations();
    EXPECT_EQ(allocations, 0u);
    Render(1.0);   // what waits goes out
    const std::vector<float> after = Render(2.0, {Note(0xB0, 120, 0)});
    EXPECT_LT(Rms(std::vector<float>(after.begin() + 44100, after.end())), 1e-4) << "all sound off ends every key";
    engine->Shutdown();
    engine.reset();
    EXPECT_EQ(Occurrences(capture.Text(), overflow), 1u);
}

// Outside MPE mode the pedal and the all-notes/sound-off act on their own channel: what they owe
// at once (128 keys, more than a block's MIDI buffer holds) reaches the voices, and no key stays
// sounding.
TEST_F(VoicePatch, ReleasesOfOneChannelEndEveryKeyOutsideMpeMode) {
    struct Row {
        const char* what;
        bool pedal;                  // pressed before the keys
        bool keysLetGo;              // the keys released under it
        uint8_t controller;          // then this controller, value 0
    };
    const Row rows[] = {
        {"the pedal let go", true, true, 64},
        {"all notes off", false, false, 123},
        {"all sound off under the pedal", true, false, 120},
    };
    for (const uint64_t mode : {uint64_t(16), uint64_t(5)}) {
        qc4::MidiSettings settings = engine->GetGlobalMidiSettings();
        settings.midiMode = mode;
        engine->SetGlobalMidiSettings(settings);
        const uint8_t channel = mode == 16 ? 9 : uint8_t(mode);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", MIDI mode " + std::to_string(mode));
            std::vector<MidiEvent> held;
            if (row.pedal) held.push_back(Note(uint8_t(0xB0 | channel), 64, 127));
            for (int k = 0; k < 128; ++k) held.push_back(Note(uint8_t(0x90 | channel), uint8_t(k), 100));
            if (row.keysLetGo)
                for (int k = 0; k < 128; ++k) held.push_back(Note(uint8_t(0x80 | channel), uint8_t(k), 64));
            const std::vector<float> sounding = Render(0.5, held);
            EXPECT_GT(Rms(std::vector<float>(sounding.begin() + 11025, sounding.end())), 0.01) << "the keys sound";
            const std::vector<float> after = Render(1.5, {Note(uint8_t(0xB0 | channel), row.controller, 0)});
            EXPECT_LT(Rms(std::vector<float>(after.begin() + 44100, after.end())), 1e-4) << "a key stayed sounding";
        }
    }
}

// A burst of host MIDI in one engine block: a block takes at most kMaxMidi events, the rest open
// the blocks after it, in the order they came. Only a burst beyond what the engine can hold loses
// events, controller changes first, and says so once.
TEST_F(VoicePatch, HostMidiBurstsReachTheVoicesWholeAndInOrder) {
    struct Row {
        const char* what;
        int controllers;      // controller changes on channel 0, before the note-offs
        bool allNotesOff;     // then CC 123 and the note-offs of all 128 keys, on each of 16 channels
        size_t droppedControllers;   // the oldest controller changes given up to keep the notes
    };
    const Row rows[] = {
        {"99 controller changes", 99, false, 0},
        {"100 controller changes", 100, false, 0},
        {"250 controller changes", 250, false, 0},
        {"all notes off on 16 channels", 0, true, 0},
        {"a chase of 1000, then all notes off on 16 channels", 1000, true, 0},
        // 6000 + 4 events where 4096 fit: the last 1904 changes find no room, and each
        // note-off takes the place of the oldest change left.
        {"more than the engine holds", 6000, false, 1904 + 4},
    };
    const uint8_t keys[] = {57, 60, 64, 69};
    const auto pack = [](uint8_t status, uint8_t d1, uint8_t d2) { return qc4::MidiEvent::Pack(status, d1, d2); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!engine) SetUp();
        testsupport::StderrCapture capture;
        float l[22], r[22];
        float* outs[2] = {l, r};
        // One engine block per call (22 frames at 44.1 kHz): the host MIDI buffer holds its events after.
        double heard = 0.0;
        const auto block = [&](MidiEventList* events) {
            engine->Process(events, 0, nullptr, outs, 22, 0, 2, nullptr);
            for (float v : l) heard = std::max(heard, double(std::fabs(v)));
        };
        MidiEventList chord;
        for (uint8_t k : keys) chord.AddEvent(Note(0x90, k, 100));
        block(&chord);
        for (int i = 0; i < 1000; ++i) block(nullptr);
        ASSERT_GT(heard, 0.01) << "the chord sounds";

        MidiEventList burst(8192);
        std::vector<uint32_t> sent;
        const auto add = [&](uint8_t status, uint8_t d1, uint8_t d2) {
            burst.Add(0, status, d1, d2, 0, 0.0f);
            sent.push_back(pack(status, d1, d2));
        };
        // General-purpose controllers 16 to 31: no pedal among them to hold the notes.
        for (int i = 0; i < row.controllers; ++i) add(0xB0, uint8_t(16 + i % 16), uint8_t(i % 128));
        if (row.allNotesOff) {
            for (uint8_t channel = 0; channel < 16; ++channel) {
                add(uint8_t(0xB0 | channel), 123, 0);
                for (uint8_t key = 0; key < 128; ++key) add(uint8_t(0x80 | channel), key, 64);
            }
        } else {
            for (uint8_t k : keys) add(0x80, k, 64);
        }
        // What the engine can hold arrives: the changes past its room, and the oldest ones as
        // the notes that follow push them out.
        std::vector<uint32_t> expected = sent;
        if (row.droppedControllers > 0) {
            const size_t late = size_t(row.controllers) - MidiEventList::kHostBurstEvents;
            expected.erase(expected.begin() + std::ptrdiff_t(MidiEventList::kHostBurstEvents),
                           expected.begin() + std::ptrdiff_t(row.controllers));
            expected.erase(expected.begin(), expected.begin() + std::ptrdiff_t(row.droppedControllers - late));
        }

        std::vector<uint32_t> delivered;
        size_t blocks = 0;
        const qc4::OutputMidi& host = engine->GetRunningDocument()->GetSynthState().HostMidi();
        for (MidiEventList* events = &burst; blocks == 0 || host.count > 0; events = nullptr, ++blocks) {
            block(events);
            ASSERT_LE(host.count, qc4::kMaxMidi);
            for (size_t i = 0; i < host.count; ++i) delivered.push_back(host.events[i].message);
        }
        EXPECT_EQ(blocks, (expected.size() + qc4::kMaxMidi - 1) / qc4::kMaxMidi + 1) << "full blocks, then an empty one";
        EXPECT_EQ(delivered, expected);

        heard = 0.0;
        for (int i = 0; i < 2000; ++i) block(nullptr);   // a second for the release
        heard = 0.0;
        for (int i = 0; i < 500; ++i) block(nullptr);
        EXPECT_LT(heard, 1e-4) << "every note was released";

        engine->Shutdown();
        engine.reset();
        const std::string notice = "More host MIDI arrived at once than fits in 4096 events: controller changes were dropped.\n";
        EXPECT_EQ(Occurrences(capture.Text(), notice), row.droppedControllers > 0 ? 1u : 0u) << capture.Text();
    }
}

}  // namespace
