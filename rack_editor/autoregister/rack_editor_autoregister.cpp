// Compiled into every program that ships the rack editor (the engine libraries): the rack
// editor joins the plug-in's process set-up, which runs it once after the module catalogue is
// registered, and receives the scripts' "Modules" folder for its panel definitions.
#include <string>
#include <vector>

#include "core/module_factory.h"
#include "platform/kiv_entry_guard.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_thumbnails.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"

namespace {

// Whole or not at all, so that the next instance can run it again after a failed allocation:
// the hooks are set again, and the panels registered part-way are taken back.
void SetUpRackEditor() {
    QuorvelanderGUI::RegisterRackEditor();
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    const std::vector<std::string> before = factory.GetPanelTypeNames();
    try {
        QuorvelanderGUI::RegisterModulePanels();
    } catch (...) {
        factory.ForgetPanelsExcept(before);
        throw;
    }
    QuorvelanderGUI::InstallThumbnailRenderer();
    kiv::SetDefinitionFolderHook(
        [](const std::string& folder) { QuorvelanderGUI::GUIDefinitionLoader::SetDefinitionFolder(folder); });
}

// At load: a failure is tried again by the next instance.
const bool kJoined = (kiv::GuardStaticSetUp("the rack editor", [] { kiv::AddProcessSetUpStep(&SetUpRackEditor); }), true);

}  // namespace
