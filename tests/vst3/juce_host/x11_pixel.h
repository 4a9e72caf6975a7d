// One pixel of an X11 window as the screen shows it (its children's drawing included), read
// through a connection of its own. Kept apart from the JUCE sources, whose names the X11
// headers' macros would clash with.
#pragma once

namespace x11pixel {

/** The pixel at (x, y) of `window` as 0xRRGGBB; false when the window or the point is not there. */
bool Read(unsigned long window, int x, int y, unsigned* rgb);

}  // namespace x11pixel
