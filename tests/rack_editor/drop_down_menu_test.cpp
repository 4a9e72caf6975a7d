// Drop-down menus: the text and ticks follow the bound value, a choice is one "Menu Change"
// only when it changes the value, and a menu that outlives its drop-down does nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor_fixture.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class DropDownMenuTest : public RackEditorFixture {
protected:
    // An Off/On drop-down on `value`, recording into the patch's undo manager.
    std::unique_ptr<DropDownMenu> OffOn(int index = -1) {
        TextStyle style;
        style.width = 40;
        auto menu = std::make_unique<DropDownMenu>(style);
        menu->SetUndoRedoManager(&patch.Undo());
        menu->SetValueWord(Word(&value));
        menu->SetItems({{"Off", 0.0f}, {"On", 1.0f}}, index);
        return menu;
    }
    // The ids of the ticked items of the menu as it will be shown.
    static std::vector<int> Ticked(const DropDownMenu& menu) {
        std::vector<int> ids;
        for (juce::PopupMenu::MenuItemIterator it(menu.GetMenu()); it.next();)
            if (it.getItem().isTicked) ids.push_back(it.getItem().itemID);
        return ids;
    }
    float value = 1.0f;
};

TEST_F(DropDownMenuTest, TheItemOfTheBoundValueIsShownAndTicked) {
    struct Case {
        float value;
        int index;
        std::string text;
        std::vector<int> ticked;
    };
    const Case cases[] = {
        {1.0f, -1, "On", {2}},
        {0.0f, -1, "Off", {1}},
        {1.0f, 0, "On", {2}},   // the index gives way to the value
        {0.5f, 1, "", {}},      // no item of that value: no text, no tick
    };
    for (const Case& c : cases) {
        value = c.value;
        auto menu = OffOn(c.index);
        ASSERT_NE(nullptr, menu->GetFormatter());
        EXPECT_EQ(c.text, menu->GetFormatter()->Format(value)) << c.value;
        EXPECT_EQ(c.ticked, Ticked(*menu)) << c.value;
    }
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 40, 12), OffOn()->getBounds());
}

TEST_F(DropDownMenuTest, AChoiceIsOneMenuChangeOnlyWhenItChangesTheValue) {
    struct Case {
        int chosenId;
        float after;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {1, 0.0f, {"Menu Change"}},   // "Off"
        {2, 1.0f, {}},                // "On" again
        {0, 1.0f, {}},                // dismissed
        {3, 1.0f, {}},                // no such item
        {-1, 1.0f, {}},
    };
    for (const Case& c : cases) {
        RackEditorPatch fresh;
        value = 1.0f;
        auto menu = OffOn();
        menu->SetUndoRedoManager(&fresh.Undo());
        EventRecorder recorder;
        recorder.Watch(*menu);
        menu->OnItemChosen(c.chosenId);
        EXPECT_FLOAT_EQ(c.after, value) << "id " << c.chosenId;
        EXPECT_EQ(c.steps, fresh.UndoNames()) << "id " << c.chosenId;
        const std::vector<std::string> events =
            c.steps.empty() ? std::vector<std::string>{} : std::vector<std::string>{"begins", "changed", "ends"};
        EXPECT_EQ(events, recorder.events);
        EXPECT_FALSE(fresh.Undo().IsPending());
    }
}

TEST_F(DropDownMenuTest, TheMenuIsRebuiltWhenTheItemsChange) {
    auto menu = OffOn();
    value = 4.0f;
    menu->SetItems({{"1", 1.0f}, {"2", 2.0f}, {"4", 4.0f}}, -1);
    std::vector<std::string> texts;
    for (juce::PopupMenu::MenuItemIterator it(menu->GetMenu()); it.next();)
        if (it.getItem().itemID > 0) texts.push_back(it.getItem().text.toStdString());
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), texts);
    EXPECT_EQ(std::vector<int>{3}, Ticked(*menu));
    EXPECT_EQ("4", menu->GetFormatter()->Format(4.0));
    EXPECT_FALSE(menu->GetMenu().IsFinished()) << "the bottom spacer comes when it is shown";
}

TEST_F(DropDownMenuTest, AMenuAnswerAfterItsDropDownIsGoneDoesNothing) {
    auto menu = OffOn();
    const DropDownMenu::MenuCallback answer(menu.get());
    menu.reset();   // an undo or a load rebuilt the panel while the menu was open
    answer(1);
    EXPECT_FLOAT_EQ(1.0f, value);
    EXPECT_TRUE(patch.UndoNames().empty());

    auto live = OffOn();
    const DropDownMenu::MenuCallback liveAnswer(live.get());
    liveAnswer(1);
    EXPECT_FLOAT_EQ(0.0f, value);
    EXPECT_EQ(std::vector<std::string>{"Menu Change"}, patch.UndoNames());
}

TEST_F(DropDownMenuTest, AClickOpensTheMenuBelowAndAPanelRebuiltUnderItSurvives) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    juce::Component window;
    window.setSize(200, 100);
    auto menu = OffOn();
    menu->setTopLeftPosition(20, 30);
    window.addAndMakeVisible(*menu);
    window.addToDesktop(0);
    window.setVisible(true);
    menu->mouseDown(MouseAt(*menu, 5, 5));
    ASSERT_TRUE(PumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    menu.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(PumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    PumpPending();
    EXPECT_FLOAT_EQ(1.0f, value);
    EXPECT_TRUE(patch.UndoNames().empty());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
