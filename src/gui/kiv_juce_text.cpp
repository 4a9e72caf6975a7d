#include "gui/kiv_juce_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";   // U+FFFD in UTF-8

// The length of the well-formed sequence that starts at `at`, or 0 when none does. Well-formed
// means the shortest form of a scalar value: no overlong form, no surrogate, nothing beyond
// U+10FFFF, and no NUL, which the framework's strings cannot hold. `*valid` is set to the number
// of bytes that begin such a sequence (at least 1), the part one U+FFFD stands for.
size_t SequenceAt(const unsigned char* at, size_t left, size_t* valid) {
    *valid = 1;
    const unsigned char lead = at[0];
    if (lead >= 0x01 && lead <= 0x7F) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;   // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;          // below: overlong
        else if (lead == 0xED) high = 0x9F;    // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;          // below: overlong
        else if (lead == 0xF4) high = 0x8F;    // above: beyond U+10FFFF
    } else {
        return 0;   // NUL, a continuation byte, C0, C1, F5..FF
    }
    for (size_t k = 1; k < length; ++k) {
        if (k >= left) return 0;   // cut short by the end of the text
        const unsigned char byte = at[k];
        if (byte < low || byte > high) return 0;
        low = 0x80;
        high = 0xBF;
        *valid = k + 1;
    }
    return length;
}

}  // namespace

juce::String JuceText(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
    std::string repaired;   // stays empty while every sequence so far was well-formed
    size_t copied = 0;      // bytes of utf8 already in repaired
    for (size_t i = 0; i < size;) {
        size_t valid = 0;
        const size_t length = SequenceAt(bytes + i, size - i, &valid);
        if (length != 0) {
            i += length;
            continue;
        }
        if (repaired.empty()) repaired.reserve(size + 2 * sizeof kReplacement);
        repaired.append(utf8.data() + copied, i - copied);
        repaired.append(kReplacement, sizeof kReplacement - 1);
        i += valid;
        copied = i;
    }
    if (copied != 0) {
        repaired.append(utf8.data() + copied, size - copied);
        utf8 = repaired;
    }
    if (utf8.empty()) return {};
    // Well-formed now, and bounded by its end: the framework reads nothing beyond it.
    return juce::String(juce::CharPointer_UTF8(utf8.data()), juce::CharPointer_UTF8(utf8.data() + utf8.size()));
}

}  // namespace kiv
