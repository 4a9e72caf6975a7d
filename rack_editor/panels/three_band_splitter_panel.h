// The three-band splitter's panel: both crossover knobs in hertz and notes, stepped in semitones
// (cents in fine mode).
//
// Message thread only.
#pragma once

#include <string>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

template <int Channels>
class ThreeBandSplitterGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    ThreeBandSplitterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** The definition it loads: "three-band-splitter-", the channel count and "ch". */
    static std::string DefinitionName() { return "three-band-splitter-" + std::to_string(Channels) + "ch"; }
};

/** Registers the panel for "ThreeBandSplitter2Ch". */
void RegisterThreeBandSplitterPanel();

}  // namespace QuorvelanderGUI
