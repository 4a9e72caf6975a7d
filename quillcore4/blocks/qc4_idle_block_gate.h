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

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_parameter_array.h"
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

// True when each of the count floats at x has the bits b. Four at a time: this runs on every
// steady block of every idle effect.
inline bool AllHaveBits(const float* x, size_t count, uint32_t b) {
    const Mask4 want = {int(b), int(b), int(b), int(b)};
    Mask4 differ = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Mask4 v;
        std::memcpy(&v, x + i, sizeof v);
        differ |= v ^ want;
    }
    uint32_t rest = 0;
    for (; i < count; ++i) rest |= FloatBits(x[i]) ^ b;
    return rest == 0 && !Any4(differ != 0);
}

// True when every sample an input delivers this block is +0 (an unconnected input reads silence).
inline bool InputIsExactSilence(const InputBuffer& in, size_t n) {
    const float* x = in.GetSamples();
    if (!x) return true;
    return AllHaveBits(x, in.ReadsSingleValue() ? 1 : n, 0);
}

// True when every sample an input delivers this block has the same bits, which go to *bits (+0
// for an empty block).
inline bool InputIsSteady(const InputBuffer& in, size_t n, uint32_t* bits) {
    const float* x = in.GetSamples();
    *bits = 0;
    if (!x || n == 0) return true;
    const size_t count = in.ReadsSingleValue() ? 1 : n;
    const uint32_t first = FloatBits(x[0]);
    if (!AllHaveBits(x, count, first)) return false;
    *bits = first;
    return true;
}

// How an input is wired (connected, one value per block), as a snapshot records it.
inline uint32_t InputShapeBits(const InputBuffer& in) {
    return uint32_t(in.IsConnected()) | uint32_t(in.ReadsSingleValue()) << 1;
}

// Records how an input is wired into a snapshot.
template <size_t Capacity>
void AddInputShape(BitSnapshot<Capacity>& s, const InputBuffer& in) {
    s.AddBits(InputShapeBits(in));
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
            c.Add(v->changedMark);   // in the order they lie in, so Skip takes the two in one load
            c.Add(v->lastValue);
        }
        return c;
    }

    // Before processing a steady block: true when it may be skipped, that is when the last block
    // was verified and the controls of m as they stand, with the block length and then the extra
    // values, are the ones ReadControls and the caller's additions took then. Compared in place:
    // an idle block costs one walk of the parameter list and no snapshot.
    template <size_t N>
    bool Skip(const ModuleBase& m, size_t n, const uint32_t (&extra)[N]) {
        if (!enabled || !verified_ || controls_.overflow) return false;
        const uint32_t* want = controls_.bits;
        const uint32_t* const end = controls_.bits + controls_.count;
        if (want == end || *want++ != uint32_t(n)) return false;
        size_t vars = 0;
        const InputVar* const* v = parameters_.Of(m, &vars);
        // More parameters than the array holds overflow the snapshot as well.
        if (!v || size_t(end - want) != 3 * vars + N) return false;
        // Differences gathered without a branch for each: a skipped block compares them all anyway.
        uint64_t differ = 0;
        for (size_t k = 0; k < vars; ++k, want += 3) differ |= ControlDiffers(*v[k], want);
        for (size_t i = 0; i < N; ++i) differ |= want[i] ^ extra[i];
        if (differ != 0) return false;
        ++skipped_;
        return true;
    }
    // After a steady block processed in full: its controls before and after, and whether the
    // effect's own state came out unchanged.
    void Processed(const Controls& before, const Controls& after, bool stateUnchanged) {
        verified_ = stateUnchanged && before == after;
        controls_ = after;
    }
    // After a block that repeated the one another gate verified (the same controls, none of them
    // moved by the block) and left the effect's whole state as it found it: this gate verifies
    // that block as well, so the blocks that follow may be skipped.
    void VerifyRepeatOf(const IdleBlockGate& repeated) {
        verified_ = repeated.verified_;
        controls_ = repeated.controls_;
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
    ParameterArray parameters_;
};

}  // namespace qc4
