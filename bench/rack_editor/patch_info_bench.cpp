// The Patch Info description field with a long description from a patch: showing it (the shown
// form, the editor's layout) and painting it, for 1 MB without a line break and 1 MB of words,
// and one paint of the field scrolled to the end. Rows "...Whole" hand the text to the editor as
// it is, as the field did before it limited what it shows, at sizes where that still ends.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "rack_editor/widgets/patch_text_view.h"

namespace {

// The field as the Patch Info page makes it: 182 x 216 pixels, 12-pixel text, word wrap, a bar.
struct Field {
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TextEditor editor;
    juce::Image screen{juce::Image::ARGB, 182, 216, true};
    Field() {
        editor.setFont(juce::Font(12.0f));
        editor.setBorder(juce::BorderSize<int>(0));
        editor.setBounds(0, 0, 182, 216);
        editor.setMultiLine(true, true);
        editor.setScrollbarsShown(true);
        editor.setScrollBarThickness(8);
    }
    void Paint() {
        juce::Graphics g(screen);
        editor.paintEntireComponent(g, false);
    }
};

// Words of `wordLength` letters and a space; 0: no space at all.
std::string Description(size_t bytes, size_t wordLength) {
    std::string text;
    text.reserve(bytes);
    for (size_t i = 0; text.size() < bytes; ++i)
        text.push_back(wordLength > 0 && i % (wordLength + 1) == wordLength ? ' ' : char('a' + i % 26));
    return text;
}

// Shows the description (shown form, layout) and paints the field once; an empty text in
// between, as the editor skips a text it already shows. 16 KB in words of 60 letters is about
// the most re-wrapping the field still shows as it is; words of 70 it shortens.
void PatchInfoShowAndPaint(benchmark::State& st) {
    const std::string description = Description(size_t(st.range(0)), size_t(st.range(1)));
    Field field;
    for (auto _ : st) {
        QuorvelanderGUI::ShowPatchText(field.editor, juce::String());
        QuorvelanderGUI::ShowPatchText(field.editor, juce::String::fromUTF8(description.c_str()));
        field.Paint();
    }
    st.SetLabel(st.range(1) == 0 ? "no line break" : "words of " + std::to_string(st.range(1)));
}
BENCHMARK(PatchInfoShowAndPaint)
    ->Args({1 << 20, 0})->Args({1 << 20, 9})->Args({16384, 60})->Args({16384, 70})->Args({16384, 0})
    ->Unit(benchmark::kMillisecond);

// One frame of the field showing the 1 MB description, scrolled to its end.
void PatchInfoPaintAtTheEnd(benchmark::State& st) {
    Field field;
    QuorvelanderGUI::ShowPatchText(field.editor, juce::String::fromUTF8(Description(1 << 20, 0).c_str()));
    field.editor.moveCaretToEnd();
    for (auto _ : st) field.Paint();
}
BENCHMARK(PatchInfoPaintAtTheEnd)->Unit(benchmark::kMillisecond);

// The whole text given to the editor, without a line break, as before.
void PatchInfoShowAndPaintWhole(benchmark::State& st) {
    const juce::String description = juce::String::fromUTF8(Description(size_t(st.range(0)), 0).c_str());
    Field field;
    for (auto _ : st) {
        field.editor.setText(juce::String(), false);
        field.editor.setText(description, false);
        field.Paint();
    }
}
BENCHMARK(PatchInfoShowAndPaintWhole)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
