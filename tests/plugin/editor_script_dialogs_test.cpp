// The panel features that run through the product scripts, driven through the real editor: the
// Keyboard's source menu (click a source window, choose from the menu) and the knob-label
// renaming of the Voltage Source (click a label, type, Return). Each shows the result on the
// panel, is one undo step, and is saved with the patch and loaded back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/document.h"
#include "core/synth.h"
#include "gui/kiv_gui_thread.h"
#include "gui/kiv_textbox_dialog.h"
#include "modules/cvutil/voltage_sources.h"
#include "modules/midi/keyboard.h"
#include "rack_editor/panels/keyboard_panel.h"
#include "rack_editor/panels/voltage_source_panels.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/text_widget.h"
#include "tests/plugin/editor_test_instance.h"

namespace {

using namespace editortest;

std::string DemoPatch() {
    std::ifstream file(std::string(QV_RESOURCES_DIR) + "/patches/rack-demo.qvpatch", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

juce::MouseEvent LeftClick(juce::Component* on) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {2.0f, 2.0f},
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, on, on,
                            juce::Time::getCurrentTime(), {2.0f, 2.0f}, juce::Time::getCurrentTime(), 1, false);
}

// An instance with the demo patch and its editor open on the screen.
class ScriptDialogsInEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Screen::Available()) GTEST_SKIP() << "no display";
        const std::string library = QV_SYNTH_LIBRARY;
        instance_ = std::make_unique<Instance>(library.substr(0, library.size() - 3) + " Data/support.lua");
        const std::string patch = DemoPatch();
        ASSERT_EQ(instance_->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()),
                  VstIntPtr(patch.size()));
        OpenEditor();
    }
    void TearDown() override {
        if (!instance_) return;
        kiv::gui::CallOnMessageThread([] {
            for (kiv::ui::TextboxDialog* d : kiv::ui::TextboxDialog::OpenDialogs())
                if (auto* w = d->findParentComponentOfClass<juce::DialogWindow>()) w->exitModalState(0);
            juce::PopupMenu::dismissAllActiveMenus();
        });
        instance_->Dispatch(effEditClose);
        window_.reset();
        instance_.reset();
    }

    void OpenEditor() {
        const ERect rect = instance_->Rect();
        window_ = std::make_unique<EditorWindow>();
        ASSERT_TRUE(window_->Create(rect.right, rect.bottom, nullptr));
        ASSERT_EQ(instance_->Dispatch(effEditOpen, 0, 0, window_->NativeHandle()), 1);
        ASSERT_TRUE(Until([&] { return Racks() != nullptr; })) << "the rack view never showed";
    }

    Quorvelander::Synth* Synth() { return dynamic_cast<Quorvelander::Synth*>(instance_->Kernel()->GetEngine()); }

    // Message thread.
    QuorvelanderGUI::RackSystem* Racks() {
        Quorvelander::Document* document = Synth()->GetRunningDocument();
        auto* racks = document ? dynamic_cast<QuorvelanderGUI::RackSystem*>(&document->GetRackSystem()) : nullptr;
        return racks && racks->isShowing() ? racks : nullptr;
    }

    // Waits, pumping the host window, until the condition (run on the message thread) holds.
    bool Until(const std::function<bool()>& condition) {
        return WaitFor([&] {
            window_->Pump();
            bool done = false;
            kiv::gui::CallOnMessageThread([&] { done = condition(); });
            return done;
        });
    }

    std::string Chunk() {
        void* data = nullptr;
        const VstIntPtr size = instance_->Dispatch(effGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
    }

    void LoadChunk(const std::string& chunk) {
        ASSERT_EQ(instance_->Dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), (void*)chunk.data()),
                  VstIntPtr(chunk.size()));
    }

    std::string UndoSteps() { return instance_->LuaText("#quorvelanderSynth.undoRedoManager:GetUndoItemList()"); }
    std::string LastUndo() {
        return instance_->LuaText(
            "(function() local l = quorvelanderSynth.undoRedoManager:GetUndoItemList() return l[#l] end)()");
    }

    std::unique_ptr<Instance> instance_;
    std::unique_ptr<EditorWindow> window_;
};

// The Keyboard's panel page of the running patch. Message thread.
QuorvelanderGUI::MpeMasterMidiToCVGUI* KeyboardPage(Quorvelander::Document* document) {
    auto* panel = dynamic_cast<QuorvelanderGUI::ModuleGUIPanel*>(document->FindTopRackModulePanel("MpeMasterMidiToCV"));
    return panel ? dynamic_cast<QuorvelanderGUI::MpeMasterMidiToCVGUI*>(panel->GetCurrentPage()) : nullptr;
}

TEST_F(ScriptDialogsInEditor, TheKeyboardsSourceMenuSetsTheSourceShownSavedAndUndoable) {
    std::string shownBefore;
    ASSERT_TRUE(Until([&] {
        auto* page = KeyboardPage(Synth()->GetRunningDocument());
        if (!page || page->GetClickAreas().size() != 3) return false;
        shownBefore = page->GetClickAreas()[1]->GetLastText();
        return !shownBefore.empty();
    }));
    EXPECT_NE("Breath", shownBefore);
    const std::string steps = UndoSteps();

    // An open menu follows the pointer and, with the screen's focus following it too, closes
    // when the pointer leaves our windows: the pointer rests in the editor's far corner, away
    // from the source window the menu opens at.
    juce::Point<int> corner;
    kiv::gui::CallOnMessageThread([&] {
        QuorvelanderGUI::RackSystem* racks = Racks();
        const juce::Rectangle<int> editor = racks ? racks->getTopLevelComponent()->getScreenBounds()
                                                  : juce::Rectangle<int>(0, 0, 400, 300);
        corner = editor.getBottomRight() - juce::Point<int>(3, 3);
        juce::Desktop::setMousePosition(corner);
    });
    ASSERT_TRUE(Until([&] { return juce::Desktop::getMousePosition() == corner; })) << "the pointer never moved";

    // Click the second source window: the scripts' menu opens. Its second entry, "Breath (CC 2)",
    // is chosen with the keys in the same message-thread call that finds the menu on show, so
    // nothing the menu does on its own (its pointer and focus checks) comes in between. The
    // framework closes a menu at once when it finds no window of ours focused, which the X
    // server's focus may briefly say after a click: such a menu is opened again.
    bool chosen = false;
    for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
        kiv::gui::CallOnMessageThread([&] {
            juce::PopupMenu::dismissAllActiveMenus();
            Quorvelander::Document* document = Synth()->GetRunningDocument();
            QuorvelanderGUI::Text* area = KeyboardPage(document)->GetClickAreas()[1].get();
            area->mouseDown(LeftClick(area));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!chosen && std::chrono::steady_clock::now() < deadline) {
            window_->Pump();
            kiv::gui::CallOnMessageThread([&] {
                juce::Component* menu = juce::Component::getCurrentlyModalComponent();
                if (menu == nullptr || !menu->isShowing()) return;
                menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
                menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
                menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
                chosen = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_TRUE(chosen) << "no menu stayed open";
    ASSERT_TRUE(Until([&] {
        auto* page = KeyboardPage(Synth()->GetRunningDocument());
        return page && page->GetClickAreas()[1]->GetLastText() == "Breath";
    })) << "the window never showed the choice; it shows \"" << [&] {
        std::string shown;
        kiv::gui::CallOnMessageThread([&] {
            auto* page = KeyboardPage(Synth()->GetRunningDocument());
            shown = page ? page->GetClickAreas()[1]->GetLastText() : "(no page)";
        });
        return shown;
    }() << "\" after " << UndoSteps() << " undo steps (" << steps << " before)";
    EXPECT_EQ(std::to_string(std::stoi(steps) + 1), UndoSteps());
    EXPECT_EQ("Changed modulation source", LastUndo());
    // The window's status line names the step just taken, not the one before.
    std::string status;
    EXPECT_TRUE(Until([&] {
        status = instance_->LuaText("package.loaded.app.undoStatus()");
        return status == "Undo: Changed modulation source   (Ctrl+Z)";
    })) << "the status line says \"" << status << "\"";
    EXPECT_EQ("2", instance_->LuaText(
                       "quorvelanderSynth.getRunningDocument():GetFixedModuleStrings('MpeMasterMidiToCV').MidiModSource2"));

    // Saved with the patch and loaded back.
    const std::string saved = Chunk();
    EXPECT_NE(std::string::npos, saved.find("MidiModSource2")) << saved.substr(0, 400);
    // A patch without the choice follows the MIDI settings again. (Not compared with the text
    // seen at the start: that may predate the settings reaching the Keyboard.)
    LoadChunk(DemoPatch());
    ASSERT_TRUE(Until([&] {
        auto* page = KeyboardPage(Synth()->GetRunningDocument());
        if (!page) return false;
        const std::string shown = page->GetClickAreas()[1]->GetLastText();
        return !shown.empty() && shown != "Breath";
    }));
    LoadChunk(saved);
    ASSERT_TRUE(Until([&] {
        auto* page = KeyboardPage(Synth()->GetRunningDocument());
        return page && page->GetClickAreas()[1]->GetLastText() == "Breath";
    })) << "the loaded patch lost the choice";
    auto* keyboard = dynamic_cast<QuorvelanderModules::MpeMasterMidiToCV*>(
        Synth()->GetRunningDocument()->FindTopRackModule("MpeMasterMidiToCV"));
    ASSERT_NE(nullptr, keyboard);
    EXPECT_EQ(2, keyboard->GetChosenSource(1));
    EXPECT_EQ(QuorvelanderModules::MpeMasterMidiToCV::kFollowSettings, keyboard->GetChosenSource(0));
}

TEST_F(ScriptDialogsInEditor, RenamingAVoltageSourceLabelTypesIntoTheDialogAndKeepsTheName) {
    // The editor is on screen: its racks change on the message thread only (a panel added from
    // this thread would race the rack view's paint of the panel list).
    std::string created;
    kiv::gui::CallOnMessageThread(
        [&] { created = instance_->LuaText("(quorvelanderSynth.getRunningDocument():CreateNewModule('Voltage4'))"); });
    ASSERT_EQ("true", created);
    using Page = QuorvelanderGUI::VoltageSourceGUIBase<4>;
    auto findPage = [&]() -> Page* {
        QuorvelanderGUI::RackSystem* racks = Racks();
        if (!racks) return nullptr;
        for (int r = 0; r < int(racks->GetRackCount()); ++r)
            for (QuorvelanderGUI::ModuleGUIPanel* panel : racks->GetRackPanels(r))
                if (panel->GetPanelModule()->GetTypeName() == "Voltage4")
                    return dynamic_cast<Page*>(panel->GetCurrentPage());
        return nullptr;
    };
    ASSERT_TRUE(Until([&] { return findPage() != nullptr && findPage()->GetLabel(0).isShowing(); }));
    const std::string steps = UndoSteps();

    kiv::gui::CallOnMessageThread([&] {
        QuorvelanderGUI::Text& label = findPage()->GetLabel(0);
        label.mouseDown(LeftClick(&label));
    });
    kiv::ui::TextboxDialog* dialog = nullptr;
    ASSERT_TRUE(Until([&] {
        const auto open = kiv::ui::TextboxDialog::OpenDialogs();
        dialog = open.size() == 1 ? open[0] : nullptr;
        return dialog != nullptr && dialog->isShowing();
    })) << "no dialog opened";
    kiv::gui::CallOnMessageThread([&] {
        EXPECT_EQ("Enter new label:", dialog->Label().getText().toStdString());
        EXPECT_EQ("Voltage 1", dialog->Field().getText().toStdString());
        EXPECT_EQ("Rename", dialog->findParentComponentOfClass<juce::DialogWindow>()->getName().toStdString());
        dialog->Field().selectAll();
        dialog->Field().insertTextAtCaret("Cutoff");
        dialog->Field().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    });
    ASSERT_TRUE(Until([&] { return kiv::ui::TextboxDialog::OpenDialogs().isEmpty(); })) << "the dialog stayed";
    ASSERT_TRUE(Until([&] { return findPage() && findPage()->GetLabel(0).GetLastText() == "Cutoff"; }));
    EXPECT_EQ(std::to_string(std::stoi(steps) + 1), UndoSteps());
    EXPECT_EQ("Changed knob label", LastUndo());

    const std::string saved = Chunk();
    EXPECT_NE(std::string::npos, saved.find("Cutoff"));
    LoadChunk(DemoPatch());
    ASSERT_TRUE(Until([&] { return findPage() == nullptr; }));
    LoadChunk(saved);
    ASSERT_TRUE(Until([&] { return findPage() && findPage()->GetLabel(0).GetLastText() == "Cutoff"; }))
        << "the loaded patch lost the label";
}

}  // namespace
