// Lets an effect skip the steady blocks it would only repeat. A block may be skipped when each
// input holds one value throughout (the same bits in every sample: exact silence, or the constant
// a DC blocker settles on), every control stands as it stood at the start of the previous block
// (value, previous value and reset mark, bit for bit), the inputs are wired the same way and hold
// the same values, the block is as long, and that previous block, processed in full, left the
// effect's state and its controls' bookkeeping exactly as it found them. Processing is a function
// of those alone, so it would give the same outputs and state again: the outputs still hold them.
// An effect switched off whose memory has run out reaches that point, and so does one switched on
// once its tail has settled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Bit patterns of a handful of values, compared as a whole.
template <size_t Capacity>
struct BitSnapshot {
    uint32_t bits[Capacity];
    size_t count = 0;
    bool overflow = false;

    void Add(float v) { AddBits(FloatBits(v)); }
    void Add(const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) Add(v[i]);
    }
    void AddBits(uint32_t b) {
        if (count < Capacity)
            bits[count++] = b;
        else
            overflow = true;
    }
    // Equal only when both hold every value they were given and the same ones.
    bool operator==(const BitSnapshot& o) const {
        return !overflow && !o.overflow && count == o.count && std::memcmp(bits, o.bits, count * sizeof bits[0]) == 0;
    }
    bool operator!=(const BitSnapshot& o) const { return !(*this == o); }
};

// True when every sample an input delivers this block is +0 (an unconnected input reads silence).
inline bool InputIsExactSilence(const InputBuffer& in, size_t n) {
    const float* x = in.GetSamples();
    if (!x) return true;
    const size_t count = in.ReadsSingleValue() ? 1 : n;
    for (size_t i = 0; i < count; ++i)
        if (FloatBits(x[i]) != 0) return false;
    return true;
}

// True when every sample an input delivers this block has the same bits, which go to *bits (+0
// for an empty block).
inline bool InputIsSteady(const InputBuffer& in, size_t n, uint32_t* bits) {
    const float* x = in.GetSamples();
    *bits = 0;
    if (!x || n == 0) return true;
    const size_t count = in.ReadsSingleValue() ? 1 : n;
    const uint32_t first = FloatBits(x[0]);
    for (size_t i = 1; i < count; ++i)
        if (FloatBits(x[i]) != first) return false;
    *bits = first;
    return true;
}

// Records how an input is wired (connected, one value per block) into a snapshot.
template <size_t Capacity>
void AddInputShape(BitSnapshot<Capacity>& s, const InputBuffer& in) {
    s.AddBits(uint32_t(in.IsConnected()) | uint32_t(in.ReadsSingleValue()) << 1);
}

class IdleBlockGate {
public:
    static constexpr size_t kMaxControls = 40;
    using Controls = BitSnapshot<3 * kMaxControls + 8>;

    // Off by default only in tests that compare against full processing.
    bool enabled = true;

    // Takes the controls of a DSP object (its parameter list) and the block length as they stand.
    static Controls ReadControls(const ModuleBase& m, size_t n) {
        Controls c;
        c.AddBits(uint32_t(n));
        for (const InputVar* v = m.FirstParameter(); v; v = v->next) {
            c.Add(v->Peek());
            c.Add(v->lastValue);
            c.Add(v->changedMark);
        }
        return c;
    }

    // Before processing a steady block, given its controls: true when it may be skipped.
    bool Skip(const Controls& before) {
        if (!enabled || !verified_ || before != controls_) return false;
        ++skipped_;
        return true;
    }
    // After a steady block processed in full: its controls before and after, and whether the
    // effect's own state came out unchanged.
    void Processed(const Controls& before, const Controls& after, bool stateUnchanged) {
        verified_ = stateUnchanged && before == after;
        controls_ = after;
    }
    // Forgets the last verified block, so the next one is processed (after sound, a reset, or
    // anything else that changed the effect outside its blocks).
    void Forget() { verified_ = false; }
    // Blocks skipped so far.
    uint64_t Skipped() const { return skipped_; }

private:
    bool verified_ = false;
    uint64_t skipped_ = 0;
    Controls controls_;
};

}  // namespace qc4
