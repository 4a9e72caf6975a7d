/*
 * Turns a control's link into a plain record or pointer that says which module value it shows or
 * edits. Each resolver tries the module's name spaces in a fixed order, so that order decides
 * which value wins when names coincide. Knobs take the longest path: a helper fills in the target,
 * range and taper, then ResolveKnobBinding handles a missing value, widens an unbounded range
 * around the current value and last tests the default against the final range.
 */
#include "rack_editor/widgets/sketch_control_binding.h"

#include <algorithm>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/knob_taper.h"

namespace QuorvelanderGUI {

namespace {

using Quorvelander::CVInputDesc;

// An input kind no module declares today (the enumeration skips it); its knob was the first
// antilog taper, and stored patches may still name it.
constexpr int32_t kAntilogInputKind = 7;

// The taper of an input's own knob, by the kind the module declared the input with.
int TaperOfInputKind(int32_t kind) {
    // A list input with fewer than two values reaches this as well and ends up linear.
    switch (kind) {
    case Quorvelander::kCVInputQuadratic:
        return static_cast<int>(KnobTaper::kSquare);
    case kAntilogInputKind:
        return static_cast<int>(KnobTaper::kAntilog1);
    case Quorvelander::kCVInputSCurve:
        return static_cast<int>(KnobTaper::kSCurve);
    default:
        return static_cast<int>(KnobTaper::kLinear);
    }
}

// Widens a range that counts as unbounded so that it holds the current value: a value below it
// gives [min(v, -10), 0], one above it [0, max(v, 10)].
void WidenAround(KnobBinding& binding, double value) {
    // Starting from [-5, 5], a value of 7 gives [0, 10], 12 gives [0, 12] and -6 gives [-10, 0]; a
    // value inside the range changes nothing. The other end moves to 0, so the range no longer
    // spans both signs.
    if (value < binding.min) {
        binding.min = std::min(value, -kWidenedKnobReach);
        binding.max = 0.0;
    } else if (value > binding.max) {
        binding.min = 0.0;
        binding.max = std::max(value, kWidenedKnobReach);
    }
}

// The input's own knob: its range (or [-5, 5] when unbounded), default and taper; a list input
// with at least two values becomes a list knob.
void ResolveInputKnob(KnobBinding& binding, Quorvelander::Module& module, const std::string& link,
                      CVInputDesc& desc, bool& unbounded, bool& hasDefault, double& defaultValue) {
    binding.target = KnobTarget::kInputValue;
    binding.value = module.EditCVInputValue(link);
    hasDefault = desc.hasDefault;
    defaultValue = desc.defaultValue;
    if (desc.kind == Quorvelander::kCVInputList && desc.valueList.size() >= 2) {
        binding.isValueList = true;
        binding.valueList = desc.valueList;
        // Leaving here keeps unbounded false and the range and taper at the record's own values,
        // since a list knob uses neither.
        return;
    }
    if (desc.IsBounded()) {
        binding.min = desc.min;
        binding.max = desc.max;
    } else {
        // The record already holds [-5, 5]; the flag only asks the caller to widen it once the
        // value is known.
        unbounded = true;
    }
    binding.taper = TaperOfInputKind(desc.kind);
}

// A modulation amount: the division, range, default, taper and bubble follow the input's kind.
void ResolveAmountKnob(KnobBinding& binding, Quorvelander::Module& module, const std::string& link, int mod,
                       CVInputDesc& desc, bool& hasDefault, double& defaultValue) {
    binding.target = KnobTarget::kModulationAmount;
    // Slots count from 1 and amounts from 0, so mod 1 edits amount 0. The caller comes here only
    // with mod above 0, which keeps the cast to size_t below from wrapping.
    binding.amountIndex = mod - 1;
    binding.value = module.EditCVInputModAmount(link, static_cast<size_t>(mod - 1));
    binding.setsDivision = true;
    // The input's declared default is not used for amounts. Velocity and the general case default
    // to 0, while dynamics leaves hasDefault false and so gets none. Dynamics alone sets a range
    // here; the others keep [-5, 5] until the caller widens it.
    switch (desc.kind) {
    case Quorvelander::kCVInputVelocity:
        binding.divisionNormal = 200.0;
        binding.divisionFine = 2000.0;
        hasDefault = true;
        defaultValue = 0.0;
        break;
    case Quorvelander::kCVInputDynamics:
        binding.divisionNormal = 100.0;
        binding.divisionFine = 1000.0;
        binding.min = 0.0;
        binding.max = 5.0;
        break;
    default:
        binding.divisionNormal = 200.0;
        binding.divisionFine = 20000.0;
        binding.dragLength = kAttenuverterDragLength;
        binding.taper = static_cast<int>(KnobTaper::kPiecewiseBipolar);
        hasDefault = true;
        defaultValue = 0.0;
        break;
    }
    binding.setsBubble = true;
    binding.bubble = {GetSharedVoltFormatters().percent5VHighRes, nullptr, nullptr};
}

}  // namespace

KnobBinding ResolveKnobBinding(Quorvelander::Module& module, const std::string& link, int mod) {
    KnobBinding binding;
    bool unbounded = false;
    bool hasDefault = false;
    double defaultValue = 0.0;
    if (CVInputDesc* desc = module.FindCVInput(link)) {
        if (mod <= 0) {
            ResolveInputKnob(binding, module, link, *desc, unbounded, hasDefault, defaultValue);
        } else {
            unbounded = true;
            ResolveAmountKnob(binding, module, link, mod, *desc, hasDefault, defaultValue);
        }
    } else if (module.HasAudioInput(link)) {
        // An audio input's gain ignores mod. Its range counts as unbounded too, so a stored gain
        // of 7 turns [0, 5] into [0, 10].
        unbounded = true;
        binding.target = KnobTarget::kAudioInputGain;
        binding.value = module.EditAudioInputGain(link);
        binding.min = 0.0;
        binding.max = 5.0;
        binding.taper = static_cast<int>(KnobTaper::kSquare);
        binding.setsBubble = true;
        const SharedVoltFormatters& shared = GetSharedVoltFormatters();
        binding.bubble = {shared.percent5V, shared.decibelsLin5V, nullptr};
    }
    if (!binding.value) {
        // A modulation slot beyond the fourth keeps its division and bubble but binds nothing.
        binding.target = KnobTarget::kNone;
        // The helpers may have filled these in before the value proved empty, so they are put back
        // for an unbound linear knob. The default is still unset, as it is copied into the record
        // only further down.
        binding.isValueList = false;
        binding.valueList.clear();
        binding.min = kUnboundedKnobMin;
        binding.max = kUnboundedKnobMax;
        binding.taper = static_cast<int>(KnobTaper::kLinear);
        return binding;
    }
    if (binding.isValueList) {
        binding.hasDefault = hasDefault;
        binding.defaultValue = defaultValue;
        return binding;
    }
    if (unbounded)
        WidenAround(binding, binding.value.Load());
    // This has to follow the widening, because the range may have moved away from the default. An
    // unbounded input at -12 gets [-12, 0], so a default of 3 is dropped although it lay inside
    // [-5, 5]; a default of 0 stays, as both ends count as inside.
    binding.hasDefault = hasDefault && binding.min <= defaultValue && defaultValue <= binding.max;
    binding.defaultValue = defaultValue;
    return binding;
}

JackLinkKind ClassifyJackLink(const std::string& link) {
    // Only the prefix counts, so "inner" is an input as well. The comparison stops at the end of a
    // shorter link, so an empty one or "i" simply fails to match.
    if (link.compare(0, 2, "in") == 0)
        return JackLinkKind::kInput;
    if (link.compare(0, 3, "out") == 0)
        return JackLinkKind::kOutput;
    return JackLinkKind::kUnknown;
}

LedBinding ResolveLedBinding(Quorvelander::Module& module, const std::string& link, const std::vector<float>& values) {
    LedBinding binding;
    const float* shown = module.GetLedValuePtr(link);
    if (shown == nullptr)
        shown = module.GetCVOutputValuePtr(link);
    if (shown != nullptr) {
        binding.mode = LedMode::kDisplay;
        binding.shown = shown;
        return binding;
    }
    const Quorvelander::ModuleWord input = module.EditCVInputValue(link);
    if (!input)
        return binding;
    // The input's value is shown from here on, whatever mode follows; the modes that refuse a
    // click only leave clickTarget empty.
    binding.shown = input.View().Address();
    binding.mode = LedMode::kDisplay;
    const CVInputDesc* desc = module.FindCVInput(link);
    if (desc->kind != Quorvelander::kCVInputManual && desc->kind != Quorvelander::kCVInputList)
        return binding;
    // Exactly one entry value makes a selector, whatever the input's list holds. Two or more are
    // ignored, and the input's own list decides.
    if (values.size() == 1) {
        binding.mode = LedMode::kSelector;
        binding.clickTarget = input;
        // With the entry values {3}, a click writes 3.
        binding.clickValue = values[0];
    } else if (desc->valueList.size() < 2) {
        // The size test has to come before front(), which is undefined on an empty list.
        binding.mode = LedMode::kSwitchWithoutValues;
    } else if (desc->valueList.front() != 0.0f) {
        binding.mode = LedMode::kSwitchWithoutZero;
    } else {
        binding.mode = LedMode::kSwitch;
        binding.clickTarget = input;
        // A list of {0, 2, 5} switches between 0 and 5; the value in between is not used.
        binding.clickValue = desc->valueList.back();
    }
    return binding;
}

const float* ResolveLevelValue(Quorvelander::Module& module, const std::string& link) {
    if (const float* led = module.GetLedValuePtr(link))
        return led;
    if (const float* output = module.GetCVOutputValuePtr(link))
        return output;
    return module.ReadCVInputValue(link).Address();
}

ButtonBinding ResolveButtonBinding(Quorvelander::Module& module, const std::string& link,
                                   const std::vector<float>& values) {
    ButtonBinding binding;
    binding.value = module.EditCVInputValue(link);
    if (!binding.value)
        return binding;
    // Even a single entry value replaces the input's list, whereas the input's own list counts
    // only from two values up. With neither, the list stays empty and the button acts as a gate.
    if (!values.empty()) {
        binding.valueList = values;
    } else {
        const CVInputDesc* desc = module.FindCVInput(link);
        if (desc->kind == Quorvelander::kCVInputList && desc->valueList.size() >= 2)
            binding.valueList = desc->valueList;
    }
    return binding;
}

const float* ResolveTextValue(Quorvelander::Module& module, const std::string& link) {
    // A CV input hides an output of the same name here, the reverse of the order a level meter
    // uses.
    if (module.HasCVInput(link))
        return module.ReadCVInputValue(link).Address();
    return module.GetCVOutputValuePtr(link);
}

Quorvelander::ModuleWord ResolveDropDownValue(Quorvelander::Module& module, const std::string& link) {
    return module.EditCVInputValue(link);
}

}  // namespace QuorvelanderGUI
