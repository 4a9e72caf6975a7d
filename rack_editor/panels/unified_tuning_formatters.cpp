/*
 * Turns three live knob values into one pitch and prints it as hertz, note or ratio. Coarse and
 * fine add up in volts, the offset is added after the conversion to hertz, and CombinedVolts goes
 * back to volts because the shared hertz and note formatters are fed volts. The knob values are
 * loaded anew at each call, so the text also follows knobs other than the bubble's own.
 */
#include "rack_editor/panels/unified_tuning_formatters.h"

#include <algorithm>
#include <cmath>

namespace SpecialFormatters {

namespace {

// An offset that cancels the pitch (or more) shows the lowest frequency text has, not a NaN.
constexpr float kLowestShownHertz = 1.0e-3f;
constexpr float kRatioSuffixWidth = 2.0f;

}  // namespace

void UnifiedTuning::SetValueWords(Quorvelander::ModuleWordView coarse, Quorvelander::ModuleWordView fine,
                                  Quorvelander::ModuleWordView hertz) {
    coarse_ = coarse;
    fine_ = fine;
    hertz_ = hertz;
}

// With coarse 1 V, fine 5 V and no offset the sum is 1.0833 V, so middle C is multiplied by about
// 2.119, giving roughly 554.4 Hz.
float UnifiedTuning::CombinedHertz() const {
    const float volts = coarse_.Load() + fine_.Load() * kFinePerVolt;
    const float offset = hertz_.Load();
    return qc4::kMiddleC * std::exp2(volts) + offset;
}

double UnifiedTuning::CombinedVolts(double own) const {
    if (!HasPitch()) return own;
    const float volts = coarse_.Load() + fine_.Load() * kFinePerVolt;
    if (hertz_.Load() == 0.0f) return volts;
    // An offset of -300 Hz on middle C leaves about -38 Hz, which is raised to 0.001 Hz and comes
    // out near -18 V.
    return std::log2(std::max(CombinedHertz(), kLowestShownHertz) * kPerMiddleC);
}

std::string UnifiedTuningHertzDisplay::Format(double value, double position) const {
    return GetSharedVoltFormatters().hertz->Format(CombinedVolts(value), position);
}

float UnifiedTuningHertzDisplay::GetMaxCharWidthHint() const {
    return GetSharedVoltFormatters().hertz->GetMaxCharWidthHint();
}

std::string UnifiedTuningNoteDisplay::Format(double value, double position) const {
    return GetSharedVoltFormatters().noteTuner->Format(CombinedVolts(value), position);
}

float UnifiedTuningNoteDisplay::GetMaxCharWidthHint() const {
    return GetSharedVoltFormatters().noteTuner->GetMaxCharWidthHint();
}

std::string UnifiedTuningRatioDisplay::Format(double, double position) const {
    if (!HasPitch()) return "N/A";
    const double ratio = static_cast<double>(CombinedHertz()) * 0.00382225643297141;
    return GetSharedVoltFormatters().plain2Decimals->Format(ratio, position) + ":1";
}

float UnifiedTuningRatioDisplay::GetMaxCharWidthHint() const {
    return GetSharedVoltFormatters().plain2Decimals->GetMaxCharWidthHint() + kRatioSuffixWidth;
}

}  // namespace SpecialFormatters
