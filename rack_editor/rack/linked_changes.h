// Linked changes: while Alt is held, a change made on one control of a module panel also reaches
// the same control of every other module of the same type in the same rack, on the same voice
// page. A knob drag moves the linked knobs by the same offset from their own starting values
// (a continuous change); a button push or a reset to default gives them the same value (a
// one-shot change). Message thread only.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace QuorvelanderGUI {

class MMPCSource;

// A control that can take part in linked changes: knobs (through KnobBase) and push buttons.
class MMPCControl {
public:
    virtual ~MMPCControl() = default;

    // The id that names this control within its source and is the same for the same control in
    // every source of one module type. Default: the SketchControl's link (":" and mod when mod
    // is not 0); "!!unknown!!" after a message for a control that is no SketchControl.
    virtual std::string MMPCGetControlId();
    // The control's current value.
    virtual double MMPCGetValue() = 0;
    // Sets the control's value with notification (as a user change would), never propagating it.
    virtual void MMPCSetValue(double value) = 0;

    // Starts a continuous change (a knob drag begins): tells the source, when there is one.
    void NotifyStartContinuous();
    // One value of a continuous change, after the control has set it on itself.
    void NotifyUpdateContinuous(double value);
    // A one-shot change: when the source asks for a linked change, the linked controls take the
    // value itself.
    void PropagateValue(double value);

    // The page whose linked controls this control reaches; null until the page finished loading.
    MMPCSource* GetMMPCSource() const { return source; }
    // Set by the page that holds the control (ModuleGUI::FinishLoading); null detaches it.
    void SetMMPCSource(MMPCSource* newSource) { source = newSource; }

private:
    MMPCSource* source = nullptr;
};

// The page side of linked changes: knows whether a linked change is asked for and finds the
// controls that are linked to one of its own.
class MMPCSource {
public:
    virtual ~MMPCSource() = default;

    // True while the user asks for linked changes (the page: Alt is held).
    virtual bool IsLinkedChangeRequested() = 0;
    // The controls linked to one of this source's controls; never the control itself.
    virtual std::vector<MMPCControl*> GetLinkedControls(MMPCControl* control) = 0;

    // Begins a continuous change of the control: records its start value and those of its
    // linked controls.
    void StartContinuous(MMPCControl* control);
    // One value of the continuous change of the control: the linked controls follow by the
    // same offset from their start values while a linked change is asked for, and go back to
    // their start values when it stops being asked for during the change.
    void UpdateContinuous(MMPCControl* control, double value);

    // True when the last step of the continuous change found a linked change asked for.
    bool IsLinked() const { return linked; }

private:
    // The start value of a linked control, recording its current value first when it has none.
    double StartValueOf(MMPCControl* control);

    std::unordered_map<MMPCControl*, double> startValues;
    MMPCControl* currentControl = nullptr;
    bool linked = false;
};

}  // namespace QuorvelanderGUI
