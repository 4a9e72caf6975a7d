// The MIDI chain's DSP objects, the MIDI delay and the macros say when their next block step
// would change nothing, so that the engine may leave that step out. Whatever a script does to
// them (events, the sustain pedal, all-notes-off, new MIDI settings, resets, voices held back for
// the CPU-time saver, keys and octave buttons pressed, the octave set from the panel), a step
// taken while the object says so must leave every byte of it as it was; and it must say so once
// things have settled, or the engine could never leave a step out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "quillcore4/cvutil/qc4_macros.h"
#include "quillcore4/midi/qc4_master_tuner.h"
#include "quillcore4/midi/qc4_midi_delay.h"
#include "quillcore4/midi/qc4_midi_input.h"
#include "quillcore4/midi/qc4_mpe_polyphony_manager.h"
#include "quillcore4/midi/qc4_mpe_preprocessor.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"

namespace {

constexpr size_t kBlock = 24;

qc4::MidiEvent Event(uint8_t status, uint8_t d1, uint8_t d2) {
    return qc4::MidiEvent{qc4::MidiEvent::Pack(status, d1, d2), 0};
}

// Runs blocks steps of dsp, the script first filling the event source it reads (emptied before
// each block) and poking dsp as a writer would; the number of steps taken while dsp said it
// would change nothing, each checked to leave dsp's bytes as they were.
template <class Dsp>
int CheckSettledSteps(Dsp& dsp, qc4::OutputMidi& source, int blocks,
                      const std::function<void(int, qc4::OutputMidi&, Dsp&)>& script) {
    std::vector<unsigned char> before(sizeof(Dsp));
    int settled = 0;
    for (int b = 0; b < blocks; ++b) {
        source.count = 0;
        script(b, source, dsp);
        const bool nothing = dsp.StepChangesNothing();
        std::memcpy(before.data(), static_cast<const void*>(&dsp), sizeof(Dsp));
        dsp.Process(kBlock);
        if (!nothing) continue;
        ++settled;
        EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&dsp), sizeof(Dsp)), 0)
            << "a step said to change nothing changed the object in block " << b;
    }
    return settled;
}

qc4::MidiSettings Settings(uint64_t polyphony, uint64_t midiMode) {
    qc4::MidiSettings s;
    s.polyphony = polyphony;
    s.midiMode = midiMode;
    return s;
}

TEST(MidiSettledSteps, MergeTakesEitherInputsEvents) {
    qc4::OutputMidi host, keys;
    auto merge = std::make_unique<qc4::MidiMerge<2>>(48000.0f);
    merge->inputs[0].producer = &host;
    merge->inputs[1].producer = &keys;
    const int settled = CheckSettledSteps<qc4::MidiMerge<2>>(*merge, host, 60, [&](int b, qc4::OutputMidi& in, auto& m) {
        keys.count = 0;
        if (b == 10) in.Append(Event(0x90, 60, 100));
        if (b == 20) keys.Append(Event(0x80, 60, 0));
        if (b == 30) m.Reset();
    });
    EXPECT_GT(settled, 40);
}

TEST(MidiSettledSteps, TunerPassesNotesOnWithItsOffset) {
    qc4::OutputMidi host;
    auto tuner = std::make_unique<qc4::MidiNoteTuner>(48000.0f);
    tuner->in.producer = &host;
    const int settled = CheckSettledSteps<qc4::MidiNoteTuner>(*tuner, host, 60, [](int b, qc4::OutputMidi& in, auto& t) {
        if (b == 5) in.Append(Event(0x90, 60, 100));
        if (b == 15) {
            qc4::MidiSettings s;
            s.referencePitch = 432.0f;
            t.SetMidiSettings(s);
        }
        if (b == 25) in.Append(Event(0x80, 60, 0));
        if (b == 35) t.Reset();
    });
    EXPECT_GT(settled, 40);
}

TEST(MidiSettledSteps, CleanUpFlushesOnResetsPedalsAndNewSettings) {
    qc4::OutputMidi host;
    auto clean = std::make_unique<qc4::MpeRawToClean>(48000.0f);
    clean->in.producer = &host;
    const int settled = CheckSettledSteps<qc4::MpeRawToClean>(*clean, host, 120, [](int b, qc4::OutputMidi& in, auto& c) {
        if (b == 5) in.Append(Event(0x90, 60, 100));
        if (b == 10) in.Append(Event(0xB0, 64, 127));   // pedal down, the key let go under it
        if (b == 12) in.Append(Event(0x80, 60, 0));
        if (b == 20) in.Append(Event(0xB0, 64, 0));
        if (b == 30) in.Append(Event(0x90, 64, 90));
        if (b == 40) c.SetMidiSettings(Settings(8, 17));   // MPE: the held note is flushed
        if (b == 50) in.Append(Event(0x91, 65, 90));
        if (b == 60) in.Append(Event(0xB0, 123, 0));
        if (b == 70) in.Append(Event(0x91, 67, 90));
        if (b == 80) c.Reset();
        if (b == 90) c.SetMidiSettings(Settings(8, 16));
    });
    EXPECT_GT(settled, 80);
}

TEST(MidiSettledSteps, AllocatorSilencesHoldsBackAndReleasesVoices) {
    constexpr size_t kVoices = 8;
    qc4::OutputMidi host;
    auto allocator = std::make_unique<qc4::MpePolyphonyManager>(48000.0f);
    allocator->in.producer = &host;
    allocator->SetMidiSettings(Settings(kVoices, 16));
    uint64_t kept = 0;
    std::vector<CpuTimeSaverVoice> records(kVoices);
    for (size_t v = 0; v < kVoices; ++v) {
        records[v].index = v;
        records[v].keptVoice = &kept;
    }
    allocator->SetCpuSaverVoiceList(&records);
    const int settled =
        CheckSettledSteps<qc4::MpePolyphonyManager>(*allocator, host, 160, [&](int b, qc4::OutputMidi& in, auto& a) {
            // Voices asleep take their notes at once; awake ones are restarted and get them a
            // block later.
            if (b == 60)
                for (CpuTimeSaverVoice& r : records) r.awake = true;
            if (b == 100)
                for (CpuTimeSaverVoice& r : records) r.awake = false;
            if (b == 5 || b == 65) in.Append(Event(0x90, 60, 100));
            if (b == 6 || b == 70) in.Append(Event(0x90, 64, 100));
            if (b == 20) a.SetMidiSettings(Settings(4, 16));   // fewer voices: every voice let go
            if (b == 30) in.Append(Event(0x90, 67, 100));
            if (b == 40) a.Reset();
            if (b == 50) a.SetMidiSettings(Settings(kVoices, 16));
            if (b == 80) in.Append(Event(0x80, 60, 0));
            if (b == 81) in.Append(Event(0xB0, 1, 64));   // to every voice
            if (b == 90) a.SetMidiSettings(Settings(1, 16));   // one voice: the note memory
            if (b == 110) in.Append(Event(0x90, 48, 100));
            if (b == 111) in.Append(Event(0x90, 50, 100));
            if (b == 120) in.Append(Event(0x80, 50, 0));
            if (b == 130) in.Append(Event(0x80, 48, 0));
        });
    EXPECT_GT(settled, 100);
}

TEST(MidiSettledSteps, OnScreenKeyboardAfterKeysButtonsAndThePanel) {
    qc4::OutputMidi unused;
    auto keyboard = std::make_unique<qc4::OnScreenSmallKeyboard>(48000.0f);
    // Touches 800 blocks apart: the octave lights fade out in between.
    const int settled =
        CheckSettledSteps<qc4::OnScreenSmallKeyboard>(*keyboard, unused, 8000, [](int b, qc4::OutputMidi&, auto& k) {
            if (b == 800) k.keys[3].value = 10.0f;
            if (b == 1600) k.keys[3].value = 0.0f;
            if (b == 2400) k.octaveUp.value = 10.0f;
            if (b == 2401) k.octaveUp.value = 0.0f;
            if (b == 3200) k.SetOctaveShift(-2);
            if (b == 4000) k.SetMidiSettings(Settings(8, 5));
            if (b == 4800) k.keys[0].changedMark = 1.0f;
            if (b == 5600) k.octaveLeds[0].value = 5.0f;
            if (b == 6400) k.Reset();
            if (b == 7200) k.keys[7].value = 10.0f;
        });
    EXPECT_GT(settled, 2000);
}

TEST(MidiSettledSteps, DelayHoldsABlockBack) {
    qc4::OutputMidi source;
    auto delay = std::make_unique<qc4::OneBufferMidiDelay>(48000.0f);
    delay->inMidi.producer = &source;
    const int settled = CheckSettledSteps<qc4::OneBufferMidiDelay>(*delay, source, 40, [](int b, qc4::OutputMidi& in, auto& d) {
        if (b == 5) in.Append(Event(0x90, 60, 100));
        if (b == 15) d.Reset();   // keeps the stored block
        if (b == 16) in.Append(Event(0x80, 60, 0));
    });
    EXPECT_GT(settled, 25);
}

TEST(MidiSettledSteps, MacrosFollowTheirKnobsBits) {
    qc4::OutputMidi unused;
    auto macros = std::make_unique<qc4::Macros<4>>(48000.0f);
    const int settled = CheckSettledSteps<qc4::Macros<4>>(*macros, unused, 40, [](int b, qc4::OutputMidi&, auto& m) {
        if (b == 5) m.inputs[1].value = 7.5f;
        if (b == 10) m.inputs[1].value = -0.0f;   // the other zero: other bits
        if (b == 15) m.inputs[2].changedMark = 1.0f;
        if (b == 20) m.Reset();
        if (b == 25) m.inputs[3].value = 1e30f;   // beyond the limit
    });
    EXPECT_GT(settled, 25);
}

}  // namespace
