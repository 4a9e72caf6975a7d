// The delay panels' time follows the tempo from the module menu: the master clock's tempo goes
// into the first free modulation slot of "inDelayTime" through an inverted attenuverter (a faster
// tempo is a shorter time), and the time knob takes the note length, in one "Sync Time" step.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/kiv_menu_items.h"
#include "rack_editor/panels/time_pitch_panels.h"
#include "rack_editor/rack/sync_helper.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class DelayPanelSyncTest : public ModulePanelFixture {};

// Ids of the entries the menu offers, and of those it ticks.
std::set<int> Ids(const juce::PopupMenu& menu, bool tickedOnly) {
    std::set<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.itemID > 0 && (item.isTicked || !tickedOnly)) ids.insert(item.itemID);
    }
    return ids;
}

TEST_F(DelayPanelSyncTest, TheTimeSyncsToTheTempoFromTheModuleMenu) {
    Quorvelander::Module* clock = patch.Add("MasterClock");
    const int eighth = ModuleGUI::kFirstSyncMenuId + 10;
    ASSERT_STREQ(SyncHelper::GetSyncRatioKey(10), "sync-eighth");
    for (const char* type : {"Delay2ChV2", "Delay2Ch"}) {
        SCOPED_TRACE(type);
        Quorvelander::Module* delay = nullptr;
        testsupport::StderrCapture capture;
        DualAudioDelayGUI& page = AddPage<DualAudioDelayGUI>(type, &delay);
        EXPECT_EQ(capture.Text(), "");
        ASSERT_EQ(page.GetSyncableInputs().size(), 1u);
        EXPECT_EQ(page.GetSyncableInputs()[0].label, "Time");
        EXPECT_TRUE(SyncHelper::HasFreeModulationInput(&page, "inDelayTime"));
        EXPECT_FALSE(SyncHelper::IsSyncedToMasterClock(&page, "inDelayTime", true));
        EXPECT_EQ(Ids(page.BuildSyncToTempoMenu(), false).count(eighth), 1u);
        EXPECT_TRUE(Ids(page.BuildSyncToTempoMenu(), true).empty());

        patch.Undo().ClearUndoStack();
        page.HandleMenuOption(eighth);
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Sync Time"});
        const auto wire = patch.State().GetIncomingConnection(delay, "inDelayTime", 1);
        EXPECT_EQ(wire.producer, clock);
        EXPECT_EQ(wire.output, "outTempo");
        auto* attenuverter = dynamic_cast<KnobBase*>(page.GetControl("knob:inDelayTime:m1"));
        ASSERT_NE(attenuverter, nullptr);
        EXPECT_EQ(attenuverter->GetValue(), -5.0);
        EXPECT_FLOAT_EQ(delay->ReadCVInputValue("inDelayTime").Load(), SyncHelper::GetSyncRatioValue(10, true));
        EXPECT_TRUE(SyncHelper::IsSyncedToMasterClock(&page, "inDelayTime", true));
        EXPECT_EQ(Ids(page.BuildSyncToTempoMenu(), true), std::set<int>{eighth});
        for (const auto& r : patch.State().GetAllConnections())
            patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
