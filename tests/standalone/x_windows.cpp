#include "tests/standalone/x_windows.h"

#include <X11/Xlib.h>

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

}  // namespace standalonetest
