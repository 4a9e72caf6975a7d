// The cost of laying a line out as the product draws it (the typeface's reading order and
// shaping, kiv_text_shaping.h) with the bundled font: a Latin label, a Hebrew line with a Latin
// word and an Arabic line (both from system fonts behind the bundled one), and a wrapped
// paragraph of 40 words as a draw list breaks it. The same line asked again comes from the lines
// the typeface keeps (measured at about 9 us a line the first time, 0.1-0.2 us after).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_text_layout.h"

namespace {

#ifdef QV_GUI_DATA_DIR
juce::Font BundledFont() {
    static const juce::Typeface::Ptr typeface =
        kiv::LoadTypefaceFromFile(juce::File(QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Regular.ttf"));
    return juce::Font(typeface).withHeight(13.0f);
}

void BM_TextLineWidth(benchmark::State& state) {
    juce::ScopedJuceInitialiser_GUI juce;
    const char* lines[] = {"Cutoff Frequency", "שלום VST עולם", "مرحبا بالعالم"};
    const juce::String line = juce::String::fromUTF8(lines[state.range(0)]);
    const juce::Font font = BundledFont();
    for (auto _ : state) benchmark::DoNotOptimize(font.getStringWidthFloat(line));
}
BENCHMARK(BM_TextLineWidth)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_TextWrappedParagraph(benchmark::State& state) {
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String text;
    for (int i = 0; i < 40; ++i) text << "word" << i << " ";
    const juce::Font font = BundledFont();
    for (auto _ : state) {
        juce::GlyphArrangement glyphs;
        kiv::AddWrappedText(glyphs, font, text, 0.0f, 13.0f, 180.0f, juce::Justification::left, 15.0f);
        benchmark::DoNotOptimize(glyphs.getNumGlyphs());
    }
}
BENCHMARK(BM_TextWrappedParagraph)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
