// The MIDI road from host MIDI to the voices: merge, tuner, preprocessor, allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/midi/master_tuner.h"
#include "modules/midi/midi_input.h"
#include "modules/midi/mpe_allocator.h"
#include "modules/midi/mpe_preprocessor.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/midi/qc4_master_tuner.h"
#include "quillcore4/midi/qc4_midi_carry.h"
#include "quillcore4/midi/qc4_midi_input.h"
#include "quillcore4/midi/qc4_mpe_polyphony_manager.h"
#include "quillcore4/midi/qc4_mpe_preprocessor.h"
#include "quillcore4/qc4_audio_notices.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;

// --- Events ---------------------------------------------------------------------------------

struct Ev {
    // Packed low byte first: status, first data byte, second data byte. On(0, 60, 100) is
    // therefore 0x00643c90. The top byte is no part of the MIDI message proper, but it takes part
    // in every comparison.
    uint32_t message;
    // Kept as an integer even where a test means a float, because the tuning offset of a note-on
    // travels here as raw bits, and other events may carry patterns that are no ordinary number.
    uint32_t extra;
};
// Bitwise on both words, so a NaN pattern equals itself while +0 and -0 in the second word differ.
// The vector comparisons in the tests rest on this operator.
bool operator==(const Ev& a, const Ev& b) { return a.message == b.message && a.extra == b.extra; }
// GoogleTest finds this overload by its argument's type and uses it in failure messages. It prints
// three of the four message bytes, so two events that differ only in the top byte look the same in
// the output though they compare unequal.
void PrintTo(const Ev& e, std::ostream* os) {
    char text[64];
    std::snprintf(text, sizeof text, "{%02x %d %d | %08x}", unsigned(e.message & 0xff), int((e.message >> 8) & 0xff),
                  int((e.message >> 16) & 0xff), unsigned(e.extra));
    *os << text;
}

// Used to write an expected second word: a tuning offset of 0.5 octave is given as Bits(0.5f) and
// compared as an integer, so no rounding tolerance comes into it.
uint32_t Bits(float f) { return qc4::FloatBits(f); }
float FloatOf(uint32_t b) { return qc4::FloatFromBits(b); }

// Narrows to bytes but does not limit data to 127, which lets a test hand in bytes such as 200
// that the preprocessor is expected to clamp.
Ev Msg(int status, int d1, int d2, uint32_t extra = 0) {
    return Ev{qc4::MidiEvent::Pack(uint8_t(status), uint8_t(d1), uint8_t(d2)), extra};
}
// Velocity 0 makes this a release, and the tests use it both as input and as the form in which
// released notes come out. The channel must be 0 to 15: it is merged with OR, so 16 would vanish
// in the 0x90 bit and land on channel 0.
Ev On(int ch, int note, int vel, uint32_t extra = 0) { return Msg(0x90 | ch, note, vel, extra); }
// Here too the channel must stay below 16: 0x80 | 16 is 0x90, which would turn the release into a
// note-on for channel 0.
Ev NoteOff(int ch, int note, int vel) { return Msg(0x80 | ch, note, vel); }
Ev Cc(int ch, int num, int val) { return Msg(0xb0 | ch, num, val); }
Ev KeyPressure(int ch, int note, int val) { return Msg(0xa0 | ch, note, val); }

using Events = std::vector<Ev>;

// Copies only the first count entries, since what lies after them in the array is no part of the
// block. The copy also lets a test keep one block's output while the next is processed.
Events Read(const qc4::OutputMidi& out) {
    Events v;
    for (size_t i = 0; i < out.count; ++i) v.push_back(Ev{out.events[i].message, out.events[i].extra});
    return v;
}
// Clears first, so the events given are the whole input of the next block. A source that is not
// filled again offers the same events once more, which is why quiet blocks need an explicit empty
// fill.
void Fill(qc4::OutputMidi& buffer, const Events& events) {
    buffer.Clear();
    for (const Ev& e : events) buffer.Append(e.message, e.extra);
}
// As the cases below show, a mode of 0 to 15 keeps one channel, 16 takes all channels separately
// and 17 is MPE; zone 1 is the upper zone. Fields not set here keep the defaults of the settings
// struct.
qc4::MidiSettings Settings(uint64_t midiMode = 16, int32_t zone = 0, uint64_t members = 15) {
    qc4::MidiSettings s;
    s.midiMode = midiMode;
    s.mpeZone = zone;
    s.mpeMemberChannels = members;
    return s;
}
// Starts from mode 16 with the lower zone, so allocator tests vary only the voices. The tests pair
// polyphony 1 with modes 0, 1 and 2 (last, highest and lowest note) and larger counts mostly with
// 3, 4 and 5.
qc4::MidiSettings VoiceSettings(uint64_t polyphony, int32_t voiceMode) {
    qc4::MidiSettings s = Settings();
    s.polyphony = polyphony;
    s.voiceMode = voiceMode;
    return s;
}

// Notices are a bit mask with one bit for each enum value. Taking them also clears them, so a test
// can first discard what is pending and then compare the mask with exactly the bit it expects.
const uint32_t kDropped = 1u << uint32_t(qc4::AudioNotice::kMidiEventDropped);

// --- What a full output carries ------------------------------------------------------------

// Lanes wait apart; a full store gives a note-off the place of the oldest waiting event that is
// no note-off, and gives up anything else, with the notice.
TEST(MidiRoadCarry, LanesWaitApartAndAFullStoreKeepsTheNoteOffs) {
    // Four places shared by both lanes, small enough that a handful of events fills the store and
    // forces the choice of what to give up.
    qc4::MidiCarry<4> carry;
    qc4::OutputMidi outs[2];
    const auto put = [&](size_t lane, const Ev& e) { carry.Put(lane, outs[lane], qc4::MidiEvent{e.message, e.extra}); };
    // Fills lane 0 to its 100 events. All of them fit, so nothing waits yet and the store is still
    // empty afterwards.
    for (int i = 0; i < 100; ++i) put(0, Cc(0, 1, i));
    EXPECT_TRUE(carry.Empty());
    qc4::TakeAudioNotices();
    // With the output full, these four take all four places. The velocity-0 note-on among them
    // counts as a note-off, so only the first, second and fourth may be pushed out later.
    for (const Ev& e : {On(0, 60, 100), Cc(0, 7, 1), On(0, 60, 0), On(0, 61, 100)}) put(0, e);
    put(1, Cc(0, 7, 9));
    EXPECT_EQ(Read(outs[1]), (Events{Cc(0, 7, 9)})) << "lane 1 does not wait for lane 0";
    EXPECT_EQ(carry.Count(), 4u);
    EXPECT_EQ(qc4::TakeAudioNotices(), 0u);
    put(0, Cc(0, 7, 2));
    EXPECT_EQ(qc4::TakeAudioNotices(), kDropped) << "a controller change finds no room";
    // Key 61's release takes the place of the oldest event that is no note-off, the note-on of key
    // 60; the release of 62 then takes that of the controller change. What stays, oldest first, is
    // the release of 60, the note-on of 61 and the two new releases.
    put(0, NoteOff(0, 61, 64));
    put(0, NoteOff(0, 62, 64));
    EXPECT_EQ(qc4::TakeAudioNotices(), kDropped) << "the note-offs took the note-on's and the change's places";
    EXPECT_EQ(carry.Waiting(0), 4u);
    EXPECT_EQ(carry.Waiting(1), 0u);

    for (qc4::OutputMidi& o : outs) o.Clear();
    // Lane 1 has nothing waiting, so this goes straight to its output even though lane 0 still
    // holds four events. Deliver must then leave it there and add nothing.
    put(1, Cc(0, 7, 10));
    carry.Deliver([&](size_t lane) -> qc4::OutputMidi& { return outs[lane]; });
    EXPECT_EQ(Read(outs[0]), (Events{On(0, 60, 0), On(0, 61, 100), NoteOff(0, 61, 64), NoteOff(0, 62, 64)}));
    EXPECT_EQ(Read(outs[1]), (Events{Cc(0, 7, 10)}));
    EXPECT_TRUE(carry.Empty());
    put(0, Cc(0, 1, 1));
    // Four delivered events plus this one make 5, which shows it was written at once and not put
    // back into the store.
    EXPECT_EQ(outs[0].count, 5u) << "with nothing waiting, an event goes straight out";
}

// --- MIDI input merge -----------------------------------------------------------------------

TEST(MidiRoadMerge, HostEventsFirstThenKeyboardUnchanged) {
    qc4::MidiMerge<2> merge(48000.0f);
    qc4::OutputMidi host, keyboard;
    merge.inputs[0].producer = &host;

    // The second word is an arbitrary pattern: the merge has to copy it as it is and not interpret
    // it.
    Fill(host, {On(0, 60, 100, 0xdeadbeef), Cc(1, 7, 30)});
    merge.Process(24);
    EXPECT_EQ(Read(merge.out), (Events{On(0, 60, 100, 0xdeadbeef), Cc(1, 7, 30)})) << "unconnected keyboard";

    merge.inputs[1].producer = &keyboard;
    Fill(host, {On(0, 60, 100)});
    Fill(keyboard, {On(0, 48, 90), On(0, 50, 90)});
    merge.Process(24);
    EXPECT_EQ(Read(merge.out), (Events{On(0, 60, 100), On(0, 48, 90), On(0, 50, 90)}));

    Fill(host, {});
    Fill(keyboard, {});
    merge.Process(24);
    EXPECT_TRUE(Read(merge.out).empty()) << "the previous block's events must not linger";
}

// --- Master tuner ---------------------------------------------------------------------------

struct TuningCase {
    uint8_t note;
    float pitch;
    // The offset is in octaves, log2 of the wanted pitch over the note's equal-tempered pitch at A
    // = 440 Hz. Note 60 is nine semitones below 69, so asking for 440 Hz there gives 9 / 12 =
    // 0.75; 442 Hz at note 69 gives about 0.0065.
    float expected;
    float tolerance;
};

TEST(MidiRoadTuner, OffsetPutsReferenceNoteAtReferencePitch) {
    const TuningCase cases[] = {
        {60, 440.0f, 0.75f, 1e-6f},
        {60, 261.62558f, 0.0f, 1e-6f},
        {69, 442.0f, 0.0065384f, 1e-5f},
        {72, 523.2511f, 0.0f, 1e-6f},
        {57, 220.0f, 0.0f, 1e-6f},
    };
    for (const TuningCase& c : cases) {
        // A new tuner for each case, because a rejected pitch leaves the previous tuning in force
        // and a failing case could otherwise pass on the value of the one before.
        qc4::MidiNoteTuner tuner(48000.0f);
        qc4::OutputMidi src;
        tuner.in.producer = &src;
        qc4::MidiSettings s;
        s.referenceNote = c.note;
        s.referencePitch = c.pitch;
        tuner.SetMidiSettings(s);
        // The note played is not the reference note of any case: the reference sets one offset
        // that applies to every key alike.
        Fill(src, {On(0, 64, 100)});
        tuner.Process(24);
        ASSERT_EQ(tuner.out.count, 1u);
        EXPECT_NEAR(FloatOf(tuner.out.events[0].extra), c.expected, c.tolerance)
            << "note " << int(c.note) << " at " << c.pitch;
    }
}

TEST(MidiRoadTuner, DefaultTuningIsNotExactlyZero) {
    // 69 at 440 Hz comes out a few 1e-8 below zero in single precision.
    const float offset = qc4::MidiNoteTuner::TuningOffset(69, 440.0f);
    // Pins the rounding residue. A test that plays notes with default tuning can't expect a second
    // word of zero; it has to allow a tolerance or call TuningOffset itself.
    EXPECT_NE(offset, 0.0f);
    EXPECT_LT(std::fabs(offset), 1e-6f);
}

TEST(MidiRoadTuner, OnlySoundingNoteOnsAreTuned) {
    qc4::MidiNoteTuner tuner(48000.0f);
    qc4::OutputMidi src;
    tuner.in.producer = &src;
    qc4::MidiSettings s;
    s.referenceNote = 60;
    s.referencePitch = 440.0f;
    tuner.SetMidiSettings(s);

    // Bit patterns that are no ordinary floats must survive untouched.
    const uint32_t signalingNan = 0x7f800001u, denormal = 0x00000005u;
    // Just the first and sixth events are note-ons with a velocity above 0. The others are the
    // near misses: a velocity-0 note-on, a real note-off, a controller, a pitch bend and a system
    // message, whose second words must stay as they are.
    const Events in = {On(0, 60, 100),           On(0, 60, 0, signalingNan), NoteOff(3, 60, 40),
                       Cc(2, 1, 64),             Msg(0xe0, 0, 64, denormal), On(1, 62, 1, Bits(0.25f)),
                       Msg(0xf8, 0, 0, 0x1234)};
    Fill(src, in);
    tuner.Process(24);
    const Events out = Read(tuner.out);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i].message, in[i].message) << i;
    EXPECT_NEAR(FloatOf(out[0].extra), 0.75f, 1e-6f);
    // Compared as integers, since a NaN never equals itself as a float and its exact payload is
    // what has to survive.
    EXPECT_EQ(out[1].extra, signalingNan);
    EXPECT_EQ(out[2].extra, 0u);
    EXPECT_EQ(out[3].extra, 0u);
    EXPECT_EQ(out[4].extra, denormal);
    // An offset already in the event is added to, not replaced: 0.25 plus about 0.75 gives about 1
    // octave. Exact equality holds because both sides do the same single-precision sum.
    EXPECT_EQ(FloatOf(out[5].extra), 0.25f + qc4::MidiNoteTuner::TuningOffset(60, 440.0f));
    EXPECT_EQ(out[6].extra, 0x1234u);
}

TEST(MidiRoadTuner, PitchWithoutLogarithmKeepsThePreviousTuning) {
    qc4::MidiNoteTuner tuner(48000.0f);
    qc4::OutputMidi src;
    tuner.in.producer = &src;
    qc4::MidiSettings good;
    good.referenceNote = 60;
    good.referencePitch = 440.0f;
    tuner.SetMidiSettings(good);

    // The logarithm gives minus infinity for both zeros, NaN for the negative pitch and for NaN,
    // and infinity for infinity, so none of these yields a usable offset.
    const float bad[] = {0.0f, -0.0f, -440.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (float pitch : bad) {
        qc4::MidiSettings s;
        // The note changes along with the bad pitch on purpose. If the tuner took the new note and
        // kept the old 440 Hz, the offset would fall to about 0; staying at 0.75 proves that the
        // whole tuning is left alone.
        s.referenceNote = 69;
        s.referencePitch = pitch;
        tuner.SetMidiSettings(s);
        Fill(src, {On(0, 60, 100)});
        tuner.Process(24);
        ASSERT_EQ(tuner.out.count, 1u);
        const float offset = FloatOf(tuner.out.events[0].extra);
        EXPECT_TRUE(std::isfinite(offset)) << pitch;
        EXPECT_NEAR(offset, 0.75f, 1e-6f) << pitch;
    }
}

TEST(MidiRoadTuner, HundredInHundredOut) {
    qc4::MidiNoteTuner tuner(48000.0f);
    qc4::OutputMidi src;
    tuner.in.producer = &src;
    Events in;
    // Velocities run from 1 to 100, so every event is a sounding note-on that gets tuned, and the
    // block is exactly as full as an output can be.
    for (int i = 0; i < 100; ++i) in.push_back(On(i % 16, i, 1 + i));
    Fill(src, in);
    testsupport::StderrCapture capture;
    tuner.Process(24);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(tuner.out.count, 100u);
}

// --- MPE preprocessor -----------------------------------------------------------------------

struct CleanCase {
    const char* name;
    qc4::MidiSettings settings;
    std::vector<Events> blocks;     // input of each block
    std::vector<Events> expected;   // output of each block
};

// What MPE mode sends when the master pedal comes up: the pedal change goes out on all 16 channels
// in order, and the held note ends right after its own channel's change. For channel 3 that is 17
// events with the release in fifth place.
Events SustainReleaseAllChannels(int noteChannel, int note) {
    Events e;
    for (int d = 0; d < 16; ++d) {
        e.push_back(Cc(d, 64, 0));
        if (d == noteChannel) e.push_back(On(d, note, 0));
    }
    return e;
}

TEST(MidiRoadPreprocessor, EventSequences) {
    // A pedal press is swallowed; only its release is passed on, followed by the ends of the notes
    // it held. The upper zone is mirrored as 15 minus the channel: 15 becomes 0, 14 becomes 1 and
    // 0 becomes 15, which 14 members no longer cover. A release for a key that is not sounding
    // gives nothing, and a second strike first ends the first.
    const CleanCase cases[] = {
        {"OneChannelModeKeepsOnlyItsChannelAndSystem",
         Settings(3),
         {{On(3, 60, 100), On(4, 60, 100), Cc(3, 7, 50), Cc(0, 7, 50), Msg(0xf8, 0, 0), Msg(0x05, 1, 2)}},
         {{On(3, 60, 100), Cc(3, 7, 50), Msg(0xf8, 0, 0), Msg(0x05, 1, 2)}}},
        {"MpeMasterChannelPassesMemberPressureAndPedalDropped",
         Settings(17),
         {{On(0, 60, 90), KeyPressure(5, 60, 30), Cc(5, 64, 127), KeyPressure(0, 60, 30), On(5, 62, 90),
           NoteOff(5, 62, 40)}},
         {{On(0, 60, 90), KeyPressure(0, 60, 30), On(5, 62, 90), NoteOff(5, 62, 40)}}},
        {"UpperZoneMapsOntoLowerLayout",
         Settings(17, 1, 15),
         {{On(15, 60, 90), On(14, 62, 90), On(0, 64, 90)}},
         {{On(0, 60, 90), On(1, 62, 90), On(15, 64, 90)}}},
        {"UpperZoneDropsChannelsBeyondMemberCount",
         Settings(17, 1, 14),
         {{On(15, 60, 90), On(0, 64, 90), On(1, 65, 90)}},
         {{On(0, 60, 90), On(14, 65, 90)}}},
        {"SecondNoteOnGetsNoteOffFirst",
         Settings(16),
         {{On(2, 60, 100), On(2, 60, 80)}},
         {{On(2, 60, 100), On(2, 60, 0), On(2, 60, 80)}}},
        {"NoteOffForSilentKeyIsDropped", Settings(16), {{NoteOff(0, 60, 64), On(0, 61, 0)}}, {{}}},
        {"NoteOffPassesAsReceived",
         Settings(16),
         {{On(4, 60, 100), NoteOff(4, 60, 33), On(4, 61, 100), On(4, 61, 0)}},
         {{On(4, 60, 100), NoteOff(4, 60, 33), On(4, 61, 100), On(4, 61, 0)}}},
        {"SustainHoldsNoteUntilPedalUp",
         Settings(16),
         {{Cc(0, 64, 127)}, {On(0, 60, 100)}, {NoteOff(0, 60, 40)}, {Cc(0, 64, 0)}},
         {{}, {On(0, 60, 100)}, {}, {Cc(0, 64, 0), On(0, 60, 0)}}},
        {"RestrikeUnderPedalEndsTheSustainedNote",
         Settings(16),
         {{Cc(0, 64, 127), On(0, 60, 100), NoteOff(0, 60, 64), On(0, 60, 80)}, {Cc(0, 64, 0)}},
         {{On(0, 60, 100), On(0, 60, 0), On(0, 60, 80)}, {Cc(0, 64, 0)}}},
        {"PedalOnOneChannelLeavesOthersAlone",
         Settings(16),
         {{Cc(1, 64, 127), On(1, 60, 100), On(2, 62, 100), NoteOff(1, 60, 64), NoteOff(2, 62, 64)},
          {Cc(1, 64, 0)}},
         {{On(1, 60, 100), On(2, 62, 100), NoteOff(2, 62, 64)}, {Cc(1, 64, 0), On(1, 60, 0)}}},
        {"AllNotesOffWaitsForThePedal",
         Settings(16),
         {{Cc(0, 64, 127), On(0, 60, 100)}, {Cc(0, 123, 0)}, {Cc(0, 64, 0)}},
         {{On(0, 60, 100)}, {}, {Cc(0, 64, 0), On(0, 60, 0)}}},
        {"AllSoundOffReleasesNoteAndPedalAtOnce",
         Settings(16),
         {{Cc(0, 64, 127), On(0, 60, 100), On(0, 64, 100)}, {Cc(0, 120, 0)}, {Cc(0, 64, 0)}},
         {{On(0, 60, 100), On(0, 64, 100)}, {On(0, 60, 0), Cc(0, 64, 0), On(0, 64, 0)}, {}}},
        {"AllNotesOffWithoutPedalReleasesHeldKeys",
         Settings(16),
         {{On(3, 60, 100), On(4, 62, 100)}, {Cc(3, 123, 0), NoteOff(3, 60, 64)}},
         {{On(3, 60, 100), On(4, 62, 100)}, {On(3, 60, 0)}}},
        {"MpePedalOnMasterHoldsEveryChannel",
         Settings(17),
         {{Cc(0, 64, 127), On(3, 60, 100), NoteOff(3, 60, 64)}, {Cc(0, 64, 0)}},
         {{On(3, 60, 100)}, SustainReleaseAllChannels(3, 60)}},
        {"MpeAllNotesOffOnMemberIsOneChannelOnMasterAll",
         Settings(17),
         {{On(1, 60, 100), On(2, 62, 100)}, {Cc(2, 123, 0)}, {Cc(0, 123, 0)}},
         {{On(1, 60, 100), On(2, 62, 100)}, {On(2, 62, 0)}, {On(1, 60, 0)}}},
        {"DataBytesClampTo127",
         Settings(16),
         {{Msg(0x90, 200, 200), Msg(0xf0, 0x85, 0x90)}},
         {{On(0, 127, 127), Msg(0xf0, 127, 127)}}},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One preprocessor lives through all blocks of a case, as pedals and held keys must carry
        // over from block to block, and none of that may leak into the next case.
        qc4::MpeRawToClean clean(48000.0f);
        qc4::OutputMidi src;
        clean.in.producer = &src;
        clean.SetMidiSettings(c.settings);
        // Stops the test before the loop would index past a table row whose expected list is too
        // short.
        ASSERT_EQ(c.blocks.size(), c.expected.size());
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            Fill(src, c.blocks[b]);
            clean.Process(24);
            EXPECT_EQ(Read(clean.out), c.expected[b]) << "block " << b;
        }
    }
}

TEST(MidiRoadPreprocessor, FourthByteAndSecondWordTravelWithPassedEvents) {
    qc4::MpeRawToClean clean(48000.0f);
    qc4::OutputMidi src;
    clean.in.producer = &src;
    // The second data byte is 0x85, that is 133, and must come out as 127 while the top byte and
    // the second word stay as given. Clamping must therefore touch the data bytes alone.
    const Ev cc{0x7f000000u | qc4::MidiEvent::Pack(0xb2, 1, 0x85), 0x1234};
    Fill(src, {cc, On(2, 60, 100, Bits(0.5f))});
    clean.Process(24);
    EXPECT_EQ(Read(clean.out),
              (Events{Ev{0x7f000000u | qc4::MidiEvent::Pack(0xb2, 1, 127), 0x1234}, On(2, 60, 100, Bits(0.5f))}));
}

TEST(MidiRoadPreprocessor, SettingsChangeReleasesEverythingNextBlock) {
    struct Change {
        const char* name;
        qc4::MidiSettings next;
        bool flushes;
    };
    // Each row is compared with mode 16, zone 0 and 12 members set below. A lower member count
    // releases everything, a higher one does not, and setting the same values again must not cut
    // notes off.
    const Change changes[] = {
        {"ModeTo17", Settings(17, 0, 12), true},
        {"ZoneTo1", Settings(16, 1, 12), true},
        {"FewerMembers", Settings(16, 0, 10), true},
        {"SameSettings", Settings(16, 0, 12), false},
        {"MoreMembersIsNoChange", Settings(16, 0, 15), false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        qc4::MpeRawToClean clean(48000.0f);
        qc4::OutputMidi src;
        clean.in.producer = &src;
        clean.SetMidiSettings(Settings(16, 0, 12));
        // Leaves two kinds of debt: key 60 on channel 1, already released but held by the pedal,
        // and key 70 on channel 5, still down. A flush has to end both.
        Fill(src, {Cc(1, 64, 127), On(1, 60, 100), On(5, 70, 100), NoteOff(1, 60, 64)});
        clean.Process(24);
        clean.SetMidiSettings(c.next);
        Fill(src, {Cc(9, 7, 1)});
        clean.Process(24);
        // The flush goes channel by channel, each note's release before its channel's pedal
        // change, and all of it comes ahead of the block's own event. Otherwise a note struck in
        // that block could be ended by the old settings' releases.
        const Events expected = c.flushes ? Events{On(1, 60, 0), Cc(1, 64, 0), On(5, 70, 0), Cc(9, 7, 1)}
                                          : Events{Cc(9, 7, 1)};
        EXPECT_EQ(Read(clean.out), expected);
    }
}

TEST(MidiRoadPreprocessor, ResetFlushesLikeASettingsChange) {
    qc4::MpeRawToClean clean(48000.0f);
    qc4::OutputMidi src;
    clean.in.producer = &src;
    Fill(src, {On(0, 60, 100)});
    clean.Process(24);
    clean.Reset();
    Fill(src, {});
    clean.Process(24);
    EXPECT_EQ(Read(clean.out), (Events{On(0, 60, 0)}));
    // The same empty input again: the release is owed once and must not be repeated.
    clean.Process(24);
    EXPECT_TRUE(Read(clean.out).empty());
}

TEST(MidiRoadPreprocessor, InvalidModeIsReportedAndActsLikeAllChannels) {
    qc4::MpeRawToClean clean(48000.0f);
    qc4::OutputMidi src;
    clean.in.producer = &src;
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    testsupport::StderrCapture capture;
    clean.SetMidiSettings(Settings(20));
    // Settings reach the DSP on the audio thread: the engine says it, from the raised notice.
    EXPECT_EQ(capture.Text(), "");
    qc4::AudioNoticeArgs args[size_t(qc4::AudioNotice::kNoticeCount)];
    // Exactly one bit is expected, so an additional notice would fail here too. The arguments are
    // taken in the same call and carry the rejected value 20 into the formatted line.
    EXPECT_EQ(qc4::TakeAudioNotices(args), 1u << uint32_t(qc4::AudioNotice::kInvalidMidiMode));
    char line[96];
    qc4::FormatAudioNotice(qc4::AudioNotice::kInvalidMidiMode, args[size_t(qc4::AudioNotice::kInvalidMidiMode)], line,
                           sizeof line);
    EXPECT_STREQ(line, "qc4::MidiSettings::GetMidiMode: invalid midiMode 20\n");
    // Tells mode 16 from its neighbours: a one-channel mode would drop one of the two notes, and
    // MPE would drop the pressure on channel 9. The pedal change is swallowed as usual and shows
    // only in IsSustained, for channel 9 and not for 10.
    Fill(src, {On(0, 60, 100), On(9, 61, 100), KeyPressure(9, 61, 5), Cc(9, 64, 127)});
    clean.Process(24);
    EXPECT_EQ(Read(clean.out), (Events{On(0, 60, 100), On(9, 61, 100), KeyPressure(9, 61, 5)}));
    EXPECT_TRUE(clean.IsSustained(9));
    EXPECT_FALSE(clean.IsSustained(10));
}

TEST(MidiRoadPreprocessor, MemberCountIsClampedToOneThroughFifteen) {
    qc4::MpeRawToClean clean(48000.0f);
    const std::pair<uint64_t, uint64_t> counts[] = {{0, 1}, {1, 1}, {7, 7}, {15, 15}, {16, 15}, {1000, 15}};
    for (auto [given, stored] : counts) {
        // The same object takes every count in turn, so each value must replace the last one,
        // including the step back from 15 given to 16 given, which stores 15 again.
        clean.SetMidiSettings(Settings(17, 0, given));
        EXPECT_EQ(clean.GetMemberChannelCount(), stored) << given;
    }
}

// --- MPE voice allocator --------------------------------------------------------------------

using VoiceEvents = std::map<size_t, Events>;   // voices not listed must stay empty

struct AllocCase {
    const char* name;
    uint64_t polyphony;
    int32_t voiceMode;
    std::vector<Events> blocks;
    std::vector<VoiceEvents> expected;
};

// Walks all outputs up to the maximum and not just the voices in use, so an event that strays to a
// voice the table leaves out fails the test.
void ExpectVoices(const qc4::MpePolyphonyManager& alloc, const VoiceEvents& expected, size_t block) {
    for (size_t v = 0; v < alloc.GetMaxPolyphony(); ++v) {
        auto it = expected.find(v);
        EXPECT_EQ(Read(alloc.outputs[v]), it == expected.end() ? Events{} : it->second)
            << "block " << block << ", voice " << v;
    }
}

TEST(MidiRoadAllocator, EventSequences) {
    // Marks key 60 in the mono case. When 64 is released, 60 returns with its own offset but with
    // velocity 80, that of the latest strike, and the expected event shows both.
    const float c4Offset = 0.5f;
    // A steal writes the old note's release and then the new note-on to the same voice. In mode 5
    // the third strike of key 60 goes to voice 0, the longer released of its two earlier voices,
    // though voices 2 and 3 were never used. In mode 3 with voices 1 and 2 busy the search goes
    // from 1 on to 3, then wraps to 0.
    const AllocCase cases[] = {
        {"Mode5FourNotesFourVoicesFifthStealsOldest",
         4,
         5,
         {{On(0, 60, 100), On(0, 62, 100), On(0, 64, 100), On(0, 65, 100)}, {On(0, 67, 90)}},
         {{{0, {On(0, 60, 100)}}, {1, {On(0, 62, 100)}}, {2, {On(0, 64, 100)}}, {3, {On(0, 65, 100)}}},
          {{0, {On(0, 60, 0), On(0, 67, 90)}}}}},
        {"Mode5RepeatedNoteTakesFreshVoiceThenOldestReleased",
         4,
         5,
         {{On(0, 60, 100)}, {On(0, 60, 0)}, {On(0, 60, 101)}, {On(0, 60, 0)}, {On(0, 60, 102)}},
         {{{0, {On(0, 60, 100)}}},
          {{0, {On(0, 60, 0)}}},
          {{1, {On(0, 60, 101)}}},
          {{1, {On(0, 60, 0)}}},
          {{0, {On(0, 60, 102)}}}}},
        {"Mode5SameNoteOtherChannelIsAnotherNote",
         4,
         5,
         {{On(0, 60, 100), On(1, 60, 100)}, {On(1, 60, 0)}},
         {{{0, {On(0, 60, 100)}}, {1, {On(1, 60, 100)}}}, {{1, {On(1, 60, 0)}}}}},
        {"Mode4ReusesTheVoiceThatPlayedTheNote",
         4,
         4,
         {{On(0, 60, 100), On(0, 62, 100)}, {On(0, 60, 0)}, {On(0, 60, 90)}},
         {{{0, {On(0, 60, 100)}}, {1, {On(0, 62, 100)}}}, {{0, {On(0, 60, 0)}}}, {{0, {On(0, 60, 90)}}}}},
        {"Mode3RoundRobinSkipsBusyVoices",
         4,
         3,
         {{On(0, 60, 1), On(0, 61, 1), On(0, 62, 1), On(0, 63, 1)},
          {On(0, 64, 1)},
          {On(0, 64, 0), On(0, 63, 0)},
          {On(0, 65, 1)},
          {On(0, 66, 1)}},
         {{{0, {On(0, 60, 1)}}, {1, {On(0, 61, 1)}}, {2, {On(0, 62, 1)}}, {3, {On(0, 63, 1)}}},
          {{0, {On(0, 60, 0), On(0, 64, 1)}}},
          {{0, {On(0, 64, 0)}}, {3, {On(0, 63, 0)}}},
          {{3, {On(0, 65, 1)}}},
          {{0, {On(0, 66, 1)}}}}},
        {"ReleaseVelocity64IsAZeroVelocityNoteOn",
         4,
         5,
         {{On(0, 60, 100), On(0, 62, 100)}, {NoteOff(0, 60, 64), NoteOff(0, 62, 30)}},
         {{{0, {On(0, 60, 100)}}, {1, {On(0, 62, 100)}}}, {{0, {On(0, 60, 0)}}, {1, {NoteOff(0, 62, 30)}}}}},
        {"ControllersToAllPressureToHolders",
         4,
         5,
         {{On(0, 60, 100), On(0, 62, 100)}, {Cc(0, 1, 50), KeyPressure(5, 62, 40), Msg(0xe3, 0, 64)}},
         {{{0, {On(0, 60, 100)}}, {1, {On(0, 62, 100)}}},
          {{0, {Cc(0, 1, 50), Msg(0xe3, 0, 64)}},
           {1, {Cc(0, 1, 50), KeyPressure(5, 62, 40), Msg(0xe3, 0, 64)}},
           {2, {Cc(0, 1, 50), Msg(0xe3, 0, 64)}},
           {3, {Cc(0, 1, 50), Msg(0xe3, 0, 64)}}}}},
        {"MonoLastNoteWinsAndReturns",
         1,
         0,
         {{On(0, 60, 100, Bits(c4Offset))}, {On(0, 64, 80)}, {NoteOff(0, 64, 64)}, {On(0, 60, 0)}},
         {{{0, {On(0, 60, 100, Bits(c4Offset))}}},
          {{0, {On(0, 60, 0), On(0, 64, 80)}}},
          {{0, {NoteOff(0, 64, 64), On(0, 60, 80, Bits(c4Offset))}}},
          {{0, {On(0, 60, 0)}}}}},
        {"MonoReleasingAHiddenNoteWritesNothing",
         1,
         0,
         {{On(0, 60, 100), On(0, 64, 80)}, {NoteOff(0, 60, 64)}, {NoteOff(0, 64, 64)}},
         {{{0, {On(0, 60, 100), On(0, 60, 0), On(0, 64, 80)}}}, {}, {{0, {NoteOff(0, 64, 64)}}}}},
        {"MonoPressureFollowsCurrentChannel",
         1,
         0,
         {{On(2, 60, 100), KeyPressure(2, 99, 10), KeyPressure(3, 60, 10)}},
         {{{0, {On(2, 60, 100), KeyPressure(2, 99, 10)}}}}},
        {"MonoHighestPlaysHighest",
         1,
         1,
         {{On(0, 60, 100)}, {On(0, 72, 90)}, {On(0, 48, 70)}, {On(0, 72, 0)}, {On(0, 60, 0)}, {On(0, 48, 0)}},
         {{{0, {On(0, 60, 100)}}},
          {{0, {On(0, 60, 0), On(0, 72, 90)}}},
          {},
          {{0, {On(0, 72, 0), On(0, 60, 70)}}},
          {{0, {On(0, 60, 0), On(0, 48, 70)}}},
          {{0, {On(0, 48, 0)}}}}},
        {"MonoLowestPlaysLowestAndNeverLeavesANoteHanging",
         1,
         2,
         {{On(0, 60, 100)}, {On(0, 72, 90)}, {On(0, 72, 0)}, {On(0, 60, 0)}},
         {{{0, {On(0, 60, 100)}}}, {}, {}, {{0, {On(0, 60, 0)}}}}},
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new allocator for each case: voice ages, the round-robin position and the mono ring
        // all steer where the next note goes, so leftovers from another case would change the
        // result.
        qc4::MpePolyphonyManager alloc(48000.0f);
        qc4::OutputMidi src;
        alloc.in.producer = &src;
        alloc.SetMidiSettings(VoiceSettings(c.polyphony, c.voiceMode));
        ASSERT_EQ(c.blocks.size(), c.expected.size());
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            Fill(src, c.blocks[b]);
            alloc.Process(24);
            ExpectVoices(alloc, c.expected[b], b);
        }
    }
}

TEST(MidiRoadAllocator, RoundRobinIndexAfterSkippingBusyVoices) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    alloc.SetMidiSettings(VoiceSettings(4, 3));
    for (const Events& block : std::vector<Events>{{On(0, 60, 1), On(0, 61, 1), On(0, 62, 1), On(0, 63, 1)},
                                                  {On(0, 64, 1)},
                                                  {On(0, 64, 0), On(0, 63, 0)}}) {
        Fill(src, block);
        alloc.Process(24);
    }
    // Four notes bring the index round to 0, and the fifth steals voice 0 and moves it to 1.
    // Releases leave the index where it is.
    ASSERT_EQ(alloc.GetRoundRobinIndex(), 1u);   // voices 1 and 2 busy
    Fill(src, {On(0, 65, 1)});
    alloc.Process(24);
    EXPECT_EQ(Read(alloc.outputs[3]), (Events{On(0, 65, 1)}));
    // Voice 3 was taken after skipping 1 and 2, and the index moves on from the voice used, not
    // from where the search began: 3 + 1 wraps to 0.
    EXPECT_EQ(alloc.GetRoundRobinIndex(), 0u);
}

TEST(MidiRoadAllocator, MonoRingForgetsTheNoteASeventeenthOverwrites) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    alloc.SetMidiSettings(VoiceSettings(1, 0));
    Events hold;
    // Seventeen keys for a ring that remembers 16, so 56 takes the place of 40. The block puts out
    // 17 note-ons and 16 releases, well below the 100 an output holds, so nothing is carried over.
    for (int n = 40; n <= 56; ++n) hold.push_back(On(0, n, 100));
    Fill(src, hold);
    alloc.Process(24);
    // Releasing from the top returns to the note below, down to 41; 40 was overwritten.
    for (int n = 56; n > 41; --n) {
        Fill(src, {On(0, n, 0)});
        alloc.Process(24);
        EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, n, 0), On(0, n - 1, 100)})) << n;
    }
    // Key 40 was struck first and is still held, but it is forgotten: the voice ends on 41's
    // release with no note-on after it.
    Fill(src, {On(0, 41, 0)});
    alloc.Process(24);
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, 41, 0)}));
}

TEST(MidiRoadAllocator, SettingsNormalisation) {
    struct Row {
        uint64_t maxPolyphony, polyphony;
        int32_t mode;
        uint64_t expectP;
        uint32_t expectMode;
    };
    // Polyphony is brought into 1 to the maximum: 0 gives 1, and 200 gives 88. With one voice,
    // modes 4, 5 and 9 become 0 while 2 stays; with several, modes 9 and -1 become 4, yet mode 1
    // is kept.
    const Row rows[] = {
        {16, 0, 5, 1, 0},  {16, 32, 5, 16, 5}, {88, 32, 5, 32, 5}, {88, 200, 3, 88, 3}, {16, 4, 1, 4, 1},
        {16, 1, 2, 1, 2},  {16, 1, 4, 1, 0},   {16, 4, 9, 4, 4},   {16, 1, 9, 1, 0},    {16, 4, -1, 4, 4},
    };
    for (const Row& r : rows) {
        qc4::MpePolyphonyManager alloc(48000.0f, r.maxPolyphony);
        alloc.SetMidiSettings(VoiceSettings(r.polyphony, r.mode));
        EXPECT_EQ(alloc.GetPolyphony(), r.expectP) << r.maxPolyphony << " " << r.polyphony << " " << r.mode;
        EXPECT_EQ(alloc.GetVoiceMode(), r.expectMode) << r.maxPolyphony << " " << r.polyphony << " " << r.mode;
    }
}

TEST(MidiRoadAllocator, MaximumOutsideRangeIsReportedAndClamped) {
    const std::pair<uint64_t, uint64_t> rows[] = {{0, 1}, {89, 88}, {1000, 88}};
    for (auto [given, clamped] : rows) {
        // Set up before the allocator because the message is written by its constructor, and anew
        // for each row so that the text holds one message only.
        testsupport::StderrCapture capture;
        qc4::MpePolyphonyManager alloc(48000.0f, given);
        EXPECT_EQ(capture.Text(), "MpePolyphonyManager error: maxPolyphony must be between 1 and qc4::kMaxPolyphony (88), got " +
                                      std::to_string(given) + ".\n");
        EXPECT_EQ(alloc.GetMaxPolyphony(), clamped);
        EXPECT_LE(alloc.GetPolyphony(), clamped);
    }
}

TEST(MidiRoadAllocator, SmallMaximumNeverRoutesPastItsWriters) {
    // A maximum below the initial polyphony must not leave routing loops reaching null writers.
    qc4::MpePolyphonyManager alloc(48000.0f, 2);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    Fill(src, {Cc(0, 1, 2), On(0, 60, 1), On(0, 61, 1), On(0, 62, 1)});
    alloc.Process(24);
    // The third note steals voice 0, as only two voices exist, and the controller reaches both of
    // them. No settings are given here, so the polyphony at work is the one the constructor chose.
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{Cc(0, 1, 2), On(0, 60, 1), On(0, 60, 0), On(0, 62, 1)}));
    EXPECT_EQ(Read(alloc.outputs[1]), (Events{Cc(0, 1, 2), On(0, 61, 1)}));
    EXPECT_EQ(alloc.outputs[2].count, 0u);
}

TEST(MidiRoadAllocator, SettingsChangeSilencesSoundingVoicesNextBlock) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    alloc.SetMidiSettings(VoiceSettings(8, 5));
    Fill(src, {On(0, 60, 100), On(1, 62, 100), On(2, 64, 100)});
    alloc.Process(24);
    // The change itself writes nothing. The releases come out in the next Process, each on the
    // voice that was sounding, and on voice 0 ahead of the new mono note, which would otherwise be
    // ended at once.
    alloc.SetMidiSettings(VoiceSettings(1, 0));
    Fill(src, {On(0, 70, 90)});
    alloc.Process(24);
    ExpectVoices(alloc, {{0, {On(0, 60, 0), On(0, 70, 90)}}, {1, {On(1, 62, 0)}}, {2, {On(2, 64, 0)}}}, 1);

    // Back to polyphony: the mono note is released on voice 0.
    alloc.SetMidiSettings(VoiceSettings(8, 5));
    Fill(src, {});
    alloc.Process(24);
    ExpectVoices(alloc, {{0, {On(0, 70, 0)}}}, 2);
    EXPECT_EQ(alloc.GetActiveVoiceCount(), 0u);
}

TEST(MidiRoadAllocator, ResetLeavesVoicesSilentWithoutNoteOffs) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    alloc.SetMidiSettings(VoiceSettings(4, 5));
    Fill(src, {On(0, 60, 100), On(0, 62, 100)});
    alloc.Process(24);
    // Unlike the preprocessor's reset, this owes no releases: the next block holds just its own
    // note-on.
    alloc.Reset();
    Fill(src, {On(0, 64, 100)});
    alloc.Process(24);
    // Released voices keep their age: the never-used voice 2 is the oldest free one.
    ExpectVoices(alloc, {{2, {On(0, 64, 100)}}}, 1);
    EXPECT_EQ(alloc.GetActiveVoiceCount(), 1u);
}

TEST(MidiRoadAllocator, WritesOutsideProcessAreRefused) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    alloc.SetMidiSettings(VoiceSettings(4, 5));
    testsupport::StderrCapture capture;
    // Event outputs can be written only while Process runs. Called from outside, both methods
    // report it and return, and the voice must not be marked active for a note that was never
    // sent.
    alloc.TurnVoiceOn(0, qc4::MidiEvent{qc4::MidiEvent::Pack(0x90, 60, 100), 0});
    alloc.WriteDelayedNoteOns();
    EXPECT_EQ(capture.Text(),
              "MpePolyphonyManager::CheckWritersArray failed when called from TurnVoiceOn in "
              "../quillcore4/modules/qc4_mpe_polyphony_manager\n"
              "MpePolyphonyManager::CheckWritersArray failed when called from WriteDelayedNoteOns in "
              "../quillcore4/modules/qc4_mpe_polyphony_manager\n");
    EXPECT_EQ(alloc.GetActiveVoiceCount(), 0u);
    EXPECT_FALSE(alloc.GetVoiceRecord(0).active);
}

TEST(MidiRoadAllocator, WhatFindsTheOutputFullOpensTheNextBlock) {
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi src;
    alloc.in.producer = &src;
    alloc.SetMidiSettings(VoiceSettings(2, 5));
    Fill(src, {On(0, 60, 100), On(0, 61, 100)});
    alloc.Process(24);

    // 99 controllers fill voice 0 up to the steal's note-off; the new note-on is the 101st.
    Events in;
    // Controllers go to both voices, so each gets 99 events. On voice 0 the release of the stolen
    // key 60 is the 100th and fills the output, which leaves the note-on of 62 to wait.
    for (int i = 0; i < 99; ++i) in.push_back(Cc(0, 1, i));
    in.push_back(On(0, 62, 100));
    Fill(src, in);
    qc4::TakeAudioNotices();
    testsupport::StderrCapture capture;
    alloc.Process(24);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(qc4::TakeAudioNotices(), 0u) << "nothing is lost";
    ASSERT_EQ(alloc.outputs[0].count, 100u);
    // The second word is replaced by 0 on the left, so only the message of the release is
    // compared.
    EXPECT_EQ((Ev{alloc.outputs[0].events[99].message, 0}), On(0, 60, 0));
    EXPECT_EQ(alloc.CarriedCount(), 1u);
    EXPECT_FALSE(alloc.StepChangesNothing()) << "a waiting event is a step to take";

    // The note-on comes first, then what the block brings; the other voice never waited.
    Fill(src, {On(0, 62, 0)});
    alloc.Process(24);
    // The release arrives in the same block as the late note-on and must follow it. In the other
    // order the key would stay on with nothing left to end it.
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, 62, 100), On(0, 62, 0)}));
    EXPECT_TRUE(alloc.outputs[1].count == 0);
    // Key 62 has ended, so the one active voice is voice 1, still holding key 61.
    EXPECT_EQ(alloc.GetActiveVoiceCount(), 1u);
    Fill(src, {});
    alloc.Process(24);
    EXPECT_TRUE(alloc.StepChangesNothing());

    // A reset leaves the voices silent and owing nothing, whatever waited.
    Fill(src, {On(0, 62, 100)});
    alloc.Process(24);
    in.back() = On(0, 63, 100);   // steals a voice again
    Fill(src, in);
    alloc.Process(24);
    ASSERT_EQ(alloc.CarriedCount(), 1u);
    // Drops the waiting note-on as well. Delivering it after the reset would start a note in a
    // voice the allocator regards as free.
    alloc.Reset();
    Fill(src, {});
    alloc.Process(24);
    EXPECT_EQ(alloc.CarriedCount(), 0u);
    EXPECT_TRUE(Read(alloc.outputs[0]).empty());
}

// What one host burst can owe, fed as the engine feeds it (at most kMaxMidi events a block):
// every note-off owed reaches the allocator's input, however many keys a pedal, an all-notes-off
// or a settings change releases at once, and nothing is lost.
TEST(MidiRoadPreprocessor, EveryOwedNoteOffArrivesWhateverAReleaseOwes) {
    enum class End { kPedalUp, kAllNotesOff, kAllSoundOff, kModeChange };
    struct Row {
        const char* name;
        uint64_t mode;
        int channels;   // keys struck on channels 0 ... channels - 1
        int keys;       // keys 0 ... keys - 1 on each
        bool pedal;     // pedal down first (on channel 0 in MPE mode, on every channel else)
        bool release;   // the keys released before the end
        End end;        // on channel 0 (every channel outside MPE mode)
    };
    const Row rows[] = {
        {"99 keys, pedal up", 16, 1, 99, true, true, End::kPedalUp},
        {"100 keys, pedal up", 16, 1, 100, true, true, End::kPedalUp},
        {"101 keys, pedal up", 16, 1, 101, true, true, End::kPedalUp},
        {"128 keys, pedal up", 16, 1, 128, true, true, End::kPedalUp},
        {"MPE: 99 keys, pedal up on the master", 17, 1, 99, true, true, End::kPedalUp},
        {"MPE: 128 keys on 16 channels, pedal up on the master", 17, 16, 128, true, true, End::kPedalUp},
        {"16 channels of 128 keys, pedal up on each", 16, 16, 128, true, true, End::kPedalUp},
        {"128 keys held, all notes off", 16, 1, 128, false, false, End::kAllNotesOff},
        {"128 keys held, all sound off", 16, 1, 128, false, false, End::kAllSoundOff},
        {"128 keys under the pedal, all sound off", 16, 1, 128, true, false, End::kAllSoundOff},
        {"MPE: 16 x 128 keys held, all notes off on the master", 17, 16, 128, false, false, End::kAllNotesOff},
        {"MPE: 16 x 128 keys under the pedal, all sound off on the master", 17, 16, 128, true, true,
         End::kAllSoundOff},
        {"16 x 128 keys held, a new MIDI mode", 16, 16, 128, false, false, End::kModeChange},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qc4::MpeRawToClean clean(48000.0f);
        qc4::OutputMidi src;
        clean.in.producer = &src;
        clean.SetMidiSettings(Settings(row.mode));
        Events script;
        // In MPE mode a pedal or all-off message on channel 0 acts on every channel, so one is
        // enough; in mode 16 each channel needs its own.
        const int endChannels = row.mode == 17 ? 1 : 16;
        if (row.pedal)
            for (int c = 0; c < endChannels; ++c) script.push_back(Cc(c, 64, 127));
        for (int c = 0; c < row.channels; ++c)
            for (int k = 0; k < row.keys; ++k) script.push_back(On(c, k, 100));
        if (row.release)
            for (int c = 0; c < row.channels; ++c)
                for (int k = 0; k < row.keys; ++k) script.push_back(NoteOff(c, k, 64));
        // Ends with controller 64 at 0, 123 or 120. A mode change adds nothing to the script, as
        // it is made by new settings once the script has been fed.
        for (int c = 0; c < endChannels && row.end != End::kModeChange; ++c)
            script.push_back(Cc(c, row.end == End::kPedalUp ? 64 : row.end == End::kAllNotesOff ? 123 : 120, 0));

        qc4::TakeAudioNotices();
        // Counts note-ons since the last release of each channel and key. Anything but 0 at the
        // end is a note that the allocator would never hear the end of.
        std::map<std::pair<int, int>, int> sounding;   // what the allocator was told sounds
        size_t blocks = 0;
        std::vector<size_t> counts;   // of each block's output
        const auto block = [&](const Events& in) {
            Fill(src, in);
            clean.Process(24);
            ++blocks;
            counts.push_back(size_t(clean.out.count));
            for (const Ev& e : Read(clean.out)) {
                const int type = int(e.message & 0xf0), channel = int(e.message & 0x0f), key = int((e.message >> 8) & 0x7f);
                const bool on = type == 0x90 && ((e.message >> 16) & 0x7f) != 0;
                if (on) ++sounding[{channel, key}];
                // Both forms of release count: a real note-off, and a note-on with velocity 0.
                if (type == 0x80 || (type == 0x90 && !on)) sounding[{channel, key}] = 0;
            }
        };
        // Cuts the script into blocks of at most kMaxMidi events with a shorter last one; 2048
        // note-ons, for example, take 21 blocks.
        for (size_t at = 0; at < script.size(); at += qc4::kMaxMidi)
            block(Events(script.begin() + std::ptrdiff_t(at),
                         script.begin() + std::ptrdiff_t(std::min(script.size(), at + qc4::kMaxMidi))));
        if (row.end == End::kModeChange) clean.SetMidiSettings(Settings(17));
        // Remembers where the script ended. The loop after it feeds empty blocks until nothing is
        // put out or waiting, and runs at least one, because a mode change is flushed only by the
        // next Process and shows no debt before that.
        const size_t fed = blocks;
        while (clean.out.count > 0 || clean.CarriedCount() > 0 || blocks == fed) block({});
        EXPECT_EQ(qc4::TakeAudioNotices(), 0u) << "nothing is lost";
        EXPECT_TRUE(clean.StepChangesNothing());
        size_t stuck = 0;
        for (const auto& [key, count] : sounding) stuck += count != 0 ? 1 : 0;
        EXPECT_EQ(stuck, 0u) << "keys left sounding";
        // Makes sure every key was struck at all, 16 x 128 = 2048 in the largest rows: a note-on
        // lost on the way would leave no entry and so would not be counted as stuck.
        EXPECT_EQ(sounding.size(), size_t(row.channels * row.keys));
        // Full blocks while anything waits: no block is lost to waiting.
        for (size_t b = fed; b + 2 < counts.size(); ++b) EXPECT_EQ(counts[b], qc4::kMaxMidi) << "block " << b;
    }
}

// A mono chord owes the voice a note-off before each note-on after the first: what does not fit
// opens the next blocks, so the chord's last key is the one that sounds, and its release ends it.
TEST(MidiRoadAllocator, MonoChordEndsOnItsLastKeyWhateverItsSize) {
    // A chord of n keys puts out n note-ons and n - 1 releases. 50 keys make 99 events and still
    // fit one block; 51 make 101 and are the first to need carrying.
    for (const int keys : {50, 51, 100, 101, 128}) {
        SCOPED_TRACE(std::to_string(keys) + " keys");
        qc4::MpePolyphonyManager alloc(48000.0f);
        qc4::OutputMidi src;
        alloc.in.producer = &src;
        alloc.SetMidiSettings(VoiceSettings(1, 0));
        Events chord, release;
        for (int k = 0; k < keys; ++k) chord.push_back(On(0, 20 + k, 100));
        for (int k = 0; k < keys; ++k) release.push_back(On(0, 20 + k, 0));
        qc4::TakeAudioNotices();
        Events heard;
        const auto feed = [&](const Events& script) {
            // Goes on after the script has ended for as long as events wait. The position then
            // lies past the end, so the range is empty and the allocator gets an empty block to
            // deliver into.
            for (size_t at = 0; at < script.size() || alloc.CarriedCount() > 0; at += qc4::kMaxMidi) {
                const size_t end = std::min(script.size(), at + qc4::kMaxMidi);
                Fill(src, at < end ? Events(script.begin() + std::ptrdiff_t(at), script.begin() + std::ptrdiff_t(end)) : Events{});
                alloc.Process(24);
                const Events out = Read(alloc.outputs[0]);
                heard.insert(heard.end(), out.begin(), out.end());
            }
        };
        feed(chord);
        ASSERT_EQ(heard.size(), size_t(2 * keys - 1));
        EXPECT_EQ(heard.back(), On(0, 20 + keys - 1, 100)) << "the last key sounds";
        // Past the first note-on the events come in pairs, the old key's release at an odd index
        // and the next key at the even one after it: for k = 1, heard[1] ends key 20 and heard[2]
        // starts 21. This holds across block borders too.
        for (int k = 1; k < keys; ++k) {
            EXPECT_EQ(heard[size_t(2 * k - 1)], On(0, 20 + k - 1, 0));
            EXPECT_EQ(heard[size_t(2 * k)], On(0, 20 + k, 100));
        }
        heard.clear();
        feed(release);
        // The ring remembers the last 16 keys: each release of the sounding one returns to the
        // one before it, until none is left.
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ((heard.back().message >> 16) & 0x7f, 0u) << "the release ends the chord";
        EXPECT_EQ(qc4::TakeAudioNotices(), 0u) << "nothing is lost";
    }
}

// A block clears only the outputs written since the last clear. Against a twin that clears all of
// them, through a pseudo-random run of notes, releases, controllers, key pressure, overflowing
// blocks, empty blocks, resets and polyphony and mode changes (mono included, up to the maximum),
// with a saver list whose voices wake and sleep: every output and the bookkeeping stay the same.
TEST(MidiRoadAllocator, ClearingOnlyWrittenOutputsMatchesClearingAll) {
    // Each twin has its own saver records and kept-voice number, because the allocator writes to
    // them; sharing them would hide a difference between the two.
    struct Twin {
        qc4::MpePolyphonyManager alloc{48000.0f};
        std::vector<CpuTimeSaverVoice> records = std::vector<CpuTimeSaverVoice>(qc4::kMaxPolyphony);
        uint64_t keptVoice = 0;
    };
    Twin twins[2];
    qc4::OutputMidi src;
    for (Twin& t : twins) {
        t.alloc.in.producer = &src;
        for (size_t v = 0; v < t.records.size(); ++v) {
            t.records[v].index = v;
            // Points into the twin itself, which works because the twins sit in a plain array and
            // are not moved after this.
            t.records[v].keptVoice = &t.keptVoice;
            t.records[v].awake = false;
        }
    }
    // This twin clears every output in each block and so serves as the reference for the other
    // one.
    twins[1].alloc.shortcutClearWritten = false;
    const std::pair<uint64_t, int32_t> settings[] = {{4, 5}, {88, 4}, {1, 0}, {8, 3}, {1, 1}, {16, 5}, {1, 2}, {88, 5}};
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed start, so a failure at some block comes back on
    // every run. The low 8 bits are shifted away because they repeat after short periods when the
    // modulus is a power of two.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (size_t b = 0; b < 600; ++b) {
        // Of 20 values, 0 changes the settings, 1 resets, 2 overflows, 3 attaches or detaches the
        // saver list, 4 to 11 play up to four events and 12 to 19 leave the block empty. The empty
        // blocks matter: an output not cleared would show old events there.
        const uint32_t kind = next(20);
        Events in;
        if (kind == 0) {
            const auto [polyphony, mode] = settings[next(8)];
            for (Twin& t : twins) t.alloc.SetMidiSettings(VoiceSettings(polyphony, mode));
        } else if (kind == 1) {
            for (Twin& t : twins) t.alloc.Reset();
        } else if (kind == 2) {
            for (int i = 0; i < 120; ++i) in.push_back(Cc(0, 1, i % 128));   // overflows every voice it reaches
        } else if (kind == 3) {
            const bool withSaver = next(2) != 0;
            for (Twin& t : twins) t.alloc.SetCpuSaverVoiceList(withSaver ? &t.records : nullptr);
        } else if (kind < 12) {
            for (uint32_t e = next(5); e > 0; --e) {
                const int channel = int(next(3)), note = 48 + int(next(24));
                switch (next(5)) {
                    case 0: case 1: in.push_back(On(channel, note, 1 + int(next(127)))); break;
                    case 2: in.push_back(On(channel, note, 0)); break;
                    case 3: in.push_back(NoteOff(channel, note, int(next(128)))); break;
                    default: in.push_back(next(2) ? KeyPressure(channel, note, 9) : Cc(channel, 74, 3)); break;
                }
            }
        }
        const uint32_t wakes = next(4);
        for (Twin& t : twins) {
            for (CpuTimeSaverVoice& r : t.records) r.sleepRequest = false;
            // Runs on from a copy of the seed, so both twins flip the same voices. Calling next
            // here would advance the shared seed and give each twin different ones. Only the first
            // 16 voices are flipped.
            for (uint32_t w = 0, s = seed; w < wakes; ++w) {
                s = s * 1664525u + 1013904223u;
                CpuTimeSaverVoice& r = t.records[(s >> 8) % 16];
                r.awake = !r.awake;
            }
        }
        Fill(src, in);
        qc4::TakeAudioNotices();
        for (Twin& t : twins) t.alloc.Process(24);
        // Drops the notices that overflowing blocks raised, so that they reach neither the next
        // round nor a later test.
        qc4::TakeAudioNotices();
        for (size_t v = 0; v < qc4::kMaxPolyphony; ++v)
            ASSERT_EQ(Read(twins[0].alloc.outputs[v]), Read(twins[1].alloc.outputs[v])) << "block " << b << ", voice " << v;
        for (size_t v = 0; v < qc4::kMaxPolyphony; ++v) {
            // Compares the bookkeeping of all voices, including those above the current polyphony:
            // a difference there would show in the outputs only after a later settings change.
            const qc4::MpePolyphonyManager::Voice &a = twins[0].alloc.GetVoiceRecord(v), &c = twins[1].alloc.GetVoiceRecord(v);
            ASSERT_TRUE(a.active == c.active && a.age == c.age && a.note == c.note && a.heldBackFlag == c.heldBackFlag)
                << "block " << b << ", voice " << v;
            ASSERT_EQ(twins[0].records[v].awake, twins[1].records[v].awake) << "block " << b << ", voice " << v;
            ASSERT_EQ(twins[0].records[v].sleepRequest, twins[1].records[v].sleepRequest) << "block " << b;
        }
        ASSERT_EQ(twins[0].alloc.GetActiveVoiceCount(), twins[1].alloc.GetActiveVoiceCount()) << "block " << b;
        ASSERT_EQ(twins[0].keptVoice, twins[1].keptVoice) << "block " << b;
    }
}

// --- Allocator and the CPU-time saver -------------------------------------------------------

struct MidiRoadSaver : ::testing::Test {
    // All voices start asleep, with one record for each of the four voices. The list is sized
    // before the allocator gets its address.
    void SetUp() override {
        records.resize(4);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].index = i;
            records[i].keptVoice = &currentVoice;
            records[i].awake = false;
            records[i].forced = false;
        }
        alloc.in.producer = &src;
        alloc.SetCpuSaverVoiceList(&records);
        alloc.SetMidiSettings(VoiceSettings(4, 5));
        // An empty block lets the new settings take effect, so that each test's first block shows
        // just what its own events cause.
        Block({});
    }
    void Block(const Events& events) {
        for (CpuTimeSaverVoice& r : records) r.sleepRequest = false;   // the engine's block start
        Fill(src, events);
        alloc.Process(24);
    }
    std::vector<CpuTimeSaverVoice> records;
    // No valid voice number, so a test that expects 0 sees that the allocator really wrote it.
    uint64_t currentVoice = 99;
    qc4::MpePolyphonyManager alloc{48000.0f};
    qc4::OutputMidi src;
};

TEST_F(MidiRoadSaver, AwakeVoiceRestartsAndGetsItsNoteOnNextBlock) {
    records[0].awake = true;
    Block({On(0, 60, 100)});
    EXPECT_TRUE(Read(alloc.outputs[0]).empty());
    // The voice is still awake from earlier, so the allocator asks it to sleep and keeps the
    // note-on back for one block; the note then begins in a voice that has been put to sleep and
    // woken again.
    EXPECT_TRUE(records[0].sleepRequest);
    records[0].awake = false;   // the saver's step after the block
    Block({});
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, 60, 100)}));
    EXPECT_TRUE(records[0].awake);
    EXPECT_EQ(currentVoice, 0u);
}

TEST_F(MidiRoadSaver, KeptAwakeVoiceIsAlsoHeldBack) {
    // The record says asleep but forced, and forced alone is enough for the note to be held back.
    records[0].forced = true;
    Block({On(0, 60, 100)});
    EXPECT_TRUE(Read(alloc.outputs[0]).empty());
    EXPECT_TRUE(records[0].sleepRequest);
}

TEST_F(MidiRoadSaver, SleepingVoiceGetsItsNoteAtOnceAndWakes) {
    Block({On(0, 60, 100)});
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, 60, 100)}));
    EXPECT_TRUE(records[0].awake);
    EXPECT_FALSE(records[0].sleepRequest);
    EXPECT_EQ(currentVoice, 0u);
}

TEST_F(MidiRoadSaver, NoteOffBeforeTheDelayedNoteOnCancelsIt) {
    records[0].awake = true;
    Block({On(0, 60, 100)});
    Block({});
    Block({On(0, 62, 100)});   // voice 1 asleep: at once
    records[1].awake = true;
    // Marks voices 0 and 1 as awake again. They hold notes 60 and 62, so the next keys go to
    // voices 2 and 3, which differ only in being asleep and awake.
    records[0].awake = true;
    Block({On(0, 64, 100), On(0, 64, 0)});   // voice 2 asleep too: written, woken, released
    EXPECT_EQ(Read(alloc.outputs[2]), (Events{On(0, 64, 100), On(0, 64, 0)}));
    records[3].awake = true;
    Block({On(0, 65, 100), On(0, 65, 0)});   // voice 3 awake: held back, then cancelled
    // The release itself is still written, but the note-on it belongs to must not follow in the
    // next block, where nothing would end it.
    EXPECT_EQ(Read(alloc.outputs[3]), (Events{On(0, 65, 0)}));
    Block({});
    EXPECT_TRUE(Read(alloc.outputs[3]).empty());
}

TEST_F(MidiRoadSaver, MonoWakesVoiceZero) {
    alloc.SetMidiSettings(VoiceSettings(1, 0));
    Block({});
    // Any value but 0 will do: the check after the note must see the allocator set it back to
    // voice 0.
    currentVoice = 7;
    Block({On(0, 60, 100)});
    EXPECT_EQ(Read(alloc.outputs[0]), (Events{On(0, 60, 100)}));
    EXPECT_TRUE(records[0].awake);
    EXPECT_EQ(currentVoice, 0u);
}

// --- Modules, registration and the chain through the engine --------------------------------

class FakeKeyboardDSP : public qc4::ModuleBase {
public:
    explicit FakeKeyboardDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}   // the test fills the output
    qc4::OutputMidi out;
};

class FakeKeyboard : public Quorvelander::ModuleWrapper<FakeKeyboardDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareMidiOutput(&dsp_.out, "outMidi"); }
};

struct MidiRoadChain : ::testing::Test {
    // Runs once before the fixture's tests, because the factory can create these modules by name
    // only after they are registered.
    static void SetUpTestSuite() { Quorvelander::RegisterModuleCatalogue(); }

    // Keeps each module in the list that the destructor releases. A test that makes a module in
    // another way has to add it there itself.
    Module* Create(const char* type, uint64_t voices = 1) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, voices);
        EXPECT_NE(m, nullptr) << type;
        modules.push_back(m);
        return m;
    }
    void BuildChain() {
        midiIn = Create("QuorvelanderMidiInput");
        tuner = Create("QuorvelanderMasterTuner");
        pre = Create("QuorvelanderMpePreprocessor");
        alloc = Create("QuorvelanderMpeAllocator");
        state->Connect(midiIn, "outMidi", tuner, "inMidi");
        state->Connect(tuner, "outMidi", pre, "inMidi");
        state->Connect(pre, "outMidi", alloc, "inMidi");
    }
    qc4::MpePolyphonyManager& AllocDSP() { return static_cast<QuorvelanderModules::QuorvelanderMpeAllocator*>(alloc)->dsp(); }
    Events AllocOut(size_t voice) { return Read(AllocDSP().outputs[voice]); }
    // Replaces the host's events, so Block({}) is a block without host MIDI. The operations step
    // comes before the block, so changes a test has just asked for can be taken up by it.
    void Block(const Events& host) {
        Fill(state->HostMidi(), host);
        state->TryProcessOperations();
        state->ProcessBlock();
    }
    // Stops the engine first, then gives back the modules and the state last, as the modules were
    // created for that state. All of them end through Release and not through delete.
    ~MidiRoadChain() override {
        state->SetRunning(false);
        for (Module* m : modules) m->Release();
        state->Release();
    }

    SynthState* state = new SynthState(48000.0f, 24, false);
    std::vector<Module*> modules;
    Module *midiIn = nullptr, *tuner = nullptr, *pre = nullptr, *alloc = nullptr;
};

TEST_F(MidiRoadChain, TypesAndIONames) {
    BuildChain();
    using Quorvelander::kIOMidiInput;
    using Quorvelander::kIOMidiOutput;
    struct Row {
        Module* module;
        const char* type;
        std::vector<std::string> inputs, outputs;
    };
    std::vector<std::string> allocOutputs;
    // Output names count from 1 while voices count from 0, so voice 0 is outMidi1 and voice 87 is
    // outMidi88.
    for (int i = 1; i <= 88; ++i) allocOutputs.push_back("outMidi" + std::to_string(i));
    const Row rows[] = {
        {midiIn, "QuorvelanderMidiInput", {"inMidi1", "inMidi2"}, {"outMidi"}},
        {tuner, "QuorvelanderMasterTuner", {"inMidi"}, {"outMidi"}},
        {pre, "QuorvelanderMpePreprocessor", {"inMidi"}, {"outMidi"}},
        {alloc, "QuorvelanderMpeAllocator", {"inMidi"}, allocOutputs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(r.module->GetTypeName(), r.type);
        EXPECT_EQ(r.module->GetTypeVersion(), 1u);
        // Comparing the total rules out inputs or outputs beyond those named in the row; the loops
        // after it check only that the named ones have the right type.
        EXPECT_EQ(r.module->GetIONames().size(), r.inputs.size() + r.outputs.size());
        for (const std::string& n : r.inputs) EXPECT_EQ(r.module->GetIOType(n), kIOMidiInput) << n;
        for (const std::string& n : r.outputs) EXPECT_EQ(r.module->GetIOType(n), kIOMidiOutput) << n;
        ASSERT_EQ(r.module->MidiInputs().size(), r.inputs.size());
        for (size_t i = 0; i < r.inputs.size(); ++i) EXPECT_EQ(r.module->MidiInputs()[i]->name, r.inputs[i]);
    }
    EXPECT_EQ(ModuleFactory::GetInstance().GetNiceNameForTypeName("QuorvelanderMasterTuner"), "MIDI Input");
    EXPECT_NE(dynamic_cast<qc4::MidiSettingsConsumer*>(tuner->GetDSP()), nullptr);
    EXPECT_NE(dynamic_cast<qc4::MidiSettingsConsumer*>(pre->GetDSP()), nullptr);
    EXPECT_NE(dynamic_cast<qc4::MidiSettingsConsumer*>(alloc->GetDSP()), nullptr);
    EXPECT_EQ(dynamic_cast<qc4::MidiSettingsConsumer*>(midiIn->GetDSP()), nullptr);
    EXPECT_EQ(AllocDSP().GetMaxPolyphony(), qc4::kMaxPolyphony);
}

TEST_F(MidiRoadChain, HostMidiIsBoundAtInsertion) {
    midiIn = Create("QuorvelanderMidiInput");
    auto* host = dynamic_cast<Quorvelander::MidiInputModule*>(midiIn);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetHostMidiInput()->producer, &state->HostMidi());
    // The input known by the name inMidi1 must be the same object that the host feeds, which
    // leaves inMidi2 for a keyboard.
    EXPECT_EQ(midiIn->FindMidiInput("inMidi1")->dspInput, host->GetHostMidiInput());
}

TEST_F(MidiRoadChain, TunedNotesReachTheirVoices) {
    BuildChain();
    qc4::MidiSettings s;
    s.polyphony = 4;
    s.voiceMode = 5;
    s.midiMode = 16;
    s.referenceNote = 60;
    s.referencePitch = 440.0f;
    state->SetMidiSettings(s);
    state->SetRunning(true);

    Block({On(0, 60, 100), On(3, 64, 90), Cc(0, 64, 127)});
    // Taken from the output and then used as the exact expected bits for both voices: the offset
    // need only be near 0.75, but it must be identical for every key. The pedal press in the same
    // block shows up in neither voice.
    const float tuned = FloatOf(AllocOut(0).at(0).extra);
    EXPECT_NEAR(tuned, 0.75f, 1e-6f);
    EXPECT_EQ(AllocOut(0), (Events{On(0, 60, 100, Bits(tuned))}));
    EXPECT_EQ(AllocOut(1), (Events{On(3, 64, 90, Bits(tuned))}));

    // Sustained release: the voice hears nothing until the pedal comes up.
    Block({NoteOff(0, 60, 30)});
    EXPECT_TRUE(AllocOut(0).empty());
    Block({Cc(0, 64, 0)});
    // The pedal change goes to all four voices, the release only to voice 0, whose key was held by
    // the pedal. The release carries no offset, as only sounding note-ons are tuned.
    EXPECT_EQ(AllocOut(0), (Events{Cc(0, 64, 0), On(0, 60, 0)}));
    for (size_t v = 1; v < 4; ++v) EXPECT_EQ(AllocOut(v), (Events{Cc(0, 64, 0)})) << v;
    EXPECT_TRUE(AllocOut(4).empty());
}

TEST_F(MidiRoadChain, SeventyHostAndFortyKeyboardEventsGiveOneHundredAndTheRestNext) {
    BuildChain();
    // The type is not in the catalogue, so it is created directly and has to be inserted and added
    // to the release list by hand.
    Module* keyboard = Quorvelander::CreateModuleVoice<FakeKeyboard>(state, nullptr);
    modules.push_back(keyboard);
    state->InsertModule(keyboard);
    state->Connect(keyboard, "outMidi", midiIn, "inMidi2");
    qc4::MidiSettings s;
    s.referenceNote = 60;
    s.referencePitch = 440.0f;
    state->SetMidiSettings(s);
    state->SetRunning(true);

    Events host, keys;
    for (int i = 0; i < 70; ++i) host.push_back(Cc(0, 1, i));
    for (int i = 0; i < 40; ++i) keys.push_back(On(1, i, 100));
    // The fake keyboard's Process leaves this output alone, so the same 40 keys are offered again
    // in each block until the test fills it anew.
    qc4::OutputMidi& keyboardOut = static_cast<FakeKeyboard*>(keyboard)->dsp().out;
    Fill(keyboardOut, keys);

    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    testsupport::StderrCapture capture;
    const auto& merged = static_cast<QuorvelanderModules::QuorvelanderMidiInput*>(midiIn)->dsp().out;
    const auto& tuned = static_cast<QuorvelanderModules::QuorvelanderMasterTuner*>(tuner)->dsp().out;
    const auto join = [](std::initializer_list<Events> parts) {
        Events all;
        for (const Events& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto slice = [](const Events& e, size_t from, size_t to) {
        return Events(e.begin() + std::ptrdiff_t(from), e.begin() + std::ptrdiff_t(to));
    };
    // Each block takes 100; the keys that found no room open the next block, in order.
    Block(host);
    // 70 host events leave room for 30 keys; the other 10 wait. Index 69 is thus the last
    // controller, untuned, and index 70 the first tuned note.
    EXPECT_EQ(Read(merged), join({host, slice(keys, 0, 30)}));
    ASSERT_EQ(tuned.count, 100u);
    EXPECT_EQ(tuned.events[69].extra, 0u);
    EXPECT_NEAR(FloatOf(tuned.events[70].extra), 0.75f, 1e-6f);
    Block(host);
    // The 10 waiting keys go first, then 70 host events, then 20 keys of the repeated 40. The 20
    // left over make up the next block.
    EXPECT_EQ(Read(merged), join({slice(keys, 30, 40), host, slice(keys, 0, 20)}));
    Fill(keyboardOut, {});
    Block({});
    EXPECT_EQ(Read(merged), slice(keys, 20, 40));
    Block({});
    EXPECT_TRUE(Read(merged).empty());
    EXPECT_EQ(capture.Text(), "") << "the audio side never prints";
    std::string said;
    state->Diagnostics().DrainOnMessageThread([&](const char* text) { said += text; });
    EXPECT_EQ(said, "") << "nothing was lost";
}

TEST_F(MidiRoadChain, PatchesAboveSixteenVoicesGetEveryNoteWithTheSaverOn) {
    BuildChain();
    const uint64_t voices = 24;
    state->SetCpuTimeSaverEnabled(true, voices);
    qc4::MidiSettings s;
    s.polyphony = voices;
    s.voiceMode = 5;
    s.midiMode = 16;
    state->SetMidiSettings(s);
    state->SetRunning(true);
    // Lets the settings and the saver take effect before the chord arrives, so that the chord is
    // spread over all 24 voices.
    Block({});

    Events chord;
    for (int n = 0; n < int(voices); ++n) chord.push_back(On(0, 40 + n, 100));
    std::vector<Events> heard(voices);
    Block(chord);
    for (size_t v = 0; v < voices; ++v) heard[v] = AllocOut(v);
    Block({});   // delayed note-ons of voices that were awake
    for (size_t v = 0; v < voices; ++v) {
        const Events late = AllocOut(v);
        heard[v].insert(heard[v].end(), late.begin(), late.end());
    }
    for (size_t v = 0; v < voices; ++v) {
        // One event for each voice over both blocks: a note held back too long would give none,
        // and a stolen voice would show a release and a second note-on.
        ASSERT_EQ(heard[v].size(), 1u) << "voice " << v;
        EXPECT_EQ(heard[v][0].message & 0xff, 0x90u);
        EXPECT_NE(heard[v][0].message & 0xff0000, 0u) << "voice " << v << " was stolen";
    }
    EXPECT_EQ(AllocDSP().GetActiveVoiceCount(), voices);
}

TEST(MidiRoadRealTime, ProcessingDoesNotAllocate) {
    qc4::MidiMerge<2> merge(48000.0f);
    qc4::MidiNoteTuner tuner(48000.0f);
    qc4::MpeRawToClean clean(48000.0f);
    qc4::MpePolyphonyManager alloc(48000.0f);
    qc4::OutputMidi host;
    merge.inputs[0].producer = &host;
    tuner.in.producer = &merge.out;
    clean.in.producer = &tuner.out;
    alloc.in.producer = &clean.out;
    // One record for each of the 16 voices set below, so that waking and holding back run inside
    // the counted stretch as well.
    std::vector<CpuTimeSaverVoice> records(16);
    for (size_t i = 0; i < records.size(); ++i) records[i].index = i;
    alloc.SetCpuSaverVoiceList(&records);
    alloc.SetMidiSettings(VoiceSettings(16, 5));
    clean.SetMidiSettings(Settings(16));

    std::vector<Events> blocks;
    for (int b = 0; b < 40; ++b) {
        Events e;
        // Four events in each of 25 steps make exactly 100, a full block. The pedal comes up
        // often, and notes are stolen, so outputs overflow and the carrying is measured too.
        for (int i = 0; i < 25; ++i) {
            e.push_back(On(i % 4, 30 + (b * 7 + i * 5) % 60, 1 + i));
            e.push_back(Cc(i % 4, i % 3 == 0 ? 64 : 1, (b + i) % 2 ? 127 : 0));
            e.push_back(On(i % 4, 30 + (b * 3 + i * 11) % 60, 0));
            e.push_back(KeyPressure(i % 4, 30 + i, 9));
        }
        blocks.push_back(e);
    }
    testsupport::StderrCapture quiet;
    // Starts only when the scripts and lists have been built; from here to the stop the loop must
    // not create containers of its own, as they would be counted.
    testsupport::StartCountingAllocations();
    for (int round = 0; round < 3; ++round) {
        for (const Events& e : blocks) {
            host.count = 0;
            // Writes into the fixed array directly, with no vector between the script and the
            // merge.
            for (const Ev& x : e) host.events[host.count++] = qc4::MidiEvent{x.message, x.extra};
            merge.Process(24);
            tuner.Process(24);
            clean.Process(24);
            alloc.Process(24);
        }
        // Settings changes belong to the counted stretch as well. The first one switches to one
        // voice with the highest note, so the second round runs mono, and the next goes back to 16
        // voices in mode 5 for the third.
        alloc.SetMidiSettings(VoiceSettings(round == 0 ? 1 : 16, round == 0 ? 1 : 5));
    }
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

}  // namespace
