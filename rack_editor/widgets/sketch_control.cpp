/*
 * Gives the set-up operations a base behaviour for controls that do not override them: each passes
 * its name to one helper, which prints it to stderr and hands the same control back. Chained
 * set-up calls therefore go on, and the arguments are dropped.
 */
#include "rack_editor/widgets/sketch_control.h"

#include <cstdio>

namespace QuorvelanderGUI {

namespace {
// The one line that tells a panel author it configured a control that cannot take that setting.
SketchControl* Unimplemented(SketchControl* control, const char* operation) {
    std::fprintf(stderr, "SketchControl: called unimplemented %s\n", operation);
    return control;
}
}  // namespace

SketchControl* SketchControl::SetRange(double, double) { return Unimplemented(this, "SetRange"); }

// Reports the same name as the two-argument overload, so the printed line does not tell which was
// called.
SketchControl* SketchControl::SetRange(double, double, double) { return Unimplemented(this, "SetRange"); }

SketchControl* SketchControl::SetValueIncrement(double, double) { return Unimplemented(this, "SetValueIncrement"); }

SketchControl* SketchControl::SetDivision(double, double) { return Unimplemented(this, "SetDivision"); }

SketchControl* SketchControl::SetQuantizationStep(double) { return Unimplemented(this, "SetQuantizationStep"); }

SketchControl* SketchControl::SetTaper(int) { return Unimplemented(this, "SetTaper"); }

SketchControl* SketchControl::SetupBubble(const VoltFormatter*, const VoltFormatter*, const VoltFormatter*) {
    return Unimplemented(this, "SetupBubble");
}

SketchControl* SketchControl::SetFormatter(const VoltFormatter*) { return Unimplemented(this, "SetFormatter"); }

// A class that leaves this as it is gets no binding from it.
void SketchControl::SetupControl(void*) { Unimplemented(this, "SetupControl"); }

}  // namespace QuorvelanderGUI
