// Circular sample line read by the fractional-delay readers.
//
// A slot not written since the line was last emptied reads as silence. Instead of a mark per slot,
// the line keeps one span of slots that may be read: it starts at the first write after an
// emptying, grows by one with each write to the slot after it, and covers the whole line once the
// writer has gone all the way round. Emptying the line only forgets the span, so clearing many
// seconds of audio costs nothing on the audio thread, and the storage is never zeroed as a whole:
// unread memory is never touched, and a fresh line takes RAM only as it is written.
//
// The span also takes in the kZeroedLead slots before the first write, zeroed then, because a
// feedback return adds into the slot written one block earlier, which may lie before it. A write
// anywhere else outside the span zeroes every slot outside it once and opens the whole line, so
// any order of writes reads as it did when every slot was marked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_sample_storage.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

struct DelayLine {
    /// Slots before the first write after an emptying that join the span zeroed: a block's length
    /// at most, the farthest back a feedback return writes.
    static constexpr size_t kZeroedLead = kMaxBlockSize;

    float length = 0.0f;    ///< L, a power of two; float for the position arithmetic
    uint64_t mask = 0;      ///< L - 1, for the index arithmetic

    /// Allocates: call off the audio thread. The length is rounded up to a power of two (at least
    /// 8, so that the five taps of a reader stay distinct); 0 frees the line. The new line is
    /// empty; its memory is not touched.
    void Resize(size_t lengthPowerOfTwo) {
        size_t n = 0;
        if (lengthPowerOfTwo > 0) {
            n = 8;
            while (n < lengthPowerOfTwo) n <<= 1;
        }
        samples_ = SampleStorage();   // free first: the old and the new line need not coexist
        samples_ = SampleStorage(n);
        length = float(n);
        mask = n ? n - 1 : 0;
        Clear();
    }

    /// Slots in the line.
    size_t Size() const { return samples_.size(); }
    /// Bytes of storage the line holds.
    size_t Bytes() const { return samples_.size() * sizeof(float); }

    /// Index is taken modulo L, so writers may pass a running counter.
    void Write(uint64_t index, float sample) {
        index &= mask;
        const uint64_t offset = (index - spanBegin_) & mask;
        if (offset >= spanLength_) {
            if (offset == spanLength_ && spanLength_ != 0)
                ++spanLength_;   // the next slot of the run: the usual case until the line is full
            else
                TakeIntoSpan(index);
        }
        samples_[index] = sample;
    }

    /// The sample at index (modulo L), 0 when it was not written since the line was emptied.
    float Read(uint64_t index) const {
        index &= mask;
        return ((index - spanBegin_) & mask) < spanLength_ ? samples_[index] : 0.0f;
    }

    /// Empties the line (O(1), nothing allocated or touched): audio thread safe.
    void Clear() { spanLength_ = 0; }

    /// True when every slot reads what was written there: reads need no span check.
    bool Full() const { return spanLength_ == samples_.size() && spanLength_ != 0; }
    /// First slot of the readable span.
    uint64_t SpanBegin() const { return spanBegin_; }
    /// Slots in the readable span, from SpanBegin() on (L when full, 0 when empty).
    uint64_t SpanLength() const { return spanLength_; }

    /// The slots themselves. Only those in the span hold what was written; a caller may change a
    /// slot in place only right after writing it.
    float* Samples() { return samples_.data(); }
    /// The slots themselves; only those in the span hold what was written.
    const float* Samples() const { return samples_.data(); }

private:
    // A write outside the span that is not the next slot of the run.
    void TakeIntoSpan(uint64_t index) {
        const uint64_t size = samples_.size();
        if (spanLength_ == 0) {
            // The first write since the line was emptied: the run starts here, with the lead.
            const uint64_t lead = size - 1 < kZeroedLead ? size - 1 : kZeroedLead;
            spanBegin_ = (index - lead) & mask;
            ZeroSlots(spanBegin_, lead);
            spanLength_ = lead + 1;
            return;
        }
        // Anywhere else: every slot outside the span becomes a written silence.
        ZeroSlots((spanBegin_ + spanLength_) & mask, size - spanLength_);
        spanLength_ = size;
    }

    // Zeroes count slots from first on, round the end of the line.
    void ZeroSlots(uint64_t first, uint64_t count) {
        const uint64_t size = samples_.size();
        const uint64_t before = count < size - first ? count : size - first;
        std::memset(samples_.data() + first, 0, before * sizeof(float));
        std::memset(samples_.data(), 0, (count - before) * sizeof(float));
    }

    SampleStorage samples_;
    uint64_t spanBegin_ = 0;    // first readable slot
    uint64_t spanLength_ = 0;   // readable slots from spanBegin_ on
};

}  // namespace qc4
