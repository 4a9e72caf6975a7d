// The cables of a full patch: 60 modules in the racks and 80 cables between them.
// - One editor tick (the rack system's 33 ms timer pass) while nothing moves: goal under 2 % of
//   one core, that is under 660 us a tick (the "core_percent" counter).
// - A paint of the whole cable overlay from the cached layer, and one that redraws the layer
//   (after a cable change), so the cost the cache saves shows.
// - The memory of the cable layer ("layer_MB"): one double-resolution image per rack system.
// Runs without a display; the racks are not on screen.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_image_factory.h"
#include "modules/catalogue.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/jack_widget.h"

namespace {

using QuorvelanderGUI::ConnectionHandler;
using QuorvelanderGUI::ModuleGUIPanel;

constexpr int kModules = 60;
constexpr int kCables = 80;
constexpr int kModulesPerRack = 20;   // 20 panels of 78 points fill a 1600-point rack
constexpr double kTickSeconds = 0.033;

// A page with an LFO's two outputs and two inputs as jacks.
class JackPage : public QuorvelanderGUI::ModuleGUI {
public:
    JackPage(ModuleGUIPanel* frame, Quorvelander::Module* voice) : ModuleGUI(frame, voice) {
        setSize(76, 300);
        const char* links[] = {"outSine", "outTriangle", "inAmplitude", "inReset"};
        int y = 40;
        for (const char* link : links) {
            auto* jack = new QuorvelanderGUI::Jack(14);
            jack->setTopLeftPosition(30, y);
            y += 60;
            AddControl(jack, true, true);
            if (link[0] == 'i')
                jack->LinkToInput(link, 0);
            else
                jack->LinkToOutput(link);
        }
    }
    int GetColourFamily() override { return kGrey; }
};

// Snapshots that cost nothing: the bench measures the editor, not the patch text.
class NoSnapshots : public Quorvelander::UndoRedoManager {
public:
    Snapshot TakeSnapshot() override { return std::make_shared<kiv::Llon>(); }
};

class CabledRacks {
public:
    CabledRacks() : state_(new Quorvelander::SynthState(48000.0f, 32, false)) {
        Quorvelander::RegisterModuleCatalogue();
        // The build's pictures (plugs, tray icons) beside the bench folder, when they are there.
        const juce::File bitmaps = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                       .getParentDirectory()
                                       .getSiblingFile("gui_data")
                                       .getChildFile("Bitmaps");
        if (kiv::ImageFactory::GetImagePath().empty() && bitmaps.isDirectory())
            kiv::ImageFactory::SetImagePath(bitmaps.getFullPathName().toStdString());
        racks_ = std::make_unique<QuorvelanderGUI::RackSystem>(state_, 4, 1600, &undo_);
        for (int i = 0; i < kModules; ++i) {
            Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("LFO", state_, 1);
            modules_.push_back(m);
            auto* frame = new ModuleGUIPanel(racks_.get(), m, ModuleGUIPanel::CreatorOf<JackPage>());
            frame->FinishLoadingPages();
            racks_->AddToRack(frame, 1 + i / kModulesPerRack, 1000, false);
        }
        // Each module feeds the amplitude of the next and, for the first 20, the reset of the one
        // after it: 80 cables spread over the three full racks.
        for (int i = 0; i < kModules; ++i)
            state_->Connect(modules_[i], "outSine", modules_[(i + 1) % kModules], "inAmplitude");
        for (int i = 0; i < kCables - kModules; ++i)
            state_->Connect(modules_[i], "outTriangle", modules_[(i + 2) % kModules], "inReset");
        racks_->ReloadWiresFromPatch();
    }
    ~CabledRacks() {
        racks_.reset();
        for (Quorvelander::Module* m : modules_) m->Release();
        state_->Release();
    }

    QuorvelanderGUI::RackSystem& Racks() { return *racks_; }
    ConnectionHandler& Cables() { return *racks_->GetConnectionHandler(); }

    // A paint of the whole overlay, as the rack's repaint would ask for it.
    void PaintOverlay() {
        juce::Graphics g(canvas_);
        Cables().PaintWires(g);
    }

private:
    Quorvelander::SynthState* state_;
    NoSnapshots undo_;
    std::unique_ptr<QuorvelanderGUI::RackSystem> racks_;
    std::vector<Quorvelander::Module*> modules_;
    juce::Image canvas_{juce::Image::ARGB, 1600, 1181, true};
};

void BM_EditorTickNothingMoving(benchmark::State& state) {
    CabledRacks racks;
    racks.PaintOverlay();   // the first paint builds the layer
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) racks.Racks().Tick();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cables"] = double(racks.Cables().GetCables().size());
    // Share of one core at one tick per 33 ms.
    state.counters["core_percent"] = 100.0 * seconds / double(state.iterations()) / kTickSeconds;
}
BENCHMARK(BM_EditorTickNothingMoving)->Unit(benchmark::kMicrosecond);

void BM_CablePaintFromLayer(benchmark::State& state) {
    CabledRacks racks;
    racks.PaintOverlay();
    for (auto _ : state) racks.PaintOverlay();
    const juce::Image& layer = racks.Cables().GetWireLayer();
    state.counters["layer_MB"] = double(layer.getWidth()) * layer.getHeight() * 4 / (1024.0 * 1024.0);
}
BENCHMARK(BM_CablePaintFromLayer)->Unit(benchmark::kMillisecond);

void BM_CablePaintRebuildingLayer(benchmark::State& state) {
    CabledRacks racks;
    racks.PaintOverlay();
    for (auto _ : state) {
        racks.Cables().Invalidate(false);
        racks.PaintOverlay();
    }
}
BENCHMARK(BM_CablePaintRebuildingLayer)->Unit(benchmark::kMillisecond);

}  // namespace
