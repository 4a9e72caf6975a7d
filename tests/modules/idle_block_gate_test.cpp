// The idle gate's checks: the steadiness of an input block, compared four samples at a time with
// a tail, must see a differing bit in any sample; the skip check, made in place against the last
// verified block's controls, must refuse whenever the snapshot the block would take differs. The
// guard freeze's hold makes the same comparison against the controls it froze with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_guard_freeze.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"
#include "quillcore4/qc4_module_base.h"

namespace {

using qc4::FloatBits;
using qc4::FloatFromBits;

TEST(IdleBlockGateInputs, EveryDifferingSampleOfABlockIsSeen) {
    struct Value {
        const char* name;
        uint32_t held, other;   // bits of the block's value and of the one sample that differs
    } values[] = {
        {"+0 and -0", 0x00000000u, 0x80000000u},
        {"+0 and the least subnormal", 0x00000000u, 0x00000001u},
        {"one ulp", FloatBits(0.25f), FloatBits(0.25f) + 1},
        {"two NaN payloads", 0x7fc00000u, 0x7fc00001u},
    };
    for (size_t n : {2, 3, 4, 5, 7, 8, 23, 24, 256}) {
        for (const Value& v : values) {
            qc4::OutputBuffer source;
            qc4::InputBuffer in;
            in.ReadFrom(&source);
            for (size_t at = 0; at <= n; ++at) {   // at == n: every sample holds the value
                float* x = source.BeginWrite(n);
                for (size_t i = 0; i < n; ++i) x[i] = FloatFromBits(v.held);
                if (at < n) x[at] = FloatFromBits(v.other);
                uint32_t bits = 0xdeadbeefu;
                const bool steady = qc4::InputIsSteady(in, n, &bits);
                EXPECT_EQ(steady, at == n) << v.name << ", n " << n << ", at " << at;
                if (steady) {
                    EXPECT_EQ(bits, v.held) << v.name << ", n " << n;
                } else {
                    EXPECT_EQ(bits, 0u) << v.name << ", n " << n << ", at " << at;
                }
                const bool silent = qc4::InputIsExactSilence(in, n);
                EXPECT_EQ(silent, at == n && v.held == 0) << v.name << ", n " << n << ", at " << at;
            }
            in.ReadDefault();
        }
    }
}

// A DSP object with a parameter list and nothing else.
struct Knobs : qc4::ModuleBase {
    explicit Knobs(size_t count) : ModuleBase(48000.0f) {
        for (size_t i = 0; i < count; ++i) vars.push_back(std::make_unique<qc4::InputVar>(this, float(i)));
    }
    void OnSampleRateChanged() override {}
    std::vector<std::unique_ptr<qc4::InputVar>> vars;
};

// A gate that verified a block with the knobs as they stand and the extra values given.
qc4::IdleBlockGate VerifiedGate(const Knobs& k, size_t n, const uint32_t (&extra)[2]) {
    qc4::IdleBlockGate gate;
    qc4::IdleBlockGate::Controls c = qc4::IdleBlockGate::ReadControls(k, n);
    for (uint32_t e : extra) c.AddBits(e);
    gate.Processed(c, c, true);
    return gate;
}

TEST(IdleBlockGateSkip, AnyControlThatMovedKeepsTheBlock) {
    const size_t n = 24;
    const uint32_t extra[2] = {3u, FloatBits(1.5e-19f)};
    Knobs k(5);
    for (auto& v : k.vars) v->Read();   // marks cleared, last values taken
    EXPECT_TRUE(VerifiedGate(k, n, extra).Skip(k, n, extra));

    // Each part of each control, changed by one bit and put back.
    for (size_t i = 0; i < k.vars.size(); ++i) {
        qc4::InputVar& v = *k.vars[i];
        float* parts[3] = {&v.value, &v.lastValue, &v.changedMark};
        for (float* part : parts) {
            qc4::IdleBlockGate gate = VerifiedGate(k, n, extra);
            const float kept = *part;
            *part = FloatFromBits(FloatBits(kept) ^ 0x80000000u);
            EXPECT_FALSE(gate.Skip(k, n, extra)) << "control " << i;
            *part = kept;
            EXPECT_TRUE(gate.Skip(k, n, extra)) << "control " << i;
        }
    }
    // A control that reads another value through its forward chain.
    {
        qc4::IdleBlockGate gate = VerifiedGate(k, n, extra);
        float elsewhere = k.vars[2]->value;
        k.vars[2]->source = &elsewhere;
        EXPECT_TRUE(gate.Skip(k, n, extra));
        elsewhere = 7.0f;
        EXPECT_FALSE(gate.Skip(k, n, extra));
        k.vars[2]->source = &k.vars[2]->value;
    }
    // The block length and each extra value.
    qc4::IdleBlockGate gate = VerifiedGate(k, n, extra);
    EXPECT_FALSE(gate.Skip(k, n - 1, extra));
    const uint32_t otherShape[2] = {1u, extra[1]};
    const uint32_t otherValue[2] = {extra[0], extra[1] + 1};
    EXPECT_FALSE(gate.Skip(k, n, otherShape));
    EXPECT_FALSE(gate.Skip(k, n, otherValue));
    const uint32_t fewer[1] = {extra[0]};
    EXPECT_FALSE(gate.Skip(k, n, fewer));
    EXPECT_EQ(gate.Skipped(), 0u);
    EXPECT_TRUE(gate.Skip(k, n, extra));
    EXPECT_EQ(gate.Skipped(), 1u);

    // Forgotten, switched off, or a block that changed its state: nothing is skipped.
    gate.Forget();
    EXPECT_FALSE(gate.Skip(k, n, extra));
    qc4::IdleBlockGate off = VerifiedGate(k, n, extra);
    off.enabled = false;
    EXPECT_FALSE(off.Skip(k, n, extra));
    qc4::IdleBlockGate changed;
    const qc4::IdleBlockGate::Controls c = qc4::IdleBlockGate::ReadControls(k, n);
    changed.Processed(c, c, false);
    const uint32_t none[1] = {0u};
    EXPECT_FALSE(changed.Skip(k, n, none));
}

TEST(IdleBlockGateSkip, MoreControlsThanASnapshotHoldsNeverSkip) {
    const size_t n = 24;
    const uint32_t extra[2] = {3u, 0u};
    Knobs k(qc4::IdleBlockGate::kMaxControls + 3);
    for (auto& v : k.vars) v->Read();
    EXPECT_FALSE(VerifiedGate(k, n, extra).Skip(k, n, extra));
}

TEST(GuardFreezeHolds, AnyControlThatMovedThaws) {
    Knobs k(5);
    for (auto& v : k.vars) v->Read();
    auto frozen = [&k] {
        auto f = std::make_unique<qc4::GuardFreeze>();
        f->Freeze(k);
        return f;
    };
    EXPECT_TRUE(frozen()->Holds(k));

    // Each part of each control, changed by one bit: the hold thaws, and a fresh freeze holds
    // again once it is put back.
    for (size_t i = 0; i < k.vars.size(); ++i) {
        qc4::InputVar& v = *k.vars[i];
        float* parts[3] = {&v.value, &v.lastValue, &v.changedMark};
        for (float* part : parts) {
            auto f = frozen();
            const float kept = *part;
            *part = FloatFromBits(FloatBits(kept) ^ 0x80000000u);
            EXPECT_FALSE(f->Holds(k)) << "control " << i;
            EXPECT_FALSE(f->Frozen()) << "control " << i;
            *part = kept;
            EXPECT_TRUE(frozen()->Holds(k)) << "control " << i;
        }
    }
    // A control that reads another value through its source.
    {
        auto f = frozen();
        float elsewhere = k.vars[3]->value;
        k.vars[3]->source = &elsewhere;
        EXPECT_TRUE(f->Holds(k));
        elsewhere = 7.0f;
        EXPECT_FALSE(f->Holds(k));
        k.vars[3]->source = &k.vars[3]->value;
    }
    // Switched off, a freeze never holds; a list longer than the snapshot never freezes.
    auto off = frozen();
    off->enabled = false;
    EXPECT_FALSE(off->Holds(k));
    Knobs many(41);
    qc4::GuardFreeze f;
    f.Freeze(many);
    EXPECT_FALSE(f.Frozen());
}

}  // namespace
