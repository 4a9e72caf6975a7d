#include "tests/standalone/x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace standalonetest {

WindowChurn::WindowChurn()
    : thread_([this] {
          Display* display = XOpenDisplay(nullptr);
          if (!display) return;
          // A standing crowd in which the oldest window gives way to a new one without pause, so
          // any walk over the tree meets windows that vanish while it is under way.
          constexpr int kWindowsAtOnce = 64;
          Window windows[kWindowsAtOnce] = {};
          for (unsigned long made = 0; running_.load(); ++made) {
              Window& slot = windows[made % kWindowsAtOnce];
              if (slot) XDestroyWindow(display, slot);
              slot = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
              XStoreName(display, slot, "qv churn");
              XMapWindow(display, slot);
              XSync(display, False);
          }
          XCloseDisplay(display);
      }) {}

WindowChurn::~WindowChurn() {
    running_ = false;
    thread_.join();
}

TitledWindow::TitledWindow(const std::string& title, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    display_ = display;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0, 0,
                                  WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window_, title.c_str());
    XMapWindow(display, window_);
    XSync(display, False);
}

TitledWindow::~TitledWindow() {
    if (!display_) return;
    Display* display = static_cast<Display*>(display_);
    XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

namespace {

// Whether `window` is on screen (mapped, and its parents too).
bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Depth first from `window`, the first window titled `title` that is on screen; windows gone
// meanwhile are skipped (their queries fail).
Window FindShownNamed(Display* display, Window window, const std::string& title) {
    // The name as its bytes, whatever its encoding (the framework writes UTF-8, which
    // XFetchName does not give back).
    XTextProperty name{};
    if (XGetWMName(display, window, &name) && name.value) {
        const bool same = title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
        XFree(name.value);
        if (same && Viewable(display, window)) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = FindShownNamed(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool KillClientOfWindowNamed(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = FindShownNamed(display, DefaultRootWindow(display), title);
    if (window) XKillClient(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return window != 0;
}

std::string ClassOfWindowNamed(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    std::string name;
    if (const Window window = FindShownNamed(display, DefaultRootWindow(display), title)) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            if (hint.res_class) name = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XCloseDisplay(display);
    return name;
}

}  // namespace standalonetest
