#include "gui/kiv_system_font_list.h"

#include <juce_graphics/juce_graphics.h>

namespace kiv::gui {

void ReadSystemFontList() {
    // The list is a process-wide singleton of the framework: made by the first call, kept after.
    juce::Font::findAllTypefaceNames();
}

}  // namespace kiv::gui
