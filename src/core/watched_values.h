// Knob values, modulation amounts and gains of one voice, stored side by side, each with a twin
// word that the audio thread keeps: the bits it last saw there, or a mark of work still to do.
// Writers store a word, then raise a change notice (NoteWritten; outside the engine, ModuleWord
// does both); the audio thread compares the words only after a notice, or while the last
// comparison left work under way. With the values packed, that comparison reads a few contiguous
// lines instead of one line per input. What a notice brings back among the voices the engine
// leaves out, with every other such event: core/voice_schedule.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <emmintrin.h>

namespace Quorvelander {

class WatchedValues {
public:
    // Value words a chunk holds; the twins follow them at this distance.
    static constexpr size_t kChunkWords = 96;

    WatchedValues() = default;
    WatchedValues(const WatchedValues&) = delete;
    WatchedValues& operator=(const WatchedValues&) = delete;

    // Message thread, while inputs are declared: n consecutive value words (n <= kChunkWords)
    // and their twins, all +0. Their addresses never change afterwards.
    float* Take(size_t n);

    // Any thread, after storing into one of the words: the audio thread compares them again.
    // The notice is counted here first, then where the synth state counts all its modules'.
    void NoteWritten() {
        writeNotices_.fetch_add(1, std::memory_order_release);
        if (allNotices_) allNotices_->fetch_add(1, std::memory_order_release);
    }
    // Message thread, before any writer or the audio thread sees these words: notices are also
    // counted in all (shared with the synth state and its other modules).
    void CountNoticesIn(std::shared_ptr<std::atomic<uint32_t>> all) { allNotices_ = std::move(all); }
    // Audio thread: how many notices writers have raised so far (wrapping). Acquire: every store
    // a writer made before a notice counted here is seen by what the caller reads next.
    uint32_t NoticesAudio() const { return writeNotices_.load(std::memory_order_acquire); }
    // Audio thread, after moving a ramp whose twins live here: the next check compares.
    void NoteWorkUnderWayAudio() { standing_ = false; }

    // Audio thread: true when some value word may differ from its twin. The words are compared
    // unless the last comparison found none differing and no notice arrived since; a word that
    // always holds +0 beside a twin set to 1 (work under way) differs as well.
    bool CheckForChangesAudio() {
        // Acquire: every store a writer made before its notice is seen by the comparison.
        const uint32_t notices = writeNotices_.load(std::memory_order_acquire);
        if (standing_ && notices == noticesSeen_) return false;
        noticesSeen_ = notices;
        const bool differs = AnyDiffers();
        standing_ = !differs;
        return differs;
    }

    // Audio thread: true when CheckForChangesAudio would compare the words now (a notice since
    // its last comparison, or work under way then).
    bool WouldCompareAudio() const {
        return !standing_ || writeNotices_.load(std::memory_order_acquire) != noticesSeen_;
    }

    // The twin of a value word handed out by Take.
    static uint32_t* TwinOf(float* value) { return reinterpret_cast<uint32_t*>(value + kChunkWords); }
    static const uint32_t* TwinOf(const float* value) {
        return reinterpret_cast<const uint32_t*>(value + kChunkWords);
    }

    // Audio thread: true when some value word's bits differ from its twin. A word that always
    // holds +0 beside a twin set to 1 (work under way) makes it true as well.
    bool AnyDiffers() const {
        uint64_t differ = 0;
        for (const std::unique_ptr<Chunk>& c : chunks_) differ |= c->Differs();
        return differ != 0;
    }

private:
    struct alignas(64) Chunk {
        float values[kChunkWords] = {};
        uint32_t twins[kChunkWords] = {};
        size_t used = 0;

        // Sixteen words at a time, the used ones rounded up (words past them are +0 on both
        // sides). The values are read as the writers' single words are, with plain moves:
        // an aligned 16-byte load reads each of its four words whole. A thread-sanitized build
        // reads them as the relaxed atomics that they are to it, two at a time.
        uint64_t Differs() const {
#if defined(__SANITIZE_THREAD__)
            const uint64_t* v = reinterpret_cast<const uint64_t*>(values);
            uint64_t differ = 0;
            for (size_t i = 0, pairs = (used + 1) / 2; i < pairs; ++i) {
                uint64_t t;
                std::memcpy(&t, twins + 2 * i, sizeof t);
                differ |= __atomic_load_n(v + i, __ATOMIC_RELAXED) ^ t;
            }
            return differ;
#else
            const __m128i* v = reinterpret_cast<const __m128i*>(values);
            const __m128i* t = reinterpret_cast<const __m128i*>(twins);
            __m128i d0 = _mm_setzero_si128(), d1 = d0, d2 = d0, d3 = d0;
            for (size_t i = 0; i < used; i += 16, v += 4, t += 4) {
                d0 = _mm_or_si128(d0, _mm_xor_si128(_mm_load_si128(v), _mm_load_si128(t)));
                d1 = _mm_or_si128(d1, _mm_xor_si128(_mm_load_si128(v + 1), _mm_load_si128(t + 1)));
                d2 = _mm_or_si128(d2, _mm_xor_si128(_mm_load_si128(v + 2), _mm_load_si128(t + 2)));
                d3 = _mm_or_si128(d3, _mm_xor_si128(_mm_load_si128(v + 3), _mm_load_si128(t + 3)));
            }
            const __m128i differ = _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
#endif
        }
    };
    static_assert(offsetof(Chunk, twins) == sizeof(float) * kChunkWords, "TwinOf steps over the values");
    static_assert(kChunkWords % 16 == 0, "a chunk's words are compared sixteen at a time");

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::atomic<uint32_t> writeNotices_{0};     // writers: one more after each store
    std::shared_ptr<std::atomic<uint32_t>> allNotices_;   // the synth state's count of every notice
    uint32_t noticesSeen_ = 0;   // audio thread: writeNotices_ at the last comparison
    bool standing_ = false;      // audio thread: that comparison found nothing to do
};

// The change notice a store into one input's words must raise: the notice of the values the
// descriptor lives in and, when the words it reaches are voice 0's, voice 0's too. Copyable, and
// valid as long as the module whose words it announces; empty, it announces nothing.
class ChangeNotice {
public:
    ChangeNotice() = default;
    ChangeNotice(WatchedValues* own, WatchedValues* link) : own_(own), link_(link) {}

    // Any thread, after the store: the engine compares the words again.
    void Raise() const {
        if (own_) own_->NoteWritten();
        if (link_) link_->NoteWritten();
    }
    // True when Raise reaches some module's words.
    bool IsSet() const { return own_ != nullptr || link_ != nullptr; }

private:
    WatchedValues* own_ = nullptr;
    WatchedValues* link_ = nullptr;
};

inline float* WatchedValues::Take(size_t n) {
    if (chunks_.empty() || chunks_.back()->used + n > kChunkWords) chunks_.push_back(std::make_unique<Chunk>());
    Chunk& c = *chunks_.back();
    float* words = c.values + c.used;
    c.used += n;
    return words;
}

}  // namespace Quorvelander
