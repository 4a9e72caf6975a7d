// The three tuning knobs of an oscillator panel ("inFrequency" in volts, "inFrequencyFine" at
// 5 V per semitone, "inFrequencyHertz" as an offset in hertz): their bubbles show the pitch the
// three give together, and the coarse knob steps by semitones (cents when fine).
//
// Message thread only; the panel owns the object, so the displays outlive the bubbles' use.
#pragma once

#include "rack_editor/panels/unified_tuning_formatters.h"

namespace Quorvelander {
class Module;
}

namespace QuorvelanderGUI {

class GUIDefinitionLoader;

struct TuningKnobs {
    /** Coarse steps: a semitone, and a cent when fine. */
    static constexpr double kSemitone = 1.0 / 12.0;
    static constexpr double kCent = kSemitone / 100.0;

    /** Binds the displays to the module's three knob values (none for a null module), sets the
        coarse knob's steps and the three knobs' bubbles on the page. */
    void Setup(GUIDefinitionLoader& page, Quorvelander::Module* module);

    SpecialFormatters::UnifiedTuningHertzDisplay hertz;
    SpecialFormatters::UnifiedTuningNoteDisplay note;
    SpecialFormatters::UnifiedTuningRatioDisplay ratio;
};

}  // namespace QuorvelanderGUI
