// The panel of the five micro filters (low-, all-, high-, band-pass and notch, two channels):
// cutoff in hertz and notes with semitone and cent steps, the FM input's attenuator in percent,
// Q as resonance and the output trim in decibels. M is the response index of the filter's DSP.
//
// Message thread only.
#pragma once

#include <string>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

template <int Channels, int M>
class MicroFilterGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MicroFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** The definition this member loads: its base name, "-", the channel count and "ch". */
    static std::string DefinitionName();
};

/** Registers the panels for "MicroLP2Ch", "MicroAP2Ch", "MicroHP2Ch", "MicroBP2Ch" and "MicroNotch2Ch". */
void RegisterMicroFilterPanels();

}  // namespace QuorvelanderGUI
