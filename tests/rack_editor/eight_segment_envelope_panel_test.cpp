// Eight-segment envelope panel: the drop-downs' items, the picture placed by its placeholder and
// redrawn from the knobs and drop-downs, and each time and level knob resetting to the value of
// the segment before it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "rack_editor/panels/eight_segment_envelope_panel.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/eight_segment_env_display.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Adds the eight-segment envelope page through the panel fixture and drives its knobs and
// drop-downs as a user would, then reads reset values and the picture's segment places. Most tests
// load the normal panel definition; two first call UsePrivateDefinition, which writes a small
// definition file and points the loader at it, so it must run before AddPage. The page links its
// knobs and drop-downs to the picture while it is being built, and the later tests show what
// remains when the placeholder or a knob is absent.
constexpr const char* kType = "EightSegmentEnvelopeModule";

class EightSegmentPanelTest : public ModulePanelFixture {
protected:
    void TearDown() override {
        // The pages go first, then the definition folder, and the base class's teardown comes
        // last.
        frames.clear();
        // Tests that never called UsePrivateDefinition leave the file object empty; it does not
        // exist then and nothing is deleted.
        if (folder_.exists()) folder_.deleteRecursively();
        ModulePanelFixture::TearDown();
    }
    DropDownMenu& DropDown(ModuleGUI& page, const char* name) {
        auto* menu = dynamic_cast<DropDownMenu*>(page.GetControl(name));
        EXPECT_NE(menu, nullptr) << name;
        return *menu;
    }
    // A drag of the knob upwards by dy points, as the mouse does it.
    static void DragUp(Knob& knob, float dy) {
        // Works from the knob's centre. The y axis points down, so dragging upwards by dy means
        // moving to cy - dy.
        const float cx = knob.getWidth() / 2.0f, cy = knob.getHeight() / 2.0f;
        knob.mouseDown(MouseAt(knob, cx, cy));
        knob.mouseDrag(MouseAt(knob, cx, cy - dy));
        knob.mouseUp(MouseAt(knob, cx, cy - dy));
    }
    // Private definitions: the 24 knobs (leaving out `missing`), the mode and length drop-downs,
    // and the picture's placeholder when asked.
    void UsePrivateDefinition(bool withDisplay, const std::string& missing = "") {
        // This only picks an unused name in the temporary folder; the directory itself is made by
        // the next call.
        folder_ = juce::File::createTempFile("qv-eight-segment-definitions");
        folder_.createDirectory();
        std::ofstream out(folder_.getChildFile("eight-segment-envelope.kiv-gui").getFullPathName().toStdString());
        out << "{ title = \"8-Segment Envelope\", width = 400, height = 300,\n";
        if (withDisplay) out << "  {type = \"placeholder\", id = \"display\", x = 10, y = 30, w = 200, h = 40},\n";
        // x keeps counting across the three rows of names, from 10 for inTime1 to 10 + 23 * 12 =
        // 286 for inShape8. That stays below 380, so all the knobs land at y = 100.
        int x = 10;
        for (const char* row : {"inTime", "inLevel", "inShape"})
            for (int k = 1; k <= 8; ++k, x += 12) {
                const std::string name = row + std::to_string(k);
                // The step of x sits in the loop header, so a left-out knob leaves a gap and the
                // others keep their places.
                if (name == missing) continue;
                out << "  {type = \"1x-knob-dark-grey\", id = \"" << name << "\", link = \"" << name << "\", x = " << x % 380
                    << ", y = " << 100 + (x / 380) * 20 << ", w = 16, h = 16},\n";
            }
        out << "  {type = \"text-display-dropdown\", id = \"inMode\", link = \"inMode\", x = 10, y = 250, w = 70, h = 16},\n"
               "  {type = \"text-display-dropdown\", id = \"inLength\", link = \"inLength\", x = 90, y = 250, w = 50, h = 16},\n"
               "  {type = \"jack-orange\", id = \"inReset\", link = \"inReset\", x = 150, y = 250, w = 16, h = 16},\n"
               "}\n";
        // Closing writes out the buffered text, so the file is complete before the loader is
        // pointed at its folder.
        out.close();
        GUIDefinitionLoader::SetDefinitionFolder(folder_.getFullPathName().toStdString());
    }

    juce::File folder_;
};

TEST_F(EightSegmentPanelTest, ThePanelLoadsQuietlyWithItsPictureAndItemLists) {
    // The capture starts before the page is added, because the messages of interest would be
    // printed while it loads.
    testsupport::StderrCapture capture;
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kBeige);
    EXPECT_EQ(page.GetDisplay().getParentComponent(), &page);
    EXPECT_TRUE(page.GetDisplay().isVisible());
    EXPECT_EQ(page.GetDisplay().getBounds(), juce::Rectangle<int>(15, 36, 360, 56));

    // The expected count and the first and last item of each drop-down. The names here include the
    // control's type before the colon, while other tests find the same menus by the bare id.
    const struct {
        const char* name;
        size_t count;
        const char* firstText;
        float firstValue;
        const char* lastText;
        float lastValue;
    } lists[] = {{"text-display-dropdown:inMode", 10, "Full", -2.0f, "Sus 8", 7.0f},
                 {"text-display-dropdown:inLength", 8, "1", 1.0f, "8", 8.0f},
                 {"text-display-dropdown:inBits", 12, "2-bit", 2.0f, "Full", 32.0f}};
    for (const auto& c : lists) {
        SCOPED_TRACE(c.name);
        DropDownMenu& menu = DropDown(page, c.name);
        const auto& items = menu.GetItems();
        // Stops the test on a wrong count, so that front and back are not read from an empty list.
        ASSERT_EQ(items.size(), c.count);
        EXPECT_EQ(items.front().text, c.firstText);
        EXPECT_EQ(items.front().value, c.firstValue);
        EXPECT_EQ(items.back().text, c.lastText);
        EXPECT_EQ(items.back().value, c.lastValue);
        EXPECT_EQ(menu.GetStyle().textColour, 0xFFD7D7D7u);
        EXPECT_EQ(menu.GetStyle().fontHeight, 10.0f);
        // The module's value shows as its item's text from the first paint on.
        ASSERT_TRUE(menu.GetValueWord());
        EXPECT_FALSE(menu.GetLastText().empty());
        // The shown text must be what the menu's own formatter makes of the current value,
        // whichever item the module starts with.
        EXPECT_EQ(menu.GetLastText(), menu.GetFormatter()->Format(menu.GetValueWord().Load()));
    }
    EXPECT_EQ(DropDown(page, "inMode").GetItems()[3].text, "Sus 2");
    // Mode values run from -2 in steps of one, so index 3 holds -2 + 3 = 1, which is "Sus 2": the
    // value is the 0-based segment and the text counts from 1.
    EXPECT_EQ(DropDown(page, "inMode").GetItems()[3].value, 1.0f);
    // The bit depths are not consecutive: counting up from 2 by one would give 9 at index 7, but
    // the item there is 10-bit.
    EXPECT_EQ(DropDown(page, "text-display-dropdown:inBits").GetItems()[7].text, "10-bit");
}

TEST_F(EightSegmentPanelTest, TurningAKnobMakesItTheResetValueOfTheNextSegmentsKnob) {
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    const struct {
        bool time;
        // The knob after this one is used too, so 6 is the highest segment that can stand here.
        int segment;   // 0-based
    } cases[] = {{true, 2}, {false, 5}, {true, 0}, {false, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.time ? "time " : "level ") + std::to_string(c.segment + 1));
        Knob& turned = *(c.time ? page.GetTimeKnob(c.segment) : page.GetLevelKnob(c.segment));
        Knob& next = *(c.time ? page.GetTimeKnob(c.segment + 1) : page.GetLevelKnob(c.segment + 1));
        const double before = turned.GetValue();
        DragUp(turned, 40.0f);
        // Makes sure the drag really moved the knob; otherwise an unchanged default could match by
        // chance.
        ASSERT_NE(turned.GetValue(), before);
        EXPECT_DOUBLE_EQ(next.GetDefaultValue(), turned.GetValue());
        // Turning a knob changes only the reset value of its successor, so the successor is reset
        // here to show that it then takes that value.
        next.ResetToDefault();
        EXPECT_DOUBLE_EQ(next.GetValue(), turned.GetValue());
    }
    // The first segment's and the shape knobs' resets stay the module's.
    const double shapeDefault = page.GetShapeKnob(1)->GetDefaultValue();
    // Shape knobs are not chained: turning the first must leave the second's reset value alone.
    DragUp(*page.GetShapeKnob(0), 40.0f);
    EXPECT_EQ(page.GetShapeKnob(1)->GetDefaultValue(), shapeDefault);
}

TEST_F(EightSegmentPanelTest, LengthAndModeChoicesRedrawThePicture) {
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    DropDownMenu& length = DropDown(page, "inLength");
    DropDownMenu& mode = DropDown(page, "inMode");
    // Menu ids count from 1 and modes start at -2, so id 5 is value 2 and holds segment index 2.
    // Ids 1 and 2 are -2 and -1 and hold nothing. Id 10 is value 7, which with a length of 6 falls
    // back to the last segment, index 5.
    const struct {
        int lengthItem;   // 1-based menu ids
        int modeItem;
        size_t segments;
        int holding;      // 0-based segment drawn with a hold column, -1 for none (past the length: the last)
    } cases[] = {{8, 1, 8, -1}, {3, 1, 3, -1}, {8, 5, 8, 2}, {5, 2, 5, -1}, {8, 10, 8, 7}, {6, 10, 6, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lengthItem) + "/" + std::to_string(c.modeItem));
        // Both menus are chosen in every round, so no case depends on what the one before it left.
        length.OnItemChosen(c.lengthItem);
        mode.OnItemChosen(c.modeItem);
        const auto places = page.GetDisplay().GetSegmentPlaces();
        ASSERT_EQ(places.size(), c.segments);
        for (size_t k = 0; k < places.size(); ++k)
            EXPECT_EQ(places[k].holdWidth > 0.0f, static_cast<int>(k) == c.holding) << k;
    }
}

TEST_F(EightSegmentPanelTest, TheSegmentWidthsFollowTheSquaredTimeKnobTravel) {
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    DropDown(page, "inLength").OnItemChosen(2);
    DropDown(page, "inMode").OnItemChosen(1);
    // Half travel against full travel gives 0.5 * 0.5 = 0.25 of the width. PositionToValue turns
    // travel into the knob's value, so the test does not depend on the knob's range.
    page.GetTimeKnob(0)->SetValue(page.GetTimeKnob(0)->PositionToValue(0.5), true);
    page.GetTimeKnob(1)->SetValue(page.GetTimeKnob(1)->PositionToValue(1.0), true);
    const auto places = page.GetDisplay().GetSegmentPlaces();
    ASSERT_EQ(places.size(), 2u);
    ASSERT_GT(places[1].width, 0.0f);
    EXPECT_NEAR(places[0].width / places[1].width, 0.25, 0.02);
}

TEST_F(EightSegmentPanelTest, WithoutThePicturesPlaceholderTheControlsStillWork) {
    UsePrivateDefinition(false);
    testsupport::StderrCapture capture;
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    EXPECT_EQ(capture.Text(), "");
    // With no placeholder to take its place from, the picture object still exists but is never
    // added to the page.
    EXPECT_EQ(page.GetDisplay().getParentComponent(), nullptr);
    DragUp(*page.GetTimeKnob(2), 40.0f);
    EXPECT_DOUBLE_EQ(page.GetTimeKnob(3)->GetDefaultValue(), page.GetTimeKnob(2)->GetValue());
    // Painting the page without its picture only has to run through; the image is not examined.
    Render(page);
}

TEST_F(EightSegmentPanelTest, AMissingKnobIsReportedAndNothingIsLinked) {
    // The placeholder is present here, so the single absent shape knob is the only thing that
    // stops the linking.
    UsePrivateDefinition(true, "inShape8");
    testsupport::StderrCapture capture;
    EightSegmentEnvelopeModule& page = AddPage<EightSegmentEnvelopeModule>(kType);
    EXPECT_NE(capture.Text().find("8-segment Envelope: One of inTime1 to 8, inLevel1 to 8 or inShape1 to 8 was not "
                                  "found as a knob in the GUI.\n"),
              std::string::npos)
        << capture.Text();
    const double resetBefore = page.GetTimeKnob(3)->GetDefaultValue();
    DragUp(*page.GetTimeKnob(2), 40.0f);
    // Time knobs 3 and 4 both exist, yet they are not linked either: one absent knob switches off
    // the linking as a whole.
    EXPECT_EQ(page.GetTimeKnob(3)->GetDefaultValue(), resetBefore);
    page.OnPageShown();   // reads nothing it lacks
    EXPECT_TRUE(page.GetDisplay().GetSegmentPlaces().empty());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
