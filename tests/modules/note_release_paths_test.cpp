// A note is never left sounding by the ways the engine stops hearing its host for a while: a
// rate the patch is over the memory budget at (kept silent, then playing again), a rate change
// that fits, a rate refused, a reset at the same rate, a load refused, a faded swap and a block
// left for a host thread. Each path starts with a chord held and ends with its keys released
// (during the path or after it); after the release the output falls to silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/delay_patch.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

constexpr float kPlayRate = 48000.0f;
constexpr float kOtherFittingRate = 44100.0f;
// Three polyphonic Delays need 3 GiB here, against 194 MiB at 48 kHz: the patch fits at
// kPlayRate and is over the budget at this one.
constexpr float kOverBudgetRate = 768000.0f;
constexpr size_t kBudgetDelays = 3;
constexpr float kUnsupportedRate = 1.0e6f;

// The playable voice, eight voices (sustain at full, a short release), with Delays beside it that
// only make it big. Each key keeps the gate of its own voice high.
std::string HeldChordPatch() {
    testsupport::StderrCapture quiet;
    Document d(kPlayRate, testsupport::BuildVoicePatch(kPlayRate, true, 6.0f, -6.0f), nullptr, Synth::Product());
    for (size_t i = 0; i < kBudgetDelays; ++i) d.CreateModule("Delay2ChV2", 2, -1, nullptr, nullptr);
    return d.SerializeToString();
}

// The chord: the MPE master channel and two member channels, each key in a voice of its own.
struct Key {
    uint8_t channel;
    uint8_t note;
};
constexpr Key kChord[] = {{0, 48}, {1, 55}, {2, 60}};

MidiEvent Message(uint8_t status, uint8_t data1, uint8_t data2) {
    MidiEvent e;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

std::vector<MidiEvent> ChordOn() {
    std::vector<MidiEvent> on;
    for (const Key& k : kChord) on.push_back(Message(uint8_t(0x90 | k.channel), k.note, 100));
    return on;
}

std::vector<MidiEvent> ChordOff() {
    std::vector<MidiEvent> off;
    for (const Key& k : kChord) off.push_back(Message(uint8_t(0x80 | k.channel), k.note, 64));
    return off;
}

std::vector<MidiEvent> Pedal(bool down) {
    std::vector<MidiEvent> pedal;
    for (const Key& k : kChord) pedal.push_back(Message(uint8_t(0xB0 | k.channel), 64, down ? 127 : 0));
    return pedal;
}

std::vector<MidiEvent> ChannelMode(uint8_t controller) {
    std::vector<MidiEvent> mode;
    for (const Key& k : kChord) mode.push_back(Message(uint8_t(0xB0 | k.channel), controller, 0));
    return mode;
}

struct Rig {
    std::unique_ptr<Synth> synth;

    Rig() {
        const std::string patch = HeldChordPatch();
        testsupport::StderrCapture quiet;
        synth.reset(new Synth);
        synth->Initialize(kPlayRate);
        std::string message;
        std::string text = patch;
        if (synth->DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message) != 1)
            ADD_FAILURE() << "the patch did not load: " << message;
    }
    ~Rig() {
        testsupport::StderrCapture quiet;
        synth->Shutdown();
        synth.reset();
    }
    // One host slice (not a whole number of engine blocks) with `events` at its start; its peak.
    float Slice(const std::vector<MidiEvent>& events = {}, size_t outputCount = 2) {
        constexpr size_t kFrames = 300;
        float left[kFrames] = {}, right[kFrames] = {};
        float* outs[2] = {left, right};
        MidiEventList list;
        for (const MidiEvent& e : events) list.AddEvent(e);
        synth->Process(&list, 0, nullptr, outs, kFrames, 0, outputCount, nullptr);
        float peak = 0.0f;
        for (size_t i = 0; i < kFrames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }
    // Plays `seconds` at the engine's rate, `events` in the first slice; the peak of the last
    // quarter of it.
    float Play(double seconds, const std::vector<MidiEvent>& events = {}) {
        const size_t slices = size_t(seconds * synth->GetSampleRate() / 300.0) + 1;
        float lastQuarter = 0.0f;
        for (size_t i = 0; i < slices; ++i) {
            const float peak = Slice(i == 0 ? events : std::vector<MidiEvent>{});
            if (i >= slices * 3 / 4) lastQuarter = std::max(lastQuarter, peak);
        }
        return lastQuarter;
    }
    void SetRate(float rate) {
        testsupport::StderrCapture quiet;
        synth->SetSamplingRate(rate);
    }
    bool KeptSilent() const {
        for (const Document::Message& m : synth->GetRunningDocument()->GetMessages())
            if (m.kind == Document::kMessageKeptSilent) return true;
        return false;
    }
};

// A level the held chord is far above and a released one far below.
constexpr float kSounding = 0.05f;
constexpr float kSilent = 1e-4f;
// Long enough for the release and the voices' last samples to go out.
constexpr double kReleaseTail = 0.5;

struct Path {
    const char* what;
    // Runs the path with the chord held; true when the path released the keys itself.
    std::function<bool(Rig&)> run;
};

// Silent slices, each with `events` in turn (one list a slice).
void SilentSlices(Rig& rig, const std::vector<std::vector<MidiEvent>>& events) {
    for (const std::vector<MidiEvent>& slice : events) EXPECT_EQ(rig.Slice(slice), 0.0f) << "the path is silent";
}

void OverTheBudget(Rig& rig) {
    rig.SetRate(kOverBudgetRate);
    EXPECT_TRUE(rig.KeptSilent());
    EXPECT_EQ(rig.synth->GetRunningDocument()->GetSynthState().GetSampleRate(), kPlayRate) << "nothing resized";
}

TEST(NoteRelease, NoPathLeavesANoteSounding) {
    const std::vector<Path> paths = {
        {"kept silent over the budget, released meanwhile, back at the rate it ran at",
         [](Rig& rig) {
             OverTheBudget(rig);
             SilentSlices(rig, {{}, ChordOff(), {}});
             rig.SetRate(kPlayRate);
             EXPECT_FALSE(rig.KeptSilent());
             return true;
         }},
        {"kept silent over the budget, released meanwhile, resumed at another rate it fits at",
         [](Rig& rig) {
             OverTheBudget(rig);
             SilentSlices(rig, {ChordOff()});
             rig.SetRate(kOtherFittingRate);
             EXPECT_FALSE(rig.KeptSilent());
             return true;
         }},
        {"kept silent over the budget, held through it and released after the resume",
         [](Rig& rig) {
             OverTheBudget(rig);
             SilentSlices(rig, {{}, {}});
             rig.SetRate(kPlayRate);
             return false;
         }},
        {"kept silent over the budget with the pedal down, keys and pedal let go meanwhile",
         [](Rig& rig) {
             EXPECT_GT(rig.Play(0.05, Pedal(true)), kSounding);
             EXPECT_GT(rig.Play(0.05, ChordOff()), kSounding) << "the pedal holds the chord";
             OverTheBudget(rig);
             SilentSlices(rig, {Pedal(false)});
             rig.SetRate(kPlayRate);
             return true;
         }},
        {"kept silent over the budget, all notes off meanwhile",
         [](Rig& rig) {
             OverTheBudget(rig);
             SilentSlices(rig, {ChannelMode(123)});
             rig.SetRate(kPlayRate);
             return true;
         }},
        {"kept silent over the budget with the pedal down, all sound off meanwhile",
         [](Rig& rig) {
             EXPECT_GT(rig.Play(0.05, Pedal(true)), kSounding);
             OverTheBudget(rig);
             SilentSlices(rig, {ChannelMode(120)});
             rig.SetRate(kOtherFittingRate);
             return true;
         }},
        {"a rate refused, released meanwhile, back at the rate it ran at",
         [](Rig& rig) {
             rig.SetRate(kUnsupportedRate);
             SilentSlices(rig, {ChordOff()});
             rig.SetRate(kPlayRate);
             return true;
         }},
        {"a rate change that fits, released after it",
         [](Rig& rig) {
             rig.SetRate(kOtherFittingRate);
             return false;
         }},
        {"the same rate set again (a host's reset), released after it",
         [](Rig& rig) {
             rig.SetRate(kPlayRate);
             return false;
         }},
        {"a load over the budget refused, the chord plays on, released after it",
         [](Rig& rig) {
             std::string big = testsupport::DelayPatch(990, true);
             std::string message;
             {
                 testsupport::StderrCapture quiet;
                 EXPECT_EQ(rig.synth->DoSpecialRequest(kSpecialRequestDeserializePatch, &big, &message), 0);
             }
             EXPECT_GT(rig.Play(0.05), kSounding) << "the patch before plays on";
             return false;
         }},
        {"a faded swap (the patch built again), released in every slice meanwhile",
         [](Rig& rig) {
             Document* before = rig.synth->GetRunningDocument();
             std::atomic<bool> done{false};
             // The swap waits for a Process call to fade in: the host's slices go on meanwhile.
             std::thread audio([&] {
                 while (!done.load()) rig.Slice(ChordOff());
             });
             bool rebuilt;
             {
                 testsupport::StderrCapture quiet;
                 rebuilt = rig.synth->RebuildRunningPatch();
             }
             done = true;
             audio.join();
             EXPECT_TRUE(rebuilt);
             EXPECT_NE(rig.synth->GetRunningDocument(), before);
             return true;
         }},
        {"slices without output buffers, released in them",
         [](Rig& rig) {
             rig.Slice({}, 0);
             rig.Slice(ChordOff(), 0);
             rig.Slice({}, 0);
             return true;
         }},
        {"a block left for a host thread, released in it",
         [](Rig& rig) {
             std::atomic<uint32_t> leave{1};
             rig.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, &leave, nullptr);
             SilentSlices(rig, {ChordOff(), {}});
             rig.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, nullptr, nullptr);
             return true;
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        Rig rig;
        ASSERT_GT(rig.Play(0.1, ChordOn()), kSounding);
        const bool released = path.run(rig);
        if (!released) rig.Play(0.01, ChordOff());
        EXPECT_LT(rig.Play(kReleaseTail), kSilent) << "a note hangs";
        // And the patch still plays a key struck now.
        EXPECT_GT(rig.Play(0.1, {Message(0x90, 69, 100)}), kSounding);
        EXPECT_LT(rig.Play(kReleaseTail, {Message(0x80, 69, 64)}), kSilent);
    }
}

}  // namespace
