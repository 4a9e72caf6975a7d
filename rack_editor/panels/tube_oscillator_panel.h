// The tube oscillator's panel: the three tuning knobs show the pitch they give together; the
// exciter's trigger and the decay gate offer gate outputs for quick connection, its velocity
// input velocity outputs; tone, decay and the gate's decay change in knob percent, the trim in
// decibels, the exciter's gains in decibels and percent.
//
// Message thread only.
#pragma once

#include "rack_editor/panels/unified_tuning_formatters.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class TubeOscillatorGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    TubeOscillatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Teal. */
    int GetColourFamily() override { return kTeal; }

private:
    // Members, so they go before the page's knobs and bubbles that show them (none reads them then).
    SpecialFormatters::UnifiedTuningHertzDisplay hertz_;
    SpecialFormatters::UnifiedTuningNoteDisplay note_;
    SpecialFormatters::UnifiedTuningRatioDisplay ratio_;
};

/** Registers the panel for "TubeOscillator". */
void RegisterTubeOscillatorPanel();

}  // namespace QuorvelanderGUI
