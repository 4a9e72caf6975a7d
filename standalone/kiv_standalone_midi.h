// The standalone's MIDI path between the MIDI input thread and the audio thread: the channel
// filter, a fixed lock-free ring of short messages with one writer and one reader, and the VST
// event list the audio thread hands to the hosted plug-in. Nothing here allocates after
// construction or waits for the other thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv::standalone {

/** Entries of the ring; it holds at most one fewer unread messages. */
constexpr int32_t kMidiRingSize = 10000;

/** First bytes the filter looks at. */
enum MidiStatus : uint8_t {
    kSystemExclusive = 0xF0,   // start of a system-exclusive message
    kActiveSensing = 0xFE,     // the keep-alive byte of a connection
    kFirstSystemStatus = 0xF0, // statuses from here on belong to no channel
};

/** One short MIDI message as the input thread leaves it for the audio thread. */
struct MidiRingEntry {
    uint8_t status = 0;   // the message's first byte
    uint8_t data1 = 0;    // second byte, written only for lengths 2 and 3
    uint8_t data2 = 0;    // third byte, written only for length 3
    uint8_t length = 0;   // 1, 2 or 3
};

/** Whether a message from an input reaches the plug-in, given the MIDI channel setting (0 all
 *  channels, 1-16 only that one; anything else lets no channel message through). Any thread. */
bool PassesMidiFilter(const uint8_t* bytes, int size, int32_t channel);

/** The ring. Writer: the MIDI input thread (one at a time); reader: the audio thread. */
class MidiRing {
public:
    MidiRing();

    /** Writer: appends a message of 1 to 3 bytes; false (and counted) when the ring is full,
     *  so an unread message is never overwritten. */
    bool Push(const uint8_t* bytes, int length);

    /** Reader: calls fn(entry) for every unread entry in arrival order, then marks them read. */
    template <class Fn>
    int32_t Drain(Fn&& fn) {
        const int32_t r = readIndex_.load(std::memory_order_acquire);
        const int32_t w = writeIndex_.load(std::memory_order_acquire);
        int32_t count = 0;
        for (int32_t i = r; i != w; i = Next(i)) {
            fn(entries_[i]);
            ++count;
        }
        readIndex_.store(w, std::memory_order_release);
        return count;
    }

    /** Messages refused because the ring was full, since construction. Any thread. */
    uint32_t DroppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    static int32_t Next(int32_t i) { return i + 1 == kMidiRingSize ? 0 : i + 1; }

    std::unique_ptr<MidiRingEntry[]> entries_;
    std::atomic<int32_t> readIndex_{0};    // stored by the reader only
    std::atomic<int32_t> writeIndex_{0};   // stored by the writer only
    std::atomic<uint32_t> dropped_{0};
};

/** The VstEvents block with one preallocated MIDI event record per ring entry. Audio thread. */
class MidiEventList {
public:
    MidiEventList();
    ~MidiEventList();
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;

    /** Empties the list. */
    void Clear() { events_->numEvents = 0; }
    /** Appends one message as a real-time MIDI event at the block's first sample. */
    void Add(const MidiRingEntry& entry);
    /** The block handed to effProcessEvents. */
    VstEvents* Events() { return events_; }

private:
    VstEvents* events_ = nullptr;
    VstMidiEvent* records_ = nullptr;
};

}  // namespace kiv::standalone
