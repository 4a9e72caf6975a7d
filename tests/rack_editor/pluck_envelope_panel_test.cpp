// Pluck envelope panel: every knob's bubble reads through its formatter.
#include <gtest/gtest.h>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/pluck_envelope_panel.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class PluckEnvelopePanelTest : public ModulePanelFixture {};

TEST_F(PluckEnvelopePanelTest, TimesReadInSecondsAmountsInPercentAndTheBalanceAsAMix) {
    // Capturing starts before the page is built, so anything its construction writes to the
    // standard error stream fails the test.
    testsupport::StderrCapture capture;
    PluckEnvelopeGUI& page = AddPage<PluckEnvelopeGUI>("PluckEnvelope");
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kBeige);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // Pairs each knob with the shared formatter its bubble must use; a new knob needs only a row
    // here.
    const struct {
        const char* knob;
        const VoltFormatter* formatter;
    } cases[] = {{"inPluckTime1", shared.seconds},      {"inPluckTime2", shared.seconds},
                 {"inLogExp1", shared.percent5V},        {"inLogExp2", shared.percent5V},
                 {"inVelocityAmount1", shared.percent5V}, {"inVelocityAmount2", shared.percent5V},
                 {"inMixBalance", shared.mixMiddle50}};
    // The expected text comes from the formatter itself, not from a fixed string: inPluckTime1 at
    // 0.3 must read as shared.seconds renders that same 0.3. The knob's name on failure tells
    // which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(BubbleTextAt(page, c.knob, 0.3), FormattedAt(page, c.knob, *c.formatter, 0.3)) << c.knob;
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
