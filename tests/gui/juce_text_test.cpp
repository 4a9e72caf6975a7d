// Texts from patches, scripts and files as framework strings: well-formed UTF-8 comes through
// unchanged, each ill-formed part shows as one U+FFFD, and nothing beyond the given length is
// read (the sanitizer stage runs this suite, so a read past the end fails there too).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "gui/kiv_juce_text.h"

namespace kiv::test {
namespace {

#define FFFD "\xEF\xBF\xBD"   // U+FFFD

// The framework string's text as UTF-8 bytes.
std::string Bytes(const juce::String& s) { return s.toStdString(); }

TEST(JuceText, WellFormedTextComesThroughUnchanged) {
    const char* const texts[] = {
        "",
        "Patch 1",
        "\xC2\xB5Scope \xE2\x82\xAC" "5 \xF0\x9D\x84\x9E \xC3\xBC",   // 2-, 3- and 4-byte forms
        "\x7F",                  // U+007F, the last single byte
        "\xC2\x80",              // U+0080, the first two-byte form
        "\xDF\xBF",              // U+07FF
        "\xE0\xA0\x80",          // U+0800, the first three-byte form
        "\xED\x9F\xBF",          // U+D7FF, just below the surrogates
        "\xEE\x80\x80",          // U+E000, just above them
        "\xEF\xBF\xBF",          // U+FFFF
        "\xF0\x90\x80\x80",      // U+10000, the first four-byte form
        "\xF4\x8F\xBF\xBF",      // U+10FFFF, the last scalar value
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Bytes(JuceText(text)), text);
    }
}

TEST(JuceText, EachIllFormedPartShowsAsOneReplacement) {
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"lone continuation", "a\x80z", "a" FFFD "z"},
        {"two lone continuations", "\x80\xBF", FFFD FFFD},
        {"C0 80 (overlong NUL)", "a\xC0\x80z", "a" FFFD FFFD "z"},
        {"C1 BF (overlong)", "\xC1\xBF", FFFD FFFD},
        {"overlong three-byte slash", "\xE0\x80\xAF", FFFD FFFD FFFD},
        {"overlong four-byte slash", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
        {"FF", "a\xFFz", "a" FFFD "z"},
        {"FE", "\xFE", FFFD},
        {"F5 lead (beyond U+10FFFF)", "\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
        {"F4 90 (beyond U+10FFFF)", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"high surrogate ED A0 80", "a\xED\xA0\x80z", "a" FFFD FFFD FFFD "z"},
        {"low surrogate ED BF BF", "\xED\xBF\xBF", FFFD FFFD FFFD},
        {"two-byte form cut at the end", "ab\xC3", "ab" FFFD},
        {"three-byte form cut at the end", "ab\xE2\x82", "ab" FFFD},
        {"four-byte form cut at the end", "ab\xF0\x9F\x98", "ab" FFFD},
        {"three-byte form cut by a letter", "\xE2\x82z\xE2\x82\xAC", FFFD "z\xE2\x82\xAC"},
        {"a lead byte after a lead byte", "\xC3\xC3\xBC", FFFD "\xC3\xBC"},
        {"NUL inside the text", std::string("a\0z", 3), "a" FFFD "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bytes(JuceText(c.bytes)), c.shown);
    }
}

TEST(JuceText, ReadsExactlyTheGivenLength) {
    // A view that ends inside a sequence the bytes after it would complete.
    const std::string euro = "\xE2\x82\xAC" "uro";
    EXPECT_EQ(Bytes(JuceText(std::string_view(euro).substr(0, 2))), FFFD);
    EXPECT_EQ(Bytes(JuceText(std::string_view(euro).substr(0, 3))), "\xE2\x82\xAC");
    EXPECT_EQ(Bytes(JuceText(std::string_view("abc").substr(0, 2))), "ab");
    EXPECT_EQ(Bytes(JuceText(std::string_view("abc").substr(0, 0))), "");

    // Bytes with no terminator after them, the last one a lead byte: nothing past the end is read.
    for (const char* text : {"ab\xF0", "ab\xE2\x82", "ab\xFF", "ab\x80"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        const size_t n = std::strlen(text);
        const std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), text, n);
        EXPECT_EQ(Bytes(JuceText(std::string_view(exact.get(), n))), "ab" FFFD);
    }
}

#undef FFFD

}  // namespace
}  // namespace kiv::test
