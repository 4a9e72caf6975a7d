// Holds objects a panel page owns but hands to the controls of its base (formatters of bubbles and
// text displays). A panel class lists it as a base BEFORE ModuleGUI: bases are destroyed in reverse
// order, so the held objects outlive every control the ModuleGUI base destroys. As a plain member
// they would die first, and the base's controls would point at them while they are taken down.
//
// Message thread only.
#pragma once

namespace QuorvelanderGUI {

template <class T>
class PanelOwned {
public:
    /** The held object. */
    T& Owned() { return owned_; }
    /** The held object. */
    const T& Owned() const { return owned_; }

private:
    T owned_;
};

}  // namespace QuorvelanderGUI
