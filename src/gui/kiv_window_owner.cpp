// The framework's window-system object and its copy of the display library's entry points
// (before the header, which includes the framework without them).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_window_owner.h"

#include <algorithm>

namespace kiv::gui {

namespace {

::Display* FrameworkDisplay() {
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem ? windowSystem->getDisplay() : nullptr;
}

::Window NativeWindowOf(const juce::Component& c) {
    const juce::Component* top = c.getTopLevelComponent();
    juce::ComponentPeer* peer = top ? top->getPeer() : nullptr;
    return peer ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
}

bool HasProperty(::Display* display, ::Window window, ::Atom property) {
    if (property == None) return false;
    auto* x = juce::X11Symbols::getInstance();
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = x->xGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                             &items, &after, &data);
    if (data != nullptr) x->xFree(data);
    return status == Success && type != None;
}

// The window the user sees holding `window`: the highest ancestor that the window manager
// manages (it carries WM_STATE), else the child of the root (no window manager). A plug-in's
// editor sits inside the host's windows; a reparenting window manager's frame is never named.
::Window TopLevelClientOf(::Display* display, ::Window window) {
    auto* x = juce::X11Symbols::getInstance();
    const ::Atom wmState = x->xInternAtom(display, "WM_STATE", True);
    ::Window managed = 0, belowRoot = window;
    for (::Window w = window; w != 0;) {
        if (HasProperty(display, w, wmState)) managed = w;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree(display, w, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) x->xFree(children);
        if (parent == 0 || parent == root) {
            belowRoot = w;
            break;
        }
        w = parent;
    }
    return managed != 0 ? managed : belowRoot;
}

// A window manager that keeps transient windows from taking the keyboard unless it counts their
// owner as focused (openbox) does not count a window inside the owner's (the editor's, which has
// the keyboard) as the owner: the dialog opened without the keyboard, and what the user typed went
// on into the editor. Once the dialog shows, it takes the keyboard if the owner's window still has
// it then. Deletes itself with the dialog.
class KeyboardOnceShown : private juce::ComponentListener {
public:
    KeyboardOnceShown(juce::Component& dialog, const juce::Component& owner)
        : dialog_(dialog), owner_(const_cast<juce::Component*>(&owner)) {
        dialog_.addComponentListener(this);
    }

private:
    ~KeyboardOnceShown() override { dialog_.removeComponentListener(this); }
    // The framework reports the window's map (and each raise, its own included) as the window
    // being brought to front. Before the map a request is dropped: the next report asks again.
    void componentBroughtToFront(juce::Component&) override {
        if (done_ || asking_ || !dialog_.isShowing() || !dialog_.isCurrentlyModal(false)) return;
        juce::ComponentPeer* peer = dialog_.getPeer();
        if (peer == nullptr) return;
        if (!peer->isFocused()) {
            juce::Component* owner = owner_.getComponent();
            juce::ComponentPeer* ownerPeer = owner != nullptr ? owner->getTopLevelComponent()->getPeer() : nullptr;
            if (ownerPeer == nullptr || !ownerPeer->isFocused()) return;
            asking_ = true;
            dialog_.toFront(true);
            asking_ = false;
        }
        done_ = peer->isFocused();
    }
    void componentBeingDeleted(juce::Component&) override { delete this; }

    juce::Component& dialog_;
    juce::Component::SafePointer<juce::Component> owner_;
    bool done_ = false;     // the dialog has had the keyboard
    bool asking_ = false;   // inside the dialog's own raise
};

}  // namespace

unsigned long OwnerWindowOf(const juce::Component& owner) {
    ::Display* display = FrameworkDisplay();
    const ::Window window = NativeWindowOf(owner);
    if (display == nullptr || window == 0) return 0;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    return TopLevelClientOf(display, window);
}

void MarkTransientFor(juce::Component& window, const juce::Component* owner) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    if (owner == nullptr) return;
    ::Display* display = FrameworkDisplay();
    const ::Window dialog = NativeWindowOf(window);
    const ::Window ownerWindow = NativeWindowOf(*owner);
    if (display == nullptr || dialog == 0 || ownerWindow == 0 || dialog == ownerWindow) return;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    const ::Window top = TopLevelClientOf(display, ownerWindow);
    if (top == 0 || top == dialog) return;
    juce::X11Symbols::getInstance()->xChangeProperty(display, dialog, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32,
                                                     PropModeReplace, reinterpret_cast<const unsigned char*>(&top), 1);
    TakeKeyboardOnceShown(window, *owner);
}

void TakeKeyboardOnceShown(juce::Component& dialog, const juce::Component& owner) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    new KeyboardOnceShown(dialog, owner);   // deletes itself with the dialog
}

void CentreOn(juce::TopLevelWindow& window, const juce::Component* owner, int width, int height) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    ::Display* display = FrameworkDisplay();
    const juce::Component* top = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    juce::ComponentPeer* peer = top != nullptr ? top->getPeer() : nullptr;
    if (display == nullptr || peer == nullptr) {
        window.centreAroundComponent(const_cast<juce::Component*>(owner), width, height);
        return;
    }
    // The owner's centre in its top-level component, then through the X server to the screen.
    const juce::Point<int> inTop = top->getLocalPoint(owner, owner->getLocalBounds().getCentre());
    const double scale = peer->getPlatformScaleFactor();
    int x = 0, y = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* xs = juce::X11Symbols::getInstance();
        ::Window child = 0;
        const ::Window native = reinterpret_cast<::Window>(peer->getNativeHandle());
        if (!xs->xTranslateCoordinates(display, native, xs->xRootWindow(display, xs->xDefaultScreen(display)),
                                       juce::roundToInt(inTop.x * scale), juce::roundToInt(inTop.y * scale), &x, &y,
                                       &child)) {
            window.centreAroundComponent(const_cast<juce::Component*>(owner), width, height);
            return;
        }
    }
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Point<int> centre = displays.physicalToLogical(juce::Point<int>(x, y));
    const juce::Displays::Display* monitor = displays.getDisplayForPoint(centre);
    juce::Rectangle<int> area = monitor != nullptr ? monitor->userArea : juce::Rectangle<int>(centre, centre).expanded(10000);
    area = area.reduced(12);
    window.setBounds(juce::jlimit(area.getX(), std::max(area.getX(), area.getRight() - width), centre.x - width / 2),
                     juce::jlimit(area.getY(), std::max(area.getY(), area.getBottom() - height), centre.y - height / 2),
                     width, height);
}

unsigned long TransientForOf(const juce::Component& window) {
    ::Display* display = FrameworkDisplay();
    const ::Window w = NativeWindowOf(window);
    if (display == nullptr || w == 0) return 0;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = juce::X11Symbols::getInstance();
    ::Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long result = 0;
    if (x->xGetWindowProperty(display, w, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                              &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1 && data != nullptr)
        result = *reinterpret_cast<const ::Window*>(data);
    if (data != nullptr) x->xFree(data);
    return result;
}

}  // namespace kiv::gui
