#include "rack_editor/widgets/value_bubble.h"

#include <algorithm>
#include <cmath>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_component.h"
#include "product_common/formatters/volt_formatter.h"

namespace QuorvelanderGUI {

namespace {

// Room around the text inside the outline, in points.
constexpr int kValuePadding = 8;
constexpr int kTextWidthPadding = 12;
// Text that may not fit is squeezed to this much of its width before it wraps, on two lines.
constexpr int kMaxTextLines = 2;
constexpr float kMinHorizontalScale = 0.9f;
// The digits whose width stands for one character of a formatter's width hint.
const char* const kDigitSample = "023456789";
constexpr float kDigitSampleLength = 9.0f;
// The arrow's base is at most this wide, and at most this share of the content's sides.
constexpr float kMaxArrowBase = 15.0f;
constexpr float kArrowBaseShare = 0.2f;

}  // namespace

// Draws the bubble's outline: a thin rectangle with small corners and a short arrow.
class ValueBubble::Look : public juce::LookAndFeel_V2 {
public:
    void drawBubble(juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                    const juce::Rectangle<float>& body) override {
        const juce::Rectangle<float> inset(body.getX() + 0.5f, body.getY() + 0.5f, std::max(0.0f, body.getWidth() - 1.0f),
                                           std::max(0.0f, body.getHeight() - 1.0f));
        const float arrowBase = std::min({kArrowBaseShare * body.getWidth(), kMaxArrowBase,
                                          kArrowBaseShare * body.getHeight()});
        juce::Path path;
        path.addBubble(inset, body.getUnion(juce::Rectangle<float>(tip.x, tip.y, 1.0f, 1.0f)), tip, kCornerSize,
                       arrowBase);
        g.setColour(bubble.findColour(juce::BubbleComponent::backgroundColourId));
        g.fillPath(path);
        g.setColour(bubble.findColour(juce::BubbleComponent::outlineColourId));
        g.strokePath(path, juce::PathStrokeType(1.0f));
    }
};

ValueBubble::ValueBubble() : look_(std::make_unique<Look>()) {
    setComponentEffect(nullptr);
    setLookAndFeel(look_.get());
    // A text (a tray button's description) is drawn in the text colour too: on the framework's
    // default pale fill it could hardly be read.
    setColour(juce::BubbleComponent::backgroundColourId, juce::Colour(kBackgroundColour));
    setColour(juce::BubbleComponent::outlineColourId, juce::Colour(kOutlineColour));
}

ValueBubble::~ValueBubble() { setLookAndFeel(nullptr); }

void ValueBubble::SetFormatters(const VoltFormatter* f1, const VoltFormatter* f2, const VoltFormatter* f3) {
    formatters_[0] = f1;
    formatters_[1] = f2;
    formatters_[2] = f3;
}

void ValueBubble::SetValue(double value, double position) {
    if (formatters_[0] == nullptr) return;
    valueMode_ = true;
    setColour(juce::BubbleComponent::backgroundColourId, juce::Colour(kBackgroundColour));
    setColour(juce::BubbleComponent::outlineColourId, juce::Colour(kOutlineColour));
    std::string text = formatters_[0]->Format(value, position);
    for (int i = 1; i < 3; ++i) {
        if (formatters_[i] != nullptr) text += "\n" + formatters_[i]->Format(value, position);
    }
    text_ = kiv::JuceText(text);
    repaint();
}

void ValueBubble::SetText(const juce::String& text) {
    valueMode_ = false;
    text_ = text;
    repaint();
}

juce::Font ValueBubble::GetBubbleFont() const { return *kiv::FontFactory::GetFont(kFontFile, kFontHeight, 0); }

void ValueBubble::getContentSize(int& width, int& height) {
    const juce::Font font = GetBubbleFont();
    if (valueMode_) {
        float hint = 0.0f;
        if (formatters_[0] != nullptr) {
            for (const VoltFormatter* f : formatters_) {
                if (f != nullptr) hint = std::max(hint, f->GetMaxCharWidthHint());
            }
        }
        const float digitsWidth = font.getStringWidthFloat(kDigitSample);
        width = static_cast<int>(hint * digitsWidth / kDigitSampleLength + 0.5f) + kValuePadding;
        // A missing second formatter sizes the bubble for one line even when a third is set.
        int lines = 1;
        if (formatters_[0] != nullptr && formatters_[1] != nullptr) lines = formatters_[2] != nullptr ? 3 : 2;
        height = static_cast<int>(lines * font.getHeight() + kValuePadding);
        return;
    }
    juce::StringArray lines;
    lines.addLines(text_);
    float widest = 0.0f;
    for (const juce::String& line : lines) widest = std::max(widest, font.getStringWidthFloat(line));
    width = static_cast<int>(widest) + kTextWidthPadding;
    height = static_cast<int>(font.getHeight() * static_cast<float>(std::max(1, lines.size()))) + kValuePadding;
}

void ValueBubble::paintContent(juce::Graphics& g, int width, int height) {
    g.setColour(juce::Colour(kTextColour));
    g.setFont(GetBubbleFont());
    g.drawFittedText(text_, 0, 0, width, height, juce::Justification::centred, kMaxTextLines, kMinHorizontalScale);
}

void ValueBubble::ShowNear(juce::Component& component) {
    juce::Component* host = nullptr;
    for (juce::Component* c = component.getParentComponent(); c != nullptr; c = c->getParentComponent()) {
        if (dynamic_cast<kiv::LuaComponent*>(c) != nullptr) {
            host = c;
            break;
        }
    }
    if (host == nullptr) host = component.getTopLevelComponent();
    if (host == &component) {
        // A control with no parent at all has nowhere to show a bubble.
        return;
    }
    ShowAt(*host, host->getLocalArea(&component, component.getLocalBounds()));
}

void ValueBubble::ShowAt(juce::Component& parent, juce::Rectangle<int> target) {
    if (getParentComponent() != &parent) parent.addChildComponent(this);
    setPosition(target, kDistanceFromTarget, kArrowLength);
    toFront(false);
    setVisible(true);
}

}  // namespace QuorvelanderGUI
