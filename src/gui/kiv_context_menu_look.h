// The popup-menu look of the editor: a rounded dark panel, compact items, engraved separators and
// an optional drop shadow. One process-wide shared look (SharedMenuLook) serves the styled menus;
// script menus make a look of their own per menu. Message thread only (drawing and measuring).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kiv::ui {

class ContextMenuLook : public juce::LookAndFeel_V4 {
public:
    /// Fill of the menu panel at construction: transparent black.
    static constexpr juce::uint32 kDefaultBackground = 0x00000000;
    /// Outline of the menu panel at construction (ARGB).
    static constexpr juce::uint32 kDefaultOutline = 0xff808080;
    /// Corner radius of the menu panel at construction.
    static constexpr float kDefaultCornerRadius = 5.0f;
    /// Ratio between an item's height and the largest font it can hold.
    static constexpr float kItemHeightPerFontHeight = 1.3f;
    /// Item height when the font is small enough for it.
    static constexpr int kCompactItemHeight = 17;

    ContextMenuLook();
    ~ContextMenuLook() override;

    /// The font of every item.
    void SetFont(const juce::Font& font) { font_ = font; }
    /// The font of every item.
    const juce::Font& GetFont() const { return font_; }
    /// Fill of the menu's rounded rectangle.
    void SetBackgroundColour(juce::Colour c) { background_ = c; }
    /// Fill of the menu's rounded rectangle.
    juce::Colour GetBackgroundColour() const { return background_; }
    /// One-pixel outline of the menu's rounded rectangle.
    void SetOutlineColour(juce::Colour c) { outline_ = c; }
    /// One-pixel outline of the menu's rounded rectangle.
    juce::Colour GetOutlineColour() const { return outline_; }
    /// Radius of the fill and the outline.
    void SetCornerRadius(float r) { cornerRadius_ = r; }
    /// Radius of the fill and the outline.
    float GetCornerRadius() const { return cornerRadius_; }
    /// Whether menu windows get a drop shadow.
    void SetDropShadow(bool on) { dropShadow_ = on; }
    /// Whether menu windows get a drop shadow.
    bool HasDropShadow() const { return dropShadow_; }
    /// Lower bound of every item's ideal width, in pixels.
    void SetMinimumItemWidth(int w) { minimumItemWidth_ = w; }
    /// Lower bound of every item's ideal width, in pixels.
    int GetMinimumItemWidth() const { return minimumItemWidth_; }

    /// Rounded panel in the background colour with a one-pixel outline.
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    /// Engraved separators, and compact items with tick or icon, text, arrow and shortcut.
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    /// The menu font.
    juce::Font getPopupMenuFont() override;
    /// The framework's size, widened to the minimum width, with compact item heights.
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    /// The drop-shadow window flag when the shadow is on.
    int getMenuWindowFlags() override;
    /// Menus follow the scaling of the component they open next to.
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;

    /// The font an item of the given height draws with: the menu font, shrunk to fit.
    juce::Font FontForItemHeight(int itemHeight) const;

private:
    juce::Font font_;
    juce::Colour background_{kDefaultBackground};
    juce::Colour outline_{kDefaultOutline};
    float cornerRadius_ = kDefaultCornerRadius;
    bool dropShadow_ = true;
    int minimumItemWidth_ = 0;
};

/// Makes a new look for the styled menus.
using MenuLookMaker = std::shared_ptr<ContextMenuLook> (*)();

/// The process-wide current look of the styled menus. With none current, the installed maker
/// makes it now (again after a framework shut-down); empty when there is no maker either.
std::shared_ptr<ContextMenuLook> GetSharedMenuLook();
/// Makes the look current (the previous one loses this owner). Message thread.
void SetSharedMenuLook(std::shared_ptr<ContextMenuLook> look);
/// What makes the current look when a menu first needs one; nullptr removes it. Any thread.
void SetSharedMenuLookMaker(MenuLookMaker maker);

}  // namespace kiv::ui
