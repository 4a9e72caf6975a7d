// The ladder's lane form: the sample loops of up to eight channels' blocks side by side.
#include <cstdint>
#include <type_traits>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_voice_lanes.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "quillcore4/filters/qc4_ladder_morph.h"

namespace qc4 {

using ladder::MorphAt;
using ladder::MorphWeights;

// The lanes make the scalar loop's operations in its order. The scalar Newton loop's shortcuts
// (the straight-line pair, skipping a pass whose feedback product kept its bits) only skip
// passes that would repeat the last one exactly, so the lanes take the general loop: every lane
// passes while any lane still moves, and a lane that has stopped keeps its stages and estimate.
// A group without feedback takes that loop's first two passes in straight lines while they
// settle it (FlatNewton). AllFlat: no lane has feedback.
template <bool AllFlat>
struct LadderFilter::LaneGroup {
    LadderFilter* f[4];
    const SampleSettings* q[4];
    size_t count = 0;
    // What each sample changes: the stage memories, the estimate, the output scale and the
    // peak. The sample loop keeps them in a local copy (see RunLanes).
    struct Hot {
        Float4 t1s, t2s, t3s, t4s, yy, o, peak;
    } hot;
    Float4 g, h, d, k, Sc, oStep, jScale, wA, wB;
    Mask4 flat, moving, band0, band1;
    bool anyMoving = false;
    // The morph band every lane holds all block (0 .. 2), or -1: the lanes' masks choose.
    int band = -1;
    // Which outputs some lane's reader sees: the others are not formed at all.
    bool written[5] = {};
    // The one output written, when only one is (the usual voice reads one), or -1.
    int single = -1;
    float p[4], pStep[4];
    alignas(16) Float4 u[kMaxBlockSize];
    // The last four samples' outputs, written out four samples at a time.
    alignas(16) Float4 outs[5][4];
    float* to[5][4];
    // Where the lanes write outputs nobody reads (they are written four lanes at a time).
    alignas(16) float discard[kMaxBlockSize];

    // Takes count (1 .. 4) planned blocks; lanes past count repeat the first.
    void Load(LadderFilter* const* filters, const BlockPlan* const* plans, size_t blocks, size_t n) {
        count = blocks;
        for (size_t l = 0; l < 4; ++l) {
            const size_t from = l < count ? l : 0;
            f[l] = filters[from];
            q[l] = &plans[from]->q;
        }
        hot.t1s = LaneValues([&](int l) { return f[l]->s1; });
        hot.t2s = LaneValues([&](int l) { return f[l]->s2; });
        hot.t3s = LaneValues([&](int l) { return f[l]->s3; });
        hot.t4s = LaneValues([&](int l) { return f[l]->s4; });
        hot.yy = LaneValues([&](int l) { return f[l]->y; });
        g = LaneValues([&](int l) { return q[l]->g; });
        h = LaneValues([&](int l) { return q[l]->h; });
        d = LaneValues([&](int l) { return q[l]->d; });
        k = LaneValues([&](int l) { return q[l]->k; });
        Sc = LaneValues([&](int l) { return f[l]->S; });
        oStep = LaneValues([&](int l) { return q[l]->oStep; });
        hot.o = LaneValues([&](int l) { return q[l]->o; });
        flat = LaneMask([&](int l) { return plans[l < int(count) ? l : 0]->flat; });
        // A still slope gives the lane fixed weights; a moving one is worked out per sample.
        wA = LaneValues([&](int l) { return q[l]->wA; });
        wB = LaneValues([&](int l) { return q[l]->wB; });
        band = q[0]->morphBand;
        for (size_t l = 1; l < 4; ++l)
            if (q[l]->morphBand != band) band = -1;
        // One still band for every lane: the samples take it by its number, and the masks and
        // morph positions that choose lane by lane are never looked at.
        if (band >= 0) {
            moving = Mask4{0, 0, 0, 0};
            anyMoving = false;
        } else {
            moving = LaneMask([&](int l) { return q[l]->morphBand < 0; });
            anyMoving = Any4(moving);
            band0 = LaneMask([&](int l) { return q[l]->morphBand == 0; });
            band1 = LaneMask([&](int l) { return q[l]->morphBand == 1; });
            for (size_t l = 0; l < 4; ++l) {
                p[l] = q[l]->p;
                pStep[l] = q[l]->pStep;
            }
        }
        // Each sample forms it from the same h, k and d: once per block gives the same bits.
        const Float4 h4 = h * h * h * h;
        const Float4 d4 = d * d * d * d;
        jScale = h4 * k / d4;
        hot.peak = Splat4(0.0f);
        // The lanes past count repeat the first lane's block bit for bit: they may write over its samples.
        // Only the rows some lane writes are looked at.
        unsigned rows = 0;
        for (size_t l = 0; l < 4; ++l) rows |= q[l]->outputs;
        static constexpr float* SampleSettings::*kTargets[5] = {&SampleSettings::yMorph, &SampleSettings::y24,
                                                                 &SampleSettings::y18, &SampleSettings::y12,
                                                                 &SampleSettings::y6};
        for (size_t k5 = 0; k5 < 5; ++k5) {
            written[k5] = (rows >> k5) & 1u;
            if (!written[k5]) continue;
            for (size_t l = 0; l < 4; ++l) {
                float* const t = q[l]->*kTargets[k5];
                to[k5][l] = t ? t : discard;
            }
        }
        single = rows != 0 && (rows & (rows - 1)) == 0 ? __builtin_ctz(rows) : -1;
        const float* uFrom[4] = {q[0]->u, q[1]->u, q[2]->u, q[3]->u};
        GatherLanes(uFrom, u, n);
    }

    // The stages of the first Newton pass of a group without feedback whose estimates are all
    // finite (every feedback product a signed zero): x1 takes u, as the general pass does then.
    [[gnu::always_inline]] inline void FlatStages(const Hot& s, Float4 ui, Float4& t1, Float4& x2, Float4& x3, Float4& x4) const {
        const Float4 zero = Splat4(0.0f), one = Splat4(1.0f);
        const Float4 x1 = (ui * h + s.t1s) / d;
        const Mask4 soft = Magnitude4(x1) < Splat4(1.5f);
        const Float4 x1s = x1 * x1;
        // -1 and +1 differ only in the sign bit: the hard limit is 1 with x1's (negative) sign.
        const Float4 rail = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(one) | ((x1 < zero) & int(0x80000000u)));
        t1 = Select4(soft, x1 * Splat4(-0.14814815f) * x1s + x1, rail);
        x2 = (t1 * h + s.t2s) / d;
        x3 = (x2 * h + s.t3s) / d;
        x4 = (x3 * h + s.t4s) / d;
    }

    // A group without feedback whose lanes all finish within two Newton passes on finite
    // estimates (nearly every sample): the general loop's two passes without its lane
    // bookkeeping. Returns false, having changed nothing, for any other sample: it then takes
    // the general loop from the start, which meets the same values on the way.
    [[gnu::always_inline]] inline bool FlatNewton(Hot& s, Float4 ui, Float4& t1, Float4& x2, Float4& x3, Float4& x4) {
        const Float4 zero = Splat4(0.0f);
        // The stages of a first pass whose feedback products are signed zeros (finite estimates).
        // An infinite or NaN estimate needs no test here: its first step is infinite or NaN, so
        // its lane goes on to a NaN estimate, a NaN second step and the last test below.
        FlatStages(s, ui, t1, x2, x3, x4);
        const Float4 v0 = s.yy - x4;
        // The negation that keeps a NaN's sign: the sign bit flips where v0 is a number.
        const Float4 step0 = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(v0) ^ ((v0 == v0) & int(0x80000000u)));
        const Float4 y1 = s.yy + step0;
        const Mask4 active = ~(Magnitude4(step0) <= Splat4(0.00001f));
        if (!Any4(active)) {
            s.yy = y1;
            return true;
        }
        // A moving lane whose estimate is now infinite or NaN (after such a first step, from an
        // estimate or stages that were) takes an infinite or NaN second step, which fails the
        // last test. Every other estimate is finite: the second pass's feedback product is a
        // signed zero, so the general loop's new stages would be the ones above, and the step
        // (finite estimate less finite stages) is never NaN, so it is the plain negation.
        Float4 step1 = -(y1 - x4);
        // Overshot: the steps have opposite signs. In a lane still moving the first step is a
        // non-zero number, so that is a non-zero second step with the other sign bit (what the
        // other lanes make of it is never used); halving is a product with 0.5, keeping with 1.
        const Mask4 flipped = (reinterpret_cast<Mask4>(step1) ^ reinterpret_cast<Mask4>(step0)) >> 31;
        const Mask4 overshot = flipped & (step1 != zero);
        // 1 and 0.5 differ in one exponent bit: the factor is 1 with that bit flipped where the
        // step overshot, with no constants to choose between on every sample.
        const Mask4 halvedBit = overshot & 0x00800000;
        step1 = step1 * reinterpret_cast<Float4>(reinterpret_cast<Mask4>(Splat4(1.0f)) ^ halvedBit);
        if (Any4(active & ~(Magnitude4(step1) <= Splat4(0.00001f)))) return false;
        s.yy = Select4(active, y1 + step1, y1);
        return true;
    }

    // What the Newton loop of a sample reads, and what it gives: the stages at the final
    // estimate and the estimate. Passed by value, so the loop away from the sample loop (below)
    // leaves the group's memory in registers.
    struct NewtonIn {
        Float4 u, h, d, t1s, t2s, t3s, t4s, yy, k, jScale;
        Mask4 flat;
    };
    struct NewtonOut {
        Float4 t1, x2, x3, x4, yy;
    };

    // The Newton loop of every lane for one sample.
    [[gnu::always_inline]] static inline NewtonOut Newton(const NewtonIn& in) {
        const Float4 zero = Splat4(0.0f), one = Splat4(1.0f), half = Splat4(0.5f);
        const Float4 ui = in.u, h = in.h, d = in.d, t1s = in.t1s, t2s = in.t2s, t3s = in.t3s, t4s = in.t4s;
        const Float4 k = in.k, jScale = in.jScale;
        const Mask4 flat = in.flat;
        Float4 yy = in.yy;
        // The stages for the estimate's feedback product; lanes outside update keep theirs.
        Float4 t1, x2, x3, x4, J;
        const auto stages = [&](Float4 feedback, Mask4 update) __attribute__((always_inline)) {
            // Without feedback the product is nearly always a signed zero: on that (predicted)
            // branch the next samples' stages need not wait for this sample's Newton steps.
            Float4 x1;
            if (AllFlat && !Any4(feedback != zero)) {
                x1 = (ui * h + t1s) / d;
            } else {
                const Mask4 takeU = AllFlat ? (feedback == zero) : (flat & (feedback == zero));
                x1 = (Select4(takeU, ui, ui - feedback) * h + t1s) / d;
            }
            const Mask4 soft = Magnitude4(x1) < Splat4(1.5f);
            const Float4 x1s = x1 * x1;
            const Float4 n1 =
                Select4(soft, x1 * Splat4(-0.14814815f) * x1s + x1, Select4(x1 < zero, Splat4(-1.0f), one));
            const Float4 qd = Select4(soft, x1s * Splat4(-0.44444445f) + one, zero);
            const Float4 n2 = (n1 * h + t2s) / d;
            const Float4 n3 = (n2 * h + t3s) / d;
            const Float4 n4 = (n3 * h + t4s) / d;
            t1 = Select4(update, n1, t1);
            x2 = Select4(update, n2, x2);
            x3 = Select4(update, n3, x3);
            x4 = Select4(update, n4, x4);
            J = Select4(update, qd * jScale, J);
        };
        // One Newton step from the stages; no feedback: J is +-0, so the division is by exactly
        // -1, a negation that keeps a NaN's sign.
        const auto newtonStep = [&]() __attribute__((always_inline)) {
            const Float4 v = yy - x4;
            const Float4 negated = Select4(v != v, v, -v);
            return AllFlat ? negated : Select4(flat, negated, v / (Splat4(-1.0f) - J));
        };
        // The first pass: every lane takes it.
        const Mask4 all = LaneMask([](int) { return true; });
        const Float4 feedback0 = yy * k;
        Mask4 feedbackBits = reinterpret_cast<Mask4>(feedback0);
        t1 = x2 = x3 = x4 = J = zero;
        stages(feedback0, all);
        Float4 prevStep = newtonStep();
        yy += prevStep;
        Mask4 active = ~(Magnitude4(prevStep) <= Splat4(0.00001f));
        for (int it = 1; it < 10 && Any4(active); ++it) {
            const Float4 feedback = yy * k;
            const Mask4 bits = reinterpret_cast<Mask4>(feedback);
            // A lane whose product kept its bits would form the same stages again.
            if (Any4(active & (bits != feedbackBits))) {
                stages(feedback, active);
                feedbackBits = active ? bits : feedbackBits;
            }
            Float4 step = newtonStep();
            // Opposite signs mean the iteration overshot: halve to stop it ringing.
            const Mask4 overshot = ((step < zero) & (prevStep > zero)) | ((step > zero) & (prevStep < zero));
            step = Select4(overshot, step * half, step);
            yy = Select4(active, yy + step, yy);
            prevStep = Select4(active, step, prevStep);
            active &= ~(Magnitude4(step) <= Splat4(0.00001f));
        }
        return NewtonOut{t1, x2, x3, x4, yy};
    }

    // The general loop away from the sample loop, for the rare samples the flat form leaves.
    [[gnu::noinline, gnu::cold]] static NewtonOut SlowNewton(NewtonIn in) { return Newton(in); }

    // Band (0 .. 2) and Only24, when given, are the group's band and that its one output is the
    // 24 dB one, known before the loop: the sample then chooses neither (-1, false: it does).
    template <int Band = -1, bool Only24 = false>
    [[gnu::always_inline]] inline void Sample(size_t i, Hot& s) {
        const Float4 zero = Splat4(0.0f);
        const Float4 ui = u[i];
        Float4 t1, x2, x3, x4;
        if (AllFlat && FlatNewton(s, ui, t1, x2, x3, x4)) {
            // The short form leaves finite estimates: every feedback product is a signed zero.
            s.t1s += g * (ui - t1);
        } else {
            const NewtonIn in{ui, h, d, s.t1s, s.t2s, s.t3s, s.t4s, s.yy, k, jScale, flat};
            const NewtonOut out = AllFlat ? SlowNewton(in) : Newton(in);
            t1 = out.t1;
            x2 = out.x2;
            x3 = out.x3;
            x4 = out.x4;
            s.yy = out.yy;
            const Float4 feedback = s.yy * k;
            if (AllFlat && !Any4(feedback != zero)) {
                s.t1s += g * (ui - t1);
            } else {
                const Mask4 takeU = AllFlat ? (feedback == zero) : (flat & (feedback == zero));
                s.t1s += g * Select4(takeU, ui - t1, ui - (feedback + t1));
            }
        }
        s.t2s += g * (t1 - x2);
        s.t3s += g * (x2 - x3);
        s.t4s += g * (x3 - x4);

        Float4 w;
        switch (Band >= 0 ? Band : band) {
            case 0: w = wA * t1 + wB * x2; break;
            case 1: w = wA * x2 + wB * x3; break;
            case 2: w = wA * x3 + wB * x4; break;
            default: {
                if (anyMoving) {
                    for (size_t l = 0; l < 4; ++l) {
                        if (!moving[l]) continue;
                        const MorphWeights mw = MorphAt(p[l]);
                        wA[l] = mw.a;
                        wB[l] = mw.b;
                        band0[l] = mw.band == 0 ? -1 : 0;
                        band1[l] = mw.band == 1 ? -1 : 0;
                        p[l] += pStep[l];
                    }
                }
                w = Select4(band0, wA * t1 + wB * x2, Select4(band1, wA * x2 + wB * x3, wA * x3 + wB * x4));
            }
        }

        // A still output scale keeps its bits through the step, so one form serves both.
        const Float4 so = Sc * s.o;
        s.o += oStep;
        const size_t r = i & 3;
        if (Only24 || single == 1) {
            // What the usual voice reads: the 24 dB output alone.
            outs[1][r] = so * s.yy;
            if (r == 3) ScatterFourRows(outs[1], to[1], i - 3);
        } else if (single >= 0) {
            Float4 v;
            switch (single) {
                case 0: v = w; break;
                case 1: v = s.yy; break;
                case 2: v = x3; break;
                case 3: v = x2; break;
                default: v = t1;
            }
            outs[single][r] = so * v;
            if (r == 3) ScatterFourRows(outs[single], to[single], i - 3);
        } else {
            if (written[0]) outs[0][r] = so * w;
            if (written[1]) outs[1][r] = so * s.yy;
            if (written[2]) outs[2][r] = so * x3;
            if (written[3]) outs[3][r] = so * x2;
            if (written[4]) outs[4][r] = so * t1;
            if (r == 3)
                for (size_t k5 = 0; k5 < 5; ++k5)
                    if (written[k5]) ScatterFourRows(outs[k5], to[k5], i - 3);
        }

        s.peak = Max4(Magnitude4(w), s.peak);
    }

    // Writes the outputs and the filter memory back; level takes each block's largest morph magnitude.
    void Store(size_t n, float* level) {
        // The samples after the last whole four.
        const size_t done = n & ~size_t(3);
        for (size_t i = done; i < n; ++i)
            for (size_t k5 = 0; k5 < 5; ++k5)
                if (written[k5])
                    for (size_t l = 0; l < 4; ++l) to[k5][l][i] = outs[k5][i & 3][l];
        for (size_t l = 0; l < count; ++l) {
            f[l]->s1 = hot.t1s[l];
            f[l]->s2 = hot.t2s[l];
            f[l]->s3 = hot.t3s[l];
            f[l]->s4 = hot.t4s[l];
            f[l]->y = hot.yy[l];
            level[l] = hot.peak[l];
        }
    }
};

template <bool FlatA, bool FlatB>
void LadderFilter::RunLanes(LadderFilter* const* filters, const BlockPlan* const* plans, size_t count, size_t n,
                            float* level) {
    // Two groups side by side in one loop give the processor independent work while one group's
    // divisions are under way.
    LaneGroup<FlatA> a;
    a.Load(filters, plans, count < 4 ? count : 4, n);
    // The loop changes local copies of what each sample changes: no call sees their address,
    // so they stay in registers rather than in the groups' memory.
    auto hotA = a.hot;
    if (count <= 4) {
        for (size_t i = 0; i < n; ++i) a.Sample(i, hotA);
    } else {
        LaneGroup<FlatB> b;
        b.Load(filters + 4, plans + 4, count - 4, n);
        auto hotB = b.hot;
        // The usual chord: both groups hold one still band and write the 24 dB output alone,
        // so the loop is made once for that band with neither choice left to each sample.
        const auto both = [&](auto band) {
            for (size_t i = 0; i < n; ++i) {
                a.template Sample<decltype(band)::value, true>(i, hotA);
                b.template Sample<decltype(band)::value, true>(i, hotB);
            }
        };
        const bool only24 = a.single == 1 && b.single == 1;
        if (only24 && a.band == 0 && b.band == 0) {
            both(std::integral_constant<int, 0>{});
        } else if (only24 && a.band == 1 && b.band == 1) {
            both(std::integral_constant<int, 1>{});
        } else if (only24 && a.band == 2 && b.band == 2) {
            both(std::integral_constant<int, 2>{});
        } else {
            for (size_t i = 0; i < n; ++i) {
                a.Sample(i, hotA);
                b.Sample(i, hotB);
            }
        }
        b.hot = hotB;
        b.Store(n, level + 4);
    }
    a.hot = hotA;
    a.Store(n, level);
}

// The four group kinds ProcessLanes runs.
template void LadderFilter::RunLanes<true, true>(LadderFilter* const*, const BlockPlan* const*, size_t, size_t, float*);
template void LadderFilter::RunLanes<true, false>(LadderFilter* const*, const BlockPlan* const*, size_t, size_t, float*);
template void LadderFilter::RunLanes<false, true>(LadderFilter* const*, const BlockPlan* const*, size_t, size_t, float*);
template void LadderFilter::RunLanes<false, false>(LadderFilter* const*, const BlockPlan* const*, size_t, size_t, float*);

}  // namespace qc4
