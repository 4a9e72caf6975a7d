// A keyboard voice that receives no MIDI leaves a block out once the last one changed nothing.
// Twin test: one voice as the engine runs it, one made to work every block (its MIDI ends with
// a release of a note no voice holds, which changes nothing else), fed the same script of notes, bends, controllers,
// pressure, releases, resets and settings changes with long quiet stretches between them; every
// output and light must agree bit for bit in every block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quillcore4/midi/qc4_mpe_midi_to_cv.h"

namespace {

using qc4::MidiEvent;
using qc4::MpeMidiToCV;

std::vector<uint32_t> OutputBits(const MpeMidiToCV& k) {
    const qc4::OutputVar* vars[] = {&k.outGate,     &k.outTrig,           &k.outRelease,     &k.outPitch,
                                    &k.outNote,     &k.outPitchBend,      &k.outVelocity,    &k.outReleaseVelocity,
                                    &k.outCV[0],    &k.outCV[1],          &k.outCV[2],       &k.outGateLed,
                                    &k.outTrigLed,  &k.outReleaseLed,     &k.outVelocityLevel,
                                    &k.outReleaseVelocityLevel};
    std::vector<uint32_t> bits;
    for (const qc4::OutputVar* v : vars) {
        uint32_t b;
        std::memcpy(&b, &v->value, sizeof b);
        bits.push_back(b);
    }
    return bits;
}

TEST(KeyboardQuietBlocks, LeftOutBlocksMatchBlocksWorkedOut) {
    for (uint64_t mode : {uint64_t(16), uint64_t(17)}) {
        SCOPED_TRACE(mode == 17 ? "MPE" : "all channels");
        qc4::MidiSettings settings;
        settings.midiMode = mode;
        settings.modulationSources[0] = 128;   // channel pressure
        settings.modulationSources[1] = 74;    // timbre
        settings.modulationSources[2] = 1;     // modulation wheel
        // taken: as a sleeping voice the engine leaves out, Process is not called at all in a
        // block where it would return at once.
        MpeMidiToCV quiet(48000.0f), worked(48000.0f), taken(48000.0f);
        quiet.SetMidiSettings(settings);
        worked.SetMidiSettings(settings);
        taken.SetMidiSettings(settings);
        qc4::OutputMidi feed, workedFeed;
        quiet.inMidi.producer = &feed;
        worked.inMidi.producer = &workedFeed;
        taken.inMidi.producer = &feed;
        int leftOut = 0;

        // One step every 3200 blocks, long enough for the lights to go out and the voice to fall
        // quiet in between.
        constexpr int kStretch = 3200;
        constexpr int kSteps = 13;
        const uint8_t ch = mode == 17 ? 2 : 0;
        auto step = [&](int k) {
            switch (k) {
                case 0: feed.Append(MidiEvent::Pack(uint8_t(0x90 | ch), 60, 100)); break;
                case 1: feed.Append(MidiEvent::Pack(uint8_t(0xb0 | ch), 1, 90)); break;    // wheel
                case 2: feed.Append(MidiEvent::Pack(uint8_t(0xd0 | ch), 70, 0)); break;    // pressure
                case 3: feed.Append(MidiEvent::Pack(uint8_t(0xe0 | ch), 0, 80)); break;    // bend
                case 4: feed.Append(MidiEvent::Pack(uint8_t(0xb0 | ch), 74, 20)); break;   // timbre
                case 5:
                    quiet.Reset();
                    worked.Reset();
                    taken.Reset();
                    break;
                case 6:
                    settings.pitchBendRange = 0.5f;
                    settings.modulationSources[2] = 129;   // pitch bend
                    quiet.SetMidiSettings(settings);
                    worked.SetMidiSettings(settings);
                    taken.SetMidiSettings(settings);
                    break;
                case 7: feed.Append(MidiEvent::Pack(uint8_t(0x80 | ch), 60, 30)); break;   // release
                case 8: feed.Append(MidiEvent::Pack(uint8_t(0xb0 | ch), 1, 0)); break;
                case 9:   // legato pair
                    feed.Append(MidiEvent::Pack(uint8_t(0x90 | ch), 64, 70));
                    feed.Append(MidiEvent::Pack(uint8_t(0x90 | ch), 67, 70));
                    break;
                case 10: feed.Append(MidiEvent::Pack(uint8_t(0x80 | ch), 64, 0)); break;   // not the held note
                case 11:   // a note in a reset's block is announced a block late
                    quiet.Reset();
                    worked.Reset();
                    taken.Reset();
                    feed.Append(MidiEvent::Pack(uint8_t(0x90 | ch), 48, 127));
                    break;
                case 12:
                    quiet.Reset();
                    worked.Reset();
                    taken.Reset();
                    break;
            }
        };
        for (int b = 0; b < kSteps * kStretch; ++b) {
            feed.Clear();
            if (b % kStretch == 10) step(b / kStretch);
            workedFeed.Clear();
            for (uint64_t i = 0; i < feed.count; ++i) workedFeed.Append(feed.events[i]);
            workedFeed.Append(MidiEvent::Pack(0x8f, 0, 0));
            const bool leaveOut = taken.WouldReturnAtOnce();
            quiet.Process(24);
            worked.Process(24);
            if (leaveOut)
                ++leftOut;
            else
                taken.Process(24);
            ASSERT_EQ(OutputBits(quiet), OutputBits(worked)) << "block " << b;
            ASSERT_EQ(OutputBits(taken), OutputBits(worked)) << "block " << b;
        }
        EXPECT_GT(leftOut, kSteps * kStretch / 2);
        // The script ends quiet: the next block is left out (a mark on an output stays).
        feed.Clear();
        quiet.outTrig.value = 99.0f;
        quiet.Process(24);
        EXPECT_EQ(quiet.outTrig.value, 99.0f);
    }
}

}  // namespace
