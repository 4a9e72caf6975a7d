// Mix-in of the knob, scroll bar, LED and button widgets: an update-group member that can show
// its bound module value again and tells which value that is, so module panels can link it to
// host automation.
#pragma once

#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

class AutomatableControl : public kiv::UpdateGroupMember {
public:
    /** Shows the bound value again; notify also tells the control's listeners and groups. */
    virtual void RefreshFromValue(bool notify) = 0;
    /** The module value the control is bound to, or null when unbound. */
    virtual float* GetValuePointer() = 0;
};

}  // namespace QuorvelanderGUI
