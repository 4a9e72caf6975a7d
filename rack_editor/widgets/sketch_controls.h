// The controls that panel definitions create: each joins a panel widget (knob, scroll bar, LED,
// jack, level meter, push button, text display, drop-down) with the SketchControl mix-in that
// carries the definition entry and binds the widget to the panel's module by its link. The
// definition loader creates them by type name ("2x-knob-modern", "jack-blue", "led-red", ...)
// through the creators RegisterSketchControlTypes enters into its table. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/jack_widget.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/level_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/scroll_bar_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_control_styles.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

// ---- Knobs and the scroll bar ----------------------------------------------------------------------

/// The set-up by name that knobs and the scroll bar share: ranges and steps go to the knob's
/// value model.
template <class KnobWidget>
class SketchKnobSetUp : public SketchControl, public KnobWidget {
public:
    /// The widget drawn in the given style.
    template <class Style>
    explicit SketchKnobSetUp(const Style& style) : KnobWidget(style) {}

    /// "knob".
    std::string GetKindName() const override { return "knob"; }
    /// Sets the range; a bound knob moves to its value without telling anyone.
    SketchControl* SetRange(double min, double max) override {
        Knob::SetRange(min, max);
        return this;
    }
    /// Sets the range, then the default value.
    SketchControl* SetRange(double min, double max, double defaultValue) override {
        Knob::SetRange(min, max, defaultValue);
        return this;
    }
    /// Sets the increments in value units.
    SketchControl* SetValueIncrement(double normal, double fine) override {
        KnobBase::SetValueIncrement(normal, fine);
        return this;
    }
    /// Sets the increments as steps per range (a fine division of 0 or less: the model's choice).
    SketchControl* SetDivision(double normal, double fine) override {
        KnobBase::SetKnobIncrement(1.0 / normal, fine > 0.0 ? 1.0 / fine : 0.0);
        return this;
    }
    /// Rounds values to the step.
    SketchControl* SetQuantizationStep(double step) override {
        KnobBase::SetKnobQuantizationStep(step);
        return this;
    }
};

/// A definition-made knob: its binder finds the input value, modulation amount or audio gain the
/// link names.
class SketchControlKnob : public SketchKnobSetUp<Knob> {
public:
    /// A knob drawn in the given style.
    explicit SketchControlKnob(const KnobStyle& style);

    /// Sets the taper (the shown value survives).
    SketchControl* SetTaper(int taper) override;
    /// Replaces the value bubble.
    SketchControl* SetupBubble(const VoltFormatter* first, const VoltFormatter* second,
                               const VoltFormatter* third) override;
    /// Binds the knob to the module value the link names.
    void SetupControl(void* userData) override;
};

/// "1x-knob-dark-grey".
class Sketch1xKnobDarkGrey : public SketchControlKnob {
public:
    Sketch1xKnobDarkGrey();
};

/// "1x-knob-light-grey".
class Sketch1xKnobLightGrey : public SketchControlKnob {
public:
    Sketch1xKnobLightGrey();
};

/// "2x-knob-modern".
class Sketch2xKnobModern : public SketchControlKnob {
public:
    Sketch2xKnobModern();
};

/// "3x-knob-modern".
class Sketch3xKnobModern : public SketchControlKnob {
public:
    Sketch3xKnobModern();
};

/// "2x-knob-vintage".
class Sketch2xKnobVintage : public SketchControlKnob {
public:
    Sketch2xKnobVintage();
};

/// "3x-knob-vintage".
class Sketch3xKnobVintage : public SketchControlKnob {
public:
    Sketch3xKnobVintage();
};

/// "2x-effect-knob": an outlined face whose pointer is drawn over a wider halo.
class Sketch2xEffectKnob : public SketchControlKnob {
public:
    /// The effect knob with the halo colour (ARGB) under its pointer.
    explicit Sketch2xEffectKnob(juce::uint32 haloColour);
    /// The halo colour.
    virtual juce::uint32 GetHaloColour() const { return haloColour_; }
    /// The outline and the haloed pointer (the face image only without outline and circle colour).
    void paint(juce::Graphics& g) override;

private:
    juce::uint32 haloColour_;
};

/// A definition-made scroll bar: the knob's set-up without bubbles.
class SketchControlScrollBar : public SketchKnobSetUp<ScrollBar> {
public:
    /// A scroll bar drawn in the given style.
    explicit SketchControlScrollBar(const ScrollBarStyle& style);

    /// Binds the scroll bar as a knob is bound, without bubbles.
    void SetupControl(void* userData) override;
};

/// "blue-scroll-bar".
class SketchBlueScrollBar : public SketchControlScrollBar {
public:
    SketchBlueScrollBar();
};

// ---- Texts ---------------------------------------------------------------------------------------------

/// Follows a module value into a text: on a tick, a value that changed (or a new formatter, or
/// the first tick after binding) is formatted again.
class SketchTextFollower {
public:
    /// The value followed (null: the text is left alone).
    void SetValue(const float* value);
    /// The value followed, or null.
    const float* GetValue() const { return value_; }
    /// The text for the current value when it must be shown again (always when forced); false
    /// when nothing changed or no value is followed.
    bool TakeText(const VoltFormatter* formatter, std::string& text, bool force = false);
    /// The text of a value: the formatter's, else the value with six significant digits.
    static std::string FormatValue(const VoltFormatter* formatter, float value);

private:
    const float* value_ = nullptr;
    float shownValue_ = 0.0f;
    const VoltFormatter* shownFormatter_ = nullptr;
    bool shown_ = false;
};

/// What text displays and drop-downs share: they show a module value through their formatter,
/// formatted again on a tick when the value or the formatter changed.
template <class TextWidget>
class SketchTextControl : public SketchControl, public TextWidget, public ControlTimer {
public:
    /// The widget in the sketch text style.
    SketchTextControl() : TextWidget(SketchTextStyle()) {}

    /// Stores the formatter and formats the value again (an unbound control shows nothing).
    SketchControl* SetFormatter(const VoltFormatter* formatter) override {
        this->AssignFormatter(formatter);
        if (follower_.GetValue() == nullptr)
            this->SetText(std::string());
        else
            RefreshText();
        return this;
    }
    /// Shows the value again when it, or the formatter, changed.
    void Tick() override { Show(false); }
    /// Shows the current value again, whether or not it changed.
    virtual void RefreshText() { Show(true); }

protected:
    /// Follows the value from now on (null: the text is left alone) and shows it.
    void Follow(const float* value) {
        follower_.SetValue(value);
        Show(false);
    }

private:
    void Show(bool force) {
        std::string text;
        if (follower_.TakeText(this->GetFormatter(), text, force))
            this->SetText(text);
    }

    SketchTextFollower follower_;
};

/// "text-display-center": a text showing a module value through its formatter.
class SketchTextDisplay : public SketchTextControl<Text> {
public:
    /// "text".
    std::string GetKindName() const override { return "text"; }
    /// Follows the CV input, else the CV output, the link names (none: stays as it is).
    void SetupControl(void* userData) override;
};

/// "text-display-left": aligned left, centred vertically.
class SketchTextDisplayLeft : public SketchTextDisplay {
public:
    SketchTextDisplayLeft();
};

/// "text-display-right": aligned right, centred vertically.
class SketchTextDisplayRight : public SketchTextDisplay {
public:
    SketchTextDisplayRight();
};

/// "text-display-dropdown": a drop-down showing and editing a CV input.
class SketchDropDown : public SketchTextControl<DropDownMenu> {
public:
    /// "Dropdown".
    std::string GetKindName() const override { return "Dropdown"; }
    /// Binds the CV input the link names (anything else binds nothing, silently).
    void SetupControl(void* userData) override;
};

// ---- LEDs, jacks, levels and buttons ----------------------------------------------------------------

/// An LED of a definition: shows an LED, output or input; a switch or selector on list inputs.
class SketchLed : public Led, public SketchControl {
public:
    /// An LED with an optional unlit image, a lit image and a size (0: the lit image's width).
    SketchLed(const std::string& unlitImageName, const std::string& litImageName, int size);

    /// "led".
    std::string GetKindName() const override { return "led"; }
    /// Binds the LED to the value the link names.
    void SetupControl(void* userData) override;
};

/// "image-switch": a two-state image LED that switches its input.
class SketchTwoStateSwitch : public SketchLed {
public:
    /// The LED with the two images, in two-state mode.
    SketchTwoStateSwitch(const std::string& unlitImageName, const std::string& litImageName);

    /// "push-button".
    std::string GetKindName() const override { return "push-button"; }
};

/// A jack of a definition: links to the input or output its link names.
class SketchJack : public Jack, public SketchControl {
public:
    /// Diameter of every definition-made jack, in points.
    static constexpr int kDiameter = 16;

    SketchJack();

    /// "jack".
    std::string GetKindName() const override { return "jack"; }
    /// Links the jack as an input ("in..." links, with the modulation index) or an output ("out...").
    void SetupControl(void* userData) override;
};

/// A 6 x 16 level meter of a definition.
class SketchMiniLevel : public MiniLevel, public SketchControl {
public:
    /// Width of the meter, in points.
    static constexpr int kWidth = 6;
    /// Height of the meter, in points.
    static constexpr int kHeight = 16;

    /// A meter in the colour (ARGB) with the level type (0 rising, 1 hanging, 2 bipolar).
    SketchMiniLevel(juce::uint32 colour, int levelType);

    /// "level".
    std::string GetKindName() const override { return "level"; }
    /// Shows the LED, output or input the link names.
    void SetupControl(void* userData) override;
};

/// An image push button of a definition (image buttons and keyboard keys).
class SketchMomentaryButton : public MomentaryButton, public SketchControl {
public:
    /// The button with the image pair name + "-up"/"-down" at the offset and size (points).
    SketchMomentaryButton(const std::string& imageName, int offsetX, int offsetY, int width, int height);

    /// "push-button".
    std::string GetKindName() const override { return "push-button"; }
    /// Binds the input the link names, stepping through the entry's values, else the input's list.
    void SetupControl(void* userData) override;
};

/// "push-button-invisible": a click area that draws what its panel gives it.
class SketchInvisibleMomentaryButton : public MomentaryButton, public SketchControl {
public:
    /// Draws the button's face: the button, the context, highlighted, pressed, the remembered value.
    using PaintFunction =
        std::function<void(SketchInvisibleMomentaryButton& button, juce::Graphics& g, bool highlighted, bool down,
                           float value)>;

    SketchInvisibleMomentaryButton();

    /// "push-button".
    std::string GetKindName() const override { return "push-button"; }
    /// Binds as the image button does and remembers the bound value.
    void SetupControl(void* userData) override;
    /// The button's tick, then a repaint when the bound value moved.
    void Tick() override;
    /// Gives the button a face (empty: it draws nothing).
    void SetPaintFunction(PaintFunction paint) { paint_ = std::move(paint); }
    /// The value remembered at binding or at the last tick that saw it move.
    float GetRememberedValue() const { return rememberedValue_; }

protected:
    /// The face the panel gave, or nothing.
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    PaintFunction paint_;
    float rememberedValue_ = 0.0f;
};

}  // namespace QuorvelanderGUI
