// The noise source's panel ("NoiseSourceV2" and the obsolete "NoiseSource"): density in percent,
// each filter frequency twice (the audio path's and the CV path's, which filters at a twentieth
// of the knob's frequency), Q as resonance, the level in decibels with fine level steps.
//
// Message thread only.
#pragma once

#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class NoiseSourceGUI : public ModuleGUI {
public:
    // A frequency through the shared hertz formatter, shifted by some octaves and named by a prefix.
    class CustomFreqFormatter : public VoltFormatter {
    public:
        /** Shows values `offset` octaves away, after `prefix`. */
        CustomFreqFormatter(std::string prefix, double offset) : prefix_(std::move(prefix)), offset_(offset) {}
        /** The prefix and the hertz text of value + offset. */
        std::string Format(double value, double position = 0.0) const override;
        /** The hertz formatter's width and the prefix. */
        float GetMaxCharWidthHint() const override;
        /** As the hertz formatter. */
        bool SupportsStringToValue() const override;
        /** The hertz formatter's value, less the offset. */
        double StringToValue(const std::string& text) const override;

    private:
        std::string prefix_;
        double offset_;
    };

    /** The CV path's filters run at a twentieth of the knob's frequency: -log2 20 octaves. */
    static constexpr double kCVOctaveOffset = -4.321928;
    /** Steps of the level knob over its range, normal and fine. */
    static constexpr double kLevelDivision = 40.0;
    static constexpr double kLevelFineDivision = 400.0;

    /** Builds the page of `module`'s voice in `panel`. */
    NoiseSourceGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Green. */
    int GetColourFamily() override { return kGreen; }

private:
    CustomFreqFormatter audioFrequency_{"Audio: ", 0.0};
    CustomFreqFormatter cvFrequency_{"CV: ", kCVOctaveOffset};
};

/** Registers the panel for "NoiseSourceV2" and "NoiseSource". */
void RegisterNoiseSourcePanel();

}  // namespace QuorvelanderGUI
