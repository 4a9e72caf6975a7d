// Voltage source and macros panels: titles placed by the definition's placeholders, the bipolar
// volts text, and a left click on a title asking the scripts for a new one, which becomes one
// "Changed knob label" step shown by every open panel of the module.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

#include "lua/kiv_lua_runtime.h"
#include "modules/cvutil/voltage_sources.h"
#include "rack_editor/panels/voltage_source_panels.h"
#include "rack_editor/widgets/sketch_control.h"
#include "module_panel_support.h"
#include "support/test_support.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using QuorvelanderModules::VoltageSourceBase;

// Format has to take 5 off the knob value and print three decimals with a V: 7.5 gives "2.500V",
// 0.0 gives "-5.000V", and 5.12345 gives "0.123V" because the remaining digits are rounded away.
TEST(MacroBiVoltsFormatterTest, KnobValuesReadAsVoltsAroundTheMiddle) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{7.5, "2.500V"}, {0.0, "-5.000V"}, {5.0, "0.000V"}, {10.0, "5.000V"}, {5.12345, "0.123V"}};
    MacroBiVoltsFormatter formatter;
    for (const auto& c : cases) EXPECT_EQ(formatter.Format(c.value), c.text) << c.value;
    // Seven is the length of "-5.000V", the longest text in the table, sign and unit included.
    EXPECT_EQ(formatter.GetMaxCharWidthHint(), 7.0f);
    EXPECT_TRUE(formatter.name.empty());
}

// Fixture for panels built on the base class's racks, frames and patch. The Lua state and its lock
// exist only in a test that calls InstallDialogs, which must come before Run or Global, since both
// use them without a null check.
class VoltageSourcePanelTest : public ModulePanelFixture {
protected:
    // The order matters: clearing the frames destroys the panels while the Lua state they may
    // reach still exists, then the state closes before the lock it was given is deleted. Both stay
    // null in tests without dialogs, hence the checks.
    void TearDown() override {
        frames.clear();
        if (L_ != nullptr) CloseLuaState(L_);
        if (lock_ != nullptr) kiv::CriticalSectionDelete(lock_);
        ModulePanelFixture::TearDown();
    }
    // Scripts whose text entry records its options and keeps the completion in `pending`.
    void InstallDialogs() {
        lock_ = kiv::CriticalSectionNew();
        L_ = NewLuaState(nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
        // Lua's require looks in package.preload first, so a script requiring this module name
        // gets the stub. `asked` stays nil until the first call, which lets a test tell "never
        // asked" from a count.
        Run(R"(
            package.preload['quorvelander.quorvelander_dialogs'] = function()
              return { showModal = function(kind, options, done)
                asked = (asked or 0) + 1
                seen = kind .. '|' .. options.title .. '|' .. options.prompt .. '|' .. options.initialText .. '|' ..
                       tostring(options.width)
                pending = done
              end }
            end)");
        racks->SetEngineContext(L_, lock_);
    }
    // Returns void because ASSERT_EQ needs it. A chunk that fails ends only this helper: the
    // failure is recorded and the calling test goes on.
    void Run(const std::string& chunk) {
        kiv::ScopedLock guard(lock_);
        ASSERT_EQ(luaL_dostring(L_, chunk.c_str()), 0) << lua_tostring(L_, -1);
    }
    // Reads a global as text, so a count of 1 comes back as "1" and an unset name as "<nil>". The
    // string is copied before the pop, as Lua keeps the pointer valid only while the value is on
    // the stack.
    std::string Global(const char* name) {
        kiv::ScopedLock guard(lock_);
        lua_getglobal(L_, name);
        const char* s = lua_tostring(L_, -1);
        std::string out = s ? s : "<nil>";
        lua_pop(L_, 1);
        return out;
    }
    static std::vector<std::string> Titles(VoltageSourceGUIBase<4>& page) {
        std::vector<std::string> titles;
        for (size_t k = 0; k < 4; ++k) titles.push_back(page.GetLabel(k).GetLastText());
        return titles;
    }

    lua_State* L_ = nullptr;
    kiv::Lock lock_ = nullptr;
};

TEST_F(VoltageSourcePanelTest, BothTypesPlaceTheirFourTitlesAndBubblesQuietly) {
    const struct {
        const char* type;
        bool macros;
        const char* title1;
    } cases[] = {{"Voltage4", false, "Voltage 1"}, {"Macros4Small", true, "Macro 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Capturing starts before the page is built, so that a complaint about an unknown
        // placeholder during the build would show up in the text.
        testsupport::StderrCapture capture;
        // The two branches yield different panel classes, so one is cast to the shared base to
        // give the conditional a common type.
        VoltageSourceGUIBase<4>& page = c.macros ? static_cast<VoltageSourceGUIBase<4>&>(AddPage<Macros4SmallGUI>(c.type))
                                                 : AddPage<Voltage4GUI>(c.type);
        EXPECT_EQ(capture.Text(), "");
        ASSERT_TRUE(page.IsBoundToModule());
        EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kBeige);
        EXPECT_EQ(page.GetLabel(0).GetLastText(), c.title1);
        for (size_t k = 0; k < 4; ++k) {
            Text& label = page.GetLabel(k);
            EXPECT_EQ(label.getParentComponent(), &page) << k;
            EXPECT_TRUE(label.isVisible());
            EXPECT_GT(label.getWidth(), 0);
            EXPECT_EQ(label.GetStyle().textColour, 0xffe8e7e3u);
            EXPECT_EQ(label.GetStyle().fontFile, "Roboto-Droid-Medium.ttf");
            EXPECT_EQ(label.GetStyle().fontHeight, 12.0f);
            EXPECT_TRUE(page.GetSource()->GetPanels().count(&page));
        }
    }
}

TEST_F(VoltageSourcePanelTest, PlaceholderNamesAreCheckedAndATitleIsPlacedOnce) {
    Voltage4GUI& page = AddPage<Voltage4GUI>("Voltage4");
    const juce::Rectangle<int> before = page.GetLabel(1).getBounds();
    // Only names that are not "title" plus a number are reported, and case counts, so "Title1" is
    // unknown. Numbers outside 1 to 4 (title0, title5, title12) are ignored silently, as is
    // title2, which already has its place.
    const struct {
        const char* name;
        bool reported;
    } cases[] = {{"title0", false}, {"title5", false}, {"title2", false}, {"title12", false},
                 {"titleX", true},  {"Title1", true},  {"title", true},   {"display", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SketchControlPlaceholder placeholder;
        placeholder.id = c.name;
        testsupport::StderrCapture capture;
        page.HandlePlaceholder(&placeholder, 300, 300, 40, 10);
        EXPECT_EQ(capture.Text(), c.reported ? std::string("VoltageSourceGUIBase::HandlePlaceholder: unknown placeholder ") +
                                                   c.name + "\n"
                                             : std::string());
    }
    EXPECT_EQ(page.GetLabel(1).getBounds(), before);   // the second title2 did not move it
}

TEST_F(VoltageSourcePanelTest, AnEditIsOneUndoStepAndShowsInEveryPanelOfTheModule) {
    Quorvelander::Module* module = nullptr;
    Voltage4GUI& first = AddPage<Voltage4GUI>("Voltage4", &module);
    // A second panel on the same module, so the source lists two panels and an edit made through
    // the first can be checked in the other.
    Voltage4GUI& second = MakePage<Voltage4GUI>(module);
    auto* source = first.GetSource();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->GetPanels().size(), 2u);

    // The rows build on each other: `label` is what title 2 reads after the row and `steps` the
    // running total of undo steps. "Bass" makes it 1 and the empty text 2, and the last row, with
    // index 4 just past the titles, leaves both as they were.
    const struct {
        const char* what;
        size_t index;
        std::optional<std::string> text;
        const char* label;
        size_t steps;
    } cases[] = {
        {"a cancelled entry changes nothing", 1, std::nullopt, "Voltage 2", 0},
        {"the same text changes nothing", 1, std::string("Voltage 2"), "Voltage 2", 0},
        {"a new text is one step", 1, std::string("Bass"), "Bass", 1},
        {"an empty text is a change too", 1, std::string(), "", 2},
        {"an index past the titles changes nothing", 4, std::string("X"), "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No text at all means a cancelled entry, while an empty string is a real answer that
        // clears the title.
        first.FinishEditing(c.index, c.text);
        EXPECT_EQ(source->GetLabel(1), c.label);
        EXPECT_EQ(first.GetLabel(1).GetLastText(), c.label);
        EXPECT_EQ(second.GetLabel(1).GetLastText(), c.label);
        EXPECT_EQ(patch.UndoNames().size(), c.steps);
        // Each edit must have closed its undo step by the time FinishEditing returns.
        EXPECT_FALSE(patch.Undo().IsPending());
    }
    for (const std::string& name : patch.UndoNames()) EXPECT_EQ(name, "Changed knob label");
}

TEST_F(VoltageSourcePanelTest, ALeftClickOnATitleAsksForItAndTheAnswerBecomesTheTitle) {
    InstallDialogs();
    Voltage4GUI& page = AddPage<Voltage4GUI>("Voltage4");
    Text& label = page.GetLabel(2);

    // The right button must not open the text entry, so the stub's counter is still unset.
    label.mouseDown(MouseAt(label, 5, 5, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ(Global("asked"), "<nil>");

    label.mouseDown(MouseAt(label, 5, 5));
    EXPECT_EQ(Global("asked"), "1");
    // The fields are kind, title, prompt, initial text and width. The dialog title is empty, and
    // the initial text is the current title of index 2, "Voltage 3".
    EXPECT_EQ(Global("seen"), "TextEntry||Enter new label:|Voltage 3|200");
    // Calls the completion the stub kept, as the dialog would on an answer. The new title and its
    // undo step appear only now, not at the click.
    Run("pending('Lead')");
    EXPECT_EQ(page.GetSource()->GetLabel(2), "Lead");
    EXPECT_EQ(label.GetLastText(), "Lead");
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Changed knob label"});
    // Drops the last script reference to the completion and collects it while the panel and the
    // Lua state still exist, rather than leaving it to TearDown.
    Run("pending = nil; collectgarbage()");
}

TEST_F(VoltageSourcePanelTest, LoadedTitlesReachThePanelsOnTheMessageThreadAndNotAfterThePanelWent) {
    Quorvelander::Module* module = nullptr;
    Voltage4GUI& page = AddPage<Voltage4GUI>("Voltage4", &module);
    auto* source = page.GetSource();
    // The stored keys count from 1 while GetLabel counts from 0, so "Title4" is the label at index
    // 3. Titles missing from the load keep their text.
    source->LoadStrings({{"Title1", "Kick"}, {"Title4", "Hat"}});
    EXPECT_EQ(page.GetLabel(0).GetLastText(), "Voltage 1");   // posted, not run inside the load
    racks->ProcessPendingWork();
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"Kick", "Voltage 2", "Voltage 3", "Hat"}));

    // A refresh still queued when the panel goes finds it gone.
    source->LoadStrings({{"Title2", "Snare"}});
    // Destroys the panel but not the source, which must have dropped it from its set by the next
    // line.
    frames.clear();
    EXPECT_TRUE(source->GetPanels().empty());
    // Nothing is compared afterwards: the check is that the queued refresh runs without touching
    // the destroyed panel.
    racks->ProcessPendingWork();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
