// The state-variable filter's panel ("SVF2Ch" and "SVF2ChV3"): cutoff in hertz and notes with
// semitone and cent steps, resonance, the LP/notch/HP mix, self-modulation and FM depth in
// percent; the current type's input and output gains in decibels (the obsolete panel shows none).
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class StateVariableFilterGUI : public ModuleGUI {
public:
    /** Types from this version on have the gain knobs' bubbles. */
    static constexpr uint32_t kFirstVersionWithGainBubbles = 3;

    /** Builds the page of `module`'s voice in `panel`. */
    StateVariableFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

/** Registers the panel for "SVF2Ch" and "SVF2ChV3". */
void RegisterStateVariableFilterPanel();

}  // namespace QuorvelanderGUI
