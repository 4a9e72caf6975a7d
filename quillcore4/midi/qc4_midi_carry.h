// MIDI that a block's output had no room for, kept in order for the blocks after it.
//
// A MIDI output holds kMaxMidi events a block, but one event in may owe many out: a pedal let go
// or an all-notes-off releases every sounding key, a mono chord owes a note-off before each
// note-on. What does not fit waits here and opens the next block, so a note-off is late, never
// lost. Events wait per lane (one lane per output: a voice of the allocator), in the order they
// were put; lanes do not wait for each other.
//
// The store is a fixed array inside the owner: nothing allocates on the audio thread. When it is
// full, a note-off takes the place of the oldest waiting event that is not a note-off (a
// controller change or a note-on, which the note-off or a later one makes moot); any other new
// event is dropped. Either loss raises the kMidiEventDropped notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/qc4_audio_notices.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// True for a note-off, or a note-on of velocity 0, which is one.
inline bool IsNoteOffEvent(const MidiEvent& e) {
    const uint8_t type = e.Status() & 0xf0;
    return type == 0x80 || (type == 0x90 && e.Data2() == 0);
}

template <size_t Capacity>
class MidiCarry {
public:
    static_assert(Capacity > 0, "a carry holds at least one event");
    /// Most lanes a carry serves: one per voice output.
    static constexpr size_t kLanes = kMaxPolyphony;

    MidiCarry() = default;
    MidiCarry(const MidiCarry&) = delete;
    MidiCarry& operator=(const MidiCarry&) = delete;

    /// Audio thread: writes the event to `out` when nothing of its lane waits and `out` has room,
    /// else keeps it for a later block.
    void Put(size_t lane, OutputMidi& out, const MidiEvent& e) {
        if (waiting_[lane] == 0 && out.count < kMaxMidi) {
            out.Append(e);
            return;
        }
        Keep(lane, e);
    }

    /// Audio thread, at the start of a block once the outputs are cleared: moves the waiting
    /// events into their lanes' outputs, oldest first, as long as each output has room.
    /// `output(lane)` gives the OutputMidi of a lane.
    template <class OutputOf>
    void Deliver(OutputOf&& output) {
        size_t kept = 0;
        for (size_t i = 0; i < count_; ++i) {
            const Entry& entry = entries_[i];
            OutputMidi& out = output(size_t(entry.lane));
            if (out.count < kMaxMidi) {
                out.Append(entry.event);
                --waiting_[entry.lane];
            } else {
                entries_[kept++] = entry;
            }
        }
        count_ = kept;
    }

    /// Forgets every waiting event (their outputs were reset and owe nothing).
    void Clear() {
        count_ = 0;
        std::memset(waiting_, 0, sizeof waiting_);
    }

    /// True when no event waits.
    bool Empty() const { return count_ == 0; }
    /// Events waiting in all lanes.
    size_t Count() const { return count_; }
    /// Events waiting in one lane.
    size_t Waiting(size_t lane) const { return waiting_[lane]; }

private:
    struct Entry {
        MidiEvent event;
        uint8_t lane;
    };

    void Keep(size_t lane, const MidiEvent& e) {
        if (count_ == Capacity && !MakeRoomFor(lane, e)) return;
        entries_[count_++] = Entry{e, uint8_t(lane)};
        ++waiting_[lane];
    }

    // A full store: a note-off gets the oldest place that holds no note-off; anything else is
    // dropped. Returns whether a place is free now.
    bool MakeRoomFor(size_t lane, const MidiEvent& e) {
        RaiseAudioNotice(AudioNotice::kMidiEventDropped);
        if (!IsNoteOffEvent(e)) return false;
        for (size_t i = 0; i < count_; ++i) {
            if (IsNoteOffEvent(entries_[i].event)) continue;
            --waiting_[entries_[i].lane];
            std::memmove(&entries_[i], &entries_[i + 1], (count_ - i - 1) * sizeof(Entry));
            --count_;
            return true;
        }
        // Only note-offs wait: this one is lost. The store holds more than the keys of all
        // channels, so only a flood that strikes and lets go keys faster than the blocks take
        // them comes here.
        return false;
    }

    Entry entries_[Capacity];
    size_t count_ = 0;
    uint32_t waiting_[kLanes] = {};
};

}  // namespace qc4
