// qv-window-shot: writes a PNG of the first top-level window whose title is the one given, with
// everything drawn in it (child windows included), once it has been shown. For the run command
// and the tests, which look at the standalone's window on a (virtual) X server.
// Usage: qv-window-shot TITLE OUTPUT.png [WAIT-MS] [SETTLE-MS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Windows come and go while the tree is walked (a program's passing pop-ups, its own window
// being recreated): Xlib's default handler would end the process on the BadWindow that follows,
// so an error only fails the request (each one here waits for its reply) and the caller looks again.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The window's title as the program set it: _NET_WM_NAME, else WM_NAME (of any text type).
std::string WindowTitle(Display* display, Window window) {
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display, property, False);
        if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success)
            continue;
        std::string title;
        if (data && type != None && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        if (!title.empty()) return title;
    }
    return {};
}

// Breadth-first, so a top-level window wins over a child of the same title.
Window FindWindow(Display* display, const std::string& title) {
    std::vector<Window> queue{DefaultRootWindow(display)};
    for (size_t i = 0; i < queue.size(); ++i) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, queue[i], &root, &parent, &children, &count)) continue;
        for (unsigned c = 0; c < count; ++c) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[c], &attributes) && attributes.map_state == IsViewable &&
                WindowTitle(display, children[c]) == title) {
                const Window found = children[c];
                XFree(children);
                return found;
            }
            queue.push_back(children[c]);
        }
        if (children) XFree(children);
    }
    return 0;
}

unsigned Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long bits = mask >> shift;
    return unsigned(((pixel >> shift) & bits) * 255 / bits);
}

// False when the window went away meanwhile (or the file could not be written).
bool Save(Display* display, Window window, const char* path) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
    if (!image) return false;
    std::vector<png_byte> rgb(size_t(attributes.width) * size_t(attributes.height) * 3);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            png_byte* out = &rgb[(size_t(y) * size_t(attributes.width) + size_t(x)) * 3];
            out[0] = png_byte(Channel(p, attributes.visual->red_mask));
            out[1] = png_byte(Channel(p, attributes.visual->green_mask));
            out[2] = png_byte(Channel(p, attributes.visual->blue_mask));
        }
    XDestroyImage(image);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(attributes.width);
    png.height = png_uint_32(attributes.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path, 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE OUTPUT.png [WAIT-MS] [SETTLE-MS]\n", argv[0]);
        return 2;
    }
    const long waitMs = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 20000;
    const long settleMs = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 1500;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "qv-window-shot: no X display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool ok = false;
    for (;;) {
        const Window window = FindWindow(display, argv[1]);
        if (window) {
            // What the program draws after showing its window (the editor's first paint) needs a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
            if ((ok = Save(display, window, argv[2]))) break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            if (window)
                std::fprintf(stderr, "qv-window-shot: could not write %s\n", argv[2]);
            else
                std::fprintf(stderr, "qv-window-shot: no window titled \"%s\" appeared\n", argv[1]);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XCloseDisplay(display);
    return ok ? 0 : 1;
}
