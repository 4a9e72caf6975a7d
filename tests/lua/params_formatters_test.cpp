// Host parameters (records, storages, controller, Lua library) and the value formatters.
#include <gtest/gtest.h>

#include "support/lua_eval.h"

#include <locale.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"
#include "product_common/formatters/kiv_formatter.h"
#include "product_common/formatters/kiv_value_formatters_lua.h"
#include "product_common/formatters/kiv_value_text.h"
#include "product_common/formatters/volt_formatter.h"
#include "product_common/params/kiv_multi_parameter_controller.h"
#include "product_common/params/kiv_multi_parameter_controller_lua.h"
#include "product_common/params/kiv_parameter_controller.h"
#include "product_common/params/kiv_parameter_storage.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace {

// Runs tables of cases from the number printers and parser up through the formatter registry, the
// records and storages, the controller and the Lua library, so that a fault low down shows before
// the layers that rest on it. Values travel as normalized numbers in a storage. A controller turns
// them into plain values by the record's range, and a formatter found by name turns those into
// text. The registry is shared by the whole process, so tests that add to it use their own "test."
// names, and a removed name stays behind as a plain fallback. In the Lua fixtures the script must
// run before the library is registered, because registration calls back into it.
const std::string TS = kThinSpace;
const std::string EN = kEnSpace;
const std::string kMinusInfinityDb = std::string("-") + kInfinitySign + kThinSpace + "dB";

// The local buffer is copied into the returned string. The printers cut what does not fit, so a
// case needs an expected text under 64 characters to be compared whole.
std::string Fixed(double value, unsigned decimals, const char* unit) {
    char text[64];
    PrintFixedDecimals(value, decimals, unit, text, sizeof text);
    return text;
}

std::string Significant(double value, unsigned digits, const char* unit) {
    char text[64];
    PrintSignificantDigits(value, digits, unit, text, sizeof text);
    return text;
}

// The result is read back as a C string, so size must be at least 1 and the formatter must write
// its terminator within it. The vector starts full of 'X', which means an empty result proves that
// a terminator was written and is not left over from zeroed memory.
std::string FormatWith(const kiv::Formatter& f, double value, double min, double max, double def, size_t size = 64) {
    std::vector<char> text(size + 1, 'X');
    f.format(value, min, max, def, text.data(), size);
    return text.data();
}

// The name is looked up again on each call, so a test sees whatever record stands under it at that
// moment, for example before and after a removal. The default range 0..1 with 0.5 in the middle
// matters only to formatters that work from the position in the range.
std::string Registered(const char* name, double value, double min = 0.0, double max = 1.0, double def = 0.5) {
    return FormatWith(kiv::Formatter::Get(name), value, min, max, def);
}

// ---------------------------------------------------------------------------------------------
// Value text rules

TEST(ValueText, FixedDecimalsRoundSignAndUnit) {
    // Halves round away from zero: 1.25 with one decimal gives "1.3". The sign is decided after
    // rounding, so -0.004 prints "0.00" while -0.006 keeps it as "-0.01". A request for five
    // decimals is held to three, 2.5 giving "2.500", and a null unit prints nothing.
    struct Case {
        double value;
        unsigned decimals;
        const char* unit;
        const char* expected;
    } cases[] = {
        {-0.004, 2, "", "0.00"},      {-0.006, 2, "", "-0.01"},    {0.999, 2, "", "1.00"},
        {1.5, 0, "", "2"},            {2.5, 5, "", "2.500"},       {1.25, 1, nullptr, "1.3"},
        {-7.0, 2, "st", "-7.00st"},   {-0.4, 0, "V", "0V"},        {-0.6, 0, "V", "-1V"},
        {0.05, 1, "%", "0.1%"},       {123456.789, 1, "", "123456.8"},
        {5e9, 0, "", "5000000000"},   // beyond 32 bits the integer part is still whole
    };
    for (const Case& c : cases) EXPECT_EQ(Fixed(c.value, c.decimals, c.unit), c.expected) << c.value;
}

TEST(ValueText, SignificantDigitsCarryIntoTheIntegerPart) {
    // Three digits leave two decimals below 10, one below 100 and none from 100 on, counted on the
    // rounded value: 9.9996 becomes "10.0" and not "10.00", and 99.96 becomes "100". The integer
    // part is never shortened to the digit count, so 12345.6 gives "12346". Below 1 there are
    // three decimals, so -0.0001 ends as "0.000" without its sign.
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {440, "440"},   {44.1, "44.1"},     {0.5, "0.500"},    {9.9996, "10.0"},  {99.96, "100"},
        {0.9996, "1.00"}, {12345.6, "12346"}, {-0.0001, "0.000"}, {-2.25, "-2.25"}, {999.7, "1000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Significant(c.value, 3, ""), c.expected) << c.value;
    // One digit leaves no decimals for 2.5, and the half rounds up to 3.
    EXPECT_EQ(Significant(2.5, 1, "ms"), "3ms");
}

TEST(ValueText, PrintersKeepTheSnprintfContract) {
    char text[8];
    std::memset(text, 'X', sizeof text);
    // The return value is the length of the whole text, 8, although four bytes hold just "123" and
    // the terminator. A caller can tell from it that the text was cut.
    EXPECT_EQ(PrintFixedDecimals(123.456, 2, "Hz", text, 4), 8);   // "123.46Hz"
    EXPECT_STREQ(text, "123");
    // The byte right after the four given ones still has its filler, so the printer kept to the
    // size.
    EXPECT_EQ(text[4], 'X');
    // With size 0 the call still reports the 5 characters of "1.00s". The first byte keeps the '1'
    // of the earlier call, since not even a terminator may be written.
    EXPECT_EQ(PrintSignificantDigits(1.0, 3, "s", text, 0), 5);
    EXPECT_EQ(text[0], '1');   // nothing written into a zero-sized buffer
    // NaN has no digits to round, so the decimals are left out and the unit follows directly:
    // "nan" and "dB" make 5 characters.
    EXPECT_EQ(PrintFixedDecimals(NAN, 2, "dB", text, sizeof text), 5);
    EXPECT_STREQ(text, "nandB");
}

TEST(ValueText, TextHelpers) {
    // The last argument caps the decimals and the middle one is the digit count. For 12.345 the
    // three digits decide and give "12.3". For 0.2 the cap of 0 decides and gives "0". Below 1 the
    // leading zeros count as digits: 0.05 gives "0.050" even with four decimals allowed.
    EXPECT_EQ(FormatSignificantDigits(0.0004, 3, 3), "0.000");
    EXPECT_EQ(FormatSignificantDigits(-0.0004, 3, 3), "0.000");
    EXPECT_EQ(FormatSignificantDigits(12.345, 3, 2), "12.3");
    EXPECT_EQ(FormatSignificantDigits(123.4, 3, 2), "123");
    EXPECT_EQ(FormatSignificantDigits(0.05, 3, 4), "0.050");
    EXPECT_EQ(FormatSignificantDigits(0.2, 3, 0), "0");

    // The minus goes only when no digit other than zero is left, so "-0.01" passes unchanged. This
    // works on finished text, which is why it can follow any rounding.
    EXPECT_EQ(RemoveNegativeZeroSign("-0.00"), "0.00");
    EXPECT_EQ(RemoveNegativeZeroSign("-0.01"), "-0.01");
    EXPECT_EQ(FormatFixedDecimals(-0.001, 2), "0.00");
    EXPECT_EQ(FormatFixedDecimals(2.345, 1), "2.3");

    // A size just under 100 that rounds up to it loses its decimal, 99.96 giving "100dB", with the
    // same rule on the negative side. A value already above 100 keeps it, 120 giving "120.0dB".
    // Both forms are fixed here, so a simpler rule for large values would fail.
    struct Case {
        double db;
        const char* expected;
    } decibels[] = {{-6.02, "-6.0dB"}, {99.96, "100dB"}, {-99.96, "-100dB"}, {-0.04, "0.0dB"},
                    {120, "120.0dB"}, {12.34, "12.3dB"}};
    for (const Case& c : decibels) EXPECT_EQ(FormatDecibels(c.db), c.expected) << c.db;
}

TEST(ValueText, NoteNames) {
    // One volt is an octave and 0 V is C4. A4 lies nine semitones up, 9 / 12 = 0.75 V, and a cent
    // is 1/1200 V.
    const double a4 = 0.75;
    const double cent = 1.0 / 1200.0;
    // A pitch halfway between two notes goes to the upper one: 1.5 semitones below C-1 reads
    // "B-2". The tuning marks grow with the distance, one arrow at 5 cents, two at 20 and three at
    // 40, and as many en spaces on the other side keep the note name in place. The cents are cut
    // toward zero, so -7.6 reads "-7ct", and a pitch exactly on the note shows none.
    struct Case {
        double volts;
        bool tuning, cents;
        std::string expected;
    } cases[] = {
        {0.0, false, false, "C4"},
        {a4, false, false, "A4"},
        {-5.0, false, false, "C-1"},
        {-5.0 - 1.5 / 12, false, false, "B-2"},
        {1.0 / 12 + 1, false, false, "C#5"},
        {a4, true, false, ">A4<"},
        {a4 - 20 * cent, true, false, ">>A4" + EN + EN},
        {a4 - 5 * cent, true, false, ">A4" + EN},
        {a4 - 40 * cent, true, false, ">>>A4" + EN + EN + EN},
        {a4 + 5 * cent, true, false, EN + "A4<"},
        {a4 + 20 * cent, true, false, EN + EN + "A4<<"},
        {a4 + 40 * cent, true, false, EN + EN + EN + "A4<<<"},
        {a4 + 12 * cent, false, true, "A4 +12ct"},
        {a4 - 7.6 * cent, false, true, "A4 -7ct"},
        {a4, false, true, "A4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNoteName(c.volts, c.tuning, c.cents), c.expected) << c.volts;
}

// A decimal comma for the calling thread's C conversions, as a host in a German-speaking country
// has it: the installed de_DE.UTF-8, else a small locale made with localedef in a temporary
// folder (localedef and the character maps of Debian's locales package). Inactive where neither
// can be had.
class ThreadCommaLocale {
public:
    // uselocale changes the calling thread alone and hands back the locale it had, which is kept
    // for the destructor. The object must therefore be destroyed on the thread that made it. If no
    // locale could be had, the thread is left as it was and Active() reports false.
    ThreadCommaLocale() {
        locale_ = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(0));
        if (!locale_) locale_ = MakeOwn();
        if (locale_) previous_ = uselocale(locale_);
    }
    // The thread gets its old locale back before the other one is freed, because a locale still in
    // use by a thread must not be freed. The folder is removed outside that branch, since it can
    // exist even when no usable locale came of it.
    ~ThreadCommaLocale() {
        if (locale_) {
            uselocale(previous_);
            freelocale(locale_);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    // A copy would free the same locale and remove the same folder a second time.
    ThreadCommaLocale(const ThreadCommaLocale&) = delete;
    ThreadCommaLocale& operator=(const ThreadCommaLocale&) = delete;
    bool Active() const { return locale_ != locale_t(0); }

private:
    // Builds a numeric locale in a new temporary folder and loads it from there. A null locale is
    // returned when the folder cannot be made, the command cannot be started or the result cannot
    // be loaded, and the constructor then stays inactive.
    locale_t MakeOwn() {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string
        // and pattern holds the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-comma-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return locale_t(0);
        // Stored as soon as the folder exists, so the destructor removes it on the early returns
        // below as well.
        folder_ = pattern;
        {
            // The stream lives in a block of its own. Its end closes the file and puts the text on
            // disk before localedef reads it.
            std::ofstream source(folder_ + "/source");
            source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        }
        // localedef reports the categories the source leaves out and exits non-zero; the locale
        // is written all the same, and newlocale says whether it is usable.
        const std::string command =
            "localedef -i '" + folder_ + "/source' -f ANSI_X3.4-1968 '" + folder_ + "/qvcomma' >/dev/null 2>&1";
        // Only -1, meaning that no shell process could be started, ends the attempt. Other exit
        // codes are passed over.
        if (std::system(command.c_str()) == -1) return locale_t(0);
        // The C library looks for named locales under LOCPATH, so the variable has to point at the
        // folder before newlocale is called with the bare name.
        testsupport::ScopedEnvVar path("LOCPATH", folder_.c_str());
        return newlocale(LC_NUMERIC_MASK, "qvcomma", locale_t(0));
    }

    locale_t locale_ = locale_t(0);
    locale_t previous_ = locale_t(0);
    std::string folder_;
};

// Typed numbers follow the stream rules of the classic locale: a number too large for a double
// reads as the largest double with its sign, one too small as what the C conversion makes of it
// (a subnormal, or zero with the number's sign), and text that holds no number as 0. Whatever
// locale the host's thread or the program's C++ global locale has.
TEST(ValueText, ParseNumberFollowsTheStreamRules) {
    const double kMax = std::numeric_limits<double>::max();
    const double kTiny = std::numeric_limits<double>::denorm_min();
    // A comma counts as a decimal point, and blanks are dropped wherever they stand, so "1 000" is
    // 1000 and "1 e 400" is still out of range. A unit after the number is passed over. "0x10"
    // reads as 0 because reading stops at the x and not because hexadecimal is refused as a whole.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {" 1,5 ", 1.5},
        {"-2.25dB", -2.25},
        {"1 000", 1000.0},
        {"12345.6789", 12345.6789},
        {"1e308", 1e308},
        {"1.7976931348623157e308", kMax},
        // Beyond the range: the largest double with the sign, whatever follows.
        {"1e400", kMax},
        {"+1e400", kMax},
        {"-1e400", -kMax},
        {"1,5e400", kMax},
        {"1 e 400", kMax},
        {"-1e400dB", -kMax},
        {"123456789e305", kMax},
        // Below the range: subnormals as they are, then zero with the sign.
        {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"1e-310", 1e-310},
        {"4.9406564584124654e-324", kTiny},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        // Reading stops where the number can go no further.
        {"12abc", 12.0},
        {"1.5.5", 1.5},
        {"0x10", 0.0},
        {"3-4", 3.0},
        // No number: 0. An exponent mark without digits leaves a field the conversion cannot
        // take whole, which the stream rules also read as 0.
        {"abc", 0.0},
        {"", 0.0},
        {"   ", 0.0},
        {"-", 0.0},
        {".", 0.0},
        {"e400", 0.0},
        {"1e", 0.0},
        {"inf", 0.0},
        {"-inf", 0.0},
        {"nan", 0.0},
    };
    // One table serves three settings: the classic locale, a changed C++ global locale and a
    // changed thread locale. The argument names the setting in a failure message.
    auto check = [&](const char* where) {
        for (const Case& c : cases) {
            // The result starts at 99, so a parser that left it untouched for text without a
            // number would fail the cases that expect 0.
            double result = 99.0;
            ParseNumber(c.text, std::strlen(c.text), result);
            EXPECT_EQ(result, c.expected) << where << ": \"" << c.text << "\"";
            // -0.0 equals 0.0 in a comparison, so the sign bit is compared on its own. It is what
            // tells "-1e-400" from "1e-400".
            EXPECT_EQ(std::signbit(result), std::signbit(c.expected)) << where << ": \"" << c.text << "\"";
        }
        double result = 99.0;
        ParseNumber("12345", 2, result);   // only the given length counts
        EXPECT_EQ(result, 12.0) << where;
        // Four of the five characters leave "1e40", an ordinary number, where the whole text would
        // be out of range.
        ParseNumber("1e400", 4, result);
        EXPECT_EQ(result, 1e40) << where;
        // A null text gives 0 even with a length of 5, so the pointer is tested before the length
        // is believed.
        ParseNumber(nullptr, 5, result);
        EXPECT_EQ(result, 0.0) << where;
    };
    check("classic");

    // With this facet a C++ stream expects a decimal comma and takes the point as a separator
    // between groups of three digits. A parser using a stream without setting the classic locale
    // on it would misread "-2.25dB".
    struct CommaNumbers : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new std::locale takes ownership of the facet, so it is not deleted here. The former
    // global locale is kept and put back after the check, because it applies to the whole process
    // and later tests would otherwise print and read with commas.
    const std::locale previousGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    check("C++ global locale with a decimal comma");
    std::locale::global(previousGlobal);

    // Lives to the end of the test, so the check below runs while the thread has the comma, and
    // the destructor restores the thread on both ways out.
    ThreadCommaLocale comma;
    if (!comma.Active()) {
        // A machine without such a locale fails the test instead of passing with this part left
        // out.
        ADD_FAILURE() << "no locale with a decimal comma could be had (de_DE.UTF-8 or localedef)";
        return;
    }
    char printed[16];
    // Shows that C conversions on this thread really print "1,5". Without this the check after it
    // could pass while the comma was not in force at all.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5") << "the thread's locale has no decimal comma";
    check("thread locale with a decimal comma");
}

// ---------------------------------------------------------------------------------------------
// Formatter registry

TEST(FormatterRegistry, BuiltInTexts) {
    // Gains go through 20 log10 of their size, so 0.5 and -0.5 both read "-6.0dB" and 0 reads as
    // minus infinity. "dynamics in decibels" counts doublings instead, 1 being a factor of 2 and
    // so "6.0dB". "plain switch" shows its value plus one, and "bipolar mix" shows 100 less the
    // distance from the middle: 0.25 gives "D 75".
    struct Case {
        const char* name;
        // The range and default matter to the "percent normal" entries. The flex one follows the
        // curve that puts the default in the middle, so 1000 in 20..20000 is 50%. The square, cube
        // and quad ones take the root of the position: 2.0625 in 2..3 is at 0.0625, whose fourth
        // root is 0.5. The reversed ones show what is left to 100%.
        double value, min, max, def;
        const char* expected;
    } cases[] = {
        {"generic linear", 1.5, 0, 1, 0, "1.50"},
        {"generic exponential", 0.12345, 0, 1, 0, "0.123"},
        {"transpose", -0.004, 0, 1, 0, "0.00st"},
        {"transpose", -7, 0, 1, 0, "-7.00st"},
        {"bpm", 120.4, 0, 1, 0, "120BPM"},
        {"hertz", 440, 0, 1, 0, "440Hz"},
        {"hertz", 12345.6, 0, 1, 0, "12346Hz"},
        {"hertz", 0.5, 0, 1, 0, "0.500Hz"},
        {"seconds", 1.5, 0, 1, 0, "1.50s"},
        {"seconds per octave", 0.25, 0, 1, 0, "0.250s/oct"},
        {"milliseconds", 2.5, 0, 1, 0, "3ms"},
        {"ratio to one", 4, 0, 1, 0, "4.00:1"},
        {"millimeters", 1.25, 0, 1, 0, "1.3mm"},
        {"centimeters", 3, 0, 1, 0, "3.0cm"},
        {"meters", 2, 0, 1, 0, "2.00m"},
        {"cents", -3.5, 0, 1, 0, "-3.50ct"},
        {"semitones", 7, 0, 1, 0, "7.00st"},
        {"octaves", 1, 0, 1, 0, "1.0oct"},
        {"decibels", -3, 0, 1, 0, "-3.0dB"},
        {"decibels per octave", 12, 0, 1, 0, "12.0dB/o"},
        {"decibels per second", 6, 0, 1, 0, "6.0dB/s"},
        {"volts", 5, 0, 1, 0, "5.00V"},
        {"plain switch", 0, 0, 1, 0, "1"},
        {"gain in decibels", 0, 0, 1, 0, "-inf dB"},
        {"gain in decibels", 0.5, 0, 1, 0, "-6.0dB"},
        {"gain in decibels", -0.5, 0, 1, 0, "-6.0dB"},
        {"gain in decibels per octave", 0, 0, 1, 0, "-inf dB/o"},
        {"gain in decibels per second", 2, 0, 1, 0, "6.0dB/s"},
        {"dynamics in decibels", 1, 0, 1, 0, "6.0dB"},
        {"percent", 0.5, 0, 1, 0, "50.0%"},
        {"hertz in kilohertz", 1500, 0, 1, 0, "2kHz"},
        {"semitones in cents", 0.25, 0, 1, 0, "25ct"},
        {"seconds in milliseconds", 0.25, 0, 1, 0, "250ms"},
        {"percent normal (flex)", 1000, 20, 20000, 1000, "50.0%"},
        {"percent normal (flex)", 2.5, 0, 10, 5, "25.0%"},
        {"reversed percent normal (flex)", 1000, 20, 20000, 1000, "50.0%"},
        {"percent normal (square)", 0.25, 0, 1, 0.5, "50.0%"},
        {"percent normal (cube)", 0.125, 0, 1, 0.5, "50.0%"},
        {"percent normal (quad)", 2.0625, 2, 3, 2.5, "50.0%"},
        {"reversed percent normal (square)", 0.25, 0, 1, 0.5, "50.0%"},
        {"reversed percent normal (square)", 0, 0, 1, 0.5, "100.0%"},
        {"reversed percent normal (cube)", 1, 0, 1, 0.5, "0.0%"},
        {"reversed percent normal (quad)", 0.0625, 0, 1, 0.5, "50.0%"},
        {"power of 2 modulation", 1, 0, 1, 0, "2.00 : 1"},
        {"power of 2 modulation", -1, 0, 1, 0, "0.50 : 1"},
        {"bipolar mix", 0.004, 0, 1, 0, "100"},
        {"bipolar mix", 0.25, 0, 1, 0, "D 75"},
        {"bipolar mix", -0.25, 0, 1, 0, "W 75"},
        {"bipolar mix", -1, 0, 1, 0, "W 0"},
        {"full stereo pan", -0.005, 0, 1, 0, "Center"},
        {"full stereo pan", 0.5, 0, 1, 0, "R 50"},
        {"full stereo pan", -0.25, 0, 1, 0, "L 25"},
        // Ranges without span or defaults on the edge keep a readable text.
        {"percent normal (flex)", 0.5, 0, 1, 0, "50.0%"},
        {"percent normal (square)", 3, 3, 3, 3, "0.0%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Registered(c.name, c.value, c.min, c.max, c.def), c.expected) << c.name << " " << c.value;
}

TEST(FormatterRegistry, CustomTextsLeaveTinyBuffersEmpty) {
    // These two build their text themselves and need room for more than one character. Sizes 1 and
    // 2 give an empty text, while size 3 gives the first two characters of "D 50" or "R 50" and a
    // terminator.
    for (const char* name : {"bipolar mix", "full stereo pan"}) {
        EXPECT_EQ(FormatWith(kiv::Formatter::Get(name), 0.5, 0, 1, 0, 2), "") << name;
        EXPECT_EQ(FormatWith(kiv::Formatter::Get(name), 0.5, 0, 1, 0, 1), "") << name;
        EXPECT_EQ(FormatWith(kiv::Formatter::Get(name), 0.5, 0, 1, 0, 3).size(), 2u) << name;
    }
}

TEST(FormatterRegistry, ParseAndTextEntry) {
    // parse gets the typed text and also the number already read from it. The unit formatters
    // convert the number alone, so 2 kHz becomes 2000 and a shown switch position of 2 becomes 1.
    // The gain formatters look at the text first: "inf" in either case or the infinity sign wins
    // over the number, which is why "INF" with a value of 3 still gives the minimum. An ordinary
    // gain entry stays in decibels, -6 giving -6.
    struct Case {
        const char* name;
        const char* text;
        double value;
        double expected;
    } cases[] = {
        {"hertz in kilohertz", "2", 2, 2000},
        {"seconds in milliseconds", "250", 250, 0.25},
        {"percent", "50", 50, 0.5},
        {"plain switch", "2", 2, 1},
        {"gain in decibels", "-inf", -1, -60},   // an infinity mark selects the minimum
        {"gain in decibels", "-\xE2\x88\x9E dB", -1, -60},
        {"gain in decibels", "-6", -6, -6},
        {"dynamics in decibels", "INF", 3, -60},
        {"generic linear", "1.5", 1.5, 1.5},
    };
    for (const Case& c : cases) {
        const kiv::Formatter& f = kiv::Formatter::Get(c.name);
        EXPECT_DOUBLE_EQ(f.parse(c.text, std::strlen(c.text), c.value, -60, 12, 0), c.expected) << c.name;
    }

    // The two formatters that print letters with their numbers offer no text entry, and neither
    // does the shared pan formatter. The others here can turn a typed number back into a value.
    struct Support {
        const char* name;
        bool expected;
    } support[] = {{"bipolar mix", false},      {"full stereo pan", false},  {"percent", true},
                   {"generic linear", true},    {"gain in decibels", true},  {"percent normal (cube)", true},
                   {"VoltFormatter::pan", false}, {"power of 2 modulation", true}};
    for (const Support& s : support)
        EXPECT_EQ(kiv::Formatter::Get(s.name).SupportsStringToValue(), s.expected) << s.name;
}

TEST(FormatterRegistry, WidthHints) {
    struct Case {
        const char* name;
        // The record holds a whole number while the volt formatters state their hint as a float,
        // so the fraction is cut and not rounded up. A formatter added without a hint has 0.
        size_t hint;
    } cases[] = {
        {"generic linear", 0},  {"transpose", 7},  {"bpm", 6},   {"seconds per octave", 11},
        {"cents", 9},           {"octaves", 5},    {"gain in decibels", 8},
        {"gain in decibels per octave", 0},        {"percent normal (flex)", 6},
        {"reversed percent normal (quad)", 6},     {"plain switch", 0},
        {"VoltFormatter::decibelsLin5VWithPolarityInversion", 10},  // fractions dropped
        {"VoltFormatter::linearHertzFine", 7},     {"VoltFormatter::detuneOctSemi", 22},
        {"VoltFormatter::plain2Decimals", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv::Formatter::Get(c.name).maxCharWidthHint, c.hint) << c.name;
}

TEST(FormatterRegistry, LookupOfUnknownAndNullNames) {
    EXPECT_EQ(Registered(nullptr, 1.5), "1.50");
    // A null name yields the very record of "generic linear", which takes text entry. An unknown
    // name yields Default(), which prints the same "1.50" but refuses text entry, so the two are
    // not interchangeable.
    EXPECT_EQ(&kiv::Formatter::Get(nullptr), &kiv::Formatter::Get("generic linear"));

    // Started after the null lookups, so the text compared below belongs to the two failed names
    // alone.
    testsupport::StderrCapture capture;
    const kiv::Formatter& unknown = kiv::Formatter::Get("nope");
    kiv::Formatter::Get("Percent");   // names are case-sensitive
    EXPECT_EQ(capture.Text(),
              "No formatter named 'nope' was defined.\nNo formatter named 'Percent' was defined.\n");
    EXPECT_EQ(&unknown, &kiv::Formatter::Default());
    EXPECT_EQ(FormatWith(unknown, 1.5, 0, 1, 0), "1.50");
    EXPECT_FALSE(unknown.SupportsStringToValue());
    // Asking for a missing name reports it but does not add it.
    EXPECT_FALSE(kiv::Formatter::Exists("nope"));
    EXPECT_TRUE(kiv::Formatter::Exists("percent"));
}

TEST(FormatterRegistry, AddReplaceAndRemove) {
    kiv::Formatter& first = kiv::Formatter::AddBasicLinear("test.replaced", "Q", 1);
    // Set by hand so that the replacement below has something to clear. A hint that survived would
    // belong to a formatter that is gone.
    first.maxCharWidthHint = 5;
    // The first function is applied before printing, so 1.5 becomes 3 and prints "3q" with no
    // decimals. The second is its inverse for text entry. Adding under a used name overwrites the
    // record in place, so references handed out earlier stay valid and see the new behaviour.
    kiv::Formatter& second = kiv::Formatter::AddLinearWithTransform(
        "test.replaced", "q", [](double x) { return x * 2; }, [](double x) { return x / 2; }, 0);
    EXPECT_EQ(&first, &second);   // the record stays where it was
    EXPECT_EQ(second.maxCharWidthHint, 0u);
    EXPECT_EQ(Registered("test.replaced", 1.5), "3q");

    // Removal keeps the record and its name but gives it the default behaviour: 0.5 prints "0.50"
    // and text entry is refused. A reference held elsewhere therefore never dangles.
    kiv::Formatter::Remove("test.replaced");
    EXPECT_TRUE(kiv::Formatter::Exists("test.replaced"));
    EXPECT_EQ(Registered("test.replaced", 0.5), "0.50");
    EXPECT_FALSE(kiv::Formatter::Get("test.replaced").SupportsStringToValue());

    kiv::Formatter::Remove("test.never.added");   // harmless
    // Removing an unknown name must not leave a fallback record behind under it.
    EXPECT_FALSE(kiv::Formatter::Exists("test.never.added"));
}

// ---------------------------------------------------------------------------------------------
// Panel value formatters

TEST(VoltFormatters, SharedTextsThroughTheRegistry) {
    // Every shared formatter is registered; min/max set the position the knob formatters use.
    const std::string share = "%" + TS + "/" + TS;
    // The exponential ones double per volt from their value at 0 V: "hertz" from 261.63, so -2 V
    // is 65.406, and "bpm" from 60, so 1 V is 120. The linear decibels compare with full scale, so
    // 2.5 of 5 V is -6.0dB. At 5 V per semitone 0.1 V is 0.02 semitones, or 2 cents, and 1 V lifts
    // A from 440 to about 445. For "detuneOctSemi" a semitone down is named by the note it
    // reaches, a major seventh.
    struct Case {
        const char* name;
        // Only the position-based formatters need the range. 2.5 in 0..10 is position 0.25, which
        // the bipolar knob shows as -50% and "mixMiddle100" as 100 against 50, since each side
        // there stays full up to the middle. A position outside is limited, so 12 in 0..10 reads
        // as 10 would.
        double value, min, max;
        std::string expected;
    } cases[] = {
        {"plainInteger", 2.6, 0, 10, "3"},
        {"plain1Decimal", -0.04, -1, 1, "0.0"},
        {"plain2Decimals", 1.234, 0, 10, "1.23"},
        {"volts", 1.23456, -10, 10, "1.235V"},
        {"volts", 12.3456, -10, 10, "12.35V"},
        {"volts", 0.0004, -10, 10, "0.000V"},
        {"decibelsLin5V", 5, 0, 5, "0.0dB"},
        {"decibelsLin5V", 2.5, 0, 5, "-6.0dB"},
        {"decibelsLin5V", 0, 0, 5, kMinusInfinityDb},
        {"decibelsLin5V", -5, -5, 5, kMinusInfinityDb},
        {"decibelsLin10V", 5, 0, 10, "-6.0dB"},
        {"decibelsLin5VWithPolarityInversion", -2.5, -5, 5, "-6.0dB (inv)"},
        {"decibelsLin10VWithPolarityInversion", 10, -10, 10, "0.0dB"},
        {"decibelsExp", -1, -5, 5, "-6.0dB"},
        {"hertz", 0, -5, 5, "261.63" + TS + "Hz"},
        {"hertz", -2, -5, 5, "65.406" + TS + "Hz"},
        {"hertz", 2, -5, 5, "1046.5" + TS + "Hz"},
        {"hertz", 6, -5, 8, "16744" + TS + "Hz"},
        {"lowHertz", 0, -5, 5, "1.000" + TS + "Hz"},
        {"linearHertzFine", 0.004, -5, 5, "0.00" + TS + "Hz"},
        {"linearHertzFine", 1.5, -5, 5, "+1.50" + TS + "Hz"},
        {"linearHertzFine", -1.5, -5, 5, "-1.50" + TS + "Hz"},
        {"bpm", 1, -5, 5, "120.0" + TS + "BPM"},
        {"percent2V5", 1.25, 0, 5, "50%"},
        {"percent5V", 2.5, -5, 5, "50%"},
        {"percent5V", -5, -5, 5, "-100%"},
        {"percent10V", 10, 0, 10, "100%"},
        {"percent20V", 10, 0, 20, "50%"},
        {"percent5VHighRes", 0.25, -5, 5, "5.00%"},
        {"cents5VPerSemitone", 0.1, -5, 5, "2" + TS + "ct"},
        {"standardTuning5VPerSemitone", 0, -5, 5, "A=440"},
        {"standardTuning5VPerSemitone", 1, -5, 5, "A=445"},
        {"resonance", 1, -5, 5, "2.00"},
        {"mixMiddle50", 5, 0, 10, "50" + share + "50%"},
        {"mixMiddle50", 12, 0, 10, "0" + share + "100%"},
        {"mixMiddle100", 2.5, 0, 10, "100" + share + "50%"},
        {"mixMiddle100", 7.5, 0, 10, "50" + share + "100%"},
        {"mixMiddle100", 5, 0, 10, "100" + share + "100%"},
        {"balanceMiddle100", -2.5, -5, 5, "100" + share + "50%"},
        {"balanceMiddle100", 2.5, -5, 5, "50" + share + "100%"},
        {"detuneOctSemi", 0, -2, 2, "Original"},
        {"detuneOctSemi", 7.0 / 12, -2, 2, "7 semitones (5th)"},
        {"detuneOctSemi", 1.0 / 12, -2, 2, "1 semitone (min 2)"},
        {"detuneOctSemi", -1.0 / 12, -2, 2, "-1 semitone (maj 7)"},
        {"detuneOctSemi", 1, -2, 2, "1 octave "},
        {"detuneOctSemi", -1.25, -2, 2, "-1 octave 3 semis"},
        {"detuneOctSemi", 2 + 1.0 / 12, -3, 3, "2 octaves 1 semi"},
        {"noteTuner", 0.75, -5, 5, ">A4<"},
        {"note", 0, -5, 5, "C4"},
        {"seconds", 0, -5, 5, "1.00 s"},
        {"secondsAndMillis", -1, -5, 5, "500 ms"},
        {"secondsAndMillis", 0, -5, 5, "1.00 s"},
        {"milliseconds", 1, -5, 5, "2.00 ms"},
        {"knobPercentFormatter", 5, 0, 10, "50%"},
        {"knobPercentFormatter", 0, 0, 0, "0%"},   // a range without span is position 0
        {"bipolarKnobPercentFormatter", 5, 0, 10, "0%"},
        {"bipolarKnobPercentFormatter", 2.5, 0, 10, "-50%"},
        {"pan", 0.02, -5, 5, "Center"},
        {"pan", 2.5, -5, 5, "50% Right"},
        {"pan", -5, -5, 5, "100% Left"},
    };
    for (const Case& c : cases) {
        // The table leaves out the common prefix, which is part of the registered name.
        const std::string name = std::string("VoltFormatter::") + c.name;
        EXPECT_TRUE(kiv::Formatter::Exists(name.c_str())) << name;
        EXPECT_EQ(Registered(name.c_str(), c.value, c.min, c.max, 0), c.expected) << name << " " << c.value;
    }
}

TEST(VoltFormatters, PanelsUseTheSameObjects) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // The second argument is the position in the range. The knob formatters use it alone, so the
    // value 123 has no effect on "50%".
    EXPECT_EQ(shared.knobPercentFormatter->Format(123.0, 0.5), "50%");
    EXPECT_EQ(shared.bipolarKnobPercentFormatter->Format(0.0, 0.25), "-50%");
    EXPECT_EQ(shared.percent10V->Format(5.0), "50%");
    EXPECT_EQ(shared.note->GetMaxCharWidthHint(), 4.0f);
    EXPECT_FALSE(shared.volts->SupportsStringToValue());
    // Dereferencing the pointer makes typeid look at the object's real class and not at the
    // declared one, so this pins the exact frequency unit behind the shared formatter.
    EXPECT_EQ(typeid(*shared.hertz), typeid(HertzFormatter<qc4::units::Hertz>));
}

// A formatter with text entry that removes its registration when it goes.
class TestDoubleFormatter : public VoltFormatter {
public:
    // Registration happens in the body of the most derived constructor, where virtual calls
    // already reach the overrides below. From a base class constructor the hint and the text entry
    // would be asked of the base class. The name is set first because the registration is made
    // under it.
    explicit TestDoubleFormatter(const char* registeredName) {
        name = registeredName;
        RegisterKivValueFormatter(name);
    }
    std::string Format(double value, double) const override { return FormatFixedDecimals(2 * value, 1) + "x"; }
    // A fraction close to 4, so that a hint of 3 in the record shows cutting and not rounding.
    float GetMaxCharWidthHint() const override { return 3.9f; }
    bool SupportsStringToValue() const override { return true; }
    // The inverse of Format: the shown number is twice the value, so "8" comes back as 4. Text
    // without a number gives 0, since that is what the parser stores.
    double StringToValue(const std::string& text) const override {
        double v = 0;
        ParseNumber(text.data(), text.size(), v);
        return v / 2;
    }
};

TEST(VoltFormatters, NamedFormatterLifetime) {
    // Declared outside the inner block so that its record outlives the formatter it was defined
    // with.
    MultiParameterStoragePrivate storage;
    storage.Resize(1);
    {
        TestDoubleFormatter formatter("test.double");
        const kiv::Formatter& record = kiv::Formatter::Get("test.double");
        EXPECT_EQ(record.maxCharWidthHint, 3u);
        EXPECT_TRUE(record.SupportsStringToValue());
        // The number handed in is 0, yet the result is 4: this formatter reads the text itself, 8
        // halved, and leaves the number aside.
        EXPECT_EQ(record.parse("8", 1, 0, 0, 10, 0), 4.0);
        // 100 halves to 50, above the range 0..10, so the wrapper brings it to 10. The limit comes
        // from the record and not from StringToValue, which has none.
        EXPECT_EQ(record.parse("100", 3, 0, 0, 10, 0), 10.0);   // limited to the range
        EXPECT_EQ(record.parse("-100", 4, 0, 0, 10, 0), 0.0);
        storage.SetRecord(0, "Amount", 0, 10, 5, false, true, false, "test.double", 1, {});
        char text[32];
        storage.FormatValue(0, 1.5f, text, sizeof text);
        EXPECT_STREQ(text, "3.0x");
    }
    EXPECT_TRUE(kiv::Formatter::Exists("test.double"));
    EXPECT_EQ(Registered("test.double", 1.5), "1.50");
    // The record copied the functions before the formatter went: they no longer reach it.
    char text[32];
    storage.FormatValue(0, 1.5f, text, sizeof text);
    EXPECT_STREQ(text, "1.50");
}

TEST(VoltFormatters, RegisteringWithoutNameIsRefused) {
    testsupport::StderrCapture capture;
    // Made without a name of its own, so the message can identify it only by its class. The
    // refusal must also keep an empty name out of the registry.
    VoltsFormatter formatter;
    formatter.RegisterKivValueFormatter("");
    EXPECT_EQ(capture.Text(), "VoltFormatter::RegisterKivValueFormatter called with no name for VoltsFormatter\n");
    EXPECT_FALSE(kiv::Formatter::Exists(""));
}

// ---------------------------------------------------------------------------------------------
// Parameter records and storages

// The plug-in object as the VST storage sees it.
struct FakeHost : MultiParameterStorageHost {
    std::string vendor = "Test Host";
    // Keeps each report in the order it came, so a test can see a doubled or missing one and not
    // just the last value.
    std::vector<std::pair<size_t, float>> automated;
    std::vector<std::string> gestures;   // "begin 3", "end 3"
    int displayUpdates = 0;
    // Returns 1 so that a caller can tell a report that reached the host from one that was never
    // made, which gives 0.
    intptr_t AutomateParameter(size_t index, float value) override {
        automated.emplace_back(index, value);
        return 1;
    }
    void BeginParameterEdit(size_t index) override { gestures.push_back("begin " + std::to_string(index)); }
    void EndParameterEdit(size_t index) override { gestures.push_back("end " + std::to_string(index)); }
    void UpdateParameterDisplay() override { ++displayUpdates; }
    std::string GetHostVendorString() override { return vendor; }
};

TEST(ParameterRecords, SkewedRangeMapping) {
    SkewedRange linear;
    // A default exactly in the middle needs no bend, so the skew stays 0 and the mapping is a
    // straight line: 0.25 of 0..100 is 25.
    linear.Define(0, 100, 50);
    EXPECT_EQ(linear.skew, 0.0f);
    EXPECT_FLOAT_EQ(linear.FromNormalized(0.25f), 25.0f);
    EXPECT_FLOAT_EQ(linear.ToNormalized(25.0f), 0.25f);
    EXPECT_FLOAT_EQ(linear.ToNormalized(150.0f), 1.5f);   // not clamped

    SkewedRange cutoff;
    // 1000 lies far below the middle of 20..20000, so the range gets a curve through three points:
    // 20 at 0, 1000 at 0.5 and 20000 at 1. The tolerances grow with the value because the curve is
    // computed in float.
    cutoff.Define(20, 20000, 1000);
    EXPECT_EQ(cutoff.skew, 1.0f);
    EXPECT_NEAR(cutoff.FromNormalized(0.5f), 1000.0f, 0.01f);
    EXPECT_NEAR(cutoff.FromNormalized(0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR(cutoff.FromNormalized(1.0f), 20000.0f, 0.5f);
    for (float v : {0.1f, 0.37f, 0.5f, 0.93f}) EXPECT_NEAR(cutoff.ToNormalized(cutoff.FromNormalized(v)), v, 1e-5f);
    EXPECT_EQ(cutoff.ToNormalized(-1e6f), 0.0f);   // below the curve: its bottom, not NaN

    SkewedRange symmetric;
    symmetric.Define(0, 2, 1);
    // Set after Define. The curve is then mirrored about zero: 0.5 is 0, the upper half runs to 2
    // and the lower half to -2, so -1 sits at 0.25.
    symmetric.symmetric = 1;
    EXPECT_FLOAT_EQ(symmetric.FromNormalized(0.0f), -2.0f);
    EXPECT_FLOAT_EQ(symmetric.FromNormalized(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(symmetric.FromNormalized(1.0f), 2.0f);
    EXPECT_FLOAT_EQ(symmetric.ToNormalized(-1.0f), 0.25f);
    EXPECT_FLOAT_EQ(symmetric.ToNormalized(1.0f), 0.75f);

    // Defaults on the edge and empty ranges stay finite.
    for (auto [lo, hi, def] : {std::tuple{0.f, 1.f, 0.f}, {0.f, 1.f, 1.f}, {3.f, 3.f, 3.f}}) {
        SkewedRange r;
        r.Define(lo, hi, def);
        EXPECT_TRUE(std::isfinite(r.FromNormalized(0.3f))) << lo << " " << hi << " " << def;
        EXPECT_TRUE(std::isfinite(r.ToNormalized(0.3f))) << lo << " " << hi << " " << def;
    }
}

TEST(ParameterRecords, DefaultAndRedefinition) {
    MultiParameterStorageVST storage(nullptr);
    storage.Resize(2);
    // The pointer is kept over the definitions below and shows each new state, because a record is
    // redefined in place. It is used only while the storage keeps its size.
    const ParameterRecord* r = storage.GetRecord(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetName(), "");
    EXPECT_FLOAT_EQ(r->PlainFromNormalized(0.3f), 0.3f);
    EXPECT_EQ(r->GetChangeCount(), 0u);
    EXPECT_EQ(storage.GetValue(0), 0.0f);

    // The three flags are stepped, open to automation and inverted, in that order. The number
    // after the formatter's name is a factor applied before the text is made, and the list holds
    // the step names.
    storage.SetRecord(0, "Cutoff", 20, 20000, 1000, false, true, false, "hertz", 1, {});
    EXPECT_EQ(r->GetChangeCount(), 1u);
    char text[32];
    storage.FormatValue(0, 440, text, sizeof text);
    EXPECT_STREQ(text, "440Hz");

    // Same name, range and flags: nothing changes, not even the formatter.
    storage.SetRecord(0, "Cutoff", 20, 20000, 1000, false, true, false, "percent", 2, {"x"});
    EXPECT_EQ(r->GetChangeCount(), 1u);
    storage.FormatValue(0, 440, text, sizeof text);
    EXPECT_STREQ(text, "440Hz");

    // Any of them differing redefines everything.
    storage.SetRecord(0, "Cutoff", 20, 20000, 1000, false, false, false, "percent", 2, {});
    EXPECT_EQ(r->GetChangeCount(), 2u);
    // 0.25 times the factor 2 is 0.5, hence 50%. The value lies below the range of 20..20000, so
    // formatting does not limit it.
    storage.FormatValue(0, 0.25f, text, sizeof text);
    EXPECT_STREQ(text, "50.0%");   // display factor 2

    storage.SetRecord(5, "Beyond", 0, 1, 0.5f, false, false, false, nullptr, 1, {});   // ignored
    EXPECT_EQ(storage.GetRecordCount(), 2u);
}

TEST(ParameterRecords, StepNames) {
    MultiParameterStoragePrivate storage;
    storage.Resize(3);
    // Four names for the values 0 to 3, so the nearest whole value picks the name: 1.4 gives "B"
    // and 1.5 gives "C".
    storage.SetRecord(0, "Wave", 0, 3, 1.5f, true, true, false, nullptr, 1, {"A", "B", "C", "D"});
    // Four names for 128 values, so each covers a stretch and 64 falls into the third. Here -20 is
    // less than one stretch below the start and still reads "p".
    storage.SetRecord(1, "Velocity", 0, 127, 64, true, true, false, nullptr, 1, {"p", "mp", "mf", "f"});
    storage.SetRecord(2, "Flat", 2, 2, 2, true, true, false, nullptr, 1, {"one", "two"});
    struct Case {
        size_t index;
        float plain;
        const char* expected;
    } cases[] = {
        {0, 1.4f, "B"}, {0, 1.5f, "C"}, {0, 3.0f, "D"},
        {0, 3.6f, "3.60"},    // beyond the last name: the formatter
        {0, -0.6f, "-0.60"},  // below the first name: the formatter, never a name before the list
        {1, 64.0f, "mf"},  {1, 127.0f, "f"}, {1, -20.0f, "p"},
        {2, 2.0f, "2.00"},    // a range without span names no step
        {7, 1.0f, "N/A"},
    };
    for (const Case& c : cases) {
        char text[32];
        storage.FormatValue(c.index, c.plain, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.index << " " << c.plain;
    }
}

TEST(ParameterRecords, HostDisplayText) {
    FakeHost host;
    MultiParameterStorageVST storage(&host);
    storage.Resize(3);
    storage.SetRecord(0, "Switch", 0, 1, 0.5f, true, true, true, nullptr, 1, {"Off", "On"});
    storage.SetRecord(1, "Freq", 20, 20000, 1000, false, true, false, "hertz", 1, {});
    storage.SetRecord(2, "Long", 0, 1, 0.5f, false, true, false, "seconds per octave", 1, {});
    storage.SetValue(0, 0.0f);
    storage.SetValue(1, 0.5f);
    storage.SetValue(2, 0.25f);
    struct Case {
        size_t index;
        const char* expected;
    } cases[] = {
        {0, "On"},        // inverted: the host's 0 is the top step
        {1, "1000Hz"},
        {2, "0.250s/"},   // at most 7 characters
        {3, "N/A"},       // visible to the host, but no record
        {4, ""},          // not visible to the host
    };
    for (const Case& c : cases) {
        // Eight bytes are the value length the storage states for the host, terminator included.
        // "0.250s/oct" is therefore cut to its first seven characters.
        char text[8];
        std::memset(text, 'X', sizeof text);
        // The 4 is how many parameters the host sees, one more than there are records. Index 3
        // lies between the two limits and reads "N/A", and index 4 is past both and gets an empty
        // text. The 'X' filler shows that the empty text was really written.
        storage.GetDisplayText(c.index, 4, text);
        EXPECT_STREQ(text, c.expected) << c.index;
    }
}

TEST(ParameterStorage, VendorLimitsValuesAndHostReports) {
    // One vendor string, compared whole and with its case, cuts names to 8 characters. A longer
    // vendor string that starts the same way gets the usual 64. The value length does not depend
    // on the vendor.
    struct Case {
        const char* vendor;
        size_t nameLength;
    } vendors[] = {{"MAGIX", 8}, {"MAGIX Software", 64}, {"magix", 64}, {"", 64}};
    for (const Case& c : vendors) {
        FakeHost host;
        host.vendor = c.vendor;
        MultiParameterStorageVST storage(&host);
        EXPECT_EQ(storage.GetMaxNameLength(), c.nameLength) << c.vendor;
        EXPECT_EQ(storage.GetMaxValueLength(), 8u);
    }
    MultiParameterStoragePrivate hidden;
    EXPECT_EQ(hidden.GetMaxNameLength(), 64u);
    EXPECT_EQ(hidden.GetMaxValueLength(), 32u);

    FakeHost host;
    MultiParameterStorageVST storage(&host);
    storage.Resize(2);
    storage.SetValue(1, 0.7f);
    storage.SetValue(2, 0.9f);   // outside: ignored
    EXPECT_EQ(storage.GetValue(2), 0.0f);
    // Growing keeps the values already there and adds records with value 0 and change count 0.
    // Shrinking afterwards drops the rest, so index 1 then reads 0 and has no record.
    storage.Resize(4);
    EXPECT_EQ(storage.GetValue(1), 0.7f);
    EXPECT_EQ(storage.GetValue(3), 0.0f);
    EXPECT_EQ(storage.GetRecord(3)->GetChangeCount(), 0u);
    storage.Resize(1);
    EXPECT_EQ(storage.GetValue(1), 0.0f);
    EXPECT_EQ(storage.GetRecord(1), nullptr);

    // The result is the host's own answer, 1. For index 9 there is no such parameter, so the host
    // is not called and the result is 0.
    EXPECT_EQ(storage.SetValueAndNotifyHost(0, 0.4f), 1);
    EXPECT_EQ(storage.SetValueAndNotifyHost(9, 0.4f), 0);   // the host hears only of its parameters
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0], std::make_pair(size_t(0), 0.4f));
    EXPECT_EQ(storage.GetValue(0), 0.4f);
    storage.BeginEdit(0);
    storage.EndEdit(0);
    storage.UpdateHostDisplay();
    EXPECT_EQ(host.gestures, (std::vector<std::string>{"begin 0", "end 0"}));
    EXPECT_EQ(host.displayUpdates, 1);

    hidden.Resize(1);
    // A private storage has no host to tell and returns 0, but the value is stored all the same. A
    // result of 0 is therefore no sign of a lost value.
    EXPECT_EQ(hidden.SetValueAndNotifyHost(0, 0.6f), 0);
    EXPECT_EQ(hidden.GetValue(0), 0.6f);

    MultiParameterStorageVST orphan(nullptr);   // no plug-in object: values only
    orphan.Resize(1);
    EXPECT_EQ(orphan.SetValueAndNotifyHost(0, 0.5f), 0);
    orphan.BeginEdit(0);
    orphan.UpdateHostDisplay();
}

// ---------------------------------------------------------------------------------------------
// Parameter controller

struct RecordingListener : KivParameterListener {
    std::vector<std::pair<size_t, float>> heard;
    void ParameterChanged(size_t index, float plain) override { heard.emplace_back(index, plain); }
};

class ParameterController : public ::testing::Test {
protected:
    // Over both storages the controller counts straight on: 0 to 2 are the host's and 3 and 4 the
    // private ones. Private record 1 is left undefined on purpose, so index 4 shows the default
    // range 0..1.
    void SetUp() override {
        host.Resize(3);
        host.SetRecord(0, "Steps", 0, 4, 2, true, true, false, nullptr, 1, {});
        host.SetRecord(1, "Amount", 0, 1, 0.5f, false, true, true, nullptr, 1, {});
        host.SetRecord(2, "Hidden", 0, 10, 5, false, false, false, nullptr, 1, {});
        hidden.Resize(2);
        hidden.SetRecord(0, "Private", -5, 5, 0, false, false, false, nullptr, 1, {});
    }
    // Declared before the storage that points to it, so it is also destroyed after it.
    FakeHost plugin;
    MultiParameterStorageVST host{&plugin};
    MultiParameterStoragePrivate hidden;
};

TEST_F(ParameterController, SteppedAndInvertedConversions) {
    KivMultiParameterController c(&host, false);
    c.SetParameter(0, 3);
    EXPECT_FLOAT_EQ(host.GetValue(0), 0.75f);
    // The host's range is split into five equal bands, one per step, and not rounded to the
    // nearest step: 0.8 * 5 = 4 gives step 4 and 0.19 * 5 = 0.95 gives step 0. The very top, 1.0,
    // is held to step 4. Writing spreads the steps over the full range instead, 3 / 4 = 0.75, and
    // 0.75 * 5 = 3.75 reads back as 3.
    struct Case {
        float hostValue;
        float plain;
    } steps[] = {{0.8f, 4}, {1.0f, 4}, {0.0f, 0}, {0.19f, 0}, {0.21f, 1}};
    for (const Case& s : steps) {
        host.SetValue(0, s.hostValue);
        EXPECT_EQ(c.GetParameter(0), s.plain) << s.hostValue;
    }
    c.SetParameter(1, 0.25f);
    // Inversion turns the normalized value round, 1 - 0.25, and the read turns it back. The caller
    // never sees it.
    EXPECT_FLOAT_EQ(host.GetValue(1), 0.75f);
    EXPECT_FLOAT_EQ(c.GetParameter(1), 0.25f);
    EXPECT_EQ(c.GetParameter(99), 0.0f);
    c.SetParameter(99, 1.0f);   // ignored
}

TEST_F(ParameterController, SpansTwoStorages) {
    // The last argument asks for reports to the host. It is on here to show that the private half
    // stays silent even so.
    KivMultiParameterController c(&host, &hidden, true);
    EXPECT_EQ(c.GetParameterCount(), 5u);
    // 2.5 lies three quarters of the way through -5..5, and the host's numbering has ended: index
    // 3 less the three host records is record 0.
    c.SetParameter(3, 2.5f);   // record 0 of the private storage
    EXPECT_FLOAT_EQ(hidden.GetValue(0), 0.75f);
    EXPECT_TRUE(plugin.automated.empty());   // private parameters are never host automation
    hidden.SetValue(0, 0.1f);
    EXPECT_FLOAT_EQ(c.GetParameter(3), -4.0f);
    EXPECT_EQ(c.GetParameter(4), 0.0f);   // a default record of the private storage: 0..1
    c.BeginParameterChange(3);
    EXPECT_TRUE(plugin.gestures.empty());
}

// A push reads and settles with one lookup: it must find the storage and record GetParameter and
// SettleParameter use, on both sides of the storage boundary and outside.
TEST_F(ParameterController, OneLookupReadsAndSettlesWhereTheParameterLives) {
    KivMultiParameterController c(&host, &hidden, false);
    struct Case {
        size_t index;
        MultiParameterStorage* storage;
        // The index inside the storage that owns the parameter, not the controller's. At the
        // boundary, controller index 3 is private record 0.
        size_t within;
    };
    const Case cases[] = {{0, &host, 0}, {2, &host, 2}, {3, &hidden, 0}, {4, &hidden, 1}, {5, nullptr, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        KivMultiParameterController::Found found;
        const float v = c.LookUpParameter(k.index, &found);
        EXPECT_EQ(v, c.GetParameter(k.index));
        EXPECT_EQ(found.storage, k.storage);
        // The record pointer must be the storage's own and not a copy, since settling writes
        // through what the lookup found.
        EXPECT_EQ(found.record, k.storage ? k.storage->GetRecord(k.within) : nullptr);
        if (k.storage) {
            EXPECT_EQ(found.index, k.within);
        }
    }
    // A value changed behind the controller's back is read through the lookup as well.
    hidden.SetValue(0, 0.1f);
    KivMultiParameterController::Found found;
    EXPECT_FLOAT_EQ(c.LookUpParameter(3, &found), -4.0f);
    // The engine snapped the private value: it settles in the private storage, not the host's.
    const float hostBefore = host.GetValue(0);
    // The arguments are the index, the lookup, the value pushed and the value the engine now
    // holds. The storage still reads as the -4 that was pushed, so -2.5 is taken over and stored
    // as 0.25, and the settled value is returned.
    EXPECT_EQ(c.SettleFound(3, found, -4.0f, -2.5f), std::optional<float>(-2.5f));
    EXPECT_FLOAT_EQ(hidden.GetValue(0), 0.25f);
    EXPECT_EQ(host.GetValue(0), hostBefore);
    EXPECT_EQ(c.GetParameter(3), -2.5f);
    // Index 5 is past both storages, so there is nothing to write to and the settling returns no
    // value.
    KivMultiParameterController::Found outside;
    c.LookUpParameter(5, &outside);
    EXPECT_EQ(c.SettleFound(5, outside, 1, 2), std::nullopt);
}

TEST_F(ParameterController, HostNotificationAndSuppression) {
    KivMultiParameterController quiet(&host, false);
    quiet.BeginParameterChange(0);
    quiet.SetParameter(0, 1);
    quiet.EndParameterChange(0);
    EXPECT_TRUE(plugin.automated.empty());
    EXPECT_TRUE(plugin.gestures.empty());

    KivMultiParameterController loud(&host, true);
    loud.BeginParameterChange(0);
    loud.SetParameter(0, 2);
    loud.SetParameter(0, 2);   // the same value is written once
    loud.EndParameterChange(0);
    loud.BeginParameterChange(2);   // cannot be automated
    EXPECT_EQ(plugin.gestures, (std::vector<std::string>{"begin 0", "end 0"}));
    ASSERT_EQ(plugin.automated.size(), 1u);
    EXPECT_FLOAT_EQ(plugin.automated[0].second, 0.5f);

    {
        // Two suppressions on one controller make a depth of 2, so the end of the inner one does
        // not switch reports back on while the outer still holds. A null controller is accepted
        // and does not count. They need names, since an unnamed object would end on its own line.
        ScopedAutomationSuppression outer(&loud);
        ScopedAutomationSuppression inner(&loud);
        ScopedAutomationSuppression none(nullptr);
        loud.BeginParameterChange(0);
        loud.SetParameter(0, 4);
        loud.EndParameterChange(0);
        EXPECT_EQ(loud.GetAutomationSuppressionDepth(), 2);
    }
    EXPECT_FLOAT_EQ(host.GetValue(0), 1.0f);   // stored all the same
    EXPECT_EQ(plugin.automated.size(), 1u);
    EXPECT_EQ(plugin.gestures.size(), 2u);
    // The depth is back to 0 after the block, so this write is reported, as the second one. The
    // write made under suppression is not sent later.
    loud.SetParameter(0, 0);
    EXPECT_EQ(plugin.automated.size(), 2u);
}

TEST_F(ParameterController, ListenerHearsOnlyOutsideChanges) {
    KivMultiParameterController c(&host, &hidden, false);
    RecordingListener listener;
    c.SyncParameters();   // no listener: nothing to do
    c.SetListener(&listener);
    EXPECT_EQ(listener.GetController(), &c);

    c.SetParameter(0, 1);   // the caller's own change
    EXPECT_TRUE(listener.heard.empty());
    // 0.5 falls into the middle one of five bands, step 2. The private 1.0 is the top of -5..5 and
    // is reported under the controller's index 3, not under 0.
    host.SetValue(0, 0.5f);   // the host's
    hidden.SetValue(0, 1.0f);
    c.SyncParameters();
    EXPECT_EQ(listener.heard, (std::vector<std::pair<size_t, float>>{{0, 2.0f}, {3, 5.0f}}));
    listener.heard.clear();
    c.SyncParameters();
    EXPECT_TRUE(listener.heard.empty());

    // A redefinition is heard even when the normalized value stays.
    host.SetRecord(0, "Steps", 0, 8, 4, true, true, false, nullptr, 1, {});
    // The read alone delivers the news, without SyncParameters. The stored 0.5 is unchanged but
    // now means step 4 of nine, so the plain value has moved.
    EXPECT_EQ(c.GetParameter(0), 4.0f);
    EXPECT_EQ(listener.heard, (std::vector<std::pair<size_t, float>>{{0, 4.0f}}));
    listener.heard.clear();
    // A SetParameter resynchronises first.
    host.SetValue(2, 0.5f);
    // The host's 0.5 is first reported as 5, and then 9 is written as the caller's own change,
    // unheard. In the other order the host's change would be overwritten before the listener
    // learned of it.
    c.SetParameter(2, 9);
    EXPECT_EQ(listener.heard, (std::vector<std::pair<size_t, float>>{{2, 5.0f}}));
    EXPECT_FLOAT_EQ(host.GetValue(2), 0.9f);
}

TEST_F(ParameterController, ListenerLinkEndsWithWhicheverGoesFirst) {
    // Both outlive the controllers below, so their links can be looked at after a controller is
    // gone.
    RecordingListener first, second;
    {
        KivMultiParameterController c(&host, false);
        c.SetListener(&first);
        // A controller has one listener, so setting the second unlinks the first on its side as
        // well.
        c.SetListener(&second);
        EXPECT_EQ(first.GetController(), nullptr);
        {
            auto temporary = std::make_unique<RecordingListener>();
            // The listener dies at the end of this block while still set. Its destructor must
            // clear the controller's pointer, or the next change would call a destroyed object.
            c.SetListener(temporary.get());
        }
        EXPECT_EQ(c.GetListener(), nullptr);
        c.SetListener(&second);
    }
    EXPECT_EQ(second.GetController(), nullptr);

    // An adopted listener dies with its controller, even after it was replaced.
    struct Watched : RecordingListener {
        // The flag belongs to the test, so it can be read after the object itself is destroyed.
        bool* gone;
        explicit Watched(bool* g) : gone(g) {}
        ~Watched() override { *gone = true; }
    };
    bool gone = false;
    {
        KivMultiParameterController c(&host, false);
        // Adopting hands over ownership, while SetListener only links. Replacing the adopted
        // listener ends its link but does not delete it, so it goes with the controller at the end
        // of the block.
        c.AdoptListener(std::make_unique<Watched>(&gone));
        c.SetListener(&first);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(first.GetController(), nullptr);
}

// The engine took a step for a host value between steps (of the record, or of its own control):
// the host value becomes that step without automation, unless a newer value arrived meanwhile.
TEST_F(ParameterController, SettlingStoresTheStepTheEngineHoldsQuietlyAndANewerValueWins) {
    KivMultiParameterController c(&host, true);   // would notify the host of its own writes
    RecordingListener own, other;
    c.SetListener(&own);
    // A second controller over the same storage. A settled value is the first one's own change but
    // news to this one.
    KivMultiParameterController watcher(&host, false);
    watcher.SetListener(&other);
    // In the first case 0.3 * 5 = 1.5 pushes step 1, whose exact place is 1 / 4, so the host's 0.3
    // becomes 0.25. At 0.5 step 2 is already exact and nothing is written. The inverted record
    // reads 0.3 as 0.7, and the engine's 0.75 goes back as 0.25. A held 1.5 or 7 is no value of
    // the record 0..4, so the host's number stays.
    struct Case {
        const char* what;
        size_t index;
        float hostValue;   // set by the host before the push
        float held;        // what the engine holds after the push; negative: the value pushed
        bool settles;
        float hostReads;   // afterwards
    };
    const Case cases[] = {
        {"between record steps", 0, 0.3f, 1.0f, true, 0.25f},
        {"on a record step", 0, 0.5f, 2.0f, false, 0.5f},
        {"the top step", 0, 0.999f, 4.0f, true, 1.0f},
        {"continuous, kept by the engine", 1, 0.3f, -1.0f, false, 0.3f},
        {"continuous, snapped by the engine (inverted)", 1, 0.3f, 0.75f, true, 0.25f},
        {"a step the record cannot hold", 0, 0.3f, 1.5f, false, 0.3f},
        {"beyond the range", 0, 0.3f, 7.0f, false, 0.3f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host.SetValue(k.index, k.hostValue);
        // This read stands for the push. It also delivers the host's change to the listener, so
        // the count is taken after it and a later increase could come only from the settling.
        const float pushed = c.GetParameter(k.index);
        const float held = k.held < 0.0f ? pushed : k.held;
        const size_t heard = own.heard.size();
        const std::optional<float> settled = c.SettleParameter(k.index, pushed, held);
        EXPECT_EQ(settled.has_value(), k.settles);
        EXPECT_FLOAT_EQ(host.GetValue(k.index), k.hostReads);
        if (k.settles) {
            EXPECT_EQ(*settled, held);
            EXPECT_EQ(c.GetParameter(k.index), held);
            // Settling again finds the stored value exact and returns nothing, so repeated pushes
            // do not keep writing.
            EXPECT_EQ(c.SettleParameter(k.index, held, held), std::nullopt) << "a settled value stays";
        }
        EXPECT_EQ(own.heard.size(), heard) << "the controller's own change is not heard";
    }
    EXPECT_TRUE(plugin.automated.empty());
    EXPECT_TRUE(plugin.gestures.empty());
    watcher.SyncParameters();
    EXPECT_FALSE(other.heard.empty()) << "other controllers over the storage see the new value";

    // The host wrote again between the push and the settling: its value stays.
    host.SetValue(0, 0.6f);
    const float pushed = c.GetParameter(0);
    host.SetValue(0, 0.9f);
    // The push saw 0.6 as step 3, but the storage now holds 0.9, step 4. Storing step 3 would
    // throw away the newer value, so settling compares what is stored with what was pushed before
    // it writes.
    EXPECT_EQ(c.SettleParameter(0, pushed, pushed), std::nullopt);
    EXPECT_FLOAT_EQ(host.GetValue(0), 0.9f);
    EXPECT_EQ(c.GetParameter(0), 4.0f);
    // The scripts wrote another plain value since the push: theirs stays too.
    host.SetValue(0, 0.3f);
    const float before = c.GetParameter(0);
    c.SetParameter(0, 3);
    EXPECT_EQ(c.SettleParameter(0, before, before), std::nullopt);
    EXPECT_FLOAT_EQ(host.GetValue(0), 0.75f);
    EXPECT_EQ(c.SettleParameter(99, 1, 1), std::nullopt);
}

TEST_F(ParameterController, RealtimeThreadQueuesNotificationsWithoutAllocating) {
    KivMultiParameterController c(&host, &hidden, false);
    RecordingListener listener;
    c.SetListener(&listener);
    host.SetValue(0, 0.5f);
    hidden.SetValue(0, 0.5f);
    // Starts at 1, so the expected 0 can come only from the thread having counted.
    uint64_t allocations = 1;
    std::thread audio([&] {
        // Marks this thread as realtime. Changes that a read notices here are queued and the
        // listener is not called.
        KivRealtimeThreadScope realtime;
        // Counting starts inside the running thread, so what std::thread allocates for its own
        // start is left out.
        testsupport::StartCountingAllocations();
        for (size_t i = 0; i < c.GetParameterCount(); ++i) c.GetParameter(i);
        host.SetValue(0, 0.25f);   // a second change before delivery
        c.GetParameter(0);
        allocations = testsupport::StopCountingAllocations();
    });
    // The join also makes the thread's write to allocations visible here before it is read.
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_TRUE(c.HasPendingNotifications());
    c.DeliverPendingNotifications();
    // One call per parameter, with its latest value.
    EXPECT_EQ(listener.heard, (std::vector<std::pair<size_t, float>>{{0, 1.0f}, {3, 0.0f}}));
    listener.heard.clear();
    c.DeliverPendingNotifications();
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_FALSE(KivIsRealtimeThread());
}

// ---------------------------------------------------------------------------------------------
// Lua value formatters and the Lua parameter library

class LuaParams : public ::testing::Test {
protected:
    // The lock is made first because the state is given it once the libraries are open. Both last
    // for one test.
    void SetUp() override {
        lock = kiv::CriticalSectionNew();
        L = NewLuaState(this);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        LuaSetLock(L, lock);
    }
    // The state goes before the lock it was given, because closing it still runs the finalizers of
    // Lua objects.
    void TearDown() override {
        CloseLuaState(L);
        kiv::CriticalSectionDelete(lock);
    }

    // tostring of every result joined by ",", or "error: " and the message.
    std::string Eval(const std::string& code) {
        // Takes the lock for the whole run of the code. A test that holds the lock by hand gives
        // it back before it calls this.
        kiv::ScopedLock hold(lock);
        return testsupport::EvalLua(L, code);
    }

    // Registration runs script code, the init callback, so it is done under the lock as well.
    void Register(KivMultiParameterController* controller) {
        kiv::ScopedLock hold(lock);
        RegisterMultiParameterControllerLibrary(L, controller);
    }

    kiv::Lock lock = nullptr;
    lua_State* L = nullptr;
};

TEST_F(LuaParams, ValueFormattersTable) {
    kiv::InitValueFormattersLua(L);
    EXPECT_EQ(Eval("return __kiv_value_formatters_initialized"), "true");
    // A mark in the table. If the second initialisation built a new table, the mark would be lost.
    Eval("kivValueFormatters.extra = 1");
    kiv::InitValueFormattersLua(L);   // a second time changes nothing
    EXPECT_EQ(Eval("return kivValueFormatters.extra"), "1");

    EXPECT_EQ(Eval("return kivValueFormatters.exists('percent'), kivValueFormatters.exists('no such')"), "true,false");
    EXPECT_EQ(Eval("return kivValueFormatters.get('generic linear'):ValueToString(1.5, 0, 1, 0)"), "1.50");
    EXPECT_EQ(Eval("return kivValueFormatters.get('cents'):GetMaxCharWidthHint()"), "9");
    EXPECT_EQ(Eval("return kivValueFormatters.get('bipolar mix'):SupportsStringToValue(), "
                   "kivValueFormatters.get('percent'):SupportsStringToValue()"),
              "false,true");
    EXPECT_EQ(Eval("return kivValueFormatters.get('VoltFormatter::pan'):ValueToString(2.5, -5, 5, 0)"), "50% Right");
    // As in C++, the text and the number read from it are both passed, followed by the minimum,
    // maximum and default: 50 percent is 0.5.
    EXPECT_EQ(Eval("return kivValueFormatters.get('percent'):StringToValue('50 %', 50, 0, 1, 0)"), "0.5");
    EXPECT_EQ(Eval("return kivValueFormatters.get('gain in decibels'):StringToValue('-inf', -1, -60, 0, 0)"), "-60");

    testsupport::StderrCapture capture;
    EXPECT_EQ(Eval("return kivValueFormatters.get('no such'):ValueToString(1.5, 0, 1, 0)"), "1.50");
    EXPECT_EQ(capture.Text(), "No formatter named 'no such' was defined.\n");

    // Unlike the C++ lookup, the Lua one refuses a missing name with an error. An unknown name
    // still falls back to the default record with a message.
    EXPECT_NE(Eval("return kivValueFormatters.get(nil)").find("string expected, got nil"), std::string::npos);
    // Called with a dot, the first argument stands where the formatter should be. The number 1 is
    // not one, so this is an error and not a wild access.
    EXPECT_EQ(Eval("return kivValueFormatters.get('percent').ValueToString(1, 2, 3, 4, 5)").rfind("error: ", 0), 0u);
    EXPECT_EQ(Eval("return kivValueFormatters.get('percent'):ValueToString('x', 0, 1, 0)").rfind("error: ", 0), 0u);
}

// How the product scripts define the instance's 40 parameters.
const char kProductScript[] = R"lua(
callbacks = {}
changes = {}
local defs = {}
for i = 1, 40 do
    local kind = i % 4
    if kind == 1 then
        defs[i] = {name = "Knob " .. i, min = 0, max = 10, mid = 5, canAutomate = true,
                   formatter = "VoltFormatter::percent10V"}
    elseif kind == 2 then
        defs[i] = {name = "Cutoff " .. i, min = 20, max = 20000, mid = 1000, canAutomate = true, formatter = "hertz"}
    elseif kind == 3 then
        defs[i] = {name = "Mode " .. i, index = {"Off", "Low", "High"}, formatterIndex = {"Off", "Low", "High"},
                   canAutomate = true}
    else
        defs[i] = {name = "Mix " .. i, isReversed = true, formatter = "percent", formatterFactor = 1}
    end
end
initCalls = 0
function callbacks.initMultiParameterController(controller)
    initCalls = initCalls + 1
    params = controller
    for i, info in ipairs(defs) do controller:SetParameterInfo(i, info) end
    controller:NotifyParameterInfoChanged()
    listener = controller:SetListener("parameterChanged")
end
function callbacks.parameterChanged(number, value) changes[#changes + 1] = number .. "=" .. value end
)lua";

class LuaProductParams : public LuaParams {
protected:
    void SetUp() override {
        LuaParams::SetUp();
        // Lua numbers the parameters from 1 and the storage from 0, so "Knob 1" is record 0. The
        // storage needs its 40 records before the script defines them, since a definition past the
        // end is ignored.
        storage.Resize(40);
        kernel = std::make_unique<KivMultiParameterController>(&storage, false);
        // Must come before the registration, which calls initMultiParameterController and finds it
        // only if the script has already run.
        ASSERT_EQ(Eval(kProductScript), "");
        Register(kernel.get());
        // Every definition is news to the controller made before it.
        ASSERT_EQ(Eval("params:SyncParameters(); local n = #changes; changes = {}; return n"), "40");
    }
    // The script objects that use the controller go with the Lua state in TearDown, before these
    // members are destroyed. Among the members the controller goes first, then the storage and
    // last the host.
    FakeHost plugin;
    MultiParameterStorageVST storage{&plugin};
    std::unique_ptr<KivMultiParameterController> kernel;
};

TEST_F(LuaProductParams, ScriptsDefineReadAndSetForty) {
    // Forty definitions but one display update: the script announces them together with
    // NotifyParameterInfoChanged after its loop.
    EXPECT_EQ(plugin.displayUpdates, 1);
    EXPECT_EQ(Eval("return initCalls, params:MaxNameLength(), params:MaxValueLength()"), "1,64,8");
    for (size_t i = 0; i < 40; ++i) {
        const ParameterRecord* r = storage.GetRecord(i);
        EXPECT_EQ(storage.GetName(i).substr(0, 3), std::string(i % 4 == 0 ? "Kno" : i % 4 == 1 ? "Cut" : i % 4 == 2 ? "Mod" : "Mix")) << i;
        EXPECT_EQ(r->GetChangeCount(), 1u) << i;
        EXPECT_EQ(r->IsStepped(), i % 4 == 2) << i;
        EXPECT_EQ(r->IsInverted(), i % 4 == 3) << i;
        EXPECT_EQ(r->CanAutomate(), i % 4 != 3) << i;
    }
    // A list of three names sets the range from 1 to 4, one more than the number of names, with
    // the middle at 2.5. Value 3 therefore lies at (3 - 1) / 3 of the range, which is the 2/3
    // expected below.
    const SkewedRange mode = storage.GetRecord(2)->GetRange();
    EXPECT_EQ(mode.min, 1.0f);
    EXPECT_EQ(mode.max, 4.0f);
    EXPECT_EQ(mode.defaultValue, 2.5f);

    // These give 3 / 10 for the knob, the curve's middle for 1000 Hz, 2/3 for the mode and 1 -
    // 0.25 for the reversed mix.
    EXPECT_EQ(Eval("params:SetParameter(1, 3); params:SetParameter(2, 1000); params:SetParameter(3, 3); "
                   "params:SetParameter(4, 0.25)"),
              "");
    EXPECT_FLOAT_EQ(storage.GetValue(0), 0.3f);
    EXPECT_NEAR(storage.GetValue(1), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(storage.GetValue(2), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(storage.GetValue(3), 0.75f);
    EXPECT_TRUE(plugin.automated.empty());   // the kernel's controller does not automate
    EXPECT_EQ(Eval("return #changes"), "0");

    struct Case {
        size_t index;
        const char* expected;
    } texts[] = {{0, "30%"}, {1, "1000Hz"}, {2, "High"}, {3, "25.0%"}};
    for (const Case& c : texts) {
        char text[8];
        storage.GetDisplayText(c.index, 40, text);
        EXPECT_STREQ(text, c.expected) << c.index;
    }
    EXPECT_EQ(Eval("local f = kivValueFormatters.get('hertz'); "
                   "return f:ValueToString(params:GetParameter(2), 20, 20000, 1000)"),
              "1000Hz");

    // Host automation reaches the script's listener on the next read.
    storage.SetValue(4, 0.25f);
    EXPECT_EQ(Eval("return params:GetParameter(5)"), "2.5");
    storage.SetValue(8, 0.5f);
    // Parameter 5 was already heard during the read above, so the sync adds only 9. The list shows
    // both in the order they were noticed.
    EXPECT_EQ(Eval("params:SyncParameters(); return table.concat(changes, ' ')"), "5=2.5 9=5");
    // Numbers on either side of 1 to 40 read as 0 without an error, so a 0 from a script says
    // nothing about whether the parameter exists.
    EXPECT_EQ(Eval("return params:GetParameter(41), params:GetParameter(0)"), "0,0");
}

TEST_F(LuaProductParams, DuplicatesReportToTheHost) {
    // A duplicate works on the same storage but reports to the host, as a control moved by the
    // user should. Its listener is named by the callback. Parameter 4 was defined without
    // canAutomate, so its gesture never reaches the host.
    EXPECT_EQ(Eval("dupChanges = 0\n"
                   "function callbacks.dupChanged(n, v) dupChanges = dupChanges + 1 end\n"
                   "dup = params:Duplicate('dupChanged')\n"
                   "dup:BeginParameterChange(1); dup:SetParameter(1, 7); dup:EndParameterChange(1)\n"
                   "dup:BeginParameterChange(4); dup:EndParameterChange(4)"),   // 4 cannot be automated
              "");
    EXPECT_EQ(plugin.gestures, (std::vector<std::string>{"begin 0", "end 0"}));
    ASSERT_EQ(plugin.automated.size(), 1u);
    EXPECT_FLOAT_EQ(plugin.automated[0].second, 0.7f);
    // The kernel's controller hears of it as an outside change; the duplicate itself does not.
    EXPECT_EQ(Eval("return params:GetParameter(1), table.concat(changes, ' '), dupChanges"), "7,1=7,0");
    storage.SetValue(0, 0.2f);
    EXPECT_EQ(Eval("dup:SyncParameters(); return dupChanges"), "1");

    // The duplicate and its listener go with the last Lua reference.
    EXPECT_EQ(Eval("dup = nil; collectgarbage(); collectgarbage()"), "");
    storage.SetValue(0, 0.5f);
    // The list has two entries and not three: the kernel's controller never read while the value
    // was 0.2, so it went from 7 straight to 5.
    EXPECT_EQ(Eval("return params:GetParameter(1), #changes"), "5,2");
}

TEST_F(LuaProductParams, OneListenerAtATime) {
    EXPECT_EQ(Eval("otherChanges = 0\n"
                   "function callbacks.other(n, v) otherChanges = otherChanges + 1 end"),
              "");
    testsupport::StderrCapture capture;
    // The new listener takes over although there was one already. The message is a warning and not
    // a refusal, as the counts after the next change show.
    EXPECT_EQ(Eval("second = params:SetListener('other')"), "");
    EXPECT_EQ(capture.Text(),
              "../product_common/kiv_multi_parameter_controller_lua:128 - parameter controller already had a "
              "listener.\n");
    storage.SetValue(0, 0.9f);
    EXPECT_EQ(Eval("params:SyncParameters(); return #changes, otherChanges"), "0,1");

    // Collecting the first listener leaves the second linked.
    EXPECT_EQ(Eval("listener = nil; collectgarbage(); collectgarbage()"), "");
    storage.SetValue(0, 0.1f);
    EXPECT_EQ(Eval("params:SyncParameters(); return otherChanges"), "2");

    // A callback that is not a function, or that fails, is skipped silently.
    EXPECT_EQ(Eval("callbacks.other = 5"), "");
    storage.SetValue(0, 0.2f);
    EXPECT_EQ(Eval("params:SyncParameters(); return otherChanges"), "2");
    EXPECT_EQ(Eval("callbacks.other = function() error('boom') end"), "");
    storage.SetValue(0, 0.3f);
    EXPECT_EQ(Eval("params:SyncParameters(); return 'still running'"), "still running");

    // Collected last, it unlinks itself from the controller.
    EXPECT_EQ(Eval("second = nil; collectgarbage(); collectgarbage()"), "");
    // The last listener clears the controller's pointer when it is collected, so no later change
    // can call into a freed object.
    EXPECT_EQ(kernel->GetListener(), nullptr);
}

TEST_F(LuaProductParams, SetParameterInfoDefaultsAndErrors) {
    // A name alone is enough: the range becomes 0..1 with 0.5 in the middle, continuous and closed
    // to automation. Number 41 is past the storage and is ignored without an error, so a script
    // may define more than the plug-in holds.
    EXPECT_EQ(Eval("params:SetParameterInfo(1, {name = 'Cutoff'})\n"
                   "params:SetParameterInfo(2, {name = 'Mode', index = {'A', 'B', 'C'}, formatterIndex = {'A', 'B', 'C'}})\n"
                   "params:SetParameterInfo(41, {name = 'Beyond'})"),
              "");
    const ParameterRecord* cutoff = storage.GetRecord(0);
    const SkewedRange r = cutoff->GetRange();
    EXPECT_EQ(std::make_tuple(r.min, r.max, r.defaultValue, r.skew), std::make_tuple(0.0f, 1.0f, 0.5f, 0.0f));
    EXPECT_FALSE(cutoff->IsStepped());
    EXPECT_FALSE(cutoff->CanAutomate());
    char text[16];
    storage.FormatValue(0, 0.5f, text, sizeof text);
    EXPECT_STREQ(text, "0.50");

    const ParameterRecord* mode = storage.GetRecord(1);
    const SkewedRange m = mode->GetRange();
    EXPECT_EQ(std::make_tuple(m.min, m.max, m.defaultValue), std::make_tuple(1.0f, 4.0f, 2.5f));
    EXPECT_TRUE(mode->IsStepped());
    EXPECT_EQ(mode->GetValueNames(), (std::vector<std::string>{"A", "B", "C"}));

    // The name is required, and a wrong type is an error too. The fields are checked before the
    // record is touched, so a failed call leaves the old definition whole.
    const std::string missingName = Eval("params:SetParameterInfo(3, {min = 1})");
    EXPECT_NE(missingName.find("'name' must be a string"), std::string::npos) << missingName;
    EXPECT_EQ(Eval("params:SetParameterInfo(3, {name = 'X', min = 'low'})").rfind("error: ", 0), 0u);
    EXPECT_EQ(Eval("params:SetParameterInfo(3, 'X')").rfind("error: ", 0), 0u);
    EXPECT_EQ(storage.GetName(2), "Mode 3");   // unchanged by the failed calls
}

TEST_F(LuaProductParams, RegistrationRunsOnceAndSurvivesScriptErrors) {
    Register(kernel.get());   // classes stay; only the callback runs again
    EXPECT_EQ(Eval("return initCalls, __kiv_multi_parameter_controller_initialized"), "2,true");

    Eval("callbacks.initMultiParameterController = nil");
    testsupport::StderrCapture capture;
    // With the callback gone, calling it fails inside Lua. The error is caught and printed, and
    // the C++ caller goes on.
    Register(kernel.get());
    const std::string printed = capture.Text();
    EXPECT_EQ(printed.rfind("Caught exception calling Lua from "
                            "KivMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(): ",
                            0),
              0u)
        << printed;
    // The failed call must leave the Lua stack as it found it, or repeated registrations would
    // fill it.
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Eval("return type(KivMultiParameterController), type(LuaParameterListener)"), "table,table");
}

TEST_F(LuaParams, ScriptWithoutCallbacksGetsTheMessage) {
    MultiParameterStoragePrivate storage;
    KivMultiParameterController controller(&storage, false);
    testsupport::StderrCapture capture;
    // No script has run, so not even the callbacks table exists. The classes and formatters are
    // set up before the callback is tried, and therefore both marks are true afterwards.
    Register(&controller);
    EXPECT_NE(capture.Text().find("RegisterMultiParameterControllerLibrary(): "),
              std::string::npos);
    EXPECT_EQ(Eval("return __kiv_multi_parameter_controller_initialized, __kiv_value_formatters_initialized"),
              "true,true");
}

// A preset restore holds the Lua lock while it waits for the audio thread; the audio thread's
// parameter push must get through without it and leave the script's listener to the idle pass.
TEST_F(LuaProductParams, AudioThreadNeverWaitsForTheLuaLock) {
    // 0.4 and 0.5 of the range 0..10 are 4 and 5, in records 0 and 4, which the script knows as 1
    // and 5.
    storage.SetValue(0, 0.4f);
    storage.SetValue(4, 0.5f);
    // Held by this thread for the whole time the other one reads, so a read that needed the lock
    // could not finish.
    kiv::CriticalSectionEnter(lock);
    std::promise<float> pushed;
    std::thread audio([&] {
        KivRealtimeThreadScope realtime;
        float sum = 0;
        for (size_t i = 0; i < 40; ++i) sum += kernel->GetParameter(i);
        pushed.set_value(sum);
    });
    std::future<float> result = pushed.get_future();
    // A wait with a limit turns a blocked audio thread into a failed test instead of one that
    // hangs.
    const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Given back before the join: a thread that was waiting for the lock can then finish and be
    // joined. The result is asserted after the join, since leaving the test with a thread still
    // joinable would end the program.
    kiv::CriticalSectionLeave(lock);
    audio.join();
    ASSERT_TRUE(finished) << "the audio thread waited for the Lua lock";
    // The reads noticed two changes but ran no script code. They are waiting in the controller.
    EXPECT_EQ(Eval("return #changes"), "0");

    {
        // Delivery calls the script's listener, so this side must hold the lock. Eval takes the
        // lock itself, which is why the block ends before it is called.
        kiv::ScopedLock idlePass(lock);
        kernel->DeliverPendingNotifications();
    }
    EXPECT_EQ(Eval("return table.concat(changes, ' ')"), "1=4 5=5");
}

}  // namespace
