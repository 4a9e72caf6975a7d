// The panels of the voltage source and of the small macros module: four knobs (from the
// definition) and four titles above them. A left click on a title asks for a new one; the change
// is one undo step, and every open panel of the module shows it.
//
// Message thread only, except PostLabelRefresh, which the module may call from the thread that
// loads the patch.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "modules/cvutil/voltage_sources.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

/** A 0..10 knob shown as -5..+5 volts, four significant digits ("2.500V"). */
class MacroBiVoltsFormatter : public VoltFormatter {
public:
    /** value - 5 with four significant digits and at most three decimals, then "V". */
    std::string Format(double value, double position = 0.0) const override;
    /** 7. */
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

/** The panel of a module with N knob voltages and N editable titles. */
template <size_t N>
class VoltageSourceGUIBase : public ModuleGUI, public QuorvelanderModules::VoltageSourceLabelView {
public:
    /** The prompt of the title entry dialog. */
    static constexpr const char* kPrompt = "Enter new label:";
    /** The undo step of a title change. */
    static constexpr const char* kUndoStepName = "Changed knob label";
    /** Width of the title entry dialog. */
    static constexpr int kEntryWidth = 200;

    /** Builds the page of `module`'s voice in `panel` from the definition, titles in labelColour. */
    VoltageSourceGUIBase(ModuleGUIPanel* panel, Quorvelander::Module* module, const std::string& definition,
                         const std::string& helpPage, juce::uint32 labelColour);
    /** Leaves the module's panel set. */
    ~VoltageSourceGUIBase() override;

    /** "title1".."titleN" place the titles; other names are reported. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Shows the module's current titles. */
    void RefreshText();
    /** Asks for a new title i (0-based) through the service provider's text entry. */
    void StartEditing(size_t i);
    /** The text entry's answer for title i: none or the same text changes nothing, else one undo step. */
    void FinishEditing(size_t i, const std::optional<std::string>& text);

    /** True when the page shows a voltage source module. */
    bool IsBoundToModule() const override { return source_ != nullptr; }
    /** Queues RefreshText on the message thread (any thread). */
    void PostLabelRefresh() override;

    /** Title k (0-based). */
    Text& GetLabel(size_t k) { return *labels_[k]; }
    /** The module seen as a voltage source, or null. */
    QuorvelanderModules::VoltageSourceBase<N>* GetSource() const { return source_; }

private:
    std::array<std::unique_ptr<Text>, N> labels_;
    MacroBiVoltsFormatter formatter_;
    QuorvelanderModules::VoltageSourceBase<N>* source_ = nullptr;
    // Cleared when the page goes, so refreshes still queued find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern template class VoltageSourceGUIBase<4>;

/** The "Voltage4" panel. */
class Voltage4GUI : public VoltageSourceGUIBase<4> {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    Voltage4GUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

/** The "Macros4Small" panel. */
class Macros4SmallGUI : public VoltageSourceGUIBase<4> {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    Macros4SmallGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

/** Registers the panels for "Voltage4" and "Macros4Small". */
void RegisterVoltageSourcePanels();

}  // namespace QuorvelanderGUI
