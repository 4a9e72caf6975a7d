// The LFO's panel: the rate in hertz and tempo; the reset input quick-connects like a gate input, the amplitude input to envelopes and CV outputs.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class LFOGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    LFOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

/** Registers the panel for "LFO". */
void RegisterLFOPanel();

}  // namespace QuorvelanderGUI
