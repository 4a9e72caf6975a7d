/*
 * Formats a frequency and a level into short texts and draws them in three fields beside thin
 * separators. SetReadout stores finished strings and paint only draws them; SetReadout asks for no
 * repaint itself, so new texts show at the next one its caller causes.
 */
#include "rack_editor/widgets/analyzer_readout.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"

namespace QuorvelanderGUI {

namespace {
constexpr double kOneOverC4 = 0.0038226299694189597;   // 1 / 261.6 Hz
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr juce::uint32 kSeparatorColour = 0xff656563;
constexpr juce::uint32 kBrightText = 0xffd7d7d7;
constexpr juce::uint32 kNoteTextColour = 0xffa2a2a2;
}  // namespace

juce::String GeneralNumberText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << value;
    return kiv::JuceText(out.str());
}

juce::String FormatNoteNameOfFrequency(float frequency) {
    // The extra 0.5 makes the truncation below round to the nearest semitone. For 440 Hz the sum
    // is about 69.5, n is 69, index 9 gives A and the octave is 5 - 1 = 4.
    const double semis = 12.0 * std::log2(std::fabs(double(frequency)) * kOneOverC4) + 60.5;
    // A frequency of 0 gives minus infinity here, which must not reach the conversion to int; the
    // note field then stays empty.
    if (!std::isfinite(semis)) return {};
    const int n = int(std::trunc(semis));
    const int index = ((n % 12) + 12) % 12;
    const int octave = int(std::floor(double(n) / 12.0)) - 1;
    return juce::String(kNoteNames[index]) + juce::String(octave);
}

juce::String FormatNoteName(const SpectrumCursor& cursor) { return FormatNoteNameOfFrequency(cursor.frequency); }

InfoDisplay::InfoDisplay() { setInterceptsMouseClicks(false, false); }
InfoDisplay::~InfoDisplay() = default;

void InfoDisplay::SetReadout(float level, const juce::String& noteName, float frequency) {
    // Cutting at a fixed length drops digits without rounding: -12.3456 becomes "-12.3". From -100
    // down only four characters are kept, since a fifth would be a bare decimal point, as in
    // "-123.".
    levelText_ = GeneralNumberText(level).substring(0, level <= -100.0f ? 4 : 5) + " dB";
    noteText_ = noteName;
    // The same trailing point is avoided for four-digit frequencies: 1234.56 becomes "1234", while
    // 440.123 keeps five characters as "440.1".
    const bool fourDigits = frequency > 999.0f && frequency < 10000.0f;
    frequencyText_ = GeneralNumberText(frequency).substring(0, fourDigits ? 4 : 5) + " Hz";
}

void InfoDisplay::paint(juce::Graphics& g) {
    if (mode_ == 0) return;
    g.setColour(juce::Colour(kSeparatorColour));
    for (int x : {1, 56, 91}) g.fillRect(x, 0, 1, 16);
    const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Medium.ttf", 11.0f, 0);
    if (font != nullptr) g.setFont(*font);
    g.setColour(juce::Colour(kBrightText));
    g.drawText(frequencyText_, 2, 3, 54, 10, juce::Justification::centred, true);
    g.setColour(juce::Colour(kNoteTextColour));
    g.drawText(noteText_, 57, 3, 34, 10, juce::Justification::centred, true);
    g.setColour(juce::Colour(kBrightText));
    g.drawText(levelText_, 92, 3, 46, 10, juce::Justification::centred, true);
}

}  // namespace QuorvelanderGUI
