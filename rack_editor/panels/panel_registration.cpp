#include "rack_editor/panels/panel_registration.h"

#include "rack_editor/panels/base_panels.h"

namespace QuorvelanderGUI {

void RegisterModulePanels() {
    // Panel classes register here, one call each, before the base pages take the rest.
    RegisterBasePanels();
}

}  // namespace QuorvelanderGUI
