// The Oscilloscope's screen on the message thread: one frame of its 30 ms tick (take the frame,
// fade the picture by the persistence, draw the beam, find what changed) with a 220 Hz sine of
// half the screen's height at 1 ms/div, the panel's own size, colours and persistence. The
// picture is in its steady state (the persistence's trail has built up) before timing starts.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"
#include "rack_editor/widgets/oscilloscope_gui.h"

namespace {

constexpr double kSampleRate = 44100.0;
constexpr double kHertz = 220.0;
constexpr float kVolts = 5.0f;
constexpr float kVoltsPerDivision = 2.5f;
constexpr float kSecondsPerDivision = 0.001f;
constexpr double kTickSeconds = 0.03;

void ScopeFrame(benchmark::State& st) {
    juce::ScopedJuceInitialiser_GUI juce;
    kiv::OscilloscopeGUI display(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam, 1e-4f, 1e-4f, 1.0f,
                                 juce::Colour(0xff3f90c9), juce::Colour(0xff7daa72));
    display.SetBackgroundColour(juce::Colour(0xff151515));
    display.setSize(199, 103);
    auto engine = std::make_shared<kiv::OscilloscopeDSP>();
    display.SetOscilloscope(engine);
    engine->SetHorizontalDivisions(10);
    engine->SetVerticalDivisions(8);
    std::vector<float> block(64);
    double phase = 0.0;
    auto feed = [&] {
        for (int b = 0; b < 20000 && !engine->IsFrameReady(); ++b) {
            for (float& s : block) {
                s = kVolts * float(std::sin(phase));
                phase = std::fmod(phase + 2.0 * 3.141592653589793 * kHertz / kSampleRate, 2.0 * 3.141592653589793);
            }
            engine->ProcessBlock(unsigned(block.size()), block.data(), nullptr, block.data(), 1, false, false,
                                 kVoltsPerDivision, kVoltsPerDivision, true, 0.0f, kSecondsPerDivision, 0.0f, 0.0f);
        }
    };
    double now = 0.0;
    for (int i = 0; i < 40; ++i) {
        feed();
        display.Tick(now += kTickSeconds);
    }
    for (auto _ : st) {
        st.PauseTiming();
        feed();
        st.ResumeTiming();
        display.Tick(now += kTickSeconds);
    }
}
BENCHMARK(ScopeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
