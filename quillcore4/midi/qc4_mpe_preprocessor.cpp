/*
 * Tracks notes per channel so that a note still sounding gets its note-off before it starts again.
 * Each block first delivers what earlier blocks owed, then carries out a pending flush, then
 * handles the new events in order. Two tables drive this: keys held down, and notes sent on
 * without a note-off so far. A held key is also marked sounding; a sounding note whose key is up
 * is waiting for the pedal.
 */
#include "quillcore4/midi/qc4_mpe_preprocessor.h"

#include <algorithm>

namespace qc4 {

namespace {

constexpr uint64_t kMpeMode = 17;

// A byte with its top bit set becomes 127, so the result can index the 128-entry note tables.
uint8_t Clamp7(uint8_t b) { return (b & 0x80) ? 127 : b; }

}  // namespace

void MpeRawToClean::SetMidiSettings(const MidiSettings& settings) {
    // Compared before the fields are overwritten. Notes on channels about to be filtered out would
    // never see their note-offs, so the next Process flushes; a growing member count cuts off no
    // channel.
    if (settings.mpeZone != mpeZone_ || memberChannels_ > settings.mpeMemberChannels ||
        settings.GetMidiMode() != midiMode_)
        flushRequest_ = true;
    midiMode_ = settings.GetMidiMode();
    mpeZone_ = settings.mpeZone;
    memberChannels_ = settings.mpeMemberChannels == 0 ? 1 : std::min<uint64_t>(settings.mpeMemberChannels, 15);
}

void MpeRawToClean::EmitNoteOff(uint8_t channel, uint8_t note) {
    Emit(MidiEvent{MidiEvent::Pack(uint8_t(0x90 | channel), note, 0), 0});
}

void MpeRawToClean::EmitSustainOff(uint8_t channel) {
    Emit(MidiEvent{MidiEvent::Pack(uint8_t(0xb0 | channel), 64, 0), 0});
}

void MpeRawToClean::FlushChannel(int channel, bool releaseSustain) {
    const uint8_t c = uint8_t(std::clamp(channel, 0, 15));
    if (sustain_[c] && !releaseSustain) {
        // Held notes wait for the pedal.
        for (bool& k : keys_[c]) k = false;
        return;
    }
    for (uint8_t n = 0; n < 128; ++n) {
        if (keys_[c][n] || sounding_[c][n]) {
            EmitNoteOff(c, n);
            keys_[c][n] = false;
            sounding_[c][n] = false;
            if (sustain_[c]) {
                sustain_[c] = false;
                EmitSustainOff(c);
            }
        }
    }
}

void MpeRawToClean::FlushAll(bool releaseSustain) {
    for (int c = 0; c < 16; ++c) FlushChannel(c, releaseSustain);
}

void MpeRawToClean::Process(size_t) {
    out.Clear();
    // What earlier blocks owed goes out first, in order.
    carry_.Deliver([this](size_t) -> OutputMidi& { return out; });
    if (changed()) {
        ClearChanged();
        FlushAll(true);
        flushRequest_ = false;
    } else if (flushRequest_) {
        FlushAll(true);
        flushRequest_ = false;
    }
    const OutputMidi& events = in.Events();
    const size_t count = size_t(std::min<uint64_t>(events.count, kMaxMidi));
    for (size_t i = 0; i < count; ++i) HandleEvent(events.events[i]);
}

void MpeRawToClean::HandleEvent(const MidiEvent& input) {
    const uint64_t mode = midiMode_;
    const uint8_t d1 = Clamp7(input.Data1());
    const uint8_t d2 = Clamp7(input.Data2());
    uint8_t status = input.Status();
    // The fourth byte travels with the event.
    const uint32_t high = input.message & 0xff000000u;
    // Captures by reference, so a status remapped further down is the one sent.
    auto passOn = [&]() { Emit(MidiEvent{MidiEvent::Pack(status, d1, d2) | high, input.extra}); };

    if (status < 0x10 || status >= 0xf0) {
        passOn();
        return;
    }
    uint8_t c = status & 0x0f;
    if (mode == kMpeMode && mpeZone_ == 1) {
        // Channel 15 becomes 0 and 14 becomes 1: status 0x9e turns into 0x91, and the code below
        // needs one layout.
        c = uint8_t(15 - c);
        status = uint8_t((status & 0xf0) | c);
    }
    // Mode 16 meets neither test, so all channels pass.
    if (mode == kMpeMode) {
        if (c > memberChannels_) return;
    } else if (mode <= 15) {
        if (c != mode) return;
    }

    const uint8_t type = status & 0xf0;
    if (type == 0x90 && d2 != 0) {
        if (keys_[c][d1] || sounding_[c][d1]) EmitNoteOff(c, d1);
        passOn();
        keys_[c][d1] = true;
        sounding_[c][d1] = true;
        return;
    }
    if (type == 0x80 || type == 0x90) {
        // The note stays marked as sounding, which is how the pedal release finds it.
        if (sustain_[c]) {
            keys_[c][d1] = false;
        } else if (keys_[c][d1]) {
            keys_[c][d1] = false;
            sounding_[c][d1] = false;
            // Forwards the original event rather than a built one, which keeps its release
            // velocity.
            passOn();
        }
        return;
    }
    if (type == 0xb0 && (d1 == 123 || d1 == 120)) {
        const bool releaseSustain = d1 == 120;
        if (mode == kMpeMode && c == 0)
            FlushAll(releaseSustain);
        else
            FlushChannel(c, releaseSustain);
        return;
    }
    if (type == 0xb0 && d1 == 64) {
        if (mode == kMpeMode && c != 0) return;
        const uint8_t last = mode == kMpeMode ? 15 : c;
        if (d2 != 0) {
            if (!sustain_[c])
                for (uint8_t d = c; d <= last; ++d) sustain_[d] = true;
        } else if (sustain_[c]) {
            // Keys still down keep sounding. Press 60, pedal down, release 60: the pedal release
            // then sends 60 with velocity 0.
            for (uint8_t d = c; d <= last; ++d) {
                sustain_[d] = false;
                EmitSustainOff(d);
                for (uint8_t n = 0; n < 128; ++n) {
                    if (!keys_[d][n] && sounding_[d][n]) {
                        sounding_[d][n] = false;
                        EmitNoteOff(d, n);
                    }
                }
            }
        }
        return;
    }
    if (type == 0xa0) {
        if (mode == kMpeMode && c != 0) return;
        passOn();
        return;
    }
    passOn();
}

}  // namespace qc4
