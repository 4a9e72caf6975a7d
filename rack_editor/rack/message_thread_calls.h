// Calls that reach a message-thread object from other threads. A patch document builds its racks
// on whatever thread loads the patch and the engine talks to them from the scripts' threads;
// once the racks are on screen, every change must happen on the GUI framework's message thread.
// The owner keeps one of these: it runs a call at once on the message thread (or while the racks
// are off screen, where the framework allows any thread), and otherwise posts it; a posted call
// that arrives after the owner ended is dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace QuorvelanderGUI {

class MessageThreadCalls {
public:
    MessageThreadCalls();
    /** Calls End() if the owner did not. */
    ~MessageThreadCalls();
    MessageThreadCalls(const MessageThreadCalls&) = delete;
    MessageThreadCalls& operator=(const MessageThreadCalls&) = delete;

    /** Runs fn now when on the message thread or when onScreen is false; else posts it to the
        message thread. Any thread. */
    void Run(bool onScreen, std::function<void()> fn);
    /** From here on posted calls are dropped; waits only while one is running. Any thread. */
    void End();
    /** True on the GUI framework's message thread. */
    static bool IsMessageThread();

private:
    struct Shared {
        std::mutex mutex;   // held while a posted call runs and while the owner ends
        bool alive = true;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace QuorvelanderGUI
