// Classic VCO panel: the tuning displays show the pitch of the coarse, fine and hertz knobs
// together, on whichever of them the bubble belongs to, and follow the knobs as they move.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/unified_tuning_formatters.h"
#include "panel_class_pages_support.h"

namespace QuorvelanderGUI::test {
namespace {

using SpecialFormatters::UnifiedTuningHertzDisplay;
using View = Quorvelander::ModuleWordView;
using SpecialFormatters::UnifiedTuningNoteDisplay;
using SpecialFormatters::UnifiedTuningRatioDisplay;

// Volts of a frequency on the pitch scale (0 V is middle C).
double VoltsOf(double hertz) { return std::log2(hertz / 261.62558); }

TEST(UnifiedTuningTest, ThePitchOfCoarseFineAndHertzTogether) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    const struct {
        const char* name;
        float coarse, fine, hertz;
        double shownVolts;   // what the hertz and note lines show
        std::string ratio;
    } cases[] = {
        {"middle C", 0.0f, 0.0f, 0.0f, 0.0, "1.00:1"},
        {"an octave up", 1.0f, 0.0f, 0.0f, 1.0, "2.00:1"},
        {"a semitone of fine (5 V)", 0.0f, 5.0f, 0.0f, 5.0 * 0.016666668, "1.06:1"},
        {"fine and coarse", -1.0f, -5.0f, 0.0f, -1.0 - 5.0 * 0.016666668, "0.47:1"},
        {"plus 5 Hz", 0.0f, 0.0f, 5.0f, VoltsOf(261.62558 + 5.0), "1.02:1"},
        {"an octave down less 5 Hz", -1.0f, 0.0f, -5.0f, VoltsOf(130.81279 - 5.0), "0.48:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float coarse = c.coarse, fine = c.fine, hertz = c.hertz;
        UnifiedTuningHertzDisplay hz;
        UnifiedTuningNoteDisplay note;
        UnifiedTuningRatioDisplay ratio;
        hz.SetValueWords(View(&coarse), View(&fine), View(&hertz));
        note.SetValueWords(View(&coarse), View(&fine), View(&hertz));
        ratio.SetValueWords(View(&coarse), View(&fine), View(&hertz));
        // The bubble's own value (here 3.0) plays no part once the three are known.
        EXPECT_NEAR(hz.CombinedVolts(3.0), c.shownVolts, 2e-6);
        EXPECT_EQ(hz.Format(3.0), s.hertz->Format(hz.CombinedVolts(3.0)));
        EXPECT_EQ(note.Format(3.0), s.noteTuner->Format(note.CombinedVolts(3.0)));
        EXPECT_EQ(ratio.Format(3.0), c.ratio);
    }
}

TEST(UnifiedTuningTest, WithoutCoarseOrFineTheBubblesOwnValueShows) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    float coarse = 1.0f, hertz = 5.0f;
    UnifiedTuningHertzDisplay hz;
    UnifiedTuningNoteDisplay note;
    UnifiedTuningRatioDisplay ratio;
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        const float* c = missing == 1 ? nullptr : &coarse;
        const float* f = missing == 0 || missing == 2 ? nullptr : &coarse;
        hz.SetValueWords(View(c), View(f), View(&hertz));
        note.SetValueWords(View(c), View(f), View(&hertz));
        ratio.SetValueWords(View(c), View(f), View(&hertz));
        EXPECT_EQ(hz.Format(0.5), s.hertz->Format(0.5));
        EXPECT_EQ(note.Format(0.5), s.noteTuner->Format(0.5));
        EXPECT_EQ(ratio.Format(0.5), "N/A");
    }
    EXPECT_EQ(hz.GetMaxCharWidthHint(), s.hertz->GetMaxCharWidthHint());
    EXPECT_EQ(note.GetMaxCharWidthHint(), s.noteTuner->GetMaxCharWidthHint());
    EXPECT_EQ(ratio.GetMaxCharWidthHint(), s.plain2Decimals->GetMaxCharWidthHint() + 2.0f);
}

// A hertz offset that cancels the pitch shows the lowest frequency, never a NaN text.
TEST(UnifiedTuningTest, AnOffsetBelowZeroHertzShowsAFrequency) {
    float coarse = -5.0f, fine = 0.0f, hertz = -20.0f;
    UnifiedTuningHertzDisplay hz;
    hz.SetValueWords(View(&coarse), View(&fine), View(&hertz));
    EXPECT_TRUE(std::isfinite(hz.CombinedVolts(0.0)));
    EXPECT_EQ(hz.Format(0.0).find("nan"), std::string::npos);
}

class ClassicVCOPanelTest : public PanelClassPagesFixture {};

// On the real panel the three tuning knobs' bubbles follow the module's knob values.
TEST_F(ClassicVCOPanelTest, TuningBubblesShowThePitchOfAllThreeKnobs) {
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    Quorvelander::Module* module = nullptr;
    ModuleGUI* page = FactoryPage("ClassicVCO", &module);
    ASSERT_NE(page, nullptr);
    Knob* coarse = KnobOf(*page, "inFrequency");
    Knob* fine = KnobOf(*page, "inFrequencyFine");
    ASSERT_TRUE(coarse != nullptr && fine != nullptr);
    // The user raises the coarse knob by seven semitones and the hertz knob is at +2 Hz.
    DragKnobUp(*coarse, 7.5 * coarse->GetPixelsPerStep());
    module->SetInputValue("inFrequencyHertz", 2.0f);
    const double pitch = module->GetInputValue("inFrequency");
    ASSERT_NEAR(pitch, 7.0 / 12.0, 1e-5);
    const double hertz = 261.62558 * std::exp2(pitch) + 2.0;
    const std::string ratio = s.plain2Decimals->Format(hertz * 0.00382225643297141) + ":1";

    const std::string coarseText = BubbleTextAt(*page, "inFrequency", 0.3);
    EXPECT_EQ(coarseText, s.hertz->Format(VoltsOf(hertz)) + "\n" + s.noteTuner->Format(VoltsOf(hertz)) + "\n" + ratio);
    const double fineValue = fine->PositionToValue(0.3);
    EXPECT_EQ(BubbleTextAt(*page, "inFrequencyFine", 0.3),
              s.cents5VPerSemitone->Format(fineValue, 0.3) + "\n" + s.hertz->Format(VoltsOf(hertz)) + "\n" + ratio);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
