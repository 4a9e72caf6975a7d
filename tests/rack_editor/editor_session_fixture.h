// The rack-editor suites that show the module types' installed panels: their registration, once
// per process, and an engine whose racks live in a desktop window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>
#include <string>

#include "core/document.h"
#include "core/synth.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor_fixture.h"

namespace QuorvelanderGUI::test {

// The control types, the rack editor and the module panels, registered with the factories once.
inline void RegisterInstalledPanelTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSketchControlTypes();
        RegisterRackEditor();
        RegisterModulePanels();
    });
}

// An engine whose racks show in a 1600 x 1200 desktop window, the panels read from the installed
// definitions; the definition folder before the test comes back after it.
class EditorSessionFixture : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        RegisterInstalledPanelTypes();
    }
    void SetUp() override {
        window.setBounds(0, 0, 1600, 1200);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    void TearDown() override {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    /// The document the engine runs.
    Quorvelander::Document* Doc() { return synth.GetRunningDocument(); }
    /// The document's racks as the editor shows them.
    RackSystem* Racks() { return dynamic_cast<RackSystem*>(&Doc()->GetRackSystem()); }
    /// The frame showing module in the racks, or null.
    ModuleGUIPanel* FrameOf(Quorvelander::Module* module) {
        return dynamic_cast<ModuleGUIPanel*>(Racks()->GetPanelForModule(module));
    }
    /// The running document as patch text.
    std::string Saved() { return Doc()->SerializeToString(); }

    // Declared first: the folder comes back last, the engine goes after the window that shows
    // its racks.
    ScopedDefinitionFolder installedFolder{InstalledDefinitionFolder()};
    juce::Component window;
    Quorvelander::Synth synth;
};

}  // namespace QuorvelanderGUI::test
