// X protocol errors never end the process. Xlib's default handler prints the error and exits,
// and the framework installs a handler of its own only in a program of its own, not inside a
// plug-in: a request the server refuses (a window the host destroyed before removing the editor,
// a size it cannot take) would end the host. The handler here says so once and goes on; a window
// of the framework that the server reports gone is hidden, so nothing draws into it again.
#pragma once

namespace kiv::gui {

/// Installs the handler for the process's Xlib (the copy the framework loads) unless it is
/// installed already. An error on a connection of someone else's goes to the handler that was
/// there before, when that is not Xlib's default one. Any thread; does nothing without Xlib.
void InstallXErrorHandler();

/// Puts the previous handler back when ours is still the one installed (before the library that
/// holds ours may be unloaded). Any thread.
void RemoveXErrorHandler();

/// The X errors the handler has let pass since the process started.
int IgnoredXErrorCount();

}  // namespace kiv::gui
