/*
 * Keeps the label's look in style_: the constructor and both style setters store there first, then
 * ApplyStyle pushes font, colours and justification to the framework label. Text and clicks take
 * separate paths that leave the style alone.
 */
#include "rack_editor/widgets/text_widget.h"

#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

Text::Text(const TextStyle& style) : juce::Label({}, {}), style_(style) {
    ApplyStyle();
    setSize(style_.width, style_.height);
    setMinimumHorizontalScale(1.0f);
    setBorderSize(juce::BorderSize<int>(0));
}

Text::~Text() = default;

void Text::ApplyStyle() {
    // When the factory returns null, the label keeps the font it already had.
    if (const juce::Font* font = kiv::FontFactory::GetFont(style_.fontFile, style_.fontHeight, style_.fontStyleFlags))
        setFont(*font);
    setColour(juce::Label::textColourId, juce::Colour(style_.textColour));
    setColour(juce::Label::backgroundColourId, juce::Colour(style_.backgroundColour));
    setJustificationType(juce::Justification(style_.justification));
    repaint();
}

void Text::SetStyle(const TextStyle& style) {
    // The new width and height are only stored; the constructor alone calls setSize, so the
    // component keeps its bounds.
    style_ = style;
    ApplyStyle();
}

void Text::SetJustification(int justification) {
    style_.justification = justification;
    ApplyStyle();
}

void Text::SetText(const std::string& text) {
    lastText_ = text;
    // The label's font puts the text in reading order as it draws it.
    setText(kiv::JuceText(text), juce::dontSendNotification);
}

void Text::SetClickCallback(ClickCallback callback) { clickCallback_ = std::move(callback); }

void Text::CallClickCallback(const juce::MouseEvent& event) {
    if (clickCallback_) RunGuarded("QuorvelanderGUI::Text: click callback failed", [&] { clickCallback_(event); });
}

void Text::mouseDown(const juce::MouseEvent& event) {
    // Focus is dropped first, so a callback that grabs keyboard focus keeps it.
    juce::Component::unfocusAllComponents();
    CallClickCallback(event);
}

void Text::OnValueChanged(kiv::UpdateGroupMember*) { repaint(); }

}  // namespace QuorvelanderGUI
