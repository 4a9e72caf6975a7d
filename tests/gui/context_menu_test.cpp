// Script menus: numbering over sub-menus, item kinds and spacers, the options' errors, and the
// menu callback of a component that went while its menu was open.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_context_menu.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_menu_items.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

using ui::BuildContextMenu;
using ui::ContextMenuColours;

// These tests turn Lua item tables into juce menus and compare the result with expected numbers,
// kinds and states. Build runs a Lua expression and hands its table straight to BuildContextMenu,
// so nothing has to open on screen; CollectNumbers and Kinds then flatten the menu into plain
// values that compare easily. The later tests go through platformGUI.showContextMenu instead, and
// look at the error text, the returned result and what the script's callback recorded in a Lua
// global. All of them share the fixture's Lua state, which the helpers touch directly only while
// holding its lock.
class ContextMenuTest : public ScriptedGuiFixture {
protected:
    // Builds a menu from the Lua expression of an items table.
    juce::PopupMenu Build(const std::string& items, bool clickableDisabled = false) {
        ScopedLock guard(lock_);
        const std::string chunk = "return " + items;
        EXPECT_EQ(0, luaL_loadstring(L_, chunk.c_str()));
        // The call leaves its single result on top of the stack, which is why lua_gettop below is
        // the index of the items table.
        EXPECT_EQ(0, lua_pcall(L_, 0, 1, 0));
        juce::PopupMenu menu;
        ContextMenuColours colours;
        colours.text = juce::Colours::white;
        colours.disabled = juce::Colour(0xff888888);
        colours.ticked = colours.text;
        colours.disabledItemClickable = clickableDisabled;
        // Passed by pointer so that one count runs on through nested sub-menus. It starts at 1
        // because juce reports 0 for a menu closed without a choice.
        int counter = 1;
        BuildContextMenu(L_, menu, lua_gettop(L_), &counter, colours, nullptr);
        lua_settop(L_, 0);
        return menu;
    }
};

// Item numbers by text over the whole tree.
void CollectNumbers(const juce::PopupMenu& menu, std::map<std::string, int>& out) {
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next()) {
        const juce::PopupMenu::Item& item = it.getItem();
        // Spacers have no text and are left out. Equal texts would overwrite each other in the
        // map, so the items of one case need distinct texts.
        if (item.text.isNotEmpty()) out[item.text.toStdString()] = item.itemID;
        if (item.subMenu) CollectNumbers(*item.subMenu, out);
    }
}

// One word per item: "spacer3", "separator15", "header:Title", "---", or the item's text.
std::vector<std::string> Kinds(const juce::PopupMenu& menu) {
    std::vector<std::string> kinds;
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next()) {
        const juce::PopupMenu::Item& item = it.getItem();
        int w = 0, h = 0;
        // The custom component is null for ordinary items; the casts then give null too and the
        // item falls through to the separator and text branches.
        if (auto* spacer = dynamic_cast<ui::CustomSpacerItemComponent*>(item.customComponent.get())) {
            spacer->getIdealSize(w, h);
            kinds.push_back("spacer" + std::to_string(h));
        } else if (auto* sep = dynamic_cast<ui::CustomSeparatorItemComponent*>(item.customComponent.get())) {
            sep->getIdealSize(w, h);
            kinds.push_back("separator" + std::to_string(h));
        } else if (auto* header = dynamic_cast<ui::CustomHeaderItemComponent*>(item.customComponent.get())) {
            kinds.push_back("header:" + header->getName().toStdString());
        } else if (item.isSeparator) {
            kinds.push_back("---");
        } else {
            kinds.push_back(item.text.toStdString());
        }
    }
    return kinds;
}

TEST_F(ContextMenuTest, SelectableItemsAreNumberedInBuildOrderWithSubMenuItemsAfterTheirContents) {
    struct Case {
        const char* items;
        std::map<std::string, int> numbers;
    };
    // Contents are numbered before the item that holds them: in the nested case r takes 1, Q 2, P
    // 3, and z goes on with 4. An item without an id stays at 0 and uses up no number, while id =
    // false and id = 0 both count as having one. An entry that is not a table, such as the 5, is
    // passed over.
    const Case cases[] = {
        {"{{'S', id = true, submenu = {{'x', id = true}, {'y', id = true}}}}", {{"S", 3}, {"x", 1}, {"y", 2}}},
        {"{{'A', id = true}, {'B', id = true}}", {{"A", 1}, {"B", 2}}},
        {"{{'S', subMenu = {{'x', id = true}}}, {'B', id = true}}", {{"S", 0}, {"x", 1}, {"B", 2}}},
        {"{{'A', id = true}, 5, {'B', id = true}}", {{"A", 1}, {"B", 2}}},
        {"{{'P', id = true, submenu = {{'Q', id = true, submenu = {{'r', id = true}}}}}, {'z', id = true}}",
         {{"r", 1}, {"Q", 2}, {"P", 3}, {"z", 4}}},
        {"{{'n', id = false}, {'T'}, {'m', id = 0}}", {{"n", 1}, {"m", 2}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, int> numbers;
        CollectNumbers(Build(c.items), numbers);
        EXPECT_EQ(c.numbers, numbers) << c.items;
    }
}

TEST_F(ContextMenuTest, EveryMenuAndSubMenuBeginsAndEndsWithASpacerAndTextsPickTheItemKind) {
    struct Case {
        const char* items;
        std::vector<std::string> kinds;
    };
    // The outer two spacer3 entries are the menu's own frame. Between them, '-' is a separator 9
    // high unless height is given, '--' a spacer 3 high unless spaceHeight is given, and '---'
    // juce's plain separator. A '-cmd-' entry without a commandId adds nothing.
    const Case cases[] = {
        {"{{'Title'}, {'A', id = 1}}", {"spacer3", "header:Title", "A", "spacer3"}},
        {"{{'-', height = 15}, {'-'}, {'--'}, {'--', spaceHeight = 7}}",
         {"spacer3", "separator15", "separator9", "spacer3", "spacer7", "spacer3"}},
        {"{{'A', id = true}, {'---'}, {'B', id = true}}", {"spacer3", "A", "---", "B", "spacer3"}},
        {"{{'-cmd-'}, {'A', id = true}}", {"spacer3", "A", "spacer3"}},
        {"{}", {"spacer3", "spacer3"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kinds, Kinds(Build(c.items))) << c.items;

    const juce::PopupMenu menu = Build("{{'S', submenu = {{'x', id = true}}}}");
    // The iterator stays on the top level by default, so the sub-menu's own frame has to be
    // checked through a second walk.
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next()) {
        if (it.getItem().subMenu) {
            EXPECT_EQ((std::vector<std::string>{"spacer3", "x", "spacer3"}), Kinds(*it.getItem().subMenu));
        }
    }
}

TEST_F(ContextMenuTest, DisabledAndCheckedFollowBooleansOrFunctionsOfTheEntry) {
    struct Case {
        const char* items;
        bool clickable;
        bool enabled;
        bool ticked;
        juce::uint32 colour;   // 0: no colour of its own
    };
    // Only a true boolean or a function returning true disables; the string 'yes' does not. The
    // function receives the entry, so e[1] is its text. With clickable set, a disabled item stays
    // enabled and is marked by the disabled colour alone, and an enabled item takes the menu's
    // white text colour in place of its own red.
    const Case cases[] = {
        {"{{'A', id = true, disabled = true}}", false, false, false, 0},
        {"{{'A', id = true, disabled = function(e) return e[1] == 'A' end}}", false, false, false, 0},
        {"{{'A', id = true, disabled = function(e) return e[1] == 'B' end}}", false, true, false, 0},
        {"{{'A', id = true, disabled = 'yes'}}", false, true, false, 0},
        {"{{'A', id = true, checked = function() return true end}}", false, true, true, 0},
        {"{{'A', id = true, disabled = function(e) return e[1] == 'A' end}}", true, true, false, 0xff888888},
        {"{{'A', id = true, color = 0xffff0000}}", false, true, false, 0xffff0000},
        {"{{'A', id = true, color = 0xffff0000}}", true, true, false, 0xffffffff},
    };
    for (const Case& c : cases) {
        const juce::PopupMenu menu = Build(c.items, c.clickable);
        juce::PopupMenu::MenuItemIterator it(menu);
        // Without this flag a menu that lacks the item would pass with nothing compared.
        bool found = false;
        while (it.next()) {
            const juce::PopupMenu::Item& item = it.getItem();
            if (item.text != "A") continue;
            found = true;
            EXPECT_EQ(c.enabled, item.isEnabled) << c.items;
            EXPECT_EQ(c.ticked, item.isTicked) << c.items;
            EXPECT_EQ(c.colour, item.colour.getARGB()) << c.items;
        }
        EXPECT_TRUE(found) << c.items;
    }
}

TEST_F(ContextMenuTest, ScriptMistakesRaiseTheirMessagesAndShowNothing) {
    {
        ScopedLock guard(lock_);
        // A valid font as a global lets the later cases get past the font check, so that the error
        // comes from the field each one is about.
        PushLuaFont(L_, LuaFont(juce::Font(12.0f)));
        lua_setglobal(L_, "F");
    }
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"platformGUI.showContextMenu({{'A', id = true}}, print, {})",
         "Field 'font' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showContextMenu({{'A', id = true}}, print, {hasShadow = true})",
         "Field 'font' is required to be a 'LuaComponent.font'."},
        {"platformGUI.showContextMenu({{'A', id = true}}, print, {font = 5})", "LuaComponent.font expected, got number"},
        {"platformGUI.showContextMenu({{'A', id = true}}, print, {font = F, textColor = true})",
         "number expected, got boolean"},
        {"platformGUI.showContextMenu({{'A', id = true}}, print, {font = F, radius = {}})", "number expected, got table"},
        {"platformGUI.showContextMenu({{id = true}}, print, {font = F})", "string expected, got nil"},
        {"platformGUI.showContextMenu({{'A', id = true, disabled = function() error('boom') end}}, print)", "boom"},
        {"platformGUI.showContextMenu({{'-cmd-', commandId = 4}}, print)", "expect ApplicationCommandManager, got nil"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.call);
        // Searched as a substring because Lua's error puts the chunk position before a message
        // like 'boom'. A call that succeeds gives an empty text and fails here as well.
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.call << " -> " << error;
    }
    EXPECT_EQ(0, juce::ModalComponentManager::getInstance()->getNumModalComponents());
}

TEST_F(ContextMenuTest, WithoutAnItemsTableNoMenuOpensAndTheCallbackIsNeverHeard) {
    EXPECT_EQ("", Run("heard = 0; result = platformGUI.showContextMenu(nil, function() heard = heard + 1 end)"));
    // Delivers whatever is still queued, so a callback arriving late would be counted before heard
    // is read.
    PumpPending();
    EXPECT_EQ("-1", Eval("result"));
    EXPECT_EQ("0", Eval("heard"));
}

TEST_F(ContextMenuTest, OptionColoursAreRGBAWrappedModulo32Bits) {
    struct Case {
        const char* value;
        juce::uint32 argb;
    };
    // The alpha byte moves from the end to the front: 0xff0000ff becomes 0xffff0000. 0x1000000ff
    // loses its 33rd bit, leaving 0x000000ff, which is opaque black. A missing value gives the
    // default 0x333333ff, hence 0xff333333.
    const Case cases[] = {
        {"0xff0000ff", 0xffff0000}, {"-1", 0xffffffff}, {"'0x00ff00ff'", 0xff00ff00}, {"0x1000000ff", 0xff000000},
        {"nil", 0xff333333},
    };
    for (const Case& c : cases) {
        ScopedLock guard(lock_);
        const std::string chunk = std::string("return {c = ") + c.value + "}";
        ASSERT_EQ(0, luaL_loadstring(L_, chunk.c_str()));
        ASSERT_EQ(0, lua_pcall(L_, 0, 1, 0));
        EXPECT_EQ(c.argb, ui::ReadRGBAOption(L_, -1, "c", 0x333333ff, 3).getARGB()) << c.value;
        lua_settop(L_, 0);
    }
}

// The callback of a menu whose component was deleted while the menu was open must not touch the
// component or its lock (ASan reports the use after free that this once was).
TEST_F(ContextMenuTest, AMenuClosedAfterItsComponentWentCallsNothing) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    struct Case {
        bool deleteComponent;
        const char* heard;
    };
    const Case cases[] = {{false, "0,"}, {true, ""}};
    for (const Case& c : cases) {
        // A case that deleted the component leaves main_ null, so a following one needs a new
        // component on the same Lua state and lock.
        if (!main_) main_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, L_, false, lock_);
        main_->addToDesktop(0);
        main_->setVisible(true);
        // Each call appends its number, so a second callback would show as "0,0," and not go
        // unnoticed.
        ASSERT_EQ("", Run("heard = ''; result = platformGUI.showContextMenu({{'A', id = true}, {'B', id = true}}, "
                          "function(n) heard = heard .. n .. ',' end)"));
        EXPECT_EQ("0", Eval("result"));
        // The menu must really be open before the component goes; otherwise the deletion would not
        // happen under an open menu.
        ASSERT_TRUE(PumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
        // Deleting before the dismissal makes the menu's result arrive when its component no
        // longer exists.
        if (c.deleteComponent) main_.reset();
        juce::PopupMenu::dismissAllActiveMenus();
        PumpPending();
        EXPECT_EQ(c.heard, Eval("heard")) << "component deleted: " << c.deleteComponent;
    }
}

}  // namespace
}  // namespace kiv::test
