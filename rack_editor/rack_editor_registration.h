// Start-up hook of the rack editor: from then on every new document gets the rack editor's racks
// (QuorvelanderGUI::RackSystem) instead of the bare model, and the module factory builds real
// panel frames (ModuleGUIPanel) from the types' panel creators.
#pragma once

namespace QuorvelanderGUI {

/** Registers the rack editor with the core (once at start-up, before any document; repeat calls
    change nothing). */
void RegisterRackEditor();

}  // namespace QuorvelanderGUI
