// Panels of the splitter, equaliser band, tube and comb filters and tube oscillator as a rack gets
// them from the module factory: class, definition, colour and manual page, quietly; each knob's
// bubble; the tuning knobs' steps; the pitch the comb's and the oscillator's tuning knobs show
// together; the oscillator's quick-connect rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/comb_filter_panel.h"
#include "rack_editor/panels/eq_filter_panel.h"
#include "rack_editor/panels/three_band_splitter_panel.h"
#include "rack_editor/panels/tube_filter_panel.h"
#include "rack_editor/panels/tube_oscillator_panel.h"
#include "panel_class_pages_support.h"

namespace QuorvelanderGUI::test {
namespace {

// The fixture adds nothing to PanelClassPagesFixture; its name only groups these tests into one
// suite.
class BandAndTubePanelsTest : public PanelClassPagesFixture {};

TEST_F(BandAndTubePanelsTest, EachTypeGetsItsClassDefinitionColourAndManualPageQuietly) {
    const PanelPageCase cases[] = {
        {"ThreeBandSplitter2Ch", Is<ThreeBandSplitterGUI<2>>, "three-band-splitter-2ch", ModuleGUI::kRed,
         "99-3-band-splitter"},
        {"EqFilter2Ch", Is<EqFilterGUI<2>>, "eq-filter-2ch", ModuleGUI::kRed, "eq-filter"},
        {"TubeFilter", Is<TubeFilterGUI>, "tube-filter", ModuleGUI::kTeal, "tube-filter"},
        {"CombFilter", Is<CombFilterGUI>, "comb-filter", ModuleGUI::kRed, "comb-filter"},
        {"TubeOscillator", Is<TubeOscillatorGUI>, "tube-oscillator", ModuleGUI::kTeal, "tube-oscillator"},
    };
    // Rows run one after another, so a new panel type needs only a row of its own: type name,
    // class check, definition, colour family and manual page.
    for (const PanelPageCase& c : cases) ExpectPageOfType(c);
}

TEST_F(BandAndTubePanelsTest, BubblesReadInTheUnitsOfEachKnob) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    const struct {
        const char* type;
        const char* knob;
        // The formatters are handed to JoinedLines in this order, so a reordered list expects a
        // different bubble text.
        std::vector<const VoltFormatter*> lines;
    } cases[] = {
        {"ThreeBandSplitter2Ch", "inLowMidFreq", {s.hertz, s.noteTuner}},
        {"ThreeBandSplitter2Ch", "inMidHighFreq", {s.hertz, s.noteTuner}},
        {"EqFilter2Ch", "inCutoff", {s.hertz, s.noteTuner}},
        {"EqFilter2Ch", "inQ", {s.resonance}},
        {"EqFilter2Ch", "inGain", {s.decibelsExp}},
        {"EqFilter2Ch", "inOutputGain", {s.decibelsExp}},
        {"TubeFilter", "inFrequency", {s.hertz, s.noteTuner}},
        {"TubeFilter", "inTone", {s.knobPercentFormatter}},
        {"TubeFilter", "inDecay", {s.knobPercentFormatter}},
        {"TubeFilter", "inOutputTrim", {s.decibelsExp}},
        {"CombFilter", "inAmount", {s.percent5V}},
        {"CombFilter", "inOutputTrim", {s.decibelsExp}},
        {"TubeOscillator", "inTone", {s.knobPercentFormatter}},
        {"TubeOscillator", "inDecay", {s.knobPercentFormatter}},
        {"TubeOscillator", "inGateToDecayAmount", {s.knobPercentFormatter}},
        {"TubeOscillator", "inOutputTrim", {s.decibelsExp}},
        {"TubeOscillator", "inFrequencyHertz", {s.linearHertzFine}},
        {"TubeOscillator", "inExciterFrequency", {s.hertz}},
        {"TubeOscillator", "inExciterColor", {s.percent5V}},
        {"TubeOscillator", "inExciterGain", {s.decibelsLin10V, s.percent10V}},
        {"TubeOscillator", "inExciterExternalSignalGain", {s.decibelsLin10V, s.percent10V}},
        {"TubeOscillator", "inExciterPitchToFrequency", {s.percent10V}},
        {"TubeOscillator", "inExciterPitchToGain", {s.percent5V}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.knob);
        ModuleGUI* page = FactoryPage(c.type);
        ASSERT_NE(page, nullptr);
        Knob* knob = KnobOf(*page, c.knob);
        // A knob that is not found skips only its own row, while a missing page ends the whole
        // test, because ASSERT_NE returns from it.
        if (knob == nullptr) continue;
        // Both ends of the travel and a point that is neither an end nor the middle.
        for (double position : {0.0, 0.37, 1.0}) {
            // The expected text starts from the knob's own mapping, so this test checks how a
            // value is written and not how a position turns into a value.
            const double value = knob->PositionToValue(position);
            EXPECT_EQ(BubbleTextAt(*page, c.knob, position), JoinedLines(c.lines, value, position)) << position;
        }
    }
}

// The comb's and the oscillator's tuning bubbles show the pitch of coarse and fine together
// (0.5 V and a semitone up), whichever of the two knobs is turned.
TEST_F(BandAndTubePanelsTest, TuningBubblesShowTheCombinedPitch) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    for (const char* type : {"CombFilter", "TubeOscillator"}) {
        SCOPED_TRACE(type);
        Quorvelander::Module* module = nullptr;
        ModuleGUI* page = FactoryPage(type, &module);
        ASSERT_NE(page, nullptr);
        // The inputs are written on the module itself, and the expected pitch below is worked out
        // from these two values.
        module->SetInputValue("inFrequency", 0.5f);
        module->SetInputValue("inFrequencyFine", 5.0f);
        // At 1/12 V a semitone, 0.5 V is six semitones and the fine knob's 5 V adds 5 *
        // 0.016666668 = 0.0833 V, one more: 0.5833 V in all. The sum is made in float and only
        // then widened to double.
        const double combined = 0.5f + 5.0f * 0.016666668f;
        const std::string hertz = s.hertz->Format(combined, 0.0);
        const std::string note = s.noteTuner->Format(combined, 0.0);
        const std::string coarse = BubbleTextAt(*page, "inFrequency", 0.5);
        const std::string fine = BubbleTextAt(*page, "inFrequencyFine", 1.0);   // the line of its own value: 5 V
        // The hertz text must be the whole first line. Without a line break find gives npos, and
        // substr then takes the full text.
        EXPECT_EQ(coarse.substr(0, coarse.find('\n')), hertz);
        EXPECT_NE(coarse.find(note), std::string::npos) << coarse;
        // The fine knob's bubble has a line of its own as well, so the combined pitch is looked
        // for anywhere in the text.
        EXPECT_NE(fine.find(hertz), std::string::npos) << fine;
        EXPECT_NE(fine.find(s.cents5VPerSemitone->Format(5.0, 1.0)), std::string::npos) << fine;
    }
}

// A drag of three and a half steps moves each pitch knob three semitones (cents with Shift).
TEST_F(BandAndTubePanelsTest, PitchKnobsStepBySemitonesAndCents) {
    const struct {
        const char* type;
        const char* knob;
    } cases[] = {{"ThreeBandSplitter2Ch", "inLowMidFreq"}, {"ThreeBandSplitter2Ch", "inMidHighFreq"},
                 {"EqFilter2Ch", "inCutoff"},              {"TubeFilter", "inFrequency"},
                 {"CombFilter", "inFrequency"},            {"TubeOscillator", "inFrequency"}};
    for (const auto& c : cases) {
        for (bool fine : {false, true}) {
            SCOPED_TRACE(std::string(c.type) + " " + c.knob + (fine ? " fine" : ""));
            Quorvelander::Module* module = nullptr;
            ModuleGUI* page = FactoryPage(c.type, &module);
            ASSERT_NE(page, nullptr);
            Knob* knob = KnobOf(*page, c.knob);
            ASSERT_NE(knob, nullptr);
            // Starting from the middle of the range leaves room above, so the drag is not cut
            // short by the knob's maximum.
            module->SetInputValue(c.knob, static_cast<float>((knob->GetMin() + knob->GetMax()) / 2.0));
            // The value was written past the knob, so the knob has to take it up before the drag
            // starts from it.
            knob->RefreshFromValue(false);
            const double before = module->GetInputValue(c.knob);
            // The extra half step must not count: the drag ends midway between two steps, and
            // three whole ones are expected.
            DragKnobUp(*knob, 3.5 * knob->GetPixelsPerStep(), fine);
            // At 1 V an octave a semitone is 1/12 V and a cent 1/1200 V, so three steps come to
            // 0.25 V or 0.0025 V.
            const double step = fine ? 1.0 / 1200.0 : 1.0 / 12.0;
            // The tolerance grows with the step: about 0.00093 V for semitones and 0.00011 V for
            // cents, in both cases far less than half a step, so a miscounted step fails.
            EXPECT_NEAR(module->GetInputValue(c.knob) - before, 3.0 * step, 1e-4 * (1.0 + step * 100.0));
        }
    }
}

// The oscillator's trigger and decay gate offer gate outputs; its velocity input velocity outputs.
TEST_F(BandAndTubePanelsTest, OscillatorJacksQuickConnectGatesAndVelocity) {
    ModuleGUI* page = FactoryPage("TubeOscillator");
    ASSERT_NE(page, nullptr);
    // The lists are compared whole, so the order of the outputs and the leading colon both matter.
    const std::vector<std::string> gates = {":outGate", ":outLongGate"};
    EXPECT_EQ(RuleOutputs(*page, "jack:inExciterTrigOrEnv"), gates);
    EXPECT_EQ(RuleOutputs(*page, "jack:inGateToDecay"), gates);
    // The parentheses round the vector keep the comma inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(RuleOutputs(*page, "jack:inExciterVelocity:m1"), (std::vector<std::string>{":outVelocity", ":outDynamics"}));
}

}  // namespace
}  // namespace QuorvelanderGUI::test
