/*
 * Draws and measures popup-menu items for the framework, and keeps one process-wide look that
 * menus can share. An item is first measured by getIdealPopupMenuItemSize and later painted by
 * drawPopupMenuItem; both rest on the same ratio of item height to font height, so a change to one
 * must be matched in the other. The shared look, its maker and the flag for the shutdown hook sit
 * in function statics guarded by one mutex. A look is made when first asked for, handed out as a
 * shared pointer, and let go when the framework shuts down.
 */
#include "gui/kiv_context_menu_look.h"

#include <algorithm>
#include <mutex>

#include "platform/kiv_library_unload.h"

namespace kiv::ui {

namespace {

constexpr juce::uint32 kSeparatorDark = 0x33000000;
constexpr juce::uint32 kSeparatorLight = 0x66ffffff;
constexpr float kInactiveOpacity = 0.3f;
constexpr int kTextIndent = 18;

// The shared look may be replaced by a kernel made on a host thread while a menu on the message
// thread takes its share, hence the lock (never taken by the audio thread).
std::mutex& SharedLookMutex() {
    static std::mutex m;
    return m;
}
// Returns a reference into the shared slot, so the caller must hold SharedLookMutex for as long as
// it reads or writes through it.
std::shared_ptr<ContextMenuLook>& SharedLookSlot() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<std::shared_ptr<ContextMenuLook>> look(new std::shared_ptr<ContextMenuLook>());
    return *look;
}
// Under SharedLookMutex.
MenuLookMaker& SharedLookMaker() {
    static MenuLookMaker maker = nullptr;
    return maker;
}

// Lets go of the current look when the framework shuts down: a look (its font) must not
// outlive the framework until static destruction, which in a plug-in runs at unloading.
class SharedLookReleaser : public juce::DeletedAtShutdown {
public:
    ~SharedLookReleaser() override {
        // Declared before the guard so that it is destroyed after it: the look's destructor then
        // runs with the mutex already released.
        std::shared_ptr<ContextMenuLook> last;
        std::lock_guard<std::mutex> guard(SharedLookMutex());
        last = std::move(SharedLookSlot());
        // Lets the next look put in the slot register a new releaser, should the framework be
        // started again in the same process.
        Registered() = false;
    }
    // Under SharedLookMutex.
    static bool& Registered() {
        static bool registered = false;
        return registered;
    }
};

}  // namespace

ContextMenuLook::ContextMenuLook() = default;
ContextMenuLook::~ContextMenuLook() = default;

juce::Font ContextMenuLook::FontForItemHeight(int itemHeight) const {
    juce::Font f = font_;
    // An item 17 high allows a font of about 13.08: a font of 15 is shrunk to that, one of 12 is
    // left as it is.
    const float limit = static_cast<float>(itemHeight) / kItemHeightPerFontHeight;
    if (f.getHeight() > limit) f.setHeight(limit);
    return f;
}

void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
    // The half-pixel inset centres the one-pixel outline on pixel middles. At width 100 the edges
    // lie at 0.5 and 99.5, so the stroke fills the first and last columns instead of blurring over
    // two.
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(width - 1), static_cast<float>(height - 1));
    g.setColour(background_);
    g.fillRoundedRectangle(r, cornerRadius_);
    g.setColour(outline_);
    g.drawRoundedRectangle(r, cornerRadius_, 1.0f);
}

void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColour) {
    const int x = area.getX();
    const int y = area.getY();
    if (isSeparator) {
        const int w = std::max(area.getWidth() - 10, 0);
        const int h = std::max(area.getHeight(), 0);
        // Two one-pixel lines meet at the middle: with a height of 10 the dark one is at row 4 and
        // the light one at row 5.
        const int dy = std::min(h / 2 - 1, h);
        const int darkHeight = std::max(std::min(h - dy, 1), 0);
        const int lightHeight = std::max(std::min(h - dy - darkHeight, 1), 0);
        g.setColour(juce::Colour(kSeparatorDark));
        g.fillRect(x + 5, y + dy, w, darkHeight);
        g.setColour(juce::Colour(kSeparatorLight));
        g.fillRect(x + 5, y + dy + darkHeight, w, lightHeight);
        return;
    }

    // The highlight leaves two pixels free on either side. Widths and heights are clamped at zero
    // here and below, so a tiny area gives empty rectangles, not negative ones.
    const int e = std::max(area.getWidth() - 4, 0);
    const int h = std::max(area.getHeight(), 0);
    juce::Colour colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(x + 2, y, e, h);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    const float opacity = isActive ? 1.0f : kInactiveOpacity;
    // Applied after the highlight has chosen its colour, so an inactive item is dimmed whether
    // highlighted or not.
    colour = colour.withMultipliedAlpha(opacity);

    juce::Font font = FontForItemHeight(area.getHeight());
    // Width of the left column, which sizes the icon and bounds the shortcut text: 21 for an item
    // 17 high. It never exceeds e, so e - c cannot be negative.
    const int c = std::min(e, h * 5 / 4);

    // An icon takes the place of the tick: an item with both shows the icon alone.
    if (icon != nullptr) {
        const juce::Rectangle<float> iconArea(static_cast<float>(x + 7), static_cast<float>(y + 5),
                                              static_cast<float>(std::max(c, 10) - 10),
                                              static_cast<float>(std::max(area.getHeight(), 10) - 10));
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        const juce::Rectangle<float> tickArea(static_cast<float>(x + 6), static_cast<float>(y + 4), 9.0f,
                                              static_cast<float>(std::max(h - 8, 0)));
        g.setColour(colour);
        g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, true));
    }

    int arrowReserve = 0;
    if (hasSubMenu) {
        const float a = font.getAscent();
        // Capped at e - c so that the shortcut's width further down, e - c - arrowReserve, stays
        // at zero or above.
        arrowReserve = std::min(static_cast<int>(0.5f * a), e - c);
        const float left = static_cast<float>(x + 2 + e - arrowReserve - 3);
        const float centreY = static_cast<float>(y) + static_cast<float>(h) / 2.0f;
        const float halfHeight = 0.45f * a / 2.0f;
        juce::Path arrow;
        arrow.addTriangle(left, centreY - halfHeight, left + 0.25f * a, centreY, left, centreY + halfHeight);
        g.setColour(colour);
        g.fillPath(arrow);
    }

    g.setColour(colour);
    g.setFont(font);
    // The indent is the same with or without a tick or icon, which keeps the texts of a menu
    // aligned.
    const int indent = std::min(e, kTextIndent);
    g.drawFittedText(text, x + 2 + indent, y, e - indent, h, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, x + 2 + c, y, e - c - arrowReserve, h, juce::Justification::centredRight, true);
    }
}

juce::Font ContextMenuLook::getPopupMenuFont() { return font_; }

void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                int standardMenuItemHeight, int& idealWidth, int& idealHeight) {
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                    idealHeight);
    idealWidth = std::max(idealWidth, minimumItemWidth_);
    // Separators keep the framework's height. Other items ignore its height: a font of 13 gives
    // the compact 17, and one of 15 gives 19.5, cut to 19, at which FontForItemHeight draws it at
    // about 14.6.
    if (!isSeparator) {
        const float fontHeight = font_.getHeight();
        idealHeight = fontHeight > static_cast<float>(kCompactItemHeight) / kItemHeightPerFontHeight
                          ? static_cast<int>(fontHeight * kItemHeightPerFontHeight)
                          : kCompactItemHeight;
    }
}

int ContextMenuLook::getMenuWindowFlags() { return dropShadow_ ? juce::ComponentPeer::windowHasDropShadow : 0; }

bool ContextMenuLook::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) { return true; }

namespace {
// Under SharedLookMutex.
void PutSharedLookLocked(std::shared_ptr<ContextMenuLook> look) {
    // One releaser serves all later looks, since it empties whatever the slot holds at shutdown.
    // An empty look needs none.
    if (look && !SharedLookReleaser::Registered()) {
        SharedLookReleaser::Registered() = true;
        new SharedLookReleaser();   // owned by the framework's shutdown list
    }
    // Both callers arrive with the slot already empty, so this assignment destroys no look while
    // the mutex is held.
    SharedLookSlot() = std::move(look);
}
}  // namespace

std::shared_ptr<ContextMenuLook> GetSharedMenuLook() {
    std::lock_guard<std::mutex> guard(SharedLookMutex());
    // Made on first need: its font would cost every engine start a scan of the system fonts.
    if (!SharedLookSlot() && SharedLookMaker()) PutSharedLookLocked(SharedLookMaker()());
    // The copy is taken under the lock, and the caller's share keeps the look alive even if
    // another replaces it meanwhile.
    return SharedLookSlot();
}

void SetSharedMenuLook(std::shared_ptr<ContextMenuLook> look) {
    std::shared_ptr<ContextMenuLook> previous;
    {
        std::lock_guard<std::mutex> guard(SharedLookMutex());
        previous = std::move(SharedLookSlot());
        PutSharedLookLocked(std::move(look));
    }
    // The previous look goes outside the lock: its destructor may be the last owner's.
}

void SetSharedMenuLookMaker(MenuLookMaker maker) {
    std::lock_guard<std::mutex> guard(SharedLookMutex());
    // A look already current stays in use; the new maker is asked only once the slot is empty.
    SharedLookMaker() = maker;
}

}  // namespace kiv::ui
