// Ladder filter panel: the texts of emphasis, slope and drive; both types' definitions and bubbles;
// the drive bubble at the filter's own drive scale; cutoff and slope steps; the emphasis taper.
#include <gtest/gtest.h>

#include <string>

#include "modules/filters/ladder_filter.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "rack_editor/panels/ladder_panel.h"
#include "rack_editor/widgets/knob_taper.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// A string of its own ends the last escape after \x89. Written directly before "dB/oct" in one
// literal, the escape would take in the d and the B, which are hex digits too.
const std::string kThinSpace = "\xE2\x80\x89";

// Slope goes from 6 to 24 dB/oct over 0 to 10, 1.8 per unit, so 5 gives 6 + 9 = 15. Emphasis is
// the value times 0.4 and is not cut off at 10: 10.75 gives 4.30. Drive is the value times factor,
// so 2 at a factor of 3 gives 6.0dB.
TEST(LadderFormattersTest, SlopeEmphasisAndDriveTexts) {
    SlopeFormatter slope;
    EmphasisFormatter emphasis;
    DecibelsCustomFormatter drive;
    const struct {
        const VoltFormatter* formatter;
        double value;
        std::string text;
    } cases[] = {
        {&slope, 10.0, "24.0" + kThinSpace + "dB/oct"},
        {&slope, 0.0, "6.0" + kThinSpace + "dB/oct"},
        {&slope, 5.0, "15.0" + kThinSpace + "dB/oct"},
        {&emphasis, 10.0, "4.00"},
        {&emphasis, 0.0, "0.00"},
        {&emphasis, 10.75, "4.30"},
        {&drive, 10.0, "60.2dB"},
        {&drive, 1.0, "6.0dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.formatter->Format(c.value), c.text) << c.value;
    EXPECT_EQ(emphasis.GetMaxCharWidthHint(), 4.0f);
    EXPECT_EQ(slope.GetMaxCharWidthHint(), 9.0f);
    EXPECT_EQ(drive.GetMaxCharWidthHint(), 7.0f);
    drive.factor = 3.0;
    EXPECT_EQ(drive.Format(2.0), "6.0dB");
}

class LadderPanelTest : public ModulePanelFixture {
protected:
    static Knob& KnobOf(ModuleGUI& page, const char* name) {
        auto* knob = dynamic_cast<Knob*>(page.GetControl(name));
        EXPECT_NE(knob, nullptr) << name;
        return *knob;
    }
    // The first line of a knob's bubble for a value.
    static std::string BubbleText(ModuleGUI& page, const char* name, double value) {
        Knob& knob = KnobOf(page, name);
        if (knob.GetBubble() == nullptr) return "<no bubble>";
        // Feeds the bubble directly, so the knob is not moved. The bubble takes value and position
        // together, and the knob's own conversion keeps the two in step.
        knob.GetBubble()->SetValue(value, knob.ValueToPosition(value));
        return knob.GetBubble()->GetText().upToFirstOccurrenceOf("\n", false, false).toStdString();
    }
};

TEST_F(LadderPanelTest, BothTypesLoadTheirDefinitionAndOnlyTheCurrentOneHasAnInputGainBubble) {
    const struct {
        const char* type;
        bool inputGainBubble;
    } cases[] = {{"LadderFilter2Ch", false}, {"LadderFilter2ChV2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Capturing begins before the page is built, because loading the definition must print
        // nothing.
        testsupport::StderrCapture capture;
        LadderFilterGUI& page = AddPage<LadderFilterGUI>(c.type);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kRed);
        EXPECT_EQ(page.GetOnlineHelpPage(), "ladder-filter");
        // HasControl comes first, so the knob is looked up only on a type that has it; a type
        // without the control counts as one without the bubble.
        EXPECT_EQ(page.HasControl("inInputGain") && KnobOf(page, "inInputGain").GetBubble() != nullptr,
                  c.inputGainBubble);
        EXPECT_EQ(BubbleText(page, "inDrive", 10.0), "60.2dB");
        EXPECT_EQ(BubbleText(page, "inSlope", 5.0), "15.0" + kThinSpace + "dB/oct");
        EXPECT_EQ(BubbleText(page, "inEmphasis", 10.0), "4.00");
        // Compared with the shared formatter's own text, so this checks which formatter the bubble
        // uses, not its wording.
        EXPECT_EQ(BubbleText(page, "inOutputGain", 0.0), GetSharedVoltFormatters().decibelsExp->Format(0.0));
        EXPECT_EQ(BubbleText(page, "inCutoff", 0.0), GetSharedVoltFormatters().hertz->Format(0.0));
    }
}

TEST_F(LadderPanelTest, TheDriveBubbleFollowsTheFiltersDriveScale) {
    Quorvelander::Module* module = patch.Add("LadderFilter2ChV2");
    auto* dsp = dynamic_cast<qc4::MultiChannelLadderFilter<2>*>(module->GetDSP());
    ASSERT_NE(dsp, nullptr);
    const struct {
        float k;
        float factor;
    } cases[] = {{1.0f, 6.0206f}, {2.0f, 2.0f * 6.0206f}, {0.5f, 0.5f * 6.0206f}};
    for (const auto& c : cases) {
        dsp->channels[0].K = c.k;
        // Each case changes the filter first and then makes a new page, so the factor compared is
        // the one a page starts with. Equality can be exact: 1, 2 and 0.5 are powers of two and
        // add no rounding to the float product.
        LadderFilterGUI& page = MakePage<LadderFilterGUI>(module);
        EXPECT_EQ(page.GetDriveFormatter().factor, static_cast<double>(c.factor)) << c.k;
    }
    dsp->channels[0].K = 1.0f;
}

TEST_F(LadderPanelTest, AnotherModuleClassKeepsTheDefaultDriveScaleAndSaysSo) {
    Quorvelander::Module* module = patch.Add("Voltage4");
    testsupport::StderrCapture capture;
    // The page must still be made for a module of the wrong class, with the message as the only
    // thing looked for in the output.
    LadderFilterGUI& page = MakePage<LadderFilterGUI>(module);
    EXPECT_NE(capture.Text().find("LadderFilterGUI: Expected module to be of class LadderFilter\n"), std::string::npos);
    EXPECT_EQ(page.GetDriveFormatter().factor, DecibelsCustomFormatter::kDefaultFactor);
}

TEST_F(LadderPanelTest, CutoffStepsInSemitonesSlopeInThirtySixStepsAndEmphasisSpreadsItsTop) {
    LadderFilterGUI& page = AddPage<LadderFilterGUI>("LadderFilter2ChV2");
    // Increments are kept as shares of the knob's travel.
    Knob& cutoff = KnobOf(page, "inCutoff");
    // A share times this span is back in the knob's unit. With one unit per octave, 1/12 is a
    // semitone and 1/1200 a hundredth of one.
    const double cutoffSpan = cutoff.GetMax() - cutoff.GetMin();
    EXPECT_NEAR(cutoff.GetNormalIncrement() * cutoffSpan, 1.0 / 12.0, 1e-9);
    EXPECT_NEAR(cutoff.GetFineIncrement() * cutoffSpan, 1.0 / 1200.0, 1e-9);
    Knob& slope = KnobOf(page, "inSlope");
    // The reciprocal of a share is the number of steps over the whole travel. It magnifies an
    // error in the increment by about 36 * 36, so it needs a wider tolerance.
    EXPECT_NEAR(1.0 / slope.GetNormalIncrement(), 36.0, 1e-4);
    Knob& emphasis = KnobOf(page, "inEmphasis");
    EXPECT_EQ(emphasis.GetTaper(), static_cast<int>(KnobTaper::kAntilog1));
    // The first 80 % of the travel covers most of the range; the last 20 % the rest, spread out.
    const double range = emphasis.GetMax() - emphasis.GetMin();
    // A linear knob would give 0.8 here. 0.9372 leaves about 6.3 % of the range for the last 20 %
    // of the travel, so the same turn changes the value far less there.
    EXPECT_NEAR((emphasis.PositionToValue(0.8) - emphasis.GetMin()) / range, 0.9372, 1e-3);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
