// Notices raised on the audio thread and printed on the message thread.
//
// The audio thread must not print, allocate or wait, yet some of what it meets has to be said
// (a dropped MIDI event, samples that are not numbers). It copies a short text into the next
// record of a fixed ring and moves on; the engine's timer drains the ring to the standard error
// stream. A full ring drops the notice and counts it. Kinds that may occur on every block are
// said once (until re-armed for the next patch), however often they occur.
//
// One producer (the audio thread of the engine that owns the ring) and one consumer (that
// engine's message-side timer); both sides are lock-free and the audio side never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Quorvelander {

// Kinds of notice said only once until the next re-arm, whatever the number of occurrences.
enum class AudioNoticeKind : uint32_t {
    kMidiEventDropped = 0,   // a MIDI buffer held its maximum and an event was lost
    kNonFiniteOutput = 1,    // the output stage replaced samples that were not finite numbers
    kKindCount
};

class AudioDiagnostics {
public:
    // Records in the ring (a power of two) and bytes per record, terminating zero included;
    // a longer text is cut.
    static constexpr size_t kCapacity = 32;
    static constexpr size_t kTextBytes = 256;

    AudioDiagnostics() = default;
    AudioDiagnostics(const AudioDiagnostics&) = delete;
    AudioDiagnostics& operator=(const AudioDiagnostics&) = delete;

    // Audio thread: queues a copy of text. False when the ring was full and the notice dropped.
    bool PostFromAudioThread(const char* text) noexcept {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        char* record = records_[head % kCapacity];
        size_t i = 0;
        if (text)
            for (; i + 1 < kTextBytes && text[i] != '\0'; ++i) record[i] = text[i];
        record[i] = '\0';
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Audio thread: queues text if kind has not been said since construction or the last re-arm.
    // True when this call queued it. A notice the full ring dropped may be said again.
    bool PostOnceFromAudioThread(AudioNoticeKind kind, const char* text) noexcept {
        const uint32_t bit = uint32_t(1) << uint32_t(kind);
        if (said_.fetch_or(bit, std::memory_order_relaxed) & bit) return false;
        if (PostFromAudioThread(text)) return true;
        said_.fetch_and(~bit, std::memory_order_relaxed);
        return false;
    }

    // Message thread: every once-only kind may be said again (a new patch runs).
    void RearmOnMessageThread() noexcept { said_.store(0, std::memory_order_relaxed); }

    // Message thread: hands each queued text to sink(const char*), oldest first. Returns how
    // many it handed.
    template <class Sink>
    size_t DrainOnMessageThread(Sink&& sink) {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        size_t count = 0;
        for (; tail != head; ++tail, ++count) {
            sink(static_cast<const char*>(records_[tail % kCapacity]));
            // The record may be overwritten as soon as the producer sees it released.
            tail_.store(tail + 1, std::memory_order_release);
        }
        return count;
    }

    // Message thread: drains to the standard error stream, then says how many notices the full
    // ring dropped since the last drain, if any. Returns the number of texts printed.
    size_t DrainToStderrOnMessageThread() {
        const size_t count = DrainOnMessageThread([](const char* text) { std::fputs(text, stderr); });
        const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
        if (dropped > 0)
            std::fprintf(stderr, "%llu further notices from the audio thread were dropped.\n",
                         static_cast<unsigned long long>(dropped));
        return count;
    }

    // Notices dropped by a full ring since the last drain to stderr.
    uint64_t DroppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the ring index wraps with the counters");
    static_assert(uint32_t(AudioNoticeKind::kKindCount) <= 32, "one bit per once-only kind");

    char records_[kCapacity][kTextBytes] = {};
    std::atomic<uint64_t> head_{0};   // next record the producer writes
    std::atomic<uint64_t> tail_{0};   // next record the consumer reads
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint32_t> said_{0};   // one bit per AudioNoticeKind
};

}  // namespace Quorvelander
