// Panels of the modal modules: the body display of their shared base (marker, highlight, clicks,
// following the knob through the timer), the two filter versions and the oscillator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/ulvex_panels.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "panel_class_test_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using Display = UlvexGUIBase::UlvexComponent;

// Exercises the body display in both directions: a value stored in the module's inResonator input
// reaches the marker and highlight at the page's next Tick, while a click or a value set on the
// display writes that input at once. The display splits its width into six columns, which stand
// for the knob values 0, 2, 4, 6, 8 and 10; its position is the knob value divided by ten. Drawing
// is checked by painting the display into a transparent image. The remaining tests cover loading,
// bubble texts and a panel whose definition has no place for the display.
class UlvexPanelTest : public ModulePanelFixture {
protected:
    // The display drawn alone on a transparent image.
    static juce::Image Draw(Display& d) {
        // The image is cleared on creation, so a pixel the display leaves alone has alpha 0. The
        // highlight test depends on that to tell empty columns from the marked one.
        juce::Image image(juce::Image::ARGB, d.getWidth(), d.getHeight(), true);
        juce::Graphics g(image);
        d.paintEntireComponent(g, false);
        return image;
    }
    // The module's resonator knob value moves; the page sees it at its next tick.
    static void MoveKnob(Quorvelander::Module* m, UlvexGUIBase& page, float v) {
        // This writes the module's value and not the display's, so the tick has to carry it over.
        m->EditCVInputValue("inResonator").Store(v);
        page.Tick();
    }
};

// Each channel may be off by 2. JUCE keeps ARGB pixels premultiplied by alpha, so a colour at
// alpha 89 comes back slightly rounded and an exact match could fail.
bool Near(juce::Colour c, int a, int r, int g, int b) {
    return std::abs(int(c.getAlpha()) - a) <= 2 && std::abs(int(c.getRed()) - r) <= 2 &&
           std::abs(int(c.getGreen()) - g) <= 2 && std::abs(int(c.getBlue()) - b) <= 2;
}

TEST_F(UlvexPanelTest, EachPanelLoadsQuietlyWithItsDisplayAtThePlaceholder) {
    struct Case {
        const char* type;
        juce::Rectangle<int> display;
        bool inputGainBubble;   // the first version's panel shows the input gain without one
    };
    for (const Case& c : {Case{"UlvexFilter2ChV2", {6, 148, 138, 25}, true}, Case{"UlvexFilter2Ch", {6, 148, 138, 25}, false},
                          Case{"UlvexOscillator", {230, 48, 120, 25}, false}}) {
        SCOPED_TRACE(c.type);
        testsupport::StderrCapture capture;
        Quorvelander::Module* module = patch.Add(c.type);
        UlvexGUIBase* page = nullptr;
        if (std::string(c.type) == "UlvexFilter2Ch")
            page = &MakePage<UlvexFilterV1GUI>(module);
        else if (std::string(c.type) == "UlvexFilter2ChV2")
            page = &MakePage<UlvexFilterV2GUI>(module);
        else
            page = &MakePage<UlvexOscillatorGUI>(module);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(page->GetColourFamily(), ModuleGUI::kTeal);
        Display& d = page->GetDisplay();
        EXPECT_EQ(d.getParentComponent(), page);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.getBounds(), c.display);
        EXPECT_EQ(d.GetKnob(), dynamic_cast<KnobBase*>(page->GetControl("inResonator")));
        EXPECT_EQ(d.MMPCGetControlId(), "inResonator:display");
        EXPECT_FLOAT_EQ(d.GetColumnWidth(), float(c.display.getWidth()) / 6.0f);
        if (page->HasControl("inInputGain"))
            EXPECT_EQ(BubbleTextAt(*page, "inInputGain", 0.5) != "<no bubble>", c.inputGainBubble);
    }
}

TEST_F(UlvexPanelTest, MarkerAndHighlightFollowTheKnob) {
    Quorvelander::Module* module = nullptr;
    UlvexFilterV2GUI& page = AddPage<UlvexFilterV2GUI>("UlvexFilter2ChV2", &module);
    Display& d = page.GetDisplay();
    const float cw = d.GetColumnWidth();
    struct Case {
        float knob;
        float position;
        int highlighted;   // column, -1 for none
        float markerX;
    };
    // Position is the knob value over 10, held to 0..1, and the marker sits at (position x 5 +
    // 0.5) columns. Knob 2.05 gives 0.205, so 1.025 + 0.5 = 1.525 columns, close enough to the
    // middle of column 1 to light it. Knob 5 gives 3.0, the border between two columns, and lights
    // none.
    const Case cases[] = {
        {6.0f, 0.6f, 3, 3.5f * cw},    // the filter's default: middle of column 3
        {5.0f, 0.5f, -1, 3.0f * cw},   // between columns 2 and 3
        {-1.0f, 0.0f, 0, 0.5f * cw},   // below the range: the first column
        {12.0f, 1.0f, 5, 5.5f * cw},   // above it: the last
        {2.05f, 0.205f, 1, 1.525f * cw},   // near a body still highlights it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        MoveKnob(module, page, c.knob);
        EXPECT_FLOAT_EQ(d.GetPosition(), c.position);
        const juce::Image image = Draw(d);
        const int mid = d.getHeight() / 2;
        for (int col = 0; col < 6; ++col) {
            // The sample is taken at the column's centre and half the height, out of reach of the
            // triangles at the edges. Column 3 of the 138-pixel display reads x = int(3.5 x 23) =
            // 80, y = 12.
            const juce::Colour p = image.getPixelAt(int((float(col) + 0.5f) * cw), mid);
            if (col == c.highlighted)
                EXPECT_TRUE(Near(p, 89, 144, 208, 206)) << "column " << col << " " << p.toDisplayString(true);
            else
                EXPECT_EQ(p.getAlpha(), 0) << "column " << col;
        }
        // White triangles point in from both edges at the marker.
        const juce::Colour top = image.getPixelAt(int(c.markerX), 0);
        const juce::Colour bottom = image.getPixelAt(int(c.markerX), d.getHeight() - 1);
        for (const juce::Colour& t : {top, bottom}) {
            // The highlight alone has alpha 89 and red 144, so it cannot pass either limit of 200;
            // the triangle has to be drawn on top.
            EXPECT_GT(t.getAlpha(), 200);
            EXPECT_GT(t.getRed(), 200) << "white under the highlight";
        }
    }
}

TEST_F(UlvexPanelTest, AClickPicksTheBodyOfItsColumn) {
    Quorvelander::Module* module = nullptr;
    UlvexFilterV2GUI& page = AddPage<UlvexFilterV2GUI>("UlvexFilter2ChV2", &module);
    Display& d = page.GetDisplay();
    const float w = float(d.getWidth());
    const struct {
        float x;
        float value;
    } cases[] = {{1.0f, 0.0f}, {w * 2.5f / 6.0f, 4.0f}, {w * 5.2f / 6.0f, 10.0f}, {w, 10.0f}, {-3.0f, 0.0f}, {w * 3.99f / 6.0f, 6.0f}};
    // The column is the whole part of 6x / width, kept within 0 to 5, and the value is twice that.
    // At 3.99 columns it is 3, giving 6; at x = width it would be 6, so it is held at 5 and gives
    // 10; a negative x gives 0.
    for (const auto& c : cases) {
        d.mouseDown(LeftMouseAt(&d, {c.x, 10.0f}));
        EXPECT_FLOAT_EQ(module->GetInputValue("inResonator"), c.value) << c.x;
        // The display follows at the next tick.
        page.Tick();
        EXPECT_FLOAT_EQ(d.GetPosition(), 0.1f * c.value) << c.x;
    }
}

TEST_F(UlvexPanelTest, FilterBubblesAndSteps) {
    UlvexFilterV2GUI& page = AddPage<UlvexFilterV2GUI>("UlvexFilter2ChV2");
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    const struct {
        const char* knob;
        const VoltFormatter* formatter;
    } cases[] = {{"inResonator", s.percent10V}, {"inOutputGain", s.decibelsExp}, {"inInputGain", s.decibelsExp},
                 {"inQ", s.resonance}, {"inCutoff", s.hertz}};
    // Only the start of the bubble is compared, cut to the length of the formatter's text, so a
    // bubble may carry more text after it.
    for (const auto& c : cases)
        EXPECT_EQ(BubbleTextAt(page, c.knob, 0.7).substr(0, FormattedAt(page, c.knob, *c.formatter, 0.7).size()),
                  FormattedAt(page, c.knob, *c.formatter, 0.7))
            << c.knob;
    auto* cutoff = dynamic_cast<KnobBase*>(page.GetControl("inCutoff"));
    ASSERT_NE(cutoff, nullptr);
    const double before = cutoff->GetValue();
    cutoff->StartDrag(0, 0);
    // A drag upwards has negative y and raises the value; one step's worth of pixels must add
    // 1/12, about 0.083.
    cutoff->Drag(0.0, -cutoff->GetPixelsPerStep(), false);
    cutoff->EndDrag();
    EXPECT_NEAR(cutoff->GetValue() - before, 1.0 / 12.0, 1e-6) << "a semitone per step";
}

TEST_F(UlvexPanelTest, OscillatorBubbles) {
    UlvexOscillatorGUI& page = AddPage<UlvexOscillatorGUI>("UlvexOscillator");
    const SharedVoltFormatters& s = GetSharedVoltFormatters();
    const struct {
        const char* knob;
        const VoltFormatter* formatter;
    } cases[] = {{"inResonator", s.percent10V},         {"inOutputGain", s.decibelsExp},
                 {"inDecay", s.knobPercentFormatter},   {"inGateToDecayAmount", s.knobPercentFormatter},
                 {"inMaterial", s.knobPercentFormatter}, {"inPosition", s.percent20V},
                 {"inTone", s.percent5V},               {"inExciterColor", s.percent5V},
                 {"inExciterPitchToGain", s.percent5V}, {"inExciterFrequency", s.hertz},
                 {"inExciterGain", s.decibelsLin10V},   {"inExciterExternalSignalGain", s.decibelsLin10V},
                 {"inExciterPitchToFrequency", s.percent10V}, {"inFrequencyHertz", s.linearHertzFine}};
    for (const auto& c : cases)
        EXPECT_EQ(BubbleTextAt(page, c.knob, 0.7).substr(0, FormattedAt(page, c.knob, *c.formatter, 0.7).size()),
                  FormattedAt(page, c.knob, *c.formatter, 0.7))
            << c.knob;
    EXPECT_NE(BubbleTextAt(page, "inFrequency", 0.5), "<no bubble>");
}

TEST_F(UlvexPanelTest, WithoutADisplayPlaceholderTheRestOfThePanelWorks) {
    // The filter's definition without its "display" entry, in a folder of its own.
    const juce::File folder = juce::File::createTempFile("ulvex-definitions");
    // createTempFile only picks an unused name, so the folder still has to be made.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const juce::File installed(std::string(QV_RESOURCES_DIR) + "/Modules/ulvex-filter-2ch-v2.kiv-gui");
    juce::StringArray lines;
    installed.readLines(lines);
    juce::String text;
    for (const juce::String& line : lines)
        if (!line.contains("\"display\"")) text << line << "\n";
    ASSERT_TRUE(folder.getChildFile("ulvex-filter-2ch-v2.kiv-gui").replaceWithText(text));
    // The definition folder is static state of the loader, shared with other tests in the process.
    // From here to the restore the checks are EXPECTs, because a failed ASSERT would return early
    // and leave this folder set.
    GUIDefinitionLoader::SetDefinitionFolder(folder.getFullPathName().toStdString());
    Quorvelander::Module* module = nullptr;
    {
        testsupport::StderrCapture capture;
        UlvexFilterV2GUI& page = AddPage<UlvexFilterV2GUI>("UlvexFilter2ChV2", &module);
        EXPECT_EQ(capture.Text(), "");
        // The display object exists even when it was not placed: it has no parent and is hidden,
        // yet it keeps following the knob and can still set the value.
        EXPECT_EQ(page.GetDisplay().getParentComponent(), nullptr);
        EXPECT_FALSE(page.GetDisplay().isVisible());
        // The knob and the timer still work.
        MoveKnob(module, page, 8.0f);
        EXPECT_FLOAT_EQ(page.GetDisplay().GetPosition(), 0.8f);
        page.GetDisplay().MMPCSetValue(2.0);
        EXPECT_FLOAT_EQ(module->GetInputValue("inResonator"), 2.0f);
    }
    // The folder is switched back before the temporary one is deleted, so the loader is not left
    // pointing at a missing folder.
    GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
    folder.deleteRecursively();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
