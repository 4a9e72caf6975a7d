#include "gui/kiv_gui_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

// The window-system object tells whether the framework has made its desktop yet.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's descriptors, for a host run loop to watch (declared, not exported, by its module).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gui/kiv_desktop_density.h"
#include "gui/kiv_host_run_loop.h"
#include "gui/kiv_x11_atoms.h"
#include "gui/kiv_x_connection_loss.h"
#include "gui/kiv_x_error_handler.h"
#include "platform/kiv_allocation_reserve.h"
#include "platform/kiv_entry_guard.h"
#include "platform/kiv_gui_system.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_stdio_slots.h"

namespace kiv::gui {

// The message thread's list of prepared calls is made of the calls themselves.
struct PreparedCallList {
    static PreparedMessageThreadCall*& Next(PreparedMessageThreadCall& call) { return call.next_; }
    static bool& Done(PreparedMessageThreadCall& call) { return call.done_; }
    static bool& Ran(PreparedMessageThreadCall& call) { return call.ran_; }
    static void Invoke(PreparedMessageThreadCall& call) noexcept {
        GuardEntryVoid("a prepared call of the editor's thread", [&call] { call.fn_(call.context_); });
    }
};

namespace {

// The framework's desktop makes the window-system object as it is built, and both live until
// the framework shuts down: without that object no desktop exists. Message thread.
bool DesktopMayExist() { return juce::XWindowSystem::getInstanceWithoutCreating() != nullptr; }

bool HasDisplay();
void WakeTheMessageThread();

// Runs the handler of every descriptor the framework watches once, ready or not. Each handler
// reads only what is there (the message queue counts its wake-up bytes, the display asks the
// connection first), so nothing blocks; it catches events a library read ahead into its own
// buffer, which no readiness ever announces. Message thread.
void SweepFrameworkDescriptors() {
    for (int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

// The thread that holds the message-thread role: once the connection is lost, its descriptor,
// which stays readable for good, is no longer watched by the loops; everything else of the
// framework's that reaches for the connection returns at once.
void WindDownLostConnection() {
    const int descriptor = TakeLostXConnectionDescriptor();
    if (descriptor >= 0) juce::LinuxEventLoop::unregisterFdCallback(descriptor);
}

// Set once an application's own loop holds the message-thread role (AdoptApplicationMessageThread).
std::atomic<bool> gApplicationLoopAdopted{false};

// Set once a message thread was started in this library.
std::atomic<bool> gMessageThreadStarted{false};

// The message thread of the framework. Started and stopped only through the GUI library
// lifetime, which serialises the two. A host run loop may borrow the message-thread role from
// it (Park) and hand it back (Resume); meanwhile it sleeps inside a message, never dispatching.
class MessageThread {
public:
    MessageThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    // Only when the library is unloaded: the last instance has stopped the thread by then.
    ~MessageThread() {
        if (wake_ >= 0) ::close(wake_);
    }

    void Start() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (running_ || adopted_) {
            running_ = true;
            return;
        }
        ready_ = false;
        stopAsked_ = false;
        phase_ = Phase::kDispatching;
        startFailed_ = false;
        gMessageThreadStarted.store(true);
        thread_ = std::thread([this] { Run(); });
        changed_.wait(guard, [this] { return ready_; });
        if (startFailed_) {
            std::thread failed = std::move(thread_);
            guard.unlock();
            failed.join();
            throw std::runtime_error("the editor's message thread could not start");
        }
        running_ = true;
    }

    // The stopping thread touches nothing of the framework: it sets a flag and writes to a
    // descriptor of this object, which is never deleted, and the message thread asks its own
    // loop to stop. Posting the stop through the framework's queue instead leaves the poster
    // inside the queue (relocking its lock after the wake-up write) while the message thread
    // may already have run the stop and deleted the queue.
    void Stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!running_) return;
            running_ = false;
            // The application's loop is the application's to end.
            if (adopted_) return;
            stopAsked_ = true;
            thread = std::move(thread_);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        // The last use can go on the message thread itself (a root deleted from a callback):
        // the loop then ends after this call returns and nobody waits for it, so the library
        // stays mapped for good rather than be unloaded under it.
        if (thread.get_id() == std::this_thread::get_id()) {
            KeepLibraryMapped();
            thread.detach();
        } else {
            thread.join();
        }
    }

    bool StopAsked() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stopAsked_;
    }

    // Any thread but the message thread: hands the call to the running thread through the list
    // and the wake-up descriptor, and waits until it ran or the thread ended without it. Allocates
    // nothing. False when the thread does not run it.
    bool Post(PreparedMessageThreadCall& call) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!running_ || adopted_ || exitAsked_) return false;
        PreparedCallList::Next(call) = nullptr;
        PreparedCallList::Done(call) = false;
        PreparedCallList::Ran(call) = false;
        if (callsTail_) PreparedCallList::Next(*callsTail_) = &call;
        else callsHead_ = &call;
        callsTail_ = &call;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        changed_.wait(guard, [&call] { return PreparedCallList::Done(call); });
        return PreparedCallList::Ran(call);
    }

    // Any thread: the loop looks round (OnWake) without being asked to stop.
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }

    // False from the process's exit on: nothing waits on the thread any more.
    bool Running() {
        std::lock_guard<std::mutex> guard(mutex_);
        return running_ && !exitAsked_;
    }

    // The exiting thread, from an exit handler: a host may call exit() with instances open, and
    // exit() then destroys the framework's statics (its string pool first among them) while this
    // thread would go on using them. The thread stops between two messages and sleeps there until
    // the process ends; a message that does not end within the wait is left running.
    void ParkForExit() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!running_ || adopted_ || exitAsked_ || thread_.get_id() == std::this_thread::get_id()) return;
        exitAsked_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        changed_.wait_for(guard, std::chrono::milliseconds(kExitParkWaitMilliseconds), [this] { return exitParked_; });
    }

    // The application's own loop holds the role from now on (see AdoptApplicationMessageThread).
    void Adopt() {
        std::lock_guard<std::mutex> guard(mutex_);
        adopted_ = true;
    }

    // Host UI thread: asks the thread to stop dispatching and returns once it sleeps. It sleeps
    // inside a message, so a modal loop it may be running stops too. False when it is not running.
    bool Park() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!running_ || adopted_ || phase_ != Phase::kDispatching) return false;
            phase_ = Phase::kParkAsked;
        }
        const bool posted = juce::MessageManager::callAsync([this] { SleepWhileParked(); });
        std::unique_lock<std::mutex> guard(mutex_);
        if (!posted) {
            phase_ = Phase::kDispatching;
            return false;
        }
        changed_.wait(guard, [this] { return phase_ == Phase::kParked; });
        return true;
    }

    // Host UI thread, after its last dispatch: the thread takes the role back; returns once it
    // has, so the two never run messages at the same time.
    void Resume() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (phase_ != Phase::kParked) return;
        phase_ = Phase::kResuming;
        changed_.notify_all();
        changed_.wait(guard, [this] { return phase_ == Phase::kDispatching; });
    }

private:
    enum class Phase { kDispatching, kParkAsked, kParked, kResuming };

    // Without readiness the loop still looks round now and then, as the framework's own loop does.
    static constexpr int kIdleWakeMilliseconds = 2000;
    // How long the process's exit waits for the message in hand to end.
    static constexpr int kExitParkWaitMilliseconds = 2000;

    // The name tools that count each thread's wake-ups know it by.
    static constexpr const char* kThreadName = "kiv messages";

    void Run() {
        pthread_setname_np(pthread_self(), kThreadName);
        bool started = false;
        bool framework = false;
        try {
            {
                // A host that closed its standard descriptors would have the window system's
                // connections take them: that connection is made here, above 0-2, while they are held.
                const StdioSlotsHeld held;
                EnsureWindowManagerAtoms();   // a bare X server would end the host at the first window
                // Inside a plug-in the framework installs no X error handler: Xlib's default one
                // would end the host at the first request the server refuses.
                InstallXErrorHandler();
                juce::initialiseJuce_GUI();
                framework = true;
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                if (held.Any() && HasDisplay()) {
                    juce::XWindowSystem::getInstance();
                    // The desktop, made for the first editor, asks a helper program for the
                    // desktop's theme through a pipe as it is made: made here, the pipe stays above 0-2.
                    juce::Desktop::getInstance();
                }
            }
            // Told from now on when the framework's descriptors change (see RefreshWatched); the
            // framework's run loop, which holds it, goes with the framework's shutdown.
            descriptorsChanged_.changed.store(true);
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(descriptorsChanged_);
            // What the framework watches so far is its message queue: a prepared call lets what
            // was posted there before it run first.
            queueFdCount_ = 0;
            for (int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (queueFdCount_ < kMostQueueFds) queueFds_[queueFdCount_++] = fd;
            // Watched by the framework's loop too, so that a modal loop running on this thread
            // ends as well.
            juce::LinuxEventLoop::registerFdCallback(wake_, [this](int fd) { OnWake(fd, false); });
            SetXConnectionLossNotice(&WakeTheMessageThread);
            started = true;
        } catch (...) {
            // Out of memory as the framework starts: the instance that started it is refused.
            if (framework) GuardEntryVoid("the editor's message thread", [] { juce::shutdownJuce_GUI(); });
            GuardEntryVoid("the editor's message thread", [] { RemoveXErrorHandler(); });
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ready_ = true;
            startFailed_ = !started;
        }
        changed_.notify_all();
        if (!started) {
            DropPreparedCalls();
            return;
        }
        DispatchUntilStopped();
        // The framework's shutdown copies its lists into arrays that a failed allocation would
        // leave null and write to anyway; in the teardown even the last try finds memory.
        const ScopedAllocationTeardown teardown;
        GuardEntryVoid("the editor's message thread", [this] {
            juce::LinuxEventLoop::unregisterFdCallback(wake_);
            // Without a desktop there is no default look to reset, and making one here would cost
            // the last instance's close a display connection and a desktop-theme query.
            if (DesktopMayExist()) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
            juce::shutdownJuce_GUI();
            // A lost connection went with the framework; the next start's is a new one.
            ForgetXConnection();
        });
        // The handler lives in this library, which the host may unload once the last instance
        // has gone.
        GuardEntryVoid("the editor's message thread", [] { RemoveXErrorHandler(); });
        DropPreparedCalls();
    }

    // Whichever thread holds the message-thread role, woken through the descriptor: the messages
    // posted to the framework's queue so far run first (a prepared call may end what they still
    // use), then each prepared call, one after the other.
    void RunPreparedCalls() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!callsHead_) return;
        }
        for (int i = 0; i < queueFdCount_; ++i) juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(queueFds_[i]);
        for (;;) {
            PreparedMessageThreadCall* call;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                call = callsHead_;
                if (!call) return;
                callsHead_ = PreparedCallList::Next(*call);
                if (!callsHead_) callsTail_ = nullptr;
            }
            PreparedCallList::Invoke(*call);
            {
                // The poster may go (and its call with it) as soon as it sees this.
                std::lock_guard<std::mutex> guard(mutex_);
                PreparedCallList::Ran(*call) = true;
                PreparedCallList::Done(*call) = true;
            }
            changed_.notify_all();
        }
    }

    // The thread ends: calls still listed are not run, and their posters stop waiting.
    void DropPreparedCalls() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (PreparedMessageThreadCall* call = callsHead_; call;) {
                PreparedMessageThreadCall* next = PreparedCallList::Next(*call);
                PreparedCallList::Done(*call) = true;
                call = next;
            }
            callsHead_ = callsTail_ = nullptr;
        }
        changed_.notify_all();
    }

    // The framework's loop, except that each ready descriptor's handler is run directly: the
    // framework's own dispatch keeps its batch of handlers in one shared list, which a host
    // thread dispatching while this thread sleeps inside one of them would overwrite.
    void DispatchUntilStopped() {
        auto* mm = juce::MessageManager::getInstance();
        std::vector<pollfd> watched;
        // The stop asked ends the loop by itself too: the framework's own stop message needs
        // memory that may not be there.
        while (!mm->hasStopMessageBeenSent() && !StopAsked()) {
            // A handler that throws (memory running out inside a message) loses its message,
            // never the thread: an exception leaving the thread would end the host's process.
            GuardEntryVoid("a message of the editor's thread", [&] {
                WatchFrameworkConnection();
                RefreshWatched(watched);
                if (::poll(watched.data(), nfds_t(watched.size()), kIdleWakeMilliseconds) <= 0) return;
                for (const pollfd& entry : watched)
                    if (entry.revents != 0) Dispatch(entry.fd);
            });
        }
        // What was posted before the stop still runs.
        GuardEntryVoid("a message of the editor's thread", [&] {
            RefreshWatched(watched);
            for (const pollfd& entry : watched) Dispatch(entry.fd);
        });
    }

    // The descriptors the framework watches, asked for again only once its list has changed:
    // each asking makes a new list, and a loop that goes round without allocating is what an
    // instance's close waits on when memory may have run out. Message thread.
    void RefreshWatched(std::vector<pollfd>& watched) {
        if (!descriptorsChanged_.changed.exchange(false)) return;
        try {
            const std::vector<int> fds = juce::LinuxEventLoopInternal::getRegisteredFds();
            watched.clear();
            for (int fd : fds) watched.push_back({fd, POLLIN, 0});
        } catch (...) {
            descriptorsChanged_.changed.store(true);   // asked again on the next round
            throw;
        }
    }

    // This loop's own dispatch of one descriptor: the wake-up is handled here, without the
    // framework's loop around it (see OnWake).
    void Dispatch(int fd) {
        if (fd == wake_) OnWake(fd, true);
        else juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
    }

    // Message thread: the wake-up descriptor was written; a stop asked ends the loops, and the
    // process's exit stops the thread here for good. From this thread's own loop (fromOwnLoop),
    // which ends by itself once the stop is asked, the framework is not asked to stop as well:
    // its stop message is a post to its queue, which writes through the null of an allocation
    // that failed. Only a framework loop running inside a message (a modal one) needs it.
    void OnWake(int fd, bool fromOwnLoop) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
        RunPreparedCalls();
        // A modal loop of the framework's on this thread comes here too.
        WindDownLostConnection();
        bool stop;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            if (exitAsked_) {
                exitParked_ = true;
                changed_.notify_all();
                for (;;) changed_.wait(guard);
            }
            stop = stopAsked_;
        }
        if (!stop || fromOwnLoop) return;
        auto* mm = juce::MessageManager::getInstance();
        if (!mm->hasStopMessageBeenSent()) mm->stopDispatchLoop();
    }

    // Message thread: the role goes to a host thread until Resume.
    void SleepWhileParked() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (phase_ != Phase::kParkAsked) return;
        phase_ = Phase::kParked;
        changed_.notify_all();
        changed_.wait(guard, [this] { return phase_ == Phase::kResuming; });
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        phase_ = Phase::kDispatching;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool ready_ = false;
    bool running_ = false;
    bool adopted_ = false;   // an application loop, not this thread, dispatches
    bool stopAsked_ = false;   // Stop was called for the running thread
    bool startFailed_ = false; // the thread could not start the framework and has ended
    bool exitAsked_ = false;   // the process is exiting: the thread is to stop for good
    bool exitParked_ = false;  // the thread has stopped for the exit
    Phase phase_ = Phase::kDispatching;
    const int wake_;           // eventfd: Stop's wake-up of the loop; lives as long as the library
    // Prepared calls waiting for the thread, in the order they came (under mutex_).
    PreparedMessageThreadCall* callsHead_ = nullptr;
    PreparedMessageThreadCall* callsTail_ = nullptr;
    // Set (from any thread) whenever the framework adds or removes a descriptor.
    struct DescriptorsChanged final : juce::LinuxEventLoopInternal::Listener {
        std::atomic<bool> changed{true};
        void fdCallbacksChanged() override { changed.store(true); }
    };
    DescriptorsChanged descriptorsChanged_;
    // The framework's message queue's descriptors, found as the thread starts it.
    static constexpr int kMostQueueFds = 4;
    int queueFds_[kMostQueueFds] = {};
    int queueFdCount_ = 0;
};

// The global scale of a desktop the framework makes afresh.
constexpr float kFreshDesktopScale = 1.0f;

MessageThread& TheMessageThread() {
    // Outlives static destruction at exit.
    static FreedWithLibrary<MessageThread> thread(new MessageThread());
    return *thread;
}

void WakeTheMessageThread() { TheMessageThread().Wake(); }

// The framework driven by host run loops. Its lists live on the host's UI thread (the thread
// that attached the first loop); the mutex guards what other threads read.
class HostDrive : private juce::LinuxEventLoopInternal::Listener {
public:
    bool Attach(const HostRunLoopCalls& calls) {
        if (!calls.context || !calls.addFdHandler || !calls.removeFdHandler || !calls.addTimer || !calls.removeTimer)
            return false;
        if (!TheMessageThread().Running()) return false;
        if (Active()) {
            if (!OnHostThread()) return false;
            if (Find(calls.context) != loops_.end()) return true;
            loops_.push_back(calls);
            releasePending_ = false;
            if (loops_.size() == 1) StartWatching();
            return true;
        }
        if (!TheMessageThread().Park()) return false;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hostThread_ = std::this_thread::get_id();
            active_ = true;
        }
        loops_.push_back(calls);
        StartWatching();
        return true;
    }

    void Detach(void* context) {
        if (!Active() || !OnHostThread()) return;
        const auto found = Find(context);
        if (found == loops_.end()) return;
        const bool carrier = found == loops_.begin();
        if (carrier) UnregisterAll();
        loops_.erase(found);
        if (!loops_.empty()) {
            if (carrier) RegisterAll();
            return;
        }
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        // Inside one of our handlers the framework is still dispatching on this thread: the role
        // goes back when the outermost handler returns.
        if (depth_ > 0) releasePending_ = true;
        else Release();
    }

    // The library stops while loops are still attached (a host that ended an instance without
    // removing its view): every registration goes and the own thread gets the role back for
    // its shutdown.
    void ReleaseAll() {
        if (!Active()) return;
        if (!loops_.empty()) {
            UnregisterAll();
            loops_.clear();
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        }
        Release();
    }

    GUIDriver Driver() {
        if (!TheMessageThread().Running()) return GUIDriver::kNotRunning;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!active_) return GUIDriver::kOwnThread;
        return hostThread_ == std::this_thread::get_id() ? GUIDriver::kHostRunLoopHere : GUIDriver::kHostRunLoopElsewhere;
    }

private:
    using Handle = HostRunLoopCalls::Handle;
    // The host loop's timer: looks round for events that no descriptor announces.
    static constexpr uint32_t kSweepMilliseconds = 25;

    bool Active() {
        std::lock_guard<std::mutex> guard(mutex_);
        return active_;
    }

    bool OnHostThread() {
        std::lock_guard<std::mutex> guard(mutex_);
        return active_ && hostThread_ == std::this_thread::get_id();
    }

    std::vector<HostRunLoopCalls>::iterator Find(void* context) {
        return std::find_if(loops_.begin(), loops_.end(), [context](const HostRunLoopCalls& c) { return c.context == context; });
    }

    void StartWatching() {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
        RegisterAll();
    }

    // Host thread: every descriptor of the framework and the sweep timer, on the first loop.
    void RegisterAll() {
        SyncDescriptors();
        const HostRunLoopCalls& loop = loops_.front();
        timer_ = loop.addTimer(loop.context, kSweepMilliseconds, &OnTimer, this);
    }

    void UnregisterAll() {
        const HostRunLoopCalls& loop = loops_.front();
        for (const auto& [fd, handle] : handles_) loop.removeFdHandler(loop.context, handle);
        handles_.clear();
        if (timer_) loop.removeTimer(loop.context, timer_);
        timer_ = 0;
    }

    // Host thread: the registrations follow the framework's descriptors.
    void SyncDescriptors() {
        if (loops_.empty()) return;
        const HostRunLoopCalls& loop = loops_.front();
        const std::vector<int> current = juce::LinuxEventLoopInternal::getRegisteredFds();
        for (auto it = handles_.begin(); it != handles_.end();) {
            if (std::find(current.begin(), current.end(), it->first) != current.end()) {
                ++it;
                continue;
            }
            loop.removeFdHandler(loop.context, it->second);
            it = handles_.erase(it);
        }
        for (int fd : current) {
            if (handles_.count(fd)) continue;
            if (const Handle handle = loop.addFdHandler(loop.context, fd, &OnFdReady, this)) handles_[fd] = handle;
        }
    }

    // The framework adds or removes a descriptor, normally on the message thread; from another
    // thread the host loop is reached through a message.
    void fdCallbacksChanged() override {
        if (OnHostThread()) {
            SyncDescriptors();
            return;
        }
        juce::MessageManager::callAsync([this] {
            if (OnHostThread()) SyncDescriptors();
        });
    }

    void Release() {
        releasePending_ = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            active_ = false;
            hostThread_ = std::thread::id();
        }
        TheMessageThread().Resume();
    }

    // Counts the host's calls into the framework, so a loop detached from inside one hands the
    // role back only when the last returns.
    class Entered {
    public:
        explicit Entered(HostDrive& drive) : drive_(drive) { ++drive_.depth_; }
        ~Entered() {
            if (--drive_.depth_ == 0 && drive_.releasePending_) drive_.Release();
        }

    private:
        HostDrive& drive_;
    };

    static void OnFdReady(void* self, int fd) {
        auto& drive = *static_cast<HostDrive*>(self);
        if (!drive.OnHostThread()) return;
        Entered entered(drive);
        WatchFrameworkConnection();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
        WindDownLostConnection();
    }

    static void OnTimer(void* self) {
        auto& drive = *static_cast<HostDrive*>(self);
        if (!drive.OnHostThread()) return;
        Entered entered(drive);
        WatchFrameworkConnection();
        SweepFrameworkDescriptors();
        WindDownLostConnection();
    }

    std::mutex mutex_;
    bool active_ = false;
    std::thread::id hostThread_;
    std::vector<HostRunLoopCalls> loops_;   // the first carries the registrations
    std::map<int, Handle> handles_;         // framework descriptor -> the first loop's handle
    Handle timer_ = 0;
    int depth_ = 0;
    bool releasePending_ = false;
};

HostDrive& TheHostDrive() {
    // Outlives static destruction at exit.
    static FreedWithLibrary<HostDrive> drive(new HostDrive());
    return *drive;
}

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

void WatchFrameworkConnection() {
    // A program of its own (the standalone) ends with its connection, by its own handler.
    if (gApplicationLoopAdopted.load()) return;
    if (const auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        WatchXConnection(windowSystem->getDisplay());
}

void ReadScreenPixelDensity(float* x, float* y) {
    *x = *y = 96.0f;
    if (!HasDisplay()) return;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        // The server gives its size in whole millimetres: the fraction that leaves in the density
        // (191.9 for a screen set to 192) is not the screen's.
        if (display->dpi > 0.0) *x = *y = float(std::round(display->dpi));
    }
}

void InstallGUIFrameworkHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        GUIFrameworkHooks hooks;
        // What the shutdown hook touches is made here: the last instance's close allocates nothing.
        hooks.initialise = [] {
            TheHostDrive();
            TheMessageThread().Start();
        };
        hooks.shutdown = [] {
            TheHostDrive().ReleaseAll();
            TheMessageThread().Stop();
        };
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
            CallOnMessageThread([x, y] {
                ReadScreenPixelDensity(x, y);
                // The first start makes the connection here, inside a message that others may
                // follow before the loop looks round again.
                WatchFrameworkConnection();
            });
        };
        hooks.desktopDensity = [] {
            float dpi = 0.0f;
            CallOnMessageThread([&dpi] {
                dpi = ReadDesktopDensity();
                WatchFrameworkConnection();
            });
            return dpi;
        };
        SetGUIFrameworkHooks(std::move(hooks));
    });
}

void AdoptApplicationMessageThread() {
    jassert(juce::MessageManager::getInstance()->isThisTheMessageThread());
    EnsureWindowManagerAtoms();
    // The framework installs a handler of its own in a program when it makes its window system;
    // it says nothing, and a window of ours that the server reports gone would still be drawn
    // into. Made first, so ours replaces it.
    if (HasDisplay()) juce::XWindowSystem::getInstance();
    InstallXErrorHandler();
    gApplicationLoopAdopted.store(true);
    TheMessageThread().Adopt();
}

void StopMessageThreadForExit() {
    // Nothing to stop, and nothing to make now, in a process where the thread never ran.
    if (gMessageThreadStarted.load()) TheMessageThread().ParkForExit();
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

bool PreparedMessageThreadCall::Run() noexcept {
    if (IsMessageThread()) {
        PreparedCallList::Invoke(*this);
        return true;
    }
    // An application's loop has only the framework's queue to take calls; a process where no
    // thread was started has nothing to run them.
    if (gApplicationLoopAdopted.load())
        return GuardEntry("a prepared call of the editor's thread", false,
                          [this] { return CallOnMessageThread([this] { fn_(context_); }); });
    if (!gMessageThreadStarted.load()) return false;
    return TheMessageThread().Post(*this);
}

bool AttachHostRunLoop(const HostRunLoopCalls& calls) { return TheHostDrive().Attach(calls); }

void DetachHostRunLoop(void* context) { TheHostDrive().Detach(context); }

GUIDriver CurrentGUIDriver() { return TheHostDrive().Driver(); }

}  // namespace kiv::gui
