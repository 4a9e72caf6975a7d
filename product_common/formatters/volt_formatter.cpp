/*
 * Turns control values into display texts and offers them through the formatter registry. A Format
 * method scales its value to the shown quantity and leaves the digits to the number-to-text
 * helpers. RegisterKivValueFormatter wraps a formatter in functions that reach it through a shared
 * atomic cell, which the destructor empties. The shared formatters live in one static
 * SharedObjects; GetSharedVoltFormatters hands out pointers to them and
 * RegisterSharedVoltFormatters enters them in the registry, so both routes reach the same objects.
 * Asking for the pointers registers nothing.
 */
#include "product_common/formatters/volt_formatter.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "product_common/formatters/kiv_formatter.h"

namespace {

std::string TypeName(const std::type_info& type) {
    int status = 0;
    // The result is a malloc buffer, or null on failure, which free accepts; the raw name is then
    // used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return text;
}

// Rounds halves away from zero before printing, so 2.5 gives 3; -0.4 gives 0, as
// FormatFixedDecimals drops the sign of a zero.
std::string Rounded(double x) { return FormatFixedDecimals(std::round(x), 0); }

std::string DecibelText(double gain) {
    // The factor is 20 / ln 10, from natural logarithm to decibels: a gain of 0.5 gives -6.0dB.
    // Zero, negative gains and NaN fail the test and get the infinity text.
    if (gain > 0.0) return FormatDecibels(std::log(gain) * 8.685889638042577);
    return std::string("-") + kInfinitySign + kThinSpace + "dB";
}

std::string DecibelWithPolarity(double value, double scale) {
    // The logarithm needs the magnitude: -2.5 at scale 0.2 gives "-6.0dB (inv)".
    std::string text = DecibelText(scale * std::fabs(value));
    if (value < 0.0) text += " (inv)";
    return text;
}

// "A% / B%"
std::string ShareText(double a, double b) {
    return Rounded(a) + "%" + kThinSpace + "/" + kThinSpace + Rounded(b) + "%";
}

float PowerOfTwo(double value) { return std::exp2(static_cast<float>(value)); }

}  // namespace

namespace voltformat {

std::string FrequencyText(double hertz) {
    // The limits are tested before rounding: 440 prints as 440.00, 12345.6 as 12346.
    const int decimals = hertz < 100.0 ? 3 : hertz < 1000.0 ? 2 : hertz < 10000.0 ? 1 : 0;
    return FormatFixedDecimals(hertz, decimals) + kThinSpace + "Hz";
}

std::string PercentInteger(double value, float scale) {
    // scale is the reciprocal of the full scale: 2.5 with 0.2 gives a share of 0.5, shown as 50%.
    const float share = static_cast<float>(value) * scale;
    return Rounded(share * 100.0f) + "%";
}

}  // namespace voltformat

// --- Base ----------------------------------------------------------------------------------------

VoltFormatter::~VoltFormatter() {
    // self_ is null for a formatter never registered. With an empty name the registry entry stays,
    // and the emptied cell makes it answer with the default text.
    if (self_) self_->store(nullptr, std::memory_order_release);
    if (!name.empty()) kiv::Formatter::Remove(name.c_str());
}

void VoltFormatter::RegisterKivValueFormatter(const std::string& registryName) {
    if (registryName.empty()) {
        std::fprintf(stderr, "VoltFormatter::RegisterKivValueFormatter called with no name for %s\n",
                     TypeName(typeid(*this)).c_str());
        return;
    }
    // One cell serves every registration of this object, so the destructor's single store reaches
    // the functions under all its names.
    if (!self_) self_ = std::make_shared<std::atomic<const VoltFormatter*>>(this);
    auto cell = self_;
    // A record copied from the registry may outlive this formatter: it then falls back to
    // the default text instead of calling a destroyed object.
    auto format = [cell](double value, double minimum, double maximum, double defaultValue, char* text,
                         size_t size) -> int {
        const VoltFormatter* self = cell->load(std::memory_order_acquire);
        if (!self) return kiv::Formatter::Default().format(value, minimum, maximum, defaultValue, text, size);
        // 2.5 in a range of -5 to 5 gives position 0.75; an empty range would divide by zero and
        // counts as 0.
        const double span = maximum - minimum;
        const std::string s = self->Format(value, span != 0.0 ? (value - minimum) / span : 0.0);
        // snprintf cuts to size and returns the full length, the same contract as the printers.
        return std::snprintf(text, size, "%s", s.c_str());
    };
    kiv::Formatter* record = nullptr;
    if (SupportsStringToValue()) {
        auto parse = [cell](const char* text, size_t length, double value, double minimum, double maximum,
                            double) -> double {
            const VoltFormatter* self = cell->load(std::memory_order_acquire);
            // With the formatter gone, the value passed in comes back unchanged.
            if (!self) return value;
            const double result = self->StringToValue(text ? std::string(text, length) : std::string());
            // The inner min and max order the limits, so a reversed range of 10 to 0 still clamps
            // to 0..10.
            return std::min(std::max(result, std::min(minimum, maximum)), std::max(minimum, maximum));
        };
        record = &kiv::Formatter::Add(registryName.c_str(), format, parse);
    } else {
        // The shared formatters come here, as none of them overrides SupportsStringToValue.
        record = &kiv::Formatter::AddWithoutParse(registryName.c_str(), format);
    }
    const float hint = GetMaxCharWidthHint();
    // Drops the fraction, 10.5 giving 10. The range test keeps the cast defined and turns NaN and
    // hints below 1 into 0.
    record->maxCharWidthHint = hint >= 1.0f && hint < 1e6f ? static_cast<size_t>(hint) : 0;
}

// --- Shared formatters ---------------------------------------------------------------------------

std::string VoltsFormatter::Format(double value, double) const { return FormatSignificantDigits(value, 4, 3) + "V"; }

std::string DecibelsLin5VFormatter::Format(double value, double) const { return DecibelText(0.2 * value); }

std::string DecibelsLin10VFormatter::Format(double value, double) const { return DecibelText(0.1 * value); }

std::string DecibelsLin5VWithPolarityInversionFormatter::Format(double value, double) const {
    return DecibelWithPolarity(value, 0.2);
}

std::string DecibelsLin10VWithPolarityInversionFormatter::Format(double value, double) const {
    return DecibelWithPolarity(value, 0.1);
}

// The factor is 20 * log10(2), the decibels of a doubling: -1 gives -6.0dB.
std::string DecibelsExpFormatter::Format(double value, double) const { return FormatDecibels(value * 6.0205999133); }

std::string LinearHertzFine::Format(double value, double) const {
    std::string t = FormatFixedDecimals(value, 2);
    // Testing the text keeps the plus off 0.004, which prints as 0.00, while 1.5 becomes +1.50.
    if (value > 0.0 && t != "0.00") t = "+" + t;
    return t + kThinSpace + "Hz";
}

std::string BPMFormatter::Format(double value, double) const {
    // 0 V is 60.0 BPM and each volt doubles it: 1 V gives 120.0.
    return FormatFixedDecimals(60.0 * std::exp2(value), 1) + kThinSpace + "BPM";
}

std::string Cents5VPerSemitoneFormatter::Format(double value, double) const {
    // 5 V is 100 cents, hence 20 per volt.
    return Rounded(20.0 * value) + kThinSpace + "ct";
}

std::string StandardTuning5VPerSemitoneFormatter::Format(double value, double) const {
    // An octave is 12 * 5 = 60 V: 5 V gives 440 * 2^(1/12), about 466.16, shown as A=466.
    return "A=" + FormatFixedDecimals(std::floor(440.0 * std::exp2(value / 60.0) + 0.5), 0);
}

std::string ResonanceFormatter::Format(double value, double) const {
    return FormatSignificantDigits(PowerOfTwo(value), 3, 3);
}

std::string MixMiddle50Formatter::Format(double value, double) const {
    const double v = std::clamp(value, 0.0, 10.0);
    // Only b is rounded and the other share is its complement, so the two add up to 100: 2.5 V
    // gives 75 and 25.
    const double b = std::round(10.0 * v);
    return ShareText(100.0 - b, b);
}

std::string MixMiddle100Formatter::Format(double value, double) const {
    const double v = std::clamp(value, 0.0, 10.0);
    // One share stays at 100 while the other falls: 7.5 V gives 50 and 100, 2.5 V gives 100 and
    // 50.
    if (v >= 5.0) return ShareText(200.0 - 20.0 * v, 100.0);
    return ShareText(100.0, 20.0 * v);
}

std::string BalanceMiddle100Formatter::Format(double value, double) const {
    const double v = std::clamp(value, -5.0, 5.0);
    if (v >= 0.0) return ShareText(100.0 - 20.0 * v, 100.0);
    return ShareText(100.0, 100.0 + 20.0 * v);
}

std::string DetuneOctSemiFormatter::Format(double value, double) const {
    if (std::isnan(value)) return "Original";
    // The cap keeps infinite or huge values in range for the conversion to long long.
    const double magnitude = std::min(std::fabs(value), 1e9);
    // Nearest whole semitone: 1.25 octaves is 15, shown as "1 octave 3 semis".
    const long long a = static_cast<long long>(std::trunc(magnitude * 12.0 + 0.5));
    if (a == 0) return "Original";
    std::string text = value < 0.0 ? "-" : "";
    const long long s = a % 12;
    if (a >= 12) {
        text += a < 24 ? std::string("1 octave ") : std::to_string(a / 12) + " octaves ";
        if (s == 1) text += "1 semi";
        else if (s > 1) text += std::to_string(s) + " semis";
        return text;
    }
    text += std::to_string(s) + (s == 1 ? " semitone " : " semitones ");
    text += "(";
    // s is 1 to 11 here, so both indexes stay in 0..10. A downward step is named by its note's
    // place in the octave below: -7 semitones picks index 4, the 4th, while +7 picks index 6, the
    // 5th.
    text += intervalNames[value >= 0.0 ? s - 1 : 11 - s];
    text += ")";
    return text;
}

std::string NoteTunerFormatter::Format(double value, double) const { return FormatNoteName(value, true, false); }

std::string NoteFormatter::Format(double value, double) const { return FormatNoteName(value, false, false); }

std::string SecondsFormatter::Format(double value, double) const {
    return FormatSignificantDigits(PowerOfTwo(value), 3, 2) + " s";
}

std::string SecondsAndMillisFormatter::Format(double value, double) const {
    const double t = PowerOfTwo(value);
    // 0 V gives 1.00 s, while -1 V gives 500 ms.
    if (t >= 1.0) return FormatSignificantDigits(t, 3, 2) + " s";
    return FormatSignificantDigits(1000.0 * t, 3, 2) + " ms";
}

std::string MillisecondsFormatter::Format(double value, double) const {
    return FormatSignificantDigits(PowerOfTwo(value), 3, 2) + " ms";
}

std::string KnobPercentFormatter2::Format(double, double position) const {
    return FormatSignificantDigits(100.0 * position, 3, 0) + "%";
}

std::string BipolarKnobPercentFormatter::Format(double, double position) const {
    // Position 0 maps to -100, 0.5 to 0 and 1 to 100.
    return FormatSignificantDigits(200.0 * position - 100.0, 3, 0) + "%";
}

std::string PanFormatter::Format(double value, double) const {
    const double v = std::clamp(value, -5.0, 5.0);
    const std::string t = FormatSignificantDigits(20.0 * std::fabs(v), 3, 0);
    // Testing the rounded text makes values within about 0.025 V of the middle read Center; 1 V
    // gives 20% Right.
    if (t == "0") return "Center";
    return t + (v >= 0.0 ? "% Right" : "% Left");
}

// --- Start-up ------------------------------------------------------------------------------------

namespace {

using qc4::units::LinearScale;

// The name members stay empty, so destroying these objects empties their cells without calling
// Remove.
struct SharedObjects {
    PlainFormatter<0> plainInteger;
    PlainFormatter<1> plain1Decimal;
    PlainFormatter<2> plain2Decimals;
    VoltsFormatter volts;
    DecibelsLin5VFormatter decibelsLin5V;
    DecibelsLin10VFormatter decibelsLin10V;
    DecibelsLin5VWithPolarityInversionFormatter decibelsLin5VWithPolarityInversion;
    DecibelsLin10VWithPolarityInversionFormatter decibelsLin10VWithPolarityInversion;
    DecibelsExpFormatter decibelsExp;
    HertzFormatter<qc4::units::Hertz> hertz;
    HertzFormatter<qc4::units::LowHertz> lowHertz;
    LinearHertzFine linearHertzFine;
    BPMFormatter bpm;
    // 5 / 2 is a full scale of 2.5 V, so the value is multiplied by 2 / 5: 1.25 V gives 50%.
    PercentFormatter<LinearScale<5, 2>> percent2V5;
    PercentFormatter<LinearScale<5, 1>> percent5V;
    PercentFormatter<LinearScale<10, 1>> percent10V;
    PercentFormatter<LinearScale<20, 1>> percent20V;
    PercentFormatterHighRes<LinearScale<5, 1>> percent5VHighRes;
    Cents5VPerSemitoneFormatter cents5VPerSemitone;
    StandardTuning5VPerSemitoneFormatter standardTuning5VPerSemitone;
    ResonanceFormatter resonance;
    MixMiddle50Formatter mixMiddle50;
    MixMiddle100Formatter mixMiddle100;
    BalanceMiddle100Formatter balanceMiddle100;
    DetuneOctSemiFormatter detuneOctSemi;
    NoteTunerFormatter noteTuner;
    NoteFormatter note;
    SecondsFormatter seconds;
    SecondsAndMillisFormatter secondsAndMillis;
    MillisecondsFormatter milliseconds;
    KnobPercentFormatter2 knobPercentFormatter;
    BipolarKnobPercentFormatter bipolarKnobPercentFormatter;
    PanFormatter pan;
};

SharedObjects& Objects() {
    // Built by whichever caller comes first; the language lets only one thread construct it.
    static SharedObjects objects;
    return objects;
}

}  // namespace

const SharedVoltFormatters& GetSharedVoltFormatters() {
    static const SharedVoltFormatters pointers = [] {
        SharedObjects& o = Objects();
        // Fills the struct by position, and its fields share one type: the list must follow their
        // declared order, as a swapped pair would still compile and show wrong texts.
        return SharedVoltFormatters{
            &o.plainInteger, &o.plain1Decimal, &o.plain2Decimals, &o.volts, &o.decibelsLin5V, &o.decibelsLin10V,
            &o.decibelsLin5VWithPolarityInversion, &o.decibelsLin10VWithPolarityInversion, &o.decibelsExp,
            &o.hertz, &o.lowHertz, &o.linearHertzFine, &o.bpm, &o.percent2V5, &o.percent5V, &o.percent10V,
            &o.percent20V, &o.percent5VHighRes, &o.cents5VPerSemitone, &o.standardTuning5VPerSemitone,
            &o.resonance, &o.mixMiddle50, &o.mixMiddle100, &o.balanceMiddle100, &o.detuneOctSemi, &o.noteTuner,
            &o.note, &o.seconds, &o.secondsAndMillis, &o.milliseconds, &o.knobPercentFormatter,
            &o.bipolarKnobPercentFormatter, &o.pan};
    }();
    return pointers;
}

namespace kiv::detail {

void RegisterSharedVoltFormatters() {
    SharedObjects& o = Objects();
    // Order does not matter here, but each name must stand beside its own object, since it becomes
    // part of the registry key.
    const std::pair<VoltFormatter*, const char*> table[] = {
        {&o.plainInteger, "plainInteger"},
        {&o.plain1Decimal, "plain1Decimal"},
        {&o.plain2Decimals, "plain2Decimals"},
        {&o.volts, "volts"},
        {&o.decibelsLin5V, "decibelsLin5V"},
        {&o.decibelsLin10V, "decibelsLin10V"},
        {&o.decibelsLin5VWithPolarityInversion, "decibelsLin5VWithPolarityInversion"},
        {&o.decibelsLin10VWithPolarityInversion, "decibelsLin10VWithPolarityInversion"},
        {&o.decibelsExp, "decibelsExp"},
        {&o.hertz, "hertz"},
        {&o.lowHertz, "lowHertz"},
        {&o.linearHertzFine, "linearHertzFine"},
        {&o.bpm, "bpm"},
        {&o.percent2V5, "percent2V5"},
        {&o.percent5V, "percent5V"},
        {&o.percent10V, "percent10V"},
        {&o.percent20V, "percent20V"},
        {&o.percent5VHighRes, "percent5VHighRes"},
        {&o.cents5VPerSemitone, "cents5VPerSemitone"},
        {&o.standardTuning5VPerSemitone, "standardTuning5VPerSemitone"},
        {&o.resonance, "resonance"},
        {&o.mixMiddle50, "mixMiddle50"},
        {&o.mixMiddle100, "mixMiddle100"},
        {&o.balanceMiddle100, "balanceMiddle100"},
        {&o.detuneOctSemi, "detuneOctSemi"},
        {&o.noteTuner, "noteTuner"},
        {&o.note, "note"},
        {&o.seconds, "seconds"},
        {&o.secondsAndMillis, "secondsAndMillis"},
        {&o.milliseconds, "milliseconds"},
        {&o.knobPercentFormatter, "knobPercentFormatter"},
        {&o.bipolarKnobPercentFormatter, "bipolarKnobPercentFormatter"},
        {&o.pan, "pan"},
    };
    // The volts object, for example, is entered as "VoltFormatter::volts".
    for (const auto& [formatter, name] : table) formatter->RegisterKivValueFormatter(std::string("VoltFormatter::") + name);
}

}  // namespace kiv::detail
