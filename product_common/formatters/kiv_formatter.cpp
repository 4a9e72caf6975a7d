/*
 * Turns parameter values into display text, and typed text back into values, through records kept
 * in one map by name. The first call that registers or looks up a name fills the map with the
 * built-ins, and a constant initialised at load triggers the same start. Every builder ends in
 * Add, which gets its record from Entry and replaces both functions; the caller may then set the
 * width hint on the returned reference. Records are reset in place and never erased, so references
 * stay usable while the map exists. Nothing here takes a lock, so registration must stay on one
 * thread.
 */
#include "product_common/formatters/kiv_formatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/kiv_entry_guard.h"
#include "product_common/formatters/kiv_value_text.h"

namespace kiv {

namespace detail {
// Defined with the panel formatters; referencing it here keeps them linked into every binary
// that uses the registry.
void RegisterSharedVoltFormatters();
}  // namespace detail

namespace {

// Constant-initialised, so it is valid before the registry exists and after it is gone.
bool gRegistryAlive = false;
// gStarted is set only after a complete start, while gStarting is true during one. Both are
// constant-initialised, so static initialisers in other files can rely on them in whatever order
// they run.
bool gStarted = false;
bool gStarting = false;

int DefaultFormat(double value, double, double, double, char* text, size_t size) {
    return PrintFixedDecimals(value, 2, "", text, size);
}

// Kept outside the map, so it can be handed out for an unknown name without registering that name.
Formatter& DefaultRecord() {
    static Formatter record;
    return record;
}

struct Registry {
    Registry() {
        DefaultRecord();   // built first, so it outlives the registry
        gRegistryAlive = true;
    }
    // From here on Remove returns at once, so a formatter destructor that runs later during exit
    // does not touch the destroyed map.
    ~Registry() { gRegistryAlive = false; }
    // A std::map never moves its nodes: a reference returned by a builder survives later
    // registrations.
    std::map<std::string, Formatter> entries;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void InstallBuiltIns();

// Built-ins first, then the panel formatters. Re-entrant calls during start-up see gStarting. A
// start that a failed allocation cuts short is started again by the next call: each entry it
// makes is set whole again.
void EnsureStarted() {
    // InstallBuiltIns calls Add, which calls Entry, which comes back here; without the gStarting
    // test that would recurse without end.
    if (gStarted || gStarting) return;
    gStarting = true;
    try {
        TheRegistry();
        InstallBuiltIns();
        detail::RegisterSharedVoltFormatters();
    } catch (...) {
        // Left true, this flag would make later calls return at once with the map only partly
        // filled.
        gStarting = false;
        throw;
    }
    gStarting = false;
    gStarted = true;
}

// The variable exists for the call in its initialiser; the comma makes it true whatever that call
// returns. If another static initialiser has registered a formatter before this, EnsureStarted
// finds gStarted set and does nothing.
[[maybe_unused]] const bool kStartedAtLoad = (kiv::GuardStaticSetUp("the value formatters", [] { EnsureStarted(); }), true);

// Finds or creates the record for a name. Starting first puts the built-ins in before an outside
// registration, so one with the same name replaces the built-in instead of being overwritten by
// it.
Formatter& Entry(const char* name) {
    EnsureStarted();
    // A null name is replaced because a std::string must not be built from a null pointer.
    Formatter& f = TheRegistry().entries[name ? name : ""];
    f.maxCharWidthHint = 0;
    return f;
}

// --- Custom built-ins --------------------------------------------------------------------------

bool MentionsInfinity(const char* text, size_t length) {
    // The explicit length means the text need not be zero-terminated. The search is for substrings
    // and knows three spellings plus the sign, so "-inf dB" matches but "iNF" does not.
    if (!text) return false;
    const std::string s(text, length);
    for (const char* mark : {"inf", "Inf", "INF", kInfinitySign})
        if (s.find(mark) != std::string::npos) return true;
    return false;
}

// Gives the range minimum for text that mentions infinity, the counterpart of the "-inf" the gain
// formatters print for zero.
double InfinityOrValue(const char* text, size_t length, double value, double minimum, double, double) {
    return MentionsInfinity(text, length) ? minimum : value;
}

// Same result as NoTextEntryParse, but a different address: SupportsStringToValue compares
// addresses, so formatters using this one count as accepting text.
double ValueUnchanged(const char*, size_t, double value, double, double, double) { return value; }

// The lambda keeps only the unit's pointer, so pass a literal. The sign of the value is dropped:
// 0.5 and -0.5 both give 20 * log10(0.5), about -6.02, printed with one decimal.
void AddGainInDecibels(const char* name, const char* unit, size_t hint) {
    Formatter::Add(
        name,
        [unit](double value, double, double, double, char* text, size_t size) {
            // log10(0) is minus infinity, so zero gets its text here and never reaches the number
            // printer.
            if (value == 0.0) return std::snprintf(text, size, "-inf %s", unit);
            return PrintFixedDecimals(20.0 * std::log10(std::fabs(value)), 1, unit, text, size);
        },
        InfinityOrValue)
        .maxCharWidthHint = hint;
}

// Position of value on the range; the curve places it between 0 and 1.
double Fraction(double value, double minimum, double maximum) {
    // An empty range gives 0 instead of a division by zero. Values outside the range are not
    // clamped, so the result can be below 0 or above 1.
    const double span = maximum - minimum;
    return span != 0.0 ? (value - minimum) / span : 0.0;
}

// Bends the range so that the default lands at one half while both ends stay put. With range 0 to
// 1 and default 0.25, g is ln 3 and expm1(2g) is 8; value 0.25 then gives ln(1 + 2) / (2 ln 3) =
// 0.5, and value 1 gives ln 9 / (2 ln 3) = 1. A default at the middle would make g zero and the
// quotient 0/0, hence the linear branch; its negated comparisons also catch a NaN.
double FlexPosition(double value, double minimum, double maximum, double defaultValue) {
    const double u = Fraction(value, minimum, maximum);
    const double d = Fraction(defaultValue, minimum, maximum);
    // A default on or outside the range edge has no curve through it: linear.
    if (!(std::fabs(0.5 - d) > 0.0001) || !(d > 0.0 && d < 1.0)) return u;
    const double g = std::log(1.0 / d - 1.0);
    const double p = std::log1p(std::expm1(2.0 * g) * u) / (2.0 * g);
    return std::isfinite(p) ? p : u;   // far below the range the curve has no value
}

using Curve = double (*)(double value, double minimum, double maximum, double defaultValue);

void AddPosition(const char* name, Curve curve, bool reversed) {
    Formatter::Add(
        name,
        [curve, reversed](double value, double minimum, double maximum, double defaultValue, char* text, size_t size) {
            const double p = 100.0 * curve(value, minimum, maximum, defaultValue);
            return PrintFixedDecimals(reversed ? 100.0 - p : p, 1, "%", text, size);
        },
        ValueUnchanged)
        .maxCharWidthHint = 6;
}

// Square and quad clamp at zero because sqrt of a negative number is NaN; cbrt accepts negatives,
// so cube needs no clamp. A fraction of 0.25 gives 0.5 here, as 0.125 does for cube and 0.0625 for
// quad.
double SquarePosition(double v, double lo, double hi, double) { return std::sqrt(std::max(Fraction(v, lo, hi), 0.0)); }
double CubePosition(double v, double lo, double hi, double) { return std::cbrt(Fraction(v, lo, hi)); }
double QuadPosition(double v, double lo, double hi, double) {
    return std::sqrt(std::sqrt(std::max(Fraction(v, lo, hi), 0.0)));
}

// Texts of at most two bytes hold nothing useful: they are left empty.
int EmptyForTinyBuffer(char* text, size_t size) {
    if (text && size > 0) text[0] = '\0';
    return 0;
}

// Shows 100 around zero and counts down towards either side: 0.25 gives floor(75.5), so "D 75",
// and -1 gives "W 0". NaN is treated as zero.
int BipolarMix(double value, double, double, double, char* text, size_t size) {
    if (std::isnan(value)) value = 0.0;
    // A size of 0 passes on to snprintf, which then writes nothing and returns the length needed.
    if (size == 1 || size == 2) return EmptyForTinyBuffer(text, size);
    if (std::fabs(value) <= 0.005) return std::snprintf(text, size, "100");
    // The cap keeps an infinite or huge value within a 64-bit long, since casting an out-of-range
    // double is undefined.
    const long level = static_cast<long>(std::floor(100.5 - 100.0 * std::min(std::fabs(value), 1e9)));
    return std::snprintf(text, size, "%c %ld", value >= 0 ? 'D' : 'W', level);
}

// Counts up from the centre, rounded to a whole percent: -0.5 gives floor(50.5), so "L 50". Values
// beyond 1 are not limited, so 2 gives "R 200".
int FullStereoPan(double value, double, double, double, char* text, size_t size) {
    if (std::isnan(value)) value = 0.0;
    if (size == 1 || size == 2) return EmptyForTinyBuffer(text, size);
    if (std::fabs(value) <= 0.005) return std::snprintf(text, size, "Center");
    const long level = static_cast<long>(std::floor(100.0 * std::min(std::fabs(value), 1e9) + 0.5));
    return std::snprintf(text, size, "%c %ld", value >= 0 ? 'R' : 'L', level);
}

// Hints are assigned after each builder returns, because Entry sets them back to 0; names without
// an assignment keep 0.
void InstallBuiltIns() {
    using F = Formatter;
    F::AddBasicLinear("generic linear", "", 2);
    F::AddBasicExponential("generic exponential", "", 3);
    F::AddBasicExponential("hertz", "Hz", 3);
    F::AddBasicLinear("transpose", "st", 2).maxCharWidthHint = 7;
    F::AddBasicLinear("bpm", "BPM", 0).maxCharWidthHint = 6;
    F::AddBasicExponential("seconds", "s", 3).maxCharWidthHint = 7;
    F::AddBasicExponential("seconds per octave", "s/oct", 3).maxCharWidthHint = 11;
    F::AddBasicExponential("milliseconds", "ms", 1).maxCharWidthHint = 7;
    F::AddBasicLinear("ratio to one", ":1", 2).maxCharWidthHint = 7;
    F::AddBasicLinear("millimeters", "mm", 1).maxCharWidthHint = 7;
    F::AddBasicLinear("centimeters", "cm", 1).maxCharWidthHint = 7;
    F::AddBasicLinear("meters", "m", 2).maxCharWidthHint = 6;
    F::AddBasicLinear("cents", "ct", 2).maxCharWidthHint = 9;
    F::AddBasicLinear("semitones", "st", 2).maxCharWidthHint = 7;
    F::AddBasicLinear("octaves", "oct", 1).maxCharWidthHint = 5;
    F::AddBasicLinear("decibels", "dB", 1).maxCharWidthHint = 8;
    F::AddBasicLinear("decibels per octave", "dB/o", 1).maxCharWidthHint = 9;
    F::AddBasicLinear("decibels per second", "dB/s", 1).maxCharWidthHint = 9;
    F::AddBasicLinear("volts", "V", 2).maxCharWidthHint = 7;
    // Shows the stored 0 and 1 as 1 and 2; the inverse takes the 1 off again.
    F::AddLinearWithTransform("plain switch", "", [](double x) { return x + 1.0; }, [](double x) { return x - 1.0; }, 0);
    AddGainInDecibels("gain in decibels", "dB", 8);
    AddGainInDecibels("gain in decibels per octave", "dB/o", 0);
    AddGainInDecibels("gain in decibels per second", "dB/s", 0);
    // Multiplies instead of taking a logarithm, so zero prints as a number here, not as "-inf"; 2
    // gives about 12.04 before rounding.
    F::Add(
        "dynamics in decibels",
        [](double value, double, double, double, char* text, size_t size) {
            return PrintFixedDecimals(value * 6.020599842071533, 1, "dB", text, size);
        },
        InfinityOrValue);
    F::AddLinearWithTransform("percent", "%", [](double x) { return x * 100.0; }, [](double x) { return x * 0.01; }, 1);
    F::AddLinearWithTransform("hertz in kilohertz", "kHz", [](double x) { return x * 0.001; },
                              [](double x) { return x * 1000.0; }, 0);
    F::AddLinearWithTransform("semitones in cents", "ct", [](double x) { return x * 100.0; },
                              [](double x) { return x * 0.01; }, 0);
    F::AddExponentialWithTransform("seconds in milliseconds", "ms", [](double x) { return x * 1000.0; },
                                   [](double x) { return x * 0.001; }, 1);
    AddPosition("percent normal (flex)", FlexPosition, false);
    AddPosition("percent normal (square)", SquarePosition, false);
    AddPosition("percent normal (cube)", CubePosition, false);
    AddPosition("percent normal (quad)", QuadPosition, false);
    AddPosition("reversed percent normal (flex)", FlexPosition, true);
    AddPosition("reversed percent normal (square)", SquarePosition, true);
    AddPosition("reversed percent normal (cube)", CubePosition, true);
    AddPosition("reversed percent normal (quad)", QuadPosition, true);
    // Prints two to the power of the value as a ratio: 3 gives 8 and -1 gives 0.5.
    F::Add(
        "power of 2 modulation",
        [](double value, double, double, double, char* text, size_t size) {
            return PrintFixedDecimals(std::exp2(value), 2, " : 1", text, size);
        },
        ValueUnchanged);
    F::AddWithoutParse("bipolar mix", BipolarMix);
    F::AddWithoutParse("full stereo pan", FullStereoPan);
}

}  // namespace

// --- Records -----------------------------------------------------------------------------------

Formatter::Formatter() : format(DefaultFormat), parse(NoTextEntryParse) {}

double Formatter::NoTextEntryParse(const char*, size_t, double value, double, double, double) { return value; }

bool Formatter::SupportsStringToValue() const {
    using Plain = double (*)(const char*, size_t, double, double, double, double);
    // target gives null for a lambda or any other callable type, so only a stored plain pointer to
    // NoTextEntryParse makes this false.
    const Plain* target = parse.target<Plain>();
    return !(target && *target == &Formatter::NoTextEntryParse);
}

const Formatter& Formatter::Default() { return DefaultRecord(); }

// Empty functions are swapped for the defaults, so calling a registered record never throws
// std::bad_function_call for a missing function.
Formatter& Formatter::Add(const char* name, FormatFunction format, ParseFunction parse) {
    Formatter& f = Entry(name);
    f.format = format ? std::move(format) : FormatFunction(DefaultFormat);
    f.parse = parse ? std::move(parse) : ParseFunction(NoTextEntryParse);
    return f;
}

Formatter& Formatter::AddWithoutParse(const char* name, FormatFunction format) {
    return Add(name, std::move(format), NoTextEntryParse);
}

Formatter& Formatter::AddBasicLinear(const char* name, const char* unit, unsigned decimals) {
    return Add(
        name,
        [unit, decimals](double value, double, double, double, char* text, size_t size) {
            return PrintFixedDecimals(value, decimals, unit, text, size);
        },
        [](const char*, size_t, double value, double, double, double) { return value; });
}

// forward maps the stored value to the shown one and inverse maps a typed number back: "percent"
// shows 0.25 as 25 and turns 25 into 0.25. Both must be callable, as they are first run when the
// formatter is used, not here.
Formatter& Formatter::AddLinearWithTransform(const char* name, const char* unit, Transform forward, Transform inverse,
                                             unsigned decimals) {
    return Add(
        name,
        [unit, decimals, forward](double value, double, double, double, char* text, size_t size) {
            return PrintFixedDecimals(forward(value), decimals, unit, text, size);
        },
        [inverse](const char*, size_t, double value, double, double, double) { return inverse(value); });
}

Formatter& Formatter::AddBasicExponential(const char* name, const char* unit, unsigned significantDigits) {
    return Add(
        name,
        [unit, significantDigits](double value, double, double, double, char* text, size_t size) {
            return PrintSignificantDigits(value, significantDigits, unit, text, size);
        },
        [](const char*, size_t, double value, double, double, double) { return value; });
}

Formatter& Formatter::AddExponentialWithTransform(const char* name, const char* unit, Transform forward,
                                                  Transform inverse, unsigned significantDigits) {
    return Add(
        name,
        [unit, significantDigits, forward](double value, double, double, double, char* text, size_t size) {
            return PrintSignificantDigits(forward(value), significantDigits, unit, text, size);
        },
        [inverse](const char*, size_t, double value, double, double, double) { return inverse(value); });
}

const Formatter& Formatter::Get(const char* name) {
    EnsureStarted();
    if (!name) name = "generic linear";
    auto& entries = TheRegistry().entries;
    // find, not operator[], so that a failed lookup leaves no entry behind for Exists to report.
    auto it = entries.find(name);
    if (it != entries.end()) return it->second;
    std::fprintf(stderr, "No formatter named '%s' was defined.\n", name);
    return DefaultRecord();
}

// Null is false here although Get accepts it. A name that was passed to Remove still counts as
// existing.
bool Formatter::Exists(const char* name) {
    if (!name) return false;
    EnsureStarted();
    return TheRegistry().entries.count(name) != 0;
}

void Formatter::Remove(const char* name) {
    // Tested before TheRegistry is called, which would otherwise build the map too early or return
    // a destroyed one.
    if (!gRegistryAlive || !name) return;
    auto& entries = TheRegistry().entries;
    auto it = entries.find(name);
    if (it == entries.end()) return;
    // Overwriting the functions drops whatever they captured, while references to the record stay
    // valid. Copies of the record made earlier keep their own functions.
    it->second.format = DefaultRecord().format;
    it->second.parse = DefaultRecord().parse;
    it->second.maxCharWidthHint = 0;
}

}  // namespace kiv
