// A user's session on a real engine, whose undo steps are whole-patch snapshots that replace the
// running document (and its racks) on every undo and redo: the gestures go through the installed
// panels, the module menu, the mover and the window's mouse; undoing everything gives back the
// patch of before the session and redoing everything the patch of its end, byte for byte.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/synth.h"
#include "lua/quorvelander_lua_bindings.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor_fixture.h"
#include "synthetic_mouse.h"

namespace QuorvelanderGUI::test {
namespace {

class EngineSessionTest : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterSketchControlTypes();
            RegisterRackEditor();
            RegisterModulePanels();
        });
    }
    void SetUp() override {
        previousFolder_ = GUIDefinitionLoader::GetDefinitionFolder();
        GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
        window.setBounds(0, 0, 1600, 1200);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    void TearDown() override {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        GUIDefinitionLoader::SetDefinitionFolder(previousFolder_);
    }

    Quorvelander::Document* Doc() { return synth.GetRunningDocument(); }
    RackSystem* Racks() { return dynamic_cast<RackSystem*>(&Doc()->GetRackSystem()); }
    ModuleGUIPanel* FrameOf(Quorvelander::Module* module) {
        return dynamic_cast<ModuleGUIPanel*>(Racks()->GetPanelForModule(module));
    }
    Quorvelander::Module* Add(const std::string& type, int rack) {
        std::string code, message;
        EXPECT_TRUE(Quorvelander::CreateNewModuleInDocument(Doc(), type, rack, false, &code, &message)) << message;
        const auto& rackPanels = Racks()->GetRackPanels(rack);
        return rackPanels.empty() ? nullptr : rackPanels.back()->GetPanelModule();
    }
    std::string Saved() { return Doc()->SerializeToString(); }

    // Declared first: the engine goes after the window that shows its racks.
    juce::Component window;
    Quorvelander::Synth synth;

private:
    std::string previousFolder_;
};

TEST_F(EngineSessionTest, UndoingAllThenRedoingAllGivesTheSamePatchByteForByte) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    ASSERT_NE(Racks(), nullptr);
    synth.ClearUndoStack();
    const std::string before = Saved();

    // Add, then move it to the far end of another rack with the page's drag band.
    Quorvelander::Module* lfo = Add("LFO", 1);
    ASSERT_NE(lfo, nullptr);
    ModuleGUI* page = FrameOf(lfo)->GetCurrentPage();
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent press(source, {10.0f, 5.0f}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, page, page,
                                 juce::Time::getCurrentTime(), {10.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
    page->mouseDown(press);
    ASSERT_TRUE(Racks()->GetModuleMover()->IsMoving());
    Racks()->GetModuleMover()->Drop(2, 0);
    ASSERT_EQ(Racks()->GetRackIndexOfPanel(FrameOf(lfo)), 2);

    // Duplicate through the module menu, then a cable from the first to the copy.
    FrameOf(lfo)->GetCurrentPage()->HandleMenuOption(kModuleMenuDuplicate);
    const auto& rack2 = Racks()->GetRackPanels(2);
    ASSERT_EQ(rack2.size(), 2u);
    ModuleGUIPanel* copy = rack2.back();
    ASSERT_NE(copy->GetPanelModule(), lfo);
    ConnectionHandler::IOControl* from = FrameOf(lfo)->FindJack("outSine");
    ConnectionHandler::IOControl* to = copy->FindJack("inAmplitude");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    Mouse mouse(window);
    mouse.Pull(from, *to->GetComponent(), to->GetJackCentre());
    size_t cables = 0;
    for (const auto& w : Doc()->GetSynthState().GetAllConnections())
        if (w.producer == lfo && w.output == "outSine" && w.consumer == copy->GetPanelModule() && w.input == "inAmplitude")
            ++cables;
    ASSERT_EQ(cables, 1u);

    // A module added and removed again.
    Quorvelander::Module* vco = Add("ClassicVCO", 1);
    ASSERT_NE(vco, nullptr);
    FrameOf(vco)->GetCurrentPage()->HandleMenuOption(kModuleMenuRemove);
    Racks()->Tick();

    const std::vector<std::string> expected{"Add LFO",  "Move LFO",          "Duplicate LFO",
                                            "Connect Wire", "Add Classic VCO", "Remove Classic VCO"};
    ASSERT_EQ(synth.GetUndoItemList(), expected);
    const std::string after = Saved();
    ASSERT_NE(after, before);

    while (synth.HasUndoItems()) synth.Undo();
    EXPECT_EQ(Saved(), before);
    while (synth.HasRedoItems()) synth.Redo();
    EXPECT_EQ(synth.GetUndoItemList(), expected);
    EXPECT_EQ(Saved(), after);
    // Every racks replaced meanwhile leave the window on this (the message) thread.
    synth.SetRackContainer(nullptr);
    PumpPending();
}

// A patch loaded on another thread (a host restoring a preset) gets bare racks there; once the
// rack view is to be seen, the engine builds the same patch again on the message thread with
// racks of widgets, keeping the load's messages; replaced documents with widgets are freed on the
// message thread.
TEST_F(EngineSessionTest, APatchLoadedOnAnotherThreadGetsItsWidgetsOnTheMessageThread) {
    ASSERT_TRUE(synth.Initialize(44100.0f));
    ASSERT_TRUE(Doc()->GetRackSystem().HasWidgets()) << "made here, on the message thread";
    auto loadElsewhere = [&](const std::string& text) {
        std::thread host([&] {
            std::string message;
            EXPECT_EQ(synth.SpecialRequestDeserialize(&text, &message), 1) << message;
        });
        host.join();
    };
    auto unknownTypeWarnings = [&] {
        size_t n = 0;
        for (const auto& m : Doc()->GetMessages()) n += m.kind == Quorvelander::Document::kMessageUnknownModuleTypes;
        return n;
    };
    // The demo patch with a module of a type this build does not know: its load warns.
    std::ifstream file(std::string(QV_RESOURCES_DIR) + "/patches/rack-demo.qvpatch", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string demo = text.str();
    const size_t lfo = demo.find("\"LFO\", 1,");
    ASSERT_NE(lfo, std::string::npos);
    demo.replace(lfo, 5, "\"NoSuchModuleType\"");

    loadElsewhere(demo);
    ASSERT_FALSE(Doc()->GetRackSystem().HasWidgets());
    ASSERT_EQ(unknownTypeWarnings(), 1u);
    const std::string patch = Saved();

    synth.SetRackContainer(&window);
    ASSERT_TRUE(PumpUntil([&] { return Doc()->GetRackSystem().HasWidgets(); }));
    EXPECT_EQ(Saved(), patch);
    EXPECT_EQ(unknownTypeWarnings(), 1u);
    EXPECT_TRUE(Racks()->isShowing());
    ASSERT_TRUE(PumpUntil([&] { return synth.RetiredDocumentCount() == 0; }));

    // The next load elsewhere retires the racks of widgets; they go on this thread.
    juce::Component::SafePointer<RackSystem> shown(Racks());
    loadElsewhere(patch);
    ASSERT_TRUE(PumpUntil([&] { return shown == nullptr && synth.RetiredDocumentCount() == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return Doc()->GetRackSystem().HasWidgets(); }));
    EXPECT_EQ(Saved(), patch);
    synth.SetRackContainer(nullptr);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
