// The GUI framework inside a plug-in: its message loop runs on a thread of the library's own,
// started by the first GUI library use and stopped by the last (platform/kiv_gui_system.h), so
// timers and asynchronous calls work whatever the host pumps. A host may lend its own UI run
// loop instead (gui/kiv_host_run_loop.h): its UI thread then holds the message-thread role. Other
// threads hand everything that touches components to whichever thread holds it.
#pragma once

#include <functional>

namespace kiv::gui {

// Installs the framework's start/stop, desktop scale and pixel density into the GUI library
// lifetime. Call before the first GUI library use; later calls change nothing.
void InstallGUIFrameworkHooks();

// A program whose own application loop runs the framework (the standalone) hands the
// message-thread role to the calling thread, which must be the framework's message thread
// already: the GUI library then starts no thread of its own, and stopping it leaves the
// application's loop alone. Call before the first GUI library use.
void AdoptApplicationMessageThread();

// From an exit handler, at the process's exit: the message thread stops between two messages and
// sleeps until the process ends, so that it never runs into statics exit() destroys; returns once
// it has (or after a bounded wait for the message in hand). Nothing waits on the thread after it.
void StopMessageThreadForExit();

// True on the thread that holds the GUI message-thread role.
bool IsMessageThread();

// Runs fn on the message thread and waits for it (runs it at once on that thread). An exception
// of fn is rethrown here. False, without running fn, when the message thread is not running.
// Never call it from the audio thread or while holding a lock the message thread may take.
bool CallOnMessageThread(const std::function<void()>& fn);

// A call on the message thread that allocates nothing when it is made: made ready with its owner,
// for what must reach the message thread as the owner goes (an instance's close, when memory may
// have run out). It passes the framework's message queue, whose post allocates, by a list of the
// message thread's own; what was posted to the queue before it still runs first.
class PreparedMessageThreadCall {
public:
    // fn(context) is what each Run runs; an exception it throws is stopped on the message thread.
    PreparedMessageThreadCall(void (*fn)(void*), void* context) noexcept : fn_(fn), context_(context) {}
    PreparedMessageThreadCall(const PreparedMessageThreadCall&) = delete;
    PreparedMessageThreadCall& operator=(const PreparedMessageThreadCall&) = delete;

    // Runs the call on the message thread and waits for it (at once on that thread). False, without
    // running it, when the message thread is not running (or the process is exiting). Allocates
    // nothing, but where an application's own loop holds the role (the standalone), which posts
    // through the queue. Same rules as CallOnMessageThread; one Run at a time per object.
    bool Run() noexcept;

private:
    friend struct PreparedCallList;
    void (*fn_)(void*);
    void* context_;
    PreparedMessageThreadCall* next_ = nullptr;   // in the message thread's list
    bool done_ = false;                            // the message thread is done with it
    bool ran_ = false;                             // ... and ran it (a thread that ends drops it)
};

// Watches the framework's display connection once the framework has made it, so that losing the
// server ends the GUI side only (gui/kiv_x_connection_loss.h). The loops call it before they
// dispatch; code that may have made the connection inside a message calls it at once, since
// other messages may follow before the loop looks round. Message thread.
void WatchFrameworkConnection();

// Pixel density of the screen as the framework reports it (dots per inch, both axes); 96 when
// no display is reachable. Message thread.
void ReadScreenPixelDensity(float* x, float* y);

}  // namespace kiv::gui
