/*
 * Paints a heading, the reason and a hint as one wrapped block of text on a dark ground. The
 * reason is converted once at construction, while the layout is made anew in paint, so a changed
 * size needs no handling of its own.
 */
#include "gui/kiv_script_error_view.h"

#include <algorithm>

namespace kiv::gui {
namespace {

constexpr int kMargin = 24;
const juce::Colour kBackground(0xff1e1f22);
const juce::Colour kHeading(0xffffc857);
const juce::Colour kText(0xffe8e8e8);
const juce::Colour kHint(0xffa8a8a8);

}  // namespace

ScriptErrorView::ScriptErrorView(const std::string& reason)
    : reason_(juce::String::fromUTF8(reason.data(), int(reason.size()))) {
    // Holds because paint fills the whole bounds first.
    setOpaque(true);
    setSize(kWidth, kHeight);
}

void ScriptErrorView::paint(juce::Graphics& g) {
    g.fillAll(kBackground);
    juce::AttributedString text;
    text.setWordWrap(juce::AttributedString::byWord);
    text.append("The editor cannot be shown\n\n", juce::Font(20.0f, juce::Font::bold), kHeading);
    text.append("The product's scripts could not run:\n\n", juce::Font(15.0f), kText);
    // Tabs from the scripts' error lists would show as boxes.
    text.append(reason_.replace("\t", "    ") + "\n\n",
                juce::Font(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain), kText);
    text.append("Reinstall the product to mend its data folder. The host's patch is kept as it was.",
                juce::Font(14.0f), kHint);
    juce::TextLayout layout;
    // At 640 by 360 the margins leave 592 by 312 for the text.
    const auto area = getLocalBounds().reduced(kMargin).toFloat();
    layout.createLayout(text, area.getWidth());
    // A text taller than that gets an area of its own height and runs past the bottom edge.
    layout.draw(g, area.withHeight(std::max(area.getHeight(), layout.getHeight())));
}

}  // namespace kiv::gui
