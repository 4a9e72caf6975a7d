// The Keyboard module's panel: a click area over each "MidiModSource..." placeholder hands its
// name and its bounds in the outermost Lua component to callbacks.zo5ShowModSourceMenu. The name
// comes from installed data and must reach the scripts as a value: a quote in it runs nothing.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "gui/kiv_lua_component.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_threads.h"
#include "rack_editor/panels/keyboard_panel.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"
#include "panel_class_test_support.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::ModuleGUIPanel;
using QuorvelanderGUI::ModuleServiceProvider;
using QuorvelanderGUI::MpeMasterMidiToCVGUI;
using QuorvelanderGUI::SketchControlPlaceholder;
using QuorvelanderGUI::Text;
using QuorvelanderGUI::test::PanelClassFixture;
using QuorvelanderGUI::test::RackEditorPatch;

// Scripts that record every call of the callback as "name|x|y|w|h" lines in `calls`.
constexpr const char* kRecordingScripts = R"(
calls = {}
callbacks = {}
function callbacks.zo5ShowModSourceMenu(name, x, y, w, h)
    calls[#calls + 1] = table.concat({name, x, y, w, h}, '|')
end
)";

// Builds a chain of components: the Lua component at the top, the rack at (30, 40) inside it, the
// module frame at (5, 7) inside the rack, then the page with its click areas. The provider and the
// top component share one Lua state and one lock, so a click on an area ends up in the `calls`
// table of the same state the tests read.
class KeyboardPanelTest : public PanelClassFixture {
protected:

    // The scripts and the engine context are in place before the frame is built, because the
    // provider is handed to the frame and from there serves its page. The lambda adopts a single
    // page, which is why Page() asks for index 0, and loading is finished before any test asks for
    // it.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, kRecordingScripts), 0);
        provider.SetEngineContext(L, luaLock.Get());
        top = std::make_unique<kiv::LuaComponent>(nullptr, nullptr, nullptr, 800, 400, 1.0f, L, true, luaLock.Get());
        rack = std::make_unique<juce::Component>();
        top->addAndMakeVisible(rack.get());
        rack->setBounds(30, 40, 700, 300);
        frame = std::make_unique<ModuleGUIPanel>(&provider, patch.Add("MpeMasterMidiToCV"), [](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<MpeMasterMidiToCVGUI>(f, f->GetVoiceBeingBuilt()));
        });
        frame->FinishLoadingPages();
        rack->addAndMakeVisible(frame.get());
        frame->setTopLeftPosition(5, 7);
    }

    // Goes from the innermost component outwards and closes the Lua state last. `top` was built
    // with the raw state pointer, so leaving the members to the destructor would destroy it after
    // lua_close.
    void TearDown() override {
        frame.reset();
        rack.reset();
        top.reset();
        lua_close(L);
        PanelClassFixture::TearDown();
    }

    // Gives null when page 0 is missing or of another class, so the tests assert on the result
    // before they use it.
    MpeMasterMidiToCVGUI* Page() const { return dynamic_cast<MpeMasterMidiToCVGUI*>(frame->GetPage(0)); }

    // Walks the array from index 1 to the first nil: after two clicks it reads entries 1 and 2 and
    // stops at 3. Every push is matched by a pop, so the Lua stack is as high afterwards as
    // before.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        lua_getglobal(L, "calls");
        for (lua_Integer i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            // The text belongs to Lua, so it is copied into the vector before the value is popped.
            calls.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return calls;
    }

    // Calls the handler directly instead of going through JUCE's event dispatch, so hit testing
    // and stacking order play no part in the result.
    static void Click(juce::Component* component) {
        component->mouseDown(QuorvelanderGUI::test::LeftMouseAtCentre(component));
    }

    // Converts the area's own rectangle into the coordinates of `top` at the moment of the call.
    // It must therefore run while the rack still stands where it stood during the click. The
    // format matches the '|' join in the recording script.
    std::string Expected(const std::string& name, Text* area) const {
        const juce::Rectangle<int> r = top->getLocalArea(area, area->getLocalBounds());
        return name + "|" + std::to_string(r.getX()) + "|" + std::to_string(r.getY()) + "|" +
               std::to_string(r.getWidth()) + "|" + std::to_string(r.getHeight());
    }

    RackEditorPatch patch;
    lua_State* L = nullptr;
    kiv::OwnedLock luaLock;
    // Declared before `frame`, which keeps a raw pointer to it, so it is also destroyed later.
    ModuleServiceProvider provider;
    std::unique_ptr<kiv::LuaComponent> top;
    std::unique_ptr<juce::Component> rack;
    std::unique_ptr<ModuleGUIPanel> frame;
};

TEST_F(KeyboardPanelTest, OnlyModSourcePlaceholdersGetClickAreas) {
    struct Case {
        const char* name;
        bool getsArea;
    };
    // The prefix is matched from the first character and with its case, and whatever follows it is
    // accepted: one letter short, a lower-case m or a leading X all fail.
    const std::vector<Case> cases = {
        {"MidiModSource", true},      {"MidiModSource1", true}, {"MidiModSource4 extra", true},
        {"MidiModSourc", false},      {"midiModSource1", false}, {"", false},
        {"XMidiModSource1", false},
    };
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page may already hold areas from its own definition, so growth is compared and not
        // the total.
        const size_t before = page->GetClickAreas().size();
        SketchControlPlaceholder placeholder;
        placeholder.id = c.name;
        std::string output;
        {
            testsupport::StderrCapture capture;
            page->HandlePlaceholder(&placeholder, 3, 4, 20, 10);
            output = capture.Text();
        }
        EXPECT_EQ(output, "") << "ignored placeholders are ignored silently";
        // Asserted, not just expected, because back() below needs a non-empty list.
        ASSERT_EQ(page->GetClickAreas().size(), before + (c.getsArea ? 1 : 0));
        if (!c.getsArea) continue;
        Text* area = page->GetClickAreas().back().get();
        EXPECT_EQ(area->getParentComponent(), page);
        EXPECT_EQ(area->getBounds(), juce::Rectangle<int>(3, 4, 20, 10));
        EXPECT_TRUE(area->isVisible());
    }
}

TEST_F(KeyboardPanelTest, AClickHandsTheNameAndBoundsInTheOutermostLuaComponent) {
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    SketchControlPlaceholder placeholder;
    placeholder.id = "MidiModSource2";
    page->HandlePlaceholder(&placeholder, 10, 20, 30, 12);
    Text* area = page->GetClickAreas().back().get();

    Click(area);
    // Worked out before the rack moves, since Expected() reads the current layout.
    const std::string first = Expected("MidiModSource2", area);
    // Moving the rack moves the rectangle the scripts get.
    rack->setTopLeftPosition(100, 50);
    Click(area);
    // The rack went from (30, 40) to (100, 50), so x is now 70 larger and y 10 larger while the
    // size stays the same.
    const std::string second = Expected("MidiModSource2", area);
    EXPECT_NE(first, second);
    EXPECT_EQ(Calls(), (std::vector<std::string>{first, second}));
}

TEST_F(KeyboardPanelTest, NamesFromInstalledDataReachTheScriptsAsValuesOnly) {
    // The names try different ways out of a Lua string literal: a single quote, a double quote, a
    // closing long bracket, a backslash before a quote and a line break. Four of them go on to set
    // the global `injected`.
    const std::vector<std::string> names = {
        "MidiModSource1', 0, 0, 0, 0) injected = true --",
        "MidiModSource\"quoted\"",
        "MidiModSource]]) injected = true --[[",
        "MidiModSource\\'; injected = true; x=('",
        std::string("MidiModSource\n", 14) + "injected = true",
    };
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        SketchControlPlaceholder placeholder;
        placeholder.id = name;
        page->HandlePlaceholder(&placeholder, 1, 2, 3, 4);
        Text* area = page->GetClickAreas().back().get();
        Click(area);
        expected.push_back(Expected(name, area));
    }
    EXPECT_EQ(Calls(), expected);
    // An unset Lua global reads as nil, so any other value means that one of the assignments
    // inside the names was executed.
    lua_getglobal(L, "injected");
    EXPECT_TRUE(lua_isnil(L, -1)) << "a placeholder name ran as code";
    lua_pop(L, 1);
}

TEST_F(KeyboardPanelTest, AFailingOrMissingCallbackIsReportedOncePerClickAndThePanelGoesOn) {
    struct Case {
        const char* what;
        const char* scripts;
        const char* errorFragment;
    };
    // The order matters because all cases share one state and each script builds on the last. With
    // the table removed first, the other two scripts would fail on indexing a nil `callbacks`. An
    // empty fragment is found in any text, so for those two cases it is the count below that
    // decides.
    const std::vector<Case> cases = {
        {"callback raises", "function callbacks.zo5ShowModSourceMenu() error('menu broke') end", "menu broke"},
        {"callback missing", "callbacks.zo5ShowModSourceMenu = nil", ""},
        {"no callbacks table", "callbacks = nil", ""},
    };
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    SketchControlPlaceholder placeholder;
    placeholder.id = "MidiModSource1";
    page->HandlePlaceholder(&placeholder, 1, 2, 3, 4);
    Text* area = page->GetClickAreas().back().get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(luaL_dostring(L, c.scripts), 0);
        const int stackBefore = lua_gettop(L);
        std::string output;
        {
            testsupport::StderrCapture capture;
            Click(area);
            Click(area);
            output = capture.Text();
        }
        const std::string prefix = "Error in callbacks.zo5ShowModSourceMenu: ";
        size_t count = 0;
        // Counts the prefix by searching again one character past each hit; two clicks must give
        // two reports, so the first failure does not silence the second.
        for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << output;
        EXPECT_NE(output.find(c.errorFragment), std::string::npos) << output;
        EXPECT_EQ(lua_gettop(L), stackBefore);
        // The lock was left: another thread can take it.
        std::atomic<bool> taken{false};
        std::thread other([&] {
            kiv::ScopedLock guard(luaLock.Get());
            taken = true;
        });
        // `taken` is set after the guard is obtained, and the join makes sure the thread has
        // finished before the flag is read.
        other.join();
        EXPECT_TRUE(taken);
    }
}

TEST_F(KeyboardPanelTest, WithoutALuaComponentOrStateAClickDoesNothing) {
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    SketchControlPlaceholder placeholder;
    placeholder.id = "MidiModSource3";
    page->HandlePlaceholder(&placeholder, 1, 2, 3, 4);
    Text* area = page->GetClickAreas().back().get();

    // Detaching the rack leaves the area without a Lua component among its parents. The rack
    // itself lives on in its unique_ptr and is put back for the second half, where the state is
    // missing instead.
    top->removeChildComponent(rack.get());
    Click(area);
    top->addAndMakeVisible(rack.get());
    provider.SetEngineContext(nullptr, luaLock.Get());
    Click(area);
    // Calls() reads through the fixture's own `L`, so it still works although the provider now has
    // no state.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(KeyboardPanelTest, TheDefinitionsPlaceholdersBecomeClickAreasQuietly) {
    MpeMasterMidiToCVGUI* page = Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetColourFamily(), QuorvelanderGUI::ModuleGUI::kBlue);
    EXPECT_NE(page->GetOnlineHelpPage().find("keyboard"), std::string::npos);
    // The installed definition has one mod-source area under each CV output.
    for (const auto& area : page->GetClickAreas()) Click(area.get());
    // Checked before the loop below, which indexes the areas by the number of calls. The calls
    // arrive in click order, so area 0 must report MidiModSource1, area 1 MidiModSource2 and area
    // 2 MidiModSource3.
    ASSERT_EQ(page->GetClickAreas().size(), 3u);
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], Expected("MidiModSource" + std::to_string(i + 1), page->GetClickAreas()[i].get()));
}

}  // namespace
