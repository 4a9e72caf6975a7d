// Text from outside printed as text: control bytes and broken UTF-8 are written as \xNN, every
// other character stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "platform/kiv_printable_text.h"

namespace {

TEST(PrintableText, EscapesWhatATerminalWouldTakeAsControlAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string printed;
    };
    const Case cases[] = {
        {"LFO 2", "LFO 2"},
        {"", ""},
        // A title set, the screen cleared, a bell, a faked line.
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"x\r\nError in callbacks: fake", "x\\x0d\\x0aError in callbacks: fake"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"tab\tdel\x7f", "tab\\x09del\\x7f"},
        // C1 controls in their UTF-8 form (CSI is U+009B), and the character just after them.
        {"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\\xc2\\x9b" "31m \\xc2\\x85 \xc2\xa0"},
        // Well-formed UTF-8 of every length stays.
        {"caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x82\xac \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x82\xac \xf0\x9f\x8e\xb9"},
        // Bytes that are no UTF-8: a lone 8-bit CSI, Latin-1, a cut sequence, overlong and
        // surrogate forms, beyond U+10FFFF.
        {"\x9b" "2J", "\\x9b" "2J"},
        {"caf\xe9", "caf\\xe9"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // A backslash stays: printable once, a text is printable for good.
        {"C:\\x1b\\patch", "C:\\x1b\\patch"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kiv::PrintableText(c.text), c.printed) << c.printed;
        EXPECT_EQ(kiv::PrintableText(kiv::PrintableText(c.text)), c.printed) << c.printed;
    }
}

}  // namespace
