// What an engine instance leaves for its editor to make: a host that never opens an editor gets
// no desktop (no display connection, no desktop-theme query) and no popup-menu look (no scan of
// the system fonts), and the first menu or editor that needs them gets what an eager start made.
#include <gtest/gtest.h>

// The window-system object tells whether the framework has made its desktop.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <string>

#include "gui/kiv_gui_thread.h"
#include "gui/kiv_product_menu_look.h"
#include "platform/kiv_gui_system.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"

namespace {

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetProductString:
            std::strcpy(static_cast<char*>(ptr), "Engine Start Test Host");
            return 1;
        default:
            return 0;
    }
}

// One synth instance as a host without an editor drives it: made, opened, switched on, one block.
struct Instance {
    Instance() {
        kiv::SetUpPlugInBuild(false);
        auto* plugin = new Platform2VSTPlugIn(&HostCallback, [] {
            auto* kernel = CreatePlugInKernel();
            // The synth library's data folder holds the fonts the build makes.
            const std::string library = QV_SYNTH_LIBRARY;
            kernel->SetSupportScriptPath(library.substr(0, library.size() - 3) + " Data/support.lua");
            return kernel;
        });
        effect = plugin->getAeffect();
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        Dispatch(effSetBlockSize, 0, 256);
        Dispatch(effMainsChanged, 0, 1);
        float left[256] = {}, right[256] = {};
        float* outputs[2] = {left, right};
        effect->processReplacing(effect, nullptr, outputs, 256);
    }
    ~Instance() {
        Dispatch(effMainsChanged, 0, 0);
        Dispatch(effClose);
    }
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    AEffect* effect = nullptr;
};

// Whether the framework has made its desktop: it makes the window-system object first. Any thread.
bool DesktopMade() {
    bool made = true;
    EXPECT_TRUE(kiv::gui::CallOnMessageThread([&] { made = juce::XWindowSystem::getInstanceWithoutCreating() != nullptr; }));
    return made;
}

TEST(EngineStart, NoDesktopUntilSomethingAsksAndThenItHasTheDisplayScale) {
    // The display factor is read once per process, from the desktop when a screen is reachable;
    // every later start finds it known.
    {
        Instance first;
        kiv::DisplayFactor();
    }
    Instance instance;
    const float factor = kiv::DisplayFactor();
    if (factor == 1.0f) EXPECT_FALSE(DesktopMade()) << "an engine without an editor made the desktop";
    float scale = 0.0f;
    kiv::gui::CallOnMessageThread([&] { scale = juce::Desktop::getInstance().getGlobalScaleFactor(); });
    EXPECT_EQ(scale, factor) << "a desktop made after the start has the display's scale";
    EXPECT_TRUE(DesktopMade());
}

TEST(EngineStart, TheFirstMenuGetsTheProductLookAndEveryLaterOneShares) {
    Instance instance;
    std::shared_ptr<kiv::ui::ContextMenuLook> first, second;
    std::unique_ptr<QuorvelanderGUI::QuorvelanderMenuLook> eager;
    kiv::gui::CallOnMessageThread([&] {
        first = kiv::ui::GetSharedMenuLook();
        second = kiv::ui::GetSharedMenuLook();
        eager = std::make_unique<QuorvelanderGUI::QuorvelanderMenuLook>();
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    ASSERT_NE(dynamic_cast<QuorvelanderGUI::QuorvelanderMenuLook*>(first.get()), nullptr);
    // The same font file at the same size as a look made the moment the instance started.
    EXPECT_NE(first->GetFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << "the font file loaded";
    EXPECT_EQ(first->GetFont().getTypefaceName(), eager->GetFont().getTypefaceName());
    EXPECT_EQ(first->GetFont().getHeight(), eager->GetFont().getHeight());
    EXPECT_EQ(first->GetFont().getTypefacePtr(), eager->GetFont().getTypefacePtr());
    EXPECT_EQ(first->GetBackgroundColour(), eager->GetBackgroundColour());
    EXPECT_EQ(first->findColour(juce::PopupMenu::highlightedBackgroundColourId),
              eager->findColour(juce::PopupMenu::highlightedBackgroundColourId));
    kiv::gui::CallOnMessageThread([&] {
        first.reset();
        second.reset();
        eager.reset();
    });
}

}  // namespace
