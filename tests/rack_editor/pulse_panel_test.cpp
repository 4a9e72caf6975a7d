// Pulse panels (both types): the pulse length follows the tempo from the module menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rack_editor/panels/generator_panels.h"
#include "rack_editor/rack/sync_helper.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class PulsePanelTest : public ModulePanelFixture {
protected:
    void TearDown() override {
        for (const auto& r : patch.State().GetAllConnections())
            patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
        ModulePanelFixture::TearDown();
    }
};

// "Sync to Tempo" on the length, in one "Sync Length" step: the master clock's tempo takes the
// first free slot with the attenuverter at -5 (a longer pulse is a slower rate), the x10 switch
// goes on so the knob spans the long range, and the knob lands on the ratio's (negated) value,
// not on the x10 handler's hundredfold length. A switch already on stays on.
TEST_F(PulsePanelTest, LengthSyncsToTheTempoWithTheLongRange) {
    const int eighth = 10;
    const struct {
        const char* type;
        float x10Before;
    } cases[] = {{"PulseV2", 0.0f}, {"PulseV2", 10.0f}, {"Pulse", 0.0f}, {"Pulse", 10.0f}};
    Quorvelander::Module* clock = patch.Add("MasterClock");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.x10Before > 0.0f ? ", x10 on" : ", x10 off"));
        Quorvelander::Module* pulse = patch.Add(c.type);
        pulse->SetInputValue("inX10", c.x10Before);
        testsupport::StderrCapture capture;
        PulseGUI& page = MakePage<PulseGUI>(pulse);
        EXPECT_EQ(capture.Text(), "");
        ASSERT_EQ(page.GetSyncableInputs().size(), 1u);
        EXPECT_EQ(page.GetSyncableInputs()[0].label, "Length");
        EXPECT_NE(page.GetSyncableInputs()[0].inverted, 0);

        patch.Undo().ClearUndoStack();
        page.HandleMenuOption(ModuleGUI::kFirstSyncMenuId + eighth);
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Sync Length"});
        const auto wire = patch.State().GetIncomingConnection(pulse, "inPulseLength", 1);
        EXPECT_EQ(wire.producer, clock);
        EXPECT_EQ(wire.output, "outTempo");
        auto* attenuverter = dynamic_cast<KnobBase*>(page.GetControl("knob:inPulseLength:m1"));
        ASSERT_NE(attenuverter, nullptr);
        EXPECT_EQ(attenuverter->GetValue(), -double(SyncHelper::kSyncedAttenuverter));
        EXPECT_EQ(pulse->GetInputValue("inX10"), 10.0f);
        EXPECT_FLOAT_EQ(pulse->GetInputValue("inPulseLength"), SyncHelper::GetSyncRatioValue(eighth, true));
        auto* length = dynamic_cast<Knob*>(page.GetControl("inPulseLength"));
        ASSERT_NE(length, nullptr);
        EXPECT_NEAR(length->GetMin(), PulseGUI::kShortestX10, 1e-6);
        EXPECT_TRUE(SyncHelper::IsSyncedToMasterClock(&page, "inPulseLength", true));

        // Any other input is left to the standard sync.
        const float cutoff = pulse->GetInputValue("inCutoff");
        EXPECT_FALSE(page.HandleSyncToTempo(eighth, ModuleGUI::SyncableInput{"inCutoff", "Cutoff", 0, 0}, false));
        EXPECT_EQ(pulse->GetInputValue("inCutoff"), cutoff);
        EXPECT_FALSE(patch.State().IsConnected(pulse, "inCutoff", 1));
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
