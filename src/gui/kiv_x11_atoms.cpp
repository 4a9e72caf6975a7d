#include "gui/kiv_x11_atoms.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/kiv_library_unload.h"

namespace kiv::gui {

namespace {

using Close = int (*)(void*);

// The connection that keeps the atoms alive, with the Xlib reference it came through. Reachable,
// so it is no leak to a checker; closed when the library is unloaded, left to the process's exit.
struct KeptConnection {
    std::atomic<void*> connection{nullptr};
    void* x11 = nullptr;
    Close close = nullptr;
    ~KeptConnection() {
        if (!LibraryUnloading()) return;   // still reachable for the leak checker at exit
        void* kept = connection.exchange(nullptr);
        if (!kept) return;
        close(kept);
        dlclose(x11);
    }
};
KeptConnection gKept;

constexpr int kOnlyIfExists = 1;
constexpr int kCreate = 0;
constexpr const char* kAtoms[] = {"WM_PROTOCOLS",        "WM_TAKE_FOCUS", "WM_DELETE_WINDOW",
                                  "_NET_WM_PING",        "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};

void CreateMissingAtoms() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    // The framework loads Xlib the same way: nothing here binds to a host's copy.
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr) return;
    using Open = void* (*)(const char*);
    using Intern = unsigned long (*)(void*, const char*, int);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    void* connection = (open && intern && close) ? open(display) : nullptr;
    if (connection == nullptr) {
        dlclose(x11);
        return;
    }
    bool missing = false;
    for (const char* name : kAtoms) {
        if (intern(connection, name, kOnlyIfExists) == 0) {
            missing = true;
            intern(connection, name, kCreate);
        }
    }
    if (!missing) {
        close(connection);
        dlclose(x11);
        return;
    }
    // The connection and the library stay: the atoms live while a client is connected.
    gKept.x11 = x11;
    gKept.close = close;
    gKept.connection.store(connection);
}

}  // namespace

void EnsureWindowManagerAtoms() {
    static std::once_flag once;
    std::call_once(once, CreateMissingAtoms);
}

}  // namespace kiv::gui
