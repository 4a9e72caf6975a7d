// Mix-in of the knob, scroll bar, LED and button widgets: an update-group member that can show
// its bound module value again and tells which value that is, so module panels can link it to
// host automation. The controls store into their module words through ModuleWord only, which
// raises the engine's change notice with each store.
#pragma once

#include "core/module_word.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

class AutomatableControl : public kiv::UpdateGroupMember {
public:
    /** Shows the bound value again; notify also tells the control's listeners and groups. */
    virtual void RefreshFromValue(bool notify) = 0;
    /** The module word the control is bound to, to read only (empty when unbound). */
    virtual Quorvelander::ModuleWordView GetValueWord() const = 0;
};

}  // namespace QuorvelanderGUI
