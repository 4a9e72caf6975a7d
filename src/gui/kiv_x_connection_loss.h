// A lost X server ends the GUI side of the plug-in, not the host. Xlib treats a broken
// connection as fatal: it marks the connection, calls the process's I/O error handler and then
// the connection's exit handler, and the defaults of both call exit(). The exit handler is the
// connection's own (XSetIOErrorExitHandler); the I/O error handler is the whole process's, the
// host's, and it is never set here: Xlib's default one, which the host has unless it set its
// own, would end the process before the exit handler of the connection is reached.
//
// So the one connection of this library (the framework's) is watched through its own lock
// functions, which Xlib keeps per connection: the first unlock after Xlib marked the connection
// broken is the one Xlib makes on its way to the process's handler, and there, for the length of
// that one call only and under Xlib's lock for the handler, a handler of ours stands in for the
// process's; it passes any other connection's error to the handler it stands in for. The
// connection's exit handler puts the process's handler back, gives back the display lock Xlib
// took for an exit that does not come, and notes the loss. Every later Xlib call on the
// connection returns at once (Xlib checks the mark), so the framework's code winds down without
// reaching the server; the message loop stops watching the connection's descriptor, and no
// editor opens afterwards. A connection of the host or of another library is never touched.
//
// Standing in relies on the order of those steps inside Xlib, which its documentation does not
// give; it is taken only on an Xlib whose order is known (its exported symbols say which series
// it is, with threads on). Any other Xlib gets the documented exit handler alone, and says so
// once on stderr: the loss is noted when the host's own handler returns, and Xlib's default
// handler ends the process as Xlib documents. An Xlib without per-connection exit handlers
// (before 1.7) keeps its exit.
#pragma once

typedef struct _XDisplay Display;

namespace kiv::gui {

/// Watches the connection (the framework's, on the thread that uses it, before it dispatches its
/// events); a new connection replaces the one watched before. True when it is watched.
bool WatchXConnection(::Display* display);

/// True once the watched connection was lost, until another one is watched. Any thread.
bool XConnectionLost();

/// The lost connection's descriptor, once (then -1): the message loop stops watching it. -1
/// while the connection lives. Any thread.
int TakeLostXConnectionDescriptor();

/// The framework has closed its connection (the GUI library stopped): a later start's connection
/// is watched afresh, and editors may open again. The thread that closed it.
void ForgetXConnection();

/// Called on the connection's thread once its loss is noted (to wake the message loop); set
/// before the first connection is watched.
void SetXConnectionLossNotice(void (*notice)());

/// Tests: the connections watched from now on are watched as on an Xlib whose order is not
/// known (the documented exit handler alone); false goes back to the check, and lets the notice
/// be said again. Any thread, with no connection being watched.
void TakeXlibAsUnknownForTests(bool unknown);

}  // namespace kiv::gui
