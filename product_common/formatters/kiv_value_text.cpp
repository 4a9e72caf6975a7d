/*
 * Turns numbers into short display texts and reads numbers back from text. Fixed-notation digits
 * come from FixedText, which uses std::to_chars and so ignores the locale. The two printers round
 * the fraction themselves and pass the parts to Emit, which restores sign, padding and unit and
 * leaves the cutting to CopyOut. The string helpers choose a precision for FixedText or tidy its
 * result. Nothing is kept between calls.
 */
#include "product_common/formatters/kiv_value_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const float kScales[4] = {1.0f, 10.0f, 100.0f, 1000.0f};

// Fixed notation as printf("%.*f") gives it in the "C" locale.
std::string FixedText(double value, int precision) {
    // The clamp bounds the length: a sign, 309 integer digits, a point and 60 decimals make 371
    // characters, which the buffer holds.
    precision = std::clamp(precision, 0, 60);
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) {
        // Only magnitudes near the top of the double range get here.
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
        if (result.ec != std::errc()) return value < 0 ? "-inf" : "inf";
    }
    return std::string(buffer, result.ptr);
}

// Returns the full length even when the copy is cut; a null text or size 0 only measures.
int CopyOut(const std::string& s, char* text, size_t size) {
    if (text && size > 0) {
        const size_t n = std::min(s.size(), size - 1);
        std::memcpy(text, s.data(), n);
        text[n] = '\0';
    }
    return static_cast<int>(std::min<size_t>(s.size(), std::numeric_limits<int>::max()));
}

// Zero counts as no digits, so 0.25 leaves all its significant digits to the decimals; 999 gives
// 3.
int DigitCount(double integer) {
    return integer == 0.0 ? 0 : static_cast<int>(std::trunc(std::log10(integer))) + 1;
}

// Sign, integer part and k zero-padded decimals, then the unit.
int Emit(double value, double integer, float decimals, unsigned k, const char* unit, char* text, size_t size) {
    std::string s;
    // value gives only the sign; the rounded parts decide whether it shows, so -0.0004 at three
    // decimals prints 0.000.
    if (value < 0 && (integer != 0.0 || (k > 0 && decimals != 0.0f))) s += '-';
    s += FixedText(integer, 0);
    if (k > 0) {
        std::string d = FixedText(decimals, 0);
        s += '.';
        // 1.05 at two decimals arrives as decimals 5; without the padding it would read 1.5.
        if (d.size() < k) s.append(k - d.size(), '0');
        s += d;
    }
    s += unit;
    return CopyOut(s, text, size);
}

// Not-a-number and infinities print as words; the digit rules cannot place them.
bool EmitNonFinite(double value, const char* unit, char* text, size_t size, int* written) {
    if (std::isfinite(value)) return false;
    std::string s = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    *written = CopyOut(s + unit, text, size);
    return true;
}

}  // namespace

int PrintFixedDecimals(double value, unsigned decimals, const char* unit, char* text, size_t size) {
    if (!unit) unit = "";
    int written = 0;
    if (EmitNonFinite(value, unit, text, size, &written)) return written;
    double integer = 0.0;
    const double fraction = std::modf(std::fabs(value), &integer);
    const unsigned k = std::min(decimals, 3u);
    const float scale = kScales[k];
    float d = static_cast<float>(std::floor(fraction * scale + 0.5));
    // A full scale means a carry: 1.9996 at three decimals gives 1000, so the integer part becomes
    // 2 and the text 2.000.
    if (d >= scale) {
        integer += 1.0;
        d = 0.0f;
    }
    return Emit(value, integer, d, k, unit, text, size);
}

int PrintSignificantDigits(double value, unsigned digits, const char* unit, char* text, size_t size) {
    if (!unit) unit = "";
    int written = 0;
    if (EmitNonFinite(value, unit, text, size, &written)) return written;
    double integer = 0.0;
    const double fraction = std::modf(std::fabs(value), &integer);
    int i = DigitCount(integer);
    const int j = DigitCount(integer + 1.0);
    unsigned k = 0;
    float d = 0.0f;
    // Runs again only when a carry lengthens the integer part. 9.996 at three digits starts with
    // two decimals and rounds to 100 hundredths; i becomes 2, the next pass has one decimal and
    // carries again, and the text is 10.0.
    for (;;) {
        // Compared as signed first, because digits - i would wrap for 1234 at three digits.
        k = std::min(static_cast<int>(digits) > i ? digits - static_cast<unsigned>(i) : 0u, 3u);
        const float scale = kScales[k];
        d = static_cast<float>(std::floor(fraction * scale + 0.5));
        if (d < scale) break;
        d = 0.0f;
        if (k == 0) {
            integer += 1.0;
            break;
        }
        if (j > i) {
            ++i;   // the carry adds an integer digit: one decimal fewer
            continue;
        }
        integer += 1.0;
        break;
    }
    return Emit(value, integer, d, k, unit, text, size);
}

std::string FormatSignificantDigits(double value, int digits, size_t maxDecimals) {
    maxDecimals = std::min<size_t>(maxDecimals, 60);
    if (!std::isfinite(value)) return FixedText(value, 0);
    const double magnitude = std::fabs(value);
    // Half of the last decimal place: anything smaller prints as plain zeros, which also keeps 0
    // away from the logarithm.
    const double threshold = 0.5 * std::pow(10.0, -static_cast<double>(maxDecimals));
    if (magnitude >= threshold) {
        // trunc goes towards zero, so 0.5 counts as one integer digit: at three digits 12.345 gets
        // one decimal, 0.5 two and 0.05 three, if maxDecimals allows.
        const int p = digits - (static_cast<int>(std::trunc(std::log10(magnitude))) + 1);
        const int precision = p > 0 ? static_cast<int>(std::min<size_t>(static_cast<size_t>(p), maxDecimals)) : 0;
        return FixedText(value, precision);
    }
    return maxDecimals ? "0." + std::string(maxDecimals, '0') : "0";
}

std::string RemoveNegativeZeroSign(const std::string& text) {
    if (text.empty() || text[0] != '-') return text;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] != '0' && text[i] != '.') return text;
    return text.substr(1);
}

std::string FormatFixedDecimals(double value, int decimals) {
    return RemoveNegativeZeroSign(FixedText(value, std::max(decimals, 0)));
}

std::string FormatDecibels(double decibels) {
    std::string t = FixedText(decibels, 1);
    // The cut acts when rounding reaches three integer digits: 99.96 becomes 100.0, is cut to
    // "100." and loses the point, giving 100dB.
    const size_t keep = (!t.empty() && t[0] == '-') ? 5 : 4;
    if (t.size() > keep && decibels > -100.0 && decibels < 100.0) {
        t.resize(keep);
        if (t.back() == '.') t.pop_back();
    }
    if (t == "-0.0") t = "0.0";
    return t + "dB";
}

std::string FormatNoteName(double volts, bool showTuning, bool showCents) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // 0 V is semitone 60; the extra half leaves cents at 50 for a pitch exactly in tune.
    double x = volts * 12.0 + 60.5;
    // The negated test also catches NaN, which then reads as 0 V; the clamp keeps the conversion
    // to long long in range.
    if (!(x > -1e9 && x < 1e9)) x = std::isnan(x) ? 60.5 : std::clamp(x, -1e9, 1e9);
    const double whole = std::trunc(x);
    const long long n = static_cast<long long>(whole);
    const double cents = (x - whole) * 100.0;
    // Floor division below zero: n = -1 gives octave -2 and pitch class 11.
    const long long octave = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 1;
    const int pitchClass = static_cast<int>(((n % 12) + 12) % 12);

    std::string core = kNames[pitchClass] + std::to_string(octave);
    if (showCents) {
        const long long c = static_cast<long long>(std::trunc(cents - 49.5));
        if (c > 0) core += " +" + std::to_string(c) + "ct";
        else if (c < 0) core += " " + std::to_string(c) + "ct";
    }
    if (!showTuning) return core;

    auto spaces = [](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += kEnSpace;
        return s;
    };
    const double d = cents - 50.0;
    if (d > -1.0 && d < 1.0) return ">" + core + "<";
    // Flat pitches get marks on the left, sharp ones on the right, more of them further off: 20
    // cents flat gives >>C4. As many en spaces fill the other side.
    if (d < 0.0) {
        if (d > -16.7) return ">" + core + spaces(1);
        if (d > -33.3) return ">>" + core + spaces(2);
        return ">>>" + core + spaces(3);
    }
    if (d < 16.7) return spaces(1) + core + "<";
    if (d < 33.3) return spaces(2) + core + "<<";
    return spaces(3) + core + "<<<";
}

void ParseNumber(const char* text, size_t length, double& result) {
    std::string cleaned;
    if (text) {
        cleaned.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            // isspace is undefined for a negative char, which a non-ASCII byte can be, hence the
            // cast.
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            cleaned += c == ',' ? '.' : c;
        }
    }
    std::istringstream stream(cleaned);
    stream.imbue(std::locale::classic());
    // The stream stores what its rules give even when it reports a failure: 0 when nothing can
    // be read, the largest double with the number's sign when the number lies beyond the range
    // (failure set), and what the C conversion gives below the range (tiny or signed zero).
    double value = 0.0;
    stream >> value;
    result = value;
}
