// Bubble lines of oscillator panels whose pitch is set by three knobs at once (coarse volts,
// fine in fifths of a volt per semitone, an offset in hertz): each line shows the pitch the
// three give together, whichever of the three knobs the bubble belongs to.
//
// Message thread only; the values are module words the panel outlives.
#pragma once

#include <string>

#include "core/module_word.h"
#include "product_common/formatters/volt_formatter.h"
#include "quillcore4/blocks/qc4_middle_c.h"

namespace SpecialFormatters {

// The pitch of three knob values; formatters of it hold the words, empty until the panel sets them.
class UnifiedTuning : public VoltFormatter {
public:
    /** Coarse volts per fine volt (5 V per semitone). */
    static constexpr float kFinePerVolt = 0.016666668f;
    /** 1 / qc4::kMiddleC, from hertz back to volts. */
    static constexpr float kPerMiddleC = 0.003822256f;

    /** The coarse, fine and hertz-offset knob values (any may be empty). */
    void SetValueWords(Quorvelander::ModuleWordView coarse, Quorvelander::ModuleWordView fine,
                       Quorvelander::ModuleWordView hertz);
    /** True when coarse and fine are set (the combined pitch can be shown). */
    bool HasPitch() const { return coarse_ && fine_; }
    /** The frequency of coarse, fine and offset in hertz (needs HasPitch). */
    float CombinedHertz() const;
    /** The combined pitch in volts, or `own` when coarse or fine is missing. */
    double CombinedVolts(double own) const;

private:
    Quorvelander::ModuleWordView coarse_;
    Quorvelander::ModuleWordView fine_;
    Quorvelander::ModuleWordView hertz_;
};

class UnifiedTuningHertzDisplay : public UnifiedTuning {
public:
    /** The combined pitch in hertz. */
    std::string Format(double value, double position = 0.0) const override;
    /** As the hertz formatter. */
    float GetMaxCharWidthHint() const override;
};

class UnifiedTuningNoteDisplay : public UnifiedTuning {
public:
    /** The combined pitch as the note tuner shows it. */
    std::string Format(double value, double position = 0.0) const override;
    /** As the note tuner. */
    float GetMaxCharWidthHint() const override;
};

class UnifiedTuningRatioDisplay : public UnifiedTuning {
public:
    /** The frequency over middle C as "r:1", "N/A" without coarse or fine. */
    std::string Format(double value, double position = 0.0) const override;
    /** Two decimals and ":1". */
    float GetMaxCharWidthHint() const override;
};

}  // namespace SpecialFormatters
