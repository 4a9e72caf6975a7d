// One control-timer tick over a rack's worth of knobs (60 panels of 10 in four racks), as a panel
// page gives it: every knob's own tick, then every knob shows its bound value again. Nothing
// changing (goal: under 50 us a tick) and every value changing since the last tick (each knob
// moves and asks for a repaint). Also the paint of all 600 knobs at the racks' double resolution
// (the knobs' share of a full rack's paint). Runs without a display; the panels are not on screen.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "rack_editor/widgets/knob_widget.h"

namespace {

constexpr int kPanels = 60;
constexpr int kKnobsPerPanel = 10;
constexpr int kRacks = 4;
constexpr int kRackWidth = 1600;
constexpr int kRackHeight = 347;
constexpr int kPanelWidth = 106;   // 15 panels to a rack

// A rack of panels holding bound knobs.
class KnobRack {
public:
    KnobRack() : values_(kPanels * kKnobsPerPanel, 2.0f) {
        for (int p = 0; p < kPanels; ++p) {
            auto panel = std::make_unique<juce::Component>();
            const int perRack = kPanels / kRacks;
            panel->setBounds((p % perRack) * kPanelWidth, (p / perRack) * kRackHeight, kPanelWidth, kRackHeight);
            rack_.addAndMakeVisible(*panel);
            for (int k = 0; k < kKnobsPerPanel; ++k) {
                auto knob = std::make_unique<QuorvelanderGUI::Knob>(QuorvelanderGUI::KnobStyle{});
                knob->setTopLeftPosition((k % 3) * 36, 30 + (k / 3) * 70);
                knob->BindValue(Quorvelander::ModuleWord(&values_[static_cast<std::size_t>(p * kKnobsPerPanel + k)], {}), 0, 10);
                knob->AdjustBounds();
                panel->addAndMakeVisible(*knob);
                knobs_.push_back(std::move(knob));
            }
            panels_.push_back(std::move(panel));
        }
        rack_.setSize(kRackWidth, kRacks * kRackHeight);
    }

    // Paints the racks at double resolution, as the rack system paints.
    void Paint(juce::Image& target) {
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        rack_.paintEntireComponent(g, true);
    }

    // What a page's tick does for its knobs.
    void Tick() {
        for (auto& knob : knobs_) knob->Tick();
        for (auto& knob : knobs_) knob->RefreshFromValue(false);
    }

    // Moves every module value, as automation or a preset would between two ticks.
    void MoveAll(float value) {
        for (float& v : values_) v = value;
    }

private:
    std::vector<float> values_;
    juce::Component rack_;
    std::vector<std::unique_ptr<juce::Component>> panels_;
    std::vector<std::unique_ptr<QuorvelanderGUI::Knob>> knobs_;
};

void BM_KnobTickNothingChanging(benchmark::State& state) {
    KnobRack rack;
    for (auto _ : state) rack.Tick();
    state.counters["knobs"] = kPanels * kKnobsPerPanel;
}
BENCHMARK(BM_KnobTickNothingChanging)->Unit(benchmark::kMicrosecond);

void BM_KnobTickEveryValueChanging(benchmark::State& state) {
    KnobRack rack;
    bool high = false;
    for (auto _ : state) {
        state.PauseTiming();
        high = !high;
        rack.MoveAll(high ? 7.5f : 2.5f);
        state.ResumeTiming();
        rack.Tick();
    }
    state.counters["knobs"] = kPanels * kKnobsPerPanel;
}
BENCHMARK(BM_KnobTickEveryValueChanging)->Unit(benchmark::kMicrosecond);

void BM_PaintSixHundredKnobs(benchmark::State& state) {
    KnobRack rack;
    juce::Image target(juce::Image::ARGB, 2 * kRackWidth, 2 * kRacks * kRackHeight, true);
    for (auto _ : state) rack.Paint(target);
    state.counters["knobs"] = kPanels * kKnobsPerPanel;
}
BENCHMARK(BM_PaintSixHundredKnobs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
