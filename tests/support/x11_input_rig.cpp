/*
 * Gives tests a real window manager and synthetic mouse and keyboard input on the X display that
 * DISPLAY names. WindowManager::Start runs the manager as a child process and returns it once it
 * shows windows, and the object ends that process when destroyed. FakeInput holds a connection of
 * its own, through which it sends input by the XTest extension, sends client messages and asks
 * about windows. Available has to be asked first, since the other methods use the connection
 * unchecked. The sending methods end in XSync, so the server has handled the input on return,
 * though the application may still have to react.
 */
#include "support/x11_input_rig.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr int kPollsPerMapRequest = 50;   // about 50 ms between requests

// True once a window manager has taken the screen and finished starting: a client redirects
// the root window's map and configure requests, and the EWMH check window it names exists (the
// check property stays on the root after a manager has gone; a manager sets it when ready).
bool WindowManagerRuns(Display* d) {
    XWindowAttributes attributes{};
    // all_event_masks joins what all clients selected on the root, so another client's redirect
    // shows up here. X grants that mask to one client at a time, which makes it a sign of a
    // running manager.
    if (!XGetWindowAttributes(d, DefaultRootWindow(d), &attributes) ||
        !(attributes.all_event_masks & SubstructureRedirectMask))
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    // Xlib hands format 32 items over as longs, whatever their size on the wire, so the data can
    // be read as a Window.
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && count == 1)
        named = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    if (named == 0) return false;
    // The named window may be left over from a manager that has gone, and Xlib's default handler
    // would end the process on the BadWindow error.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool exists = XGetWindowAttributes(d, named, &attributes) != 0;
    XSync(d, False);
    XSetErrorHandler(previous);
    return exists;
}

// The window's title as its client set it: _NET_WM_NAME, else WM_NAME, of any text type (the
// framework's windows name themselves in UTF-8, which XFetchName does not read).
std::string Title(Display* d, Window window) {
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 4096 bytes are read, and a longer title comes
        // back cut and matches no full name.
        if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success)
            continue;
        std::string title;
        // A missing property succeeds with type None. With format 8, count is the length in bytes.
        if (data && type != None && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        if (!title.empty()) return title;
    }
    return {};
}

// Searches depth first for an exact title, a window before its children, and stops at the first
// match; 0 when there is none. The caller has to install an error handler that tolerates windows
// vanishing during the walk.
unsigned long FindNamed(Display* d, Window window, const std::string& name) {
    if (Title(d, window) == name) return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    // Fails for a window that has just gone, and the search then goes on with its siblings.
    if (XQueryTree(d, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) found = FindNamed(d, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

// The display stays null when no server answers; Available reports that and the destructor allows
// for it.
struct FakeInput::Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

// Each failure returns null with the reason in why, which must not be null itself. Success takes
// two waits: the manager has to claim the screen, then show a probe window.
std::unique_ptr<WindowManager> WindowManager::Start(std::string* why) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        *why = "no display";
        return nullptr;
    }
    // Closes this connection on every way out; it serves the start alone.
    struct Closer {
        Display* d;
        ~Closer() { XCloseDisplay(d); }
    } closer{d};
    if (WindowManagerRuns(d)) {
        *why = "a window manager already runs on this display";
        return nullptr;
    }
    std::vector<char*> argv = {const_cast<char*>(kWindowManager), const_cast<char*>("--sm-disable"), nullptr};
    pid_t pid = 0;
    // Searches PATH and passes on this process's environment, so the manager opens the same
    // DISPLAY. The call returns an error number instead of setting errno.
    if (::posix_spawnp(&pid, kWindowManager, nullptr, nullptr, argv.data(), environ) != 0) {
        *why = std::string(kWindowManager) + " is not installed (scripts/install-deps.sh test)";
        return nullptr;
    }
    // From here the object owns the child, so the failing returns below also end and reap it.
    std::unique_ptr<WindowManager> manager(new WindowManager(pid));
    if (!PollForInput([&] {
            XSync(d, False);
            return WindowManagerRuns(d);
        })) {
        *why = std::string(kWindowManager) + " did not take the screen";
        return nullptr;
    }
    // A manager that has taken the screen may still drop the windows mapped while it starts: it
    // is ready once it shows a window of ours (asked again until it does).
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    int polls = 0;
    const bool shows = PollForInput([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(d, probe, &attributes);
        if (attributes.map_state == IsViewable) return true;
        // With the manager redirecting maps, this is a request that it has to carry out. Polls 0,
        // 50 and 100 ask, and those between only look, so a request lost during startup is
        // repeated.
        if (polls++ % kPollsPerMapRequest == 0) XMapWindow(d, probe);
        XSync(d, False);
        return false;
    });
    // Removed before the result is judged, so no probe is left behind either way.
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (!shows) {
        *why = std::string(kWindowManager) + " never showed a window";
        return nullptr;
    }
    return manager;
}

// Asks the manager to end and waits until it has, so no zombie process stays behind.
WindowManager::~WindowManager() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

FakeInput::FakeInput() : x_(std::make_unique<Connection>()) {}
FakeInput::~FakeInput() = default;

bool FakeInput::Available() const {
    int event = 0, error = 0, major = 0, minor = 0;
    // The display is tested first, so the extension query never gets a null one.
    return x_->display && XTestQueryExtension(x_->display, &event, &error, &major, &minor);
}

void FakeInput::Click(int x, int y, Button button) {
    Display* d = x_->display;
    // The last argument of the XTest calls is a delay in milliseconds, not a time stamp:
    // CurrentTime is 0, so the event happens at once. The move goes first because a press lands
    // wherever the pointer is.
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    // Button's values are passed on as X button numbers and have to stay equal to them.
    XTestFakeButtonEvent(d, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    XSync(d, False);
}

void FakeInput::MoveTo(int x, int y) {
    Display* d = x_->display;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XSync(d, False);
}

// Takes letters, digits and spaces: a letter or digit is its own keysym name, while punctuation
// has longer names. No Shift is pressed, so 'A' presses the same key as 'a'.
void FakeInput::Type(const std::string& text) {
    Display* d = x_->display;
    for (char c : text) {
        const std::string name = c == ' ' ? std::string("space") : std::string(1, c);
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
}

// A notch is one press and release. With notches at -3, button 4 is clicked three times; with 2,
// button 5 twice; with 0 the pointer just moves.
void FakeInput::Wheel(int x, int y, int notches) {
    Display* d = x_->display;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    // The server reports the wheel as buttons 4 (away) and 5 (towards the user).
    const unsigned button = notches > 0 ? 5u : 4u;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
    XSync(d, False);
}

// Leaves the button down until Release is called, so a drag is this, then MoveTo, then Release.
void FakeInput::JumpAndPress(int x, int y, Button button) {
    Display* d = x_->display;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, unsigned(button), True, CurrentTime);
    XSync(d, False);
}

void FakeInput::Release(Button button) {
    Display* d = x_->display;
    XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    XSync(d, False);
}

// Takes keysym names, modifiers first: {"Control_L", "s"} gives Control down, s down, s up,
// Control up. The reverse release keeps the modifier held for as long as the key is.
void FakeInput::Chord(const std::vector<std::string>& keys) {
    Display* d = x_->display;
    std::vector<KeyCode> codes;
    for (const std::string& name : keys) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
    for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
}

// Replaces x and y, given relative to the window, with the root coordinates that Click and the
// other pointer methods take.
void FakeInput::ToScreen(unsigned long window, int* x, int* y) {
    Display* d = x_->display;
    Window child = 0;
    int sx = 0, sy = 0;
    XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), *x, *y, &sx, &sy, &child);
    *x = sx;
    *y = sy;
}

// Sends what a window manager sends for its close button, so the client is asked and decides
// itself; the window is not destroyed here.
void FakeInput::RequestClose(unsigned long window) {
    Display* d = x_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window, whatever
    // events it selected.
    XSendEvent(d, Window(window), False, NoEventMask, &event);
    XSync(d, False);
}

bool FakeInput::TakesDeleteWindow(unsigned long window) {
    Display* d = x_->display;
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    // Fails when the window has no WM_PROTOCOLS property, which counts as not taking the message.
    // The list is allocated by Xlib and set on success only.
    if (XGetWMProtocols(d, Window(window), &protocols, &count)) {
        const Atom wanted = XInternAtom(d, "WM_DELETE_WINDOW", False);
        for (int i = 0; i < count; ++i) found = found || protocols[i] == wanted;
        XFree(protocols);
    }
    return found;
}

// The message has a type of its own and zero data, so its arrival is all it tells the client. A
// window that has already gone is tolerated.
void FakeInput::Nudge(unsigned long window) {
    Display* d = x_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(d, "QV_TEST_RIG_NUDGE", False);
    event.xclient.format = 32;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSendEvent(d, Window(window), False, NoEventMask, &event);
    // XSendEvent gets no reply, so an error for it arrives later. Syncing collects it while the
    // ignoring handler is still set; restored earlier, the previous handler would get it.
    XSync(d, False);
    XSetErrorHandler(previous);
}

// May also return 0 (no focus) or PointerRoot, which are not windows.
unsigned long FakeInput::FocusWindow() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_->display, &focus, &revert);
    return focus;
}

// Goes down from the root, asking each window which child holds the pointer, for instance root,
// frame, client, and returns the last one that has no such child.
unsigned long FakeInput::WindowUnderPointer() {
    Display* d = x_->display;
    Window w = DefaultRootWindow(d), deepest = w;
    for (;;) {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, w, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == 0) break;
        deepest = w = child;
    }
    return deepest;
}

// IsViewable needs the ancestors mapped too, so a mapped window in an unmapped parent gives false,
// as does one that has gone. A window covered by others still counts.
bool FakeInput::IsMappedOnScreen(unsigned long window) {
    Display* d = x_->display;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    const bool viewable = XGetWindowAttributes(d, Window(window), &attributes) && attributes.map_state == IsViewable;
    XSync(d, False);
    XSetErrorHandler(previous);
    return viewable;
}

// Reads what the window manager published on the root, where FocusWindow asks the server itself.
// The result is 0 when no manager has set the property.
unsigned long FakeInput::ActiveWindow() {
    Display* d = x_->display;
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && items == 1)
        window = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return window;
}

// Climbs from the focus window to the root, because the focus may sit on a child of the window
// asked about. The window itself counts as within.
bool FakeInput::FocusIsWithin(unsigned long window) {
    Display* d = x_->display;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window w = Window(FocusWindow());
    bool within = false;
    while (w != 0 && w != PointerRoot && !within) {
        within = w == Window(window);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // The root is the last window compared.
        w = w == root ? 0 : parent;
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return within;
}

unsigned long FakeInput::FindWindowNamed(const std::string& name) {
    // Windows may go while the tree is walked: their errors are no fault of the test.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const unsigned long found = FindNamed(x_->display, DefaultRootWindow(x_->display), name);
    XSync(x_->display, False);
    XSetErrorHandler(previous);
    return found;
}

}  // namespace testsupport
