// How a definition-made control finds what it binds to in its panel's module: the link names a
// CV input (its knob value or one of its four modulation amounts), an audio input's gain, a CV
// output, an LED or an input's value list. These resolutions only read the module; the control
// classes (sketch_controls.h) apply them to their widgets and print the messages. A writable
// value is a ModuleWord, whose stores raise the change notice the engine waits for.
// Message thread only; the words are voice 0's of the module and outlive the panel.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/module_word.h"

class VoltFormatter;

namespace Quorvelander {
class Module;
}

namespace QuorvelanderGUI {

/// What a knob or scroll bar edits.
enum class KnobTarget {
    kNone,              ///< nothing found: the knob stays unbound and linear
    kInputValue,        ///< a CV input's own knob value
    kModulationAmount,  ///< one of a CV input's modulation amounts (the attenuverter of a slot)
    kAudioInputGain,    ///< an audio input's gain
};

/// The range a knob gets when its input is unbounded, before it is widened around the value.
constexpr double kUnboundedKnobMin = -5.0;
/// See kUnboundedKnobMin.
constexpr double kUnboundedKnobMax = 5.0;
/// The magnitude an unbounded knob's range reaches at least when its value lies outside [-5, 5].
constexpr double kWidenedKnobReach = 10.0;
/// Drag length in points of a modulation-amount knob that uses the bipolar taper.
constexpr int kAttenuverterDragLength = 450;

/// Everything a knob binder sets on its knob, in the order it sets it.
struct KnobBinding {
    /// What the knob edits; kNone leaves it unbound.
    KnobTarget target = KnobTarget::kNone;
    /// The value edited (empty with kNone, and for a modulation slot beyond the fourth).
    Quorvelander::ModuleWord value;
    /// The modulation amount index (mod - 1) of a kModulationAmount knob, else -1.
    int amountIndex = -1;
    /// True when the input's value list makes it a list knob (then only valueList, hasDefault and
    /// defaultValue apply).
    bool isValueList = false;
    /// The input's value list of a list knob.
    std::vector<float> valueList;
    /// The range, widened around the current value when it counts as unbounded.
    double min = kUnboundedKnobMin;
    /// See min.
    double max = kUnboundedKnobMax;
    /// True when the knob gets a default value (a list knob: the input has one; otherwise it also
    /// lies inside the range).
    bool hasDefault = false;
    /// The default value.
    double defaultValue = 0.0;
    /// Taper kind of the knob value model.
    int taper = 0;
    /// True when the binder sets the division (modulation amounts).
    bool setsDivision = false;
    /// Steps per full range, normal and fine.
    double divisionNormal = 0.0;
    /// See divisionNormal.
    double divisionFine = 0.0;
    /// Drag length in points, 0 to keep the knob's.
    int dragLength = 0;
    /// True when the binder gives a knob (not a scroll bar) a new value bubble.
    bool setsBubble = false;
    /// The bubble's formatters (unused ones null).
    std::array<const VoltFormatter*, 3> bubble{};
};

/// The knob binding of a link with a modulation index (0: the input itself) in a module.
KnobBinding ResolveKnobBinding(Quorvelander::Module& module, const std::string& link, int mod);

/// Which way a jack's link points.
enum class JackLinkKind {
    kInput,    ///< the link begins with "in"
    kOutput,   ///< the link begins with "out"
    kUnknown,  ///< neither (an empty link included)
};

/// The direction a jack's link names (case-sensitive; "in" is tested first).
JackLinkKind ClassifyJackLink(const std::string& link);

/// How an LED binds.
enum class LedMode {
    kNotFound,              ///< no LED, output or input of that name
    kDisplay,               ///< only shows a value (an LED, an output, or an input it cannot set)
    kSelector,              ///< a click sets the input to the entry's one value
    kSwitch,                ///< a click toggles the input between 0 and its list's last value
    kSwitchWithoutValues,   ///< a list or manual input whose list has fewer than two values
    kSwitchWithoutZero,     ///< a list or manual input whose list does not start with 0
};

/// What an LED binder sets.
struct LedBinding {
    /// How the LED binds.
    LedMode mode = LedMode::kNotFound;
    /// The value shown (an LED's or an output's value is only read).
    const float* shown = nullptr;
    /// The input a click writes (selector and switch), else empty.
    Quorvelander::ModuleWord clickTarget;
    /// The value a click writes: the selector's value or the switch's on value.
    float clickValue = 0.0f;
};

/// The LED binding of a link, given the entry's "values".
LedBinding ResolveLedBinding(Quorvelander::Module& module, const std::string& link, const std::vector<float>& values);

/// The value a level meter shows: an LED's, else an output's, else an input's; null when none.
const float* ResolveLevelValue(Quorvelander::Module& module, const std::string& link);

/// What a push button binds to.
struct ButtonBinding {
    /// The input the button writes; empty when the module has none of that name.
    Quorvelander::ModuleWord value;
    /// The values a press steps through; empty for a gate button.
    std::vector<float> valueList;
};

/// The push-button binding of a link, given the entry's "values" (which win over the input's list).
ButtonBinding ResolveButtonBinding(Quorvelander::Module& module, const std::string& link,
                                   const std::vector<float>& values);

/// The value a text display shows: a CV input's, else a CV output's; null when none.
const float* ResolveTextValue(Quorvelander::Module& module, const std::string& link);

/// The CV input a drop-down shows and edits; empty when the link names no CV input.
Quorvelander::ModuleWord ResolveDropDownValue(Quorvelander::Module& module, const std::string& link);

}  // namespace QuorvelanderGUI
