// What a panel definition says about one control, and the uniform set-up interface by which panel
// code configures any definition-made control by name without knowing its widget class.
// Message thread only.
#pragma once

#include <string>
#include <vector>

class VoltFormatter;

namespace QuorvelanderGUI {

// Mix-in of every control that a panel definition creates. The loader fills the data right after
// construction; the operations a class does not implement print one "unimplemented" line and change
// nothing, so that a panel configuring the wrong kind of control by name goes on working.
class SketchControl {
public:
    SketchControl() = default;
    SketchControl(const SketchControl&) = delete;
    SketchControl& operator=(const SketchControl&) = delete;
    virtual ~SketchControl() = default;

    /** The control's kind: "knob", "jack", "led", "push-button", "level", "text", "Dropdown", ... */
    virtual std::string GetKindName() const = 0;
    /** Sets the value range. */
    virtual SketchControl* SetRange(double min, double max);
    /** Sets the value range and the default value. */
    virtual SketchControl* SetRange(double min, double max, double defaultValue);
    /** Sets the normal and fine increments in value units. */
    virtual SketchControl* SetValueIncrement(double normal, double fine);
    /** Sets the normal and fine increments as steps per full range. */
    virtual SketchControl* SetDivision(double normal, double fine);
    /** Rounds values to this step (value units). */
    virtual SketchControl* SetQuantizationStep(double step);
    /** Chooses the taper kind of the value model. */
    virtual SketchControl* SetTaper(int taper);
    /** Replaces the value bubble by one showing up to three formatted lines (each may be null). */
    virtual SketchControl* SetupBubble(const VoltFormatter* first, const VoltFormatter* second, const VoltFormatter* third);
    /** Formats the shown text with this formatter. */
    virtual SketchControl* SetFormatter(const VoltFormatter* formatter);
    /** Binds the control to the panel's module (a Quorvelander::Module, as an untyped pointer). */
    virtual void SetupControl(void* userData);

    /** The control's name (the entry's "id"). */
    std::string id;
    /** The module port or value it binds to (the entry's "link"); empty leaves it unbound. */
    std::string link;
    /** The control-type name that chose the class (the entry's "type"). */
    std::string type;
    /** Explicit values for LEDs and push buttons (the entry's "values"). */
    std::vector<float> values;
    /** 0: the port itself; n >= 1: modulation slot n. */
    int mod = 0;
};

// The control that lookups give for a name they do not know: it does nothing (and says so), so
// panel code never has to test for a missing control. One shared instance per process.
class SketchDummyControl final : public SketchControl {
public:
    /** "dummy". */
    std::string GetKindName() const override { return "dummy"; }
};

// A definition entry whose area the panel fills with a widget of its own; it is no component.
class SketchControlPlaceholder final : public SketchControl {
public:
    /** "placeholder". */
    std::string GetKindName() const override { return "placeholder"; }
};

}  // namespace QuorvelanderGUI
