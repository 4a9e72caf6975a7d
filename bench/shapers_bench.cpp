// Cost of the wave shapers and level processors per sample of one voice (both channels of the
// two-channel ones), at 48 kHz in engine blocks of 24 samples: at rest (fixed knobs, noise
// through the audio inputs) and modulated (knobs moving every block). The oversampled shapers
// run in high quality unless the name says "plain".
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "modules/shapers/saturator.h"
#include "quillcore4/envelopes/qc4_rms.h"
#include "quillcore4/mixers/qc4_stereo_util.h"
#include "quillcore4/shapers/qc4_crusher.h"
#include "quillcore4/shapers/qc4_cv_shaper.h"
#include "quillcore4/shapers/qc4_rectifier.h"
#include "quillcore4/shapers/qc4_wavefolder.h"
#include "quillcore4/shapers/qc4_wavewrapper.h"

#include "bench/dsp_bench_rig.h"

namespace {

// The shapers' runs sweep their knobs only when modulated (the first argument).
template <class Dsp>
struct Rig : qvbench::DspBench<Dsp> {
    // Every benchmark fills this list whether modulated or not; it has no effect until Run copies
    // it into the base's sweeps.
    std::vector<qvbench::Sweep> knobs;
    // Hides the base's Run, so the benchmarks have to call it on the Rig itself; a call through
    // the base type would skip the copy and leave a modulated run with fixed knobs.
    void Run(benchmark::State& st) {
        // The base depends on the template parameter, so its member is only found through this->.
        // At rest the copy is skipped and the knobs keep the values set before Run.
        if (st.range(0) != 0) this->sweeps = knobs;
        qvbench::DspBench<Dsp>::Run(st);
    }
};

void BM_CVShaper(benchmark::State& st) {
    Rig<qc4::CVShaper> r;
    auto& d = *r.dsp;
    r.Wire(d.signal);
    d.output.Retain();   // read as audio: every sample computed
    // The second argument goes straight into the effect input as a float, so "curve" 3 means a
    // value of 3.0.
    d.effect.value = float(st.range(1));
    d.amount.value = 4.0f;
    r.knobs = {{&d.amount, 0.0f, 10.0f}, {&d.inputGain, 2.0f, 10.0f}};
    r.Run(st);
}
// The names follow the order of st.range(0) and st.range(1). The product gives 2 x 4 = 8 runs:
// each of the four curves at rest and modulated.
BENCHMARK(BM_CVShaper)->ArgNames({"modulated", "curve"})->ArgsProduct({{0, 1}, {0, 2, 3, 5}});

// The quality is a template parameter rather than a run argument, so each setting is registered
// under a name of its own.
template <bool HQ>
void BM_Wavefolder(benchmark::State& st) {
    Rig<qc4::Wavefolder<2>> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    // The switch is an input value like the knobs: 10 for on, 0 for off.
    d.inHighQuality.value = HQ ? 10.0f : 0.0f;
    d.inTopology.value = float(st.range(1));
    // The resting fold lies inside the swept range of 0.5 to 4, so both runs work the folder at
    // comparable depths.
    d.inFold.value = 2.0f;
    r.knobs = {{&d.inFold, 0.5f, 4.0f}, {&d.inBias, -2.0f, 2.0f}, {&d.inOutputGain, 3.0f, 7.0f}};
    r.Run(st);
}
// Each instantiation makes 2 x 3 = 6 runs, so the two lines together give 12 figures.
BENCHMARK_TEMPLATE(BM_Wavefolder, true)->ArgNames({"modulated", "topology"})->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK_TEMPLATE(BM_Wavefolder, false)->ArgNames({"modulated", "topology"})->ArgsProduct({{0, 1}, {0, 1, 2}});

template <bool HQ>
void BM_Rectifier(benchmark::State& st) {
    Rig<qc4::Rectifier<2>> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    d.inHighQuality.value = HQ ? 10.0f : 0.0f;
    // Set outside the sweep, so the coupling input has the same value at rest and modulated, and
    // the two figures differ only by the moving knobs.
    d.inACCoupling.value = 10.0f;
    r.knobs = {{&d.inBias, -2.0f, 2.0f}, {&d.inOutputGain, 5.0f, 10.0f}};
    r.Run(st);
}
BENCHMARK_TEMPLATE(BM_Rectifier, true)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Rectifier, false)->ArgName("modulated")->Arg(0)->Arg(1);

template <bool HQ>
void BM_Wavewrapper(benchmark::State& st) {
    Rig<qc4::Wavewrapper<2>> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    d.inHighQuality.value = HQ ? 10.0f : 0.0f;
    // The middle of the swept range of 1 to 5.
    d.inWrap.value = 3.0f;
    r.knobs = {{&d.inWrap, 1.0f, 5.0f}, {&d.inTone, 2.0f, 6.0f}, {&d.inBias, -2.0f, 2.0f}};
    r.Run(st);
}
BENCHMARK_TEMPLATE(BM_Wavewrapper, true)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Wavewrapper, false)->ArgName("modulated")->Arg(0)->Arg(1);

template <bool HQ>
void BM_Saturator(benchmark::State& st) {
    Rig<qc4::Saturator<2, QuorvelanderModules::SaturatorCurves>> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    d.inHighQuality.value = HQ ? 10.0f : 0.0f;
    d.inSaturationGain.value = 3.0f;
    // The mix is swept over 5 to 10 only, so it stays in the upper part and never comes down to 0.
    // At rest it keeps the value the object was built with.
    r.knobs = {{&d.inSaturationGain, 0.0f, 6.0f}, {&d.inBias, -2.0f, 2.0f}, {&d.inMix, 5.0f, 10.0f}};
    r.Run(st);
}
BENCHMARK_TEMPLATE(BM_Saturator, true)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Saturator, false)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_Crusher(benchmark::State& st) {
    Rig<qc4::Crusher<2>> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    d.inBitcrush.value = 3.0f;
    d.inDownsamplingRate.value = 4.0f;
    // The sweeps pass through the resting values 3 and 4, and reach down to 0 on both knobs.
    r.knobs = {{&d.inBitcrush, 0.0f, 9.0f}, {&d.inDownsamplingRate, 0.0f, 7.0f}, {&d.inMix, 5.0f, 10.0f}};
    r.Run(st);
}
BENCHMARK(BM_Crusher)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_StereoUtil(benchmark::State& st) {
    // Unlike the shapers above, this type takes no channel count, yet it has two inputs to wire.
    Rig<qc4::StereoUtil> r;
    auto& d = *r.dsp;
    r.Wire(d.inAudio[0]);
    r.Wire(d.inAudio[1]);
    d.inBassMono.value = -2.0f;
    r.knobs = {{&d.inStereoWidth, 0.0f, 5.0f}, {&d.inBassMono, -6.0f, 0.9f}, {&d.inBalance, -2.0f, 2.0f}};
    r.Run(st);
}
BENCHMARK(BM_StereoUtil)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_RMS(benchmark::State& st) {
    Rig<qc4::FullFeaturedRMS<10>> r;
    auto& d = *r.dsp;
    r.Wire(d.inSignal[0]);
    r.Wire(d.inSignal[1]);
    // The first knob belongs to the nested detector and the second to the object around it; both
    // pointers lead into the one object the rig runs.
    r.knobs = {{&d.rms.responseTime, -7.0f, 2.0f}, {&d.inGain, -3.0f, 3.0f}};
    r.Run(st);
}
BENCHMARK(BM_RMS)->ArgName("modulated")->Arg(0)->Arg(1);

}  // namespace
