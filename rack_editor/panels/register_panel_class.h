// Registers a panel class as the panel creator of one module type: every voice page of the type's
// frames is a new instance of the class. A type the factory does not know gets nothing and a line
// on stderr, so a misspelt registration shows up at start-up instead of as a silent base page.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/module_factory.h"
#include "rack_editor/rack/module_gui_panel.h"

namespace QuorvelanderGUI {

/** Makes PanelClass(frame, voice) the page of every voice of typeName (once; later calls leave it). */
template <typename PanelClass>
void RegisterModuleGUI(const std::string& typeName) {
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    if (!factory.IsKnownTypeName(typeName)) {
        std::fprintf(stderr, "RegisterModuleGUI called with unknown type name: %s\n", typeName.c_str());
        return;
    }
    if (factory.HasModuleGUI(typeName)) return;
    factory.RegisterModuleGUIImp(
        [](ModuleGUIPanel* frame) {
            frame->AdoptPage(std::make_unique<PanelClass>(frame, frame->GetVoiceBeingBuilt()));
        },
        typeName);
}

}  // namespace QuorvelanderGUI
