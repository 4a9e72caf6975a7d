// The panel classes of the filters, envelopes, VCA, noise source, Input module, Synth Mode and
// Classic VCO as a rack gets them from the module factory: which class, definition, colour and
// manual page each type gets, quietly; what each knob's bubble reads; the steps of the tuning and
// level knobs under synthetic drags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/adsr_panels.h"
#include "rack_editor/panels/classic_vco_panel.h"
#include "rack_editor/panels/dual_vca_panel.h"
#include "rack_editor/panels/micro_filter_panel.h"
#include "rack_editor/panels/noise_source_panel.h"
#include "rack_editor/panels/state_variable_filter_panel.h"
#include "rack_editor/panels/stereo_audio_in_panel.h"
#include "rack_editor/panels/synth_mode_panel.h"
#include "panel_class_pages_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Drives module pages that FactoryPage builds from a type name, the way a rack gets them, rather
// than constructing panel classes directly. Most tests walk a table of cases: the page and its
// knob are looked up by name, then bubble text or module input values are compared with
// expectations. Bubble expectations come from the shared formatters themselves, so these tests pin
// which formatter a knob uses and at what value, not the formatter's wording. The drag and click
// tests send mouse input to a control and read the result back from the module, which covers the
// path from widget to module input.
class ModulePanelClassesTest : public PanelClassPagesFixture {};

TEST_F(ModulePanelClassesTest, EachTypeGetsItsClassDefinitionColourAndManualPageQuietly) {
    // Each row gives the type name, class check, definition name, colour and manual page. Types
    // may share one part and differ in another: both noise types use the definition "noise", while
    // ADSRv2 and ADSR have their own definitions but one manual page. The second MicroFilterGUI
    // argument runs from 0 to 4 through low-pass, high-pass, band-pass, notch and all-pass.
    const PanelPageCase cases[] = {
        {"SVF2Ch", Is<StateVariableFilterGUI>, "state-variable-filter-2ch", ModuleGUI::kRed, "state-variable-filter"},
        {"SVF2ChV3", Is<StateVariableFilterGUI>, "state-variable-filter-2ch-v3", ModuleGUI::kRed,
         "state-variable-filter"},
        {"MicroLP2Ch", Is<MicroFilterGUI<2, 0>>, "micro-low-pass-2ch", ModuleGUI::kRed, "micro-filters"},
        {"MicroHP2Ch", Is<MicroFilterGUI<2, 1>>, "micro-high-pass-2ch", ModuleGUI::kRed, "micro-filters"},
        {"MicroBP2Ch", Is<MicroFilterGUI<2, 2>>, "micro-band-pass-2ch", ModuleGUI::kRed, "micro-filters"},
        {"MicroNotch2Ch", Is<MicroFilterGUI<2, 3>>, "micro-notch-2ch", ModuleGUI::kRed, "micro-filters"},
        {"MicroAP2Ch", Is<MicroFilterGUI<2, 4>>, "micro-all-pass-2ch", ModuleGUI::kRed, "micro-filters"},
        {"ADSRv2", Is<ADSRGUI>, "adsr-v2", ModuleGUI::kBeige, "adsr"},
        {"ADSR", Is<ADSRGUI>, "adsr", ModuleGUI::kBeige, "adsr"},
        {"MicroADSR", Is<MicroADSRGUI>, "micro-adsr", ModuleGUI::kBeige, "adsr-micro"},
        {"NoiseSourceV2", Is<NoiseSourceGUI>, "noise", ModuleGUI::kGreen, "noise"},
        {"NoiseSource", Is<NoiseSourceGUI>, "noise", ModuleGUI::kGreen, "noise"},
        {"StereoAudioIn", Is<StereoAudioInGUI>, "stereo-input", ModuleGUI::kGrey, "input"},
        {"SynthMode", Is<SynthModeGUI>, "mode", ModuleGUI::kBlue, "mode"},
        {"ClassicVCO", Is<ClassicVCOGUI>, "classic-vco", ModuleGUI::kGreen, "classic-vco"},
        {"VCA2Ch", Is<DualVCAGUI>, "dual-vca", ModuleGUI::kGrey, "vca"},
    };
    for (const PanelPageCase& c : cases) ExpectPageOfType(c);
}

TEST_F(ModulePanelClassesTest, BubblesReadInTheUnitsOfEachKnob) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    const struct {
        const char* type;
        const char* knob;
        std::vector<const VoltFormatter*> lines;   // empty: the knob shows no bubble
    } cases[] = {
        {"SVF2ChV3", "inCutoff", {s.hertz, s.noteTuner}},
        {"SVF2ChV3", "inQ", {s.resonance}},
        {"SVF2ChV3", "inSelfModulation", {s.percent10V}},
        {"SVF2ChV3", "inLPHPMix", {s.mixMiddle100}},
        {"SVF2ChV3", "inFMAmount", {s.percent10V, s.decibelsLin10V}},
        {"SVF2ChV3", "inInputGain", {s.decibelsExp}},
        {"SVF2ChV3", "inOutputGain", {s.decibelsExp}},
        {"SVF2Ch", "inCutoff", {s.hertz, s.noteTuner}},
        {"SVF2Ch", "inInputGain", {}},   // the obsolete panel's gains have no bubbles
        {"SVF2Ch", "inOutputGain", {}},
        {"MicroLP2Ch", "inCutoff", {s.hertz, s.noteTuner}},
        {"MicroNotch2Ch", "knob:inFM", {s.percent5V}},
        {"MicroBP2Ch", "inQ", {s.resonance}},
        {"MicroAP2Ch", "inOutputTrim", {s.decibelsExp}},
        {"ADSRv2", "inAttack", {s.seconds}},
        {"ADSR", "inDecay", {s.seconds}},
        {"MicroADSR", "inRelease", {s.seconds}},
        {"MicroADSR", "inSustain", {s.volts}},
        {"NoiseSourceV2", "inDensity", {s.percent10V}},
        {"NoiseSourceV2", "inLowpassQ", {s.resonance}},
        {"NoiseSource", "inHighpassQ", {s.resonance}},
        {"NoiseSourceV2", "inOutputLevel", {s.decibelsExp}},
        {"StereoAudioIn", "inGain", {s.decibelsLin5V}},
        {"ClassicVCO", "inFrequencyHertz", {s.linearHertzFine}},
        {"ClassicVCO", "inFMAmount", {s.percent10V}},
        {"ClassicVCO", "inPulseWidth", {s.percent10V}},
        {"VCA2Ch", "inBias", {s.volts}},
        {"VCA2Ch", "1x-knob-light-grey:inAmplitude1", {s.percent5V, s.decibelsLin5V}},
        {"VCA2Ch", "1x-knob-light-grey:inAmplitude2", {s.percent5V, s.decibelsLin5V}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.knob);
        ModuleGUI* page = FactoryPage(c.type);
        ASSERT_NE(page, nullptr);
        Knob* knob = KnobOf(*page, c.knob);
        // A missing knob skips just this row, whereas the ASSERT_NE on the page above ends the
        // whole test.
        if (knob == nullptr) continue;
        // A row without formatters demands that there is no bubble object at all; a bubble with
        // empty text would fail.
        if (c.lines.empty()) {
            EXPECT_EQ(knob->GetBubble(), nullptr);
            continue;
        }
        // Both ends of the travel and one uneven point between them. The value comes from the
        // knob's own PositionToValue, so the table needs no knowledge of its range or curve.
        for (double position : {0.0, 0.37, 1.0}) {
            const double value = knob->PositionToValue(position);
            EXPECT_EQ(BubbleTextAt(*page, c.knob, position), JoinedLines(c.lines, value, position)) << position;
        }
    }
}

TEST_F(ModulePanelClassesTest, NoiseFrequenciesReadForTheAudioAndTheTwentyTimesLowerCVPath) {
    const VoltFormatter& hertz = *GetSharedVoltFormatters().hertz;
    for (const char* type : {"NoiseSourceV2", "NoiseSource"}) {
        for (const char* knob : {"inLowpassFreq", "inHighpassFreq"}) {
            SCOPED_TRACE(std::string(type) + " " + knob);
            ModuleGUI* page = FactoryPage(type);
            ASSERT_NE(page, nullptr);
            Knob* k = KnobOf(*page, knob);
            ASSERT_NE(k, nullptr);
            // Knob values count octaves, so a constant ratio between two frequencies is a constant
            // difference between two values.
            const double v = k->PositionToValue(0.6);
            // One bubble carries both lines, parted by a newline. Since log2(20) is about
            // 4.321928, subtracting that from the value divides the frequency by twenty.
            EXPECT_EQ(BubbleTextAt(*page, knob, 0.6),
                      "Audio: " + hertz.Format(v, 0.6) + "\nCV: " + hertz.Format(v - 4.321928, 0.6));
        }
    }
    // 20 kHz on the audio path is 1 kHz on the CV path; typed text comes back to the knob value.
    const NoiseSourceGUI::CustomFreqFormatter audio("Audio: ", 0.0);
    const NoiseSourceGUI::CustomFreqFormatter cv("CV: ", NoiseSourceGUI::kCVOctaveOffset);
    // Octaves above 261.62558 Hz: 20000 Hz gives about 6.256 and 1000 Hz about 1.934, and their
    // difference is the 4.322 octaves of the CV offset.
    const double twentyKilohertz = std::log2(20000.0 / 261.62558);
    EXPECT_EQ(cv.Format(twentyKilohertz), "CV: " + hertz.Format(std::log2(1000.0 / 261.62558)));
    // The width hint must grow by the length of the prefix, 7 characters for "Audio: " and 4 for
    // "CV: ", or the bubble would be measured too narrow for its text.
    EXPECT_EQ(audio.GetMaxCharWidthHint(), hertz.GetMaxCharWidthHint() + 7.0f);
    EXPECT_EQ(cv.GetMaxCharWidthHint(), hertz.GetMaxCharWidthHint() + 4.0f);
    ASSERT_EQ(cv.SupportsStringToValue(), hertz.SupportsStringToValue());
    if (hertz.SupportsStringToValue()) {
        // Parsing undoes the offset: 1000 typed on the CV line is about 1.934 + 4.322 = 6.256, the
        // value that reads 20 kHz on the audio line. The tolerance is tighter than the rounding of
        // log2(20), so the formatter's offset has to be this same rounded 4.321928.
        EXPECT_NEAR(cv.StringToValue("1000"), hertz.StringToValue("1000") + 4.321928, 1e-9);
        EXPECT_NEAR(audio.StringToValue("1000"), hertz.StringToValue("1000"), 1e-9);
    }
}

// A drag of three and a half steps moves a knob three steps: semitones (cents with Shift) on the
// tuning knobs, fortieths (four-hundredths) of the range on the noise level.
TEST_F(ModulePanelClassesTest, TuningKnobsStepBySemitonesAndCentsTheNoiseLevelByFortieths) {
    // 3.321928 is log2(10), so the range spans 6.643856: a normal step is about 0.1661 and a fine
    // one about 0.0166.
    const double noiseLevelRange = 2.0 * 3.321928;
    const struct {
        const char* type;
        const char* knob;
        // Steps are in knob value units. On the tuning knobs one unit is an octave, which makes a
        // semitone 1/12 and a cent 1/1200.
        double normalStep;
        double fineStep;
    } cases[] = {
        {"SVF2ChV3", "inCutoff", 1.0 / 12.0, 1.0 / 1200.0},
        {"SVF2Ch", "inCutoff", 1.0 / 12.0, 1.0 / 1200.0},
        {"MicroHP2Ch", "inCutoff", 1.0 / 12.0, 1.0 / 1200.0},
        {"ClassicVCO", "inFrequency", 1.0 / 12.0, 1.0 / 1200.0},
        {"NoiseSourceV2", "inOutputLevel", noiseLevelRange / 40.0, noiseLevelRange / 400.0},
    };
    for (const auto& c : cases) {
        for (bool fine : {false, true}) {
            SCOPED_TRACE(std::string(c.type) + " " + c.knob + (fine ? " fine" : ""));
            Quorvelander::Module* module = nullptr;
            ModuleGUI* page = FactoryPage(c.type, &module);
            ASSERT_NE(page, nullptr);
            Knob* knob = KnobOf(*page, c.knob);
            ASSERT_NE(knob, nullptr);
            // From the middle, so that three steps stay inside the range.
            module->SetInputValue(c.knob, static_cast<float>((knob->GetMin() + knob->GetMax()) / 2.0));
            // The value was written straight to the module, so the knob has to take it over before
            // the drag; otherwise the drag would start from its old position.
            knob->RefreshFromValue(false);
            // Read back rather than computed, because the module holds a float and the difference
            // below must start from what is really stored.
            const double before = module->GetInputValue(c.knob);
            // The extra half step keeps the distance well away from a step boundary, so rounding
            // in the pixel arithmetic cannot turn three steps into two or four.
            DragKnobUp(*knob, 3.5 * knob->GetPixelsPerStep(), fine);
            const double step = fine ? c.fineStep : c.normalStep;
            // The tolerance grows with the step but stays below one step: about 0.0009 for a
            // semitone step of 0.083, and about 0.00011 for a cent step of 0.00083.
            EXPECT_NEAR(module->GetInputValue(c.knob) - before, 3.0 * step, 1e-4 * (1.0 + step * 100.0));
        }
    }
}

TEST_F(ModulePanelClassesTest, SynthModeLightsSwitchBetweenMonoAndPoly) {
    Quorvelander::Module* module = nullptr;
    ModuleGUI* page = FactoryPage("SynthMode", &module);
    ASSERT_NE(page, nullptr);
    // Whatever value the module starts with, the second and third clicks must each change it, so a
    // light that does nothing cannot pass.
    const struct {
        const char* light;
        float value;
    } cases[] = {{"modePoly", 1.0f}, {"modeMono", 0.0f}, {"modePoly", 1.0f}};
    for (const auto& c : cases) {
        // The cast is needed because mouse events go to a juce::Component; a control that is
        // missing or is no component fails here.
        auto* light = dynamic_cast<juce::Component*>(page->GetControl(c.light));
        ASSERT_NE(light, nullptr) << c.light;
        const juce::Point<float> centre = light->getLocalBounds().getCentre().toFloat();
        // A full click, press and release at the same point, handed directly to the light in its
        // own coordinates.
        light->mouseDown(LeftMouseAt(light, centre));
        light->mouseUp(LeftMouseAt(light, centre));
        EXPECT_EQ(module->GetInputValue("inMonoPoly"), c.value) << c.light;
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
