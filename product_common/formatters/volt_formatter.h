// Value formatters of module panels. Values are mostly control voltages in the module's units
// (1 V per octave for pitch and time, 5 V or 10 V for full level); the position is a number
// from 0 to 1 that the caller supplies (a knob's travel, or 0).
//
// The 33 shared formatters below are built once per process and registered in the formatter
// registry as "VoltFormatter::" followed by their name; panels use them through
// GetSharedVoltFormatters().
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "product_common/formatters/kiv_value_text.h"
#include "quillcore4/blocks/qc4_middle_c.h"

// Unit tags of the DSP library, used only as template arguments here.
namespace qc4::units {
struct Hertz;
struct LowHertz;
template <int Numerator, int Denominator>
struct LinearScale;   // a full scale of Numerator / Denominator volts
}  // namespace qc4::units

class VoltFormatter {
public:
    VoltFormatter() = default;
    VoltFormatter(const VoltFormatter&) = delete;
    VoltFormatter& operator=(const VoltFormatter&) = delete;
    // Resets the registry entry of a non-empty name to the default formatter.
    virtual ~VoltFormatter();

    virtual std::string Format(double value, double position = 0.0) const = 0;
    // Widest text in characters, for layout.
    virtual float GetMaxCharWidthHint() const = 0;
    virtual bool SupportsStringToValue() const { return false; }
    virtual double StringToValue(const std::string& text) const { return 0.0; }

    // Enters this formatter into the registry under registryName: the text of a value is
    // Format(value, its place in the range); text entry when SupportsStringToValue, limited to
    // the range. The name member is not set here; set it when the destructor is to remove the
    // entry. Call it once the object is fully constructed.
    void RegisterKivValueFormatter(const std::string& registryName);

    std::string name;

private:
    // Registry functions reach the formatter through this cell; the destructor empties it.
    std::shared_ptr<std::atomic<const VoltFormatter*>> self_;
};

template <unsigned long long Decimals>
class PlainFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 5.0f + static_cast<float>(Decimals); }
};

class VoltsFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// Decibels of the gain value / full scale; "-inf dB" for no gain.
class DecibelsLin5VFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

class DecibelsLin10VFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// As the linear decibels, with " (inv)" for negative values.
class DecibelsLin5VWithPolarityInversionFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.5f; }
};

class DecibelsLin10VWithPolarityInversionFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 13.0f; }
};

// A gain of 2 to the power of the value.
class DecibelsExpFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// Hertz: 0 V is middle C; LowHertz: 0 V is 1 Hz.
template <class Unit>
class HertzFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

class LinearHertzFine : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.5f; }
};

class BPMFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// Whole percent of the unit's full scale.
template <class Unit>
class PercentFormatter;
template <int N, int D>
class PercentFormatter<qc4::units::LinearScale<N, D>> : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 5.0f; }
};

// Percent of the full scale with three significant digits.
template <class Unit>
class PercentFormatterHighRes;
template <int N, int D>
class PercentFormatterHighRes<qc4::units::LinearScale<N, D>> : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 6.0f; }
};

class Cents5VPerSemitoneFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// Reference pitch of A, 5 V per semitone of detune.
class StandardTuning5VPerSemitoneFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 5.0f; }
};

class ResonanceFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 5.0f; }
};

// Shares of two signals, "A% / B%": 0..10 V with 50/50 in the middle.
class MixMiddle50Formatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

// 0..10 V with both at 100% in the middle.
class MixMiddle100Formatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

// -5..5 V with both at 100% at 0 V.
class BalanceMiddle100Formatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

// A detune in octaves as octaves and semitones, or a named interval below an octave.
class DetuneOctSemiFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 22.0f; }
    const char* const intervalNames[11] = {"min 2", "2nd", "min 3", "3rd", "4th", "dim 5",
                                           "5th", "aug 5", "6th", "7th", "maj 7"};
};

class NoteTunerFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

class NoteFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 4.0f; }
};

// Times at 1 V per octave around one second (or one millisecond).
class SecondsFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 6.0f; }
};

class SecondsAndMillisFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

class MillisecondsFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

// Percent of the knob's travel (position), not of the value.
class KnobPercentFormatter2 : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 4.0f; }
};

// -100% .. 100% over the knob's travel.
class BipolarKnobPercentFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 4.0f; }
};

// -5..5 V as left, center and right.
class PanFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

// The shared formatters, built and registered at start-up, alive until the process ends.
struct SharedVoltFormatters {
    const VoltFormatter* plainInteger;
    const VoltFormatter* plain1Decimal;
    const VoltFormatter* plain2Decimals;
    const VoltFormatter* volts;
    const VoltFormatter* decibelsLin5V;
    const VoltFormatter* decibelsLin10V;
    const VoltFormatter* decibelsLin5VWithPolarityInversion;
    const VoltFormatter* decibelsLin10VWithPolarityInversion;
    const VoltFormatter* decibelsExp;
    const VoltFormatter* hertz;
    const VoltFormatter* lowHertz;
    const VoltFormatter* linearHertzFine;
    const VoltFormatter* bpm;
    const VoltFormatter* percent2V5;
    const VoltFormatter* percent5V;
    const VoltFormatter* percent10V;
    const VoltFormatter* percent20V;
    const VoltFormatter* percent5VHighRes;
    const VoltFormatter* cents5VPerSemitone;
    const VoltFormatter* standardTuning5VPerSemitone;
    const VoltFormatter* resonance;
    const VoltFormatter* mixMiddle50;
    const VoltFormatter* mixMiddle100;
    const VoltFormatter* balanceMiddle100;
    const VoltFormatter* detuneOctSemi;
    const VoltFormatter* noteTuner;
    const VoltFormatter* note;
    const VoltFormatter* seconds;
    const VoltFormatter* secondsAndMillis;
    const VoltFormatter* milliseconds;
    const VoltFormatter* knobPercentFormatter;
    const VoltFormatter* bipolarKnobPercentFormatter;
    const VoltFormatter* pan;
};

const SharedVoltFormatters& GetSharedVoltFormatters();

// --- Templates -----------------------------------------------------------------------------------

namespace voltformat {
// Text of a frequency: fewer decimals as it grows, then a thin space and "Hz".
std::string FrequencyText(double hertz);
// Whole percent of value at a full-scale factor, computed in single precision.
std::string PercentInteger(double value, float scale);

template <class Unit>
struct HertzReference;
template <>
struct HertzReference<qc4::units::Hertz> {
    static constexpr double kAtZeroVolts = double(qc4::kMiddleC);
};
template <>
struct HertzReference<qc4::units::LowHertz> {
    static constexpr double kAtZeroVolts = 1.0;
};
}  // namespace voltformat

template <unsigned long long Decimals>
std::string PlainFormatter<Decimals>::Format(double value, double) const {
    return FormatFixedDecimals(value, static_cast<int>(Decimals));
}

template <class Unit>
std::string HertzFormatter<Unit>::Format(double value, double) const {
    const float octaves = std::exp2(static_cast<float>(value));
    return voltformat::FrequencyText(voltformat::HertzReference<Unit>::kAtZeroVolts * octaves);
}

template <int N, int D>
std::string PercentFormatter<qc4::units::LinearScale<N, D>>::Format(double value, double) const {
    return voltformat::PercentInteger(value, static_cast<float>(D) / static_cast<float>(N));
}

template <int N, int D>
std::string PercentFormatterHighRes<qc4::units::LinearScale<N, D>>::Format(double value, double) const {
    const float share = static_cast<float>(value) * (static_cast<float>(D) / static_cast<float>(N));
    return FormatSignificantDigits(static_cast<double>(share) * 100.0, 3, 2) + "%";
}
