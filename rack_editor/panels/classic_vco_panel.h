// The Classic VCO's panel: the bubbles of the three tuning knobs show the pitch the three set
// together (hertz, note, ratio to middle C); semitone and cent steps on the coarse knob; pulse
// width and FM depth in percent.
//
// Message thread only.
#pragma once

#include "rack_editor/panels/tuning_knobs.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class ClassicVCOGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    ClassicVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }

private:
    // A member, so the displays go before the page's knobs and bubbles that show them (no bubble reads them then).
    TuningKnobs tuning_;
};

/** Registers the panel for "ClassicVCO". */
void RegisterClassicVCOPanel();

}  // namespace QuorvelanderGUI
