// Panels of the delay, pitch shifter, slew limiter, glide, sample and hold and quantizer.
//
// Message thread only.
#pragma once

#include <string>
#include <vector>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderModules {
class PitchShifter2Ch;
}

namespace QuorvelanderGUI {

class DropDownMenu;

/** A cutoff in hertz, or "Off" at the top of the knob's travel (the low-pass leaves the loop). */
class HertzOffMax : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override;
    bool SupportsStringToValue() const override;
    double StringToValue(const std::string& text) const override;
};

/** A cutoff in hertz, or "Off" at the bottom of the knob's travel (the high-pass leaves the loop). */
class HertzOffMin : public HertzOffMax {
public:
    std::string Format(double value, double position = 0.0) const override;
};

/** Rise and fall times in percent of the set time: the mirrored balance text. */
class SlewUpDownFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override;
    bool SupportsStringToValue() const override;
    double StringToValue(const std::string& text) const override;
};

struct DualAudioDelayFormatters {
    HertzOffMax lowPass;
    HertzOffMin highPass;
};

/** "Delay2ChV2" and "Delay2Ch". */
class DualAudioDelayGUI : public PanelOwned<DualAudioDelayFormatters>, public ModuleGUI {
public:
    DualAudioDelayGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

/** "PitchShifter2Ch": a semitone drop-down over the shift knob, whose travel has detents. */
class PitchShifterGUI : public ModuleGUI {
public:
    PitchShifterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** The shift knob's detents: every semitone of +-3 octaves, the common intervals held longer. */
    static std::vector<double> ShiftDetents();

private:
    QuorvelanderModules::PitchShifter2Ch* shifter_ = nullptr;
    DropDownMenu* dropdown_ = nullptr;
};

/** "SlewLimiter". */
class SlewLimiterGUI : public PanelOwned<SlewUpDownFormatter>, public ModuleGUI {
public:
    SlewLimiterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

/** "Portamento" (Glide). */
class PortamentoGUI : public ModuleGUI {
public:
    PortamentoGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
};

/** "SampleAndHold". */
class SampleAndHoldGUI : public ModuleGUI {
public:
    SampleAndHoldGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** "Quantizer". */
class QuantizerGUI : public ModuleGUI {
public:
    QuantizerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Blue. */
    int GetColourFamily() override { return kBlue; }
};

/** Registers the six panels. */
void RegisterTimePitchPanels();

}  // namespace QuorvelanderGUI
