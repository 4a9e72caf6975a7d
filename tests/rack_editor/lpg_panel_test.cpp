// Low-pass gate panel: quick-connect offers on its CV and ping inputs, and its knobs' bubbles.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/lpg_panel.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/jack_links.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using Rules = std::vector<std::pair<std::string, std::string>>;

// Copies a jack's offers into pairs of module type and output name. A control that is missing or
// is no jack records a failure and yields an empty list; ASSERT_NE cannot be used here because it
// needs a function returning void.
Rules RulesOf(ModuleGUI& page, const char* jackName) {
    Rules rules;
    auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(page.GetControl(jackName));
    EXPECT_NE(jack, nullptr) << jackName;
    if (jack != nullptr)
        for (const auto& r : jack->GetQuickConnectRules()) rules.emplace_back(r.moduleType, r.outputName);
    return rules;
}

// Both halves must match exactly. An empty type therefore finds only a rule whose own type is
// empty, not one that names a module type.
bool Has(const Rules& rules, const std::string& type, const std::string& output) {
    for (const auto& r : rules)
        if (r.first == type && r.second == output) return true;
    return false;
}

class LPGPanelTest : public ModulePanelFixture {};

TEST_F(LPGPanelTest, CVInputsOfferAnyEnvelopeOrGateAndThePingTakesTriggers) {
    // Opened before the page is built, so that messages printed while it loads are caught.
    testsupport::StderrCapture capture;
    LPGGUI& page = AddPage<LPGGUI>("LPG");
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kGrey);
    for (const char* jack : {"jack:inCV1", "jack:inCV2"}) {
        SCOPED_TRACE(jack);
        const Rules rules = RulesOf(page, jack);
        EXPECT_TRUE(Has(rules, "", "outEnvelope"));
        EXPECT_TRUE(Has(rules, "", "outGate"));
    }
    EXPECT_FALSE(RulesOf(page, "jack:inPingTrig").empty());
}

TEST_F(LPGPanelTest, LevelsReadInPercentBiasAndPingInVolts) {
    LPGGUI& page = AddPage<LPGGUI>("LPG");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    const struct {
        const char* knob;
        const VoltFormatter* formatter;
    } cases[] = {{"inCV1Level", shared.percent10V}, {"inCV2Level", shared.percent10V},
                 {"inBias", shared.volts},          {"inPingLevel", shared.volts}};
    // Both sides get the same page, knob and 0.75, so the test compares the choice of formatter
    // without writing down any knob's range.
    for (const auto& c : cases) {
        EXPECT_EQ(BubbleTextAt(page, c.knob, 0.75), FormattedAt(page, c.knob, *c.formatter, 0.75)) << c.knob;
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
