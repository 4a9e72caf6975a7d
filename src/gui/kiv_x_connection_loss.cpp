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

    bool Usable() const { return setExitHandler && unlockDisplay && installed; }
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
// before ours is installed in its place.
DisplayFunction gUnlock = nullptr;
// While the stand-in is installed: the process's handler it stands in for, and Xlib's lock for
// the handler, held from the stand-in's installing to its removal (another library's copy of
// this code losing its connection at the same moment waits, so each puts back what it found).
XIOErrorHandler gStoodInFor = nullptr;
void* gHeldLock = nullptr;
MutexFunction gReleaseLock = nullptr;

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
    if (gStoodInFor != nullptr) return gStoodInFor(display);
    if (TheXlib().defaultHandler != nullptr) return TheXlib().defaultHandler(display);
    return 0;
}

// Xlib's unlock of the watched connection. Xlib marks a broken connection and unlocks it just
// before it reads the process's I/O error handler (_XIOError); the first unlock that finds the
// mark is that one.
void OnUnlock(::Display* display) {
    gUnlock(display);
    if ((display->flags & XlibDisplayIOError) == 0 || display != gDisplay.load()) return;
    Loss expected = Loss::kWatching;
    if (!gLoss.compare_exchange_strong(expected, Loss::kFailing)) return;
    const Xlib& xlib = TheXlib();
    if (xlib.lockMutex != nullptr && xlib.unlockMutex != nullptr && xlib.globalLock != nullptr) {
        const MutexFunction lock = *xlib.lockMutex;
        gHeldLock = *xlib.globalLock;
        gReleaseLock = *xlib.unlockMutex;
        if (lock != nullptr && gHeldLock != nullptr && gReleaseLock != nullptr) lock(gHeldLock);
        else gHeldLock = nullptr;
    }
    gStoodInFor = __atomic_load_n(xlib.installed, __ATOMIC_ACQUIRE);
    __atomic_store_n(xlib.installed, &OnIOError, __ATOMIC_RELEASE);
}

// The connection's exit handler: Xlib calls it after the process's handler returned.
void OnConnectionGone(::Display* display, void*) {
    if (display != gDisplay.load() || gLoss.load() != Loss::kFailing) return;
    const Xlib& xlib = TheXlib();
    XIOErrorHandler ours = &OnIOError;
    __atomic_compare_exchange_n(xlib.installed, &ours, gStoodInFor, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    gStoodInFor = nullptr;
    if (gHeldLock != nullptr) gReleaseLock(gHeldLock);
    gHeldLock = nullptr;
    // Xlib took the connection's display lock for the exit, to keep other threads out of it; the
    // thread that closes the connection later may be another.
    if (display->lock != nullptr) xlib.unlockDisplay(display);
    gLoss.store(Loss::kLost);
    if (void (*notice)() = gNotice.load()) notice();
}

}  // namespace

bool WatchXConnection(::Display* display) {
    if (display == nullptr) return false;
    const Xlib& xlib = TheXlib();
    if (!xlib.Usable() || display->lock_fns == nullptr) return false;
    if (display->lock_fns->unlock_display == &OnUnlock) return true;
    gUnlock = display->lock_fns->unlock_display;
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

}  // namespace kiv::gui
