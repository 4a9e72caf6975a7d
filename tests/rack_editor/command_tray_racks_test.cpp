// The command tray of a panel in the racks of a running engine: it opens in the racks' overlay,
// so the description bubble of its widest button is whole, beyond the panel's edge and above the
// cables; the tray follows its panel; creating a module closes an open tray.
// QV_PANEL_PICTURE_DIR names a folder for the picture of the open tray with its bubble.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "lua/quorvelander_lua_bindings.h"
#include "rack_editor/widgets/command_tray.h"
#include "rack_editor/widgets/value_bubble.h"
#include "editor_session_fixture.h"

namespace QuorvelanderGUI::test {
namespace {

class CommandTrayRacksTest : public EditorSessionFixture {
protected:
    void TearDown() override {
        CommandTray::DismissActive(nullptr);
        EditorSessionFixture::TearDown();
    }
    ModuleGUIPanel* Add(const std::string& type, int rack) {
        std::string code, message;
        EXPECT_TRUE(Quorvelander::CreateNewModuleInDocument(Doc(), type, rack, false, &code, &message)) << message;
        const auto& panels = Racks()->GetRackPanels(rack);
        return panels.empty() ? nullptr : panels.back();
    }
    juce::Image Shot() {
        juce::Image image(juce::Image::ARGB, Racks()->getWidth(), Racks()->getHeight(), true);
        juce::Graphics g(image);
        Racks()->paintEntireComponent(g, true);
        return image;
    }
    // Pixels of the area that differ between two pictures.
    static int Differing(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    }
};

TEST_F(CommandTrayRacksTest, TheBubbleOfTheWidestButtonShowsWholeAboveACable) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    ASSERT_NE(Racks(), nullptr);
    // A filter between two oscillators: a cable from the left one runs past the filter's tray to
    // the right one, where the bubble of "Duplicate (with input connections)" opens.
    ModuleGUIPanel* left = Add("LFO", 1);
    ModuleGUIPanel* filter = Add("LadderFilter2ChV2", 1);
    ModuleGUIPanel* right = Add("LFO", 1);
    ASSERT_TRUE(left && filter && right);
    Doc()->GetSynthState().Connect(left->GetPanelModule(), "outSine", right->GetPanelModule(), "inFrequency");
    Racks()->ReloadWiresFromPatch();
    const juce::Image cablesOnly = Shot();

    CommandTray& tray = filter->GetCommandTray();
    EXPECT_EQ(tray.GetHost(), Racks()->GetOverlay());
    tray.Open();
    ASSERT_TRUE(PumpUntil([&] { return tray.getBounds() == Racks()->getLocalArea(filter, tray.GetOpenRectangle()); }));
    EXPECT_EQ(tray.getParentComponent(), Racks()->GetOverlay());
    int wide = -1;
    for (size_t i = 0; i < tray.GetEntries().size(); ++i)
        if (tray.GetEntries()[i].text == "Duplicate (with input connections)") wide = int(i);
    ASSERT_GE(wide, 0);
    const juce::Point<int> over = tray.GetEntries()[size_t(wide)].rectangle.getCentre();
    tray.mouseMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), over.toFloat(), {}, 1.0f, 0.0f,
                                    0.0f, 0.0f, 0.0f, &tray, &tray, juce::Time::getCurrentTime(), over.toFloat(),
                                    juce::Time::getCurrentTime(), 1, false));
    ValueBubble& bubble = tray.GetBubble();
    ASSERT_TRUE(bubble.isVisible());
    ASSERT_EQ(bubble.getParentComponent(), Racks()->GetOverlay());
    const juce::Rectangle<int> bubbleArea = bubble.getBounds();
    const juce::Rectangle<int> filterArea = Racks()->getLocalArea(filter, filter->getLocalBounds());
    // Beyond the filter's edge, and whole inside the racks.
    EXPECT_GT(bubbleArea.getRight(), filterArea.getRight());
    EXPECT_TRUE(Racks()->getLocalBounds().contains(bubbleArea));
    const juce::Image withBubble = Shot();
    if (const char* dir = std::getenv("QV_PANEL_PICTURE_DIR")) {
        juce::FileOutputStream out(juce::File(dir).getChildFile("command-tray-bubble.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(withBubble.getClippedImage(bubbleArea.getUnion(filterArea).expanded(40)), out);
    }
    // The cable crosses the bubble's place, and the bubble covers it: there the picture is the
    // bubble's own, drawn alone.
    const juce::Rectangle<int> inner = bubbleArea.reduced(bubbleArea.getHeight() / 3);
    Doc()->GetSynthState().Disconnect(left->GetPanelModule(), "outSine", right->GetPanelModule(), "inFrequency");
    Racks()->ReloadWiresFromPatch();
    const juce::Image noCableBubble = Shot();
    const juce::Image noCableNoBubble = [&] {
        bubble.setVisible(false);
        return Shot();
    }();
    EXPECT_GT(Differing(cablesOnly, noCableNoBubble, bubbleArea), 0) << "no cable under the bubble";
    EXPECT_EQ(Differing(withBubble, noCableBubble, inner), 0) << "the cable shows through the bubble";
}

TEST_F(CommandTrayRacksTest, TheTrayFollowsItsPanelAndANewModuleClosesIt) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    ModuleGUIPanel* first = Add("LFO", 1);
    ModuleGUIPanel* second = Add("LFO", 1);
    ASSERT_TRUE(first && second);
    CommandTray& tray = second->GetCommandTray();
    second->GetCommandTray().GetToggleButton().FadeIn();
    tray.Open();
    ASSERT_EQ(CommandTray::GetOpenTray(), &tray);
    // The first panel goes: the second moves left, and its tray and button with it.
    Racks()->DeleteModule(first, false);
    const juce::Point<int> origin = Racks()->getLocalPoint(second, juce::Point<int>());
    EXPECT_EQ(tray.getBounds(), tray.GetOpenRectangle() + origin);
    EXPECT_EQ(tray.GetToggleButton().getBounds(), tray.GetToggleButton().GetFrameRectangle() + origin);
    // A new module closes the open tray.
    Add("ADSRv2", 2);
    EXPECT_EQ(CommandTray::GetOpenTray(), nullptr);
    EXPECT_EQ(tray.getHeight(), 0);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
