#include "rack_editor/widgets/resting_timer.h"

#include <utility>

namespace kiv::ui {

RestingTimer::RestingTimer(juce::Component& display, int activeMilliseconds, std::function<Look()> look)
    : display_(display),
      activeMilliseconds_(activeMilliseconds),
      look_(std::move(look)),
      hiddenWatch_(display, HiddenWatch::Own::kIgnored, [this] { ShownOrHidden(); }) {
    // A display is made before it is placed in a window: the own timer runs until it rests or
    // finds itself unseen, as before.
    SetBeat(Beat::kOwnTimer);
}

RestingTimer::~RestingTimer() {
    // Only a display still on the frames must go on the message thread: one off the screen has
    // left them already.
    jassert(beat_ != Beat::kFrames || juce::MessageManager::existsAndIsCurrentThread());
    SetBeat(Beat::kNone);
}

void RestingTimer::Wake() {
    stillLooks_ = 0;
    SetBeat(Unseen() ? Beat::kNone : Beat::kOwnTimer);
}

bool RestingTimer::Unseen() const { return display_.getPeer() == nullptr || hiddenWatch_.IsHidden(); }

void RestingTimer::SetBeat(Beat beat) {
    if (beat == Beat::kOwnTimer) {
        if (!isTimerRunning()) startTimer(activeMilliseconds_);
    } else {
        stopTimer();
    }
    if (beat == Beat::kFrames)
        kiv::gui::WindowFrames::Add(this);
    else if (beat_ == Beat::kFrames)
        kiv::gui::WindowFrames::Remove(this);
    beat_ = beat;
}

void RestingTimer::ShownOrHidden() {
    // Taken into a window or out of one, shown or hidden: a display shown looks at once at its
    // own rate (it may have missed what moved meanwhile); one unseen leaves the frames and its
    // timer now, on the message thread, since the racks it sits in may go on another thread.
    if (Unseen())
        SetBeat(Beat::kNone);
    else if (beat_ == Beat::kNone)
        Wake();
}

void RestingTimer::TimerBeat() {
    const Look look = look_ ? look_() : Look::kStill;
    if (look == Look::kMoved) {
        stillLooks_ = 0;
        return;
    }
    if (++stillLooks_ < kStillLooksBeforeRest) return;
    SetBeat(Unseen() ? Beat::kNone : Beat::kFrames);
}

void RestingTimer::FrameBeat() {
    if (Unseen()) {
        SetBeat(Beat::kNone);
        return;
    }
    const Look look = look_ ? look_() : Look::kStill;
    if (look == Look::kMoved) Wake();
}

}  // namespace kiv::ui
