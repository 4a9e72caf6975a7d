// The tuning set-up oscillator panels share: the three formatters read the coarse, fine and
// hertz knobs together, the coarse knob steps by semitones (cents when fine), and the bubbles of
// the three knobs show the combined pitch.
//
// Message thread only.
#pragma once

#include "rack_editor/panels/unified_tuning_formatters.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** The three tuning formatters of one panel. */
struct TuningFormatters {
    SpecialFormatters::UnifiedTuningHertzDisplay hertz;  ///< pitch in hertz
    SpecialFormatters::UnifiedTuningNoteDisplay note;    ///< pitch as a note
    SpecialFormatters::UnifiedTuningRatioDisplay ratio;  ///< ratio to middle C
};

/** Binds `tuning` to `module`'s three frequency knobs (none without a module) and sets up the
    coarse knob's steps and the three knobs' bubbles on `page`. */
void SetupTuningBubbles(ModuleGUI& page, Quorvelander::Module* module, TuningFormatters& tuning);

}  // namespace QuorvelanderGUI
