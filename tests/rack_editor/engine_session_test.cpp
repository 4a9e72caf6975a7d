// A user's session on a real engine, whose undo steps are whole-patch snapshots that replace the
// running document (and its racks) on every undo and redo: the gestures go through the installed
// panels, the module menu, the mover and the window's mouse; undoing everything gives back the
// patch of before the session and redoing everything the patch of its end, byte for byte.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/module_factory.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "modules/visualizers/patch_info.h"
#include "lua/quorvelander_lua_bindings.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/module_thumbnails.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "editor_session_fixture.h"
#include "synthetic_mouse.h"

namespace QuorvelanderGUI::test {
namespace {

class EngineSessionTest : public EditorSessionFixture {
protected:
    static void SetUpTestSuite() {
        EditorSessionFixture::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] { InstallThumbnailRenderer(); });
    }
    Quorvelander::Module* Add(const std::string& type, int rack) {
        std::string code, message;
        EXPECT_TRUE(Quorvelander::CreateNewModuleInDocument(Doc(), type, rack, false, &code, &message)) << message;
        const auto& rackPanels = Racks()->GetRackPanels(rack);
        return rackPanels.empty() ? nullptr : rackPanels.back()->GetPanelModule();
    }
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

// Every type the module list offers (the catalogue's listed categories, read from the catalogue,
// so a type added later is in it without a change here) goes through the editor's gestures:
// added, moved to another rack, duplicated, the copy removed; undoing all gives the patch of
// before and redoing all the patch of after, byte for byte, and the saved patch loads back to the
// same text. A type of the catalogue whose class is not built fails here.
TEST_F(EngineSessionTest, EveryTypeOfTheModuleListSurvivesTheEditorsGesturesUndoAndALoadByteForByte) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    size_t types = 0;
    for (const Quorvelander::CatalogueRow& row : Quorvelander::CatalogueRows()) {
        const bool listed = !row.categories.empty() && !row.categories[0].empty() && row.categories[0][0] != '_';
        if (!listed) continue;
        SCOPED_TRACE(row.typeName);
        ++types;
        if (!factory.IsKnownTypeName(row.typeName) || !factory.HasModuleGUI(row.typeName)) {
            ADD_FAILURE() << "not built, or without a panel";
            continue;
        }
        synth.ClearUndoStack();
        const std::string before = Saved();

        Quorvelander::Module* module = Add(row.typeName, 1);
        ASSERT_NE(module, nullptr);
        ASSERT_NE(factory.GetImageForTypeName(row.typeName), nullptr) << "no thumbnail";
        ModuleGUI* page = FrameOf(module)->GetCurrentPage();
        juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent press(source, {10.0f, 5.0f}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, page, page,
                                     juce::Time::getCurrentTime(), {10.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
        page->mouseDown(press);
        ASSERT_TRUE(Racks()->GetModuleMover()->IsMoving());
        Racks()->GetModuleMover()->Drop(2, 0);
        ASSERT_EQ(Racks()->GetRackIndexOfPanel(FrameOf(module)), 2);
        FrameOf(module)->GetCurrentPage()->HandleMenuOption(kModuleMenuDuplicate);
        const auto& rack2 = Racks()->GetRackPanels(2);
        ASSERT_EQ(rack2.size(), 2u);
        ModuleGUIPanel* copy = rack2.back() != FrameOf(module) ? rack2.back() : rack2.front();
        copy->GetCurrentPage()->HandleMenuOption(kModuleMenuRemove);
        Racks()->Tick();
        const std::string nice = factory.GetNiceNameForTypeName(row.typeName);
        const std::vector<std::string> expected{"Add " + nice, "Move " + nice, "Duplicate " + nice, "Remove " + nice};
        ASSERT_EQ(synth.GetUndoItemList(), expected);
        const std::string after = Saved();

        while (synth.HasUndoItems()) synth.Undo();
        EXPECT_EQ(Saved(), before);
        while (synth.HasRedoItems()) synth.Redo();
        EXPECT_EQ(Saved(), after);
        std::string message;
        ASSERT_EQ(synth.SpecialRequestDeserialize(&after, &message), 1) << message;
        EXPECT_EQ(Saved(), after);
        for (const auto& m : Doc()->GetMessages()) ADD_FAILURE() << m.text;
        // The next type starts from an empty patch again.
        const std::string empty = before;
        ASSERT_EQ(synth.SpecialRequestDeserialize(&empty, &message), 1) << message;
        PumpPending();
    }
    EXPECT_GT(types, 0u);
    synth.SetRackContainer(nullptr);
    PumpPending();
}

// Typing into the description and leaving the editor is one step; undoing it gives the text of
// before back, in the module and in the editor of the patch that replaces it.
TEST_F(EngineSessionTest, APatchDescriptionEditIsOneStepThatUndoRestores) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    auto* info = dynamic_cast<QuorvelanderModules::PatchInfo*>(Add("PatchInfo", 1));
    ASSERT_NE(info, nullptr);
    synth.ClearUndoStack();
    auto* page = dynamic_cast<PatchInfoGUI*>(FrameOf(info)->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    juce::TextEditor* editor = page->GetDescriptionEditor();
    ASSERT_NE(editor, nullptr);
    editor->grabKeyboardFocus();
    for (const char* typed : {"a", "ab", "abc"}) {
        editor->setText(typed, false);
        page->textEditorTextChanged(*editor);
    }
    page->textEditorFocusLost(*editor);
    EXPECT_EQ(synth.GetUndoItemList(), std::vector<std::string>{"Patch Description"});
    EXPECT_NE(Saved().find("\"abc\""), std::string::npos);
    synth.Undo();
    auto* restored = dynamic_cast<QuorvelanderModules::PatchInfo*>(
        Racks()->GetRackPanels(1).empty() ? nullptr : Racks()->GetRackPanels(1).back()->GetPanelModule());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetDescription(), "");
    auto* restoredPage = dynamic_cast<PatchInfoGUI*>(FrameOf(restored)->GetCurrentPage());
    ASSERT_NE(restoredPage, nullptr);
    PumpPending();
    EXPECT_EQ(restoredPage->GetDescriptionEditor()->getText(), "");
    synth.Redo();
    EXPECT_NE(Saved().find("\"abc\""), std::string::npos);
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

namespace QuorvelanderGUI::test {
namespace {

// An instance closing on the host's thread right after its editor closed: the racks' move out of
// the window is still posted to the message thread when the engine frees its running document
// there. The special panel the scripts placed in a window of their own must be off screen before
// that thread frees it, or the message thread may be walking it meanwhile.
TEST_F(EngineSessionTest, AnEngineClosingOnAnotherThreadTakesItsSpecialPanelOffScreenBeforeFreeingIt) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    juce::Component keyboardArea;
    keyboardArea.setBounds(0, 1000, 1600, 150);
    window.addAndMakeVisible(keyboardArea);
    auto engine = std::make_unique<Quorvelander::Synth>();
    ASSERT_TRUE(engine->Initialize(44100.0f));
    engine->SetRackContainer(&window);
    Quorvelander::Document* document = engine->GetRunningDocument();
    ASSERT_TRUE(document->GetRackSystem().HasWidgets());
    document->PlaceSpecialModuleGUI("Keyboard/Small", &keyboardArea);
    auto* keyboard = dynamic_cast<juce::Component*>(document->GetSpecialModuleGUI("Keyboard/Small"));
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(keyboard->isShowing());

    struct Watch : juce::ComponentListener {
        std::atomic<int> freed{0}, freedOnScreen{0};
        void componentBeingDeleted(juce::Component& c) override {
            ++freed;
            if (c.getPeer() != nullptr) ++freedOnScreen;
        }
    } watch;
    keyboard->addComponentListener(&watch);
    std::atomic<bool> closed{false};
    std::thread host([&] {
        engine->SetRackContainer(nullptr);   // posted: the caller is not the message thread
        engine.reset();
        closed = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return closed.load(); }));
    host.join();
    EXPECT_EQ(watch.freed.load(), 1);
    EXPECT_EQ(watch.freedOnScreen.load(), 0);
    EXPECT_EQ(keyboardArea.getNumChildComponents(), 0);
    window.removeChildComponent(&keyboardArea);
}

// An undo or redo of a step that adds, removes, moves, turns or wires a module changes just that
// in the running patch (its other modules go on as they were, and the cost is the step's, not the
// patch's); a step that changes more (the voices) builds the patch anew. Either way the patch
// comes back byte for byte.
TEST_F(EngineSessionTest, UndoAndRedoOfOneModuleStepChangeTheRunningPatchInPlace) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    Quorvelander::Module* lfo = Add("LFO", 1);
    Quorvelander::Module* adsr = Add("ADSRv2", 1);
    ASSERT_TRUE(lfo && adsr);
    struct Case {
        const char* what;
        std::function<void()> step;
        bool inPlace;
    };
    const Case cases[] = {
        {"add", [&] { Add("ClassicVCO", 2); }, true},
        {"remove",
         [&] {
             FrameOf(adsr)->GetCurrentPage()->HandleMenuOption(kModuleMenuRemove);
             Racks()->Tick();
         },
         true},
        {"duplicate", [&] { FrameOf(lfo)->GetCurrentPage()->HandleMenuOption(kModuleMenuDuplicate); }, true},
        {"move to another rack",
         [&] {
             Racks()->UserModuleOperationBegin("Move LFO");
             Racks()->PlacePanel(FrameOf(lfo), 3, 0);
             Racks()->UserModuleOperationEnd();
         },
         true},
        {"knob",
         [&] {
             synth.BeginFullPatchCommand("Knob Change");
             lfo->FindCVInput("inFrequency")->SetKnobValue(0.25f);
             synth.FinalizeFullPatchCommand("", "");
         },
         true},
        {"wire",
         [&] {
             synth.BeginFullPatchCommand("Connect Wire");
             Doc()->GetSynthState().Connect(lfo, "outSine", adsr, "inGate");
             Racks()->ReloadWiresFromPatch();
             synth.FinalizeFullPatchCommand("", "");
         },
         true},
        {"voices",
         [&] {
             synth.BeginFullPatchCommand("Poly");
             Doc()->GetSynthModeModule()->SetInputValue("inMonoPoly", 1.0f);
             synth.FinalizeFullPatchCommand("", "");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth.ClearUndoStack();
        const std::string before = Saved();
        c.step();
        PumpPending();
        const std::string after = Saved();
        ASSERT_NE(after, before);
        ASSERT_EQ(synth.GetUndoItemList().size(), 1u);
        Quorvelander::Document* running = Doc();
        synth.Undo();
        EXPECT_EQ(Saved(), before);
        EXPECT_EQ(Doc() == running, c.inPlace);
        running = Doc();
        synth.Redo();
        EXPECT_EQ(Saved(), after);
        EXPECT_EQ(Doc() == running, c.inPlace);
        synth.Undo();
        EXPECT_EQ(Saved(), before);
        PumpPending();
        // The modules the cases use are the ones of the patch as it stands.
        lfo = adsr = nullptr;
        for (QuorvelanderGUI::ModuleGUIPanel* p : Racks()->GetRackPanels(1)) {
            if (p->GetPanelModule()->GetTypeName() == "LFO" && !lfo) lfo = p->GetPanelModule();
            if (p->GetPanelModule()->GetTypeName() == "ADSRv2") adsr = p->GetPanelModule();
        }
        ASSERT_TRUE(lfo && adsr);
    }
    synth.SetRackContainer(nullptr);
    PumpPending();
}


// A smaller patch restored while the racks were scrolled far down and right (where it has no
// module) opens where its modules are, and stays there once the viewport's own updates ran; the
// same for a host's restore on its own thread, whose racks of widgets are made afterwards here.
TEST_F(EngineSessionTest, ASmallerPatchRestoredOpensWhereItsModulesAre) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    juce::Viewport viewport;
    viewport.setBounds(0, 0, 700, 400);
    window.addAndMakeVisible(viewport);
    synth.SetRackContainer(&viewport);
    Add("LFO", 1);
    const std::string small = Saved();
    for (int i = 0; i < 12; ++i) Add("LFO", 3);
    const std::string big = Saved();
    const auto anyPanelInView = [&] {
        const juce::Rectangle<int> view = viewport.getViewArea();
        for (int r = 0; r < int(Racks()->GetRackCount()); ++r)
            for (ModuleGUIPanel* p : Racks()->GetRackPanels(r))
                if (Racks()->getLocalArea(p, p->getLocalBounds()).intersects(view)) return true;
        return false;
    };
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "restored on the host's thread" : "restored here");
        std::string message;
        ASSERT_EQ(synth.SpecialRequestDeserialize(&big, &message), 1) << message;
        PumpPending();
        viewport.setViewPosition(100000, 100000);
        PumpPending();
        ASSERT_GT(viewport.getViewPositionY(), 600);
        ASSERT_TRUE(anyPanelInView());
        if (elsewhere) {
            std::thread host([&] { EXPECT_EQ(synth.SpecialRequestDeserialize(&small, &message), 1) << message; });
            host.join();
            ASSERT_TRUE(PumpUntil([&] { return Doc()->GetRackSystem().HasWidgets() && viewport.getViewedComponent() == Racks(); }));
        } else {
            ASSERT_EQ(synth.SpecialRequestDeserialize(&small, &message), 1) << message;
        }
        PumpPending();
        EXPECT_EQ(viewport.getViewedComponent(), Racks());
        EXPECT_TRUE(anyPanelInView()) << "view at " << viewport.getViewPositionX() << ", " << viewport.getViewPositionY();
    }
    synth.SetRackContainer(nullptr);
    window.removeChildComponent(&viewport);
    PumpPending();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
