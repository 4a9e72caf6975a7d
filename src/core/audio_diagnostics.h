// Notices raised on the audio thread and printed on the message thread.
//
// The audio thread must not print, allocate or wait, yet some of what it meets has to be said
// (a dropped MIDI event, samples that are not numbers, a wire the graph cannot find). It copies
// or formats a short text into the next record of a fixed ring and moves on; the engine's
// housekeeping thread drains the ring to the standard stream each record names. A full ring
// drops the notice and counts it. Kinds that may occur on every block are said once (until
// re-armed for the next patch), however often they occur.
//
// One producer (the audio thread of the engine that owns the ring) and one consumer (that
// engine's housekeeping thread); both sides are lock-free and the audio side never allocates.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "quillcore4/qc4_audio_notices.h"

namespace Quorvelander {

// The standard stream a notice is printed on.
using AudioNoticeStream = qc4::AudioNoticeStream;

// Kinds of notice said only once until the next re-arm, whatever the number of occurrences.
enum class AudioNoticeKind : uint32_t {
    kMidiEventDropped = 0,          // a MIDI buffer held its maximum and an event was lost
    kNonFiniteOutput = 1,           // the output stage replaced samples that were not finite numbers
    kScratchBuffersExhausted = 2,   // a module's inputs wanted more scratch buffers than the pool holds
    kHostMidiLinkBroken = 3,        // the engine's host MIDI buffer was linked elsewhere
    kConnectionProblem = 4,         // an audio input finished fading in without a source to read
    kNonFiniteInput = 5,            // host audio held samples that were not finite numbers
    kHostMidiQueueFull = 6,         // host MIDI came faster than the engine's queue could hold it
    kFirstDspNotice = 8,            // the DSP library's notices follow, in qc4::AudioNotice order
    kKindCount = kFirstDspNotice + uint32_t(qc4::AudioNotice::kNoticeCount)
};

// The once-only kind a DSP library notice is said under.
constexpr AudioNoticeKind KindOfDspNotice(qc4::AudioNotice notice) {
    return notice == qc4::AudioNotice::kMidiEventDropped
               ? AudioNoticeKind::kMidiEventDropped
               : AudioNoticeKind(uint32_t(AudioNoticeKind::kFirstDspNotice) + uint32_t(notice));
}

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
    bool PostFromAudioThread(const char* text,
                             AudioNoticeStream stream = AudioNoticeStream::kStandardError) noexcept {
        return Emplace(stream, [text](char* record) {
            size_t i = 0;
            if (text)
                for (; i + 1 < kTextBytes && text[i] != '\0'; ++i) record[i] = text[i];
            record[i] = '\0';
        });
    }

    // Audio thread: queues the text snprintf makes of format and the arguments, formatted
    // straight into the record. Use integer and text conversions only (%f would depend on the
    // locale a script may set). False when the ring was full.
    __attribute__((format(printf, 3, 4))) bool PostFormattedFromAudioThread(AudioNoticeStream stream,
                                                                          const char* format, ...) noexcept {
        va_list args;
        va_start(args, format);
        const bool posted = PostFormattedVFromAudioThread(stream, format, args);
        va_end(args);
        return posted;
    }

    // Audio thread: PostFormattedFromAudioThread with the arguments in a va_list.
    bool PostFormattedVFromAudioThread(AudioNoticeStream stream, const char* format, va_list args) noexcept {
        return Emplace(stream, [&](char* record) {
            if (std::vsnprintf(record, kTextBytes, format, args) < 0) record[0] = '\0';
        });
    }

    // Audio thread: queues text if kind has not been said since construction or the last re-arm.
    // True when this call queued it. A notice the full ring dropped may be said again.
    bool PostOnceFromAudioThread(AudioNoticeKind kind, const char* text,
                                 AudioNoticeStream stream = AudioNoticeStream::kStandardError) noexcept {
        return Once(kind, [&] { return PostFromAudioThread(text, stream); });
    }

    // Audio thread: PostFormattedFromAudioThread, once per kind as PostOnceFromAudioThread.
    __attribute__((format(printf, 4, 5))) bool PostOnceFormattedFromAudioThread(AudioNoticeKind kind,
                                                                              AudioNoticeStream stream,
                                                                              const char* format, ...) noexcept {
        va_list args;
        va_start(args, format);
        const bool posted = Once(kind, [&] { return PostFormattedVFromAudioThread(stream, format, args); });
        va_end(args);
        return posted;
    }

    // Audio thread: says the DSP library's notices taken after a block (bits and numbers as
    // qc4::TakeAudioNotices gives them), each once per kind.
    void PostDspNoticesFromAudioThread(uint32_t notices, const qc4::AudioNoticeArgs* args) noexcept {
        for (uint32_t i = 0; i < uint32_t(qc4::AudioNotice::kNoticeCount); ++i) {
            if (!(notices & (uint32_t(1) << i))) continue;
            const auto notice = qc4::AudioNotice(i);
            Once(KindOfDspNotice(notice), [&] {
                return Emplace(qc4::AudioNoticeStreamOf(notice), [&](char* record) {
                    qc4::FormatAudioNotice(notice, args ? args[i] : qc4::AudioNoticeArgs{}, record, kTextBytes);
                });
            });
        }
    }

    // Message thread: every once-only kind may be said again (a new patch runs).
    void RearmOnMessageThread() noexcept { said_.store(0, std::memory_order_relaxed); }

    // Message thread: hands each queued text to sink, oldest first, as sink(text) or, when the
    // sink takes two arguments, sink(stream, text). Returns how many it handed.
    template <class Sink>
    size_t DrainOnMessageThread(Sink&& sink) {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        size_t count = 0;
        for (; tail != head; ++tail, ++count) {
            const size_t slot = size_t(tail % kCapacity);
            const char* text = records_[slot];
            if constexpr (std::is_invocable_v<Sink&, AudioNoticeStream, const char*>)
                sink(streams_[slot], text);
            else
                sink(text);
            // The record may be overwritten as soon as the producer sees it released.
            tail_.store(tail + 1, std::memory_order_release);
        }
        return count;
    }

    // Message thread: prints each queued text on its stream, then says on the standard error
    // stream how many notices the full ring dropped since the last print, if any. Returns the
    // number of texts printed.
    size_t PrintOnMessageThread() {
        const size_t count = DrainOnMessageThread([](AudioNoticeStream stream, const char* text) {
            std::fputs(text, stream == AudioNoticeStream::kStandardOutput ? stdout : stderr);
        });
        const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
        if (dropped > 0)
            std::fprintf(stderr, "%llu further notices from the audio thread were dropped.\n",
                         static_cast<unsigned long long>(dropped));
        return count;
    }

    // Notices dropped by a full ring since the last print.
    uint64_t DroppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the ring index wraps with the counters");
    static_assert(uint32_t(AudioNoticeKind::kKindCount) <= 32, "one bit per once-only kind");

    // Fills the next free record with fill(record) and publishes it, or counts a drop.
    template <class Fill>
    bool Emplace(AudioNoticeStream stream, Fill&& fill) noexcept {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const size_t slot = size_t(head % kCapacity);
        fill(records_[slot]);
        streams_[slot] = stream;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Runs post() unless kind was said; a post the full ring refused leaves kind unsaid.
    template <class Post>
    bool Once(AudioNoticeKind kind, Post&& post) noexcept {
        const uint32_t bit = uint32_t(1) << uint32_t(kind);
        if (said_.fetch_or(bit, std::memory_order_relaxed) & bit) return false;
        if (post()) return true;
        said_.fetch_and(~bit, std::memory_order_relaxed);
        return false;
    }

    char records_[kCapacity][kTextBytes] = {};
    AudioNoticeStream streams_[kCapacity] = {};
    std::atomic<uint64_t> head_{0};   // next record the producer writes
    std::atomic<uint64_t> tail_{0};   // next record the consumer reads
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint32_t> said_{0};   // one bit per AudioNoticeKind
};

// Says one line on the standard error stream from code that runs on the audio thread while the
// engine runs and on the message thread otherwise: into ring when one is given (the caller is
// the audio thread), else printed at once.
__attribute__((format(printf, 2, 3))) inline void SayThroughRingOrStderr(AudioDiagnostics* ring, const char* format,
                                                                         ...) noexcept {
    va_list args;
    va_start(args, format);
    if (ring) {
        ring->PostFormattedVFromAudioThread(AudioNoticeStream::kStandardError, format, args);
    } else {
        std::vfprintf(stderr, format, args);
    }
    va_end(args);
}

}  // namespace Quorvelander
