// Clock panels: division and tempo texts, the definition the master clock picks inside and outside
// the standalone program, its play-in rule, and the clock's drawn play/stop button.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "platform/kiv_gui_system.h"
#include "rack_editor/panels/clock_panels.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/jack_links.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor/widgets/text_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Checks the clock pages from two sides: the shared formatters and the play button's painting are
// called directly, while whole pages are built through AddPage and then inspected by control name.
// The standalone flag and the definition folder live outside the page, so a test sets them before
// AddPage, and the fixture puts the flag back afterwards. Expected pixel positions come from
// thirds of the button's width and height. A value of 2 divides stopped from playing, both in the
// direct painting and on the page.
TEST(ClockFormattersTest, DivisionAndTempoTexts) {
    const struct {
        double value;
        const char* text;
    } divisions[] = {{0, "1/4"}, {1, "1/4T"}, {2, "1/8"},  {3, "1/8T"}, {4, "1/16"}, {5, "1/16T"},
                     {6, "1/32"}, {7, "?"},   {-1, "?"},   {2.5, "?"},  {4.001, "?"}};
    for (const auto& c : divisions) EXPECT_EQ(GetDivFormatter().Format(c.value), c.text) << c.value;
    // The value is an exponent over 60: the text is 60 * 2^value, so 1.0 gives 120 and -1.0 gives
    // 30. The two log2 rows invert this to hit 500 and 5 exactly.
    const struct {
        double value;
        const char* text;
    } tempos[] = {{1.0, "120"}, {0.0, "60"}, {-1.0, "30"}, {std::log2(500.0 / 60.0), "500"}, {std::log2(5.0 / 60.0), "5"}};
    for (const auto& c : tempos) EXPECT_EQ(GetClockBPMFormatter().Format(c.value), c.text) << c.value;
    // The hints equal the longest texts above: "1/16T" has five characters and "500" has three.
    EXPECT_EQ(GetDivFormatter().GetMaxCharWidthHint(), 5.0f);
    EXPECT_EQ(GetClockBPMFormatter().GetMaxCharWidthHint(), 3.0f);
    EXPECT_TRUE(GetDivFormatter().name.empty());
    EXPECT_TRUE(GetClockBPMFormatter().name.empty());
}

class ClockPanelTest : public ModulePanelFixture {
protected:
    void TearDown() override {
        // The flag is process-wide and survives the page, so it is cleared here, where it also
        // runs after a failed assertion; otherwise a later test could start as standalone.
        kiv::SetRunningStandalone(false);
        ModulePanelFixture::TearDown();
    }
    // Gives null both for a missing control and for one that is not a Text, so a wrong definition
    // shows up as a failed comparison instead of a crash.
    static const VoltFormatter* FormatterOf(ModuleGUI& page, const char* name) {
        auto* text = dynamic_cast<Text*>(page.GetControl(name));
        return text != nullptr ? text->GetFormatter() : nullptr;
    }
};

TEST_F(ClockPanelTest, BothClocksShowTempoAndDivisionThroughTheSharedFormatters) {
    for (bool master : {true, false}) {
        SCOPED_TRACE(master ? "MasterClock" : "Clock");
        testsupport::StderrCapture capture;
        // The cast gives both arms of the conditional one type, so the rest of the loop can treat
        // either page as a ModuleGUI.
        ModuleGUI& page = master ? static_cast<ModuleGUI&>(AddPage<MasterClockGUI>("MasterClock"))
                                 : AddPage<ClockGUI>("Clock");
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kBlue);
        // Addresses are compared, not texts: the display has to use the shared formatter object
        // itself, and an equal copy would fail.
        EXPECT_EQ(FormatterOf(page, "outTempoWithoutMod"), &GetClockBPMFormatter());
        EXPECT_EQ(FormatterOf(page, "text-display-center:inDiv"), &GetDivFormatter());
        auto* tempo = dynamic_cast<Knob*>(page.GetControl("inTempo"));
        ASSERT_NE(tempo, nullptr);
        // The knob's limits are in the formatter's exponent scale, about -3.585 and 3.059, so they
        // are checked through the text they produce.
        EXPECT_EQ(GetClockBPMFormatter().Format(tempo->GetMin()), "5");
        EXPECT_EQ(GetClockBPMFormatter().Format(tempo->GetMax()), "500");
        auto* swing = dynamic_cast<Knob*>(page.GetControl("inSwing"));
        ASSERT_NE(swing, nullptr);
        ASSERT_NE(swing->GetBubble(), nullptr);
        // The bubble is set by hand with the same two arguments the formatter gets below, so only
        // the choice of formatter can make the texts differ.
        swing->GetBubble()->SetValue(2.5, 0.5);
        EXPECT_EQ(swing->GetBubble()->GetText().toStdString(), GetSharedVoltFormatters().percent5V->Format(2.5, 0.5));
    }
}

TEST_F(ClockPanelTest, TheMasterClockPicksItsDefinitionByWhereItRunsAndTakesAnyGateAsPlay) {
    // Private definitions that differ only in a marker text, so the loaded one shows.
    const juce::File folder = juce::File::createTempFile("qv-clock-definitions");
    folder.createDirectory();
    for (const char* name : {MasterClockGUI::kStandaloneDefinition, MasterClockGUI::kPlugInDefinition}) {
        // The stream is local to the loop body, so each file is flushed and closed before a page
        // loads it.
        std::ofstream out(folder.getChildFile(juce::String(name) + ".kiv-gui").getFullPathName().toStdString());
        out << "{ title = \"Master Clock\", width = 200, height = 140,\n"
               "  {type = \"jack-orange\", id = \"inMasterPlay\", link = \"inMasterPlay\", x = 10, y = 40, w = 16, h = 16},\n"
               "  {type = \"text-display-center\", id = \"" << name << "\", link = \"outTempoWithoutMod\", x = 40, y = 40, w = 50, h = 16},\n"
               "}\n";
    }
    GUIDefinitionLoader::SetDefinitionFolder(folder.getFullPathName().toStdString());
    testsupport::StderrCapture capture;   // the markers' definitions lack the swing knob and division display
    for (bool standalone : {true, false}) {
        SCOPED_TRACE(standalone ? "standalone" : "plug-in");
        kiv::SetRunningStandalone(standalone);
        MasterClockGUI& page = AddPage<MasterClockGUI>("MasterClock");
        // Each marker id stands in one file only, so having one and lacking the other tells which
        // definition was loaded.
        EXPECT_EQ(page.HasControl(MasterClockGUI::kStandaloneDefinition), standalone);
        EXPECT_EQ(page.HasControl(MasterClockGUI::kPlugInDefinition), !standalone);
        auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(page.GetControl("jack:inMasterPlay"));
        ASSERT_NE(jack, nullptr);
        bool anyGate = false;
        // An empty module type together with "outGate" is the rule looked for; other rules may
        // stand beside it in any order.
        for (const auto& rule : jack->GetQuickConnectRules())
            anyGate = anyGate || (rule.moduleType.empty() && rule.outputName == "outGate");
        EXPECT_TRUE(anyGate);
    }
    folder.deleteRecursively();
}

// Paints the play button's face for a value into a w x h picture.
juce::Image PaintedPlayButton(int w, int h, float value) {
    juce::Component button;
    button.setSize(w, h);
    // The picture starts fully transparent, so a pixel with zero alpha is one the painter never
    // touched.
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    ClockGUI::PaintPlayButton(button, g, false, false, value);
    return image;
}

// Demands opaque pure white, so a blended edge pixel does not count as drawn.
bool IsWhite(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y) == juce::Colours::white; }
bool IsClear(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha() == 0; }

TEST(ClockPlayButtonTest, ASquareWhilePlayingATriangleOtherwiseScaledToTheButton) {
    const struct {
        int w, h;
    } sizes[] = {{30, 30}, {20, 20}, {45, 24}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        // The square fills the middle third, with its last pixels inclusive: 30 gives 10 to 19, 20
        // gives 6 to 13, and 45x24 gives 15 to 29 across and 8 to 15 down. The last size shows
        // that width and height scale separately.
        const int left = s.w / 3, top = s.h / 3, right = s.w - s.w / 3 - 1, bottom = s.h - s.h / 3 - 1;
        for (float playing : {2.0f, 3.0f}) {
            const juce::Image stop = PaintedPlayButton(s.w, s.h, playing);
            for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}})
                EXPECT_TRUE(IsWhite(stop, x, y)) << x << "," << y;
            EXPECT_TRUE(IsClear(stop, left - 1, top));
            EXPECT_TRUE(IsClear(stop, right + 1, bottom));
        }
        // 1.99 sits just under the limit and still counts as stopped, while 2.0 above already
        // counts as playing.
        for (float stopped : {0.0f, 1.0f, 1.99f}) {
            const juce::Image play = PaintedPlayButton(s.w, s.h, stopped);
            EXPECT_TRUE(IsWhite(play, left + 3, s.h / 2));    // inside, near the upright edge
            EXPECT_TRUE(IsClear(play, left, s.h / 2));        // the triangle starts two pixels in
            EXPECT_TRUE(IsClear(play, right, top));           // the square's corner is not drawn
            EXPECT_TRUE(IsClear(play, right, bottom));
        }
    }
}

TEST_F(ClockPanelTest, TheClocksInvisiblePlayButtonDrawsTheSymbolOfThePlayState) {
    Quorvelander::Module* module = nullptr;
    ClockGUI& page = AddPage<ClockGUI>("Clock", &module);
    auto* play = dynamic_cast<SketchInvisibleMomentaryButton*>(page.GetControl("inPlay"));
    ASSERT_NE(play, nullptr);
    const int w = play->getWidth(), h = play->getHeight();
    // On a very narrow button the sampled columns would coincide: at a width of 3, both w / 3 and
    // w / 2 are 1.
    ASSERT_GT(w, 6);
    const juce::Image face = Render(*play);
    // The expected symbol follows the value the button itself holds, so the test does not depend
    // on which state the engine starts in.
    const bool playing = play->GetRememberedValue() >= 2.0f;
    // The left edge of the square is drawn only while playing.
    EXPECT_EQ(IsWhite(face, w / 3, h / 2), playing);
    // The centre lies inside both the square and the triangle, so it proves that something was
    // drawn in either state.
    EXPECT_TRUE(IsWhite(face, w / 2, h / 2));
}

TEST_F(ClockPanelTest, AClockWhosePlayControlIsNoInvisibleButtonKeepsItsOwnDrawing) {
    const juce::File folder = juce::File::createTempFile("qv-clock-definitions");
    folder.createDirectory();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // page is added.
    std::ofstream(folder.getChildFile("clock.kiv-gui").getFullPathName().toStdString())
        << "{ title = \"Clock\", width = 120, height = 300,\n"
           "  {type = \"led-green\", id = \"inPlay\", link = \"inPlay\", x = 10, y = 40, w = 10, h = 10},\n"
           "}\n";
    GUIDefinitionLoader::SetDefinitionFolder(folder.getFullPathName().toStdString());
    testsupport::StderrCapture capture;
    ClockGUI& page = AddPage<ClockGUI>("Clock");
    // Checked first because the cast below also gives null for a missing control, which would let
    // that expectation pass for the wrong reason.
    EXPECT_TRUE(page.HasControl("inPlay"));
    EXPECT_EQ(dynamic_cast<SketchInvisibleMomentaryButton*>(page.GetControl("inPlay")), nullptr);
    // Nothing is compared here: the step only requires that painting a page with this other kind
    // of control runs through.
    Render(page);
    folder.deleteRecursively();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
