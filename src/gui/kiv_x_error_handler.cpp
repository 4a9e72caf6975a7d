#include "gui/kiv_x_error_handler.h"

#include <dlfcn.h>

// The window-system object, for the framework's own display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/kiv_gui_thread.h"
#include "gui/kiv_mouse_gestures.h"

// The record of one place a copy can hold in the chain; another copy finds it by name
// (kXErrorChainLinkSymbol, which takes a handler and gives its record, or null when the handler
// is not one of that copy's). The layout is shared between builds: a change of layout takes a
// new symbol name, and a copy that finds a record of another size takes its handler for someone
// else's.
struct KivXErrorChainLinkV1 {
    std::uint32_t size;                         // sizeof(KivXErrorChainLinkV1) in the copy
    XErrorHandler handler;                      // the place's handler; never changes
    std::atomic<XErrorHandler> previous;        // where it passes errors; written under Xlib's lock
    std::atomic<int> passing;                   // calls of the handler in progress
};

namespace kiv::gui {

namespace {

using SetHandler = XErrorHandler (*)(XErrorHandler);
using ErrorText = int (*)(::Display*, int, char*, int);
using MutexFunction = void (*)(void*);
using LinkAccessor = KivXErrorChainLinkV1* (*)(XErrorHandler);

// A loop in the chain (which the splicing never makes, but a handler of someone else could)
// ends here instead of recursing until the stack runs out.
constexpr int kMaxPassingDepth = 64;

// A build with KIV_X_ERROR_HANDLER_WITHOUT_XLIB_VARIABLES set works as on an Xlib that does not
// export its handler's variables (a copy of the tests takes that path on the Xlib here).
#ifndef KIV_X_ERROR_HANDLER_WITHOUT_XLIB_VARIABLES
#define KIV_X_ERROR_HANDLER_WITHOUT_XLIB_VARIABLES 0
#endif

// Xlib's entry points and its handler's variables, from the copy the framework loads (a process
// has one copy of a library of that name, so this is the host's Xlib too). Loaded once, never
// unloaded. The variables are the ones XSetErrorHandler itself uses (exported for Xlib's
// extension libraries): reading the installed handler without replacing it, and changing it
// only when it is still what was seen, takes them; XSetErrorHandler can do neither.
struct Xlib {
    SetHandler setHandler = nullptr;             // XSetErrorHandler
    ErrorText errorText = nullptr;
    XErrorHandler defaultHandler = nullptr;      // Xlib's own: prints and exits
    XErrorHandler* installed = nullptr;          // _XErrorFunction; null means the default
    MutexFunction* lockMutex = nullptr;          // _XLockMutex_fn, set once threads are on
    MutexFunction* unlockMutex = nullptr;        // _XUnlockMutex_fn
    void** globalLock = nullptr;                 // _Xglobal_lock, guards the handler

    bool Usable() const { return installed != nullptr; }
    // Without the variables (an Xlib that does not export them) the chain cannot be read without
    // changing it: one place is set over what was there, as a plain handler.
    bool OnlyPlain() const { return installed == nullptr && setHandler != nullptr; }
};

const Xlib& TheXlib() {
    static const Xlib xlib = [] {
        Xlib x;
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return x;
        x.setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"));
        x.errorText = reinterpret_cast<ErrorText>(dlsym(library, "XGetErrorText"));
        x.defaultHandler = reinterpret_cast<XErrorHandler>(dlsym(library, "_XDefaultError"));
#if !KIV_X_ERROR_HANDLER_WITHOUT_XLIB_VARIABLES
        x.installed = static_cast<XErrorHandler*>(dlsym(library, "_XErrorFunction"));
        x.lockMutex = static_cast<MutexFunction*>(dlsym(library, "_XLockMutex_fn"));
        x.unlockMutex = static_cast<MutexFunction*>(dlsym(library, "_XUnlockMutex_fn"));
        x.globalLock = static_cast<void**>(dlsym(library, "_Xglobal_lock"));
#endif
        return x;
    }();
    return xlib;
}

// Holds Xlib's lock for its handler, as XSetErrorHandler does, when Xlib has threads on (libX11
// 1.8 turns them on as it loads); before that Xlib guards nothing, and neither can this. No
// Xlib call and no call of the dynamic loader is made while it is held: XSetErrorHandler takes
// the same lock, and a library's constructor may make X calls with the loader's lock held.
class XlibHandlerLock {
public:
    explicit XlibHandlerLock(const Xlib& xlib) {
        if (xlib.lockMutex == nullptr || xlib.unlockMutex == nullptr || xlib.globalLock == nullptr) return;
        lock_ = *xlib.globalLock;
        unlock_ = *xlib.unlockMutex;
        const MutexFunction lock = *xlib.lockMutex;
        if (lock_ == nullptr || lock == nullptr || unlock_ == nullptr) {
            lock_ = nullptr;
            return;
        }
        lock(lock_);
    }
    ~XlibHandlerLock() {
        if (lock_ != nullptr) unlock_(lock_);
    }
    XlibHandlerLock(const XlibHandlerLock&) = delete;
    XlibHandlerLock& operator=(const XlibHandlerLock&) = delete;

private:
    void* lock_ = nullptr;
    MutexFunction unlock_ = nullptr;
};

// The handler Xlib calls first. Xlib reads it without a lock, as this does outside the lock.
XErrorHandler InstalledHandler(const Xlib& xlib) { return __atomic_load_n(xlib.installed, __ATOMIC_ACQUIRE); }
void SetInstalledHandler(const Xlib& xlib, XErrorHandler handler) {
    __atomic_store_n(xlib.installed, handler, __ATOMIC_RELEASE);
}

template <int kPlace>
int OnXError(::Display* display, XErrorEvent* event);

// A copy holds one place in the chain while it is installed. A place it could not leave (a
// handler of someone else above it) stays in the chain as a pass-through; when that handler has
// dropped ours meanwhile (a host may put its own in place of ours for good), installing again
// takes a free place on top rather than trusting the one held.
constexpr int kPlaces = 4;
KivXErrorChainLinkV1 gLinks[kPlaces] = {
    {sizeof(KivXErrorChainLinkV1), &OnXError<0>, {nullptr}, {0}},
    {sizeof(KivXErrorChainLinkV1), &OnXError<1>, {nullptr}, {0}},
    {sizeof(KivXErrorChainLinkV1), &OnXError<2>, {nullptr}, {0}},
    {sizeof(KivXErrorChainLinkV1), &OnXError<3>, {nullptr}, {0}},
};

// kPassThrough: still in the chain (a handler of someone else above it may pass to it),
// passing every error on that is not the framework's.
enum class PlaceState { kOut, kInstalled, kPassThrough };

std::mutex gInstallMutex;                        // serialises this copy's install and removal
PlaceState gPlaces[kPlaces] = {};                // under gInstallMutex
std::atomic<bool> gUnmappable{true};
// For an Xlib without its handler's variables: ours is live, and the handler it replaced not yet
// recorded as the one to pass to. Only the installing thread sets it, for the length of one
// XSetErrorHandler call.
std::atomic<bool> gPlainHandOverPending{false};
std::atomic<int> gIgnored{0};

KivXErrorChainLinkV1* OwnLink(XErrorHandler handler) {
    for (KivXErrorChainLinkV1& link : gLinks)
        if (link.handler == handler) return &link;
    return nullptr;
}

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

// Counts the call for as long as it has this place's code on its stack.
class Passing {
public:
    explicit Passing(KivXErrorChainLinkV1& link) : link_(link), depth_(link.passing.fetch_add(1) + 1) {}
    ~Passing() { link_.passing.fetch_sub(1); }
    Passing(const Passing&) = delete;
    Passing& operator=(const Passing&) = delete;
    int Depth() const { return depth_; }

private:
    KivXErrorChainLinkV1& link_;
    int depth_;
};

// Called by Xlib with the connection locked: it may not make requests, so a gone window is
// dealt with in a message.
template <int kPlace>
int OnXError(::Display* display, XErrorEvent* event) {
    if (display == nullptr || event == nullptr) return 0;
    KivXErrorChainLinkV1& link = gLinks[kPlace];
    const Passing passing(link);
    // The handler to pass to is known as soon as the install's XSetErrorHandler returns.
    while (gPlainHandOverPending.load()) std::this_thread::yield();
    if (!OnFrameworkDisplay(display) && passing.Depth() <= kMaxPassingDepth) {
        const XErrorHandler previous = link.previous.load();
        if (previous != nullptr && previous != TheXlib().defaultHandler) return previous(display, event);
    }
    if (gIgnored.fetch_add(1) == 0) Report(display, *event);
    if ((event->error_code == BadWindow || event->error_code == BadDrawable) && OnFrameworkDisplay(display)) {
        const XID gone = event->resourceid;
        juce::MessageManager::callAsync([gone] { HideGoneWindow(gone); });
    }
    return 0;
}

// The chain as seen from the top down to the first handler that is not a copy of this code.
// Holds each other copy's library open, so that none is unmapped while this copy reads or
// writes its record.
class ChainView {
public:
    struct Copy {
        XErrorHandler handler;
        KivXErrorChainLinkV1* link;
    };

    ChainView() = default;
    ~ChainView() {
        for (int i = 0; i < libraryCount_; ++i) dlclose(libraries_[i]);
    }
    ChainView(const ChainView&) = delete;
    ChainView& operator=(const ChainView&) = delete;

    // Walks down from Xlib's handler, through copies of this code only, to the place given
    // (what lies below does not change with its removal) or as far as it can. Calls the dynamic
    // loader: never under Xlib's lock.
    void Walk(const Xlib& xlib, const KivXErrorChainLinkV1* until = nullptr) {
        XErrorHandler handler = InstalledHandler(xlib);
        while (handler != nullptr && handler != xlib.defaultHandler && copyCount_ < kMaxPassingDepth &&
               IndexOf(handler) < 0) {
            KivXErrorChainLinkV1* link = Find(handler);
            if (link == nullptr) break;
            copies_[copyCount_++] = {handler, link};
            handler = link->previous.load();
            if (link == until) break;
        }
        end_ = handler;
    }

    // Under Xlib's lock: true when the chain is still the one walked.
    bool Current(const Xlib& xlib) const {
        XErrorHandler handler = InstalledHandler(xlib);
        for (int i = 0; i < copyCount_; ++i) {
            if (handler != copies_[i].handler) return false;
            handler = copies_[i].link->previous.load();
        }
        return handler == end_;
    }

    int IndexOf(XErrorHandler handler) const {
        for (int i = 0; i < copyCount_; ++i)
            if (copies_[i].handler == handler) return i;
        return -1;
    }
    const Copy& At(int index) const { return copies_[index]; }

private:
    // The record of the copy whose handler this is, or null for a handler of someone else.
    KivXErrorChainLinkV1* Find(XErrorHandler handler) {
        if (KivXErrorChainLinkV1* own = OwnLink(handler)) return own;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(handler), &info) == 0 || info.dli_fname == nullptr) return nullptr;
        void* library = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        const auto accessor = reinterpret_cast<LinkAccessor>(dlsym(library, kXErrorChainLinkSymbol));
        KivXErrorChainLinkV1* link = accessor != nullptr ? accessor(handler) : nullptr;
        if (link == nullptr || link->size != sizeof(KivXErrorChainLinkV1) || link->handler != handler) {
            dlclose(library);
            return nullptr;
        }
        libraries_[libraryCount_++] = library;   // one at most per copy walked
        return link;
    }

    // Fixed arrays: the walk runs as the last instance closes, when memory may have run out.
    Copy copies_[kMaxPassingDepth] = {};
    int copyCount_ = 0;
    XErrorHandler end_ = nullptr;
    void* libraries_[kMaxPassingDepth] = {};
    int libraryCount_ = 0;
};

// Under gInstallMutex, with this place in the chain: splices it out when every handler above it
// is a copy of this code.
bool SpliceOut(const Xlib& xlib, KivXErrorChainLinkV1& place) {
    for (;;) {
        ChainView view;
        view.Walk(xlib, &place);
        int index = -1;
        {
            const XlibHandlerLock lock(xlib);
            if (!view.Current(xlib)) continue;
            index = view.IndexOf(place.handler);
            if (index < 0) return false;   // below someone else's handler, or no longer reachable
            const XErrorHandler below = place.previous.load();
            // Xlib tests its variable for null and then calls it, reading it twice without a
            // lock: it never holds null, but Xlib's own default handler, which null stands for.
            if (index == 0)
                SetInstalledHandler(xlib, below == nullptr && xlib.defaultHandler != nullptr ? xlib.defaultHandler : below);
            else
                view.At(index - 1).link->previous.store(below);
        }
        // No wait for calls still inside the place: a host's handler further down may wait for
        // a lock the thread removing this one holds (a host's own around effClose). A call still
        // passing keeps the library from counting as unmappable instead.
        return true;
    }
}

// Under gInstallMutex: a place held as a pass-through that the top of the chain still reaches
// through copies of this code only, or -1.
int ReachablePassThrough(const Xlib& xlib) {
    ChainView view;
    view.Walk(xlib);
    for (int place = 0; place < kPlaces; ++place)
        if (gPlaces[place] == PlaceState::kPassThrough && view.IndexOf(gLinks[place].handler) >= 0) return place;
    return -1;
}

// Under gInstallMutex: true when the top of the chain reaches this place through copies of this
// code only, so that an error on the framework's connection comes to it.
bool Reachable(const Xlib& xlib, int place) {
    ChainView view;
    view.Walk(xlib, &gLinks[place]);
    return view.IndexOf(gLinks[place].handler) >= 0;
}

}  // namespace

// Under gInstallMutex, for an Xlib without its handler's variables: place 0 set over what was
// there once, and kept as a pass-through when the copy's last user goes. Taking it off could only
// be done by setting the handler twice (XSetErrorHandler tells what was there only by replacing
// it), and a host's change between the two would be lost.
void InstallPlain(const Xlib& xlib) {
    if (gPlaces[0] == PlaceState::kInstalled) return;
    if (gPlaces[0] == PlaceState::kPassThrough) {
        gPlaces[0] = PlaceState::kInstalled;
        return;
    }
    gUnmappable.store(false);
    KivXErrorChainLinkV1& link = gLinks[0];
    gPlainHandOverPending.store(true);
    const XErrorHandler before = xlib.setHandler(link.handler);
    link.previous.store(before == link.handler ? nullptr : before);
    gPlainHandOverPending.store(false);
    gPlaces[0] = PlaceState::kInstalled;
}

bool RemovePlain() {
    if (gPlaces[0] == PlaceState::kOut) return true;
    gPlaces[0] = PlaceState::kPassThrough;
    return false;
}

void InstallXErrorHandler() {
    const Xlib& xlib = TheXlib();
    if (xlib.OnlyPlain()) {
        std::lock_guard<std::mutex> guard(gInstallMutex);
        InstallPlain(xlib);
        return;
    }
    if (!xlib.Usable()) return;
    std::lock_guard<std::mutex> guard(gInstallMutex);
    for (int place = 0; place < kPlaces; ++place) {
        if (gPlaces[place] != PlaceState::kInstalled) continue;
        if (Reachable(xlib, place)) return;
        // Someone took ours out of the chain (a host's trap that put back the handler it had
        // replaced), or holds it below a handler of theirs: it stays as a pass-through, and a
        // place of its own goes on top again.
        gPlaces[place] = PlaceState::kPassThrough;
    }
    int free = -1, held = -1;
    for (int place = 0; place < kPlaces; ++place) {
        if (gPlaces[place] == PlaceState::kOut && free < 0) free = place;
        if (gPlaces[place] == PlaceState::kPassThrough && held < 0) held = place;
    }
    // A place still in the chain is taken up again where it is: installing it on top as well
    // would close a loop through the handler that holds it. When no place that is held can be
    // seen from the top, the one free is installed; only when none is free is a held one
    // trusted.
    if (held >= 0) {
        const int reachable = ReachablePassThrough(xlib);
        if (reachable >= 0 || free < 0) {
            gPlaces[reachable >= 0 ? reachable : held] = PlaceState::kInstalled;
            return;
        }
    }
    gUnmappable.store(false);
    KivXErrorChainLinkV1& link = gLinks[free];
    const XlibHandlerLock lock(xlib);
    // The handler to pass to is set before Xlib can call ours.
    link.previous.store(InstalledHandler(xlib));
    SetInstalledHandler(xlib, link.handler);
    gPlaces[free] = PlaceState::kInstalled;
}

bool RemoveXErrorHandler() {
    const Xlib& xlib = TheXlib();
    if (xlib.OnlyPlain()) {
        std::lock_guard<std::mutex> guard(gInstallMutex);
        return RemovePlain();
    }
    if (!xlib.Usable()) return true;
    std::lock_guard<std::mutex> guard(gInstallMutex);
    bool out = true;
    for (int place = 0; place < kPlaces; ++place) {
        if (gPlaces[place] == PlaceState::kOut) continue;
        // The handler to pass to stays: a call Xlib began with this place just before the
        // splice still goes on down the chain.
        if (SpliceOut(xlib, gLinks[place])) {
            gPlaces[place] = PlaceState::kOut;
        } else {
            gPlaces[place] = PlaceState::kPassThrough;
            out = false;
        }
    }
    gUnmappable.store(out);
    return out;
}

bool XErrorHandlerCanBeUnmapped() {
    if (!gUnmappable.load()) return false;
    for (const KivXErrorChainLinkV1& link : gLinks)
        if (link.passing.load() != 0) return false;
    return true;
}

int IgnoredXErrorCount() { return gIgnored.load(); }

}  // namespace kiv::gui

// Default visibility: the libraries that hold the handler export it by name (their version
// script lists it), and nothing else of this file.
extern "C" __attribute__((visibility("default"))) KivXErrorChainLinkV1* kiv_x_error_chain_link_v1(
    XErrorHandler handler) {
    return kiv::gui::OwnLink(handler);
}
