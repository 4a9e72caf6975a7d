// Named value formatters: one process-wide registry from name to a format function, a parse
// function and a width hint. Host parameters copy a record when they are defined; scripts and
// panels look records up by name.
//
// All registrations happen during static initialisation, before other threads exist; later
// the registry is only read (Get, Exists) and reset by Remove from formatter destructors.
#pragma once

#include <cstddef>
#include <functional>

namespace kiv {

class Formatter {
public:
    // Writes a terminated text of at most size bytes; returns the length of the full text.
    using FormatFunction =
        std::function<int(double value, double minimum, double maximum, double defaultValue, char* text, size_t size)>;
    // The value for a text; value is the number the caller read from the text.
    using ParseFunction = std::function<double(const char* text, size_t length, double value, double minimum,
                                               double maximum, double defaultValue)>;
    using Transform = std::function<double(double)>;

    // Two decimals without a unit, no text entry, no width hint.
    Formatter();

    FormatFunction format;
    ParseFunction parse;
    size_t maxCharWidthHint = 0;

    // False only when parse is the no-text-entry function.
    bool SupportsStringToValue() const;

    // The parse function of formatters without text entry: returns value.
    static double NoTextEntryParse(const char* text, size_t length, double value, double minimum, double maximum,
                                   double defaultValue);

    // Builders insert the name or replace its functions; the hint restarts at 0. They return the
    // registry's record, whose address stays valid until the process ends.
    static Formatter& Add(const char* name, FormatFunction format, ParseFunction parse);
    static Formatter& AddWithoutParse(const char* name, FormatFunction format);
    // The unit must outlive the registry (pass literals).
    static Formatter& AddBasicLinear(const char* name, const char* unit, unsigned decimals);
    static Formatter& AddLinearWithTransform(const char* name, const char* unit, Transform forward,
                                             Transform inverse, unsigned decimals);
    static Formatter& AddBasicExponential(const char* name, const char* unit, unsigned significantDigits);
    static Formatter& AddExponentialWithTransform(const char* name, const char* unit, Transform forward,
                                                  Transform inverse, unsigned significantDigits);

    // Null means "generic linear". An unknown name prints a line on stderr and gives the
    // default formatter; never fails.
    static const Formatter& Get(const char* name);
    static bool Exists(const char* name);
    // Resets the entry to the default formatter's functions; the name stays registered.
    // Ignored before the registry exists and after it was destroyed.
    static void Remove(const char* name);

    // The record Get gives for unknown names (not in the registry).
    static const Formatter& Default();
};

}  // namespace kiv
