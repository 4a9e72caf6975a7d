// MIDI that scripts inject, on its way to the audio thread: many writers under one lock, one
// reader (the audio thread) without a lock. A full ring drops the new event: overwriting unread
// entries could lose a note-off and leave a note hanging.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/kiv_owned_lock.h"
#include "platform/kiv_threads.h"

class MidiEventList;

namespace kiv {

class InjectedMidiRing {
public:
    static constexpr uint32_t kSize = 65536;
    static constexpr uint32_t kSkipMarker = 0xFF000000u;

    InjectedMidiRing();
    InjectedMidiRing(const InjectedMidiRing&) = delete;
    InjectedMidiRing& operator=(const InjectedMidiRing&) = delete;

    // word = status | data1 << 8 | data2 << 16; dueTime on the GetTimeInSeconds clock.
    // False when the ring is full and the event was dropped.
    bool Write(uint32_t word, double dueTime, float value);
    // Drops every injected event not yet delivered and everything held, then switches all notes
    // off on channel 1. False when there was no room for it.
    bool WriteSkip();

    // Audio thread: moves the due entries into the held list at their frames within the slice.
    // Entries stay in the ring while the held list is full.
    void Drain(MidiEventList& held, double now, float samplingRate);

    uint32_t Unread() const { return writeCount_.load() - readIndex_.load(); }

private:
    bool HasRoom(uint32_t entries) const;

    std::unique_ptr<uint32_t[]> words_;
    std::unique_ptr<double[]> due_;
    std::unique_ptr<float[]> values_;
    std::atomic<int32_t> pendingSkips_{0};
    std::atomic<uint32_t> writeCount_{0};
    std::atomic<uint32_t> readIndex_{0};   // advanced by the reader only
    OwnedLock queueLock_;   // serialises the writers
};

}  // namespace kiv
