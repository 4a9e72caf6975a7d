/*
 * Carries a change of one control over to its linked controls. A drag goes through
 * NotifyStartContinuous and NotifyUpdateContinuous to the source, which records start values and
 * moves the linked controls by the same offset. PropagateValue instead hands them one absolute
 * value.
 */
#include "rack_editor/rack/linked_changes.h"

#include <cstdio>

#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

constexpr const char* kUnknownControlId = "!!unknown!!";

}  // namespace

std::string MMPCControl::MMPCGetControlId() {
    if (const auto* sketch = dynamic_cast<const SketchControl*>(this)) {
        // A mod of 0 leaves the link name alone; link "Cutoff" with mod 2 gives "Cutoff:2".
        if (sketch->mod == 0)
            return sketch->link;
        return sketch->link + ":" + std::to_string(sketch->mod);
    }
    std::fputs("Error in MMPCControl::MMPCGetControlId: control is not a SketchControl. Override this "
               "function to return a unique id for this control within a MMPCSource. If you override "
               "this, don't return a random id. The same control in different sources must have the "
               "same id (e.g. the Cutoff knob in all MyFilter objects must all be called \"cutoff\", "
               "but no other MMPCControl in MyFilter must have that id).\n",
               stderr);
    return kUnknownControlId;
}

void MMPCControl::NotifyStartContinuous() {
    if (source != nullptr)
        source->StartContinuous(this);
}

void MMPCControl::NotifyUpdateContinuous(double value) {
    if (source != nullptr)
        source->UpdateContinuous(this, value);
}

void MMPCControl::PropagateValue(double value) {
    if (source == nullptr || !source->IsLinkedChangeRequested())
        return;
    for (MMPCControl* linkedControl : source->GetLinkedControls(this)) {
        if (linkedControl != nullptr && linkedControl != this)
            linkedControl->MMPCSetValue(value);
    }
}

double MMPCSource::StartValueOf(MMPCControl* control) {
    // The first value seen is kept for the whole drag, so a control that joins late starts from
    // the value it has at that moment.
    auto found = startValues.find(control);
    if (found != startValues.end())
        return found->second;
    const double value = control->MMPCGetValue();
    startValues.emplace(control, value);
    return value;
}

void MMPCSource::StartContinuous(MMPCControl* control) {
    // Values left from an earlier drag would give wrong offsets, so the table is emptied first.
    startValues.clear();
    startValues.emplace(control, control->MMPCGetValue());
    currentControl = control;
    linked = IsLinkedChangeRequested();
    for (MMPCControl* linkedControl : GetLinkedControls(control)) {
        if (linkedControl != nullptr)
            StartValueOf(linkedControl);
    }
}

void MMPCSource::UpdateContinuous(MMPCControl* control, double value) {
    if (control != currentControl || startValues.find(control) == startValues.end()) {
        std::fputs("Error in MMPCSource::UpdateContinuous: function was called without previous "
                   "MmpcSource::StartContinuous.\n",
                   stderr);
        // The control's present value becomes the base for the offset.
        StartContinuous(control);
    }
    const bool requested = IsLinkedChangeRequested();
    // The linked controls are asked for on every step rather than remembered from the start: a
    // panel may leave the rack during a drag, and its controls must not be reached then.
    if (!requested && linked) {
        // The request ended in mid-drag, so the linked controls return to their start values. This
        // happens once, as linked is cleared below.
        for (MMPCControl* linkedControl : GetLinkedControls(control)) {
            if (linkedControl != nullptr && linkedControl != control)
                linkedControl->MMPCSetValue(StartValueOf(linkedControl));
        }
    }
    linked = requested;
    if (!requested)
        return;
    // Measured from the start of the drag and not from the last step, so errors don't add up. If
    // the control went from 0.5 to 0.7, a linked one that started at 0.2 is set to 0.4.
    const double offset = value - startValues[control];
    for (MMPCControl* linkedControl : GetLinkedControls(control)) {
        if (linkedControl != nullptr && linkedControl != control)
            linkedControl->MMPCSetValue(offset + StartValueOf(linkedControl));
    }
}

}  // namespace QuorvelanderGUI
