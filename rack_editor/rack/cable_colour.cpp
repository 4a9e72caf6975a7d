// The eight cable colours and the colour a cable gets from the places of its jacks.
#include "rack_editor/rack/cable_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace QuorvelanderGUI {

namespace {
// Holds the fixed colour table and the arithmetic that picks an entry of it or fades a colour. The
// table is built once and handed out by reference, so a caller may keep a pointer into it, and the
// index depends on the jack positions alone.
constexpr juce::uint32 kOutline = 0xff262626;
}

const std::array<CableColour, kCableColourCount>& CableColours() {
    static const std::array<CableColour, kCableColourCount> colours = {{
        {juce::Colour(0xfffccf82), juce::Colour(0xffd69320), juce::Colour(kOutline), "jack-connected-full-jaune",
         "jack-connected-hole-jaune"},
        {juce::Colour(0xff8fd1e9), juce::Colour(0xff4995b0), juce::Colour(kOutline), "jack-connected-full-bleu",
         "jack-connected-hole-bleu"},
        {juce::Colour(0xffd8b8fb), juce::Colour(0xff9f69db), juce::Colour(kOutline), "jack-connected-full-mauve",
         "jack-connected-hole-mauve"},
        {juce::Colour(0xff41ebd1), juce::Colour(0xff0a8c75), juce::Colour(kOutline), "jack-connected-full-teal",
         "jack-connected-hole-teal"},
        {juce::Colour(0xffdadada), juce::Colour(0xffb2b2b2), juce::Colour(kOutline), "jack-connected-full-gris",
         "jack-connected-hole-gris"},
        {juce::Colour(0xfff3807a), juce::Colour(0xffe4443c), juce::Colour(kOutline), "jack-connected-full-rouge",
         "jack-connected-hole-rouge"},
        {juce::Colour(0xff79df7e), juce::Colour(0xff2d9d32), juce::Colour(kOutline), "jack-connected-full-vert",
         "jack-connected-hole-vert"},
        {juce::Colour(0xffef98d4), juce::Colour(0xffde3fad), juce::Colour(kOutline), "jack-connected-full-rose",
         "jack-connected-hole-rose"},
    }};
    return colours;
}

std::size_t CableColourIndex(juce::Point<int> inputJackPosition, juce::Point<int> outputJackPosition) {
    // Unsigned arithmetic: a jack placed left of or above its parent wraps instead of overflowing.
    const uint32_t sum = uint32_t(inputJackPosition.x) + uint32_t(inputJackPosition.y) +
                         uint32_t(outputJackPosition.x) + uint32_t(outputJackPosition.y);
    // The halved sum modulo eight is always a valid index, also after a wrap. Input (10, 20) and
    // output (30, 45) give 105, then 52, then index 4; the dropped low bit means that a sum of 104
    // gives the same colour.
    return std::size_t((sum >> 1) % kCableColourCount);
}

juce::Colour ScaleAlpha(juce::Colour colour, float k) {
    // Rounding and clamping come before the cast to a byte: alpha 68 at k 0.5 becomes 34, and a k
    // above 1 stops at 255 instead of wrapping.
    const float a = std::round(float(colour.getAlpha()) * k);
    return colour.withAlpha(juce::uint8(std::clamp(a, 0.0f, 255.0f)));
}

}  // namespace QuorvelanderGUI
