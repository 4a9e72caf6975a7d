/*
 * Copies a one-by-one image of the window from the X server and returns the low 24 bits of its
 * pixel.
 */
#include "tests/vst3/juce_host/x11_pixel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11pixel {

bool Read(unsigned long window, int x, int y, unsigned* rgb) {
    // Initialised once, so a failed open is not retried and later calls return false too.
    static Display* display = XOpenDisplay(nullptr);   // kept for the program's life
    if (!display || !window) return false;
    XSync(display, False);
    XImage* image = XGetImage(display, ::Window(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    *rgb = unsigned(XGetPixel(image, 0, 0) & 0xFFFFFFu);
    XDestroyImage(image);
    return true;
}

}  // namespace x11pixel
