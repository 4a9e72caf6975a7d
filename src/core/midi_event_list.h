// Time-ordered list of MIDI events that travels with audio blocks.
#pragma once

#include <cstddef>
#include <cstdint>

struct MidiEvent {
    uint32_t offset = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t data3 = 0;
    float extra = 0.0f;

    static int GetChannel(const MidiEvent& e);
    /// Whether the message lets a sound end: a note-off (or a note-on of velocity 0), a sustain
    /// pedal let go, all sound off or all notes off.
    static bool EndsSound(uint8_t status, uint8_t data1, uint8_t data2);
};
static_assert(sizeof(MidiEvent) == 12, "a MIDI event is 12 bytes");

class MidiEventList {
public:
    static constexpr size_t kInlineEvents = 1024;
    /// Room for the busiest burst a host sends at once (all 128 notes of all 16 channels
    /// released, with a controller chase besides): the size of the lists that carry host MIDI
    /// on the audio thread, where they never grow.
    static constexpr size_t kHostBurstEvents = 4096;

    /// What a list that could not grow had to give up, the worst first.
    enum class Loss : uint8_t {
        kNone = 0,          ///< nothing
        kControllers = 1,   ///< controller changes and other messages that are not notes
        kNotes = 2,         ///< note-ons too: the list held no controller change to give up
    };

    explicit MidiEventList(size_t capacity = kInlineEvents);
    ~MidiEventList();
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;

    // Returns false when the event was dropped (no room and growth failed or is not allowed).
    // Without room, controller changes go first (the oldest, likeliest to be superseded), then
    // note-ons (the latest): a new controller change is dropped, a note takes the place of the
    // oldest controller change, and a new note-on that finds none is dropped. A note-off is
    // never lost while the list holds more places than there are keys (16 x 128): one that a
    // release of its key already in the list makes redundant is taken as given, or takes that
    // later release's place; otherwise it takes the latest note-on's place, or, among note-offs
    // only, the place of a key's second release. A controller change that lets sound end (a
    // pedal let go, all sound off, all notes off: MidiEvent::EndsSound) is kept like a note-off:
    // it is never the one given up, and when full it takes the oldest other controller change's
    // place, else the latest note-on's, else a key's second release's; one that the same change
    // already in a list of releases only makes redundant is taken as given. Each loss is
    // remembered for TakeLoss.
    bool Add(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3, float extra);
    bool AddEvent(const MidiEvent& e) { return Add(e.offset, e.status, e.data1, e.data2, e.data3, e.extra); }
    const MidiEvent& Get(size_t index) const { return index < count_ ? storage_[index] : empty_; }
    // Removes the first events before `length`, at most maximumCount of them; the others move
    // `length` earlier (times below 0 become 0), so those not taken open the next block.
    void ConsumeBlock(size_t length, size_t maximumCount);
    /// For a block nothing played: removes its events but those that let a sound end
    /// (MidiEvent::EndsSound), which stay, in order, at time 0 of the next block; the later
    /// events move `length` earlier. A voice left sounding meanwhile then still hears its release.
    void ConsumeBlockKeepingReleases(size_t length);
    /// Events later than `last` move to `last`, in the order they had.
    void LimitOffsets(uint32_t last);
    void Clear() {
        count_ = 0;
        droppable_ = 0;
    }
    /// The worst loss since the last call, which forgets it.
    Loss TakeLoss() {
        const Loss loss = loss_;
        loss_ = Loss::kNone;
        return loss;
    }
    size_t Count() const { return count_; }
    size_t Capacity() const { return capacity_; }
    // A list used on the audio thread must not grow: when full, new events are dropped.
    void SetGrowable(bool growable) { growable_ = growable; }

private:
    MidiEvent* storage_;
    MidiEvent empty_{};
    size_t capacity_;
    static bool IsNote(uint8_t status) { return (status & 0xE0) == 0x80; }
    static bool IsNoteOn(uint8_t status) { return (status & 0xF0) == 0x90; }   // velocity 0 never stored
    /// What a full list gives up first: events that are no notes and let no sound end.
    static bool IsDroppable(const MidiEvent& e) {
        return !IsNote(e.status) && !MidiEvent::EndsSound(e.status, e.data1, e.data2);
    }
    /// What a full list could do for one more event.
    enum class Room : uint8_t {
        kMade,        ///< one place freed
        kNone,        ///< none: the new event is dropped
        kRedundant,   ///< none needed: a release for the same key is already there
    };
    // Frees one place in a full list for an event of this time, status and data.
    Room MakeRoom(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2);
    // The place of a key's second release in a list without note-ons or droppable events, or
    // count_ when every release is of a different key.
    size_t SecondRelease() const;
    // Removes event index, keeping the others in order.
    void RemoveAt(size_t index);
    void NoteLoss(Loss loss) {
        if (loss > loss_) loss_ = loss;
    }

    size_t count_ = 0;
    size_t droppable_ = 0;   // queued droppable events, so a full list without them is not searched
    Loss loss_ = Loss::kNone;
    bool growable_ = true;
    MidiEvent inline_[kInlineEvents];
};
