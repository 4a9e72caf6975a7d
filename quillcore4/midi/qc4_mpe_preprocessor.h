// Cleans the raw MIDI stream for the voice allocator: channel selection by MIDI mode, upper MPE
// zone mapped onto the lower-zone layout, 7-bit data, no double note-ons, no stray note-offs,
// and the sustain pedal and all-notes/sound-off controllers turned into explicit note-offs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/midi/qc4_midi_carry.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MpeRawToClean : public ModuleBase, public MidiSettingsConsumer {
public:
    explicit MpeRawToClean(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void SetMidiSettings(const MidiSettings& settings) override;

    /// Events the output can owe beyond its kMaxMidi a block: every key of every channel
    /// released at once (a pedal let go, all notes off), twice over for the MIDI that keeps
    /// coming while they go out, besides the channels' pedal releases.
    static constexpr size_t kCarriedEvents = 8192;

    void Process(size_t n);
    // True when Process now would change nothing: no events in, none out or waiting, no reset or
    // flush due.
    bool StepChangesNothing() const {
        return !changed() && !flushRequest_ && out.count == 0 && out.link == &out && in.Count() == 0 &&
               carry_.Empty();
    }
    /// Events waiting for room in the output of a later block.
    size_t CarriedCount() const { return carry_.Count(); }

    int32_t GetMpeZone() const { return mpeZone_; }
    uint64_t GetMemberChannelCount() const { return memberChannels_; }
    uint64_t GetMidiMode() const { return midiMode_; }
    bool IsKeyHeld(size_t channel, size_t note) const { return keys_[channel & 15][note & 127]; }
    bool IsSounding(size_t channel, size_t note) const { return sounding_[channel & 15][note & 127]; }
    bool IsSustained(size_t channel) const { return sustain_[channel & 15]; }

    InputMidi in;
    OutputMidi out;

private:
    void EmitNoteOff(uint8_t channel, uint8_t note);
    void EmitSustainOff(uint8_t channel);
    void FlushChannel(int channel, bool releaseSustain);
    void FlushAll(bool releaseSustain);
    void HandleEvent(const MidiEvent& e);
    void Emit(const MidiEvent& e) { carry_.Put(0, out, e); }

    int32_t mpeZone_ = 0;
    uint64_t memberChannels_ = 15;
    uint64_t midiMode_ = 16;
    bool keys_[16][128] = {};
    bool sounding_[16][128] = {};
    bool sustain_[16] = {};
    bool flushRequest_ = false;
    MidiCarry<kCarriedEvents> carry_;
};

}  // namespace qc4
