/*
 * Converts between text and numbers through the standard library's locale-free routines, keeping
 * no state between calls. Both readers share one path: skip blanks, step over a plus sign, parse
 * the longest prefix, then turn the parser's error code into a fallback value.
 */
#include "standalone/kiv_text_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kiv::standalone {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips white space; false when nothing else is left.
bool SkipBlanks(const std::string& text, size_t& at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at < text.size();
}

}  // namespace

double ReadLeadingDouble(const std::string& text, double blank) {
    size_t at = 0;
    if (!SkipBlanks(text, at)) return blank;
    // std::from_chars accepts a minus sign but no plus, so "+5" would read as 0 without this step.
    if (text[at] == '+') ++at;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) return text[at] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    if (result.ec != std::errc()) return 0.0;
    return value;
}

int32_t ReadLeadingInt(const std::string& text, int32_t blank) {
    size_t at = 0;
    if (!SkipBlanks(text, at)) return blank;
    if (text[at] == '+') ++at;
    int64_t value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value, 10);
    if (result.ec == std::errc::result_out_of_range)
        return text[at] == '-' ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (result.ec != std::errc()) return 0;
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    // "3000000000" fits 64 bits, so it parses without error and is cut to 2147483647 here.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

std::string IntegerText(double value) {
    if (!std::isfinite(value)) return "0";
    const double whole = std::trunc(value);
    // The bound stays below 2^63 (about 9.22e18), beyond which the cast is undefined; -0.5 becomes
    // "0", without a sign.
    if (std::fabs(whole) < 9.0e18) return std::to_string(int64_t(whole));
    // The largest double has 309 digits before the point, so with its sign it fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

}  // namespace kiv::standalone
