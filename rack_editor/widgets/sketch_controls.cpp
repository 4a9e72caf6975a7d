/*
 * Builds the controls that panel definitions name and ties them to a module's values. A creator
 * from the type table makes the widget. SetupControl, which needs the link to be filled in first,
 * then casts its userData to the module, has a resolver turn the link into a binding, and hands
 * the resulting pointer or value word to the widget base class. Texts and the invisible button
 * afterwards poll their value on Tick, and the effect knob reads its own while painting. Problems
 * met while binding go to stderr and are not passed on as errors, so one bad link does not stop a
 * panel.
 */
#include "rack_editor/widgets/sketch_controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "core/kiv_llon.h"
#include "core/module.h"
#include "gui/kiv_draw_scaled_image.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_binding.h"
#include "rack_editor/widgets/sketch_control_styles.h"

namespace QuorvelanderGUI {

namespace {

// Values compare as shown when they are equal or either is unordered (a NaN never refreshes).
bool Differ(float a, float b) { return a < b || a > b; }

// Knob and scroll bar binder: steps shared by both; only the knob gets value bubbles.
void BindKnob(SketchControl& control, Knob& knob, void* userData, const char* binderName, bool withBubble) {
    // Tested before the link, so a missing module is reported even for a control that has no link
    // to bind.
    if (userData == nullptr) {
        std::fprintf(stderr, "%s::SetupControl: called with NULL userData\n", binderName);
        return;
    }
    // A control without a link is legitimate decoration: it keeps what the definition set and
    // stays unbound without a message.
    if (control.link.empty())
        return;
    // The cast from void* checks nothing, so the caller must pass the address of a
    // Quorvelander::Module and not of some other type.
    auto& module = *static_cast<Quorvelander::Module*>(userData);
    const KnobBinding binding = ResolveKnobBinding(module, control.link, control.mod);
    // Goes through the control's virtual SetDivision, which turns steps per range into increments:
    // a normal division of 100 becomes 0.01 of the range, and a fine division of 0 is passed on as
    // 0.
    if (binding.setsDivision)
        control.SetDivision(binding.divisionNormal, binding.divisionFine);
    // Zero or less means the binding has no drag length of its own, and the knob keeps the one it
    // has.
    if (binding.dragLength > 0)
        knob.SetKnobDragLength(binding.dragLength);
    // SetupBubble is called on the control, so a SketchControlKnob forwards it to its Knob base;
    // the scroll bar passes withBubble as false and never gets here.
    if (withBubble && binding.setsBubble)
        control.SetupBubble(binding.bubble[0], binding.bubble[1], binding.bubble[2]);
    // Tested only after the division, drag length and bubble, so these still take effect when the
    // binding supplies them without a target. The message prints the control's id, not its link.
    if (binding.target == KnobTarget::kNone) {
        std::fprintf(stderr, "%s::SetupControl: could not find '%s' in module.\n", binderName, control.id.c_str());
        return;
    }
    // A value list replaces the continuous range: this branch returns before the range and taper
    // steps below, so the binding's min, max and taper are not used for a list.
    if (binding.isValueList) {
        if (binding.hasDefault)
            knob.BindValueList(binding.value, binding.valueList, static_cast<float>(binding.defaultValue));
        else
            knob.BindValueList(binding.value, binding.valueList);
        return;
    }
    // The range is given together with the value, and the default follows once that range is in
    // place.
    knob.BindValue(binding.value, binding.min, binding.max);
    if (binding.hasDefault)
        knob.SetDefaultValue(binding.defaultValue);
    // The qualified name selects KnobBase's own SetTaper and bypasses virtual dispatch, so the
    // SetTaper override of SketchControlKnob is not run from here.
    knob.KnobBase::SetTaper(binding.taper);
}

// The module a binder was given, or null after the binder's line.
Quorvelander::Module* ModuleOf(void* userData, const char* binderName) {
    // Only reports; the null pointer still passes through the cast and comes back as null, so
    // callers must test the result before using it.
    if (userData == nullptr)
        std::fprintf(stderr, "%s::SetupControl: called with NULL userData\n", binderName);
    return static_cast<Quorvelander::Module*>(userData);
}

// Takes the same object twice, as its SketchControl side for link and values and as its
// MomentaryButton side for binding, because the two button classes join these bases separately.
void BindButton(SketchControl& control, MomentaryButton& button, Quorvelander::Module& module, const char* binderName) {
    // The entry's own values go in with the link, so the resolver decides which list the button
    // steps through. An empty list in the result binds the word alone.
    const ButtonBinding binding = ResolveButtonBinding(module, control.link, control.values);
    if (!binding.value) {
        std::fprintf(stderr, "%s::SetupControl: could not find '%s' in module\n", binderName, control.link.c_str());
        return;
    }
    if (binding.valueList.empty())
        button.SetValueWord(binding.value);
    else
        button.SetValueList(binding.value, binding.valueList);
}

}  // namespace

// ---- Knobs ---------------------------------------------------------------------------------------------

SketchControlKnob::SketchControlKnob(const KnobStyle& style) : SketchKnobSetUp<Knob>(style) {}

// Knob:: is required here: an unqualified SetTaper would find this override again and recurse
// without end. Returning this as a SketchControl lets set-up calls be chained.
SketchControl* SketchControlKnob::SetTaper(int taper) {
    Knob::SetTaper(taper);
    return this;
}

// Forwards with the Knob:: qualifier for the same reason as SetTaper. BindKnob reaches this
// override through the SketchControl interface.
SketchControl* SketchControlKnob::SetupBubble(const VoltFormatter* first, const VoltFormatter* second,
                                              const VoltFormatter* third) {
    Knob::SetupBubble(first, second, third);
    return this;
}

// Passes itself once as the SketchControl that holds link and mod, and once as the Knob that
// receives the value.
void SketchControlKnob::SetupControl(void* userData) { BindKnob(*this, *this, userData, "SketchControlKnob", true); }

Sketch1xKnobDarkGrey::Sketch1xKnobDarkGrey() : SketchControlKnob(Sketch1xKnobDarkGreyStyle()) {}
Sketch1xKnobLightGrey::Sketch1xKnobLightGrey() : SketchControlKnob(Sketch1xKnobLightGreyStyle()) {}
Sketch2xKnobModern::Sketch2xKnobModern() : SketchControlKnob(Sketch2xKnobModernStyle()) {}
Sketch3xKnobModern::Sketch3xKnobModern() : SketchControlKnob(Sketch3xKnobModernStyle()) {}
Sketch2xKnobVintage::Sketch2xKnobVintage() : SketchControlKnob(Sketch2xKnobVintageStyle()) {}
Sketch3xKnobVintage::Sketch3xKnobVintage() : SketchControlKnob(Sketch3xKnobVintageStyle()) {}

Sketch2xEffectKnob::Sketch2xEffectKnob(juce::uint32 haloColour)
    : SketchControlKnob(Sketch2xEffectKnobStyle()), haloColour_(haloColour) {}

// Draws from back to front: face image, outline, halo, pointer. The geometry is worked out afresh
// from the recorded frame on each call, so a moved or resized frame needs no extra bookkeeping.
void Sketch2xEffectKnob::paint(juce::Graphics& g) {
    // An exception is caught and logged here and does not travel up into the paint caller;
    // whatever was drawn before the throw stays on the context.
    try {
        // As every knob: the face shows the module's value except while the user holds it.
        if (!isMouseButtonDown() && BoundValue())
            SetValue(BoundValue().Load(), false);
        const KnobStyle& style = GetStyle();
        const juce::Rectangle<int> frame = GetRecordedFrame();
        // The face keeps the style's diameter and is centred in the frame, not stretched to it.
        // With a diameter of 29 in a frame 40 wide at x = 10, left is 10 + 11 / 2 = 15.5 and cx is
        // 30.
        const float diameter = static_cast<float>(style.diameter);
        const float cx = frame.getX() + frame.getWidth() / 2.0f;
        const float cy = frame.getY() + frame.getHeight() / 2.0f;
        const float top = frame.getY() + (frame.getHeight() - diameter) / 2.0f;
        const float left = frame.getX() + (frame.getWidth() - diameter) / 2.0f;
        const float outline = style.outlineWidth;
        if (GetFaceImage().isValid() && outline == 0.0f && style.circleColour == 0)
            kiv::DrawScaledImage(g, GetFaceImage(), left, top, false);

        const juce::Colour pointerColour(style.pointerColour);
        g.setColour(pointerColour);
        // A stroke lies half on each side of its path, so the ellipse is inset by half the
        // outline. For diameter 29 and outline 3 it starts 1.5 in and is 26 across, which puts the
        // outer edge of the stroke exactly on the 29-point face.
        g.drawEllipse(left + outline / 2.0f, top + outline / 2.0f, diameter - outline, diameter - outline, outline);

        constexpr double kDegreesToRadians = 0.017453292;
        // Interpolates between the style's angles, given in degrees: position 0 yields startAngle,
        // 1 yields endAngle and 0.5 the middle of the sweep.
        const double angle =
            (style.startAngle + GetPosition() * (style.endAngle - style.startAngle)) * kDegreesToRadians;
        // Zero degrees points straight up and angles grow clockwise, hence sine for x and minus
        // cosine for y, as y runs downwards. At 90 degrees s is 1 and c is 0, so the pointer lies
        // to the right of the centre.
        const float radius = diameter / 2.0f;
        const float s = static_cast<float>(std::sin(angle));
        const float c = static_cast<float>(std::cos(angle));
        juce::Path pointer;
        // The pointer radii are fractions of the face radius: with a diameter of 29, an outer
        // radius of 1 ends 14.5 points from the centre.
        pointer.startNewSubPath(cx + radius * style.pointerOuterRadius * s, cy - radius * style.pointerOuterRadius * c);
        pointer.lineTo(cx + radius * style.pointerInnerRadius * s, cy - radius * style.pointerInnerRadius * c);
        // The halo must be stroked before the pointer, or it would cover it. A 2-point pointer
        // gets a 6-point halo, which leaves 2 points showing on either side. Its ends are round
        // whatever the style says.
        g.setColour(juce::Colour(haloColour_));
        g.strokePath(pointer, juce::PathStrokeType(style.pointerWidth + kEffectKnobHaloExtraWidth,
                                                   juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
        // The halo changed the context's current colour, so the pointer colour has to be set
        // again.
        g.setColour(pointerColour);
        g.strokePath(pointer, juce::PathStrokeType(style.pointerWidth, juce::PathStrokeType::mitered,
                                                   style.roundedPointerEnds ? juce::PathStrokeType::rounded
                                                                            : juce::PathStrokeType::butt));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Sketch2xEffectKnob::paint: %s\n", error.what());
    }
}

// ---- Scroll bar ----------------------------------------------------------------------------------------

SketchControlScrollBar::SketchControlScrollBar(const ScrollBarStyle& style) : SketchKnobSetUp<ScrollBar>(style) {}

// Shares the knob's binder, which works because ScrollBar converts to Knob&; false leaves the
// bubbles out.
void SketchControlScrollBar::SetupControl(void* userData) {
    BindKnob(*this, *this, userData, "SketchControlScrollBar", false);
}

SketchBlueScrollBar::SketchBlueScrollBar() : SketchControlScrollBar(SketchBlueScrollBarStyle()) {}

// ---- Texts ---------------------------------------------------------------------------------------------

void SketchTextFollower::SetValue(const float* value) {
    // Clearing the shown flag along with the change of pointer makes the next TakeText format even
    // if the new value equals the old one. The pointer is kept and read on later ticks, so the
    // value must outlive its use here or be replaced with null first.
    value_ = value;
    shown_ = false;
}

// Returns true only when text was filled in, and then also records what was shown, so a caller
// that gets true has to display the text: the next unforced call with the same value returns
// false.
bool SketchTextFollower::TakeText(const VoltFormatter* formatter, std::string& text, bool force) {
    if (value_ == nullptr)
        return false;
    // Read once into a local, so that the comparison, the remembered value and the text all refer
    // to the same number even if the module changes it meanwhile.
    const float value = Quorvelander::LoadValue(value_);
    // Formatters are compared by address, so one whose settings changed in place goes unnoticed
    // unless the caller forces. The shown flag comes before the value comparison because
    // shownValue_ means nothing until a first text was taken.
    if (!force && shown_ && formatter == shownFormatter_ && !Differ(value, shownValue_))
        return false;
    shown_ = true;
    shownValue_ = value;
    shownFormatter_ = formatter;
    text = FormatValue(formatter, value);
    return true;
}

std::string SketchTextFollower::FormatValue(const VoltFormatter* formatter, float value) {
    if (formatter != nullptr)
        return formatter->Format(value, 0.0);
    // Six significant digits in the general notation, whatever C locale a script has set.
    char buffer[32];
    // Gives 0.5 as "0.5" and 1234567 as "1.23457e+06". Finite results stay near a dozen
    // characters, such as "-1.23457e-05", so the 32-byte buffer cannot overflow. No terminating
    // null is written, which is why the string is built from the two pointers.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                      std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

void SketchTextDisplay::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchTextDisplay");
    if (module == nullptr || link.empty())
        return;
    // Follow also shows the value at once, without waiting for a tick. A null result leaves the
    // present text alone, because TakeText then returns false.
    Follow(ResolveTextValue(*module, link));
}

SketchTextDisplayLeft::SketchTextDisplayLeft() { SetJustification(juce::Justification::centredLeft); }

SketchTextDisplayRight::SketchTextDisplayRight() { SetJustification(juce::Justification::centredRight); }

void SketchDropDown::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchDropDown");
    if (module == nullptr || link.empty())
        return;
    const Quorvelander::ModuleWord word = ResolveDropDownValue(*module, link);
    if (!word)
        return;
    // The menu gets the word it edits, and the follower gets the address of that same word, so an
    // edit made through the menu appears as text on the next Tick.
    DropDownMenu::SetValueWord(word);
    Follow(word.View().Address());
}

// ---- LEDs ----------------------------------------------------------------------------------------------

SketchLed::SketchLed(const std::string& unlitImageName, const std::string& litImageName, int size)
    : Led(unlitImageName, litImageName, size) {}

// Handles clicking and display separately: the switch decides what a click writes, and the lines
// after it decide what lights the LED.
void SketchLed::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchLed");
    if (module == nullptr || link.empty())
        return;
    const LedBinding binding = ResolveLedBinding(*module, link, values);
    // Only the selector and switch modes attach a click target. The cases that print a message
    // leave clicking unattached but still go on to the display steps below.
    switch (binding.mode) {
    case LedMode::kNotFound:
        std::fprintf(stderr, "SketchLed::SetupControl: could not find '%s' in module\n", link.c_str());
        break;
    case LedMode::kSelector:
        SetSelectorPointer(binding.clickTarget, binding.clickValue);
        break;
    case LedMode::kSwitch:
        SetSwitchPointer(binding.clickTarget, binding.clickValue);
        break;
    case LedMode::kSwitchWithoutValues:
        std::fprintf(stderr,
                     "SketchLed::SetupControl: %s looks like a selector or a switch, but can't determine what values "
                     "to use. Function probably needs to be improved.\n",
                     link.c_str());
        break;
    case LedMode::kSwitchWithoutZero:
        std::fprintf(stderr,
                     "SketchLed::SetupControl: %s looks like a selector or a switch, but doesn't have 0 in its value "
                     "list, so we can't attach it to a LED. If you see this message, this should probably be fixed.\n",
                     link.c_str());
        break;
    // Listed although there is nothing to do: a pure display has no click target and takes its
    // value from binding.shown below.
    case LedMode::kDisplay:
        break;
    }
    // Independent of the mode, so an LED whose click values could not be determined can still show
    // its value.
    if (binding.shown != nullptr)
        SetValuePointer(binding.shown);
    // One listed value becomes the reference; with values of {3} the reference is 3. An empty list
    // or a longer one leaves the LED's reference as it was.
    if (values.size() == 1)
        SetReferenceValue(values[0]);
}

// Binding is inherited from SketchLed; besides the kind name, only the two-state mode set here
// differs. Size 0 takes the size from the lit image.
SketchTwoStateSwitch::SketchTwoStateSwitch(const std::string& unlitImageName, const std::string& litImageName)
    : SketchLed(unlitImageName, litImageName, 0) {
    SetTwoStateMode(true);
}

// ---- Jacks and levels ----------------------------------------------------------------------------------

SketchJack::SketchJack() : Jack(kDiameter) {}

void SketchJack::SetupControl(void* userData) {
    // The module serves only as a null check, since the jack is linked by name and not through a
    // pointer into the module.
    if (ModuleOf(userData, "SketchJack") == nullptr)
        return;
    try {
        // Unlike the other binders here, there is no early return for an empty link: it is
        // classified like any other text.
        switch (ClassifyJackLink(link)) {
        case JackLinkKind::kInput:
            // Only inputs carry a modulation index; an output is identified by its link alone.
            LinkToInput(link, static_cast<uint64_t>(mod));
            break;
        case JackLinkKind::kOutput:
            LinkToOutput(link);
            break;
        case JackLinkKind::kUnknown:
            std::fprintf(stderr, "SketchJack::SetupControl: can't tell whether '%s' is an input or output jack.\n",
                         id.c_str());
            break;
        }
    } catch (const std::exception& error) {
        // A panel outside a rack has no connection handler: its jacks stay unlinked.
        std::fprintf(stderr, "SketchJack::SetupControl: %s\n", error.what());
    }
}

SketchMiniLevel::SketchMiniLevel(juce::uint32 colour, int levelType) : MiniLevel(kWidth, kHeight, colour, levelType) {}

// The meter receives the address of the value and not a reading of it, so binding once is enough
// to follow later changes.
void SketchMiniLevel::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchMiniLevel");
    if (module == nullptr || link.empty())
        return;
    const float* value = ResolveLevelValue(*module, link);
    if (value == nullptr) {
        std::fprintf(stderr, "SketchMiniLevel::SetupControl: could not find '%s' in module\n", link.c_str());
        return;
    }
    SetValuePointer(value);
}

// ---- Buttons -------------------------------------------------------------------------------------------

SketchMomentaryButton::SketchMomentaryButton(const std::string& imageName, int offsetX, int offsetY, int width,
                                             int height) {
    SetImage(imageName, offsetX, offsetY, width, height);
}

void SketchMomentaryButton::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchMomentaryButton");
    if (module == nullptr || link.empty())
        return;
    BindButton(*this, *this, *module, "SketchMomentaryButton");
}

SketchInvisibleMomentaryButton::SketchInvisibleMomentaryButton() = default;

void SketchInvisibleMomentaryButton::SetupControl(void* userData) {
    Quorvelander::Module* module = ModuleOf(userData, "SketchInvisibleMomentaryButton");
    if (module == nullptr || link.empty())
        return;
    BindButton(*this, *this, *module, "SketchInvisibleMomentaryButton");
    // Starts from the bound value, so the first Tick does not take a non-zero value for a change
    // and the first paint gets the right number. If nothing was bound, the remembered value stays
    // at 0.
    if (GetValueWord())
        rememberedValue_ = GetValueWord().Load();
}

// Lets the base button do its own tick first, then compares the bound value with the last one
// seen, so a change made elsewhere, not just by a click, redraws the face.
void SketchInvisibleMomentaryButton::Tick() {
    MomentaryButton::Tick();
    const float now = GetValueWord().Load();
    if (now != rememberedValue_) {
        // Stored along with the repaint request because paintButton hands out the remembered
        // value, not a fresh reading.
        rememberedValue_ = now;
        repaint();
    }
}

void SketchInvisibleMomentaryButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    // The test is needed because calling an empty std::function throws.
    if (paint_)
        paint_(*this, g, highlighted, down, rememberedValue_);
}

// ---- The control-type table ----------------------------------------------------------------------------

namespace {

using Creator = GUIDefinitionLoader::ControlCreator;

// Size 0: an LED takes its lit image's width.
constexpr int kLedSizeFromImage = 0;

// The closure keeps the pointer and does not copy the characters, so the name must outlive the
// loader's table; the string literals used below do.
Creator LedCreator(const char* litImageName) {
    return [litImageName](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
        return std::make_unique<SketchLed>(std::string(), litImageName, kLedSizeFromImage);
    };
}

// Capturing by value copies the numbers but only the pointer of imageName, so here too the name
// must be a literal or live as long.
Creator ButtonCreator(const char* imageName, int offsetX, int offsetY, int width, int height) {
    return [=](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
        return std::make_unique<SketchMomentaryButton>(imageName, offsetX, offsetY, width, height);
    };
}

Creator MiniLevelCreator(juce::uint32 colour, int levelType) {
    return [=](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
        return std::make_unique<SketchMiniLevel>(colour, levelType);
    };
}

// For controls that need nothing from the definition entry when they are made: both arguments are
// ignored, and Control must be default-constructible.
template <class Control>
Creator PlainCreator() {
    return [](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
        return std::make_unique<Control>();
    };
}

// Colours and level types of the mini level meters.
constexpr juce::uint32 kMiniLevelGreen = 0xff9be14c;
constexpr juce::uint32 kMiniLevelOrange = 0xffefa658;
constexpr juce::uint32 kMiniLevelRed = 0xffe43636;
// In the type names, "positive" selects rising, "negative" hanging and "bipolar" the third type;
// the numbers must match what MiniLevel expects as its level type.
constexpr int kLevelRising = 0;
constexpr int kLevelHanging = 1;
constexpr int kLevelBipolar = 2;

// One row of the table: a name held as a pointer to a literal, and the creator, which registration
// moves out.
struct TypeEntry {
    const char* name;
    Creator create;
};

// The single source for both the name list and the registration, so a new row reaches both, while
// the count stated in the header must be updated by hand. Each call builds a fresh table, so
// moving creators out of one does not affect another. Row order is the order of
// SketchControlTypeNames.
std::vector<TypeEntry> MakeTypeTable() {
    return {
        {"led-2d", LedCreator("sketch-led-2d-on")},
        {"led-red", LedCreator("sketch-led-red-modern-on")},
        {"led-green", LedCreator("sketch-led-green-modern-on")},
        {"led-blue", LedCreator("sketch-led-blue-modern-on")},
        {"led-orange", LedCreator("sketch-led-orange-modern-on")},
        {"led-auto-range", LedCreator("sketch-push-button-auto-range-on")},
        {"level-led-red", LedCreator("quorvelander-zo5-level-led-red-on")},
        {"level-led-green", LedCreator("quorvelander-zo5-level-led-green-on")},
        {"level-led-orange", LedCreator("quorvelander-zo5-level-led-orange-on")},
        {"image-led",
         [](const kiv::Llon& entry, const std::string&) -> std::unique_ptr<SketchControl> {
             // Image names come from the definition entry each time a control is created, unlike
             // the fixed names above; first is the unlit image and second the lit one.
             const auto names = GUIDefinitionLoader::GetImageNamesFromData(entry);
             return std::make_unique<SketchLed>(names.first, names.second, kLedSizeFromImage);
         }},
        {"image-switch",
         [](const kiv::Llon& entry, const std::string&) -> std::unique_ptr<SketchControl> {
             const auto names = GUIDefinitionLoader::GetImageNamesFromData(entry);
             return std::make_unique<SketchTwoStateSwitch>(names.first, names.second);
         }},
        {"jack-blue", PlainCreator<SketchJack>()},
        {"jack-grey", PlainCreator<SketchJack>()},
        {"jack-orange", PlainCreator<SketchJack>()},
        {"push-button-blue", ButtonCreator("sketch-push-button-blue-modern", 12, 12, 16, 16)},
        {"push-button-green", ButtonCreator("sketch-push-button-green-modern", 12, 12, 16, 16)},
        {"push-button-orange", ButtonCreator("sketch-push-button-orange-modern", 12, 12, 16, 16)},
        {"push-button-plus", ButtonCreator("sketch-push-button-plus", 0, 0, 11, 11)},
        {"push-button-minus", ButtonCreator("sketch-push-button-minus", 0, 0, 11, 11)},
        {"play-button-green-big", ButtonCreator("sketch-play-button-big", 9, 9, 42, 42)},
        {"play-button-green-small", ButtonCreator("sketch-play-button-small", 8, 8, 34, 34)},
        {"white-key", ButtonCreator("quorvelander-zo5-keyboard-white", 4, 4, 22, 22)},
        {"black-key", ButtonCreator("quorvelander-zo5-keyboard-black", 4, 4, 22, 22)},
        {"push-button-invisible", PlainCreator<SketchInvisibleMomentaryButton>()},
        {"1x-knob-dark-grey", PlainCreator<Sketch1xKnobDarkGrey>()},
        {"1x-knob-light-grey", PlainCreator<Sketch1xKnobLightGrey>()},
        {"2x-knob-modern", PlainCreator<Sketch2xKnobModern>()},
        {"3x-knob-modern", PlainCreator<Sketch3xKnobModern>()},
        {"2x-knob-vintage", PlainCreator<Sketch2xKnobVintage>()},
        {"3x-knob-vintage", PlainCreator<Sketch3xKnobVintage>()},
        {"2x-effect-knob",
         [](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
             return std::make_unique<Sketch2xEffectKnob>(kEffectKnobHaloColour);
         }},
        {"blue-scroll-bar", PlainCreator<SketchBlueScrollBar>()},
        {"text-display-center", PlainCreator<SketchTextDisplay>()},
        {"text-display-left", PlainCreator<SketchTextDisplayLeft>()},
        {"text-display-right", PlainCreator<SketchTextDisplayRight>()},
        {"text-display-dropdown", PlainCreator<SketchDropDown>()},
        {"mini-level-green-positive", MiniLevelCreator(kMiniLevelGreen, kLevelRising)},
        {"mini-level-green-negative", MiniLevelCreator(kMiniLevelGreen, kLevelHanging)},
        {"mini-level-green-bipolar", MiniLevelCreator(kMiniLevelGreen, kLevelBipolar)},
        {"mini-level-orange-positive", MiniLevelCreator(kMiniLevelOrange, kLevelRising)},
        {"mini-level-orange-negative", MiniLevelCreator(kMiniLevelOrange, kLevelHanging)},
        {"mini-level-orange-bipolar", MiniLevelCreator(kMiniLevelOrange, kLevelBipolar)},
        {"mini-level-red-positive", MiniLevelCreator(kMiniLevelRed, kLevelRising)},
        {"mini-level-red-negative", MiniLevelCreator(kMiniLevelRed, kLevelHanging)},
        {"mini-level-red-bipolar", MiniLevelCreator(kMiniLevelRed, kLevelBipolar)},
        {"placeholder", PlainCreator<SketchControlPlaceholder>()},
    };
}

}  // namespace

const std::vector<std::string>& SketchControlTypeNames() {
    // Built on the first call; initialisation of a local static is thread-safe, and the returned
    // reference stays valid until the process shuts down.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const TypeEntry& entry : MakeTypeTable())
            list.push_back(entry.name);
        return list;
    }();
    return names;
}

void RegisterSketchControlTypes() {
    static std::once_flag once;
    // Callers that arrive while another thread is registering wait for it, so the types are in
    // place when any call returns normally. If registration throws, the flag stays unset and a
    // later call runs it from the start.
    std::call_once(once, [] {
        // Iterates by non-const reference, so each creator can be moved and not copied; the
        // temporary table lives until the loop ends.
        for (TypeEntry& entry : MakeTypeTable())
            GUIDefinitionLoader::RegisterControlType(entry.name, std::move(entry.create));
    });
}

}  // namespace QuorvelanderGUI
