// X protocol errors never end the process. Xlib's default handler prints the error and exits,
// and the framework installs a handler of its own only in a program of its own, not inside a
// plug-in: a request the server refuses (a window the host destroyed before removing the editor,
// a size it cannot take) would end the host. The handler here says so once and goes on; a window
// of the framework that the server reports gone is hidden, so nothing draws into it again.
//
// Xlib holds one handler for the whole process, and every library built with this code (the
// synth and effect engines, and each private copy a VST3 bundle loads) carries a copy of the
// handler with its own state. The copies form one chain: each one passes an error that is not on
// its framework's connection to the handler that was installed before it, so an error on
// someone else's connection reaches that handler once. Each copy exports a small record per
// handler (the handler and the one it passes to, see kXErrorChainLinkSymbol) so that another
// copy can find it from the handler pointer alone, and removal splices a copy out wherever it
// sits: the copy above it then passes straight to the one below. The chain is changed only under
// Xlib's own lock for its handler (libX11 1.8 sets it up as it loads), so copies on different
// threads never change it at the same time, and a host's XSetErrorHandler waits for a change in
// progress.
//
// A copy can splice itself out only when every handler above it is one of these copies. When a
// handler of someone else (the host's, another plug-in's) sits above it, that handler may hold
// ours as the one to pass to: ours stays in place as a pass-through (every error that is not its
// framework's goes on to the handler below it), XErrorHandlerCanBeUnmapped() says no, and its
// library must stay mapped. A later RemoveXErrorHandler() tries again (the other handler may
// have put ours back meanwhile). A host may also have dropped ours for good, which cannot be told
// apart: installing again therefore puts the copy on top with a second handler of its own (it
// has a few), rather than trusting the place held, unless the top of the chain still reaches
// that place.
//
// An Xlib that does not export its handler's variables (_XErrorFunction and its lock) gives no
// way to read the chain without changing it, nor to change it only when it is what was seen:
// there each copy sets its handler over what was there (a call that comes before the handler it
// replaced is known waits for it) and never takes it off, which could only be done by setting
// the handler twice and losing a host's change between the two; it stays as a pass-through.
#pragma once

namespace kiv::gui {

/// Installs this copy's handler on top of the process's chain (Xlib as the framework loads it:
/// a process has one copy of a library of that name, so this is the host's Xlib too), unless one
/// installed is still reached from the top through copies of this code only (a host's trap may
/// have put back the handler it replaced, and ours went with it: called again as an editor
/// attaches, this puts ours back on top). A pass-through the top still reaches through copies of
/// this code only takes up its role again in place. Any thread; does nothing without Xlib.
void InstallXErrorHandler();

/// Takes this copy's handlers out of the chain wherever they sit, when only copies of this code
/// are above them; true when none is left in the chain. One that cannot be taken out stays a
/// pass-through (false). It never waits for a call inside the handler (that call may wait on a
/// lock the caller holds). Any thread but one inside an X error handler.
bool RemoveXErrorHandler();

/// True when the chain no longer reaches this copy's code and no call is inside it: none of its
/// handlers was installed, or all have been taken out and have returned (the unload of its
/// library may then unmap it). Xlib itself reads the handler and calls it without a lock, so a
/// call that Xlib began on another thread just before the removal and that has not reached the
/// handler yet is the one thing this cannot see.
bool XErrorHandlerCanBeUnmapped();

/// The X errors this copy has kept and let pass (not passed on) since its library was loaded.
int IgnoredXErrorCount();

/// The exported function (C linkage) by which one copy finds another's chain record: given a
/// handler, the record of that handler, or null when it is not one of the library's. The
/// libraries that hold the handler list it among their entry points.
inline constexpr const char* kXErrorChainLinkSymbol = "kiv_x_error_chain_link_v1";

}  // namespace kiv::gui
