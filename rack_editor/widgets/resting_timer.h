// The beat of a display that shows what the engine makes (a scope screen, an analyser): its own
// framework timer at the display's rate while what it shows moves, and the editor's frame clock
// while it rests. Each beat of a framework timer passes through the framework's timer thread,
// which wakes several times to hand one callback to the message thread; a display that only
// looks for new data while nothing plays then costs an open editor nothing beyond its frames.
//
// A look that finds something moving brings the own timer back at once, so what shows while
// sound plays keeps the display's rate. A display that is not in a window, or whose parent is
// hidden, has nothing to look for: it waits, without a beat, until it is shown again.
//
// Message thread only, but for the destructor of a display off the screen (racks that left the
// screen may go on another thread).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "gui/kiv_window_frames.h"
#include "rack_editor/widgets/hidden_watch.h"

namespace kiv::ui {

class RestingTimer : private juce::Timer, private kiv::gui::FrameListener {
public:
    /// What one look for new data found on the display.
    enum class Look { kMoved, kStill };
    /// Where the beat comes from.
    enum class Beat { kOwnTimer, kFrames, kNone };
    /// Looks of the own timer in a row that find nothing moving before the display rests.
    static constexpr int kStillLooksBeforeRest = 10;

    /// Beats every activeMilliseconds through look, which shows what is new on display and says
    /// whether anything on screen moved. The beat starts at once, on the own timer.
    RestingTimer(juce::Component& display, int activeMilliseconds, std::function<Look()> look);
    ~RestingTimer() override;
    RestingTimer(const RestingTimer&) = delete;
    RestingTimer& operator=(const RestingTimer&) = delete;

    /// Something will move (a setting changed outside a look): the own timer beats again.
    void Wake();
    /// Where the beat comes from now.
    Beat GetBeat() const { return beat_; }
    /// One beat of the own timer (the framework calls it; tests may too).
    void TimerBeat();
    /// One frame of the window frames while resting (the frame clock calls it; tests may too).
    void FrameBeat();

private:
    void timerCallback() override { TimerBeat(); }
    void OnWindowFrame() override { FrameBeat(); }
    // Neither timer nor frames while the display cannot be seen.
    bool Unseen() const;
    void SetBeat(Beat beat);
    void ShownOrHidden();

    juce::Component& display_;
    const int activeMilliseconds_;
    std::function<Look()> look_;
    Beat beat_ = Beat::kNone;
    int stillLooks_ = 0;
    HiddenWatch hiddenWatch_;
};

}  // namespace kiv::ui
