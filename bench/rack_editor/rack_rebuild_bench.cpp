// The rack editor around undo, on a patch of 60 modules (six panel types, 40 cables):
// - rebuilding the document and its racks from an undo snapshot, as an undo does (goal under
//   100 ms; "modules" and "panels" say what was built);
// - the memory that 100 undo steps take with the editor open ("MB_100_steps", from the heap's
//   allocated bytes), so a per-step copy of anything the editor holds would show.
// Runs without a display; the racks are not on screen.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "modules/catalogue.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"

namespace {

constexpr int kModules = 60;
constexpr int kCables = 40;
constexpr int kUndoSteps = 100;
constexpr double kSampleRate = 48000.0;
const char* const kTypes[] = {"LFO", "ADSRv2", "VCA2Ch", "MicroLP2Ch", "ClassicVCO", "SVF2ChV3"};

// Snapshots of a document: what the engine's undo manager records.
class DocumentUndo : public Quorvelander::UndoRedoManager {
public:
    Snapshot TakeSnapshot() override { return document ? document->SerializeToLlon() : nullptr; }
    Quorvelander::Document* document = nullptr;
};

struct Patch {
    std::shared_ptr<kiv::Llon> snapshot;
    size_t modules = 0;
};

// The patch is built on the core's bare racks (no width limit), then the rack editor is
// registered: every document made from the snapshot afterwards has real panels, placed as a
// patch load places them.
const Patch& SixtyModulePatch() {
    static const Patch patch = [] {
        Quorvelander::RegisterModuleCatalogue();
        Quorvelander::UndoRedoManager undo;
        Quorvelander::Document document(kSampleRate, "", &undo, {});
        std::vector<Quorvelander::Module*> made;
        for (int i = 0; i < kModules; ++i)
            if (Quorvelander::Module* m = document.CreateModule(kTypes[i % 6], 1 + i % 3, -1, nullptr, nullptr))
                made.push_back(m);
        Quorvelander::SynthState& state = document.GetSynthState();
        for (int i = 0; i < kCables && size_t(i + 1) < made.size(); ++i)
            if (made[size_t(i)]->GetTypeName() == "LFO")
                state.Connect(made[size_t(i)], "outSine", made[size_t(i + 1)], made[size_t(i + 1)]->GetTypeName() == "ADSRv2" ? "inGate" : "inLevel");
        Patch p{document.SerializeToLlon(), made.size()};
        const juce::File modules = juce::File(__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                                       .getChildFile("resources/Modules");
        QuorvelanderGUI::GUIDefinitionLoader::SetDefinitionFolder(modules.getFullPathName().toStdString());
        QuorvelanderGUI::RegisterSketchControlTypes();
        QuorvelanderGUI::RegisterModulePanels();
        QuorvelanderGUI::RegisterRackEditor();
        return p;
    }();
    return patch;
}

size_t PanelCount(Quorvelander::Document& document) {
    size_t panels = 0;
    auto& racks = document.GetRackSystem();
    for (size_t r = 0; r < racks.GetRackCount(); ++r) panels += racks.GetRackPanelList(int(r)).size();
    return panels;
}

void BM_RebuildRacksAfterUndo(benchmark::State& bench) {
    const Patch& patch = SixtyModulePatch();
    DocumentUndo undo;
    size_t panels = 0;
    for (auto _ : bench) {
        std::unique_ptr<Quorvelander::Document> document(
            Quorvelander::Document::CreateFromLlon(kSampleRate, patch.snapshot, &undo, {}));
        panels = PanelCount(*document);
        document.reset();
    }
    bench.counters["modules"] = double(patch.modules);
    bench.counters["panels"] = double(panels);
}
BENCHMARK(BM_RebuildRacksAfterUndo)->Unit(benchmark::kMillisecond);

void BM_HundredUndoStepsWithTheEditorOpen(benchmark::State& bench) {
    const Patch& patch = SixtyModulePatch();
    DocumentUndo undo;
    std::unique_ptr<Quorvelander::Document> document(
        Quorvelander::Document::CreateFromLlon(kSampleRate, patch.snapshot, &undo, {}));
    undo.document = document.get();
    // The editor's own layers exist before the steps are counted.
    auto* racks = dynamic_cast<QuorvelanderGUI::RackSystem*>(&document->GetRackSystem());
    if (racks) {
        juce::Image image(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
        juce::Graphics g(image);
        racks->paintEntireComponent(g, true);
    }
    Quorvelander::Module* first = nullptr;
    for (Quorvelander::Module* m : document->GetSynthState().GetAllModules())
        if (m->GetTypeName() == "LFO") first = m;
    Quorvelander::CVInputDesc* rate = first ? first->FindCVInput("inFrequency") : nullptr;
    double megabytes = 0;
    for (auto _ : bench) {
        undo.ClearUndoStack();
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kUndoSteps; ++i) {
            undo.BeginFullPatchCommand("Move Knob");
            if (rate) rate->SetKnobValue(float(i % 10) * 0.1f);
            undo.FinalizeFullPatchCommand("", "");
        }
        megabytes = double(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    }
    bench.counters["MB_100_steps"] = megabytes;
    bench.counters["editor"] = racks ? 1 : 0;
}
BENCHMARK(BM_HundredUndoStepsWithTheEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
