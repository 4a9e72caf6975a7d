// The program's way out when its X connection breaks: a window manager's "kill" (XKillClient)
// ends the connection, and with it every window of the program. Xlib ends the process as soon as
// the handler it calls returns, without the program's own way out (the settings file unwritten,
// the audio device's threads torn down half-way): the program's handler does what a quit must
// and ends the process itself.
//
// Message thread (the thread whose X call finds the connection broken).
#pragma once

#include <functional>

namespace kiv::standalone {

/** Runs `lost` when the X connection breaks, then ends the process with status 0. Installed after
    the window system's own set-up, whose handler it replaces. */
void InstallXConnectionLossHandler(std::function<void()> lost);

}  // namespace kiv::standalone
