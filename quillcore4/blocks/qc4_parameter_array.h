// The parameters of a DSP object as an array, for checks that compare every control on every idle
// block: reading them from an array lets the reads go side by side, where walking the list waits
// for each link in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class ParameterArray {
public:
    static constexpr size_t kCapacity = 48;

    // The parameters of m in list order, or null when there are more than kCapacity. A list only
    // grows at its head, while its object is built: one with the same head holds the same
    // parameters, so the array is taken again only when the head moved.
    const InputVar* const* Of(const ModuleBase& m, size_t* count) {
        const InputVar* head = m.FirstParameter();
        if (!taken_ || head != head_) Take(head);
        *count = count_;
        return overflow_ ? nullptr : vars_;
    }

private:
    void Take(const InputVar* head) {
        taken_ = true;
        head_ = head;
        count_ = 0;
        overflow_ = false;
        for (const InputVar* v = head; v; v = v->next) {
            if (count_ == kCapacity) {
                overflow_ = true;
                return;
            }
            vars_[count_++] = v;
        }
    }

    bool taken_ = false;
    bool overflow_ = false;
    const InputVar* head_ = nullptr;
    size_t count_ = 0;
    const InputVar* vars_[kCapacity] = {};
};

// Nonzero when a control's value now, reset mark or last value differ in bits from want[0],
// want[1] and want[2]. The mark and the last value lie side by side in the control and in want,
// and are compared in one 64-bit word.
inline uint64_t ControlDiffers(const InputVar& v, const uint32_t* want) {
    uint64_t had;
    std::memcpy(&had, want + 1, sizeof had);
    return (FloatBits(v.PeekDirect()) ^ want[0]) | (v.MarkAndLastBits() ^ had);
}

}  // namespace qc4
