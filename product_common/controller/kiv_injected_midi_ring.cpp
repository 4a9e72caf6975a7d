#include "product_common/controller/kiv_injected_midi_ring.h"

#include <cmath>

#include "core/midi_event_list.h"

namespace kiv {

// Only entries the writers have filled are ever read, so the arrays start unfilled: zeroing a
// megabyte per instance cost every engine start a page fault per 4 KiB.
InjectedMidiRing::InjectedMidiRing()
    : words_(new uint32_t[kSize]), due_(new double[kSize]), values_(new float[kSize]) {}

bool InjectedMidiRing::HasRoom(uint32_t entries) const {
    // Unsigned differences stay right across the wrap of the counters.
    return kSize - (writeCount_.load(std::memory_order_relaxed) - readIndex_.load(std::memory_order_acquire)) >=
           entries;
}

bool InjectedMidiRing::Write(uint32_t word, double dueTime, float value) {
    ScopedLock guard(queueLock_.Get());
    if (!HasRoom(1)) return false;
    const uint32_t w = writeCount_.load(std::memory_order_relaxed) % kSize;
    words_[w] = word;
    due_[w] = dueTime;
    values_[w] = value;
    writeCount_.fetch_add(1, std::memory_order_release);
    return true;
}

bool InjectedMidiRing::WriteSkip() {
    ScopedLock guard(queueLock_.Get());
    if (!HasRoom(2)) return false;
    const uint32_t w = writeCount_.load(std::memory_order_relaxed);
    words_[w % kSize] = kSkipMarker;
    due_[w % kSize] = 0.0;
    values_[w % kSize] = 0.0f;
    words_[(w + 1) % kSize] = 0xB0u | (123u << 8);
    due_[(w + 1) % kSize] = 0.0;
    values_[(w + 1) % kSize] = 0.0f;
    pendingSkips_.fetch_add(1);
    writeCount_.fetch_add(2, std::memory_order_release);
    return true;
}

void InjectedMidiRing::Drain(MidiEventList& held, double now, float samplingRate) {
    int32_t skips = pendingSkips_.load();
    if (skips > 0) held.Clear();
    const uint32_t end = writeCount_.load(std::memory_order_acquire);
    uint32_t read = readIndex_.load(std::memory_order_relaxed);
    int32_t consumedMarkers = 0;
    while (read != end) {
        const uint32_t r = read % kSize;
        const uint32_t word = words_[r];
        if (word == kSkipMarker) {
            --skips;
            ++consumedMarkers;
        } else if (skips <= 0) {
            const double ahead = (due_[r] - now) * double(samplingRate);
            // Far-future times and NaN saturate instead of overflowing the frame.
            uint32_t frame = 0;
            if (ahead >= 4294967295.0) frame = 0xFFFFFFFFu;
            else if (ahead > 0.0) frame = uint32_t(ahead);
            if (!held.Add(frame, uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), 0, values_[r])) break;
        }
        ++read;
    }
    readIndex_.store(read, std::memory_order_release);
    if (consumedMarkers) pendingSkips_.fetch_sub(consumedMarkers);
}

}  // namespace kiv
