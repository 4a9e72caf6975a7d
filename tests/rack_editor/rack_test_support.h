// What the rack-system, mover, menu and tempo-sync tests share: a probe module type with a
// rate-like input of range [-3, 3] and a panel holding its jack, knob and four modulation slots,
// frames of any size, and a rack system on the fixture's patch with the rack editor registered.
#pragma once

#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor_fixture.h"

namespace QuorvelanderGUI::test {

class RateProbeDSP : public qc4::ModuleBase {
public:
    explicit RateProbeDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::InputVar rate{this, 0.0f};
    qc4::InputVar level{this, 0.0f};
    qc4::OutputVar out;
};

// "inRate" [-3, 3] (the syncable input), "inLevel" (plain), "outCV".
class RateProbeModule : public Quorvelander::ModuleWrapper<RateProbeDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInputWithDefault(&dsp_.rate, "inRate", -3.0f, 3.0f, 0.0f);
        DeclarePlainCVInput(&dsp_.level, "inLevel");
        DeclareCVOutput(&dsp_.out, "outCV");
    }
};

constexpr const char* kProbeType = "RsRateProbe";
constexpr const char* kProbeDisplayName = "Rate Probe";
constexpr int kProbeWidth = 200;
constexpr int kProbeHeight = 300;

// The probe's panel: the rate input's jack and knob and its four modulation slots (jack and
// attenuverter each), the level input and the output.
constexpr const char* kProbeDefinition = R"({
  {type = "jack-grey", id = "inRate", link = "inRate", x = 10, y = 40, w = 16, h = 16},
  {type = "2x-knob-modern", id = "inRate", link = "inRate", x = 40, y = 36, w = 28, h = 28},
  {type = "jack-grey", id = "inRate:m1", link = "inRate", mod = 1, x = 10, y = 80, w = 16, h = 16},
  {type = "1x-knob-dark-grey", id = "inRate:m1:amount", link = "inRate", mod = 1, x = 40, y = 80, w = 16, h = 16},
  {type = "jack-grey", id = "inRate:m2", link = "inRate", mod = 2, x = 10, y = 110, w = 16, h = 16},
  {type = "1x-knob-dark-grey", id = "inRate:m2:amount", link = "inRate", mod = 2, x = 40, y = 110, w = 16, h = 16},
  {type = "jack-grey", id = "inRate:m3", link = "inRate", mod = 3, x = 10, y = 140, w = 16, h = 16},
  {type = "1x-knob-dark-grey", id = "inRate:m3:amount", link = "inRate", mod = 3, x = 40, y = 140, w = 16, h = 16},
  {type = "jack-grey", id = "inRate:m4", link = "inRate", mod = 4, x = 10, y = 170, w = 16, h = 16},
  {type = "1x-knob-dark-grey", id = "inRate:m4:amount", link = "inRate", mod = 4, x = 40, y = 170, w = 16, h = 16},
  {type = "jack-grey", id = "inLevel", link = "inLevel", x = 10, y = 210, w = 16, h = 16},
  {type = "jack-grey", id = "outCV", link = "outCV", x = 10, y = 250, w = 16, h = 16},
})";

// A page of a given size, with the probe's controls when asked.
class ProbePage : public ModuleGUI {
public:
    ProbePage(ModuleGUIPanel* frame, Quorvelander::Module* voice, int width, int height, bool withControls,
              bool syncable)
        : ModuleGUI(frame, voice) {
        if (withControls) LoadString(kProbeDefinition, "rate-probe");
        setSize(width, height);
        if (syncable) AddSyncableInput("inRate", "Rate", false);
    }
    int GetColourFamily() override { return kGrey; }
};

inline Quorvelander::ModuleFactory::PanelCreator ProbeCreator(int width, int height, bool withControls = false,
                                                              bool syncable = false) {
    return [=](ModuleGUIPanel* frame) {
        frame->AdoptPage(
            std::make_unique<ProbePage>(frame, frame->GetVoiceBeingBuilt(), width, height, withControls, syncable));
    };
}

// Registers the probe type and its panel (200 x 300 with the controls, one syncable input) and
// the rack editor's frame builder, once per process.
inline void RegisterRackTestTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSketchControlTypes();
        RegisterRackEditor();
        Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
        factory.RegisterModuleType<RateProbeModule>(kProbeType, kProbeDisplayName, kProbeDisplayName, "RsTests", {}, 1);
        factory.RegisterModuleGUIImp(ProbeCreator(kProbeWidth, kProbeHeight, true, true), kProbeType);
    });
}

// A rack system on the fixture's patch, and frames placed in it.
class RackSystemFixture : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        RegisterRackTestTypes();
    }
    void TearDown() override {
        racks.reset();
        RackEditorFixture::TearDown();
    }

    void MakeRacks(int count = 4, int width = 1600) {
        racks = std::make_unique<RackSystem>(&patch.State(), count, width, &patch.Undo());
    }

    // A new frame of that size for a new probe module (not placed).
    ModuleGUIPanel* NewFrame(int width, int height, Quorvelander::Module** moduleOut = nullptr) {
        Quorvelander::Module* module = patch.Add(kProbeType);
        if (moduleOut) *moduleOut = module;
        auto* frame = new ModuleGUIPanel(racks.get(), module, ProbeCreator(width, height));
        frame->FinishLoadingPages();
        return frame;
    }
    // A new frame placed last in a rack.
    ModuleGUIPanel* PlaceFrame(int rack, int width, int height = kProbeHeight) {
        ModuleGUIPanel* frame = NewFrame(width, height);
        EXPECT_TRUE(racks->AddToRack(frame, rack, -1, false));
        return frame;
    }
    // A probe frame made by the module factory (as the document and a duplicate make them).
    ModuleGUIPanel* FactoryFrame(Quorvelander::Module* module) {
        return dynamic_cast<ModuleGUIPanel*>(
            Quorvelander::ModuleFactory::GetInstance().CreateModuleGUI(kProbeType, racks.get(), module));
    }

    std::unique_ptr<RackSystem> racks;
};

}  // namespace QuorvelanderGUI::test
