// The rotary control of module panels: draws a face (a picture or a drawn circle) and a pointer,
// edits a module's 32-bit value by mouse drags through its value model, resets to the default on
// a double-click, shows a value bubble while it changes, and records each change as one undo
// step "Move Knob". Message thread only; the bound value is a module word the audio thread
// reads, stored through its ModuleWord.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "gui/kiv_simple_context_menu.h"
#include "rack_editor/widgets/adjustable_bounds.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/knob_style.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"
#include "rack_editor/widgets/value_bubble.h"

class VoltFormatter;

namespace QuorvelanderGUI {

class Knob : public juce::Component,
             public KnobBase,
             public ControlTimer,
             public AutomatableControl,
             public AdjustableBounds,
             public UndoRedoManagerUser,
             public kiv::ui::SimpleComponentContextMenu {
public:
    /// The name of every undo step a knob records.
    static constexpr const char* kUndoStepName = "Move Knob";
    /// A press held still this long (seconds) shows the value bubble.
    static constexpr double kBubbleDelaySeconds = 0.1;

    /// Copies the style, takes a diameter-square size and loads the face picture, if named.
    explicit Knob(const KnobStyle& style);
    /// Deletes the bubble; the mix-ins leave their groups and menus.
    ~Knob() override;

    /// Binds the word only.
    void SetValueWord(const Quorvelander::ModuleWord& value) { value_ = value; }
    /// Binds the value and its range and shows the value without telling anyone.
    void BindValue(const Quorvelander::ModuleWord& value, double min, double max);
    /// Sets the range and shows the bound value again without telling anyone.
    void SetRange(double min, double max);
    /// As above, with the default value a double-click restores.
    void SetRange(double min, double max, double defaultValue);
    /// Binds a list knob over the values (value must be set) and shows the bound value.
    void BindValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& values);
    /// As above, with the default a double-click restores.
    void BindValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& values, float defaultValue);
    /// Pointer angles in degrees at positions 0 and 1.
    void SetAngleRange(float start, float end);
    /// Replaces the value bubble by a new one showing these formatters (each may be null).
    void SetupBubble(const VoltFormatter* f1, const VoltFormatter* f2, const VoltFormatter* f3);
    /// The value bubble, or null.
    ValueBubble* GetBubble() const { return bubble_.get(); }
    /// When set and the frame is wider than tall, the face sits at the frame's left end.
    void SetLeftAligned(bool leftAligned) { leftAligned_ = leftAligned; }
    /// The style copy.
    const KnobStyle& GetStyle() const { return style_; }
    /// The face picture (null when none).
    const juce::Image& GetFaceImage() const { return face_; }
    /// True while a press is waiting to show the bubble.
    bool IsBubblePending() const { return bubblePending_; }

    /// Shows the bound value when it differs from the knob's; notify tells listeners and groups.
    void RefreshFromValue(bool notify) override;
    /// The bound word, to read only.
    Quorvelander::ModuleWordView GetValueWord() const override { return value_.View(); }
    /// Repaints.
    void KnobPositionChanged() override { repaint(); }
    /// Shows the bubble once a press has been held still long enough.
    void Tick() override;
    /// Another member of a group changed: repaint.
    void OnValueChanged(kiv::UpdateGroupMember* sender) override { repaint(); }

    /// A single click opens a "Move Knob" step and starts a drag; a double-click resets.
    void mouseDown(const juce::MouseEvent& event) override;
    /// Moves the value (fine steps with Shift or Ctrl).
    void mouseDrag(const juce::MouseEvent& event) override;
    /// Ends the drag; records the step when the value moved, else drops it.
    void mouseUp(const juce::MouseEvent& event) override;
    /// Draws the face and the pointer at the module's value.
    void paint(juce::Graphics& g) override;

protected:
    /// Writes the value, tells the groups and updates the bubble.
    void OnKnobValueChanged(KnobBase* knob, double value) override;
    /// Tells the groups and shows the bubble.
    void OnKnobDragStarted(KnobBase* knob) override;
    /// Tells the groups and hides the bubble.
    void OnKnobDragEnded(KnobBase* knob) override;
    /// Grows the component downwards to hold a face picture taller than it.
    void AdjustBoundsImp() override;

    /// The bound word, for subclasses.
    const Quorvelander::ModuleWord& BoundValue() const { return value_; }
    /// True between a single-click press and its release (a drag may move the knob).
    bool IsDragArmed() const { return dragArmed_; }

private:
    void Press(const juce::MouseEvent& event);
    void Release();
    void HideBubble();
    void ShowBubble();

    KnobStyle style_;
    juce::Image face_;
    Quorvelander::ModuleWord value_;
    std::unique_ptr<ValueBubble> bubble_;
    double valueAtPress_ = 0.0;
    double pressTime_ = 0.0;
    bool bubblePending_ = false;
    bool leftAligned_ = false;
    bool dragArmed_ = false;
};

}  // namespace QuorvelanderGUI
