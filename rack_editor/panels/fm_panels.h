// Panels of the FM core operator ("DigitalFMOne") and the three-operator FM voice ("ThreeOpFM"):
// tuning bubbles of the three frequency knobs together, ratio displays that show the table's
// ratio for the index knob ("½" for 0.5), fine-ratio knobs set up like attenuverters, and on the
// voice each operator's decay and release knobs defaulting to each other's value.
//
// Message thread only.
#pragma once

#include <string>
#include <vector>

#include "rack_editor/panels/tuning_knobs.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** Shows a ratio-table index as its ratio: "½" for 0.5, else the entry ("1", "2", ..., "32"). */
class FMRatioFormatter : public VoltFormatter {
public:
    /** The table the indexes select from (empty until a module's table is copied in). */
    void SetTable(const std::vector<float>& table) { table_ = table; }
    /** The entry at value + 0.5 truncated and limited to the table. */
    std::string Format(double value, double position = 0.0) const override;
    /** Two characters. */
    float GetMaxCharWidthHint() const override { return 2.0f; }

private:
    std::vector<float> table_;
};

/** The FM core operator's panel. */
class FMCoreOperator : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    FMCoreOperator(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }
    /** The formatter of the ratio display (for tests). */
    const FMRatioFormatter& GetRatioFormatter() const { return ratioFormatter_; }

private:
    TuningKnobs tuning_;
    FMRatioFormatter ratioFormatter_;
};

/** The three-operator FM voice's panel. */
class ThreeOpFMGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`; only operator 1 for another module type. */
    ThreeOpFMGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }
    /** Links operator i's (from 0) decay and release knobs: each one's default is the other's value. */
    void SetupDecayReleaseDefault(int i);
    /** The formatter of the ratio displays (for tests). */
    const FMRatioFormatter& GetRatioFormatter() const { return ratioFormatter_; }

private:
    TuningKnobs tuning_;
    FMRatioFormatter ratioFormatter_;
};

/** Registers FMCoreOperator for "DigitalFMOne" and ThreeOpFMGUI for "ThreeOpFM". */
void RegisterFMPanels();

}  // namespace QuorvelanderGUI
