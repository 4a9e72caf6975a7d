/*
 * Gives scripts the Component and Viewport classes, and supplies the engine with readers and
 * writers for the components and images it exchanges with scripts. Script arguments arrive either
 * as bound objects or as light userdata references, which are checked against the live components
 * before use. Containers handed to the engine are watched, so that their deletion can be asked
 * about later. The second half implements the viewport behind the script class: it can own its
 * contents and can replace the framework's scroll bars with its own, laid over the contents. Those
 * overlay bars are recomputed from the viewport's current state after each change that affects
 * them.
 */
#include "gui/kiv_gui_extensions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "gui/kiv_component_hand_over.h"
#include "gui/kiv_context_menu.h"
#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_tree_view.h"
#include "gui/kiv_message_thread_deleter.h"
#include "gui/kiv_modal_windows.h"
#include "gui/kiv_widget_support.h"
#include "lua/kiv_lua_bind.h"
#include "lua/quorvelander_lua_bindings.h"
#include "platform/kiv_library_unload.h"

namespace kiv {

// Name of a Lua global, so the mark belongs to one Lua state and a new state is registered afresh.
const char* const kPlatformGUIExtensionsMarker = "__lua_platform_gui_extensions_initialized";

namespace {

using kiv::lua::ArgumentError;

// Gap left on both sides and both ends of the thumb: a bar 12 wide draws a thumb 7 wide.
constexpr float kThumbInset = 2.5f;
// Corner radius as a share of the whole bar's thickness, not of the inset thumb: a bar 12 wide
// gives a radius of 3.
constexpr float kThumbCornerPerThickness = 0.25f;

// A bound object of a class that derives from juce::Component, as that base.
juce::Component* BoundComponentAt(lua_State* L, int index) {
    // Full userdata may hold a bound object. Light userdata and other types go straight to the
    // error at the end.
    if (lua_type(L, index) == LUA_TUSERDATA) {
        using Cast = juce::Component* (*)(void*);
        // Pairs the registry key of a class's metatable with the cast that fits it. The stored
        // pointer is a plain void*, so it must first be cast back to its exact class before it can
        // be converted to the Component base.
        struct Known {
            const void* key;
            Cast cast;
        };
        const Known known[] = {
            {kiv::lua::impl::ClassKey<juce::Component>(), [](void* p) { return static_cast<juce::Component*>(p); }},
            {kiv::lua::impl::ClassKey<CustomViewport>(),
             [](void* p) -> juce::Component* { return static_cast<CustomViewport*>(p); }},
        };
        for (const Known& k : known) {
            // Without a metatable the value matches no known class, and the general check below
            // decides.
            if (!lua_getmetatable(L, index)) break;
            lua_pushlightuserdata(L, const_cast<void*>(k.key));
            lua_rawget(L, LUA_REGISTRYINDEX);
            const bool match = lua_rawequal(L, -1, -2) != 0;
            // Removes both the object's metatable and the registry entry, so each round starts
            // with the same stack.
            lua_pop(L, 2);
            if (match) return k.cast(static_cast<kiv::lua::impl::ObjectBox*>(lua_touserdata(L, index))->object);
        }
        // Classes registered as extending Component (the tree views).
        try {
            // A mismatch is caught and dropped here, so the script gets the "expect Component"
            // message below and not the one from this check.
            return static_cast<juce::Component*>(
                kiv::lua::impl::CheckObjectAs(L, index, kiv::lua::impl::ClassKey<juce::Component>()));
        } catch (const ArgumentError&) {
        }
    }
    throw ArgumentError(index, std::string("expect Component, got ") + luaL_typename(L, index));
}

// A light userdata naming a live scripted component; null for a null reference. A stale one is
// refused: an address may since hold another component.
juce::Component* ReferencedComponent(lua_State* L, int index) {
    // Only the address is used until FindLiveLuaComponent has matched it to a live component; the
    // reference itself is not dereferenced.
    const void* reference = lua_touserdata(L, index);
    if (reference == nullptr) return nullptr;
    LuaComponent* component = FindLiveLuaComponent(reference);
    if (component == nullptr) throw LuaComponentLookupError(kDeletedReferenceMessage);
    return component;
}

// Components handed to the engine, each watched until it is deleted (message thread).
class EngineContainers : private juce::ComponentListener {
public:
    static EngineContainers& Get() {
        // Left alone at the process's exit, where the message thread may still use it.
        static kiv::FreedWithLibrary<EngineContainers> containers(new EngineContainers());
        return *containers;
    }
    // A new component gets an entry and a listener. One already watched and still alive is left as
    // it is. If its entry says deleted, the address has been taken by another component, so the
    // mark is cleared and the listener added to the new one.
    void Add(juce::Component* component) {
        const auto [entry, added] = watched_.try_emplace(component, false);
        if (!added && !entry->second) return;   // watched already
        entry->second = false;
        component->addComponentListener(this);
    }
    // Compares addresses without touching the object, so the pointer may be stale. It must be the
    // Component address that was handed over; an address that was not is reported as not deleted.
    bool WasDeleted(const void* component) const {
        const auto entry = watched_.find(static_cast<const juce::Component*>(component));
        return entry != watched_.end() && entry->second;
    }

private:
    // A container's deletion only marks its entry, made when it was handed over: containers go in
    // the scripts' window's teardown, an instance's close among them, where memory may have run out.
    void componentBeingDeleted(juce::Component& component) override {
        if (const auto entry = watched_.find(&component); entry != watched_.end()) entry->second = true;
    }
    // Each container handed to the engine, and whether it was deleted since.
    std::map<const juce::Component*, bool> watched_;
};

// What the engine's setRackContainerComponent receives: a Component or Viewport object, or a
// scripted component's reference.
void* ReadComponentForEngine(lua_State* L, int index) {
    juce::Component* component =
        lua_type(L, index) == LUA_TLIGHTUSERDATA ? ReferencedComponent(L, index) : BoundComponentAt(L, index);
    // A null reference reaches the engine as null and is not watched. The returned void* is the
    // Component base address, the same one EngineContainers is later asked about.
    if (component) EngineContainers::Get().Add(component);
    return component;
}

// A module thumbnail of the factory (a juce::Image) as the scripts' image object.
void PushThumbnail(lua_State* L, const std::shared_ptr<void>& image) {
    // Copying a juce::Image copies a handle to shared pixel data, so the script's object stays
    // usable after the shared_ptr is released. The pointer must hold a juce::Image.
    PushLuaBitmap(L, std::make_unique<juce::Image>(*static_cast<const juce::Image*>(image.get())));
}

juce::Colour RGBAArgument(lua_State* L, int index) { return ui::RGBAColourAt(L, index, index); }

// Geometry arguments kept to what a component can hold, as the script-made widgets keep theirs
// (ui::BoundedCoordinate, ui::BoundedExtent). A huge component makes everything inside it lay
// out and paint at that size. A non-number is the usual argument error.
double NumberArgument(lua_State* L, int index) {
    // lua_isnumber also accepts a string that reads as a number, so "12" is taken as 12.
    if (!lua_isnumber(L, index)) kiv::lua::impl::ThrowTypeError(L, index, "number");
    return lua_tonumber(L, index);
}
int PositionArgument(lua_State* L, int index) { return ui::BoundedCoordinate(NumberArgument(L, index)); }
int ExtentArgument(lua_State* L, int index) { return ui::BoundedExtent(NumberArgument(L, index)); }

// Adds the methods that Component and Viewport have in common. A lambda that takes lua_State reads
// its own arguments from index 2, since the object is at index 1.
template <class T>
void AddComponentMethods(kiv::lua::ClassBinding<T>& c) {
    c.addMethod("SetVisible", [](T* self, bool visible) { self->setVisible(visible); })
        .addMethod("SetBounds",
                   [](T* self, lua_State* L) {
                       self->setBounds(PositionArgument(L, 2), PositionArgument(L, 3), ExtentArgument(L, 4),
                                       ExtentArgument(L, 5));
                   })
        .addMethod("SetTopLeftPosition",
                   [](T* self, lua_State* L) { self->setTopLeftPosition(PositionArgument(L, 2), PositionArgument(L, 3)); })
        .addMethod("SetSize", [](T* self, lua_State* L) { self->setSize(ExtentArgument(L, 2), ExtentArgument(L, 3)); })
        .addMethod("GetX", [](T* self) { return self->getX(); })
        .addMethod("GetY", [](T* self) { return self->getY(); })
        .addMethod("GetWidth", [](T* self) { return self->getWidth(); })
        .addMethod("GetHeight", [](T* self) { return self->getHeight(); })
        .addMethod("OrderFront", [](T* self) { self->toFront(false); })
        .addMethod("CreateComponentSnapshot",
                   [](T* self, lua_State* L) {
                       // Takes the component's own area at scale 1, so the image has the
                       // component's size in pixels. The object is pushed by hand, and Pushed{1}
                       // reports that one result is already on the stack.
                       auto image = std::make_unique<juce::Image>(
                           self->createComponentSnapshot(self->getLocalBounds(), true, 1.0f));
                       PushLuaBitmap(L, std::move(image));
                       return kiv::lua::Pushed{1};
                   })
        .addMethod("SetParent",
                   [](T* self, lua_State* L) {
                       juce::Component* parent = BoundComponentAt(L, 2);
                       // Checked before the hierarchy changes, so a refusal leaves the component
                       // where it was.
                       CheckComponentHandOver(*self, *parent, ComponentHandOver::kParentOnly, 2);
                       if (auto* viewport = dynamic_cast<juce::Viewport*>(parent)) {
                           // A viewport shows the component as its scrolled contents, not as an
                           // ordinary child. The false keeps the framework from deleting it when
                           // the contents change: parenting transfers no ownership.
                           viewport->setViewedComponent(self, false);
                       } else {
                           parent->addAndMakeVisible(self, -1);
                       }
                   })
        .addMethod("SetParentUnsafe", [](T* self, lua_State* L) {
            // A reference moves the component under the component it names, and a null one changes
            // nothing. Any other argument, nil included, detaches the component from its present
            // parent.
            if (lua_islightuserdata(L, 2)) {
                if (juce::Component* parent = ReferencedComponent(L, 2)) {
                    CheckComponentHandOver(*self, *parent, ComponentHandOver::kParentOnly, 2);
                    parent->addAndMakeVisible(self, -1);
                }
            } else if (juce::Component* parent = self->getParentComponent()) {
                parent->removeChildComponent(self);
            }
        });
}

// Further arguments are not read: a new viewport starts with the constructor's settings and no
// contents.
int NewViewport(lua_State* L) {
    // Argument 1 is the class table being called. The collector may let go of it on any thread.
    std::shared_ptr<CustomViewport> viewport(new CustomViewport(),
                                             [](CustomViewport* v) { gui::DeleteOnMessageThread(v); });
    kiv::lua::Stack<std::shared_ptr<CustomViewport>>::Push(L, viewport);
    return 1;
}

// Both classes and the module are closed before SetClassCall refers to Viewport by name.
void Register(lua_State* L, const char* name) {
    {
        kiv::lua::Binding binding(L);
        binding.beginModule(name);
        auto component = binding.beginClass<juce::Component>("Component");
        AddComponentMethods(component);
        component.endClass();
        // Bound as a class of its own, not as an extension of Component, so the common methods are
        // added a second time and BoundComponentAt lists it separately.
        auto viewport = binding.beginClass<CustomViewport>("Viewport");
        AddComponentMethods(viewport);
        viewport
            .addMethod("SetScrollBarsShown",
                       [](CustomViewport* v, bool vertical, bool horizontal) { v->SetBarsShown(vertical, horizontal); })
            .addMethod("SetContentPosition",
                       [](CustomViewport* v, int x, int y) {
                           if (v->getViewedComponent() != nullptr) v->setViewPosition(x, y);
                       })
            .addMethod("GetContentPosition",
                       [](CustomViewport* v) { return std::make_tuple(v->getViewPositionX(), v->getViewPositionY()); })
            .addMethod("SetSingleStepSizes", [](CustomViewport* v, int x, int y) { v->SetBarsSingleStepSizes(x, y); })
            .addMethod("SetScrollBarThickness", [](CustomViewport* v, int t) { v->SetBarsThickness(t); })
            .addMethod("SetThumbColor",
                       [](CustomViewport* v, lua_State* L) {
                           v->SetBarsColour(juce::ScrollBar::thumbColourId, RGBAArgument(L, 2));
                       })
            .addMethod("SetBackgroundColor",
                       [](CustomViewport* v, lua_State* L) {
                           v->SetBarsColour(juce::ScrollBar::backgroundColourId, RGBAArgument(L, 2));
                       })
            .addMethod("SetScrollBarAutoHide", [](CustomViewport* v, bool hide) { v->SetBarsAutoHide(hide); })
            .addMethod("SetScrollBarsCanOverlapContent",
                       [](CustomViewport* v, bool overlap) { v->SetScrollBarsCanOverlapContent(overlap); })
            .addMethod("SetLuaComponentContents", [](CustomViewport* v, lua_State* L) {
                // An argument that is not a reference leaves the contents alone, while a null
                // reference goes on to SetOwnedContents and releases what the viewport owns.
                if (!lua_islightuserdata(L, 2)) return;
                juce::Component* contents = ReferencedComponent(L, 2);
                // Needed because SetOwnedContents disposes of the previous contents first: setting
                // the same component again would delete it and then show it.
                if (contents != nullptr && contents == v->OwnedContents()) return;
                // Ownership is asked for here, unlike in SetParent, because the viewport will
                // delete these contents.
                if (contents != nullptr) CheckComponentHandOver(*contents, *v, ComponentHandOver::kOwnership, 2);
                v->SetOwnedContents(contents);
            });
        viewport.endClass();
        binding.endModule();
    }
    // Calling the class makes a viewport.
    kiv::lua::SetClassCall(L, name, "Viewport", kiv::lua::Guarded<NewViewport>);
}

}  // namespace

// Null is answered with false, without a lookup.
bool IsDeletedEngineContainer(const void* component) { return component && EngineContainers::Get().WasDeleted(component); }

// A second call for the same state returns at once, even with another module name, so the classes
// are not bound twice.
void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* name) {
    lua_getglobal(L, kPlatformGUIExtensionsMarker);
    const bool done = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (done) return;
    lua_pushboolean(L, 1);
    lua_setglobal(L, kPlatformGUIExtensionsMarker);
    Register(L, name);
    // These hooks are plain functions without captured state, so registering another Lua state
    // installs the same ones again.
    Quorvelander::SetComponentReader(&ReadComponentForEngine);
    Quorvelander::SetThumbnailPusher(&PushThumbnail);
    TreeView::AddLuaBinding(L, name);
}

// ---------------------------------------------------------------------------------------------

ScrollBarLook::ScrollBarLook() = default;
ScrollBarLook::~ScrollBarLook() = default;

// Paints the thumb alone and ignores the hover and press states. The position and size given run
// along the bar; x, y, width and height describe the whole bar.
void ScrollBarLook::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                  bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool) {
    juce::Colour colour = bar.findColour(juce::ScrollBar::thumbColourId);
    // The source is read at each paint, so a change to the colour it points to shows at the next
    // repaint. After it comes the fixed colour, where 0 means none is set, and last the bar's own
    // colour.
    if (thumbColourSource_ != nullptr) colour = *thumbColourSource_;
    else if (fixedThumbColour_ != 0) colour = juce::Colour(fixedThumbColour_);
    juce::Rectangle<float> thumb;
    const float start = static_cast<float>(thumbStartPosition) + kThumbInset;
    // A thumb at 20 with size 50 is drawn from 22.5 with length 45. For one shorter than 5 the
    // difference is negative, and max turns it into an empty rectangle.
    const float length = std::max(0.0f, static_cast<float>(thumbSize) - 2 * kThumbInset);
    if (isScrollbarVertical) {
        thumb = {static_cast<float>(x) + kThumbInset, start, std::max(0.0f, static_cast<float>(width) - 2 * kThumbInset),
                 length};
    } else {
        thumb = {start, static_cast<float>(y) + kThumbInset, length,
                 std::max(0.0f, static_cast<float>(height) - 2 * kThumbInset)};
    }
    const float thickness = static_cast<float>(isScrollbarVertical ? width : height);
    g.setColour(colour);
    g.fillRoundedRectangle(thumb, kThumbCornerPerThickness * thickness);
}

CustomViewport::CustomViewport() {
    setName(juce::String());
    getVerticalScrollBar().setLookAndFeel(&look_);
    getHorizontalScrollBar().setLookAndFeel(&look_);
    // Added as hidden children of the viewport itself, outside the scrolled area, so they stay in
    // place while the contents move. UpdateOverlayBars decides when they show.
    for (juce::ScrollBar* bar : {&overlayVertical_, &overlayHorizontal_}) {
        bar->setLookAndFeel(&look_);
        bar->addListener(&overlayListener_);
        bar->setAlwaysOnTop(true);
        addChildComponent(*bar);
    }
    setScrollBarThickness(kDefaultScrollBarThickness);
    // The defaults are stored in RGBA order, while juce::Colour takes ARGB.
    SetBarsColour(juce::ScrollBar::backgroundColourId, juce::Colour(ui::RGBAToARGB(kDefaultBackgroundRGBA)));
    SetBarsColour(juce::ScrollBar::thumbColourId, juce::Colour(ui::RGBAToARGB(kDefaultThumbRGBA)));
}

// Contents that the viewport merely shows may outlive it, so the listener has to come off them.
// Owned contents go while the bars still exist, because clearing the view runs UpdateOverlayBars.
CustomViewport::~CustomViewport() {
    if (watchedContents_ != nullptr) watchedContents_->removeComponentListener(&overlayListener_);
    SetOwnedContents(nullptr);
    // The bars must let go of look_ before it is destroyed, as a component keeps just a pointer to
    // its look and feel.
    getVerticalScrollBar().setLookAndFeel(nullptr);
    getHorizontalScrollBar().setLookAndFeel(nullptr);
    for (juce::ScrollBar* bar : {&overlayVertical_, &overlayHorizontal_}) {
        bar->removeListener(&overlayListener_);
        bar->setLookAndFeel(nullptr);
    }
}

// Takes ownership of contents and disposes of what was owned before; null just releases. The new
// contents must not be the component already owned.
void CustomViewport::SetOwnedContents(juce::Component* contents) {
    juce::Component* previous = ownedContents_.getComponent();
    // Cleared before the disposal below, so calls made during it find nothing owned.
    ownedContents_ = nullptr;
    if (previous != nullptr) {
        // SetParent may have put another component in view since. That one is not owned here and
        // stays.
        if (getViewedComponent() == previous) setViewedComponent(nullptr, false);
        // A scripted component may be running one of its own callbacks right now.
        if (auto* scripted = dynamic_cast<LuaComponent*>(previous)) DeleteLuaComponentWhenSafe(scripted);
        else delete previous;
    }
    if (contents != nullptr) {
        setViewedComponent(contents, false);   // owned here, not by the framework
        ownedContents_ = contents;
    }
}

// Both pairs of bars are kept alike, so switching between the framework's bars and the overlay
// ones keeps the colours.
void CustomViewport::SetBarsColour(int colourId, juce::Colour colour) {
    for (juce::ScrollBar* bar : {&getVerticalScrollBar(), &getHorizontalScrollBar(), &overlayVertical_, &overlayHorizontal_})
        bar->setColour(colourId, colour);
}

void CustomViewport::SetBarsShown(bool vertical, bool horizontal) {
    showVertical_ = vertical;
    showHorizontal_ = horizontal;
    ApplyBarsShown();
}

void CustomViewport::SetBarsAutoHide(bool autoHide) {
    for (juce::ScrollBar* bar : {&getVerticalScrollBar(), &getHorizontalScrollBar(), &overlayVertical_, &overlayHorizontal_})
        bar->setAutoHide(autoHide);
    // An overlay bar that does not hide itself shows even when the contents fit, so its visibility
    // has to be worked out again.
    UpdateOverlayBars();
}

// The framework's setting is the one stored value; UpdateOverlayBars reads it back to size the
// overlay bars.
void CustomViewport::SetBarsThickness(int thickness) {
    setScrollBarThickness(thickness);
    UpdateOverlayBars();
}

void CustomViewport::SetBarsSingleStepSizes(int stepX, int stepY) {
    setSingleStepSizes(stepX, stepY);
    // The framework call covers its own bars alone, so the overlay ones get their steps here: x
    // moves the horizontal bar and y the vertical one.
    overlayHorizontal_.setSingleStepSize(stepX);
    overlayVertical_.setSingleStepSize(stepY);
}

void CustomViewport::SetScrollBarsCanOverlapContent(bool overlap) {
    // Without a change of mode there is nothing to lay out again.
    if (overlap_ == overlap) return;
    overlap_ = overlap;
    ApplyBarsShown();
}

void CustomViewport::ApplyBarsShown() {
    // Overlapping: the framework's bars never show, so its visible area keeps the full size, and
    // the directions that have a bar of ours still scroll.
    if (overlap_) setScrollBarsShown(false, false, showVertical_, showHorizontal_);
    else setScrollBarsShown(showVertical_, showHorizontal_, false, false);
    UpdateOverlayBars();
}

// Works everything out from the present size, contents, position and settings, so it can be called
// at any time and repeated without harm. For a 200 by 100 viewport with bars 10 thick and contents
// 200 by 300, the vertical bar sits at x 190 with limits 0 to 300 and a range of 100. A horizontal
// bar that hides itself stays hidden, as 200 is not more than 200.
void CustomViewport::UpdateOverlayBars() {
    const juce::Component* contents = getViewedComponent();
    const int thickness = getScrollBarThickness();
    const int width = getWidth(), height = getHeight();
    // A viewport no larger than a bar in either direction shows neither overlay bar.
    const bool room = width > thickness && height > thickness;
    const int contentWidth = contents != nullptr ? contents->getWidth() : 0;
    const int contentHeight = contents != nullptr ? contents->getHeight() : 0;
    // As the framework's bars: one that does not hide itself shows whenever it may.
    const bool showVertical = overlap_ && room && showVertical_ && contents != nullptr &&
                              (contentHeight > height || !overlayVertical_.autoHides());
    const bool showHorizontal = overlap_ && room && showHorizontal_ && contents != nullptr &&
                                (contentWidth > width || !overlayHorizontal_.autoHides());
    // When both bars show, each stops one thickness short, leaving the bottom right corner free so
    // that they do not cross.
    overlayVertical_.setBounds(width - thickness, 0, thickness, height - (showHorizontal ? thickness : 0));
    overlayHorizontal_.setBounds(0, height - thickness, width - (showVertical ? thickness : 0), thickness);
    // Limits come before the current range, because the bar clips its range to the limits in
    // force. No notification is sent, or this update would come back through scrollBarMoved as a
    // scroll.
    overlayVertical_.setRangeLimits(0.0, contentHeight, juce::dontSendNotification);
    overlayVertical_.setCurrentRange(getViewPositionY(), height, juce::dontSendNotification);
    overlayHorizontal_.setRangeLimits(0.0, contentWidth, juce::dontSendNotification);
    overlayHorizontal_.setCurrentRange(getViewPositionX(), width, juce::dontSendNotification);
    overlayVertical_.setVisible(showVertical);
    overlayHorizontal_.setVisible(showHorizontal);
    // Raised only when something came above them: each reorder makes the framework post a fake
    // mouse move, and this runs as the viewed component goes too (an instance closing, when
    // memory may have run out).
    const int children = getNumChildComponents();
    // The last children are drawn on top, so the two bars should be the last two, vertical then
    // horizontal. The calls below restore just that order.
    if (children < 2 || getChildComponent(children - 2) != &overlayVertical_ ||
        getChildComponent(children - 1) != &overlayHorizontal_) {
        overlayVertical_.toFront(false);
        overlayHorizontal_.toFront(false);
    }
}

void CustomViewport::resized() {
    // The base class goes first, so that the visible area and position read by the update are
    // those for the new size.
    juce::Viewport::resized();
    UpdateOverlayBars();
}

// Scrolling by wheel, script or drag ends up here, which keeps the overlay thumbs in step with the
// position.
void CustomViewport::visibleAreaChanged(const juce::Rectangle<int>&) { UpdateOverlayBars(); }

// Moves the listener from the old contents to the new, so a later change in their size reaches the
// overlay bars. With null the bars are hidden.
void CustomViewport::viewedComponentChanged(juce::Component* newComponent) {
    if (watchedContents_ != nullptr) watchedContents_->removeComponentListener(&overlayListener_);
    watchedContents_ = newComponent;
    if (newComponent != nullptr) newComponent->addComponentListener(&overlayListener_);
    UpdateOverlayBars();
}

// Turns a move of an overlay bar into a scroll along its own axis and keeps the other axis as it
// is. A start of 10.6 becomes 11. The scroll updates the bars again without notification, so it
// does not loop.
void CustomViewport::OverlayListener::scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) {
    const int position = juce::roundToInt(newRangeStart);
    if (bar == &viewport.overlayVertical_) viewport.setViewPosition(viewport.getViewPositionX(), position);
    else viewport.setViewPosition(position, viewport.getViewPositionY());
}

void CustomViewport::OverlayListener::componentMovedOrResized(juce::Component&, bool, bool wasResized) {
    // A plain move of the contents is a scroll, which visibleAreaChanged handles; a new size
    // alters the limits and whether the bars are needed.
    if (wasResized) viewport.UpdateOverlayBars();
}

}  // namespace kiv
