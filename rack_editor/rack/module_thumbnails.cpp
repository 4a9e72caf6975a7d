#include "rack_editor/rack/module_thumbnails.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"

namespace QuorvelanderGUI {

namespace {

constexpr float kThumbnailSampleRate = 44100.0f;
constexpr size_t kThumbnailBlockLength = 22;
constexpr int kThumbnailRackCount = 2;
constexpr int kThumbnailRackWidth = 1000;
constexpr int kFileScale = 2;

// The hidden patch and its racks: made on first use and deleted with the framework's GUI
// session (their panels are components, and a component outliving the session would be torn
// down at library unload with no message manager left). A later session makes them anew.
struct HiddenRacks : juce::DeletedAtShutdown {
    Quorvelander::SynthState state{kThumbnailSampleRate, kThumbnailBlockLength, false};
    std::unique_ptr<RackSystem> racks =
        std::make_unique<RackSystem>(&state, kThumbnailRackCount, kThumbnailRackWidth, nullptr);
    ~HiddenRacks() override;   // racks first: they point into the patch
};

HiddenRacks* gHidden = nullptr;

HiddenRacks::~HiddenRacks() {
    racks.reset();
    if (gHidden == this) gHidden = nullptr;
}

HiddenRacks& Hidden() {
    if (!gHidden) gHidden = new HiddenRacks;
    return *gHidden;
}

}  // namespace

bool HiddenThumbnailRacksExist() { return gHidden != nullptr; }

void InstallThumbnailRenderer() { Quorvelander::ModuleFactory::GetInstance().SetThumbnailRenderer(RenderModuleThumbnail); }

std::shared_ptr<void> RenderModuleThumbnail(const std::string& typeName) {
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    HiddenRacks& hidden = Hidden();
    Quorvelander::Module* module = factory.CreateModule(typeName, &hidden.state, 1);
    if (!module) return nullptr;
    std::shared_ptr<void> image;
    try {
        std::unique_ptr<DocumentPanel> made(factory.CreateModuleGUI(typeName, hidden.racks.get(), module));
        if (auto* panel = dynamic_cast<ModuleGUIPanel*>(made.get())) {
            auto picture = std::make_shared<juce::Image>(juce::Image::RGB, juce::jmax(1, panel->getWidth() * kFileScale),
                                                         juce::jmax(1, panel->getHeight() * kFileScale), true);
            {
                juce::Graphics g(*picture);
                g.addTransform(juce::AffineTransform::scale(float(kFileScale)));
                panel->paintEntireComponent(g, true);
            }
            picture->getProperties()->set("scaling", 0.5);
            image = picture;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Thumbnail of %s failed: %s\n", typeName.c_str(), e.what());
    }
    module->Release();
    hidden.state.RemoveModule(module);
    hidden.state.PurgeUnreferencedModules();
    return image;
}

}  // namespace QuorvelanderGUI
