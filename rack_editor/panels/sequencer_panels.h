// The panels of the gate sequencer and of the gate + CV sequencer. Both make the length knob stop at
// the eight lengths; the gate + CV panel shows each step knob as the voltage or note it produces,
// keeps a label with the CV range, adapts the knobs' increments to that range and to quantization,
// and lets a step knob's reset copy the previous step.
//
// Message thread only; the formatter reads voltage-0 knob values through plain pointers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "core/module_word.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class Knob;

/** The gate sequencer's page: the length knob steps through 1 to 8 steps. */
class GateSequencer8GUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    GateSequencer8GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
};

class GateCVSequencer8GUI;

/** A step knob's value as the voltage (or, quantized, the note) its step produces. */
class CVStepFormatter : public VoltFormatter {
public:
    /** "N/A" without a panel; else the volts text, or the note name when quantize is on. */
    std::string Format(double value, double position = 0.0) const override;
    /** 7. */
    float GetMaxCharWidthHint() const override { return 7.0f; }
    /** The panel whose range values the text follows (null: none). */
    GateCVSequencer8GUI* panel = nullptr;
};

/** The gate + CV sequencer's page. */
class GateCVSequencer8GUI : private PanelOwned<CVStepFormatter>, public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    GateCVSequencer8GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~GateCVSequencer8GUI() override;
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
    /** Creates the range label at the definition's placeholder (its name is not examined). */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;

    /** Each step knob's reset restores the previous step's value (step 1: step 8's). */
    void CopyPreviousStepDefaults();
    /** Range label text and knob increments from start, width and quantize. */
    void UpdateRangeDisplay(bool fromQuantize);
    /** The nearest semitone of a voltage, halves upward (as the sequencer quantizes). */
    static float Semitone(float x);

    /** The range label (null without a placeholder; the page's base owns it). */
    juce::Label* GetRangeLabel() const { return rangeLabel_; }
    /** The step knobs' formatter. */
    const CVStepFormatter& GetStepFormatter() const { return Owned(); }
    /** Range start, range width and quantize knob values (empty when missing). */
    Quorvelander::ModuleWordView rangeStart;
    Quorvelander::ModuleWordView rangeWidth;
    Quorvelander::ModuleWordView quantize;

private:
    Knob* startKnob_ = nullptr;
    Knob* widthKnob_ = nullptr;
    Knob* stepKnobs_[8] = {};
    juce::Label* rangeLabel_ = nullptr;
};

/** Registers the panels for "GateSequencer8" and "GateCVSequencer8". */
void RegisterSequencerPanels();

}  // namespace QuorvelanderGUI
