// The Synth Mode panel: its two lights choose mono or poly; everything comes from the definition.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class SynthModeGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    SynthModeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
};

/** Registers the panel for "SynthMode". */
void RegisterSynthModePanel();

}  // namespace QuorvelanderGUI
