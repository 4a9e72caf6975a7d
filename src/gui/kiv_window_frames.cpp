#include "gui/kiv_window_frames.h"

#include <sys/timerfd.h>
#include <unistd.h>

// The window-system object, whose count of a window's images still on their way to the screen
// holds back that window's next paint.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's descriptors, to run its display handler (declared, not exported, by its module).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "platform/kiv_allocation_reserve.h"
#include "platform/kiv_library_unload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace kiv::gui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kFramePeriod{1000000000L / WindowFrames::kFramesPerSecond};
constexpr std::chrono::nanoseconds kQuietFramePeriod{1000000000L / WindowFrames::kQuietFramesPerSecond};

std::uint64_t gFramesRun = 0;

// True while the process is out of memory: the library's reserve was spent and cannot be taken
// again (asked each frame, so frames go on as soon as it can). Programs without a reserve are
// never out.
bool OutOfMemory() {
    if (!kiv_allocation_reserve_held || kiv_allocation_reserve_held()) return false;
    return !kiv_allocation_reserve_refill || !kiv_allocation_reserve_refill();
}
// A repaint was asked in a watched window since the last frame looked (any thread).
std::atomic<bool> gRepaintAsked{false};

// The framework reads a display's refresh rate as each window gets its native peer (and again
// when its bounds change) and flushes that window from a timer of that rate (100 Hz where the X
// server reports none, as virtual servers do). The display list is the framework's own object,
// only handed out as const.
void SetFrameworkFlushRate(double hz) {
    auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    for (auto& display : displays.displays)
        if (!display.verticalFrequencyHz || *display.verticalFrequencyHz > hz ||
            *display.verticalFrequencyHz == WindowFrames::kFrameworkFlushHz)
            display.verticalFrequencyHz = hz;
}

// Hears every repaint asked inside the window it is set on: a child's repaint reaches each of
// its parents' cached images on its way to the window. It caches nothing: a window's own
// component is painted directly, never through its image, and one put inside another component
// paints as if it had none.
class RepaintWatch : public juce::CachedComponentImage {
public:
    explicit RepaintWatch(juce::Component& owner) : owner_(owner) {}
    void paint(juce::Graphics& g) override { owner_.paintEntireComponent(g, false); }
    bool invalidateAll() override {
        WindowFrames::Wake();
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override {
        WindowFrames::Wake();
        return true;
    }
    void releaseResources() override {}

private:
    juce::Component& owner_;
};

// Wakes the frames on the pointer's moves and clicks inside a watched window: a click may open a
// window whose repaints are not heard (a menu), which should not wait for a quiet frame to show.
class PointerWake : public juce::MouseListener {
public:
    static PointerWake& Instance() {
        // Outlives every window it is added to.
        static kiv::FreedWithLibrary<PointerWake> wake(new PointerWake());
        return *wake;
    }
    void mouseMove(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseEnter(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseExit(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseDown(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseDrag(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseUp(const juce::MouseEvent&) override { WindowFrames::Wake(); }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { WindowFrames::Wake(); }
};

// The clock: a timer descriptor the message loop watches from the first frames wanted on. It goes with
// the framework (before the message loop it is registered with), and a later start of the
// framework makes a new one.
class FrameClock : private juce::DeletedAtShutdown {
public:
    static FrameClock* Instance(bool create) {
        if (!instance_ && create) instance_ = new FrameClock();
        return instance_;
    }

    ~FrameClock() override {
        // The framework is going down: its display list may be gone already.
        Stop(false);
        if (registered_) juce::LinuxEventLoop::unregisterFdCallback(fd_);
        if (fd_ >= 0) ::close(fd_);
        instance_ = nullptr;
    }

    void Add(FrameListener* listener) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
            listeners_.push_back(listener);
        Start();
    }

    void Remove(const FrameListener* listener) {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    }

    bool Contains(const FrameListener* listener) const {
        return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
    }

    bool Running() const { return running_; }
    // From outside a frame; a stop the last frame posted finds the clock stopped already.
    void StopNowIfNothingLeft() {
        if (NothingLeft()) Stop();
    }
    bool Quiet() const { return running_ && quiet_; }

    void Start() {
        if (running_ || fd_ < 0) return;
        quiet_ = true;   // so that the pace below is set
        if (!SetPace(false, kFramePeriod)) return;
        if (!registered_) {
            juce::LinuxEventLoop::registerFdCallback(fd_, [this](int) { Frame(); });
            registered_ = true;
        }
        running_ = true;
        framesSinceRepaint_ = 0;
        SetFrameworkFlushRate(WindowFrames::kFrameworkFlushHz);
    }

    // A repaint asked while the frames are slow: the next frame comes one full-rate period after
    // the last, or at once if that is past.
    void Wake() {
        if (!running_ || !quiet_) return;
        const auto due = lastFrame_ + kFramePeriod - Clock::now();
        SetPace(false, std::max<std::chrono::nanoseconds>(due, std::chrono::microseconds(1)));
    }

private:
    FrameClock() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

    // Frames every quiet or full-rate period, the first after `first`.
    bool SetPace(bool quiet, std::chrono::nanoseconds first) {
        if (quiet == quiet_) return true;
        const auto period = quiet ? kQuietFramePeriod : kFramePeriod;
        itimerspec spec{};
        spec.it_interval.tv_sec = time_t(period.count() / 1000000000L);
        spec.it_interval.tv_nsec = long(period.count() % 1000000000L);
        spec.it_value.tv_sec = time_t(first.count() / 1000000000L);
        spec.it_value.tv_nsec = long(first.count() % 1000000000L);
        if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) return false;
        quiet_ = quiet;
        return true;
    }

    bool NothingLeft() const { return listeners_.empty() && juce::ComponentPeer::getNumPeers() == 0; }

    void StopIfNothingLeft() {
        stopPosted_ = false;
        if (NothingLeft()) Stop();
    }

    // Windows made while the clock is stopped flush themselves, at the editor's frame rate.
    void Stop(bool restoreFlushRate = true) {
        if (!running_) return;
        running_ = false;
        // The descriptor stays watched, disarmed: a change of the loop's descriptors has the loop
        // ask the framework for a new list, which is made from the heap, and a stop may come just
        // before an instance's close, which allocates nothing.
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
        if (restoreFlushRate) SetFrameworkFlushRate(WindowFrames::kFramesPerSecond);
    }

    void Frame() {
        // Frames missed while the thread was busy are dropped, not caught up.
        std::uint64_t expirations = 0;
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations || !running_) return;
        ++gFramesRun;
        lastFrame_ = Clock::now();
        // A frame's work (the scripts' frame calls, every window's paint) is thousands of
        // allocations, and the framework writes through the null of one that fails: while memory
        // is out the windows stay as they are, and the sound, the state and the host go on.
        if (OutOfMemory()) {
            if (!outOfMemorySaid_) {
                outOfMemorySaid_ = true;
                std::fputs("The editor stops drawing: the host's process is out of memory. Sound and settings go on; "
                           "it draws again once memory is free.\n",
                           stderr);
            }
            return;
        }
        outOfMemorySaid_ = false;
        // A listener may remove others, or open a modal loop that runs frames inside this one.
        const std::vector<FrameListener*> listeners = listeners_;
        for (FrameListener* listener : listeners) {
            if (instance_ != this) return;
            if (Contains(listener)) listener->OnWindowFrame();
        }
        if (instance_ != this) return;
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer(i)) Flush(*peer);
        HandleEventsReadAhead();
        if (NothingLeft()) {
            // Stopped from a message rather than from inside this descriptor's own call: a host
            // run loop that carries the descriptor need not take its removal from inside it.
            if (!stopPosted_) {
                stopPosted_ = true;
                juce::MessageManager::callAsync([] {
                    if (auto* clock = Instance(false)) clock->StopIfNothingLeft();
                });
            }
            return;
        }
        // What the listeners did in this frame counts as well: it is painted in the next one.
        framesSinceRepaint_ = gRepaintAsked.exchange(false) ? 0 : framesSinceRepaint_ + 1;
        const bool quiet = framesSinceRepaint_ >= WindowFrames::kFramesBeforeQuiet && !UnwatchedWindowShown();
        SetPace(quiet, quiet ? kQuietFramePeriod : kFramePeriod);
    }

    // Events the display library read ahead while waiting for the reply to another call (the
    // framework asks the window system who has the focus, for one) wait in its own queue, where
    // no readiness of the connection announces them: a dialog's focus-in and the keys typed into
    // it as it opens then waited for the next input. Each frame hands them to the framework.
    static void HandleEventsReadAhead() {
        auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
        if (display == nullptr) return;
        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            queued = juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready);
        }
        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(
                juce::X11Symbols::getInstance()->xConnectionNumber(display));
    }

    // What the framework's own flush does: a window paints again only once the window system has
    // taken its last image, and the notes saying so may already wait in the display library's
    // queue, read ahead by another call, where no readiness of the connection announces them.
    static void Flush(juce::ComponentPeer& peer) {
        if (auto* windows = juce::XWindowSystem::getInstanceWithoutCreating())
            windows->processPendingPaintsForWindow(::Window(peer.getNativeHandle()));
        peer.performAnyPendingRepaintsNow();
    }

    // A shown window whose repaints nobody hears (a menu, a dialog of the framework's) keeps the
    // full rate.
    static bool UnwatchedWindowShown() {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
            auto* peer = juce::ComponentPeer::getPeer(i);
            if (!peer) continue;
            const juce::Component& window = peer->getComponent();
            if (window.isVisible() && !dynamic_cast<RepaintWatch*>(window.getCachedComponentImage())) return true;
        }
        return false;
    }

    static FrameClock* instance_;
    const int fd_;
    bool running_ = false;
    bool registered_ = false;   // the message loop watches the descriptor
    bool stopPosted_ = false;   // a stop waits in the message queue
    bool outOfMemorySaid_ = false;   // the frames stopped for want of memory, and it was said
    bool quiet_ = false;
    int framesSinceRepaint_ = 0;
    Clock::time_point lastFrame_{};
    std::vector<FrameListener*> listeners_;
};

FrameClock* FrameClock::instance_ = nullptr;

}  // namespace

void WindowFrames::WindowOpening() {
    JUCE_ASSERT_MESSAGE_THREAD
    FrameClock::Instance(true)->Start();
}

void WindowFrames::WatchRepaints(juce::Component& window) {
    if (dynamic_cast<RepaintWatch*>(window.getCachedComponentImage())) return;
    window.setCachedComponentImage(new RepaintWatch(window));
    window.addMouseListener(&PointerWake::Instance(), true);
}

void WindowFrames::Wake() {
    gRepaintAsked = true;
    // Off the message thread the next frame, quiet or not, sees the flag.
    if (!juce::MessageManager::existsAndIsCurrentThread()) return;
    if (auto* clock = FrameClock::Instance(false)) clock->Wake();
}

void WindowFrames::Add(FrameListener* listener) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (listener) FrameClock::Instance(true)->Add(listener);
}

void WindowFrames::Remove(FrameListener* listener) {
    if (auto* clock = FrameClock::Instance(false)) clock->Remove(listener);
}

bool WindowFrames::Contains(const FrameListener* listener) {
    const auto* clock = FrameClock::Instance(false);
    return clock && clock->Contains(listener);
}

bool WindowFrames::Running() {
    const auto* clock = FrameClock::Instance(false);
    return clock && clock->Running();
}

void WindowFrames::StopIfNothingLeft() {
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* clock = FrameClock::Instance(false)) clock->StopNowIfNothingLeft();
}

bool WindowFrames::Quiet() {
    const auto* clock = FrameClock::Instance(false);
    return clock && clock->Quiet();
}

std::uint64_t WindowFrames::FramesRun() { return gFramesRun; }

}  // namespace kiv::gui
