/*
 * Builds the pages for modules that hold a row of labelled voltages, with a clickable title for
 * each one. The constructor binds the page to voice 0 of the module and adds it to that voice's
 * panel list. A click on a title opens a text entry, whose result is written to the voice inside
 * one undo step and then shown on the pages in that list. Refreshes may run later, so they carry a
 * shared flag that the destructor clears.
 */
#include "rack_editor/panels/voltage_source_panels.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/module.h"
#include "core/undo_redo_manager.h"
#include "product_common/formatters/kiv_value_text.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

constexpr const char* kTitlePrefix = "title";
// Must stay equal to the length of kTitlePrefix: it bounds the comparison and marks where the
// number starts.
constexpr size_t kTitlePrefixLength = 5;
constexpr double kBipolarOffset = 5.0;
constexpr int kSignificantDigits = 4;
constexpr size_t kMaxDecimals = 3;
constexpr juce::uint32 kLabelColour = 0xffe8e7e3;
constexpr const char* kLabelFont = "Roboto-Droid-Medium.ttf";
constexpr float kLabelHeight = 12.0f;

// Runs work on the message thread through the page's service provider (at once when asked and
// already there); without a provider, only at once on the message thread.
void RunOnMessageThread(ModuleServiceProvider* provider, std::function<void()> work, bool runNow) {
    if (provider != nullptr) {
        provider->RunOnMessageThread(std::move(work), runNow);
    } else if (runNow && juce::MessageManager::existsAndIsCurrentThread()) {
        work();
    }
}

}  // namespace

// The offset affects the display only: a stored 7.5 reads as 2.5 volts, 5 as zero and 0 as minus
// 5.
std::string MacroBiVoltsFormatter::Format(double value, double) const {
    return FormatSignificantDigits(value - kBipolarOffset, kSignificantDigits, kMaxDecimals) + "V";
}

template <size_t N>
VoltageSourceGUIBase<N>::VoltageSourceGUIBase(ModuleGUIPanel* panel, Quorvelander::Module* module,
                                              const std::string& definition, const std::string& helpPage,
                                              juce::uint32 labelColour)
    : ModuleGUI(panel, module) {
    // The labels and source_ are set before the definition is loaded, because HandlePlaceholder
    // dereferences the former and reads its texts from the latter.
    for (auto& label : labels_) label = std::make_unique<Text>(TextStyle{});
    Quorvelander::Module* voice = module != nullptr ? module->GetVoice(0) : nullptr;
    // Stays null for a missing module or a voice of another type; the page is still built, but its
    // titles get no text and cannot be edited.
    source_ = dynamic_cast<QuorvelanderModules::VoltageSourceBase<N>*>(voice);
    if (source_ != nullptr) source_->AddPanel(this);
    LoadGUIDefinition(definition);
    SetOnlineHelpPage(helpPage);
    for (size_t k = 0; k < N; ++k) {
        SetupIndexedBubble("inValue", static_cast<int>(k), &formatter_, GetSharedVoltFormatters().volts, nullptr);
        TextStyle style = labels_[k]->GetStyle();
        style.textColour = labelColour;
        style.fontFile = kLabelFont;
        style.fontHeight = kLabelHeight;
        style.justification = juce::Justification::centred;
        labels_[k]->SetStyle(style);
    }
}

template <size_t N>
VoltageSourceGUIBase<N>::~VoltageSourceGUIBase() {
    *alive_ = false;
    // Leaves the list that FinishEditing walks, so a later edit on another page does not reach
    // this one.
    if (source_ != nullptr) source_->RemovePanel(this);
    for (auto& label : labels_) removeChildComponent(label.get());
}

template <size_t N>
void VoltageSourceGUIBase<N>::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    const std::string name = placeholder != nullptr ? placeholder->id : std::string();
    // The name needs at least one digit after the prefix, so "title" alone is reported as unknown
    // while "title1" passes.
    if (name.size() < kTitlePrefixLength + 1 || name.compare(0, kTitlePrefixLength, kTitlePrefix) != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[kTitlePrefixLength]))) {
        std::fprintf(stderr, "VoltageSourceGUIBase::HandlePlaceholder: unknown placeholder %s\n", name.c_str());
        return;
    }
    const long k = std::strtol(name.c_str() + kTitlePrefixLength, nullptr, 10);
    // Names count from 1 and labels_ from 0: with N = 4, "title4" gets index 3, while "title0" and
    // "title5" are dropped silently.
    if (k < 1 || k > static_cast<long>(N)) return;
    Text& label = *labels_[static_cast<size_t>(k - 1)];
    if (label.getParentComponent() != nullptr) return;   // a title is placed once
    label.setBounds(x, y, w, h);
    if (source_ != nullptr) label.SetText(source_->GetLabel(static_cast<size_t>(k - 1)));
    label.SetClickCallback([this, index = static_cast<size_t>(k - 1)](const juce::MouseEvent& event) {
        if (event.mods.isLeftButtonDown()) StartEditing(index);
    });
    addAndMakeVisible(label);
}

template <size_t N>
void VoltageSourceGUIBase<N>::RefreshText() {
    if (source_ == nullptr) return;
    for (size_t k = 0; k < N; ++k) labels_[k]->SetText(source_->GetLabel(k));
}

template <size_t N>
void VoltageSourceGUIBase<N>::PostLabelRefresh() {
    // The work holds its own reference to the flag, so it can still be read after the page is
    // gone.
    std::shared_ptr<bool> alive = alive_;
    RunOnMessageThread(
        GetModuleServiceProvider(),
        [this, alive] {
            if (*alive) RefreshText();
        },
        false);
}

template <size_t N>
void VoltageSourceGUIBase<N>::StartEditing(size_t i) {
    if (i >= N || source_ == nullptr) return;
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    if (provider == nullptr) return;
    // The entry may finish after the page is deleted; the pointer is then null and the text is
    // discarded.
    juce::Component::SafePointer<juce::Component> page(this);
    provider->ShowModalTextEntry(
        [page, this, i](const std::string& text) {
            if (page != nullptr) FinishEditing(i, text);
        },
        "", kPrompt, source_->GetLabel(i), kEntryWidth);
}

template <size_t N>
void VoltageSourceGUIBase<N>::FinishEditing(size_t i, const std::optional<std::string>& text) {
    // Unchanged text returns here, before an undo step is opened.
    if (i >= N || source_ == nullptr || !text || *text == source_->GetLabel(i)) return;
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    Quorvelander::UndoRedoManager* undo = provider != nullptr ? provider->GetUndoRedoManager() : nullptr;
    // The step has to open before SetLabel so that the label change falls inside it.
    if (undo != nullptr) undo->BeginFullPatchCommand(kUndoStepName);
    source_->SetLabel(i, *text);
    for (QuorvelanderModules::VoltageSourceLabelView* view : source_->GetPanels()) {
        auto* page = dynamic_cast<VoltageSourceGUIBase<N>*>(view);
        // The list holds views by their interface, so other kinds of view and pages no longer
        // bound to a module are skipped.
        if (page == nullptr || !page->IsBoundToModule()) continue;
        std::shared_ptr<bool> alive = page->alive_;
        RunOnMessageThread(
            page->GetModuleServiceProvider(),
            [page, alive] {
                if (*alive) page->RefreshText();
            },
            true);
    }
    if (undo != nullptr) undo->FinalizeFullPatchCommand("", "");
}

// The member templates are defined in this source file, so another N needs its own instantiation
// here to link.
template class VoltageSourceGUIBase<4>;

Voltage4GUI::Voltage4GUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : VoltageSourceGUIBase<4>(panel, module, "voltage-4", "voltage-source", kLabelColour) {}

Macros4SmallGUI::Macros4SmallGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : VoltageSourceGUIBase<4>(panel, module, "macros-4-1u", "macros", kLabelColour) {}

void RegisterVoltageSourcePanels() {
    RegisterModuleGUI<Voltage4GUI>("Voltage4");
    RegisterModuleGUI<Macros4SmallGUI>("Macros4Small");
}

}  // namespace QuorvelanderGUI
