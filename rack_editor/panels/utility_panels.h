// The panels of the CV utilities and stereo signal processors: mid/side conversion, crossfader,
// logic, A÷B×C (with three bar meters), bias, scale, inverter, panner and compare. Most only load
// their definition and name their help page; the definition's controls bind themselves.
//
// Message thread only; the meters read module floats on their own timers.
#pragma once

#include <memory>
#include <string>

#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/cv_level_display.h"

namespace QuorvelanderGUI {

/** A page that is its definition and help page in one colour family, nothing more. */
class DefinitionOnlyGUI : public ModuleGUI {
public:
    /** Loads `definition`, names `helpPage`, answers `colourFamily`. */
    DefinitionOnlyGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const char* definition,
                      const char* helpPage, int colourFamily);
    /** The family given at construction. */
    int GetColourFamily() override { return colourFamily_; }

private:
    int colourFamily_;
};

/** "L/R to M/S": definition "lr-ms". */
class LeftRightToMidSideGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    LeftRightToMidSideGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "lr-ms", "mid-side", kGrey) {}
};
/** "M/S to L/R": definition "ms-lr". */
class MidSideToLeftRightGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MidSideToLeftRightGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "ms-lr", "mid-side", kGrey) {}
};
/** Logic: blue. */
class MultiLogicGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MultiLogicGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "logic", "logic", kBlue) {}
};
/** Bias. */
class BiasGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    BiasGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "bias", "bias", kGrey) {}
};
/** Scale. */
class ScaleGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    ScaleGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "scale", "scale", kGrey) {}
};
/** Inverter. */
class MultiInverterGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    MultiInverterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "inverter", "inverter", kGrey) {}
};
/** Compare: blue. */
class CompareGUI : public DefinitionOnlyGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    CompareGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
        : DefinitionOnlyGUI(panel, module, "compare", "compare", kBlue) {}
};

/** The crossfader of Ch channels: its reset jack takes no quick connection, the modulation gain is
 *  an attenuverter, the position shows in percent. */
template <size_t Ch>
class CrossfaderGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    CrossfaderGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** The panner: pan in percent, the modulation gain an attenuverter. */
class PannerGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    PannerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** A÷B×C: bubbles in volts with two decimals and bar meters of A, B (as the DSP reads them) and
 *  the result, placed at the placeholders "levelA", "levelB" and "levelOut". */
class ADivBByCGUI : public ModuleGUI {
public:
    /** The meters' colour, range and polling rate. */
    static constexpr juce::uint32 kMeterColour = 0xff5dbb59;
    static constexpr float kMeterRange = 10.0f;
    static constexpr float kMeterRate = 30.0f;

    /** Builds the page of `module`'s voice in `panel`. */
    ADivBByCGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** Places a meter at its placeholder; other names are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;

    /** Meter A, B or Out (0, 1, 2). */
    kiv::ui::CVLevelDisplay& Meter(size_t k) { return *meters_[k]; }

private:
    // Made before the definition loads, which places them; the base shows them.
    std::unique_ptr<kiv::ui::CVLevelDisplay> meters_[3];
};

/** Registers the panels of these types. */
void RegisterUtilityPanels();

}  // namespace QuorvelanderGUI
