/*
 * Lets a dying timer notify its registrar, if one set a callback.
 */
#include "rack_editor/widgets/control_timer.h"

namespace QuorvelanderGUI {

ControlTimer::~ControlTimer() {
    if (unregisterCallback) unregisterCallback(this);
}

}  // namespace QuorvelanderGUI
