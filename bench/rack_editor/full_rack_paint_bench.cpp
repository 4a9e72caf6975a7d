// The paint of a full rack view: three full racks of real module panels (their definitions,
// pictures and controls) with cables between them, painted whole into an image at the screen's
// resolution as a repaint of the open editor would (goal under 16 ms), and the share of it that
// the cable overlay takes when its layer is cached. Runs without a display.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_image_factory.h"
#include "modules/catalogue.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"

namespace {

constexpr int kRackCount = 4;   // the small top rack and three full ones
constexpr int kRackWidth = 1600;
// Panels of every kind of control: knobs, jacks, LEDs, buttons, displays, drop-downs.
const char* const kTypes[] = {"LFO",        "ADSRv2",   "VCA2Ch",     "MicroLP2Ch",    "ClassicVCO",
                              "SVF2ChV3",   "MicroADSR", "NoiseSourceV2", "EnvelopeFollower", "LPG",
                              "PluckEnvelope", "Voltage4"};

// Snapshots that cost nothing: the bench measures the editor, not the patch text.
class NoSnapshots : public Quorvelander::UndoRedoManager {
public:
    Snapshot TakeSnapshot() override { return std::make_shared<kiv::Llon>(); }
};

class FullRacks {
public:
    FullRacks() : state_(new Quorvelander::SynthState(48000.0f, 32, false)) {
        Quorvelander::RegisterModuleCatalogue();
        const juce::File data = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                    .getParentDirectory()
                                    .getSiblingFile("gui_data");
        if (kiv::ImageFactory::GetImagePath().empty())
            kiv::ImageFactory::SetImagePath(data.getChildFile("Bitmaps").getFullPathName().toStdString());
        kiv::FontFactory::SetFontPath(data.getChildFile("Fonts").getFullPathName().toStdString());
        const juce::File modules = juce::File(__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                                       .getChildFile("resources/Modules");
        QuorvelanderGUI::GUIDefinitionLoader::SetDefinitionFolder(modules.getFullPathName().toStdString());
        QuorvelanderGUI::RegisterSketchControlTypes();
        QuorvelanderGUI::RegisterRackEditor();
        QuorvelanderGUI::RegisterModulePanels();

        racks_ = std::make_unique<QuorvelanderGUI::RackSystem>(state_, kRackCount, kRackWidth, &undo_);
        Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
        // Each full rack takes panels in turn until the next one does not fit.
        for (int rack = 1; rack < kRackCount; ++rack) {
            for (size_t i = 0;; ++i) {
                const char* type = kTypes[(modules_.size() + i) % std::size(kTypes)];
                Quorvelander::Module* m = factory.CreateModule(type, state_, 1);
                auto* frame = dynamic_cast<QuorvelanderGUI::ModuleGUIPanel*>(factory.CreateModuleGUI(type, racks_.get(), m));
                if (frame == nullptr || racks_->GetRack(rack)->GetFreeWidth() < frame->getWidth()) {
                    delete frame;
                    m->Release();
                    break;
                }
                racks_->AddToRack(frame, rack, -1, false);
                modules_.push_back(m);
                i = 0;
            }
        }
        // Each module's first output feeds the next module's first audio input.
        for (size_t i = 0; i + 1 < modules_.size(); ++i) {
            Quorvelander::Module* from = modules_[i];
            Quorvelander::Module* to = modules_[i + 1];
            const std::vector<std::string> outs = !from->AudioOutputNames().empty() ? from->AudioOutputNames() : from->CVOutputNames();
            if (outs.empty()) continue;
            if (!to->AudioInputs().empty()) state_->Connect(from, outs[0], to, to->AudioInputs()[0]->name);
        }
        racks_->ReloadWiresFromPatch();
        int bottom = 0;
        for (int r = 0; r < kRackCount; ++r) bottom = racks_->GetRack(r)->getBottom();
        canvas_ = juce::Image(juce::Image::ARGB, racks_->getWidth(), bottom, true);
    }
    ~FullRacks() {
        racks_.reset();
        for (Quorvelander::Module* m : modules_) m->Release();
        state_->Release();
    }

    // The whole view: rails, backgrounds, every control and the cable overlay.
    void PaintAll() {
        juce::Graphics g(canvas_);
        racks_->paintEntireComponent(g, true);
    }
    // The cable overlay alone.
    void PaintCables() {
        juce::Graphics g(canvas_);
        racks_->GetConnectionHandler()->PaintWires(g);
    }
    size_t Panels() const {
        size_t n = 0;
        for (int r = 0; r < kRackCount; ++r) n += racks_->GetRackPanels(r).size();
        return n;
    }
    size_t Controls() const {
        size_t n = 0;
        for (int r = 0; r < kRackCount; ++r)
            for (QuorvelanderGUI::ModuleGUIPanel* panel : racks_->GetRackPanels(r))
                for (size_t p = 0; p < panel->GetPageCount(); ++p)
                    if (panel->GetPage(p)) n += panel->GetPage(p)->GetControls().size();
        return n;
    }
    size_t Cables() { return racks_->GetConnectionHandler()->GetCables().size(); }

private:
    Quorvelander::SynthState* state_;
    NoSnapshots undo_;
    std::unique_ptr<QuorvelanderGUI::RackSystem> racks_;
    std::vector<Quorvelander::Module*> modules_;
    juce::Image canvas_;
};

void BM_FullRackPaint(benchmark::State& state) {
    FullRacks racks;
    racks.PaintAll();   // the first paint builds the cached layers
    for (auto _ : state) racks.PaintAll();
    state.counters["panels"] = double(racks.Panels());
    state.counters["controls"] = double(racks.Controls());
    state.counters["cables"] = double(racks.Cables());
}
BENCHMARK(BM_FullRackPaint)->Unit(benchmark::kMillisecond);

void BM_FullRackCableOverlayFromLayer(benchmark::State& state) {
    FullRacks racks;
    racks.PaintAll();
    for (auto _ : state) racks.PaintCables();
}
BENCHMARK(BM_FullRackCableOverlayFromLayer)->Unit(benchmark::kMillisecond);

}  // namespace
