// Every path by which a running patch takes a module, tried with the patch at its limit: each is
// refused (with the editor's message where the editor asked), and the patch then saved loads back
// through the engine's load (what a host's setChunk runs) as it was saved.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/patch_module_limit.h"
#include "gui/kiv_menu_items.h"
#include "lua/quorvelander_lua_bindings.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_menu.h"
#include "editor_session_fixture.h"
#include "support/patch_of_modules.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using Quorvelander::kMaxPatchModules;

// The engine's load request (a host's setChunk runs it through the scripts).
constexpr int32_t kLoadPatchRequest = 2400;

class PatchLimitSessionTest : public EditorSessionFixture {
protected:
    // Runs patch text as the engine's load does; false with the engine's message when refused.
    bool Load(std::string text, std::string* message = nullptr) {
        std::string answer;
        testsupport::StderrCapture quiet;
        const bool loaded = synth.DoSpecialRequest(kLoadPatchRequest, &text, &answer) == 1;
        if (message) *message = answer;
        return loaded;
    }
    // A patch counted `counted` modules: the synth's fixed modules, LFOs for the rest.
    static std::string PatchCounting(size_t counted) {
        return testsupport::PatchOfModules(counted + Quorvelander::FrameModuleTypes(false).size(), false);
    }
    // A patch of LFOs alone, without any fixed module.
    static std::string LfosAlone(size_t lfos) {
        std::string records;
        for (size_t k = 0; k < lfos; ++k)
            records += "{\"Module\", \"LFO\", 1, " + std::to_string(100000100 + k) + ", \"LFO\", {}, {}, {}},\n";
        return "{connections = {}, racks = {{contents = {}, size = 0}, {contents = {" + records +
               "}, size = 1}}, version = {1, \"Quorvelander DT-5\", \"3.1.3\"}}";
    }
    // A module page of the full racks.
    ModuleGUI* LastLfoPage() {
        for (int r = 3; r >= 1; --r)
            if (!Racks()->GetRackPanels(r).empty()) return Racks()->GetRackPanels(r).back()->GetCurrentPage();
        return nullptr;
    }
    bool AddFromTheList(bool placedByHand, std::string* message) {
        std::string code;
        testsupport::StderrCapture quiet;
        const bool added = Quorvelander::CreateNewModuleInDocument(Doc(), "LFO", -1, placedByHand, &code, message);
        if (!added) {
            EXPECT_EQ(code, "kNoSpaceLeft");
        }
        return added;
    }
};

TEST_F(PatchLimitSessionTest, EveryAddAtTheLimitIsRefusedAndThePatchSavedThenLoadsBackAsSaved) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);

    struct Case {
        const char* path;
        std::function<void()> add;   // tries to add a module to the patch at its limit
        std::string said;            // what the user or the standard error stream is told
    };
    std::string said;
    auto duplicate = [&](int option) {
        return [&, option] {
            ModuleGUI* page = LastLfoPage();
            ASSERT_NE(page, nullptr);
            // The menu offers neither duplicate, and says why.
            std::vector<std::string> lines;
            const StyledPopupMenu menu = page->BuildModuleMenu();
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
                const juce::PopupMenu::Item& item = it.getItem();
                if (item.itemID == kModuleMenuDuplicate || item.itemID == kModuleMenuDuplicateWithInputs ||
                    item.itemID == kModuleMenuPatchFull) {
                    EXPECT_FALSE(item.isEnabled) << item.text;
                    lines.push_back(item.text.toStdString());
                }
            }
            EXPECT_EQ(lines, (std::vector<std::string>{"Duplicate (not enough space!)", "Duplicate (with input connections)",
                                                       Quorvelander::PatchFullMessage()}));
            // Asked anyway (the tray, a menu shown before the patch filled up).
            testsupport::StderrCapture capture;
            page->HandleMenuOption(option);
            said = capture.Text();
        };
    };
    const Case cases[] = {
        {"the fixed modules a load adds", [] {}, ""},
        {"the module list", [&] { EXPECT_FALSE(AddFromTheList(false, &said)); }, Quorvelander::PatchFullMessage()},
        {"a script that lets the user place it", [&] { EXPECT_FALSE(AddFromTheList(true, &said)); },
         Quorvelander::PatchFullMessage()},
        {"Duplicate", duplicate(kModuleMenuDuplicate),
         "RackSystem::DuplicateModule: " + Quorvelander::PatchFullMessage() + "\n"},
        {"Duplicate (with input connections)", duplicate(kModuleMenuDuplicateWithInputs),
         "RackSystem::DuplicateModule: " + Quorvelander::PatchFullMessage() + "\n"},
        {"a restore of one module more",
         [&] {
             std::string over = PatchCounting(kMaxPatchModules + 1);
             EXPECT_FALSE(Load(over, &said));
         },
         Quorvelander::TooManyModulesMessage(kMaxPatchModules + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The fixed modules the patch lacks are added by the load: 1,000 LFOs alone hold 1,006.
        ASSERT_TRUE(Load(LfosAlone(kMaxPatchModules)));
        ASSERT_EQ(Doc()->GetPatchModuleCount(), kMaxPatchModules);
        size_t held = 0;
        for (int r = 0; r < 4; ++r) held += Racks()->GetRackPanels(r).size();
        ASSERT_EQ(held, kMaxPatchModules + Quorvelander::FrameModuleTypes(false).size());
        const std::string before = Saved();
        said.clear();
        c.add();
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(Doc()->GetPatchModuleCount(), kMaxPatchModules);
        EXPECT_EQ(Saved(), before);
        // Saved and loaded back: the same patch.
        std::string message;
        ASSERT_TRUE(Load(before, &message)) << message;
        EXPECT_EQ(Saved(), before);
    }
    synth.SetRackContainer(nullptr);
    PumpPending();
}

// Undo and redo bring back only states the patch had: a module added up to the limit, undone and
// redone, leaves the patch full, and the next add is refused; the patch saved loads back.
TEST_F(PatchLimitSessionTest, UndoAndRedoUpToTheLimitLeaveItFull) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    ASSERT_TRUE(Load(PatchCounting(kMaxPatchModules - 1)));
    std::string message;
    ASSERT_TRUE(AddFromTheList(false, &message)) << message;
    ASSERT_EQ(Doc()->GetPatchModuleCount(), kMaxPatchModules);
    const std::string full = Saved();
    synth.Undo();
    EXPECT_EQ(Doc()->GetPatchModuleCount(), kMaxPatchModules - 1);
    synth.Redo();
    EXPECT_EQ(Doc()->GetPatchModuleCount(), kMaxPatchModules);
    EXPECT_EQ(Saved(), full);
    EXPECT_FALSE(AddFromTheList(false, &message));
    EXPECT_EQ(message, Quorvelander::PatchFullMessage());
    ASSERT_TRUE(Load(full, &message)) << message;
    EXPECT_EQ(Saved(), full);
    synth.SetRackContainer(nullptr);
    PumpPending();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
