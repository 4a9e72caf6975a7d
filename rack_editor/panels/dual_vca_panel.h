// The VCA's panel ("VCA2Ch"): its amplitude inputs quick-connect to any module's envelope or gate
// output; their attenuators read in percent and decibels, the bias in volts.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class DualVCAGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    DualVCAGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** Registers the panel for "VCA2Ch". */
void RegisterDualVCAPanel();

}  // namespace QuorvelanderGUI
