/*
 * Draws and measures the custom rows of popup menus and shows such a menu at a point of a
 * component. The Add functions wrap a row in a menu item; the menu asks the row for its ideal size
 * during layout and paints it later, so both steps have to use the same scaling. A StyledPopupMenu
 * gets its first spacer when constructed and its last from Finish, which ShowPopupMenuAt calls
 * before opening, so the items must be added before that.
 */
#include "gui/kiv_menu_items.h"

#include <algorithm>
#include <cmath>

#include "gui/kiv_image_factory.h"
#include "gui/kiv_keyboard_return.h"
#include "gui/kiv_lua_component.h"

namespace kiv::ui {

namespace {

// Inverse of the look's ratio of item height to font height; it gives the largest font height for
// a row, and paint of the image item sizes its tick with it too.
constexpr float kHeaderFontPerItemHeight = 1.0f / ContextMenuLook::kItemHeightPerFontHeight;
constexpr int kHeaderTextLeft = 6;
constexpr int kHeaderTextInset = 16;

}  // namespace

float ImageScaling(const juce::Image& image) {
    if (!image.isValid()) return 1.0f;
    const juce::NamedValueSet* properties = image.getProperties();
    if (properties == nullptr) return 1.0f;
    const juce::var* v = properties->getVarPointer("scaling");
    if (v == nullptr) return 1.0f;
    const float s = static_cast<float>(static_cast<double>(*v));
    // A scaling of 0 would give the item no size and draw nothing, so it counts as unset.
    return s == 0.0f ? 1.0f : s;
}

// ---------------------------------------------------------------------------------------------

CustomHeaderItemComponent::CustomHeaderItemComponent(const juce::String& text, juce::LookAndFeel* look)
    : juce::PopupMenu::CustomComponent(false), look_(look) {
    setName(text);
}

CustomHeaderItemComponent::~CustomHeaderItemComponent() = default;

juce::LookAndFeel& CustomHeaderItemComponent::Look() {
    // The look is held weakly, so once it is deleted the component falls back to the look it
    // inherits from its parents.
    if (juce::LookAndFeel* look = look_.get()) return *look;
    return getLookAndFeel();
}

void CustomHeaderItemComponent::paint(juce::Graphics& g) {
    juce::LookAndFeel& look = Look();
    juce::Font font = look.getPopupMenuFont();
    const float limit = static_cast<float>(getHeight()) * kHeaderFontPerItemHeight;
    // The font is only ever made smaller: a look with a small menu font keeps its own size.
    if (font.getHeight() > limit) font.setHeight(limit);
    g.setFont(font.boldened());
    g.setColour(look.findColour(juce::PopupMenu::headerTextColourId));
    // The width is cut by 16 but the text starts at 6, which leaves 10 pixels free on the right:
    // in an item 100 wide it runs from 6 to 90.
    g.drawFittedText(getName(), kHeaderTextLeft, 0, getWidth() - kHeaderTextInset, getHeight(),
                     juce::Justification::centredLeft, 1);
}

void CustomHeaderItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
    // The -1 stands for no standard item height. The height the look returns is replaced below, so
    // just its width counts.
    Look().getIdealPopupMenuItemSize(getName(), false, -1, idealWidth, idealHeight);
    idealHeight = kHeaderItemHeight;
    // Integer division: 50 becomes 62. The extra quarter makes up for paint using bold text and
    // taking 16 pixels off the width.
    idealWidth += idealWidth / 4;
}

// ---------------------------------------------------------------------------------------------

CustomSeparatorItemComponent::CustomSeparatorItemComponent(int height)
    : juce::PopupMenu::CustomComponent(false), height_(height) {}

CustomSeparatorItemComponent::~CustomSeparatorItemComponent() = default;

void CustomSeparatorItemComponent::paint(juce::Graphics& g) {
    g.setColour(juce::Colour(kLineColour));
    // At a height of 9 the line lies in row 4, with four rows above and four below it.
    g.fillRect(0, getHeight() / 2, getWidth(), 1);
}

void CustomSeparatorItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
    // A token width, so that the other items decide how wide the menu is; paint uses the width the
    // item is really given.
    idealWidth = 3;
    idealHeight = height_;
}

// ---------------------------------------------------------------------------------------------

CustomSpacerItemComponent::CustomSpacerItemComponent(int height)
    : juce::PopupMenu::CustomComponent(false), height_(height) {}

CustomSpacerItemComponent::~CustomSpacerItemComponent() = default;

void CustomSpacerItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
    idealWidth = 3;
    idealHeight = height_;
}

// ---------------------------------------------------------------------------------------------

CustomMenuImageComponent::CustomMenuImageComponent(const juce::Image& image, bool ticked)
    : juce::PopupMenu::CustomComponent(true), image_(image), ticked_(ticked) {}

CustomMenuImageComponent::~CustomMenuImageComponent() = default;

void CustomMenuImageComponent::paint(juce::Graphics& g) {
    const bool highlighted = isItemHighlighted();
    if (highlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        // Starts 2 pixels left of the item and is 2 wider, so it still ends exactly at the right
        // edge.
        g.fillRect(-2, 0, getWidth() + 2, getHeight());
    }
    if (image_.isValid()) {
        const float s = ImageScaling(image_);
        const float w = static_cast<float>(image_.getWidth()) * s;
        const float h = static_cast<float>(image_.getHeight()) * s;
        // Whole-pixel offsets from the scaled size: an image 80 wide at scaling 0.5 covers 40, so
        // in an item 100 wide it starts at 30. An image larger than the item gets a negative
        // offset and sticks out equally on both sides.
        const int dx = juce::roundToInt((static_cast<float>(getWidth()) - w) / 2.0f);
        const int dy = juce::roundToInt((static_cast<float>(getHeight()) - h) / 2.0f);
        // Scale comes first and the shift second; the other way round the offsets would be scaled
        // as well.
        g.drawImageTransformed(image_, juce::AffineTransform::scale(s).translated(static_cast<float>(dx),
                                                                                   static_cast<float>(dy)));
    }
    if (ticked_) {
        // The clamping keeps the sides from going negative in an item less than 2 pixels wide or
        // high.
        const juce::Rectangle<int> r = getLocalBounds().reduced(1).withWidth(std::max(getWidth() - 2, 0))
                                           .withHeight(std::max(getHeight() - 2, 0));
        // The tick's size follows the font height that fits the row, but is never more than the
        // width.
        const float sz = static_cast<float>(
            std::min(r.getWidth(), juce::roundToInt(static_cast<float>(r.getHeight()) * kHeaderFontPerItemHeight)));
        // The tick gets the middle 60 percent of sz: for sz 20 it starts 4 pixels in and is 12
        // wide.
        const juce::Rectangle<float> tickArea(static_cast<float>(r.getX()) + 0.2f * sz, static_cast<float>(r.getY()),
                                              0.6f * sz, static_cast<float>(r.getHeight()));
        const juce::Path tick = getLookAndFeel().getTickShape(1.0f);
        g.setColour(findColour(highlighted ? juce::PopupMenu::highlightedTextColourId : juce::PopupMenu::textColourId));
        // The last argument keeps the tick's proportions, so it is fitted into the area and not
        // stretched to fill it.
        g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, true));
    }
}

void CustomMenuImageComponent::getIdealSize(int& idealWidth, int& idealHeight) {
    const float s = ImageScaling(image_);
    // The cast cuts off fractions: 33 pixels at scaling 0.5 ask for 16. An invalid image has width
    // and height 0 and so asks for no space.
    idealWidth = static_cast<int>(static_cast<float>(image_.getWidth()) * s);
    idealHeight = static_cast<int>(static_cast<float>(image_.getHeight()) * s);
}

// ---------------------------------------------------------------------------------------------

void AddCustomSpacerItem(juce::PopupMenu& menu, int height) {
    // The number is -1 and not 0, because 0 is the result of a dismissed menu. The component is
    // also built as not triggered by a click.
    menu.addCustomItem(kUnselectableItemNumber, std::make_unique<CustomSpacerItemComponent>(height));
}

void AddDefaultSpacerItem(juce::PopupMenu& menu) { AddCustomSpacerItem(menu, kDefaultSpacerHeight); }

void AddCustomSeparatorItem(juce::PopupMenu& menu, int height) {
    menu.addCustomItem(kUnselectableItemNumber, std::make_unique<CustomSeparatorItemComponent>(height));
}

namespace {

void AddColouredSubMenuItem(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu,
                            int itemNumber, bool enabled, bool ticked, juce::Colour colour) {
    juce::PopupMenu::Item item(text);
    item.itemID = itemNumber;
    // The item keeps a copy as a plain PopupMenu, so anything added to subMenu afterwards, such as
    // the spacer from Finish, does not reach it.
    item.subMenu = std::make_unique<juce::PopupMenu>(subMenu);
    item.isEnabled = enabled;
    item.isTicked = ticked;
    item.colour = colour;
    menu.addItem(std::move(item));
}

}  // namespace

void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu,
                        bool enabled, bool ticked, juce::Colour colour) {
    AddColouredSubMenuItem(menu, text, subMenu, 0, enabled && subMenu.getNumItems() > 0, ticked, colour);
}

void AddColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu,
                        int itemNumber, bool enabled, bool ticked, juce::Colour colour) {
    // With number 5 an empty sub-menu stays enabled, as the item itself can be chosen; with number
    // 0 it is disabled, as there would be nothing to choose.
    AddColouredSubMenuItem(menu, text, subMenu, itemNumber,
                           enabled && (itemNumber != 0 || subMenu.getNumItems() > 0), ticked, colour);
}

void AddImageItem(juce::PopupMenu& menu, int itemNumber, const juce::Image& image, bool ticked) {
    juce::PopupMenu::Item item;
    item.itemID = itemNumber;
    item.isTicked = ticked;
    // The item's reference-counted pointer takes ownership. The component paints the tick from its
    // own copy of the flag, so both have to get the same value.
    item.customComponent = new CustomMenuImageComponent(image, ticked);
    menu.addItem(std::move(item));
}

void AddImageMenuItem(juce::PopupMenu& menu, int itemNumber, const std::string& imageName, bool ticked) {
    AddImageItem(menu, itemNumber, ImageFactory::GetImage(ImageFactory::GetImagePath(), imageName, ImageFactory::kNoIndex, {}),
                 ticked);
}

// ---------------------------------------------------------------------------------------------

float GetComponentTotalScale(const juce::Component* component) {
    juce::AffineTransform t;
    for (const juce::Component* c = component; c != nullptr; c = c->getParentComponent()) {
        // Transforms are joined from the inside out, so nested scales multiply: 2 inside a parent
        // at 0.5 gives 1.
        t = t.followedBy(c->getTransform());
        if (c->isOnDesktop()) t = t.scaled(c->getDesktopScaleFactor());
    }
    // Averages the two diagonal terms, so scales of 2 and 1 give 1.5. This fits transforms that
    // scale, mirror or move, but not rotations, which shift weight to the other terms. Offsets
    // play no part.
    const float scale = (std::abs(t.mat00) + std::abs(t.mat11)) / 2.0f;
    // The desktop's global factor is part of a desktop component's own factor, so it is divided
    // out again.
    return scale / juce::Desktop::getInstance().getGlobalScaleFactor();
}

juce::Point<int> ComponentScreenPoint(const juce::Component& component, double x, double y) {
    const double scale = GetComponentTotalScale(&component);
    const juce::Point<int> topLeft = component.getScreenPosition();
    // Adding 0.5 before the cast rounds to the nearest pixel: x = 3 at scale 1.5 gives 4.5, then
    // 5.0, so 5.
    return {topLeft.x + static_cast<int>(scale * x + 0.5), topLeft.y + static_cast<int>(scale * y + 0.5)};
}

// The menu's editor is the script component around what the menu was opened on, or, for a menu
// placed on the screen, around what the pointer is over (the click that opened it); it gets the
// keyboard back after the choice has run.
void ShowPopupMenuAt(QuorvelanderGUI::StyledPopupMenu& menu, juce::Component* component, int x, int y,
                     const juce::PopupMenu::Options& options, MenuResultFunction callback) {
    const juce::Point<int> point = component != nullptr ? ComponentScreenPoint(*component, x, y) : juce::Point<int>(x, y);
    // The order matters: setting a target component also sets the target area to its whole bounds,
    // which the area around the point must then replace.
    const juce::PopupMenu::Options placed =
        options.withTargetComponent(component).withTargetScreenArea({point.x, point.y, kMenuTargetWidth, 1});
    juce::Component* opener =
        component != nullptr ? component : juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    // The menu is answered later, when the component may be gone; the safe pointer is null by then
    // instead of dangling.
    juce::Component::SafePointer<juce::Component> editor(GetTopLuaComponent(opener));
    menu.Finish();
    menu.showMenuAsync(placed, [editor, callback = std::move(callback)](int result) {
        // This also runs with result 0 when the menu is dismissed.
        if (callback) callback(result);
        gui::GiveKeyboardBackToEditor(editor.getComponent());
    });
}

}  // namespace kiv::ui

namespace QuorvelanderGUI {

StyledPopupMenu::StyledPopupMenu() : look_(kiv::ui::GetSharedMenuLook()) {
    kiv::ui::AddDefaultSpacerItem(*this);
    // The menu does not own the look set here; look_ keeps it alive, and copies of the menu share
    // it.
    setLookAndFeel(look_.get());
}

StyledPopupMenu::~StyledPopupMenu() = default;

void StyledPopupMenu::Finish() {
    // Showing the same menu again, or finishing it by hand before showing it, must not add a
    // second bottom spacer.
    if (finished_) return;
    finished_ = true;
    kiv::ui::AddDefaultSpacerItem(*this);
}

}  // namespace QuorvelanderGUI
