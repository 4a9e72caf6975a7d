// The one periodic tick of the rack editor: panel pages and their controls show values the engine
// changes by itself (automation, LEDs, meters) and run small delayed actions from it, instead of
// owning a GUI timer each. The rack system's 33 ms timer ticks every registered page through its
// service provider; each page ticks the controls it holds.
//
// Message thread only.
#pragma once

#include <functional>

namespace QuorvelanderGUI {

class ControlTimer {
public:
    /** Told by a dying timer that it is going; it only records the timer and never calls into it. */
    using UnregisterCallback = std::function<void(ControlTimer* timer)>;

    ControlTimer() = default;
    /** Calls unregisterCallback (when set) with this timer, then drops it. */
    virtual ~ControlTimer();
    ControlTimer(const ControlTimer&) = delete;
    ControlTimer& operator=(const ControlTimer&) = delete;

    /** One tick on the message thread, from whoever registered the timer. */
    virtual void Tick() = 0;

    /** Set by the registrar (never by the timer itself); empty for a timer ticked by its page. */
    UnregisterCallback unregisterCallback;
};

}  // namespace QuorvelanderGUI
