// The module menu's commands and the tempo-sync entries: which ratios an input offers, which one is
// ticked after a choice, which modulation slot a sync takes, inverted inputs, the undo step of a
// choice, and menu results that arrive after the page is gone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/kiv_menu_items.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_editor/rack/sync_helper.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_test_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Plain copies of an item's fields, so a test can still compare a line after the menu it came from
// is gone.
struct MenuLine {
    int id;
    std::string text;
    bool ticked;
    bool enabled;
};

// Lists a menu's real entries in order. Spacers and separators are items too, recognised by their
// custom component, and are skipped so that sizes and indexes count commands and messages alone.
// An item without a custom component gives a null pointer, both casts fail, and it is kept. The
// iterator does not descend into submenus, so a submenu counts as one line.
std::vector<MenuLine> Lines(const juce::PopupMenu& menu) {
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (dynamic_cast<kiv::ui::CustomSpacerItemComponent*>(item.customComponent.get()) ||
            dynamic_cast<kiv::ui::CustomSeparatorItemComponent*>(item.customComponent.get()))
            continue;
        lines.push_back({item.itemID, item.text.toStdString(), item.isTicked, item.isEnabled});
    }
    return lines;
}

// Returns the whole set of ticked ids, so comparing it with a one-element set also proves that no
// other entry is ticked.
std::set<int> TickedIds(const juce::PopupMenu& menu) {
    std::set<int> ids;
    for (const MenuLine& line : Lines(menu))
        if (line.ticked) ids.insert(line.id);
    return ids;
}

class ModuleMenuTest : public RackSystemFixture {
protected:
    // Puts a clock and one probe module in the patch, with the module's frame in rack 1. The undo
    // stack is emptied first, so the UndoNames() checks see the steps of the test itself. A failed
    // ASSERT here makes gtest skip the test body.
    void SetUp() override {
        MakeRacks();
        patch.Undo().ClearUndoStack();
        clock = patch.Add("MasterClock");
        module = patch.Add(kProbeType);
        frame = FactoryFrame(module);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(racks->AddToRack(frame, 1, -1, false));
        page = frame->GetPage(0);
    }
    // The racks go before the wires are cut, so no page is left watching the patch as it is taken
    // apart. Resetting them again is harmless for a test that has already done so.
    void TearDown() override {
        racks.reset();
        for (const auto& r : patch.State().GetAllConnections())
            patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
        RackSystemFixture::TearDown();
    }
    // Gives null when the control is missing or is not a knob. "knob:inRate" is the input's own
    // knob and "knob:inRate:m1" the one for modulation slot 1. Callers dereference the result
    // directly, so a misspelt name crashes the test.
    KnobBase* Knob(const std::string& name) { return dynamic_cast<KnobBase*>(page->GetControl(name)); }

    // None of these pointers own anything. frame and page are dead once racks is reset.
    Quorvelander::Module* clock = nullptr;
    Quorvelander::Module* module = nullptr;
    ModuleGUIPanel* frame = nullptr;
    ModuleGUI* page = nullptr;
};

TEST_F(ModuleMenuTest, ARangeOfPlusMinusThreeOffersSixteenRatiosAndTheChosenOneIsTicked) {
    ASSERT_EQ(page->GetSyncableInputs().size(), 1u);
    EXPECT_EQ(page->GetSyncableInputs()[0].firstMenuId, 256);
    const std::vector<MenuLine> offered = Lines(page->BuildSyncToTempoMenu());
    ASSERT_EQ(offered.size(), 16u);
    // An entry's id is the input's first id plus the ratio index. The input owns 256 to 273 for
    // indexes 0 to 17, and the range drops both ends, leaving 257 to 272.
    for (size_t i = 0; i < offered.size(); ++i) EXPECT_EQ(offered[i].id, 257 + int(i));   // not 4x-whole, not 32nd triplet
    EXPECT_TRUE(TickedIds(page->BuildSyncToTempoMenu()).empty());
    // Runs over the full ratio table, including the two ratios that this range leaves out of the
    // menu.
    for (int k = 0; k < SyncHelper::kRatioCount; ++k)
        EXPECT_TRUE(LoadImage(SyncHelper::GetSyncRatioKey(k)).isValid()) << SyncHelper::GetSyncRatioKey(k);

    const int eighth = 256 + 10;
    ASSERT_STREQ(SyncHelper::GetSyncRatioKey(10), "sync-eighth");
    page->HandleMenuOption(eighth);
    // A choice wires the clock, sets the slot's knob and sets the rate, yet it must undo as a
    // single step.
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Sync Rate"});
    const auto wire = patch.State().GetIncomingConnection(module, "inRate", 1);
    EXPECT_EQ(wire.producer, clock);
    EXPECT_EQ(wire.output, "outTempo");
    EXPECT_EQ(Knob("knob:inRate:m1")->GetValue(), 5.0);
    // The value counts doublings of the rate from a quarter note: a quarter is 0, so an eighth,
    // twice as fast, is 1.
    EXPECT_FLOAT_EQ(module->ReadCVInputValue("inRate").Load(), 1.0f);
    EXPECT_EQ(TickedIds(page->BuildSyncToTempoMenu()), std::set<int>{eighth});

    // A value just off the ratio loses the tick even though the clock is still wired: 1.01 no
    // longer counts as 1.0.
    Knob("knob:inRate")->SetValue(1.01, true);
    EXPECT_TRUE(TickedIds(page->BuildSyncToTempoMenu()).empty());
}

TEST_F(ModuleMenuTest, TheSyncTakesTheClocksSlotElseTheFirstFreeOne) {
    struct Case {
        const char* what;
        // Slots count from 1 to 4. In the third case slots 1 and 2 are free, yet 3 is expected: a
        // clock that is already wired keeps its slot, so syncing again adds no second wire.
        std::vector<std::pair<int, bool>> wired;   // slot, fed by the clock (else by another module)
        int slot;                                  // 0: none usable
    };
    const Case cases[] = {
        {"all free", {}, 1},
        {"slot 1 taken", {{1, false}}, 2},
        {"clock on slot 3", {{3, true}}, 3},
        {"all taken", {{1, false}, {2, false}, {3, false}, {4, false}}, 0},
    };
    Quorvelander::Module* other = patch.Add(kProbeType);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the wires of the previous case, including the one its own sync made; otherwise
        // they would fill slots that this case expects to be free.
        for (const auto& r : patch.State().GetIncomingConnections(module))
            patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
        for (const auto& w : c.wired)
            patch.State().Connect(w.second ? clock : other, w.second ? "outTempo" : "outCV", module, "inRate",
                                  uint64_t(w.first));
        EXPECT_EQ(SyncHelper::FindTempoModulationSlot(page, "inRate"), c.slot);
        EXPECT_EQ(SyncHelper::HasFreeModulationInput(page, "inRate"), c.slot != 0);
        if (c.slot == 0) {
            // With no usable slot the menu swaps its ratios for two disabled lines with id -1,
            // which cannot be chosen.
            const std::vector<MenuLine> lines = Lines(page->BuildSyncToTempoMenu());
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].text, "Cannot sync: no free input on Rate.");
            EXPECT_EQ(lines[1].text, "Disconnect a modulation input and try again.");
            for (const MenuLine& line : lines) {
                EXPECT_EQ(line.id, -1);
                EXPECT_FALSE(line.enabled);
            }
            EXPECT_FALSE(SyncHelper::SyncToMasterClockTempo(page, "inRate", false));
        } else {
            // The ratio does not matter here, just the slot it lands in. With slot 1 taken, the
            // clock must arrive on slot 2 and "knob:inRate:m2" must read 5.
            ASSERT_TRUE(SyncHelper::ApplyStandardSync(page, "inRate", 7, false));
            EXPECT_EQ(patch.State().GetIncomingConnection(module, "inRate", uint64_t(c.slot)).producer, clock);
            EXPECT_EQ(Knob("knob:inRate:m" + std::to_string(c.slot))->GetValue(), 5.0);
        }
    }
}

// Inversion flips both signs: ratio 10 is stored as -1 and the slot's knob stands at -5. The same
// wiring queried as a normal input does not count as synced.
TEST_F(ModuleMenuTest, AnInvertedInputCountsAsSyncedOnlyAtMinusFive) {
    ASSERT_TRUE(SyncHelper::ApplyStandardSync(page, "inRate", 10, true));
    EXPECT_EQ(Knob("knob:inRate:m1")->GetValue(), -5.0);
    EXPECT_FLOAT_EQ(module->ReadCVInputValue("inRate").Load(), -1.0f);
    EXPECT_TRUE(SyncHelper::IsSyncedToMasterClock(page, "inRate", true));
    EXPECT_FALSE(SyncHelper::IsSyncedToMasterClock(page, "inRate", false));
    juce::PopupMenu menu;
    // The first id is up to the caller: from 100, ratio 10 becomes entry 110.
    SyncHelper::BuildSyncMenu(menu, 100, page, "inRate", true);
    EXPECT_EQ(TickedIds(menu), std::set<int>{110});
    EXPECT_EQ(SyncHelper::GetSyncRatioValue(10, true), -1.0f);
    // Index 18 is one past the last ratio and yields 0, which is also the quarter note's value, so
    // a result of 0 does not reveal a bad index.
    EXPECT_EQ(SyncHelper::GetSyncRatioValue(18, false), 0.0f);
}

TEST_F(ModuleMenuTest, WithoutAClockTheSyncStillSucceedsAndWiresNothing) {
    Quorvelander::Module* noClock = nullptr;
    // The fixture's patch already holds a clock, so this test needs its own. otherRacks is
    // declared after the patch it points to and is therefore destroyed before it.
    RackEditorPatch other;
    RackSystem otherRacks(&other.State(), 4, 1600, &other.Undo());
    noClock = other.Add(kProbeType);
    auto* f = dynamic_cast<ModuleGUIPanel*>(
        Quorvelander::ModuleFactory::GetInstance().CreateModuleGUI(kProbeType, &otherRacks, noClock));
    ASSERT_TRUE(otherRacks.AddToRack(f, 1, -1, false));
    // True here means that nothing stood in the way, not that a wire exists. An input with all its
    // slots taken returns false instead.
    EXPECT_TRUE(SyncHelper::SyncToMasterClockTempo(f->GetPage(0), "inRate", false));
    EXPECT_TRUE(other.State().GetIncomingConnections(noClock).empty());
}

TEST_F(ModuleMenuTest, TwoSyncableInputsOwnEighteenIdsEach) {
    // Registers the same input again under another label. Ids go by registration, not by input
    // name, so the second entry starts at 256 + 18 = 274.
    page->AddSyncableInput("inRate", "Rate B", false);
    ASSERT_EQ(page->GetSyncableInputs().size(), 2u);
    EXPECT_EQ(page->GetSyncableInputs()[1].firstMenuId, 274);
    const std::vector<MenuLine> lines = Lines(page->BuildSyncToTempoMenu());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Rate");
    EXPECT_EQ(lines[1].text, "Rate B");
    // 273 is the last id of the first block and 274 + 7 lies in the second, so an off-by-one at
    // the border would show in the undo names. Both write to inRate, and the later choice decides
    // its value.
    page->HandleMenuOption(273);
    page->HandleMenuOption(274 + 7);
    EXPECT_EQ(patch.UndoNames(), (std::vector<std::string>{"Sync Rate", "Sync Rate B"}));
    EXPECT_FLOAT_EQ(module->ReadCVInputValue("inRate").Load(), 0.0f);   // "sync-quarter" of the second
}

TEST_F(ModuleMenuTest, APageOutsideARackOffersNoSync) {
    Quorvelander::Module* loose = patch.Add(kProbeType);
    // The message is printed while the frame is being built, so the capture has to start before
    // the constructor runs.
    testsupport::StderrCapture capture;
    ModuleGUIPanel outside(nullptr, loose, ProbeCreator(200, 300, true, true));
    EXPECT_NE(capture.Text().find("SyncHelper::CheckCVInputIsValidForSync: module is not in a rack.\n"),
              std::string::npos);
    EXPECT_TRUE(outside.GetPage(0)->GetSyncableInputs().empty());
}

TEST_F(ModuleMenuTest, UnknownIdsAreReportedAndDismissalDoesNothing) {
    testsupport::StderrCapture capture;
    // JUCE reports a dismissed menu as 0, so that id passes silently while unknown ids are logged.
    page->HandleMenuOption(0);
    page->HandleMenuOption(99);
    // 274 is the first id after the sole block here; it becomes valid once a second input is
    // registered.
    page->HandleMenuOption(256 + 18);
    EXPECT_EQ(capture.Text(), "ModuleGUI::HandleMenuOption: unexpected menu option 99\n"
                              "ModuleGUI::HandleMenuOption: unexpected menu option 274\n");
    EXPECT_TRUE(patch.UndoNames().empty());
}

TEST_F(ModuleMenuTest, AResultAfterTheDocumentWasReplacedReachesNoPage) {
    ModuleMenuHandler handler(page);
    // Both routes for a menu result are created while the page is alive and fired after it is
    // gone, so each has to notice the loss by itself.
    auto completion = ModuleMenuHandler::MakeCompletion(page);
    EXPECT_EQ(handler.GetPage(), page);
    const size_t modules = patch.State().GetAllModules().size();
    racks.reset();   // an undo or a load replaces the racks with their pages
    EXPECT_EQ(handler.GetPage(), nullptr);
    handler.modalStateFinished(kModuleMenuDuplicate);
    completion(kModuleMenuRemove);
    EXPECT_EQ(patch.State().GetAllModules().size(), modules);
    // A duplicate and a removal would cancel out in the module count, so the empty undo list is
    // what rules out both having run.
    EXPECT_TRUE(patch.UndoNames().empty());
}

TEST_F(ModuleMenuTest, RemoveAndDuplicateNameTheirStepsAfterTheModule) {
    page->HandleMenuOption(kModuleMenuDuplicate);
    page->HandleMenuOption(kModuleMenuDuplicateWithInputs);
    ASSERT_EQ(racks->GetRackPanels(1).size(), 3u);
    // Removal comes last because it takes away the frame that page belongs to. Three panels, the
    // original and two copies, become two.
    page->HandleMenuOption(kModuleMenuRemove);
    EXPECT_EQ(racks->GetRackPanels(1).size(), 2u);
    const std::string name = kProbeDisplayName;
    EXPECT_EQ(patch.UndoNames(),
              (std::vector<std::string>{"Duplicate " + name, "Duplicate " + name, "Remove " + name}));
    // Each command must close the operation it opened.
    EXPECT_FALSE(racks->IsUserModuleOperationOpen());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
