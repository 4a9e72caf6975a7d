#include "gui/kiv_gui_thread.h"

// The window-system object tells whether the framework has made its desktop yet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "gui/kiv_x11_atoms.h"
#include "platform/kiv_gui_system.h"

namespace kiv::gui {

namespace {

// The framework's desktop makes the window-system object as it is built, and both live until
// the framework shuts down: without that object no desktop exists. Message thread.
bool DesktopMayExist() { return juce::XWindowSystem::getInstanceWithoutCreating() != nullptr; }

// The message thread of the framework. Started and stopped only through the GUI library
// lifetime, which serialises the two.
class MessageThread {
public:
    void Start() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (running_) return;
        ready_ = false;
        thread_ = std::thread([this] { Run(); });
        started_.wait(guard, [this] { return ready_; });
        running_ = true;
    }

    void Stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!running_) return;
            running_ = false;
            thread = std::move(thread_);
        }
        // The stop is asked of the message thread itself: stopping from here would post the
        // quit and then write into the manager, which the thread may have deleted by then.
        juce::MessageManager::callAsync([] {
            if (auto* mm = juce::MessageManager::getInstanceWithoutCreating()) mm->stopDispatchLoop();
        });
        // The last use can go on the message thread itself (a root deleted from a callback):
        // the loop then ends after this call returns and nobody waits for it.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }

    bool Running() {
        std::lock_guard<std::mutex> guard(mutex_);
        return running_;
    }

private:
    void Run() {
        EnsureWindowManagerAtoms();   // a bare X server would end the host at the first window
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ready_ = true;
        }
        started_.notify_all();
        juce::MessageManager::getInstance()->runDispatchLoop();
        // Without a desktop there is no default look to reset, and making one here would cost
        // the last instance's close a display connection and a desktop-theme query.
        if (DesktopMayExist()) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::shutdownJuce_GUI();
    }

    std::mutex mutex_;
    std::condition_variable started_;
    std::thread thread_;
    bool ready_ = false;
    bool running_ = false;
};

// The global scale of a desktop the framework makes afresh.
constexpr float kFreshDesktopScale = 1.0f;

MessageThread& TheMessageThread() {
    static MessageThread* thread = new MessageThread();   // outlives static destruction
    return *thread;
}

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

void ReadScreenPixelDensity(float* x, float* y) {
    *x = *y = 96.0f;
    if (!HasDisplay()) return;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        if (display->dpi > 0.0) *x = *y = float(display->dpi);
    }
}

void InstallGUIFrameworkHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        GUIFrameworkHooks hooks;
        hooks.initialise = [] { TheMessageThread().Start(); };
        hooks.shutdown = [] { TheMessageThread().Stop(); };
        hooks.setDesktopScale = [](float scale) {
            CallOnMessageThread([scale] {
                // Only this hook sets the global scale, so a desktop made later starts at the fresh
                // scale anyway. Making one now just to set that scale would cost every engine start
                // a display connection and a desktop-theme query (a child process), which a host
                // without an editor never needs.
                if (scale == kFreshDesktopScale && !DesktopMayExist()) return;
                juce::Desktop::getInstance().setGlobalScaleFactor(scale);
            });
        };
        hooks.pixelDensity = [](float* x, float* y) {
            *x = *y = 96.0f;
            CallOnMessageThread([x, y] { ReadScreenPixelDensity(x, y); });
        };
        SetGUIFrameworkHooks(std::move(hooks));
    });
}

bool IsMessageThread() {
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm && mm->isThisTheMessageThread();
}

bool CallOnMessageThread(const std::function<void()>& fn) {
    if (IsMessageThread()) {
        fn();
        return true;
    }
    if (!TheMessageThread().Running()) return false;
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool ran = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    // Signals when the posted message goes, run or dropped by a loop that is ending.
    std::shared_ptr<void> completion(nullptr, [call](void*) {
        std::lock_guard<std::mutex> guard(call->mutex);
        call->finished = true;
        call->done.notify_all();
    });
    const bool posted = juce::MessageManager::callAsync([call, completion, &fn] {
        call->ran = true;
        try {
            fn();
        } catch (...) {
            call->error = std::current_exception();
        }
    });
    completion.reset();
    if (!posted) return false;
    std::unique_lock<std::mutex> guard(call->mutex);
    call->done.wait(guard, [&] { return call->finished; });
    if (call->error) std::rethrow_exception(call->error);
    return call->ran;
}

}  // namespace kiv::gui
