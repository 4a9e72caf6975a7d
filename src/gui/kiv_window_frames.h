// The frames of the editor's windows: one clock on the message thread that, 30 times a second,
// runs what follows the frames (script timers, the rack view's tick) and then flushes every
// window's pending repaints. A second after the last repaint asked in the windows it watches, it
// slows to 10 frames a second until the next one: what follows the frames only looks for changes
// then (a LED the engine lights, a knob under automation), and the first it finds brings the full
// rate back.
//
// The framework gives each window a flush timer of its own. Each of its beats passes through the
// framework's timer thread, which wakes four or five times to hand one callback to the message
// thread; at 30 Hz that thread alone took more CPU than all the work the frames do. This clock is
// a timer descriptor the message loop watches, so a frame wakes the message thread once and
// nothing else, and it stops when no window and no listener is left. While it runs, windows made
// get the framework's flush at kFrameworkFlushHz only, as a backstop; while it is stopped, at
// the frame rate.
//
// Message thread only, but for Wake.
#pragma once

#include <cstdint>

namespace juce {
class Component;
}

namespace kiv::gui {

/** Something run once per frame while it is added to the window frames. */
class FrameListener {
public:
    virtual ~FrameListener() = default;
    /** One frame, on the message thread, before the windows flush their repaints. */
    virtual void OnWindowFrame() = 0;
};

/** The shared frame clock of every window of the process. Message thread only. */
class WindowFrames {
public:
    /** Frames per second while something changes on screen (the editor animates at 30 Hz at
     *  most). */
    static constexpr int kFramesPerSecond = 30;
    /** Frames per second while nothing does. */
    static constexpr int kQuietFramesPerSecond = 10;
    /** Frames at the full rate without a repaint before the clock slows down. */
    static constexpr int kFramesBeforeQuiet = kFramesPerSecond;
    /** Rate of the framework's own per-window flush of windows made while the clock runs (the
     *  lowest rate it takes). */
    static constexpr double kFrameworkFlushHz = 1.0;

    /** Starts the clock: call before a window is put on the desktop, so that the framework's
     *  flush of that window is the slow one. */
    static void WindowOpening();

    /** Hears the repaints asked anywhere inside `window`, a component that is or will be a window
     *  on the desktop (it takes the component's cached image, which a window never paints
     *  through), and the pointer's moves and clicks there. Shown windows not watched keep the
     *  clock at the full rate. Message thread. */
    static void WatchRepaints(juce::Component& window);
    /** Something on screen changes: frames come at the full rate again, the next one at most a
     *  full-rate period after the last. Any thread (off the message thread, from the next frame
     *  on). */
    static void Wake();

    /** Runs listener on every frame from now on (a listener added twice runs once); starts the
     *  clock. */
    static void Add(FrameListener* listener);
    /** Stops running listener; safe from inside a frame, and for a listener never added. */
    static void Remove(FrameListener* listener);
    /** True while listener is added. */
    static bool Contains(const FrameListener* listener);

    /** True while the clock runs (it stops at a frame that finds no window and no listener). */
    static bool Running();
    /** Stops the clock now when it finds no window and no listener, instead of at its next frame:
     *  a window's close calls this (message thread, outside the clock's own frame), so that the
     *  clock's stop, its post and the message loop's new list of descriptors are the close's work
     *  and not that of whatever the host calls next (an instance's close, which allocates nothing). */
    static void StopIfNothingLeft();
    /** True while the clock runs at the quiet rate. */
    static bool Quiet();
    /** Frames run since the process started (for tests and benchmarks). */
    static std::uint64_t FramesRun();
};

}  // namespace kiv::gui
