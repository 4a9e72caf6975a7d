// A dialog the user opened takes the keyboard once the window system shows it.
//
// The framework asks for the keyboard as a dialog goes modal, before the window manager has
// mapped the dialog's window, and a request for a window not yet viewable is dropped. The dialog
// then got the keyboard only if the window manager chose to give it as it mapped the window, a
// choice its focus-stealing rules make from the time passed since the user's last click or key:
// on a loaded machine the Setup dialog could open without the keyboard, its Escape going to the
// blocked window behind it. When the dialog's window is mapped while the keyboard is still with
// the window that opened it, the dialog asks again, now that the request can be granted; a
// keyboard the user took to another program meanwhile stays there.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::standalone {

/** Watches `dialog` (a window on the desktop; the watch goes with it) and gives it the keyboard
 *  once it is shown, when `opener`'s window still has it then. */
void TakeKeyboardOnceShown(juce::Component& dialog, juce::Component& opener);

}  // namespace kiv::standalone
