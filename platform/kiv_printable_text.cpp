/*
 * Walks the text once from front to back: a checker measures the UTF-8 sequence at the current
 * position, and the loop then either copies it whole or writes its bytes as \xNN. Every step moves
 * on by at least one byte, so the loop ends on any input.
 */
#include "platform/kiv_printable_text.h"

#include <cstdint>

namespace kiv {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t k) { return uint8_t(text[at + k]); };
    const size_t left = text.size() - at;
    const uint8_t b0 = byte(0);
    if (b0 < 0x80) return 1;
    // The bound is tested first, so a sequence cut off by the end of the text fails without a read
    // past it.
    const auto tail = [&](size_t k) { return k < left && (byte(k) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!tail(1) || !tail(2)) return 0;
        if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (b0 == 0xED && byte(1) > 0x9F) return 0;   // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3)) return 0;
        if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && byte(1) > 0x8F) return 0;   // above U+10FFFF
        return 4;
    }
    return 0;
}

void AppendEscaped(std::string& out, uint8_t b) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const uint8_t b = uint8_t(text[at]);
        const size_t length = Utf8SequenceAt(text, at);
        // C0 and DEL; a C1 control is U+0080..U+009F, encoded 0xC2 0x80..0x9F.
        const bool control = (length == 1 && (b < 0x20 || b == 0x7F)) ||
                             (length == 2 && b == 0xC2 && uint8_t(text[at + 1]) < 0xA0);
        if (length == 0 || control) {
            // A malformed byte is escaped alone and the scan resumes at the next one: E2 82 41
            // gives \xe2, \xe2's stray follower as \x82, then a plain A.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) AppendEscaped(out, uint8_t(text[at + k]));
            at += n;
            continue;
        }
        out.append(text.data() + at, length);
        at += length;
    }
    return out;
}

}  // namespace kiv
