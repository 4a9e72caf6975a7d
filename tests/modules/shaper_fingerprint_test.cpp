// The oversampling shapers' block loops are written for vector arithmetic; every sample must stay
// what the straightforward one-sample-at-a-time loops gave. Each case drives one shaper through a
// fixed script (hard noise and sine on both inputs, knobs moving every block, block sizes from 1
// to 256, a silent stretch, the shaping function switched, high quality switched off and on) and
// fingerprints the bits of every output sample. The figures were recorded from the scalar loops
// (commit 160f0b3); they also change if the C library's maths does, in which case they are
// re-recorded from that commit, not from the new code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "modules/shapers/saturator.h"
#include "quillcore4/shapers/qc4_rectifier.h"
#include "quillcore4/shapers/qc4_wavefolder.h"
#include "quillcore4/shapers/qc4_wavewrapper.h"
#include "support/output_hash.h"

namespace {

// A small deterministic noise, independent of the standard library's distributions.
struct Lcg {
    uint32_t state;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

// One step of the script: what the knobs and switches are set to before a block of `n` samples.
struct ScriptStep {
    size_t block;      // index of the block
    size_t n;          // its length
    bool silent;       // exact zeros on both inputs
    bool highQuality;
    float selector;    // topology, mode or shape
};

constexpr size_t kBlocks = 160;

ScriptStep Step(size_t b) {
    static const size_t sizes[] = {24, 24, 1, 7, 256, 24, 3, 64};
    ScriptStep s;
    s.block = b;
    s.n = sizes[b % 8];
    s.silent = b >= 40 && b < 44;
    s.highQuality = !(b >= 100 && b < 110);
    s.selector = b < 60 ? 0.0f : (b < 120 ? 1.0f : 2.0f);
    return s;
}

// Drives the DSP through the script: `set` moves its knobs for a step, `hash` reads its outputs.
template <class D>
uint64_t Fingerprint(float rate, const std::function<void(D&)>& wire,
                     const std::function<void(D&, const ScriptStep&, float sweep)>& set,
                     const std::function<void(D&, size_t, testsupport::OutputHash&)>& hash) {
    qc4::OutputBuffer feed[2];
    std::unique_ptr<D> dsp(new D(rate));
    for (size_t c = 0; c < 2; ++c) dsp->inAudio[c].ReadFrom(&feed[c]);
    wire(*dsp);
    Lcg noise{12345};
    testsupport::OutputHash h;
    uint64_t t = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
        const ScriptStep s = Step(b);
        for (size_t c = 0; c < 2; ++c) {
            float* x = feed[c].BeginWrite(s.n);
            for (size_t i = 0; i < s.n; ++i) {
                const double phase = double(t + i) * (c ? 3100.0 : 5000.0) / double(rate);
                x[i] = s.silent ? 0.0f : float(9.0 * std::sin(6.283185307179586 * phase)) + 4.0f * noise.Next();
            }
        }
        t += s.n;
        set(*dsp, s, float(std::sin(0.37 * double(b))));
        dsp->Process(s.n);
        hash(*dsp, s.n, h);
    }
    return h.Value();
}

template <class D>
void HashAudio(D& d, size_t n, testsupport::OutputHash& h) {
    for (size_t c = 0; c < 2; ++c) h.Add(d.outAudio[c].Last()->samples, n);
}

struct Case {
    const char* name;
    std::function<uint64_t()> run;
    uint64_t recorded;
};

std::vector<Case> Cases() {
    using Folder = qc4::Wavefolder<2>;
    using Wrapper = qc4::Wavewrapper<2>;
    using Rect = qc4::Rectifier<2>;
    using Sat = qc4::Saturator<2, QuorvelanderModules::SaturatorCurves>;
    // Topology or mode from the script, knobs swept around settings that fold and wrap hard.
    auto folder = [](float smooth, float fixedTopology) {
        return [smooth, fixedTopology] {
            return Fingerprint<Folder>(
                48000.0f, [](Folder&) {},
                [smooth, fixedTopology](Folder& d, const ScriptStep& s, float w) {
                    d.inTopology.value = fixedTopology >= 0.0f ? fixedTopology : s.selector;
                    d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                    d.inFold.value = 2.0f + 1.5f * w;
                    d.inBias.value = 1.5f * w;
                    d.inSmooth.value = smooth;
                    d.inOutputGain.value = 5.0f + 2.0f * w;
                    d.inInputGain.value = s.block < 30 ? 5.0f : 8.0f;
                    d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                },
                HashAudio<Folder>);
        };
    };
    auto wrapper = [](float fixedMode) {
        return [fixedMode] {
            return Fingerprint<Wrapper>(
                48000.0f, [](Wrapper&) {},
                [fixedMode](Wrapper& d, const ScriptStep& s, float w) {
                    d.inMode.value = fixedMode >= 0.0f ? fixedMode : s.selector;
                    d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                    d.inWrap.value = 3.0f + 2.5f * w;
                    d.inBias.value = 2.0f * w;
                    d.inTone.value = 5.0f + w;
                    d.inOutputGain.value = 5.0f - 2.0f * w;
                    d.inInputGain.value = s.block < 30 ? 5.0f : 9.0f;
                    d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                },
                HashAudio<Wrapper>);
        };
    };
    return {
        {"wavefolder, topology switched, smooth 0", folder(0.0f, -1.0f), 0x545bb38380f230d2ull},
        {"wavefolder cascade, smooth 4", folder(4.0f, 1.0f), 0x0ed1782f7187b9c2ull},
        {"wavefolder periodic, smooth 7", folder(7.0f, 2.0f), 0xbbc8ecd3516c3c28ull},
        {"wavefolder network, smooth 10", folder(10.0f, 0.0f), 0xaee7f3e0bf8566e3ull},
        {"wavewrapper, mode switched", wrapper(-1.0f), 0xf279f8c7e273c48full},
        {"wavewrapper full window", wrapper(1.0f), 0x6fa439c38952288bull},
        {"rectifier",
         [] {
             return Fingerprint<Rect>(
                 44100.0f, [](Rect&) {},
                 [](Rect& d, const ScriptStep& s, float w) {
                     d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                     d.inBias.value = 3.0f * w;
                     d.inOutputGain.value = 7.0f + 2.0f * w;
                     d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                 },
                 [](Rect& d, size_t n, testsupport::OutputHash& h) {
                     for (size_t k = 0; k < 4; ++k)
                         for (size_t c = 0; c < 2; ++c) h.Add(d.Output(k, c).Last()->samples, n);
                 });
         },
         0x93b457935e6c3dfcull},
        {"saturator",
         [] {
             return Fingerprint<Sat>(
                 96000.0f, [](Sat&) {},
                 [](Sat& d, const ScriptStep& s, float w) {
                     d.inShape.value = s.selector;
                     d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                     d.inSaturationGain.value = 3.0f + 2.0f * w;
                     d.inBias.value = w;
                     d.inMix.value = s.block < 50 ? 10.0f : 6.0f + 3.0f * w;
                 },
                 HashAudio<Sat>);
         },
         0xbf3ef0683d66fab3ull},
    };
}

TEST(ShaperFingerprints, VectorLoopsKeepEverySampleOfTheScalarOnes) {
    for (const Case& c : Cases()) {
        const uint64_t got = c.run();
        EXPECT_EQ(got, c.recorded) << c.name << ": 0x" << std::hex << got;
    }
}

}  // namespace
