// Compiled into every program that ships the rack editor (the engine libraries): the rack
// editor joins the plug-in's process set-up, which runs it once after the module catalogue is
// registered, and receives the scripts' "Modules" folder for its panel definitions.
#include <string>

#include "platform/kiv_entry_guard.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_thumbnails.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"

namespace {

void SetUpRackEditor() {
    QuorvelanderGUI::RegisterRackEditor();
    QuorvelanderGUI::RegisterModulePanels();
    QuorvelanderGUI::InstallThumbnailRenderer();
    kiv::SetDefinitionFolderHook(
        [](const std::string& folder) { QuorvelanderGUI::GUIDefinitionLoader::SetDefinitionFolder(folder); });
}

// At load: a failure leaves the library refusing its instances.
const bool kJoined = (kiv::GuardStaticSetUp("the rack editor", [] { kiv::AddProcessSetUpStep(&SetUpRackEditor); }), true);

}  // namespace
