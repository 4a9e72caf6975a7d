// A host's own UI event loop lent to the GUI framework: while one is attached, the host's UI
// thread is the framework's message thread and the library's own message thread sleeps. The
// host calls back on that UI thread when a file descriptor is readable or a timer fires.
#pragma once

#include <cstdint>

namespace kiv::gui {

/** The host's run loop as a table of plain calls (every call on the host's UI thread). */
struct HostRunLoopCalls {
    /** Registration handle; 0 means the host refused. */
    using Handle = intptr_t;
    /** Called by the host when fd is readable. */
    using FdReady = void (*)(void* readyContext, int fd);
    /** Called by the host when the timer fires. */
    using TimerFired = void (*)(void* firedContext);

    /** The host's own context, handed back to each call below; also names the loop. */
    void* context = nullptr;
    /** Watches fd for reading until removed. */
    Handle (*addFdHandler)(void* context, int fd, FdReady ready, void* readyContext) = nullptr;
    /** Stops watching; ready is never called for the handle after this returns. */
    void (*removeFdHandler)(void* context, Handle handle) = nullptr;
    /** Calls fired every `milliseconds` until removed. */
    Handle (*addTimer)(void* context, uint32_t milliseconds, TimerFired fired, void* firedContext) = nullptr;
    /** Stops the timer; fired is never called for the handle after this returns. */
    void (*removeTimer)(void* context, Handle handle) = nullptr;
};

/** Who runs the framework's messages, as seen from the calling thread. */
enum class GUIDriver : int32_t {
    kNotRunning = 0,            // the GUI library is not in use
    kOwnThread = 1,             // the library's own message thread
    kHostRunLoopHere = 2,       // a host run loop, on the calling thread
    kHostRunLoopElsewhere = 3,  // a host run loop, on another thread
};

/** Lends the calling (host UI) thread's run loop to the framework; more loops of the same thread
 *  may be attached, the first still attached carries the registrations. False, with nothing
 *  registered, when the library is not running, the calls are incomplete or another thread's loop
 *  already drives it. Host UI thread; never from the audio thread. */
bool AttachHostRunLoop(const HostRunLoopCalls& calls);

/** Takes back the loop named by `context`: every registration made through it is removed before
 *  this returns; after the last one the library's own message thread runs the messages again.
 *  Unknown contexts change nothing. The thread that attached it. */
void DetachHostRunLoop(void* context);

/** Who runs the framework's messages now. Any thread. */
GUIDriver CurrentGUIDriver();

}  // namespace kiv::gui
