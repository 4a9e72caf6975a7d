#include "standalone/kiv_x_connection_loss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kiv::standalone {

namespace {

std::function<void()>& LostAction() {
    static std::function<void()> action;
    return action;
}

int OnConnectionLost(Display*) {
    std::fputs("The connection to the X server was closed; the program ends.\n", stderr);
    if (LostAction()) LostAction()();
    // Nothing may touch the display any more, and the framework's objects would: the process
    // ends here, with the quit's status.
    std::_Exit(0);
}

}  // namespace

void InstallXConnectionLossHandler(std::function<void()> lost) {
    LostAction() = std::move(lost);
    XSetIOErrorHandler(&OnConnectionLost);
}

}  // namespace kiv::standalone
