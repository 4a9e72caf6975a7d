// The panels of the master clock and of the clock, and the two texts they show of a clock: its
// division ("1/16T") and its tempo in whole beats per minute. The definitions bind every control
// to the module's I/O; the panels add the bubbles, formatters, the master clock's play-gate
// quick-connect rule and the clock's drawn play button.
//
// Message thread only (panels); the formatters are process-wide and never owned by a panel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class SketchInvisibleMomentaryButton;

/** A clock's division value as its note length; "?" for anything but a whole 0..6. */
class DivFormatter : public VoltFormatter {
public:
    /** "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32" for 0..6, else "?". */
    std::string Format(double value, double position = 0.0) const override;
    /** 5. */
    float GetMaxCharWidthHint() const override { return 5.0f; }
};

/** A clock's tempo value (octaves above 60 BPM) as whole beats per minute. */
class ClockBPMFormatter : public VoltFormatter {
public:
    /** 60 x 2^value, no decimals. */
    std::string Format(double value, double position = 0.0) const override;
    /** 3. */
    float GetMaxCharWidthHint() const override { return 3.0f; }
};

/** The process-wide division formatter both clock panels point at. */
const DivFormatter& GetDivFormatter();
/** The process-wide tempo formatter both clock panels point at. */
const ClockBPMFormatter& GetClockBPMFormatter();

/** The master clock's panel: the standalone program's definition or the plug-in's. */
class MasterClockGUI : public ModuleGUI {
public:
    /** The definition shown inside the standalone program. */
    static constexpr const char* kStandaloneDefinition = "master-clock-standalone";
    /** The definition shown in a plug-in host. */
    static constexpr const char* kPlugInDefinition = "master-clock-plug-in";

    /** Builds the page of `module`'s voice in `panel`. */
    MasterClockGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
};

/** The clock's panel, whose invisible play button gets a play/stop symbol. */
class ClockGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    ClockGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }

    /** White stop square while playing (value >= 2), else a white play triangle, scaled to the button. */
    static void PaintPlayButton(juce::Component& button, juce::Graphics& g, bool highlighted, bool pressed,
                                float value);
};

/** Registers the panels for "MasterClock" and "Clock". */
void RegisterClockPanels();

}  // namespace QuorvelanderGUI
