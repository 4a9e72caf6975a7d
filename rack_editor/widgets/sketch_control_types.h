// The control-type names that panel definitions use ("2x-knob-modern", "jack-blue", "led-red",
// ...) and the one call that enters their creators into the definition loader's table.
#pragma once

#include <string>
#include <vector>

namespace QuorvelanderGUI {

/// Enters the creators of every sketch control type name into the definition loader's table.
/// Runs once per process whatever the number of calls; any thread, but never from inside a
/// creator or while the loader's table is locked.
void RegisterSketchControlTypes();

/// The 46 control-type names a panel definition can use, in the order of their table.
const std::vector<std::string>& SketchControlTypeNames();

}  // namespace QuorvelanderGUI
