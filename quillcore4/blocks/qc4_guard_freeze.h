// Lets a switched-off effect stop once its recirculation only circles on the denormal guard
// constants. Those constants (about 1e-22 a sample) keep a feedback loop moving in its last bits
// for ever, so its state never repeats exactly and the idle gates cannot skip it. Once the effect
// is off, hears exact silence and its whole state stays below kGuardFreezeLimit, the state is
// frozen: nothing is processed until the input, a control or the switch moves, and processing
// resumes from the frozen state. A running twin would have gone on circling, so after resuming the
// two differ, by less than 1e-20 in every output sample (the effects keep the limit small enough
// for their output gains); off, both give their dry input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_known_silence.h"
#include "quillcore4/blocks/qc4_parameter_array.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Magnitude below which a state value counts as circling on the guard constants.
constexpr float kGuardFreezeLimit = 2e-21f;

// True when each of the count floats at x is below limit in magnitude (NaN is not). Four at a
// time: a check walks a whole delay line.
inline bool AllBelow(const float* x, size_t count, float limit) {
    const Float4 top = Splat4(limit);
    Mask4 outside = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Float4 v;
        std::memcpy(&v, x + i, sizeof v);
        const Float4 magnitude = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(v) & 0x7fffffff);
        outside |= ~(magnitude < top);
    }
    bool rest = true;
    for (; i < count; ++i) rest = rest && (x[i] < limit && x[i] > -limit);
    return rest && !Any4(outside != 0);
}

// A frozen block's output on one channel: what a switched-off block gives, its dry input, which
// is exact silence here (known to be, so it is written once). An input without samples leaves
// the output as a switched-off block leaves it.
inline void WriteFrozenOutput(const InputBuffer& in, OutputBuffer& out, size_t n) {
    if (in.GetSamples())
        out.WriteSilence(n);
    else
        out.BeginWrite(n);
}

// Whether a stereo effect is switched off before and through the block of n samples and hears
// exact silence on both inputs; the effect adds what else must stand still for its freeze.
template <class StereoEffect>
bool SwitchedOffInSilence(const StereoEffect& e, size_t n) {
    return BypassStateFrom(e.inOnOff.lastValue, e.inOnOff.Peek()) == kBypassOff &&
           InputIsKnownOrExactSilence(e.inAudioLeft, n) && InputIsKnownOrExactSilence(e.inAudioRight, n);
}

class GuardFreeze {
public:
    // Off only in tests that compare against the running form.
    bool enabled = true;

    // True while the effect's processing is suspended.
    bool Frozen() const { return frozen_; }
    // Blocks left out while frozen.
    uint64_t FrozenBlocks() const { return frozenBlocks_; }
    // Times the effect was frozen.
    uint64_t Freezes() const { return freezes_; }

    // Before a block that is switched off all through and hears exact silence: true when the
    // effect is frozen and its controls stand as they stood when it froze, so the block is left
    // out. Otherwise the effect thaws (see Thaw).
    bool Holds(const ModuleBase& m) {
        if (!frozen_) return false;
        if (enabled && ControlsStand(m)) {
            ++frozenBlocks_;
            return true;
        }
        Thaw();
        return false;
    }
    // Before a block of a stereo effect; silentOff says the effect is switched off, hears exact
    // silence and has nothing pending that changes its state. True when the block is left out,
    // its output written as a switched-off block writes it. Otherwise the effect processes the
    // block; one that is not silent and off thaws it and starts the stretch before a check over.
    template <class StereoEffect>
    bool LeavesOut(StereoEffect& e, bool silentOff, size_t n) {
        if (silentOff && Holds(e)) {
            WriteFrozenOutput(e.inAudioLeft, e.outAudioLeft, n);
            WriteFrozenOutput(e.inAudioRight, e.outAudioRight, n);
            return true;
        }
        if (!silentOff) {
            Thaw();
            Restart();
        }
        return false;
    }
    // Resumes processing (sound, a control or the switch moved, a reset); the next check waits a
    // full stretch.
    void Thaw() {
        if (frozen_) wait_ = 0;
        frozen_ = false;
    }
    // After a processed block: true when stretch samples have gone by since the last check (or
    // the last thaw), so the caller may check its state now; the count starts over.
    bool CheckDue(size_t n, uint64_t stretch) {
        if (!enabled) return false;
        wait_ += n;
        if (wait_ < stretch) return false;
        wait_ = 0;
        return true;
    }
    // Starts over the stretch before the next check (after a block that was not silent and off).
    void Restart() { wait_ = 0; }
    // Suspends processing with the controls of m as they stand after the block just processed.
    void Freeze(const ModuleBase& m) {
        count_ = 0;
        for (const InputVar* v = m.FirstParameter(); v && count_ + 3 <= kCapacity; v = v->next) {
            controls_[count_++] = FloatBits(v->Peek());
            controls_[count_++] = FloatBits(v->changedMark);   // as ControlDiffers takes them
            controls_[count_++] = FloatBits(v->lastValue);
        }
        frozen_ = ControlsStand(m);   // a list longer than the snapshot never freezes
        if (frozen_) ++freezes_;
    }

private:
    static constexpr size_t kCapacity = 3 * 40;

    bool ControlsStand(const ModuleBase& m) {
        size_t vars = 0;
        const InputVar* const* v = parameters_.Of(m, &vars);
        if (!v || 3 * vars != count_) return false;
        // Gathered without a branch for each: a frozen block compares them all anyway.
        uint64_t differ = 0;
        for (size_t k = 0; k < vars; ++k) differ |= ControlDiffers(*v[k], controls_ + 3 * k);
        return differ == 0;
    }

    bool frozen_ = false;
    uint64_t wait_ = 0;
    uint64_t frozenBlocks_ = 0;
    uint64_t freezes_ = 0;
    size_t count_ = 0;
    uint32_t controls_[kCapacity];
    ParameterArray parameters_;
};

}  // namespace qc4
