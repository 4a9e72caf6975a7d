// The value bubble: its lines through the panel value formatters, its size by mode, and where it
// shows itself (inside the nearest scripted component, else the window).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/kiv_lua_component.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/value_bubble.h"
#include "rack_editor_fixture.h"

namespace QuorvelanderGUI::test {
namespace {

// Drives a ValueBubble directly and checks its text, computed size, parent component and painted
// pixels. A bubble gets its content by one of two paths: SetFormatters followed by SetValue puts
// it in value mode, while SetText leaves it in text mode, and getContentSize follows a different
// width rule for each. Expected sizes are rebuilt from the bubble's own font, so they hold
// whatever font the machine supplies. ShowNear and ShowAt then give the bubble a parent, which the
// placement and painting tests rely on.
class ValueBubbleTest : public RackEditorFixture {};

const std::string kThinSpace = "\xe2\x80\x89";

// One value-mode case: f2 and f3 may be null, and a null formatter adds no line to the text.
struct TextCase {
    const VoltFormatter* f1;
    const VoltFormatter* f2;
    const VoltFormatter* f3;
    double value;
    // Separate from value because the knob percent formatters read this one: position 0.5 gives
    // "50%" while value is 0.0, and the bipolar one turns 0.25 into 2 x 0.25 - 1 = "-50%".
    double position;
    std::string text;
    // Lines the expected height counts, not the lines in text: with f2 null and f3 set, the text
    // has two lines but the height is that of one.
    int sizedLines;
};

TEST_F(ValueBubbleTest, LinesComeFromTheFormattersAndTheSizeFromTheirHints) {
    const SharedVoltFormatters& f = GetSharedVoltFormatters();
    // Value and position differ in each row, so a formatter fed the wrong one shows up. From the
    // value, 2.5 of 5 V is 50% or 20 log10(0.5) = -6.0dB, and hertz doubles per volt from 261.63
    // at 0 V, so 2.5 V gives 1480.0.
    const TextCase cases[] = {
        {f.percent5V, nullptr, nullptr, 2.5, 0.75, "50%", 1},
        {f.percent5V, f.decibelsLin5V, nullptr, 2.5, 0.75, "50%\n-6.0dB", 2},
        {f.knobPercentFormatter, nullptr, f.hertz, 0.0, 0.5, "50%\n261.63" + kThinSpace + "Hz", 1},
        {f.bipolarKnobPercentFormatter, f.pan, f.hertz, 2.5, 0.25, "-50%\n50% Right\n1480.0" + kThinSpace + "Hz", 3},
    };
    for (const TextCase& c : cases) {
        ValueBubble bubble;
        bubble.SetFormatters(c.f1, c.f2, c.f3);
        bubble.SetValue(c.value, c.position);
        EXPECT_TRUE(bubble.IsValueMode());
        EXPECT_EQ(bubble.GetText().toStdString(), c.text);
        EXPECT_EQ(bubble.findColour(juce::BubbleComponent::backgroundColourId), juce::Colour(0xff181817));

        float hint = 0;
        for (const VoltFormatter* one : {c.f1, c.f2, c.f3}) {
            if (one != nullptr) hint = std::max(hint, one->GetMaxCharWidthHint());
        }
        const juce::Font font = bubble.GetBubbleFont();
        int width = 0;
        int height = 0;
        bubble.getContentSize(width, height);
        // Value mode is sized by the largest hint, not by the current text: hint times the mean
        // width of nine digits, rounded, plus 8. A hint of 5 with digits 7 wide gives int(35.5) +
        // 8 = 43.
        EXPECT_EQ(width, static_cast<int>(hint * font.getStringWidthFloat("023456789") / 9.0f + 0.5f) + 8) << c.text;
        EXPECT_EQ(height, static_cast<int>(c.sizedLines * font.getHeight() + 8)) << c.text;
    }
}

TEST_F(ValueBubbleTest, WithoutAFirstFormatterAValueChangesNothing) {
    ValueBubble bubble;
    bubble.SetText("kept");
    // The second formatter is set on purpose: it shows that a null first one alone makes SetValue
    // leave both text and mode untouched.
    bubble.SetFormatters(nullptr, GetSharedVoltFormatters().volts, nullptr);
    bubble.SetValue(1.0, 0.5);
    EXPECT_EQ(bubble.GetText(), "kept");
    EXPECT_FALSE(bubble.IsValueMode());
}

TEST_F(ValueBubbleTest, ATextIsSizedByItsWidestLine) {
    ValueBubble bubble;
    const juce::Font font = bubble.GetBubbleFont();
    struct Case {
        juce::String text;
        juce::String widest;
        int lines;
    };
    for (const Case& c : {Case{"Duplicate (with input connections)", "Duplicate (with input connections)", 1},
                          Case{"Remove\nDuplicate module", "Duplicate module", 2}}) {
        // The same bubble takes both texts, so the second size must not keep anything from the
        // first.
        bubble.SetText(c.text);
        int width = 0;
        int height = 0;
        bubble.getContentSize(width, height);
        // Text mode measures the real string, cuts the fraction off and adds 12: a widest line of
        // 100.7 gives 112.
        EXPECT_EQ(width, static_cast<int>(font.getStringWidthFloat(c.widest)) + 12) << c.text;
        EXPECT_EQ(height, static_cast<int>(font.getHeight() * c.lines) + 8) << c.text;
    }
}

TEST_F(ValueBubbleTest, ItShowsInTheNearestScriptedComponentElseTheWindow) {
    juce::Component window;
    window.setSize(400, 300);
    kiv::LuaComponent scripted(nullptr, nullptr, nullptr, 300, 200, 1.0f, nullptr, true, nullptr);
    juce::Component panel;
    juce::Component control;
    window.addAndMakeVisible(scripted);
    // The offset makes the coordinate spaces differ: the control is at (60, 70) in scripted but at
    // (80, 90) in window, so a bubble placed in the wrong space misses the rectangle checked
    // below.
    scripted.setTopLeftPosition(20, 20);
    scripted.addAndMakeVisible(panel);
    panel.setBounds(50, 60, 100, 100);
    panel.addAndMakeVisible(control);
    control.setBounds(10, 10, 20, 20);

    ValueBubble bubble;
    bubble.SetText("inside");
    bubble.ShowNear(control);
    EXPECT_EQ(bubble.getParentComponent(), &scripted);
    EXPECT_TRUE(bubble.isVisible());
    // The arrow points at the control: the bubble touches its target's neighbourhood.
    EXPECT_TRUE(bubble.getBounds().expanded(1).intersects(juce::Rectangle<int>(60, 70, 20, 20)));

    // No scripted ancestor here, so the topmost component becomes the parent, and the bubble
    // already showing in scripted has to move over.
    juce::Component bare;
    bare.setSize(200, 200);
    juce::Component plainControl;
    bare.addAndMakeVisible(plainControl);
    plainControl.setBounds(80, 80, 20, 20);
    bubble.ShowNear(plainControl);
    EXPECT_EQ(bubble.getParentComponent(), &bare);
    bubble.setVisible(false);
}

// The relative luminance contrast of two colours (1 to 21), as readability guidelines count it.
double Contrast(juce::Colour a, juce::Colour b) {
    const auto luminance = [](juce::Colour c) {
        // Undoes the sRGB curve for one channel, linear near black and a power above it, since
        // luminance weights apply only to linear light.
        const auto linear = [](juce::uint8 v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking max over min makes the argument order irrelevant, and the 0.05 keeps the divisor
    // above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A value and a text (a tray button's description) alike: the dark fill, the outline, and text
// that reads on the fill.
TEST_F(ValueBubbleTest, ItPaintsItsOutlineAndTextOnTheDarkFill) {
    struct Case {
        const char* what;
        bool value;
    };
    for (const Case& c : {Case{"value", true}, Case{"text", false}}) {
        SCOPED_TRACE(c.what);
        juce::Component host;
        host.setSize(200, 200);
        ValueBubble bubble;
        if (c.value) {
            bubble.SetFormatters(GetSharedVoltFormatters().volts, nullptr, nullptr);
            bubble.SetValue(1.23456, 0.5);
        } else {
            bubble.SetText("Duplicate module");
        }
        bubble.ShowAt(host, {90, 150, 20, 20});
        const juce::Image image = Render(bubble);
        int outline = 0;
        int text = 0;
        int fill = 0;
        for (int y = 0; y < image.getHeight(); ++y) {
            for (int x = 0; x < image.getWidth(); ++x) {
                const juce::Colour colour = image.getPixelAt(x, y);
                // Skips the transparent surroundings and half-covered edge pixels, whose blended
                // colours belong to no group.
                if (colour.getAlpha() < 250) continue;
                if (colour == juce::Colour(0xff181817)) ++fill;
                else if (colour.getBrightness() > 0.7f) ++(x > 18 && x < image.getWidth() - 18 ? text : outline);
            }
        }
        EXPECT_GT(fill, 100);
        EXPECT_GT(outline, 20);
        EXPECT_GT(text, 10);
        // Compares the configured colours rather than painted pixels, which antialiasing would
        // blur. The fill's luminance is about 0.009, so the text colour needs at least about 0.216
        // to reach 4.5.
        EXPECT_GE(Contrast(bubble.findColour(juce::BubbleComponent::backgroundColourId), juce::Colour(ValueBubble::kTextColour)),
                  4.5);
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
