// The Reverberator module: its own defaults on the reverb core, the longer decay curve, its I/O,
// and a damping cutoff above 44.1 kHz at high rates.
#include <gtest/gtest.h>

#include <cmath>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/delays/reverberator.h"

namespace {

// Makes one reverberator by its name in the module factory, on a synth state of its own, and frees
// both when a test ends. One test sets inputs by name and lets the state run the block before
// reading the decay time; the other feeds the DSP its own buffer and calls it directly.
struct ReverberatorPatch {
    Quorvelander::SynthState* state;
    Quorvelander::Module* module;
    explicit ReverberatorPatch(float rate) : state(new Quorvelander::SynthState(rate, 32, false)) {
        Quorvelander::RegisterModuleCatalogue();
        module = Quorvelander::ModuleFactory::GetInstance().CreateModule("Reverberator", state, 1);
    }
    ~ReverberatorPatch() {
        // The module may be null here, as a failed ASSERT leaves the test early and still runs
        // this destructor.
        if (module) module->Release();
        state->Release();
    }
    // The cast is unchecked, so it relies on the factory giving this type for the name.
    qc4::StandardReverb& Dsp() { return static_cast<QuorvelanderModules::Reverberator*>(module)->dsp(); }
};

TEST(Reverberator, DefaultsAndTheLongerDecayCurve) {
    ReverberatorPatch p(44100.0f);
    ASSERT_NE(p.module, nullptr);
    EXPECT_TRUE(p.Dsp().UsesAlternateDecayCurve());
    EXPECT_EQ(p.module->GetInputValue("inHighFreqCutoff"), 4.5193868f);   // 6,000 Hz
    EXPECT_EQ(p.module->GetInputValue("inLowFreqCutoff"), -2.1244693f);   // 60 Hz
    EXPECT_EQ(p.module->GetInputValue("inDecay"), 3.8968291f);
    EXPECT_EQ(p.module->FindCVInput("inSize")->valueList, (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(p.module->HasCVInput("inOnOff")) << "always on";
    EXPECT_EQ(p.module->GetMultiChannelNext().at("inAudioLeft"), "inAudioRight");
    EXPECT_EQ(p.module->GetMultiChannelNext().at("outAudioLeft"), "outAudioRight");
    // Decay 10 in the hall (factor 1): ten seconds; 0: a tenth; the arena: 2^1.5 longer.
    struct Case {
        // Decay 5 gives 1 s, the geometric middle of 0.1 and 10: 0.1 * 100^(5 / 10).
        float decay, size, t60;
    } const cases[] = {{10.0f, 1.0f, 10.0f}, {0.0f, 1.0f, 0.1f}, {5.0f, 1.0f, 1.0f}, {10.0f, 3.0f, 28.284271f}};
    for (const Case& c : cases) {
        p.module->SetInputValue("inDecay", c.decay);
        p.module->SetInputValue("inSize", c.size);
        p.Dsp().Reset();
        p.state->ProcessBlock();
        EXPECT_NEAR(p.Dsp().T60(), c.t60, c.t60 * 1e-4f) << c.decay << " / " << c.size;
    }
}

TEST(Reverberator, DampingCutoffAboveTheOldestRatesStaysANumber) {
    // At 96 kHz a cutoff modulated past 44.1 kHz once made the damping NaN.
    for (float rate : {96000.0f, 192000.0f}) {
        ReverberatorPatch p(rate);
        qc4::StandardReverb& d = p.Dsp();
        qc4::OutputBuffer in;
        d.inAudioLeft.ReadFrom(&in);
        // The defaults above put 60 and 6,000 Hz 6.644 apart, one unit an octave, so 16 is about
        // 17 MHz, far beyond either rate.
        d.inHighFreqCutoff.value = 16.0f;
        float* x = in.BeginWrite(32);
        for (size_t i = 0; i < 32; ++i) x[i] = i == 0 ? 1.0f : 0.0f;
        for (int b = 0; b < 200; ++b) {
            d.Process(32);
            for (int i = 0; i < 32; ++i) ASSERT_TRUE(std::isfinite(d.outAudioLeft.samples[i])) << rate << " block " << b;
            // Only the first block holds the impulse; the other 199 check its tail.
            for (size_t i = 0; i < 32; ++i) x[i] = 0.0f;
        }
        // Finite samples would also pass with some damping left; an exact 0 rules that out.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d.DampingC(i), 0.0f) << "undamped";
    }
}

}  // namespace
