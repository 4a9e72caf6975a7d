#include "gui/kiv_x_error_handler.h"

#include <dlfcn.h>

// The window-system object, for the framework's own display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "gui/kiv_gui_thread.h"
#include "gui/kiv_mouse_gestures.h"

namespace kiv::gui {

namespace {

using SetHandler = XErrorHandler (*)(XErrorHandler);
using ErrorText = int (*)(::Display*, int, char*, int);

// Xlib's entry points, from the copy the framework loads (a process has one copy of a library
// of that name, so this is the host's Xlib too). Loaded once, never unloaded.
struct Xlib {
    SetHandler setHandler = nullptr;
    ErrorText errorText = nullptr;
    XErrorHandler defaultHandler = nullptr;   // Xlib's own: prints and exits
};

const Xlib& TheXlib() {
    static const Xlib xlib = [] {
        Xlib x;
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return x;
        x.setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"));
        x.errorText = reinterpret_cast<ErrorText>(dlsym(library, "XGetErrorText"));
        x.defaultHandler = reinterpret_cast<XErrorHandler>(dlsym(library, "_XDefaultError"));
        return x;
    }();
    return xlib;
}

std::mutex gInstallMutex;                       // serialises install and removal
std::atomic<XErrorHandler> gPrevious{nullptr};  // the handler ours replaced
std::atomic<bool> gInstalled{false};
std::atomic<int> gIgnored{0};

// True for an error on the framework's own connection. The framework uses that connection only
// on the message thread, where its window-system object is made and deleted too.
bool OnFrameworkDisplay(::Display* display) {
    if (!IsMessageThread()) return false;
    const auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr && windowSystem->getDisplay() == display;
}

// Message thread: a window of the framework that the server no longer knows (its parent, a
// host's window, was destroyed with it) gets no more drawing: its component is hidden. A host
// that attaches the editor again shows it in the new window.
void HideGoneWindow(XID window) {
    std::vector<juce::Component::SafePointer<juce::Component>> gone;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
        juce::ComponentPeer* peer = juce::ComponentPeer::getPeer(i);
        if (peer != nullptr && reinterpret_cast<XID>(peer->getNativeHandle()) == window)
            gone.emplace_back(&peer->getComponent());
    }
    for (auto& component : gone) {
        // Its pointer grab went with it: the release of a button held there comes nowhere.
        if (component != nullptr) EndMouseGesturesWithin(*component);
        if (component != nullptr) component->setVisible(false);
    }
}

void Report(::Display* display, const XErrorEvent& event) {
    char text[160] = "unknown error";
    if (TheXlib().errorText != nullptr) TheXlib().errorText(display, event.error_code, text, int(sizeof text));
    std::fprintf(stderr,
                 "X error ignored: %s (request %d.%d, resource 0x%lx); the window system refused a drawing or "
                 "window request and the program goes on; later X errors are not reported.\n",
                 text, int(event.request_code), int(event.minor_code), static_cast<unsigned long>(event.resourceid));
    std::fflush(stderr);
}

// Called by Xlib with the connection locked: it may not make requests, so a gone window is
// dealt with in a message.
int OnXError(::Display* display, XErrorEvent* event) {
    if (display == nullptr || event == nullptr) return 0;
    if (!OnFrameworkDisplay(display)) {
        const XErrorHandler previous = gPrevious.load();
        if (previous != nullptr && previous != TheXlib().defaultHandler) return previous(display, event);
    }
    if (gIgnored.fetch_add(1) == 0) Report(display, *event);
    if ((event->error_code == BadWindow || event->error_code == BadDrawable) && OnFrameworkDisplay(display)) {
        const XID gone = event->resourceid;
        juce::MessageManager::callAsync([gone] { HideGoneWindow(gone); });
    }
    return 0;
}

}  // namespace

void InstallXErrorHandler() {
    const Xlib& xlib = TheXlib();
    if (xlib.setHandler == nullptr) return;
    std::lock_guard<std::mutex> guard(gInstallMutex);
    if (gInstalled.load()) return;
    const XErrorHandler previous = xlib.setHandler(&OnXError);
    gPrevious.store(previous == &OnXError ? nullptr : previous);
    gInstalled.store(true);
}

void RemoveXErrorHandler() {
    const Xlib& xlib = TheXlib();
    if (xlib.setHandler == nullptr) return;
    std::lock_guard<std::mutex> guard(gInstallMutex);
    if (!gInstalled.exchange(false)) return;
    const XErrorHandler current = xlib.setHandler(gPrevious.load());
    // Someone installed a handler after ours: theirs stays.
    if (current != &OnXError) xlib.setHandler(current);
    gPrevious.store(nullptr);
}

int IgnoredXErrorCount() { return gIgnored.load(); }

}  // namespace kiv::gui
