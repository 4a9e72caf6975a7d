/*
 * Gives the shared menu look the product's font and colours and registers a maker for it;
 * registering builds nothing yet.
 */
#include "gui/kiv_product_menu_look.h"

#include "gui/kiv_font_factory.h"

namespace QuorvelanderGUI {

QuorvelanderMenuLook::QuorvelanderMenuLook() {
    // A font that cannot be had leaves the inherited one in place.
    if (const juce::Font* font = kiv::FontFactory::GetFont(kFontFile, kFontSize, juce::Font::plain)) SetFont(*font);
    SetBackgroundColour(juce::Colour(kBackground));
    // Alpha 0, so that this colour paints nothing over the panel fill.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::PopupMenu::textColourId, juce::Colour(kText));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(kText));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(kHighlight));
    SetDropShadow(true);
}

void InstallProductMenuLookMaker() {
    kiv::ui::SetSharedMenuLookMaker([]() -> std::shared_ptr<kiv::ui::ContextMenuLook> {
        return std::make_shared<QuorvelanderMenuLook>();
    });
}

}  // namespace QuorvelanderGUI
