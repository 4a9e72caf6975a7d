// Mix-in of the knob, scroll bar, LED and button widgets: an update-group member that can show
// its bound module value again and tells which value that is, so module panels can link it to
// host automation. Each store into the bound value raises the change notice it was bound with,
// so the module's engine compares its knobs again.
#pragma once

#include "core/watched_values.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

class AutomatableControl : public kiv::UpdateGroupMember {
public:
    /** Shows the bound value again; notify also tells the control's listeners and groups. */
    virtual void RefreshFromValue(bool notify) = 0;
    /** The module value the control is bound to, or null when unbound. */
    virtual float* GetValuePointer() = 0;
    /** Sets the notice raised after each store into the bound value (none for a value no module watches). */
    void SetChangeNotice(const Quorvelander::ChangeNotice& notice) { changeNotice_ = notice; }

protected:
    /** After a store into the bound value: the module's engine compares its words again. */
    void RaiseChangeNotice() const { changeNotice_.Raise(); }

private:
    Quorvelander::ChangeNotice changeNotice_;
};

}  // namespace QuorvelanderGUI
