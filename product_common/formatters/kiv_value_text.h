// Number-to-text rules shared by every value display: two printers into a caller's buffer,
// text-returning helpers for panels, and a text-to-number reader.
//
// Texts never depend on the process locale (a script may change it): '.' is always the decimal
// point, there is no digit grouping and no exponent.
#pragma once

#include <cstddef>
#include <string>

// Thin space (U+2009), en space (U+2002) and the infinity sign (U+221E) in UTF-8.
inline constexpr const char kThinSpace[] = "\xE2\x80\x89";
inline constexpr const char kEnSpace[] = "\xE2\x80\x82";
inline constexpr const char kInfinitySign[] = "\xE2\x88\x9E";

// Both printers follow the snprintf contract: at most size bytes are written, the text is
// always terminated when size > 0, and the result is the length of the full text. At most
// three decimals are printed; the unit (null counts as "") follows the digits directly.
// A minus sign is shown only when the printed magnitude is not zero.
int PrintFixedDecimals(double value, unsigned decimals, const char* unit, char* text, size_t size);
// As many decimals as the significant digits leave after the integer digits.
int PrintSignificantDigits(double value, unsigned digits, const char* unit, char* text, size_t size);

// Fixed notation with digits significant digits and at most maxDecimals decimals; values
// that would round to zero print as "0.000..." without a sign.
std::string FormatSignificantDigits(double value, int digits, size_t maxDecimals);
// Fixed notation without a negative zero ("-0.00" becomes "0.00").
std::string FormatFixedDecimals(double value, int decimals);
std::string RemoveNegativeZeroSign(const std::string& text);
// One decimal and "dB"; within +-100 the text is cut to four characters (five with a sign).
std::string FormatDecibels(double decibels);
// Note name of a pitch at 1 V per octave, 0 V = C4, optionally with tuning marks and cents.
std::string FormatNoteName(double volts, bool showTuning, bool showCents);

// Reads one number from the first length bytes of text, ignoring white space and taking ','
// for '.', by the classic locale's stream rules: 0 when no number can be read, the largest double
// with its sign for a number too large for a double.
void ParseNumber(const char* text, size_t length, double& result);
