// Window-manager atoms on a bare X server. The framework looks these atoms up without creating
// them and then sets window properties with them; on a server without a window manager (a
// virtual one on a test or validation machine) the lookup gives none and the server refuses those
// requests. The error no longer ends the process (gui/kiv_x_error_handler.h), but the properties
// would be missing; creating the atoms, as a window manager would, avoids that.
#pragma once

namespace kiv::gui {

/// Creates the window-manager atoms on the display of $DISPLAY when it lacks them; keeps one
/// connection open for the process's life in that case (a bare server forgets its atoms when its
/// last client goes). Safe to call more than once, from any thread; does nothing without X.
void EnsureWindowManagerAtoms();

}  // namespace kiv::gui
