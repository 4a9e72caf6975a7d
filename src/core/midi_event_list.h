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
};
static_assert(sizeof(MidiEvent) == 12, "a MIDI event is 12 bytes");

class MidiEventList {
public:
    static constexpr size_t kInlineEvents = 1024;

    explicit MidiEventList(size_t capacity = kInlineEvents);
    ~MidiEventList();
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;

    // Returns false when the event was dropped (no room and growth failed or is not allowed).
    bool Add(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3, float extra);
    bool AddEvent(const MidiEvent& e) { return Add(e.offset, e.status, e.data1, e.data2, e.data3, e.extra); }
    const MidiEvent& Get(size_t index) const { return index < count_ ? storage_[index] : empty_; }
    void ConsumeBlock(size_t length, size_t maximumCount);
    void Clear() { count_ = 0; }
    size_t Count() const { return count_; }
    size_t Capacity() const { return capacity_; }
    // A list used on the audio thread must not grow: when full, new events are dropped.
    void SetGrowable(bool growable) { growable_ = growable; }

private:
    MidiEvent* storage_;
    MidiEvent empty_{};
    size_t capacity_;
    size_t count_ = 0;
    bool growable_ = true;
    MidiEvent inline_[kInlineEvents];
};
