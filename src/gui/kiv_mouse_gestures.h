// Ending what the mouse holds in a window that goes away.
//
// A press holds its component until the button comes up: the framework sends every later move
// to it as a drag, and the next press of the same pointer goes there too. When the editor's window
// is torn down (the host closes the editor, removes the view or destroys its own window) while a
// button is held, the window system ends the pointer grab without telling the window, and the
// release, made later, reaches some other window. The held key of the on-screen keyboard then
// sounded for ever, and a knob's drag went on at the first click after the editor opened again.
//
// Before such a window goes, each gesture held inside it gets its release, delivered the way the
// window system's own would be, but at a point outside every window: drags end where they are
// (one undo step when they changed something, the value bubble gone), and a press that acts on
// release (a button of the scripts' window, a cable over a jack) does not act, as when the pointer
// left before the button came up.
//
// Message thread only.
#pragma once

namespace juce {
class Component;
}

namespace kiv::gui {

/** Releases every button a pointer holds on `window` or a component inside it; the number of
 *  gestures ended. The framework's record of the buttons is cleared once no pointer holds one. */
int EndMouseGesturesWithin(juce::Component& window);

/** True while EndMouseGesturesWithin hands out its releases: a control that lets a release take
 *  effect a few ticks later (a gate held long enough to be heard) does it at once, as its window's
 *  ticks stop with the window. */
bool WindowGoing();

/** A component whose release takes effect some ticks later (a gate kept up long enough to be
 *  heard). Its window's ticks stop with the window, so a release made just before the window goes
 *  would wait for the window to open again: EndMouseGesturesWithin has it happen at once. */
class EndsWithItsWindow {
public:
    virtual ~EndsWithItsWindow() = default;
    /// True while a release waits for a later tick.
    virtual bool WaitsForItsWindow() const = 0;
    /// Message thread, while the window holding this goes: what waits for a later tick happens now.
    virtual void FinishAsWindowGoes() = 0;
};

}  // namespace kiv::gui
