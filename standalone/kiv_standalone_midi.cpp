/*
 * Filters short MIDI messages, passes them between two threads through a ring without locks, and
 * turns ring entries into VST events. The list's records are allocated and linked once, so adding
 * an event only fills fields and raises a count.
 */
#include "standalone/kiv_standalone_midi.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kiv::standalone {

bool PassesMidiFilter(const uint8_t* bytes, int size, int32_t channel) {
    if (size < 1 || size > 3 || bytes == nullptr) return false;
    const uint8_t status = bytes[0];
    if (status == kSystemExclusive || status == kActiveSensing) return false;
    if (channel == 0) return true;
    // The setting counts from 1, the status byte from 0: 0x92 carries 2 and passes for channel 3.
    return status < kFirstSystemStatus && int32_t(status & 0x0F) == channel - 1;
}

MidiRing::MidiRing() : entries_(new MidiRingEntry[kMidiRingSize]()) {}

bool MidiRing::Push(const uint8_t* bytes, int length) {
    if (length < 1 || length > 3) return false;
    const int32_t w = writeIndex_.load(std::memory_order_relaxed);
    const int32_t next = Next(w);
    if (next == readIndex_.load(std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    MidiRingEntry& entry = entries_[w];
    entry.length = uint8_t(length);
    entry.status = bytes[0];
    if (length >= 2) entry.data1 = bytes[1];
    if (length == 3) entry.data2 = bytes[2];
    // Stored last with release order, so a reader that sees the new index also sees the finished
    // entry.
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

MidiEventList::MidiEventList() {
    events_ = static_cast<VstEvents*>(std::calloc(1, VstEventsByteSize(kMidiRingSize)));
    records_ = static_cast<VstMidiEvent*>(std::calloc(kMidiRingSize, sizeof(VstMidiEvent)));
    // A destructor does not run when its constructor throws, so both blocks are freed here; free
    // accepts null.
    if (!events_ || !records_) {
        std::free(events_);
        std::free(records_);
        throw std::bad_alloc();
    }
    for (int32_t i = 0; i < kMidiRingSize; ++i) {
        VstMidiEvent& record = records_[i];
        record.type = kVstMidiType;
        record.byteSize = int32_t(sizeof(VstMidiEvent));
        record.flags = kVstMidiEventIsRealtime;
        events_->events[i] = reinterpret_cast<VstEvent*>(&record);
    }
}

MidiEventList::~MidiEventList() {
    std::free(events_);
    std::free(records_);
}

void MidiEventList::Add(const MidiRingEntry& entry) {
    // No bounds check: one drain yields at most 9999 entries for 10000 records, provided the list
    // was cleared first.
    VstMidiEvent& record = records_[events_->numEvents++];
    record.deltaFrames = 0;
    record.midiData[0] = char(entry.status);
    record.midiData[1] = char(entry.length >= 2 ? entry.data1 : 0);
    record.midiData[2] = char(entry.length == 3 ? entry.data2 : 0);
    record.midiData[3] = 0;
}

}  // namespace kiv::standalone
