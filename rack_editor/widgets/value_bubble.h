// The small speech bubble that shows a control's value while the user turns it (up to three
// lines, each from a value formatter), or a fixed text such as a command-tray button's
// description. It sits in the nearest scripted component above the control (else the window) and
// points at the control. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VoltFormatter;

namespace QuorvelanderGUI {

class ValueBubble : public juce::BubbleComponent {
public:
    /// Fill of the bubble.
    static constexpr juce::uint32 kBackgroundColour = 0xff181817;
    /// Outline of the bubble.
    static constexpr juce::uint32 kOutlineColour = 0xffd1d1cd;
    /// Colour of the text.
    static constexpr juce::uint32 kTextColour = 0xffd1d1cd;
    /// Gap between the target and the bubble, in points.
    static constexpr int kDistanceFromTarget = 15;
    /// Length of the arrow, in points.
    static constexpr int kArrowLength = 10;
    /// Corner size of the bubble's outline.
    static constexpr float kCornerSize = 1.5f;
    /// The bubble's font file.
    static constexpr const char* kFontFile = "Roboto-Bold.ttf";
    /// The bubble's font height.
    static constexpr float kFontHeight = 10.0f;

    /// No formatters, no text, no drop shadow.
    ValueBubble();
    /// Leaves its host component.
    ~ValueBubble() override;

    /// The formatters of the three lines (each may be null; not owned, they outlive the bubble).
    void SetFormatters(const VoltFormatter* f1, const VoltFormatter* f2, const VoltFormatter* f3);
    /// Shows the value (and the control's 0..1 position) through the formatters; nothing without
    /// a first formatter.
    void SetValue(double value, double position);
    /// Shows a fixed text (line breaks start new lines).
    void SetText(const juce::String& text);
    /// The text shown.
    const juce::String& GetText() const { return text_; }
    /// True after SetValue, false after SetText: selects the sizing rule.
    bool IsValueMode() const { return valueMode_; }

    /// Shows the bubble pointing at the component, inside the component's nearest scripted
    /// ancestor, or its top-level component when it has none.
    void ShowNear(juce::Component& component);
    /// Shows the bubble inside parent, pointing at target (parent's coordinates).
    void ShowAt(juce::Component& parent, juce::Rectangle<int> target);

    /// The bubble's font (from the font factory).
    juce::Font GetBubbleFont() const;

    /// Size of the content area (without the arrow and the gap).
    void getContentSize(int& width, int& height) override;
    /// Draws the text.
    void paintContent(juce::Graphics& g, int width, int height) override;

private:
    class Look;

    const VoltFormatter* formatters_[3] = {nullptr, nullptr, nullptr};
    juce::String text_;
    bool valueMode_ = false;
    std::unique_ptr<Look> look_;
};

}  // namespace QuorvelanderGUI
