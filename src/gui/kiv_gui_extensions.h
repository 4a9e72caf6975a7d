// Classes the scripts use on native components: `Component` (move, size, show, reparent and
// snapshot any bound component) and `Viewport` (a scrolling container the scripts make and fill
// with a component), and the flat scroll-bar look of those viewports.
// Message thread only, under the state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

/// Global that marks a state whose extensions are registered.
extern const char* const kPlatformGUIExtensionsMarker;   // "__lua_platform_gui_extensions_initialized"

/// Adds the classes Component and Viewport to the library table `name`, once per state.
void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* name);

/// True when the component at this address was handed to the engine as its rack container and
/// has been deleted since (and no container was handed over at that address again). The engine
/// keeps only the address, which may outlive the component (the scripts own it); the racks check
/// it here before they use it. Message thread.
bool IsDeletedEngineContainer(const void* component);

/// A scroll bar that is only a rounded thumb: no track, no buttons, no hover change.
class ScrollBarLook : public juce::LookAndFeel_V4 {
public:
    ScrollBarLook();
    ~ScrollBarLook() override;
    /// Fixed thumb colour (ARGB); 0: the bar's own thumb colour.
    void SetFixedThumbColour(juce::uint32 argb) { fixedThumbColour_ = argb; }
    /// A colour owned elsewhere that wins over everything else; null: none.
    void SetThumbColourSource(const juce::Colour* source) { thumbColourSource_ = source; }
    /// The thumb, inset by 2.5 pixels, with corners of a quarter of the bar's thickness.
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;

private:
    juce::uint32 fixedThumbColour_ = 0;
    const juce::Colour* thumbColourSource_ = nullptr;
};

/// The viewport of the scripts: flat bars, and contents it owns once they are given to it. Its
/// bars may lie over the contents' right and bottom edges instead of shrinking the visible area:
/// the framework's bars are then hidden and two bars of its own, on top, scroll the view.
class CustomViewport : public juce::Viewport {
public:
    /// Thickness of both bars at first.
    static constexpr int kDefaultScrollBarThickness = 10;
    /// Bar background at first (RGBA).
    static constexpr juce::uint32 kDefaultBackgroundRGBA = 0x2d2d2dff;
    /// Thumb colour at first (RGBA).
    static constexpr juce::uint32 kDefaultThumbRGBA = 0x1f4b6aff;

    CustomViewport();
    /// Deletes the owned contents first.
    ~CustomViewport() override;
    /// Makes the component the viewed contents, owned (the previous owned contents are deleted);
    /// null only deletes them.
    void SetOwnedContents(juce::Component* contents);
    /// The owned contents, or null.
    juce::Component* OwnedContents() const { return ownedContents_.getComponent(); }
    /// Sets a colour id of both bars.
    void SetBarsColour(int colourId, juce::Colour colour);
    /// Shows each bar when needed, or never (then that direction does not scroll).
    void SetBarsShown(bool vertical, bool horizontal);
    /// Both bars hide themselves while the contents fit.
    void SetBarsAutoHide(bool autoHide);
    /// Thickness of both bars.
    void SetBarsThickness(int thickness);
    /// Distance of one scroll step of the bars and the wheel.
    void SetBarsSingleStepSizes(int stepX, int stepY);
    /// Bars over the contents (true) or beside them (false).
    void SetScrollBarsCanOverlapContent(bool overlap);
    /// True while the bars lie over the contents.
    bool ScrollBarsOverlapContent() const noexcept { return overlap_; }
    /// The bar shown over the contents' right (vertical) or bottom edge while they overlap.
    juce::ScrollBar& OverlayBar(bool vertical) noexcept { return vertical ? overlayVertical_ : overlayHorizontal_; }

    /// Lays the overlaid bars out again.
    void resized() override;
    /// Moves the overlaid bars' thumbs with the view.
    void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;
    /// Follows the new contents' size.
    void viewedComponentChanged(juce::Component* newComponent) override;

private:
    // Scrolls the view when an overlaid bar moves; watches the contents' size. Members, not bases:
    // the framework's viewport already listens to its own bars and contents through those bases.
    struct OverlayListener : juce::ScrollBar::Listener, juce::ComponentListener {
        explicit OverlayListener(CustomViewport& v) : viewport(v) {}
        void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
        void componentMovedOrResized(juce::Component&, bool, bool wasResized) override;
        CustomViewport& viewport;
    };
    void ApplyBarsShown();
    void UpdateOverlayBars();

    ScrollBarLook look_;
    // Safe: a script may have the contents deleted by other means (closing the window it is in),
    // and the viewport must then not delete them again.
    juce::Component::SafePointer<juce::Component> ownedContents_;
    juce::ScrollBar overlayVertical_{true};
    juce::ScrollBar overlayHorizontal_{false};
    OverlayListener overlayListener_{*this};
    juce::Component::SafePointer<juce::Component> watchedContents_;
    bool overlap_ = false;
    bool showVertical_ = true;
    bool showHorizontal_ = true;
};

}  // namespace kiv
