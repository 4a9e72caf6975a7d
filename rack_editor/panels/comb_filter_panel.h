// The comb filter's panel: coarse and fine tuning both show the pitch the two give together (in
// hertz, and as a note on the coarse knob, in cents on the fine one), coarse steps by semitones
// (cents in fine mode); the amount in percent; the output trim in decibels.
//
// Message thread only; the displays read the module's two knob values, which outlive the page.
#pragma once

#include "rack_editor/panels/unified_tuning_formatters.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class CombFilterGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    CombFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }

    /** The combined pitch in hertz, as the tuning bubbles show it. */
    const SpecialFormatters::UnifiedTuningHertzDisplay& GetHertzDisplay() const { return hertz_; }
    /** The combined pitch as a note, as the coarse knob's bubble shows it. */
    const SpecialFormatters::UnifiedTuningNoteDisplay& GetNoteDisplay() const { return note_; }

private:
    // Members, so they go before the page's knobs and bubbles that show them (none reads them then).
    SpecialFormatters::UnifiedTuningHertzDisplay hertz_;
    SpecialFormatters::UnifiedTuningNoteDisplay note_;
};

/** Registers the panel for "CombFilter". */
void RegisterCombFilterPanel();

}  // namespace QuorvelanderGUI
