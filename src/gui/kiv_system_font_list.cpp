#include "gui/kiv_system_font_list.h"

#include <juce_graphics/juce_graphics.h>

#include "gui/kiv_font_face.h"
#include "gui/kiv_harfbuzz.h"

namespace kiv::gui {

void ReadSystemFontList() {
    // The list is a process-wide singleton of the framework: made by the first call, kept after.
    juce::Font::findAllTypefaceNames();
}

void LoadTextDrawingLibraries() {
    // Each is loaded once and kept for the process's life: later calls find it loaded.
    HarfBuzz();
    LoadSystemFontConfiguration();
}

}  // namespace kiv::gui
