// The Spectrum Analyzer display on the message thread: one refresh (read the ring, window,
// transform, map, draw) per FFT size in the 2D view, and in the 3D and spectrogram views at 4096
// points; the panel's timer does one per 60 ms while its page is on screen. A page off screen
// (hidden, or its editor closed) does no refresh at all: its tick only reads the settings.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

#include "quillcore4/visualizers/qc4_sample_ring.h"
#include "rack_editor/widgets/analyzer_display.h"

namespace {

void SpectrumRefresh(benchmark::State& st) {
    const int order = int(st.range(0));
    const int view = int(st.range(1));
    juce::ScopedJuceInitialiser_GUI juce;
    qc4::SampleRing<float> ring(32768);
    for (int i = 0; i < 32768; ++i) ring.Push(0.5f * float(std::sin(2.0 * 3.14159265 * 1000.0 * i / 48000.0)));
    QuorvelanderGUI::SpectrumAnalyzerComponent display(&ring);
    display.SetLayout(7, 12, 60, 7, 10, 22, 9, 7, 2);
    display.SetSpectrogramLayout(20, 123, 24, 301, 6, 12);
    display.setSize(406, 184);
    juce::ColourGradient map(juce::Colour(0xff1f1f1f), 0.0f, 0.0f, juce::Colour(0xffadadad), 1.0f, 1.0f, false);
    display.Initialise(order, 48000.0f, 0, map, juce::Colours::white, juce::Colours::grey, juce::Colours::grey,
                       juce::Colours::grey, view);
    display.SetWindowType(1);
    display.SetFrequencyZoom(0, 0.0f);
    display.SetLevelZoom(0, 0.0f);
    display.SetGraphType(2);
    for (auto _ : st) {
        for (int i = 0; i < 64; ++i) ring.Push(0.01f * float(i));
        display.Refresh();
    }
}
BENCHMARK(SpectrumRefresh)
    ->Args({11, 1})->Args({12, 1})->Args({13, 1})->Args({14, 1})->Args({12, 2})->Args({12, 0})
    ->Unit(benchmark::kMicrosecond);

// A refresh and the paint that follows it on screen, at 4096 points in the 2D view, while a 220 Hz
// sine plays (its 60 ms of samples arrive between refreshes): the 2D picture is drawn when
// painted, so a refresh alone leaves that part out. Line and filled graphs.
void SpectrumRefreshAndPaint(benchmark::State& st) {
    juce::ScopedJuceInitialiser_GUI juce;
    qc4::SampleRing<float> ring(32768);
    int n = 0;
    auto play = [&](int samples) {
        for (int i = 0; i < samples; ++i, ++n) ring.Push(0.5f * float(std::sin(2.0 * 3.14159265 * 220.0 * n / 48000.0)));
    };
    play(32768);
    QuorvelanderGUI::SpectrumAnalyzerComponent display(&ring);
    display.SetLayout(7, 12, 60, 7, 10, 22, 9, 7, 2);
    display.SetSpectrogramLayout(20, 123, 24, 301, 6, 12);
    display.setSize(406, 184);
    juce::ColourGradient map(juce::Colour(0xff1f1f1f), 0.0f, 0.0f, juce::Colour(0xffadadad), 1.0f, 1.0f, false);
    display.Initialise(12, 48000.0f, 0, map, juce::Colours::white, juce::Colours::grey, juce::Colours::grey,
                       juce::Colours::grey, QuorvelanderGUI::SpectrumAnalyzerComponent::kTwoD);
    display.SetWindowType(1);
    display.SetFrequencyZoom(0, 0.0f);
    display.SetLevelZoom(0, 0.0f);
    display.SetGraphType(int(st.range(0)));
    juce::Image screen(juce::Image::ARGB, 406, 184, true);
    for (auto _ : st) {
        play(2880);
        display.Refresh();
        juce::Graphics g(screen);
        display.paintEntireComponent(g, false);
    }
}
BENCHMARK(SpectrumRefreshAndPaint)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
