// The tube filter's panel: the resonance in hertz and notes, stepped in semitones (cents in fine
// mode); tone and decay in knob percent; the output trim in decibels.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class TubeFilterGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    TubeFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Teal. */
    int GetColourFamily() override { return kTeal; }
};

/** Registers the panel for "TubeFilter". */
void RegisterTubeFilterPanel();

}  // namespace QuorvelanderGUI
