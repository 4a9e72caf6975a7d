#include "gui/kiv_x_connection_loss.h"

#include <X11/Xlibint.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace kiv::gui {

namespace {

using ExitHandlerSetter = void (*)(::Display*, XIOErrorExitHandler, void*);
using DisplayFunction = void (*)(::Display*);
using MutexFunction = void (*)(void*);

// The entry points and the I/O error handler's variables of the Xlib the framework loads (a
// process has one copy of a library of that name). Loaded once, never unloaded.
struct Xlib {
    ExitHandlerSetter setExitHandler = nullptr;   // XSetIOErrorExitHandler
    DisplayFunction unlockDisplay = nullptr;      // XUnlockDisplay
    XIOErrorHandler defaultHandler = nullptr;     // _XDefaultIOError: prints and exits
    XIOErrorHandler* installed = nullptr;         // _XIOErrorFunction; null means the default
    MutexFunction* lockMutex = nullptr;           // _XLockMutex_fn, set once threads are on
    MutexFunction* unlockMutex = nullptr;
    void** globalLock = nullptr;                  // _Xglobal_lock, guards the handler
    void* freeThreads = nullptr;                  // XFreeThreads, first exported by the 1.8 series

    bool Usable() const { return setExitHandler && unlockDisplay && installed; }
    // The documented per-connection exit handler, which every path needs.
    bool HasExitHandler() const { return setExitHandler != nullptr; }
};

const Xlib& TheXlib() {
    static const Xlib xlib = [] {
        Xlib x;
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return x;
        x.setExitHandler = reinterpret_cast<ExitHandlerSetter>(dlsym(library, "XSetIOErrorExitHandler"));
        x.unlockDisplay = reinterpret_cast<DisplayFunction>(dlsym(library, "XUnlockDisplay"));
        x.defaultHandler = reinterpret_cast<XIOErrorHandler>(dlsym(library, "_XDefaultIOError"));
        x.installed = static_cast<XIOErrorHandler*>(dlsym(library, "_XIOErrorFunction"));
        x.lockMutex = static_cast<MutexFunction*>(dlsym(library, "_XLockMutex_fn"));
        x.unlockMutex = static_cast<MutexFunction*>(dlsym(library, "_XUnlockMutex_fn"));
        x.globalLock = static_cast<void**>(dlsym(library, "_Xglobal_lock"));
        x.freeThreads = dlsym(library, "XFreeThreads");
        return x;
    }();
    return xlib;
}

enum class Loss { kNone, kWatching, kFailing, kLost };

std::atomic<::Display*> gDisplay{nullptr};
std::atomic<Loss> gLoss{Loss::kNone};
std::atomic<int> gDescriptor{-1};
std::atomic<void (*)()> gNotice{nullptr};
// The connection's own unlock, which ours calls first. Written on the connection's thread
// before ours is installed in its place; read by whichever thread unlocks the connection.
std::atomic<DisplayFunction> gUnlock{nullptr};
// The process's handler the stand-in stands in for. Written as the stand-in goes in (under
// Xlib's lock for the handler) and read by any thread whose connection fails meanwhile, so it is
// never cleared: a thread that read the stand-in from Xlib just before it was taken out still
// finds the handler it belongs to, not Xlib's default, which would end the process.
std::atomic<XIOErrorHandler> gStoodInFor{nullptr};
// Xlib's lock for the handler, held from the stand-in's installing to its removal (another
// library's copy of this code losing its connection at the same moment waits, so each puts back
// what it found). Written and read on the failing connection's thread only.
void* gHeldLock = nullptr;
MutexFunction gReleaseLock = nullptr;
// The Xlib here is one whose order of events on a broken connection is known (see
// XlibOrderKnown); tests can take it for one that is not.
std::atomic<bool> gTakenAsUnknown{false};
std::atomic<bool> gUnknownSaid{false};

// The order this code stands in on is that of libX11's 1.8 series: it marks the connection,
// unlocks it, reads the process's handler under its global lock (which it set up as it loaded,
// with threads on), calls the handler, then the connection's exit handler. XFreeThreads is first
// exported by 1.8, XSetIOErrorExitHandler by 1.7; every variable used must be there, and the
// connection must have Xlib's lock functions. Anything else gets the documented exit handler
// alone: standing in on an unknown order could wait on a lock its own thread holds, unlock one
// that is the framework's, or keep Xlib's lock for good.
bool XlibOrderKnown(const Xlib& xlib, ::Display* display) {
    if (gTakenAsUnknown.load()) return false;
    if (!xlib.Usable() || !xlib.freeThreads || !xlib.defaultHandler || !xlib.lockMutex || !xlib.unlockMutex ||
        !xlib.globalLock)
        return false;
    if (*xlib.lockMutex == nullptr || *xlib.unlockMutex == nullptr || *xlib.globalLock == nullptr) return false;
    return display->lock_fns != nullptr && display->lock_fns->unlock_display != nullptr;
}

int OnIOError(::Display* display) {
    if (display == gDisplay.load() && gLoss.load() == Loss::kFailing) {
        std::fprintf(stderr,
                     "The plug-in's connection to the X server (%s) was lost: its editor shows no more and no "
                     "editor opens again; sound and settings go on.\n",
                     DisplayString(display));
        std::fflush(stderr);
        return 0;
    }
    // Someone else's connection, in the moment the stand-in is there: the process's own handler.
    if (const XIOErrorHandler process = gStoodInFor.load(); process != nullptr && process != &OnIOError)
        return process(display);
    if (TheXlib().defaultHandler != nullptr) return TheXlib().defaultHandler(display);
    return 0;
}

// Xlib's unlock of the watched connection. Xlib marks a broken connection and unlocks it just
// before it reads the process's I/O error handler (_XIOError); the first unlock that finds the
// mark is that one.
void OnUnlock(::Display* display) {
    gUnlock.load()(display);
    if ((display->flags & XlibDisplayIOError) == 0 || display != gDisplay.load()) return;
    Loss expected = Loss::kWatching;
    if (!gLoss.compare_exchange_strong(expected, Loss::kFailing)) return;
    const Xlib& xlib = TheXlib();
    const MutexFunction lock = *xlib.lockMutex;
    gHeldLock = *xlib.globalLock;
    gReleaseLock = *xlib.unlockMutex;
    if (lock != nullptr && gHeldLock != nullptr && gReleaseLock != nullptr) lock(gHeldLock);
    else gHeldLock = nullptr;
    const XIOErrorHandler process = __atomic_load_n(xlib.installed, __ATOMIC_ACQUIRE);
    // Stored before the stand-in can be called: a call through it finds the handler it stands for.
    if (process != &OnIOError) gStoodInFor.store(process);
    __atomic_store_n(xlib.installed, &OnIOError, __ATOMIC_RELEASE);
}

// The connection's exit handler: Xlib calls it after the process's handler returned.
void OnConnectionGone(::Display* display, void*) {
    if (display != gDisplay.load() || gLoss.load() != Loss::kFailing) return;
    const Xlib& xlib = TheXlib();
    XIOErrorHandler ours = &OnIOError;
    __atomic_compare_exchange_n(xlib.installed, &ours, gStoodInFor.load(), false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    if (gHeldLock != nullptr) gReleaseLock(gHeldLock);
    gHeldLock = nullptr;
    // Xlib took the connection's display lock for the exit, to keep other threads out of it; the
    // thread that closes the connection later may be another.
    if (display->lock != nullptr) xlib.unlockDisplay(display);
    gLoss.store(Loss::kLost);
    if (void (*notice)() = gNotice.load()) notice();
}

// The exit handler alone, on an Xlib whose order is not known: the process's handler has run by
// then (the host's; Xlib's default one has ended the process), and the loss is noted. Nothing
// of Xlib's inside is touched.
void OnConnectionGoneDocumented(::Display* display, void*) {
    if (display != gDisplay.load()) return;
    Loss expected = Loss::kWatching;
    if (!gLoss.compare_exchange_strong(expected, Loss::kLost)) return;
    std::fprintf(stderr,
                 "The plug-in's connection to the X server (%s) was lost: its editor shows no more and no "
                 "editor opens again; sound and settings go on.\n",
                 DisplayString(display));
    std::fflush(stderr);
    if (void (*notice)() = gNotice.load()) notice();
}

}  // namespace

bool WatchXConnection(::Display* display) {
    if (display == nullptr) return false;
    const Xlib& xlib = TheXlib();
    if (!xlib.HasExitHandler()) return false;
    if (display->lock_fns != nullptr && display->lock_fns->unlock_display == &OnUnlock) return true;
    if (!XlibOrderKnown(xlib, display)) {
        if (!gUnknownSaid.exchange(true)) {
            std::fprintf(stderr,
                         "The plug-in does not know this X library's handling of a lost X server: should the "
                         "server go away, the host's own handler decides whether the host goes on.\n");
            std::fflush(stderr);
        }
        gDescriptor.store(ConnectionNumber(display));
        gDisplay.store(display);
        gLoss.store(Loss::kWatching);
        xlib.setExitHandler(display, &OnConnectionGoneDocumented, nullptr);
        return true;
    }
    gUnlock.store(display->lock_fns->unlock_display);
    gDescriptor.store(ConnectionNumber(display));
    gDisplay.store(display);
    gLoss.store(Loss::kWatching);
    xlib.setExitHandler(display, &OnConnectionGone, nullptr);
    display->lock_fns->unlock_display = &OnUnlock;
    return true;
}

bool XConnectionLost() {
    const Loss loss = gLoss.load();
    return loss == Loss::kFailing || loss == Loss::kLost;
}

int TakeLostXConnectionDescriptor() { return gLoss.load() == Loss::kLost ? gDescriptor.exchange(-1) : -1; }

void ForgetXConnection() {
    gLoss.store(Loss::kNone);
    gDisplay.store(nullptr);
    gDescriptor.store(-1);
}

void SetXConnectionLossNotice(void (*notice)()) { gNotice.store(notice); }

void TakeXlibAsUnknownForTests(bool unknown) {
    gTakenAsUnknown.store(unknown);
    if (!unknown) gUnknownSaid.store(false);
}

}  // namespace kiv::gui
