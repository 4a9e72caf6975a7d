// Envelope follower panel: the level bar placed by its placeholder and showing the envelope
// output, and the knobs' bubbles.
#include <gtest/gtest.h>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/envelope_follower_panel.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Each test has the inherited fixture build the panel through AddPage, then checks the page it
// returns. The first also takes the module, so that it can write the output the bar shows. The
// second compares bubble texts with the shared formatters' own results, not with literals.
class EnvelopeFollowerPanelTest : public ModulePanelFixture {};

TEST_F(EnvelopeFollowerPanelTest, TheLevelBarStandsAtItsPlaceholderAndFollowsTheEnvelopeOutput) {
    Quorvelander::Module* module = nullptr;
    // Starts before AddPage, so that anything printed while the page is built is caught.
    testsupport::StderrCapture capture;
    EnvelopeFollowerGUI& page = AddPage<EnvelopeFollowerGUI>("EnvelopeFollower", &module);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(page.GetColourFamily(), ModuleGUI::kBeige);
    kiv::ui::CVLevelDisplay& level = page.GetLevelDisplay();
    EXPECT_EQ(level.getParentComponent(), &page);
    EXPECT_EQ(level.getBounds(), juce::Rectangle<int>(20, 150, 80, 12));
    EXPECT_FALSE(level.IsBipolar());
    // The bar grows with the module's envelope output.
    float* envelope = const_cast<float*>(module->GetCVOutputValuePtr("outCVRateEnvelope"));
    // The loop writes through this pointer, so a null ends the test here.
    ASSERT_NE(envelope, nullptr);
    // Full scale is 10 over the 80-pixel bar: 5 gives 5 / 10 * 80 = 40.
    const struct {
        float value;
        float width;
    } cases[] = {{0.0f, 0.0f}, {5.0f, 40.0f}, {10.0f, 80.0f}};
    for (const auto& c : cases) {
        *envelope = c.value;
        // Read straight after the write, with no messages run between, so the width must follow
        // the output at once.
        EXPECT_NEAR(level.GetBarArea().getWidth(), c.width, 0.5f) << c.value;
    }
    *envelope = 0.0f;
}

TEST_F(EnvelopeFollowerPanelTest, TimesReadInSecondsAndMillisecondsGainInDecibels) {
    EnvelopeFollowerGUI& page = AddPage<EnvelopeFollowerGUI>("EnvelopeFollower");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    const struct {
        const char* knob;
        const VoltFormatter* formatter;
    } cases[] = {{"inAttack", shared.secondsAndMillis}, {"inRelease", shared.secondsAndMillis}, {"inGain", shared.decibelsExp}};
    for (const auto& c : cases) {
        EXPECT_EQ(BubbleTextAt(page, c.knob, 0.7), FormattedAt(page, c.knob, *c.formatter, 0.7)) << c.knob;
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
