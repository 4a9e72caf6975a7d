// The equaliser band's panel: the cutoff in hertz and notes, stepped in semitones (cents in fine
// mode); Q as resonance; band gain and output gain in decibels.
//
// Message thread only.
#pragma once

#include <string>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

template <int Channels>
class EqFilterGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    EqFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** The definition it loads: "eq-filter-", the channel count and "ch". */
    static std::string DefinitionName() { return "eq-filter-" + std::to_string(Channels) + "ch"; }
};

/** Registers the panel for "EqFilter2Ch". */
void RegisterEqFilterPanel();

}  // namespace QuorvelanderGUI
