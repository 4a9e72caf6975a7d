// The ADSR panels ("ADSRv2" and the obsolete "ADSR" share one class; "MicroADSR" has its own):
// times in seconds, sustain in volts, and decay and release whose default is each other's value,
// so that resetting one knob matches it to the other.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class ADSRGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel` ("adsr" for the obsolete type, else "adsr-v2"). */
    ADSRGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

class MicroADSRGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MicroADSRGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

/** Registers ADSRGUI for "ADSR" and "ADSRv2" and MicroADSRGUI for "MicroADSR". */
void RegisterADSRPanels();

}  // namespace QuorvelanderGUI
