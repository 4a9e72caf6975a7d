// LFO panel: quick-connect offers and bubbles.
#include <gtest/gtest.h>

#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/lfo_panel.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/jack_links.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Builds an LFO page in each test and checks it from outside: the sources its jacks offer, the
// text in its knobs' bubbles, and the wire and undo step that a menu command leaves. Where loading
// must be silent, the stderr capture is opened before the page is built, so a message printed
// during construction fails the test.
class LFOPanelTest : public ModulePanelFixture {};

TEST_F(LFOPanelTest, TheJacksOfferTheirSources) {
    testsupport::StderrCapture capture;
    LFOGUI& page = AddPage<LFOGUI>("LFO");
    EXPECT_EQ(capture.Text(), "");

    // The cast gives null both for a missing control and for one that is not a jack, so the
    // assertion below covers both cases.
    auto* amplitude = dynamic_cast<ConnectionHandler::IOControl*>(page.GetControl("jack:inAmplitude"));
    ASSERT_NE(amplitude, nullptr);
    const auto& rules = amplitude->GetQuickConnectRules();
    // This has to stop the test, not just record a failure: with fewer than two rules the unsigned
    // size() - 2 below would wrap round and index outside the list.
    ASSERT_GE(rules.size(), 2u);
    // The panel's two come after whatever the jack's name gave it.
    EXPECT_EQ(rules[rules.size() - 2].moduleType, "");
    EXPECT_EQ(rules[rules.size() - 2].outputName, "outEnvelope");
    EXPECT_EQ(rules.back().outputName, "outCV1");
    auto* reset = dynamic_cast<ConnectionHandler::IOControl*>(page.GetControl("jack:inReset"));
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->GetQuickConnectRules().empty());
}

TEST_F(LFOPanelTest, RateReadsInHertzAndTempoTheRestInPercent) {
    LFOGUI& page = AddPage<LFOGUI>("LFO");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    const struct {
        const char* knob;
        const VoltFormatter* first;
        const VoltFormatter* second;
    } cases[] = {{"inFrequency", shared.lowHertz, shared.bpm},
                 {"inPulseWidth", shared.percent10V, nullptr},
                 {"inPhase", shared.percent10V, nullptr},
                 {"inRandom", shared.percent10V, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        auto* knob = dynamic_cast<Knob*>(page.GetControl(c.knob));
        ASSERT_NE(knob, nullptr);
        ASSERT_NE(knob->GetBubble(), nullptr);
        // 0.6 is a position on the knob's travel. The bubble and the expected formatter both get
        // the same value and position, so the comparison holds whatever range the knob has.
        const double v = knob->PositionToValue(0.6);
        knob->GetBubble()->SetValue(v, 0.6);
        const std::string text = knob->GetBubble()->GetText().toStdString();
        // The first formatter must supply the whole first line. In a bubble without a line break
        // find returns npos, and substr then keeps the full text.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first->Format(v, 0.6));
        if (c.second != nullptr) EXPECT_NE(text.find(c.second->Format(v, 0.6)), std::string::npos) << text;
    }
}

// The rate follows the tempo from the module menu: the master clock's tempo takes the first free
// modulation slot of "inFrequency", in one "Sync Rate" step.
TEST_F(LFOPanelTest, TheRateSyncsToTheTempoFromTheModuleMenu) {
    Quorvelander::Module* clock = patch.Add("MasterClock");
    Quorvelander::Module* lfo = nullptr;
    testsupport::StderrCapture capture;
    LFOGUI& page = AddPage<LFOGUI>("LFO", &lfo);
    EXPECT_EQ(capture.Text(), "");
    ASSERT_EQ(page.GetSyncableInputs().size(), 1u);
    EXPECT_EQ(page.GetSyncableInputs()[0].label, "Rate");
    // Empties the undo stack before the command runs, so the names compared below can only come
    // from the command itself.
    patch.Undo().ClearUndoStack();
    const int eighth = ModuleGUI::kFirstSyncMenuId + 10;
    page.HandleMenuOption(eighth);
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Sync Rate"});
    const auto wire = patch.State().GetIncomingConnection(lfo, "inFrequency", 1);
    EXPECT_EQ(wire.producer, clock);
    EXPECT_EQ(wire.output, "outTempo");
    // The command's wire is still in the patch, so each connection is taken out by both its ends
    // and its modulation index before the fixture tears down.
    for (const auto& r : patch.State().GetAllConnections())
        patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
