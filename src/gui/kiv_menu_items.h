// Building blocks shared by every styled popup menu: header, separator, spacer and image items,
// coloured sub-menus, and placing a menu next to a component at the component's scale.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/kiv_context_menu_look.h"

namespace kiv::ui {

/// Height of the spacer that begins and ends every styled menu.
constexpr int kDefaultSpacerHeight = 3;
/// Height of a separator item when none is given.
constexpr int kDefaultSeparatorHeight = 9;
/// Height of a header item.
constexpr int kHeaderItemHeight = 17;
/// Item number of items that can never be chosen.
constexpr int kUnselectableItemNumber = -1;
/// Width of the target area a menu opens next to (its height is one pixel).
constexpr int kMenuTargetWidth = 80;

/// Bold, unselectable title line; its component name is the text.
class CustomHeaderItemComponent : public juce::PopupMenu::CustomComponent {
public:
    /// look: the menu's look (measuring happens before the item has a parent); may be null.
    CustomHeaderItemComponent(const juce::String& text, juce::LookAndFeel* look);
    ~CustomHeaderItemComponent() override;
    /// The text in the header colour, bold, fitted on one line.
    void paint(juce::Graphics& g) override;
    /// The look's size for the text, 17 high and a quarter wider.
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    juce::LookAndFeel& Look();
    juce::WeakReference<juce::LookAndFeel> look_;
};

/// A one-pixel grey line across the item at its vertical middle.
class CustomSeparatorItemComponent : public juce::PopupMenu::CustomComponent {
public:
    /// Colour of the line (ARGB).
    static constexpr juce::uint32 kLineColour = 0xff808080;
    explicit CustomSeparatorItemComponent(int height);
    ~CustomSeparatorItemComponent() override;
    /// The line.
    void paint(juce::Graphics& g) override;
    /// Width 3 and the stored height.
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    int height_;
};

/// Empty space of a given height.
class CustomSpacerItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSpacerItemComponent(int height);
    ~CustomSpacerItemComponent() override;
    /// Width 3 and the stored height.
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    int height_;
};

/// A selectable picture, drawn at its "scaling" property, with an optional tick.
class CustomMenuImageComponent : public juce::PopupMenu::CustomComponent {
public:
    CustomMenuImageComponent(const juce::Image& image, bool ticked);
    ~CustomMenuImageComponent() override;
    /// Highlight, centred image and tick.
    void paint(juce::Graphics& g) override;
    /// The image's size times its scaling.
    void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
    juce::Image image_;
    bool ticked_;
};

/// The "scaling" property of an image: 1 when absent or 0.
float ImageScaling(const juce::Image& image);

/// Appends an unselectable spacer item of that height.
void AddCustomSpacerItem(juce::PopupMenu& menu, int height);
/// Appends the 3-pixel spacer.
void AddDefaultSpacerItem(juce::PopupMenu& menu);
/// Appends an unselectable separator item of that height.
void AddCustomSeparatorItem(juce::PopupMenu& menu, int height);
/// Appends a sub-menu whose text has the colour; enabled only when it has items.
void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu,
                        bool enabled, bool ticked, juce::Colour colour);
/// Appends a numbered sub-menu whose text has the colour; a number makes an empty one choosable.
void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu,
                        int itemNumber, bool enabled, bool ticked, juce::Colour colour);
/// Appends a selectable image item.
void AddImageItem(juce::PopupMenu& menu, int itemNumber, const juce::Image& image, bool ticked);
/// Appends a selectable image item whose image the image factory finds by name.
void AddImageMenuItem(juce::PopupMenu& menu, int itemNumber, const std::string& imageName, bool ticked);

/// The scale at which the component is shown relative to the desktop (1 for a null component).
float GetComponentTotalScale(const juce::Component* component);
/// The screen point (x, y) of the component, in component units, at its total scale.
juce::Point<int> ComponentScreenPoint(const juce::Component& component, double x, double y);

}  // namespace kiv::ui

namespace QuorvelanderGUI {

/// A popup menu drawn with the shared menu look, opened and closed by 3-pixel spacers.
class StyledPopupMenu : public juce::PopupMenu {
public:
    /// Appends the top spacer and takes a share of the shared look.
    StyledPopupMenu();
    StyledPopupMenu(const StyledPopupMenu&) = default;
    StyledPopupMenu& operator=(const StyledPopupMenu&) = default;
    ~StyledPopupMenu();
    /// Appends the bottom spacer once; done before the menu is shown or added as a sub-menu.
    void Finish();
    /// Whether the bottom spacer is in.
    bool IsFinished() const { return finished_; }

private:
    bool finished_ = false;
    std::shared_ptr<kiv::ui::ContextMenuLook> look_;
};

}  // namespace QuorvelanderGUI

namespace kiv::ui {

/// Completion of a shown menu: the chosen item number, 0 when dismissed.
using MenuResultFunction = std::function<void(int)>;

/// Shows the menu asynchronously at (x, y) of the component (scaled by its total scale), or at
/// the screen point (x, y) without a component; finishes the menu first.
void ShowPopupMenuAt(QuorvelanderGUI::StyledPopupMenu& menu, juce::Component* component, int x, int y,
                     const juce::PopupMenu::Options& options, MenuResultFunction callback);

}  // namespace kiv::ui
