// The ladder filter's panel (current and obsolete type): the cutoff in hertz and note, stepped in
// semitones; emphasis as the resonance factor on a taper that spreads out the range near
// self-oscillation; drive in decibels at the filter's own drive scale; the slope in dB/oct,
// stepped in twelfths of a stage.
//
// Message thread only.
#pragma once

#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** Emphasis volts as the resonance factor k (0.4 per volt, three significant digits). */
class EmphasisFormatter : public VoltFormatter {
public:
    /** k with three significant digits, at most two decimals. */
    std::string Format(double value, double position = 0.0) const override;
    /** 4. */
    float GetMaxCharWidthHint() const override { return 4.0f; }
};

/** Slope volts as the slope of the morph output, 6 to 24 dB/oct. */
class SlopeFormatter : public VoltFormatter {
public:
    /** The slope with three significant digits, at most one decimal, a thin space and "dB/oct". */
    std::string Format(double value, double position = 0.0) const override;
    /** 9. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

/** Volts as decibels at a settable number of decibels per volt. */
class DecibelsCustomFormatter : public VoltFormatter {
public:
    /** Decibels of 6 dB per volt doubling (20 log10 2). */
    static constexpr double kDefaultFactor = 6.0205999133;
    /** The decibels of value x factor. */
    std::string Format(double value, double position = 0.0) const override;
    /** 7. */
    float GetMaxCharWidthHint() const override { return 7.0f; }
    /** Decibels per volt. */
    double factor = kDefaultFactor;
};

/** The panel of "LadderFilter2Ch" and "LadderFilter2ChV2". */
class LadderFilterGUI : public ModuleGUI {
public:
    /** Decibels per volt of drive at drive scale 1. */
    static constexpr float kDecibelsPerDriveVolt = 6.0206f;

    /** Builds the page of `module`'s voice in `panel`; the definition follows the type's version. */
    LadderFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }

    /** The drive bubble's formatter. */
    const DecibelsCustomFormatter& GetDriveFormatter() const { return drive_; }
    /** The emphasis bubble's formatter. */
    const EmphasisFormatter& GetEmphasisFormatter() const { return emphasis_; }
    /** The slope bubble's formatter. */
    const SlopeFormatter& GetSlopeFormatter() const { return slope_; }

private:
    EmphasisFormatter emphasis_;
    SlopeFormatter slope_;
    DecibelsCustomFormatter drive_;
};

/** Registers the panel for both ladder filter types. */
void RegisterLadderPanel();

}  // namespace QuorvelanderGUI
