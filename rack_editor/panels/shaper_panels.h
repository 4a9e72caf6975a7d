// Panels of the wave shapers and level processors: CV shaper, wavefolder, rectifier, wavewrapper,
// saturator (both types), crusher (both types) and stereo utility, with the formatters they own.
//
// Message thread only.
#pragma once

#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/formatter_holder.h"
#include "rack_editor/rack/module_gui.h"

namespace qc4 {
class CVShaper;
}

namespace SpecialFormatters {

/// "×" and the factor minimum + (maximum - minimum) x value / 10 with a fixed number of decimals.
class FactorFormatter : public VoltFormatter {
public:
    FactorFormatter(double minimum, double maximum, unsigned long long decimals);
    /// The factor text; the knob position is not used.
    std::string Format(double value, double position = 0.0) const override;
    /// log10(maximum) + 3 + decimals.
    float GetMaxCharWidthHint() const override;
    /// Moves the factor range (the CV shaper's follows its curve).
    void SetRange(double minimum, double maximum);

    double minimum;
    double maximum;
    unsigned long long decimals;
};

}  // namespace SpecialFormatters

namespace QuorvelanderGUI {

class KnobBase;
class MiniLevel;
class MomentaryButton;

/// The amount's factor range of the CV shaper panel, unset until the constructor sets it.
struct CVShaperFactor : SpecialFormatters::FactorFormatter {
    CVShaperFactor() : FactorFormatter(0.0, 1.0, 2) {}
};

class CVShaperGUI : private FormatterHolder<CVShaperFactor>, public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    CVShaperGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** Both level meters rise from the bottom in the unipolar window, else from the middle. */
    void UpdateLevelType();
    /** The amount bubble shows the factor range of the chosen curve and window. */
    void UpdateAmountFormatter();
    /** The amount's formatter. */
    const SpecialFormatters::FactorFormatter& GetAmountFormatter() const { return Held(); }

private:
    const qc4::CVShaper* dsp_ = nullptr;
    MiniLevel* inputLevel_ = nullptr;
    MiniLevel* outputLevel_ = nullptr;
    MomentaryButton* mode_ = nullptr;
    KnobBase* effect_ = nullptr;
};

/// The fold knob's factor: x 0 to x 20.
struct FoldFactor : SpecialFormatters::FactorFormatter {
    FoldFactor() : FactorFormatter(0.0, 20.0, 2) {}
};

class WavefolderGUI : private FormatterHolder<FoldFactor>, public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    WavefolderGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

class RectifierGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    RectifierGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

/// The wrap knob's factor: x 0 to x 10.
struct WrapFactor : SpecialFormatters::FactorFormatter {
    WrapFactor() : FactorFormatter(0.0, 10.0, 2) {}
};

class WavewrapperGUI : private FormatterHolder<WrapFactor>, public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    WavewrapperGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

class SaturatorGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`: the main gain from type version 3, else the
        two per-channel gains. */
    SaturatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

/// The crusher's bit count: 1 to 15, or "Off" without quantization.
class BitcrusherValueFormatter : public VoltFormatter {
public:
    /** The bits of a bitcrush value. */
    std::string Format(double value, double position = 0.0) const override;
    /** 2.5 characters. */
    float GetMaxCharWidthHint() const override { return 2.5f; }
};

/// The crusher's downsampling rate in hertz, or "Full" from 44000 Hz up.
class RateFormatter : public VoltFormatter {
public:
    /** The rate of a value in octaves above middle C. */
    std::string Format(double value, double position = 0.0) const override;
    /** 9 characters. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

/// The crusher panel's two formatters.
struct CrusherFormatters {
    BitcrusherValueFormatter bits;
    RateFormatter rate;
};

class CrusherGUI : private FormatterHolder<CrusherFormatters>, public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`: the input gain knob from type version 2,
        else the audio inputs' attenuators. */
    CrusherGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Red. */
    int GetColourFamily() override { return kRed; }
};

class StereoUtil : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    StereoUtil(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** Registers the panels of the shaper and processor types. */
void RegisterShaperPanels();

}  // namespace QuorvelanderGUI
