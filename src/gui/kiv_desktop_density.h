// The density a desktop states for its programs: the X resource Xft.dpi, which desktops set in
// the server's resource database (the root window's RESOURCE_MANAGER, as xrdb writes it) to say
// how large their programs draw, whatever the screen's own size in millimetres says.
#pragma once

#include <string>

namespace kiv::gui {

/// Xft.dpi from a resource database's text (the RESOURCE_MANAGER property's contents), in dots
/// per inch; 0 when the text sets none or sets no positive number.
float DesktopDensityFromResources(const std::string& resources);

/// Xft.dpi of the framework's display as the server holds it now; 0 when it sets none or no
/// display is reachable. Message thread.
float ReadDesktopDensity();

}  // namespace kiv::gui
