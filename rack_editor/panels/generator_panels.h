// Panels of the Compact and Stack VCOs (tuning bubbles of the three frequency knobs together,
// percent bubbles on their shape knobs) and of the two Pulse types, whose x10 switch multiplies
// the pulse length by 100 (and divides it again) and moves the length knob's range with it.
//
// Message thread only.
#pragma once

#include "core/module_word.h"
#include "rack_editor/panels/tuning_knobs.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class CompactVCOGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    CompactVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }

private:
    TuningKnobs tuning_;
};

class StackVCOGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    StackVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }

private:
    TuningKnobs tuning_;
};

class PulseGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel` ("pulse" for the older type, else "pulse-v2"). */
    PulseGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }
    /** The length knob spans 0.1 ms .. 10 s with x10 off, 10 ms .. 10 s with it on. */
    void UpdatePulseLengthRange();
    /** The x10 switch moved: the length is multiplied (on) or divided (off) by 100. */
    void OnX10Changed();
    /** "Sync to Tempo" on the length: the master clock's tempo into a free slot, x10 switched
        on (the long range holds the note lengths), the knob at the ratio; other inputs: false. */
    bool HandleSyncToTempo(int ratioIndex, const SyncableInput& input, bool inverted) override;

    /** Length knob range, log2 seconds. */
    static constexpr double kShortest = -13.287712;      // 0.1 ms
    static constexpr double kShortestX10 = -6.643856;    // 10 ms
    static constexpr double kLongest = 3.321928;         // 10 s

private:
    Quorvelander::ModuleWordView x10_;
    bool x10On_ = false;
};

/** Registers CompactVCOGUI, StackVCOGUI and PulseGUI (for "PulseV2" and "Pulse"). */
void RegisterGeneratorPanels();

}  // namespace QuorvelanderGUI
