// The formatters a shaper or meter page hands to its bubbles and readouts. A page lists the
// holder as a base BEFORE ModuleGUI, so the formatters outlive every control that ModuleGUI's
// destructor takes down while they still point at them.
//
// Message thread only.
#pragma once

namespace QuorvelanderGUI {

template <class T>
class FormatterHolder {
public:
    /** The held formatter (or set of formatters). */
    T& Held() { return held_; }
    /** The held formatter (or set of formatters). */
    const T& Held() const { return held_; }

private:
    T held_;
};

}  // namespace QuorvelanderGUI
