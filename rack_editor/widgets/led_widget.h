// An LED of a module panel: shows a module value (0 to 10, the level of a gate or a light) as an
// image that fades in, as a two-state image, or as a drawn red light, and can act as a switch or
// selector that writes a value when clicked ("Button Push"). Reads its value on the control-timer
// ticks. Message thread only; module values are read and written whole (relaxed atomics), a
// click's store through its ModuleWord.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "rack_editor/widgets/adjustable_bounds.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"

namespace QuorvelanderGUI {

class Led : public juce::Component,
            public ControlTimer,
            public AutomatableControl,
            public UndoRedoManagerUser,
            public AdjustableBounds {
public:
    /// Called with the mouse-down event of a click.
    using ClickCallback = std::function<void(const juce::MouseEvent&)>;

    /// Full level of an LED (a value of 10 lights it fully).
    static constexpr float kFullLevel = 10.0f;
    /// From this level on a two-state LED shows its lit image.
    static constexpr float kTwoStateThreshold = 2.0f;
    /// Size of an LED without a lit image when none is given.
    static constexpr int kDefaultSize = 10;
    /// Colours of the drawn light (ARGB): dark body, lit glow, rim.
    static constexpr juce::uint32 kBodyColour = 0xff401010;
    static constexpr juce::uint32 kGlowColour = 0xffff4040;
    static constexpr juce::uint32 kRimColour = 0xb0808080;

    /// Images by name (an empty name: none); size <= 0 takes the lit image's width rounded up
    /// (10 without a lit image). The component is size x size.
    Led(const std::string& unlitImageName, const std::string& litImageName, int size);
    /// Only a lit image (see above).
    Led(const std::string& litImageName, int size);
    ~Led() override;

    /// Shows this module value (not owned; null shows 0).
    void SetValuePointer(const float* value);
    /// A selector: lit while the value equals selectValue, a click writes selectValue.
    void SetSelectorPointer(const Quorvelander::ModuleWord& value, float selectValue);
    /// A switch: lit while the value equals onValue, a click toggles it between 0 and onValue.
    void SetSwitchPointer(const Quorvelander::ModuleWord& value, float onValue);
    /// Replaces the click callback (called on every click, with or without a click target).
    void SetClickCallback(ClickCallback callback);
    /// Lit fully exactly while the shown value equals value, dark otherwise (compare mode).
    void SetReferenceValue(float value);
    /// Two-state mode: the lit image alone from level 2 on, else the unlit image.
    void SetTwoStateMode(bool twoState);

    /// Repaints when the bound value differs from the one shown, and shows it.
    virtual void Refresh();
    /// The level drawn now: 0 to 10 (full or dark in compare mode).
    float GetLevel() const;
    /// The value shown (the bound value as last read).
    float GetShownValue() const { return shownValue_; }
    /// The module word a click writes, to read only (empty when none).
    Quorvelander::ModuleWordView GetClickTarget() const { return clickTarget_.View(); }

    // ControlTimer
    /// The refresh.
    void Tick() override;
    // AutomatableControl
    /// The refresh (the notify flag changes nothing for an LED).
    void RefreshFromValue(bool notify) override;
    /// The click target, to read only.
    Quorvelander::ModuleWordView GetValueWord() const override { return clickTarget_.View(); }
    /// A linked control changed: repaint.
    void OnValueChanged(kiv::UpdateGroupMember* sender) override;

    // juce::Component
    /// Takes keyboard focus away; writes the click target as one "Button Push"; calls the callback.
    void mouseDown(const juce::MouseEvent& event) override;
    /// Only the frame the panel gave takes clicks, not the margin of a larger image.
    bool hitTest(int x, int y) override;
    /// Images at the level's opacity, or the drawn light inside the recorded frame.
    void paint(juce::Graphics& g) override;

protected:
    /// Grows the component to the lit image's size, centred on the frame it was given.
    void AdjustBoundsImp() override;

private:
    void Click(const juce::MouseEvent& event);
    void PaintLevel(juce::Graphics& g, float level);

    int size_ = kDefaultSize;
    const float* displayValue_ = nullptr;
    float shownValue_ = 0.0f;
    Quorvelander::ModuleWord clickTarget_;
    float clickValue_ = 0.0f;
    bool toggle_ = false;
    ClickCallback clickCallback_;
    juce::Image unlitImage_;
    juce::Image litImage_;
    bool compareMode_ = false;
    float compareValue_ = kFullLevel;
    bool twoState_ = false;
};

}  // namespace QuorvelanderGUI
