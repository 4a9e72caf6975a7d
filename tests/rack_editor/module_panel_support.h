// What the module-panel tests share: a frame on a rack system over the fixture's patch whose
// pages are a given panel class, built for a new module of a catalogue type.
#pragma once

#include <memory>
#include <string>

#include "core/module.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_test_support.h"

namespace QuorvelanderGUI::test {

// The text of a knob's bubble with the knob's value at that travel position ("<no knob>" or
// "<no bubble>" when the page lacks them).
inline std::string BubbleTextAt(ModuleGUI& page, const std::string& knobName, double position) {
    auto* knob = page.HasControl(knobName) ? dynamic_cast<Knob*>(page.GetControl(knobName)) : nullptr;
    if (knob == nullptr) return "<no knob>";
    if (knob->GetBubble() == nullptr) return "<no bubble>";
    knob->GetBubble()->SetValue(knob->PositionToValue(position), position);
    return knob->GetBubble()->GetText().toStdString();
}

// The text that formatter gives the knob's value at that travel position.
inline std::string FormattedAt(ModuleGUI& page, const std::string& knobName, const VoltFormatter& formatter,
                               double position) {
    auto* knob = dynamic_cast<Knob*>(page.GetControl(knobName));
    return knob != nullptr ? formatter.Format(knob->PositionToValue(position), position) : "<no knob>";
}

class ModulePanelFixture : public RackSystemFixture {
protected:
    void SetUp() override {
        GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
        MakeRacks(1);
    }
    void TearDown() override {
        frames.clear();
        RackSystemFixture::TearDown();
    }

    // A frame (kept by the fixture, not placed in a rack) whose page is PanelClass for module.
    template <class PanelClass>
    PanelClass& MakePage(Quorvelander::Module* module) {
        auto frame = std::make_unique<ModuleGUIPanel>(racks.get(), module, [](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<PanelClass>(f, f->GetVoiceBeingBuilt()));
        });
        frame->FinishLoadingPages();
        auto* page = dynamic_cast<PanelClass*>(frame->GetPage(0));
        EXPECT_NE(page, nullptr);
        frames.push_back(std::move(frame));
        return *page;
    }
    // A new module of the type and its page of PanelClass.
    template <class PanelClass>
    PanelClass& AddPage(const std::string& typeName, Quorvelander::Module** moduleOut = nullptr) {
        Quorvelander::Module* module = patch.Add(typeName);
        if (moduleOut != nullptr) *moduleOut = module;
        return MakePage<PanelClass>(module);
    }

    std::vector<std::unique_ptr<ModuleGUIPanel>> frames;
};

}  // namespace QuorvelanderGUI::test
