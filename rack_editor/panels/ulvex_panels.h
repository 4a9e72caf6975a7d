// Panels of the modal modules: the Ulvex filter's two versions (which differ only in their
// definitions; the first has no input gain) and the Ulvex oscillator, whose tuning bubbles show
// the pitch its three tuning knobs set together.
//
// Message thread only.
#pragma once

#include <string>

#include "rack_editor/panels/ulvex_gui_base.h"
#include "rack_editor/panels/unified_tuning_formatters.h"

namespace QuorvelanderGUI {

class UlvexFilterGUI : public UlvexGUIBase {
public:
    /// Builds the page of `module`'s voice in `panel` from `definition`.
    UlvexFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const std::string& definition);
    /// Teal.
    int GetColourFamily() override { return kTeal; }
};

/// The obsolete first version's panel ("ulvex-filter-2ch").
class UlvexFilterV1GUI : public UlvexFilterGUI {
public:
    UlvexFilterV1GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

/// The current version's panel ("ulvex-filter-2ch-v2").
class UlvexFilterV2GUI : public UlvexFilterGUI {
public:
    UlvexFilterV2GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

class UlvexOscillatorGUI : public UlvexGUIBase {
public:
    /// Builds the page of `module`'s voice in `panel`.
    UlvexOscillatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /// Teal.
    int GetColourFamily() override { return kTeal; }

private:
    SpecialFormatters::UnifiedTuningHertzDisplay hertz_;
    SpecialFormatters::UnifiedTuningNoteDisplay note_;
    SpecialFormatters::UnifiedTuningRatioDisplay ratio_;
};

/** Registers the panels for "UlvexFilter2Ch", "UlvexFilter2ChV2" and "UlvexOscillator". */
void RegisterUlvexPanels();

}  // namespace QuorvelanderGUI
