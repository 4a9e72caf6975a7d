// Windows the editor opens (message boxes, file dialogs, the scripts' dialogs, the standalone's
// Setup) belong to the editor's window: the window manager keeps them above it, on its desktop
// and its monitor, and minimises them with it. X says so with WM_TRANSIENT_FOR on the dialog,
// naming the top-level window the user sees: the program's own window, or the host's window
// that holds a plug-in's editor.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::gui {

/** Marks the top-level window `window` as transient for the top-level X window that holds
 *  `owner` (a component inside the editor). Call it once the window's native window exists and
 *  again after anything that makes it anew; nothing without an X display, a native window for
 *  either, or an owner. A modal window marked takes the keyboard once it shows when the owner's
 *  window has it then (a window manager may keep it from a transient window whose owner holds
 *  the keyboard in a window inside it, as an editor does). */
void MarkTransientFor(juce::Component& window, const juce::Component* owner);

/** Watches `dialog` (a window on the desktop; the watch goes with it) and gives it the keyboard
 *  once it is shown, when `owner`'s window still has it then: the framework asks for the keyboard
 *  before the window manager has mapped the dialog, and a request for a window not yet viewable
 *  is dropped. */
void TakeKeyboardOnceShown(juce::Component& dialog, const juce::Component& owner);

/** Places the top-level window `window` (width by height) centred on `owner` where the X server
 *  shows the owner now, kept inside the work area of the monitor there (12 points in from its
 *  edges). The framework's own centring reads where it last heard the owner's window was: for a
 *  window inside another (the editor in the program's window or a host's), that is where the outer
 *  window was when the inner one last changed, and a dialog opened where the window had been
 *  before the user moved it. Without an owner or its native window: the framework's centring
 *  (around the active window without an owner). */
void CentreOn(juce::TopLevelWindow& window, const juce::Component* owner, int width, int height);

/** The X window named by the window's WM_TRANSIENT_FOR; 0 when it has none. For tests. */
unsigned long TransientForOf(const juce::Component& window);

/** The top-level X window that holds the component, as marked by MarkTransientFor; 0 without one. */
unsigned long OwnerWindowOf(const juce::Component& owner);

}  // namespace kiv::gui
