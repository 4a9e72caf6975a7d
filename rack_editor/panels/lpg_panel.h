// The low-pass gate's panel: its CV inputs offer envelope and gate outputs for quick connection,
// the ping input the trigger family; CV levels read in percent, bias and ping level in volts.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class LPGGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    LPGGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** Registers the panel for "LPG". */
void RegisterLPGPanel();

}  // namespace QuorvelanderGUI
