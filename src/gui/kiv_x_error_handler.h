// X protocol errors never end the process. Xlib's default handler prints the error and exits,
// and the framework installs a handler of its own only in a program of its own, not inside a
// plug-in: a request the server refuses (a window the host destroyed before removing the editor,
// a size it cannot take) would end the host. The handler here says so once and goes on; a window
// of the framework that the server reports gone is hidden, so nothing draws into it again.
//
// Xlib holds one handler for the whole process, and every library built with this code (the
// synth and effect engines, and each private copy a VST3 bundle loads) carries a copy of the
// handler with its own state. The copies form one chain: each one passes an error that is not on
// its framework's connection to the handler that was installed before it, and none is passed an
// error twice. Each copy exports a small record (its handler and the handler it passes to, see
// kXErrorChainLinkSymbol) so that another copy can find it from the handler pointer alone, and
// removal splices a copy out wherever it sits in the chain: the copy above it then passes
// straight to the one below. The chain is changed only under Xlib's own lock for its handler
// (libX11 1.8 takes it from its first load), so copies on different threads never change it at
// the same time, and a host's XSetErrorHandler waits for a change in progress.
//
// A copy can splice itself out only when every handler above it is one of these copies. When a
// handler of someone else (the host's, another plug-in's) sits above it, that handler may hold
// ours as the one to pass to: ours stays in place as a pass-through (every error goes on to the
// handler below it), XErrorHandlerCanBeUnmapped() says no, and its library must stay mapped. A
// later RemoveXErrorHandler() tries again (the other handler may have gone meanwhile).
#pragma once

namespace kiv::gui {

/// Installs this copy's handler on top of the process's chain (Xlib as the framework loads it:
/// a process has one copy of a library of that name, so this is the host's Xlib too), unless it
/// is installed already. A copy still in the chain as a pass-through takes up its role again in
/// place. Any thread; does nothing without Xlib.
void InstallXErrorHandler();

/// Takes this copy's handler out of the chain wherever it sits, when only copies of this handler
/// are above it; then waits until no call has this copy's code on its stack and returns true.
/// Otherwise it stays a pass-through and this returns false. Any thread but one inside an X
/// error handler.
bool RemoveXErrorHandler();

/// True when nothing in the process can call into this copy's code any more: its handler was
/// never installed or has been taken out. Xlib itself reads the handler and calls it without a
/// lock, so a call that Xlib began on another thread just before the removal is the one thing
/// this cannot see.
bool XErrorHandlerCanBeUnmapped();

/// The X errors the handler has let pass since the process started (for this copy).
int IgnoredXErrorCount();

/// The exported symbol (C linkage) by which one copy finds another's chain record; the
/// libraries that hold the handler list it among their entry points.
inline constexpr const char* kXErrorChainLinkSymbol = "kiv_x_error_chain_link_v1";

}  // namespace kiv::gui
