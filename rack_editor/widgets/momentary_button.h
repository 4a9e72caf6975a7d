// A push button of a module panel: each press steps a module value through a list of values
// (wrapping or stopping at the end, upward or downward) as one undo step "Button Push"; without a
// list it is a gate that holds the value at 10 while pressed and lets it fall two control-timer
// ticks after release. Drawn from an "-up"/"-down" image pair, or as circles. It takes no keyboard
// focus: keys never act on a button the player may not see (Tab never lands on it, and a click
// leaves the keyboard with the window's editor keys). Message thread only; module values are stored
// through their ModuleWord.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "gui/kiv_mouse_gestures.h"
#include "rack_editor/rack/linked_changes.h"
#include "rack_editor/widgets/adjustable_bounds.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"

namespace QuorvelanderGUI {

class MomentaryButton : public juce::Button,
                        public MMPCControl,
                        public ControlTimer,
                        public AutomatableControl,
                        public UndoRedoManagerUser,
                        public AdjustableBounds,
                        public kiv::gui::EndsWithItsWindow {
public:
    /// Face colour of a button drawn without images (ARGB).
    static constexpr juce::uint32 kDefaultColour = 0xffa03010;
    /// Size of a new button (points).
    static constexpr int kDefaultSize = 20;
    /// The value a gate holds while pressed.
    static constexpr float kGateOn = 10.0f;
    /// Ticks a press keeps looking pressed.
    static constexpr int kLitTicks = 4;
    /// Ticks after release until a gate falls.
    static constexpr int kReleaseTicks = 2;

    /// A 20 x 20 button that acts on mouse-down, unbound, drawn as circles.
    MomentaryButton();
    ~MomentaryButton() override;

    /// Loads name + "-up" and name + "-down" (both or neither; a failure is printed), sets the
    /// image offset (points) and the size (below 1: keep the current width or height).
    void SetImage(const std::string& name, int offsetX, int offsetY, int width, int height);
    /// Binds the value and the values a press steps through.
    void SetValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& list);
    /// Binds the value as a gate (no list).
    void SetValueWord(const Quorvelander::ModuleWord& value);
    /// wrap: the end of the list goes back to its start; reverse: presses step toward the start.
    void SetStepMode(bool wrap, bool reverse);
    /// Draws the dimmed overlay (a step that is not possible now); repaints.
    void SetDimmed(bool dimmed);
    /// Forces the lit look (a mode the button's steps are overridden by); repaints on a change.
    void SetForcedLit(bool lit);
    /// True while the lit look is forced.
    bool IsForcedLit() const { return forcedLit_; }
    /// The sibling buttons across which a held press slides (the small keyboard's keys); may
    /// include this button.
    void SetGlideGroup(const std::vector<MomentaryButton*>& group);

    /// True when the button holds a gate (a bound value and no list).
    bool IsGate() const { return value_ && list_.empty(); }
    /// True when the bound value is the list's last value in the stepping direction and
    /// presses do not wrap (the button is then drawn dimmed).
    bool IsAtEnd() const;
    /// Whether the button is drawn lit now.
    bool IsLit() const;
    /// Whether both images loaded.
    bool HasImages() const { return upImage_.isValid() && downImage_.isValid(); }

    // ControlTimer
    /// Counts the lit and the release ticks down; lets a released gate fall.
    void Tick() override;
    /// True while a released gate waits for its tick to fall.
    bool WaitsForItsWindow() const override { return releaseCountdown_ > 0; }
    /// A release still waiting for its gate to fall lets it fall now.
    void FinishAsWindowGoes() override;
    // AutomatableControl
    /// Nothing: the button shows its value at each paint.
    void RefreshFromValue(bool notify) override;
    /// The bound word, to read only.
    Quorvelander::ModuleWordView GetValueWord() const override { return value_.View(); }
    /// A linked control changed: repaint.
    void OnValueChanged(kiv::UpdateGroupMember* sender) override;
    // MMPCControl
    /// The bound value (0 when unbound).
    double MMPCGetValue() override;
    /// Sets the bound value as a linked press would (lit when above 0), without an undo step.
    void MMPCSetValue(double value) override;

    // juce::Button and juce::Component
    /// A press: steps the value through the list as one "Button Push".
    void clicked() override;
    /// Lights a press; drives the gate.
    void buttonStateChanged() override;
    /// Up or down image, or circles; the dimmed overlay when dimmed or at the end.
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    /// Return presses the button as the shortest click does (the framework's own key press lets
    /// go only when the button is next painted, never for a button out of view).
    bool keyPressed(const juce::KeyPress& key) override;
    /// A press; becomes the glide group's active button.
    void mouseDown(const juce::MouseEvent& event) override;
    /// Slides a held press to the glide-group member under the finger.
    void mouseDrag(const juce::MouseEvent& event) override;
    /// Releases the glide group's active button.
    void mouseUp(const juce::MouseEvent& event) override;
    /// Only the frame the panel gave takes clicks, not the margin of a larger image.
    bool hitTest(int x, int y) override;

protected:
    /// Places the component so that the images' offset lands on the frame it was given.
    void AdjustBoundsImp() override;

private:
    void Press();
    /// Down and up at once, with the click in between: the gate's release waits for the ticks.
    void Tap();
    void FollowState();
    /// The gate falls now: value 0, sent and propagated.
    void DropGate();
    void SlideTo(const juce::MouseEvent& event);
    void PaintFace(juce::Graphics& g, bool down);

    juce::Colour colour_{kDefaultColour};
    Quorvelander::ModuleWord value_;
    std::vector<float> list_;
    int litCountdown_ = 0;
    int releaseCountdown_ = 0;
    juce::Image upImage_;
    juce::Image downImage_;
    int imageOffsetX_ = 0;
    int imageOffsetY_ = 0;
    std::vector<juce::Component::SafePointer<MomentaryButton>> glideGroup_;
    juce::Component::SafePointer<MomentaryButton> activeGlide_;
    bool wrap_ = true;
    bool reverse_ = false;
    bool dimmed_ = false;
    bool forcedLit_ = false;
};

}  // namespace QuorvelanderGUI
