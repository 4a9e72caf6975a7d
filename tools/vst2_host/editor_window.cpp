#include "tools/vst2_host/editor_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace kiv::vst2host {

namespace {

// One RGB row of w pixels (w x 3 bytes) for row y, read when the PNG needs it; false when it
// cannot be had.
using RowSource = std::function<bool(int y, std::uint8_t* row)>;

// w x h RGB pixels as a PNG into file, one row at a time from `source`. Nothing here is changed
// between setjmp and a longjmp from libpng but the row counter, which is not read after one.
bool WritePngRows(FILE* file, int w, int h, const RowSource& source) {
    std::vector<std::uint8_t> row(size_t(w) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        if (!source(y, row.data())) png_error(png, "a row of the picture cannot be read");
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace


struct EditorWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = None;
    bool closeRequested = false;

    // Records the window manager's close request (its close button) among the events.
    void NoteClose(const XEvent& e) {
        if (e.type == ClientMessage && e.xclient.window == window && e.xclient.format == 32 &&
            Atom(e.xclient.data.l[0]) == deleteWindow)
            closeRequested = true;
    }
    int width = 0;
    int height = 0;

    ~Impl() {
        if (display) {
            if (window) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
};

namespace {

// Bits of a visual's colour mask as a 0..255 value.
unsigned Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return unsigned(value * 255u / bits);
}

// Hosts answer X errors themselves (a plug-in's toolkit relies on it): the default handler would
// end the process. The first few are told, the rest counted silently.
int NonFatalXError(Display* display, XErrorEvent* event) {
    static int told = 0;
    if (told < 3) {
        ++told;
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof(text));
        std::fprintf(stderr, "qv-vst2-host: X error ignored: %s (request %d)\n", text, int(event->request_code));
    }
    return 0;
}

// Rows of the window read in one request.
constexpr int kStripRows = 32;

struct ImageHolder {
    XImage* image;
    ~ImageHolder() {
        if (image) XDestroyImage(image);
    }
};

}  // namespace

bool HasDisplay() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

EditorWindow::EditorWindow() : impl_(std::make_unique<Impl>()) {}
EditorWindow::~EditorWindow() = default;

bool EditorWindow::Connect(std::string* error) {
    if (impl_->display) return true;
    XSetErrorHandler(NonFatalXError);
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) {
        if (error) *error = "no X display (DISPLAY is unset or unreachable)";
        return false;
    }
    // A bare server (no window manager) lacks the window-manager atoms that toolkits look up
    // and then set on their windows; make them, as a window manager would.
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(impl_->display, name, False);
    XSync(impl_->display, False);
    return true;
}

bool EditorWindow::Create(int width, int height, std::string* error, int x, int y) {
    if (!Connect(error)) return false;
    Display* d = impl_->display;
    const int screen = DefaultScreen(d);
    impl_->width = width > 0 ? width : 1;
    impl_->height = height > 0 ? height : 1;
    impl_->window = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, unsigned(impl_->width),
                                        unsigned(impl_->height), 0, BlackPixel(d, screen), BlackPixel(d, screen));
    XStoreName(d, impl_->window, "qv-vst2-host editor");
    // Without this protocol a window manager's close button kills the connection, and with it the
    // plug-in's child window while the plug-in still draws into it.
    impl_->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, impl_->window, &impl_->deleteWindow, 1);
    XSelectInput(d, impl_->window, StructureNotifyMask | ExposureMask);
    XMapWindow(d, impl_->window);
    // A close asked before the window manager has shown the window is kept for the editor loop.
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        impl_->NoteClose(e);
        if (e.type == MapNotify && e.xmap.window == impl_->window) break;
    }
    XSync(d, False);
    return true;
}

bool EditorWindow::CloseRequested() const { return impl_->closeRequested; }

void* EditorWindow::NativeHandle() const { return reinterpret_cast<void*>(impl_->window); }
int EditorWindow::Width() const { return impl_->width; }
int EditorWindow::Height() const { return impl_->height; }

void EditorWindow::Resize(int width, int height) {
    if (!impl_->display || width <= 0 || height <= 0) return;
    impl_->width = width;
    impl_->height = height;
    XResizeWindow(impl_->display, impl_->window, unsigned(width), unsigned(height));
    XSync(impl_->display, False);
}

void EditorWindow::Pump() {
    if (!impl_->display) return;
    while (XPending(impl_->display) > 0) {
        XEvent e;
        XNextEvent(impl_->display, &e);
        impl_->NoteClose(e);
    }
    XSync(impl_->display, False);
}

bool EditorWindow::Pixel(int x, int y, unsigned* rgb) {
    if (!impl_->display || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(impl_->display, impl_->window, &attributes);
    ImageHolder holder{XGetImage(impl_->display, impl_->window, x, y, 1, 1, AllPlanes, ZPixmap)};
    if (!holder.image) return false;
    const unsigned long p = XGetPixel(holder.image, 0, 0);
    const Visual* v = attributes.visual;
    *rgb = (Channel(p, v->red_mask) << 16) | (Channel(p, v->green_mask) << 8) | Channel(p, v->blue_mask);
    return true;
}

bool EditorWindow::SavePng(const std::string& path, std::string* error) {
    if (!impl_->display) {
        if (error) *error = "no window";
        return false;
    }
    Pump();
    XWindowAttributes attributes;
    XGetWindowAttributes(impl_->display, impl_->window, &attributes);
    const int w = attributes.width, h = attributes.height;
    const Visual* v = attributes.visual;
    // The window is read a strip of rows at a time: the whole of a large editor in one reply is
    // megabytes the host's own connection must find in one piece, and a connection that cannot
    // ends the host (a host whose plug-in left it little memory is what some measurements run).
    auto strip = std::make_unique<ImageHolder>();
    int stripTop = 0;
    const RowSource source = [&](int y, std::uint8_t* row) {
        if (strip->image == nullptr || y >= stripTop + strip->image->height) {
            strip = std::make_unique<ImageHolder>();
            stripTop = y;
            const int rows = std::min(kStripRows, h - y);
            strip->image =
                XGetImage(impl_->display, impl_->window, 0, y, unsigned(w), unsigned(rows), AllPlanes, ZPixmap);
            if (strip->image == nullptr) return false;
        }
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(strip->image, x, y - stripTop);
            row[x * 3 + 0] = std::uint8_t(Channel(p, v->red_mask));
            row[x * 3 + 1] = std::uint8_t(Channel(p, v->green_mask));
            row[x * 3 + 2] = std::uint8_t(Channel(p, v->blue_mask));
        }
        return true;
    };
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    bool ok = WritePngRows(file, w, h, source);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok && error) *error = strip->image == nullptr ? "the window's contents cannot be read" : "cannot write " + path;
    return ok;
}

}  // namespace kiv::vst2host
