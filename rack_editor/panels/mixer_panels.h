// The panels of the mixers: each loads its definition, names its help page and gives the volume
// and output-level knobs their bubbles (percent and decibels, the level in decibels).
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** "Mix 5" (false, false) and "Polarizing Mix 5" (true, true). */
template <bool Bipolar, bool ChannelOutputs>
class Mixer5GUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    Mixer5GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** "Stereo Mix 5"; its balance knobs keep what their definition gives them. */
template <bool Bipolar, bool ChannelOutputs>
class Mixer5_2ChGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    Mixer5_2ChGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** "Mix 8". */
class MiniMixerGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MiniMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** "Dual Mix": definition "dual-mix-3", help page "dual-mix". */
class DualMixerGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    DualMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** Registers the five mixer panels. */
void RegisterMixerPanels();

}  // namespace QuorvelanderGUI
