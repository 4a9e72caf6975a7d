/*
 * Drives the keyboard, on-screen keyboard, synth mode and MIDI delay modules through a SynthState,
 * one block at a time, and checks the voltages, LEDs and MIDI events they leave behind. In the
 * patch tests, events are queued in a feed module, ProcessBlock carries them over a MIDI
 * connection, and results are read straight from the outputs after the block. Many tests first run
 * an empty block, because the block after creation performs a reset that delays a note by one
 * block. Later steps in a test build on the state left by earlier ones, so the order of blocks
 * matters. A few tests skip the SynthState and call the DSP classes directly, to compare two
 * instances or count allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/midi/keyboard.h"
#include "modules/midi/midi_delay.h"
#include "modules/midi/onscreen_keyboard.h"
#include "modules/midi/synth_mode.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;
using QuorvelanderModules::MpeMasterMidiToCV;

// Per-voice MIDI that the test queues for the next block.
class MidiFeedDSP : public qc4::ModuleBase {
public:
    // Reserves room for a full block of events up front, so queueing up to kMaxMidi events does
    // not reallocate the vector.
    explicit MidiFeedDSP(float rate) : ModuleBase(rate) { pending.reserve(qc4::kMaxMidi); }
    void OnSampleRateChanged() override {}
    // Rebuilds the output from the queue and then empties the queue, so an event is visible for
    // exactly one block. Without the Clear, events of earlier blocks would be delivered again.
    void Process(size_t) {
        out.Clear();
        for (const qc4::MidiEvent& e : pending) out.Append(e);
        pending.clear();
    }
    std::vector<qc4::MidiEvent> pending;
    qc4::OutputMidi out;
};

class MidiFeed : public Quorvelander::ModuleWrapper<MidiFeedDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareMidiOutput(&dsp_.out, "outMidi"); }
    // Does the same work asleep as awake. The CPU-time saver tests send events to a voice that is
    // asleep, and those must still leave the feed.
    void ProcessAsleep(size_t n) override { dsp_.Process(n); }
};

qc4::MidiEvent Ev(uint8_t status, uint8_t d1, uint8_t d2, uint32_t extra = 0) {
    return qc4::MidiEvent{qc4::MidiEvent::Pack(status, d1, d2), extra};
}
// The pitch offset travels as the raw bits of the float in the event's extra word, so it is copied
// with memcpy and not converted to an integer. The default 0.0f has all bits clear, the same as an
// event without an offset.
qc4::MidiEvent NoteOn(uint8_t note, uint8_t vel, uint8_t ch = 0, float offset = 0.0f) {
    uint32_t extra;
    std::memcpy(&extra, &offset, sizeof extra);
    return Ev(uint8_t(0x90 | ch), note, vel, extra);
}
qc4::MidiEvent NoteOff(uint8_t note, uint8_t vel, uint8_t ch = 0) { return Ev(uint8_t(0x80 | ch), note, vel); }
// Splits the 14-bit bend into its low and high 7 bits, low first as MIDI sends it. The centre 8192
// becomes 0 and 64; the maximum 16383 becomes 127 and 127.
qc4::MidiEvent Bend(int raw, uint8_t ch = 0) { return Ev(uint8_t(0xe0 | ch), uint8_t(raw & 0x7f), uint8_t(raw >> 7)); }
qc4::MidiEvent CC(uint8_t number, uint8_t value, uint8_t ch = 0) { return Ev(uint8_t(0xb0 | ch), number, value); }
qc4::MidiEvent Pressure(uint8_t value, uint8_t ch = 0) { return Ev(uint8_t(0xd0 | ch), value, 0); }

// Sets the mode and the three modulation sources and leaves the other fields at their defaults, so
// a test adjusts just the ranges or curves it is about.
qc4::MidiSettings Settings(uint64_t mode, uint8_t s1, uint8_t s2, uint8_t s3) {
    qc4::MidiSettings s;
    s.midiMode = mode;
    s.modulationSources[0] = s1;
    s.modulationSources[1] = s2;
    s.modulationSources[2] = s3;
    return s;
}

// A patch holding the Keyboard with its MIDI fed by a test module, voice for voice.
struct KeyboardPatch : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* feed = nullptr;
    Module* kb = nullptr;

    // Creates the feed and the keyboard with the same number of voices, so that feed voice v plays
    // into keyboard voice v. Overwrites both pointers without releasing them: a test that rebuilds
    // the patch must release the old modules first.
    void Build(size_t voices) {
        Quorvelander::RegisterModuleCatalogue();
        Module* first = nullptr;
        for (size_t i = 0; i < voices; ++i) {
            // The first voice is created with a null first voice; the later ones are handed that
            // first voice, which ties them to the same module.
            Module* v = Quorvelander::CreateModuleVoice<MidiFeed>(state, first);
            if (!first) first = v;
        }
        feed = first;
        state->InsertModule(feed);
        kb = ModuleFactory::GetInstance().CreateModule("MpeMasterMidiToCV", state, voices);
        // A failed ASSERT returns from Build only, leaving kb null; this is why the destructor
        // tests its pointers.
        ASSERT_NE(kb, nullptr);
        state->Connect(feed, "outMidi", kb, "inMidi");
    }
    void SetUp() override { Build(1); }
    // Gives up the modules before the state they were created with.
    ~KeyboardPatch() override {
        if (kb) kb->Release();
        if (feed) feed->Release();
        state->Release();
    }

    // Dereferences the cast directly, so the voice must exist and be of the keyboard type.
    MpeMasterMidiToCV& Voice(size_t v = 0) { return *dynamic_cast<MpeMasterMidiToCV*>(kb->GetVoice(v)); }
    qc4::MpeMidiToCV& Dsp(size_t v = 0) { return Voice(v).dsp(); }
    // Queues events without processing, behind those already waiting for that voice.
    void Send(std::vector<qc4::MidiEvent> events, size_t v = 0) {
        auto& pending = static_cast<MidiFeed*>(feed->GetVoice(v))->dsp().pending;
        pending.insert(pending.end(), events.begin(), events.end());
    }
    // Queues the events for one voice, then runs the whole patch for a block; the other voices are
    // processed too, with whatever they had queued.
    void Block(std::vector<qc4::MidiEvent> events = {}, size_t v = 0) {
        Send(std::move(events), v);
        state->ProcessBlock();
    }
    float Out(const char* name, size_t v = 0) { return *kb->GetVoice(v)->GetCVOutputValuePtr(name); }
};

// --- Keyboard ---------------------------------------------------------------------------------

TEST(MpeKeyboardModule, DeclaresItsIOAndLoadsUnderItsFormerTypeName) {
    Quorvelander::RegisterModuleCatalogue();
    // Registers the older type names; the module is then created by its old name but reports the
    // current one.
    Quorvelander::ModuleFactory::GetInstance().AddStandardTypeAliases();
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* m = ModuleFactory::GetInstance().CreateModule("MasterMidiToCV", state, 1);
    ASSERT_NE(dynamic_cast<MpeMasterMidiToCV*>(m), nullptr);
    EXPECT_EQ(m->GetTypeName(), "MpeMasterMidiToCV");
    EXPECT_EQ(m->GetTypeVersion(), 2u);
    EXPECT_EQ(m->CVOutputNames(),
              (std::vector<std::string>{"outTrig", "outGate", "outRelease", "outNote", "outPitchBend", "outPitch",
                                        "outVelocity", "outReleaseVelocity", "outCV1", "outCV2", "outCV3",
                                        "outVelocityLevel", "outReleaseVelocityLevel"}));
    for (const char* led : {"outGateLed", "outTrigLed", "outReleaseLed"}) EXPECT_TRUE(m->HasLed(led)) << led;
    EXPECT_TRUE(m->CVInputs().empty());
    // Both MIDI inputs lead to the same DSP input, so connecting either one feeds the same event
    // stream.
    EXPECT_EQ(m->FindMidiInput("inMidi")->dspInput, m->FindMidiInput("inInternalMidi")->dspInput);
    m->Release();
    state->Release();
}

TEST_F(KeyboardPatch, NoteOnGivesPitchGateTriggerAndVelocity) {
    // Uses up the block that runs the reset after creation; a note sent in it would show its gate
    // and trigger one block late.
    Block();
    Block({NoteOn(69, 127)});
    // Pitch is one volt per octave with note 60 at 0, so note 69 gives (69 - 60) / 12 = 0.75.
    EXPECT_EQ(Out("outNote"), 0.75f);
    EXPECT_EQ(Out("outPitch"), 0.75f);
    EXPECT_EQ(Out("outGate"), 10.0f);
    EXPECT_EQ(Out("outTrig"), 10.0f);
    EXPECT_EQ(Out("outRelease"), 0.0f);
    // outVelocity is centred on velocity 64 and reaches 5 at 127, while outVelocityLevel reaches
    // 10 for the same velocity.
    EXPECT_EQ(Out("outVelocity"), 5.0f);
    EXPECT_EQ(Out("outVelocityLevel"), 10.0f);
    EXPECT_EQ(*kb->GetLedValuePtr("outTrigLed"), 10.0f);

    Block();
    // The trigger lasts a single block, the gate stays for as long as the note is held. The
    // trigger's LED fades from 10 instead of going dark at once, so that a one-block pulse can be
    // seen.
    EXPECT_EQ(Out("outTrig"), 0.0f);
    EXPECT_EQ(Out("outGate"), 10.0f);
    EXPECT_FLOAT_EQ(*kb->GetLedValuePtr("outTrigLed"), 9.96f);
    EXPECT_EQ(*kb->GetLedValuePtr("outGateLed"), 10.0f);

    // Velocity 64 is the centre; the tuner's offset adds to the note.
    Block({NoteOn(60, 64, 0, 0.25f)});
    EXPECT_EQ(Out("outVelocity"), 0.0f);
    EXPECT_EQ(Out("outNote"), 0.25f);
}

// The default bend range is two semitones, 2 / 12 = 1/6 volt. The raw scale is uneven: 8192 steps
// lie below the centre and 8191 above, yet both ends must reach exactly -1 and 1. Raw 4096 is
// halfway down, -0.5, which gives -1/12 volt.
TEST_F(KeyboardPatch, PitchBendRawValuesMapToBendRange) {
    struct Case {
        int raw;
        float bend;
    } cases[] = {{0, -1.0f}, {8192, 0.0f}, {16383, 1.0f}, {4096, -0.5f}};
    Block();
    Block({NoteOn(69, 100)});
    for (const Case& c : cases) {
        Block({Bend(c.raw)});
        SCOPED_TRACE(c.raw);
        EXPECT_FLOAT_EQ(Out("outPitchBend"), c.bend / 6.0f);
        EXPECT_FLOAT_EQ(Out("outPitch"), 0.75f + c.bend / 6.0f);
        // The bend goes into outPitch and outPitchBend but must leave outNote alone.
        EXPECT_EQ(Out("outNote"), 0.75f);
    }
    Block({Bend(16383)});
    // 0.75 for note 69 plus the full bend of 1/6.
    EXPECT_FLOAT_EQ(Out("outPitch"), 0.9166667f);
}

// Trigger and release are both raised when a note starts and ends within one block; looking at the
// gate alone would miss the note, since it ends the block closed.
TEST_F(KeyboardPatch, NoteOnAndOffInOneBlockTriggersAndReleases) {
    Block();
    Block({NoteOn(64, 90), NoteOff(64, 127)});
    EXPECT_EQ(Out("outTrig"), 10.0f);
    EXPECT_EQ(Out("outRelease"), 10.0f);
    EXPECT_EQ(Out("outGate"), 0.0f);
    EXPECT_EQ(Out("outReleaseVelocity"), 5.0f);
    EXPECT_EQ(Out("outReleaseVelocityLevel"), 10.0f);
    Block();
    EXPECT_EQ(Out("outRelease"), 0.0f);
    EXPECT_EQ(Out("outReleaseVelocity"), 5.0f);   // held until the next release
}

TEST_F(KeyboardPatch, OnlyTheLatestNoteIsFollowed) {
    Block();
    Block({NoteOn(60, 100), NoteOn(72, 100)});
    EXPECT_EQ(Out("outTrig"), 10.0f);
    // Two note-ons in one block leave the later one in charge: 72 is (72 - 60) / 12 = 1.
    EXPECT_EQ(Out("outNote"), 1.0f);

    // Note-offs for another note or channel change nothing.
    Block({NoteOff(60, 0), NoteOff(72, 0, 1), NoteOn(72, 0, 3)});
    // The followed note is 72 on channel 0. The three events differ from it in note or in channel,
    // and the velocity-0 note-on is matched as strictly as a real note-off.
    EXPECT_EQ(Out("outGate"), 10.0f);
    EXPECT_EQ(Out("outRelease"), 0.0f);
    EXPECT_EQ(Out("outTrig"), 0.0f);

    // A note-on with velocity 0 is a note-off with release velocity 64.
    Block({NoteOff(72, 127)});
    Block({NoteOn(72, 100)});
    // Releasing with 127 first leaves 5 on the output, and a new note does not clear it. The 0
    // expected further down therefore has to come from the release velocity of 64.
    EXPECT_EQ(Out("outReleaseVelocity"), 5.0f);
    Block({NoteOn(72, 0)});
    EXPECT_EQ(Out("outGate"), 0.0f);
    EXPECT_EQ(Out("outRelease"), 10.0f);
    EXPECT_EQ(Out("outReleaseVelocity"), 0.0f);
}

TEST_F(KeyboardPatch, NoteInTheBlockOfAResetIsAnnouncedOneBlockLate) {
    // The first block after creation runs the reset too.
    Block({NoteOn(72, 100)});
    EXPECT_EQ(Out("outGate"), 0.0f);
    EXPECT_EQ(Out("outTrig"), 0.0f);
    Block();
    EXPECT_EQ(Out("outGate"), 10.0f);
    EXPECT_EQ(Out("outTrig"), 10.0f);
    Block();
    EXPECT_EQ(Out("outTrig"), 0.0f);

    // A wake forgets the gate; the note number survives.
    Voice().WakeUp();
    Block();
    EXPECT_EQ(Out("outGate"), 0.0f);
    // No note-off was sent: the gate closes because of the wake itself, while the pitch of note 72
    // stays on the output.
    EXPECT_EQ(Out("outNote"), 1.0f);
    Voice().WakeUp();
    Block({NoteOn(67, 100)});
    EXPECT_EQ(Out("outGate"), 0.0f);
    EXPECT_EQ(Out("outTrig"), 0.0f);
    Block();
    EXPECT_EQ(Out("outGate"), 10.0f);
    EXPECT_EQ(Out("outTrig"), 10.0f);
}

TEST_F(KeyboardPatch, ControllersJumpOnNewNotesAndGlideOnLegatoNotes) {
    state->SetMidiSettings(Settings(16, 1, 255, 255));
    // The smoother's factor for one block of 22 samples. There are 44100 / 22, about 2004.5,
    // blocks per second, so the exponent is about -0.0689 and the factor about 0.933.
    const float e = std::exp(-138.1551f / (44100.0f / 22.0f));
    Block();
    Block({CC(1, 127), NoteOn(60, 100)});
    // With the gate closed before the note, the output takes the controller's value at once
    // instead of gliding up from 0.
    EXPECT_EQ(Out("outCV1"), 10.0f);

    // Legato: the gate is still open, so the output glides towards the new value.
    Block({CC(1, 0), NoteOn(62, 100)});
    // A legato note still fires the trigger; what it does not do is make the controller output
    // jump.
    EXPECT_EQ(Out("outTrig"), 10.0f);
    EXPECT_EQ(Out("outGate"), 10.0f);
    // One step of the glide towards 0: 10 * 0.933 is about 9.33, and the next block brings it to
    // about 8.71.
    EXPECT_FLOAT_EQ(Out("outCV1"), 10.0f * e);
    Block();
    EXPECT_FLOAT_EQ(Out("outCV1"), 10.0f * e * e);

    // A released voice starts its next note at the controller's value.
    Block({NoteOff(62, 64)});
    Block({CC(1, 127), NoteOn(64, 100)});
    EXPECT_EQ(Out("outCV1"), 10.0f);

    // The smoother settles to exactly 0.
    Block({CC(1, 0)});
    for (int i = 0; i < 2000; ++i) Block();
    // After 2000 blocks the glide has shrunk by about e to the -138, roughly 1e-60 and far below
    // what a float can hold, so the comparison is exact on purpose.
    EXPECT_EQ(Out("outCV1"), 0.0f);
}

TEST_F(KeyboardPatch, ControllerSourcesFollowTheSettings) {
    // Sources below 128 are controller numbers, 128 is channel pressure, 129 is pitch bend and 255
    // selects nothing. Bend is the bipolar one: it spans -5 to 5, the others 0 to 10.
    struct Case {
        const char* what;
        uint8_t s1, s2, s3;
        qc4::MidiEvent event;
        float cv1, cv2, cv3;
    } cases[] = {
        // Defaults before any settings arrive: pressure, then controller 74.
        {"defaults pressure", 128, 74, 255, Pressure(127), 10.0f, 0.0f, 0.0f},
        {"defaults timbre", 128, 74, 255, CC(74, 127), 0.0f, 10.0f, 0.0f},
        {"bend source", 129, 255, 129, Bend(16383), 5.0f, 0.0f, 5.0f},
        {"bend source down", 129, 255, 255, Bend(0), -5.0f, 0.0f, 0.0f},
        {"one controller, two outputs", 7, 7, 1, CC(7, 127), 10.0f, 10.0f, 0.0f},
        {"nothing selects 255", 255, 255, 255, CC(127, 127), 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new keyboard, so no controller value or open gate carries over from the
        // case before; the feed is kept and connected again.
        kb->Release();
        kb = ModuleFactory::GetInstance().CreateModule("MpeMasterMidiToCV", state, 1);
        state->Connect(feed, "outMidi", kb, "inMidi");
        // The rfind call is a starts-with test. Cases named "defaults" send no settings, so their
        // source numbers only document what is expected. They stand first in the table, before the
        // state has been given any settings.
        if (std::string(c.what).rfind("defaults", 0) != 0) state->SetMidiSettings(Settings(16, c.s1, c.s2, c.s3));
        Block();
        // The event comes before the note: the note opens a closed gate, so the outputs jump to
        // the controller's value and can be compared exactly after a single block.
        Block({c.event, NoteOn(60, 100)});
        EXPECT_EQ(Out("outCV1"), c.cv1);
        EXPECT_EQ(Out("outCV2"), c.cv2);
        EXPECT_EQ(Out("outCV3"), c.cv3);
        state->RemoveModule(kb);
    }
}

// Only the second source changes, from controller 2 to 5. Its stored value must be forgotten, or
// outCV2 would show controller 2's 127 as if controller 5 had sent it; the values of the first and
// third sources must survive.
TEST_F(KeyboardPatch, NewSettingsClearOnlyTheTablesWhoseSourceChanged) {
    state->SetMidiSettings(Settings(16, 1, 2, 3));
    Block();
    Block({CC(1, 127), CC(2, 127), CC(3, 127), NoteOn(60, 100)});
    state->SetMidiSettings(Settings(16, 1, 5, 3));
    // Closes the gate so that the next note reads the controller values directly. A legato note
    // would glide, and outCV2 would still be on its way to 0.
    Block({NoteOff(60, 64)});
    Block({NoteOn(60, 100)});
    EXPECT_EQ(Out("outCV1"), 10.0f);
    EXPECT_EQ(Out("outCV2"), 0.0f);
    EXPECT_EQ(Out("outCV3"), 10.0f);
}

TEST_F(KeyboardPatch, SettingsReachEveryVoiceAndSetTheBendRange) {
    // SetUp has already built a patch with one voice, so it is released before building one with
    // three.
    kb->Release();
    feed->Release();
    Build(3);
    qc4::MidiSettings s = Settings(16, 1, 2, 3);
    s.polyphony = 3;
    s.voiceMode = 5;
    // The range is in octaves, so a bend of -1 on note 60 gives -2 volts. Settings are sent once,
    // and each voice must show them in its own output as well as in its settings.
    s.pitchBendRange = 2.0f;
    state->SetMidiSettings(s);
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(Dsp(v).GetMidiSettings().polyphony, 3u);
        EXPECT_EQ(Dsp(v).GetMidiSettings().voiceMode, 5);
        Block();
        Block({NoteOn(60, 100), Bend(0)}, v);
        EXPECT_EQ(Out("outPitch", v), -2.0f);
    }
}

TEST_F(KeyboardPatch, MpeBendAddsMasterAndMemberChannels) {
    qc4::MidiSettings s = Settings(17, 128, 74, 1);
    // In mode 17 pitchBendRange scales channel 0, the master, and mpeGlideRange scales the member
    // channels: here 2 semitones and 4 octaves.
    s.pitchBendRange = 2.0f / 12.0f;
    s.mpeGlideRange = 4.0f;
    state->SetMidiSettings(s);
    Block();
    Block({Bend(16383, 0), Bend(4096, 2), NoteOn(60, 100, 2)});
    // outPitchBend carries the master's part alone. outPitch adds the member's: raw 4096 is -0.5,
    // times 4 octaves is -2, plus 2/12 from the master.
    EXPECT_EQ(Out("outPitchBend"), 2.0f / 12.0f);
    EXPECT_FLOAT_EQ(Out("outPitch"), 2.0f / 12.0f - 2.0f);

    // On the master channel only the master bend counts.
    Block({NoteOn(60, 100, 0)});
    EXPECT_EQ(Out("outPitch"), 2.0f / 12.0f);

    // Outside MPE the note's own channel bends, by the bend range.
    s.midiMode = 16;
    state->SetMidiSettings(s);
    Block({NoteOn(60, 100, 2)});
    // No new bend is sent: the keyboard still holds channel 2's raw 4096 and now scales it by the
    // ordinary range, -0.5 * 2/12. The master's bend no longer counts.
    EXPECT_FLOAT_EQ(Out("outPitch"), -0.5f * 2.0f / 12.0f);
}

TEST_F(KeyboardPatch, MpePressureFollowsTheHeldNoteAndTheMasterChannel) {
    state->SetMidiSettings(Settings(17, 128, 1, 74));
    Block();
    // Member pressure, never below the master's; controller 1 from the master channel only.
    Block({Pressure(127, 2), Pressure(0, 0), CC(1, 127, 2), CC(74, 127, 2), NoteOn(60, 100, 2)});
    EXPECT_EQ(Out("outCV1"), 10.0f);
    // Controller 1 came from member channel 2 and is ignored, while controller 74 from the same
    // channel is accepted.
    EXPECT_EQ(Out("outCV2"), 0.0f);
    EXPECT_EQ(Out("outCV3"), 10.0f);

    Block({NoteOff(60, 64, 2)});
    Block({Pressure(0, 2), Pressure(127, 0), CC(1, 127, 0), NoteOn(60, 100, 2)});
    // The member's pressure is now 0 and the master's 127; the larger of the two wins.
    EXPECT_EQ(Out("outCV1"), 10.0f);
    EXPECT_EQ(Out("outCV2"), 10.0f);

    // Released: pressure falls away through the smoother even though the master still presses.
    Block({NoteOff(60, 64, 2)});
    // One block after the release the value has started to fall but has not reached 0, which shows
    // it passes through the smoother.
    EXPECT_LT(Out("outCV1"), 10.0f);
    EXPECT_GT(Out("outCV1"), 0.0f);
    for (int i = 0; i < 2000; ++i) Block();
    EXPECT_EQ(Out("outCV1"), 0.0f);
    // Controller 1 does not depend on a held note, so it keeps its value while pressure drops to
    // 0.
    EXPECT_EQ(Out("outCV2"), 10.0f);
}

// The curve runs from low at velocity 0 through middle at 64 to high at 127; 255 marks an unset
// point. With 20/100/40, velocity 32 is halfway to the middle: 20 + (40 - 20) / 2 = 30. A middle
// outside the range is clamped to it (120 becomes 100, 5 becomes 20), and a low above high gives
// way to high, so 90/30 yields 30 throughout. An unset middle between 100 and 127 lands on 114,
// the midpoint 113.5 rounded up.
TEST(MpeKeyboardCurve, ReleaseVelocityThroughTheCurve) {
    struct Case {
        uint8_t low, high, middle;
        uint8_t velocity;
        float expected;   // release velocity after the curve, 0..127
    } cases[] = {
        {255, 255, 255, 0, 0},       {255, 255, 255, 10, 10},    {255, 255, 255, 64, 64},
        {255, 255, 255, 100, 100},   {255, 255, 255, 127, 127},  {255, 255, 255, 200, 127},
        {20, 100, 40, 64, 40},       {20, 100, 40, 0, 20},       {20, 100, 40, 127, 100},
        {20, 100, 40, 32, 30},       {20, 100, 120, 64, 100},    {20, 100, 5, 64, 20},
        {0, 200, 255, 127, 127},     {90, 30, 255, 0, 30},       {90, 30, 255, 127, 30},
        // Unset middle with a raised floor: the midpoint of the range.
        {20, 100, 255, 64, 60},      {100, 127, 255, 0, 100},    {100, 127, 255, 64, 114},
        {100, 127, 255, 127, 127},   {0, 126, 255, 1, 1},
    };
    for (const Case& c : cases) {
        const uint8_t curve[3] = {c.low, c.high, c.middle};
        SCOPED_TRACE(testing::Message() << int(c.low) << "/" << int(c.high) << "/" << int(c.middle) << " v"
                                        << int(c.velocity));
        // Both sides go through the same velocity conversion, so the table can hold plain
        // velocities and still be compared exactly.
        EXPECT_EQ(qc4::MpeMidiToCV::ReleaseVelocityToVolts(curve, c.velocity),
                  qc4::MpeMidiToCV::VelocityToVolts(c.expected));
    }
}

TEST_F(KeyboardPatch, ReleaseVelocityCurveComesFromTheSettings) {
    qc4::MidiSettings s = Settings(16, 255, 255, 255);
    s.releaseVelocityCurve[0] = 64;   // low
    s.releaseVelocityCurve[1] = 127;  // high
    s.releaseVelocityCurve[2] = 96;   // middle
    state->SetMidiSettings(s);
    Block();
    Block({NoteOn(60, 100)});
    // Velocity 0 sits at the low end of the curve and becomes 64.
    Block({NoteOff(60, 0)});
    EXPECT_EQ(Out("outReleaseVelocity"), 0.0f);   // low 64 is the centre
}

TEST(MpeKeyboardConversion, VersionOneLosesItsMonoPolySwitch) {
    Quorvelander::RegisterModuleCatalogue();
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* m = ModuleFactory::GetInstance().CreateModule("MpeMasterMidiToCV", state, 1);
    Module::UserValues old;
    // The version stored with the values decides whether they are converted, not the presence of
    // the old input.
    old.typeVersion = 1;
    old.cvInputs["inMonoPoly"] = {1.0f};
    old.cvInputs["inOther"] = {2.0f};
    Module::UserValues converted = m->ConvertUserValues(old);
    EXPECT_EQ(converted.typeVersion, 2u);
    // The old switch is dropped, while an input the conversion does not know is carried over
    // unchanged.
    EXPECT_EQ(converted.cvInputs.count("inMonoPoly"), 0u);
    EXPECT_EQ(converted.cvInputs.at("inOther"), std::vector<float>{2.0f});

    Module::UserValues current;
    current.typeVersion = 2;
    current.cvInputs["inMonoPoly"] = {1.0f};
    // Values already at version 2 come back identical, even with an input of the removed name
    // among them.
    EXPECT_EQ(m->ConvertUserValues(current), current);
    m->Release();
    state->Release();
}

// --- Initial pitch for glides, and the CPU-time saver -----------------------------------------

TEST_F(KeyboardPatch, CurrentVoicePublishesItsPitchAfterItsFirstBlock) {
    kb->Release();
    feed->Release();
    Build(2);
    // Enabled after Build, so that the saver has records for the two voices just created.
    state->SetCpuTimeSaverEnabled(true, 2);
    auto* source = QuorvelanderModules::PolyphonicPortamentoInitialPitchSource::ForModule(kb->GetVoice(1));
    // Asking through voice 1 yields the source inside voice 0: the module's voices share the first
    // voice's. The cast makes both sides pointers to the same base class before they are compared.
    ASSERT_EQ(source, static_cast<QuorvelanderModules::PolyphonicPortamentoInitialPitchSource*>(&Voice(0)));

    Block({NoteOn(60, 100)});   // just created: does not publish
    EXPECT_FALSE(source->hasPitch);
    Block({NoteOn(69, 100)});
    EXPECT_TRUE(source->hasPitch);
    EXPECT_EQ(source->initialPitch, 0.75f);

    // The allocator wakes voice 1 for a new note: in its first block the old pitch stays.
    state->CpuTimeSaverVoices()[1].Wake();
    Block({NoteOn(72, 100)}, 1);
    // Note 72 is already playing on voice 1, yet the source keeps note 69's pitch, so a glide
    // starting in this block still finds where to start from.
    EXPECT_EQ(source->initialPitch, 0.75f);
    Block({Bend(16383)}, 0);   // voice 0 is no longer current
    // The 1 is voice 1 publishing its own note 72. Had voice 0 still been publishing, the value
    // would be its bent pitch, about 0.917.
    EXPECT_EQ(source->initialPitch, 1.0f);
    // Voice 1 writes into the shared source in voice 0, so its own fields stay untouched.
    EXPECT_FALSE(Voice(1).hasPitch);
}

TEST_F(KeyboardPatch, OneVoiceOrNoSaverNeverPublishes) {
    state->SetCpuTimeSaverEnabled(true, 1);
    // Three blocks, since a voice does not publish in its first one anyway; a single block would
    // prove nothing.
    for (int i = 0; i < 3; ++i) Block({NoteOn(69, 100)});
    EXPECT_FALSE(Voice().hasPitch);

    kb->Release();
    feed->Release();
    Build(2);   // no saver records for this module's voices
    for (int i = 0; i < 3; ++i) Block({NoteOn(69, 100)});
    EXPECT_FALSE(Voice(0).hasPitch);
}

TEST_F(KeyboardPatch, HeldGateKeepsAVoiceAwakeAndASleepingVoiceFollowsItsMidi) {
    kb->Release();
    feed->Release();
    Build(2);
    state->SetCpuTimeSaverEnabled(true, 2);
    auto& records = state->CpuTimeSaverVoices();
    // The saver's record for a voice holds the address of that voice's gate output, which lets an
    // open gate keep the voice awake.
    EXPECT_EQ(records[0].gates.count(&Dsp(0).outGate), 1u);
    EXPECT_EQ(records[1].gates.count(&Dsp(1).outGate), 1u);

    Block();
    Block({NoteOn(60, 100)});
    // Makes voice 1 the current voice, so that only the held note can be keeping voice 0 awake in
    // the next two blocks.
    records[1].Wake();
    Block();
    Block();
    EXPECT_TRUE(records[0].awake);   // not current, but its note is held
    Block({NoteOff(60, 64)});
    Block();
    EXPECT_FALSE(records[0].awake);

    Block({NoteOn(72, 100)});
    EXPECT_FALSE(records[0].awake);
    // The voice still takes in its MIDI while asleep: gate and note follow the new note-on
    // although the record stays asleep.
    EXPECT_EQ(Dsp(0).outGate.value, 10.0f);
    EXPECT_EQ(Dsp(0).outNote.value, 1.0f);
}

// --- On-screen keyboard -----------------------------------------------------------------------

struct OnScreenKeyboardPatch : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* m = nullptr;

    void SetUp() override {
        Quorvelander::RegisterModuleCatalogue();
        m = ModuleFactory::GetInstance().CreateModule("OnScreenSmallKeyboard", state, 1);
        ASSERT_NE(m, nullptr);
        state->ProcessBlock();   // the first block clears the fresh state
    }
    ~OnScreenKeyboardPatch() override {
        if (m) m->Release();
        state->Release();
    }
    qc4::OnScreenSmallKeyboard& Dsp() { return static_cast<QuorvelanderModules::OnScreenSmallKeyboard*>(m)->dsp(); }
    // Takes a key counted from 0, while the inputs are named from 1. Sets the input only; nothing
    // is sent until a block runs.
    void Key(int key, bool down) { m->SetInputValue("inNoteSwitch" + std::to_string(key + 1), down ? 10.0f : 0.0f); }
    // Uses two blocks, one with the button down and one with it up, so that the next Press makes a
    // new rising edge. Events sent in these blocks are not collected.
    void Press(const char* button) {
        m->SetInputValue(button, 10.0f);
        state->ProcessBlock();
        m->SetInputValue(button, 0.0f);
        state->ProcessBlock();
    }
    // Runs one block and returns the messages it sent, checking on the way that none carries a
    // pitch offset.
    std::vector<uint32_t> Block() {
        state->ProcessBlock();
        std::vector<uint32_t> events;
        for (uint64_t i = 0; i < Dsp().outMidi.count; ++i) {
            EXPECT_EQ(Dsp().outMidi.events[i].extra, 0u);
            events.push_back(Dsp().outMidi.events[i].message);
        }
        return events;
    }
    static uint32_t On(uint8_t note, uint8_t ch = 0) { return qc4::MidiEvent::Pack(uint8_t(0x90 | ch), note, 64); }
    // The module ends a note with a note-on of velocity 0, not with a note-off status.
    static uint32_t Off(uint8_t note, uint8_t ch = 0) { return qc4::MidiEvent::Pack(uint8_t(0x90 | ch), note, 0); }
    using Events = std::vector<uint32_t>;
};

TEST_F(OnScreenKeyboardPatch, DeclaresItsIO) {
    EXPECT_EQ(m->GetTypeVersion(), 1u);
    // 24 key switches followed by the two octave buttons, in this order.
    ASSERT_EQ(m->CVInputs().size(), 26u);
    EXPECT_EQ(m->CVInputs()[0]->name, "inNoteSwitch1");
    EXPECT_EQ(m->CVInputs()[23]->name, "inNoteSwitch24");
    EXPECT_EQ(m->CVInputs()[24]->name, "inOctaveDown");
    EXPECT_EQ(m->CVInputs()[25]->name, "inOctaveUp");
    for (const Quorvelander::CVInputDesc* d : m->CVInputs()) EXPECT_EQ(d->kind, 9) << d->name;
    for (int k = 1; k <= 7; ++k) EXPECT_TRUE(m->HasLed("outOctaveLed" + std::to_string(k)));
    EXPECT_TRUE(m->HasMidiOutput("outMidi"));
    EXPECT_EQ(Dsp().GetBaseOctave(), -1);
}

TEST_F(OnScreenKeyboardPatch, KeysSendNotesOnEdgesOnly) {
    Key(0, true);
    // Without a shift, key 0 plays note 48, and each key above adds a semitone.
    EXPECT_EQ(Block(), (Events{On(48)}));
    EXPECT_EQ(Block(), Events{});
    Key(0, false);
    EXPECT_EQ(Block(), (Events{Off(48)}));

    // Down and up again before the block sees it: no edge, no note.
    Key(5, true);
    Key(5, false);
    EXPECT_EQ(Block(), Events{});

    Key(23, true);
    Key(12, true);
    // Key 23 was pressed first, but events come out in key order, whatever the order in which the
    // inputs were set.
    EXPECT_EQ(Block(), (Events{On(60), On(71)}));

    // Presses and releases of several keys in one block.
    Key(23, false);
    Key(12, false);
    Key(0, true);
    // Presses and releases are not grouped: one pass over the keys sends whatever changed, from
    // key 0 upwards.
    EXPECT_EQ(Block(), (Events{On(48), Off(60), Off(71)}));
}

TEST_F(OnScreenKeyboardPatch, OctaveShiftRangeAndLeds) {
    // The note is 48 + key + 12 * shift, and the buttons stop at 4 octaves either way. Five
    // presses down give shift -4 and note 0 for key 0; five up give shift 4 and 48 + 23 + 48 = 119
    // for key 23.
    struct Case {
        int downs, ups;
        int key;
        uint8_t note;
        int shift;
    } cases[] = {{5, 0, 0, 0, -4}, {0, 5, 23, 119, 4}, {1, 0, 0, 36, -1}, {0, 1, 11, 71, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        Dsp().SetOctaveShift(0);
        for (int i = 0; i < c.downs; ++i) Press("inOctaveDown");
        for (int i = 0; i < c.ups; ++i) Press("inOctaveUp");
        EXPECT_EQ(Dsp().GetOctaveShift(), c.shift);
        Key(c.key, true);
        EXPECT_EQ(Block(), (Events{On(c.note)}));
        Key(c.key, false);
        EXPECT_EQ(Block(), (Events{Off(c.note)}));
        // Seven LEDs cover shifts -3 to 3, with LED 4 for no shift. Shifts of -4 and 4 light the
        // outermost ones, 1 and 7.
        const int lit = std::min(std::max(c.shift, -3), 3) + 4;
        for (int k = 1; k <= 7; ++k) {
            const float led = *m->GetLedValuePtr("outOctaveLed" + std::to_string(k));
            if (k == lit)
                EXPECT_EQ(led, 10.0f) << k;
            else
                EXPECT_LT(led, 10.0f) << k;
        }
    }
}

TEST_F(OnScreenKeyboardPatch, HeldKeyReleasesTheNoteItStarted) {
    Key(0, true);
    EXPECT_EQ(Block(), (Events{On(48)}));
    Press("inOctaveUp");
    Key(1, true);
    EXPECT_EQ(Block(), (Events{On(61)}));
    Key(0, false);
    // The note-off must name the note that was started, 48. Working it out again from the current
    // shift would give 60 and leave 48 sounding.
    EXPECT_EQ(Block(), (Events{Off(48)}));

    // The panel's octave LEDs set the shift for the next press.
    Dsp().SetOctaveShift(-3);
    Key(2, true);
    // Key 2 with shift -3: 48 + 2 - 36 = 14. Key 1 is still held and sends nothing, because a
    // shift alone does not restart notes.
    EXPECT_EQ(Block(), (Events{On(14)}));
}

TEST_F(OnScreenKeyboardPatch, ChannelFollowsTheMidiMode) {
    struct Case {
        uint64_t mode;
        uint8_t channel;
    } cases[] = {{0, 0}, {5, 5}, {15, 15}, {16, 0}, {17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        state->SetMidiSettings(Settings(c.mode, 255, 255, 255));
        Block();
        Key(3, true);
        EXPECT_EQ(Block(), (Events{On(51, c.channel)}));
        Key(3, false);
        EXPECT_EQ(Block(), (Events{Off(51, c.channel)}));
    }
}

TEST_F(OnScreenKeyboardPatch, ChannelChangeMovesSoundingNotesInOneBlock) {
    Key(0, true);
    Key(4, true);
    Block();
    state->SetMidiSettings(Settings(3, 255, 255, 255));
    state->SetMidiSettings(Settings(7, 255, 255, 255));   // a second change before the block
    // All notes end on the old channel before any starts on the new one. Channel 3 never appears,
    // since the notes move from where they sounded to the channel in force when the block runs.
    EXPECT_EQ(Block(), (Events{Off(48, 0), Off(52, 0), On(48, 7), On(52, 7)}));
    Key(0, false);
    EXPECT_EQ(Block(), (Events{Off(48, 7)}));
}

TEST_F(OnScreenKeyboardPatch, ResetEndsSoundingNotesAndResendsHeldKeys) {
    Key(7, true);
    Block();
    m->WakeUp();
    // The reset ends the note and then treats the held key as newly pressed; the following empty
    // block shows that this happens once.
    EXPECT_EQ(Block(), (Events{Off(55), On(55)}));
    EXPECT_EQ(Block(), Events{});

    // Asleep: keys are not read, but a reset still ends the notes.
    Key(9, true);
    m->WakeUp();
    // Called directly, because Block would run the normal processing, which reads the keys. Key 9,
    // pressed just before, must therefore be absent from the events.
    m->ProcessAsleep(22);
    Events asleep;
    for (uint64_t i = 0; i < Dsp().outMidi.count; ++i) asleep.push_back(Dsp().outMidi.events[i].message);
    EXPECT_EQ(asleep, (Events{Off(55), On(55)}));
}

// A block nobody touched takes a shortcut; every kind of touch after a long idle stretch (the
// LEDs settled) must give what full processing gives, block by block.
TEST(OnScreenKeyboardUntouched, EveryTouchAfterIdleMatchesFullProcessing) {
    struct Case {
        const char* name;
        void (*touch)(qc4::OnScreenSmallKeyboard&);
    } cases[] = {
        {"key pressed", [](qc4::OnScreenSmallKeyboard& k) { k.keys[5].value = 10.0f; }},
        {"held key released", [](qc4::OnScreenSmallKeyboard& k) { k.keys[2].value = 0.0f; }},
        {"key moved below the threshold", [](qc4::OnScreenSmallKeyboard& k) { k.keys[7].value = 1.0f; }},
        {"octave down pressed", [](qc4::OnScreenSmallKeyboard& k) { k.octaveDown.value = 10.0f; }},
        {"octave up pressed", [](qc4::OnScreenSmallKeyboard& k) { k.octaveUp.value = 10.0f; }},
        {"shift set by the panel", [](qc4::OnScreenSmallKeyboard& k) { k.SetOctaveShift(2); }},
        {"shift set beyond the LEDs", [](qc4::OnScreenSmallKeyboard& k) { k.SetOctaveShift(-5); }},
        {"reset", [](qc4::OnScreenSmallKeyboard& k) { k.Reset(); }},
        {"channel change", [](qc4::OnScreenSmallKeyboard& k) {
             qc4::MidiSettings s;
             s.midiMode = 4;
             k.SetMidiSettings(s);
         }},
        {"reset mark on one key", [](qc4::OnScreenSmallKeyboard& k) { k.keys[9].changedMark = 1.0f; }},
        {"unlit LED disturbed", [](qc4::OnScreenSmallKeyboard& k) { k.octaveLeds[0].value = 5.0f; }},
        {"unlit LED at -0", [](qc4::OnScreenSmallKeyboard& k) { k.octaveLeds[6].value = -0.0f; }},
        {"lit LED dimmed by the bits an unlit one took",
         [](qc4::OnScreenSmallKeyboard& k) {
             // The lit LED loses 1 from its bit pattern and an LED that has faded to 0 gains 1, so
             // the sum of all patterns is unchanged. A shortcut that compared only such a sum
             // would miss the touch.
             k.octaveLeds[3].value = qc4::FloatFromBits(qc4::FloatBits(10.0f) - 1);
             k.octaveLeds[1].value = qc4::FloatFromBits(1);
         }},
        {"key's last value the other zero", [](qc4::OnScreenSmallKeyboard& k) { k.keys[11].lastValue = -0.0f; }},
        {"octave button's last value the other zero",
         [](qc4::OnScreenSmallKeyboard& k) { k.octaveUp.lastValue = -0.0f; }},
        {"lit LED decay that grows", [](qc4::OnScreenSmallKeyboard& k) { k.octaveLeds[3].decay = 1.5f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two instances get the same inputs; the only difference is that one may take the
        // shortcut.
        qc4::OnScreenSmallKeyboard quick(48000.0f), full(48000.0f);
        full.skipUntouched = false;
        // The held key gives the cases that release a key or reset something to act on.
        for (qc4::OnScreenSmallKeyboard* k : {&quick, &full}) k->keys[2].value = 10.0f;   // one key held
        auto compare = [&](int block) {
            // A failed ASSERT leaves the lambda only, but it prevents the loop below from running
            // over two lists of different length.
            ASSERT_EQ(quick.outMidi.count, full.outMidi.count) << block;
            for (uint64_t i = 0; i < quick.outMidi.count; ++i)
                EXPECT_EQ(quick.outMidi.events[i].message, full.outMidi.events[i].message) << block;
            // Compares bits, not values, because 0 and -0 are equal as floats yet must not differ
            // between the two paths.
            for (size_t l = 0; l < qc4::OnScreenSmallKeyboard::kOctaveLeds; ++l)
                ASSERT_EQ(qc4::FloatBits(quick.octaveLeds[l].value), qc4::FloatBits(full.octaveLeds[l].value))
                    << block << " LED " << l;
            EXPECT_EQ(quick.GetOctaveShift(), full.GetOctaveShift()) << block;
        };
        // Long enough for an LED lit at the start to fade out completely.
        for (int b = 0; b < 4000; ++b) {
            quick.Process(24);
            full.Process(24);
            compare(b);
        }
        c.touch(quick);
        c.touch(full);
        // Several blocks, as the touch may also show after its own block, for example in an LED
        // that starts to fade or when the shortcut sets in again.
        for (int b = 0; b < 4; ++b) {
            quick.Process(24);
            full.Process(24);
            compare(4000 + b);
        }
    }
}

// --- Synth Mode -------------------------------------------------------------------------------

TEST(SynthModeModule, IsASwitchBetweenMonoAndPoly) {
    Quorvelander::RegisterModuleCatalogue();
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* m = ModuleFactory::GetInstance().CreateModule("SynthMode", state, 1);
    ASSERT_NE(dynamic_cast<QuorvelanderModules::SynthMode*>(m), nullptr);
    EXPECT_EQ(m->GetTypeVersion(), 1u);
    ASSERT_EQ(m->CVInputs().size(), 1u);
    auto* desc = m->FindCVInput("inMonoPoly");
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->valueList, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(m->GetInputValue("inMonoPoly"), 0.0f);
    // A view of the input, not a copy: taken before the value is set, it must show the new value
    // afterwards.
    const Quorvelander::ModuleWordView value = m->ReadCVInputValue("inMonoPoly");
    ASSERT_TRUE(value);
    m->SetInputValue("inMonoPoly", 1.0f);
    EXPECT_EQ(value.Load(), 1.0f);
    state->ProcessBlock();
    // Processing must leave the switch where the user put it.
    EXPECT_EQ(value.Load(), 1.0f);
    m->Release();
    state->Release();
}

// --- One-buffer MIDI delay --------------------------------------------------------------------

struct MidiDelayPatch : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    Module* feed = nullptr;
    Module* delay = nullptr;
    void SetUp() override {
        Quorvelander::RegisterModuleCatalogue();
        feed = Quorvelander::CreateModuleVoice<MidiFeed>(state, nullptr);
        state->InsertModule(feed);
        delay = ModuleFactory::GetInstance().CreateModule("QuorvelanderOneBufferMidiDelay", state, 1);
        ASSERT_NE(delay, nullptr);
    }
    ~MidiDelayPatch() override {
        if (delay) delay->Release();
        if (feed) feed->Release();
        state->Release();
    }
    // Joins the message and the extra word into one number, so that a lost or altered pitch offset
    // also fails the comparison.
    static uint64_t Key(const qc4::MidiEvent& e) { return uint64_t(e.message) << 32 | e.extra; }
    std::vector<uint64_t> Block(std::vector<qc4::MidiEvent> events = {}) {
        auto& pending = static_cast<MidiFeed*>(feed)->dsp().pending;
        pending.insert(pending.end(), events.begin(), events.end());
        state->ProcessBlock();
        const qc4::OutputMidi& out = static_cast<QuorvelanderModules::QuorvelanderOneBufferMidiDelay*>(delay)->dsp().outMidi;
        std::vector<uint64_t> got;
        for (uint64_t i = 0; i < out.count; ++i) got.push_back(Key(out.events[i]));
        return got;
    }
    using Events = std::vector<uint64_t>;
};

TEST_F(MidiDelayPatch, PassesEventsOneBlockLateInOrder) {
    EXPECT_TRUE(delay->HasMidiInput("inMidi"));
    EXPECT_TRUE(delay->HasMidiOutput("outMidi"));
    EXPECT_EQ(Block({NoteOn(60, 100)}), Events{});   // unconnected input
    // A second block is needed: an event wrongly taken from the unconnected input would come out
    // only now.
    EXPECT_EQ(Block(), Events{});

    state->Connect(feed, "outMidi", delay, "inMidi");
    const qc4::MidiEvent e1 = NoteOn(60, 100, 0, 0.5f), e2 = CC(1, 7);
    EXPECT_EQ(Block({e1, e2}), Events{});
    // Both events arrive one block later, in their order and with the 0.5 offset of the first
    // intact.
    EXPECT_EQ(Block(), (Events{Key(e1), Key(e2)}));
    EXPECT_EQ(Block(), Events{});

    // A reset keeps the stored block.
    Block({e2});
    delay->WakeUp();
    EXPECT_EQ(Block(), (Events{Key(e2)}));
}

TEST_F(MidiDelayPatch, AFullBlockPassesWhole) {
    state->Connect(feed, "outMidi", delay, "inMidi");
    std::vector<qc4::MidiEvent> many;
    for (size_t i = 0; i < qc4::kMaxMidi; ++i) many.push_back(CC(uint8_t(i), 1));
    // Starts before the blocks run, so that anything written to stderr about a full buffer would
    // be caught.
    testsupport::StderrCapture capture;
    Block(many);
    // The first Block only fills the delay; the events come out in this one, up to the full
    // kMaxMidi.
    EXPECT_EQ(Block().size(), qc4::kMaxMidi);
    EXPECT_EQ(capture.Text(), "");
}

// --- Audio thread -----------------------------------------------------------------------------

TEST(KeyboardDspAudioThread, ProcessingDoesNotAllocate) {
    qc4::MpeMidiToCV kb(44100.0f);
    qc4::OnScreenSmallKeyboard screen(44100.0f);
    qc4::OneBufferMidiDelay delay(44100.0f);
    qc4::OutputMidi feed;
    for (int i = 0; i < 20; ++i) feed.Append(NoteOn(uint8_t(50 + i), 100));
    // The inputs are wired by hand to one output that is never cleared, so the keyboard and the
    // delay see the same 20 events in each block.
    kb.inMidi.producer = &feed;
    delay.inMidi.producer = &feed;
    // All the setup, whose allocations do not matter, is finished before the counting starts.
    screen.keys[3].value = 10.0f;
    testsupport::StartCountingAllocations();
    for (int i = 0; i < 3; ++i) {
        kb.Process(22);
        screen.Process(22);
        delay.Process(22);
    }
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
    EXPECT_EQ(kb.outNote.value, 0.75f);   // the last note, 69
    EXPECT_EQ(screen.outMidi.count, 0u);   // pressed in the first block, nothing new since
    // Just the 20 events of the previous block: the delay replaces its store each time instead of
    // adding to it.
    EXPECT_EQ(delay.outMidi.count, 20u);
}

// A source chosen on the panel travels in the patch's strings and wins over the global settings,
// also over settings that arrive after it.
TEST_F(KeyboardPatch, AChosenSourceWinsOverTheSettingsAndIsSavedAsAString) {
    state->SetMidiSettings(Settings(16, 1, 128, 74));
    Block();
    struct Case {
        const char* value;
        bool accepted;
        int chosen;   // for outCV2 afterwards
    };
    // The choices that must be refused come first, so the source has to stay at kFollowSettings
    // through all of them. 129 is accepted and 130 is not; a sign or a trailing blank also makes a
    // string invalid.
    const Case cases[] = {
        {"x", false, MpeMasterMidiToCV::kFollowSettings}, {"300", false, MpeMasterMidiToCV::kFollowSettings},
        {"130", false, MpeMasterMidiToCV::kFollowSettings}, {"-1", false, MpeMasterMidiToCV::kFollowSettings},
        {"", false, MpeMasterMidiToCV::kFollowSettings},  {"2 ", false, MpeMasterMidiToCV::kFollowSettings},
        {"129", true, 129},                                {"2", true, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, Voice().LoadStrings({{"MidiModSource2", c.value}})) << c.value;
        // The string's name counts from 1 and the source index from 0, so MidiModSource2 is index
        // 1.
        EXPECT_EQ(c.chosen, Voice().GetChosenSource(1)) << c.value;
    }
    EXPECT_EQ(128, Dsp().GetMidiSettings().modulationSources[1]) << "applied at the next block";
    // The choice is reported as in use at once, although the DSP still has 128 until a block runs.
    EXPECT_EQ(2, Voice().GetSourceInUse(1));
    Block({CC(2, 127), CC(1, 0)});
    // No note is held, so the output glides. After 200 blocks the distance left is about 10 * e to
    // the -13.8, or 0.00001, well within the tolerance.
    for (int i = 0; i < 200; ++i) Block();
    EXPECT_EQ(2, Dsp().GetMidiSettings().modulationSources[1]);
    EXPECT_NEAR(Out("outCV2"), 10.0f, 0.01f);
    EXPECT_EQ(Out("outCV1"), 0.0f);
    // New global settings leave the choice in force; the other outputs follow them.
    state->SetMidiSettings(Settings(16, 7, 74, 74));
    Block();
    // The new settings ask for 74 here, but the choice of 2 stands; output 1 has no choice of its
    // own and moves to 7.
    EXPECT_EQ(2, Dsp().GetMidiSettings().modulationSources[1]);
    EXPECT_EQ(7, Dsp().GetMidiSettings().modulationSources[0]);
    EXPECT_EQ(7, Voice().GetSourceInUse(0));
    std::unordered_map<std::string, std::string> saved;
    Voice().SaveStrings(saved);
    // Only the chosen source is saved. Sources that follow the settings leave no string behind, so
    // a loaded patch goes on following them.
    EXPECT_EQ((std::unordered_map<std::string, std::string>{{"MidiModSource2", "2"}}), saved);
}

}  // namespace
