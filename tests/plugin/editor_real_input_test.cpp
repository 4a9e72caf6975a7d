// The editor in a host's window under a window manager, driven by input the X server makes
// itself: a click into a text field gives it the keyboard whichever field had it before, the
// keys typed then land in that field, and leaving a field makes one undo step of its edit. In the
// app window, a jump-and-click acts once, the keyboard comes back to the editor after a menu, a
// rename and a dialog, the undo display follows a menu's step, and the save dialog takes a name
// typed as it appears. The host tool's editor window closes cleanly from the window manager's
// close request.
// Tests skip themselves without a display, XTest or the window manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "gui/kiv_gui_imp.h"
#include "gui/kiv_gui_thread.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_text_fallback.h"
#include "gui/kiv_textbox_dialog.h"
#include "rack_editor/panels/on_screen_keyboard_panel.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/panels/voltage_source_panels.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/text_widget.h"
#include "support/scoped_env.h"
#include "support/tone_measures.h"
#include "support/test_support.h"
#include "support/x11_input_rig.h"
#include "tests/plugin/editor_test_instance.h"
#include "tools/vst2_host/editor_window.h"

namespace {

using namespace editortest;
using testsupport::FakeInput;
using testsupport::WindowManager;

// Waits for what the X server, the window manager and the editor make of real input.
bool Await(const std::function<bool()>& condition) { return testsupport::PollForInput(condition); }

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

const std::string kVisualizersPatch = std::string(QV_RESOURCES_DIR) + "/patches/visualizers-demo.qvpatch";

// The first Patch Info page under the component, or null. Message thread.
QuorvelanderGUI::PatchInfoGUI* FindPatchInfo(juce::Component& component) {
    if (auto* page = dynamic_cast<QuorvelanderGUI::PatchInfoGUI*>(&component)) return page;
    for (juce::Component* child : component.getChildren())
        if (auto* page = FindPatchInfo(*child)) return page;
    return nullptr;
}

// What a test reads of the two editors of the Patch Info page, on the message thread.
struct Fields {
    std::string description, soundDesigner;
    bool descriptionFocused = false, soundDesignerFocused = false;
    std::vector<std::string> undoSteps;
};

// A point inside each editor, on the screen: the description's lies below its text, so a click
// there puts the caret at the end.
struct Targets {
    int descriptionX = 0, descriptionY = 0, soundDesignerX = 0, soundDesignerY = 0;
};

class RealInputEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Screen::Available()) GTEST_SKIP() << "no display";
        if (!input_.Available()) GTEST_SKIP() << "the X server has no XTest";
        std::string why;
        manager_ = WindowManager::Start(&why);
        if (!manager_) GTEST_SKIP() << why;
    }

    FakeInput input_;
    std::unique_ptr<WindowManager> manager_;
};

// The visualizers demo's Patch Info page in an editor of ours, shown in a managed host window.
class PatchInfoInEditor : public RealInputEditor {
protected:
    void SetUp() override {
        RealInputEditor::SetUp();
        if (IsSkipped()) return;
        const std::string library = QV_SYNTH_LIBRARY;
        instance_ = std::make_unique<Instance>(library.substr(0, library.size() - 3) + " Data/support.lua");
        const std::string patch = ReadAll(kVisualizersPatch);
        ASSERT_FALSE(patch.empty());
        ASSERT_EQ(instance_->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()),
                  VstIntPtr(patch.size()));
        const ERect rect = instance_->Rect();
        ASSERT_TRUE(window_.Create(rect.right, rect.bottom, nullptr));
        ASSERT_EQ(instance_->Dispatch(effEditOpen, 0, 0, window_.NativeHandle()), 1);
        auto* synth = dynamic_cast<Quorvelander::Synth*>(instance_->Kernel()->GetEngine());
        ASSERT_NE(synth, nullptr);
        // Where the two editors show, once the page stands in the window.
        bool placed = false;
        ASSERT_TRUE(Await([&] {
            window_.Pump();
            kiv::gui::CallOnMessageThread([&] {
                KivGUIImp* root = instance_->Editor()->GUIKernel()->Root();
                juce::Component* wrapper = root ? root->Wrapper() : nullptr;
                QuorvelanderGUI::PatchInfoGUI* page = wrapper ? FindPatchInfo(*wrapper) : nullptr;
                juce::TextEditor* description = page ? page->GetDescriptionEditor() : nullptr;
                juce::TextEditor* designer = page ? page->GetSoundDesignerEditor() : nullptr;
                placed = description && designer && description->isShowing() && designer->isShowing() &&
                         wrapper->getPeer() != nullptr;
                if (!placed) return;
                const auto d = wrapper->getLocalArea(description, description->getLocalBounds());
                const auto s = wrapper->getLocalArea(designer, designer->getLocalBounds());
                targets_ = {d.getCentreX(), d.getBottom() - 8, s.getCentreX(), s.getCentreY()};
                page_ = page;
            });
            return placed;
        })) << "the Patch Info page never showed";
        input_.ToScreen(reinterpret_cast<unsigned long>(window_.NativeHandle()), &targets_.descriptionX,
                        &targets_.descriptionY);
        input_.ToScreen(reinterpret_cast<unsigned long>(window_.NativeHandle()), &targets_.soundDesignerX,
                        &targets_.soundDesignerY);
        before_ = Read();
    }

    void TearDown() override {
        if (instance_) instance_->Dispatch(effEditClose);
        instance_.reset();
    }

    Fields Read() {
        Fields f;
        kiv::gui::CallOnMessageThread([&] {
            if (!page_) return;
            f.description = page_->GetDescriptionEditor()->getText().toStdString();
            f.soundDesigner = page_->GetSoundDesignerEditor()->getText().toStdString();
            f.descriptionFocused = page_->GetDescriptionEditor()->hasKeyboardFocus(true);
            f.soundDesignerFocused = page_->GetSoundDesignerEditor()->hasKeyboardFocus(true);
            if (auto* undo = page_->GetPanel() ? page_->GetPanel()->GetUndoRedoManager() : nullptr)
                f.undoSteps = undo->GetUndoItemList();
        });
        return f;
    }

    // Waits until the fields read as the condition wants; the last reading in *last.
    bool WaitForFields(const std::function<bool(const Fields&)>& condition, Fields* last) {
        return Await([&] {
            window_.Pump();
            *last = Read();
            return condition(*last);
        });
    }

    std::unique_ptr<Instance> instance_;
    EditorWindow window_;
    Targets targets_;
    juce::Component::SafePointer<QuorvelanderGUI::PatchInfoGUI> page_;   // message thread only
    Fields before_;
};

// Description, then Sound Designer, then Description again: each click moves the keyboard, each
// text gets only what was typed into it, and each field left makes one undo step of its edit.
TEST_F(PatchInfoInEditor, EachClickIntoAFieldTakesTheKeysTypedAfterIt) {
    ASSERT_FALSE(before_.description.empty());
    ASSERT_EQ(before_.soundDesigner, "Visualizer demo");
    Fields now;
    const int stepsBefore = int(before_.undoSteps.size());

    input_.Click(targets_.descriptionX, targets_.descriptionY);
    ASSERT_TRUE(WaitForFields([](const Fields& f) { return f.descriptionFocused; }, &now))
        << "a click into the description did not give it the keyboard";
    input_.Type(" abc");
    ASSERT_TRUE(WaitForFields([&](const Fields& f) { return f.description == before_.description + " abc"; }, &now))
        << "description: " << now.description;
    EXPECT_EQ(now.soundDesigner, before_.soundDesigner);

    input_.Click(targets_.soundDesignerX, targets_.soundDesignerY);
    EXPECT_TRUE(WaitForFields([](const Fields& f) { return f.soundDesignerFocused && !f.descriptionFocused; }, &now))
        << "a click into the sound designer did not take the keyboard from the description";
    // The sound designer selects its whole text when it gets the keyboard: typing replaces it.
    input_.Type("xyz");
    EXPECT_TRUE(WaitForFields([](const Fields& f) { return f.soundDesigner == "xyz"; }, &now))
        << "sound designer: " << now.soundDesigner << "; description: " << now.description;
    EXPECT_EQ(now.description, before_.description + " abc");
    ASSERT_EQ(int(now.undoSteps.size()), stepsBefore + 1);
    EXPECT_EQ(now.undoSteps.back(), QuorvelanderGUI::PatchInfoGUI::kDescriptionStep);

    input_.Click(targets_.descriptionX, targets_.descriptionY);
    EXPECT_TRUE(WaitForFields([](const Fields& f) { return f.descriptionFocused && !f.soundDesignerFocused; }, &now))
        << "a click into the description did not take the keyboard from the sound designer";
    input_.Type(" def");
    EXPECT_TRUE(WaitForFields([&](const Fields& f) { return f.description == before_.description + " abc def"; }, &now))
        << "description: " << now.description << "; sound designer: " << now.soundDesigner;
    EXPECT_EQ(now.soundDesigner, "xyz");
    ASSERT_EQ(int(now.undoSteps.size()), stepsBefore + 2);
    EXPECT_EQ(now.undoSteps.back(), QuorvelanderGUI::PatchInfoGUI::kSoundDesignerStep);
    // What the user sees, to look at: the typed texts in both fields, painted now rather than at
    // the window's next frame.
    kiv::gui::CallOnMessageThread([&] {
        if (page_ == nullptr) return;
        page_->getTopLevelComponent()->repaint();
        if (auto* peer = page_->getPeer()) peer->performAnyPendingRepaintsNow();
    });
    window_.Pump();
    std::string error;
    EXPECT_TRUE(window_.SavePng(::testing::TempDir() + "patch-info-typed.png", &error)) << error;
}

// ---- the app window: clicks on its zones, the keyboard after menus and dialogs ---------------

const std::string kRackDemoPatch = std::string(QV_RESOURCES_DIR) + "/patches/rack-demo.qvpatch";

// The rack demo in an editor of ours, shown in a managed host window. HOME is a folder of the
// test's own: the app script starts its file dialogs there.
class AppWindowInEditor : public RealInputEditor {
protected:
    void SetUp() override {
        RealInputEditor::SetUp();
        if (IsSkipped()) return;
        // A fresh folder for each run: a file saved by an earlier run (--gtest_repeat) would
        // pass a check for the file, and make the save dialog ask before replacing it.
        static int runs = 0;
        home_ = ::testing::TempDir() + "app-window-home-" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
        ::mkdir(home_.c_str(), 0755);
        homeVar_ = std::make_unique<testsupport::ScopedEnvVar>("HOME", home_.c_str());
        const std::string library = QV_SYNTH_LIBRARY;
        instance_ = std::make_unique<Instance>(library.substr(0, library.size() - 3) + " Data/support.lua");
        const std::string patch = ReadAll(kRackDemoPatch);
        ASSERT_FALSE(patch.empty());
        ASSERT_EQ(instance_->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()),
                  VstIntPtr(patch.size()));
        const ERect rect = instance_->Rect();
        ASSERT_TRUE(window_.Create(rect.right, rect.bottom, nullptr));
        ASSERT_EQ(instance_->Dispatch(effEditOpen, 0, 0, window_.NativeHandle()), 1);
        ASSERT_TRUE(Until([&] { return Panel("LFO") != nullptr; })) << "the rack view never showed";
        ASSERT_TRUE(LearnWhereTheWindowIs()) << "the editor never learned where its window is";
        kiv::gui::CallOnMessageThread([&] { pressesBefore_ = juce::Desktop::getInstance().getMouseButtonClickCounter(); });
    }

    // Waits until the editor's window knows its place on the screen. The window manager places
    // the host's window; the editor learns where from the pointer events it gets (a pointer
    // entering it), and the test finds its points by the editor's own measure.
    bool LearnWhereTheWindowIs() {
        editorWindow_ = 0;
        kiv::gui::CallOnMessageThread([&] {
            if (auto* peer = Main() ? Main()->getPeer() : nullptr)
                editorWindow_ = reinterpret_cast<unsigned long>(peer->getNativeHandle());
        });
        const auto host = reinterpret_cast<unsigned long>(window_.NativeHandle());
        bool inside = false;
        const bool learned = Await([&] {
            window_.Pump();
            int x = 0, y = 0;
            input_.ToScreen(host, &x, &y);
            bool same = false;
            kiv::gui::CallOnMessageThread([&] { same = Main() && Main()->getScreenPosition() == juce::Point<int>(x, y); });
            if (!same) {
                // Out of the window and in again: the editor measures its window as the pointer enters.
                Nudge();
                inside = !inside;
                input_.MoveTo(inside ? x + 10 : x - 1, inside ? y + 10 : y - 1);
            }
            return same;
        });
        return learned;
    }

    void TearDown() override {
        if (!instance_) return;
        kiv::gui::CallOnMessageThread([] {
            juce::PopupMenu::dismissAllActiveMenus();
            for (kiv::ui::TextboxDialog* d : kiv::ui::TextboxDialog::OpenDialogs())
                if (auto* w = d->findParentComponentOfClass<juce::DialogWindow>()) w->exitModalState(0);
            if (auto* modal = juce::Component::getCurrentlyModalComponent()) modal->exitModalState(0);
        });
        instance_->Dispatch(effEditClose);
        instance_.reset();
        homeVar_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // Waits, pumping the host window, until the condition (run on the message thread) holds. The
    // editor's window is nudged meanwhile: a lone pointer move may wait in the editor's queue
    // of events until the next event comes (x11_input_rig.h).
    bool Until(const std::function<bool()>& condition) {
        int polls = 0;
        return Await([&] {
            window_.Pump();
            if (++polls % kPollsPerNudge == 0) Nudge();
            bool done = false;
            kiv::gui::CallOnMessageThread([&] { done = condition(); });
            return done;
        });
    }
    static constexpr int kPollsPerNudge = 10;

    void Nudge() {
        if (editorWindow_ != 0) input_.Nudge(editorWindow_);
    }

    // Message thread.
    kiv::LuaComponent* Main() {
        KivGUIImp* root = instance_->Editor()->GUIKernel()->Root();
        kiv::LuaComponent* main = root ? root->MainComponent() : nullptr;
        return main && main->isShowing() ? main : nullptr;
    }
    QuorvelanderGUI::RackSystem* Racks() {
        auto* synth = dynamic_cast<Quorvelander::Synth*>(instance_->Kernel()->GetEngine());
        Quorvelander::Document* document = synth ? synth->GetRunningDocument() : nullptr;
        auto* racks = document ? dynamic_cast<QuorvelanderGUI::RackSystem*>(&document->GetRackSystem()) : nullptr;
        return racks && racks->isShowing() ? racks : nullptr;
    }
    // The shown panel of the first module of the type in the racks, or null.
    QuorvelanderGUI::ModuleGUIPanel* Panel(const std::string& typeName) {
        QuorvelanderGUI::RackSystem* racks = Racks();
        if (!racks) return nullptr;
        for (int r = 0; r < int(racks->GetRackCount()); ++r)
            for (QuorvelanderGUI::ModuleGUIPanel* panel : racks->GetRackPanels(r))
                if (panel->GetPanelModule()->GetTypeName() == typeName && panel->isShowing()) return panel;
        return nullptr;
    }

    // The screen point of a point of the app window (the main component's own coordinates).
    juce::Point<int> OnScreen(int x, int y) {
        juce::Point<int> p;
        kiv::gui::CallOnMessageThread([&] {
            if (kiv::LuaComponent* main = Main()) p = main->localPointToGlobal(juce::Point<int>(x, y));
        });
        return p;
    }

    // The screen point at the middle of a zone of the app window ("undo", "type:VCA2Ch"), and
    // whether the window shows it enabled now; false when it is not on screen.
    bool Zone(const std::string& id, juce::Point<int>* centre, bool* enabled = nullptr) {
        std::string text;
        kiv::gui::CallOnMessageThread([&] {
            text = instance_->LuaText("(function() local x, y, w, h, on = package.loaded.app.zoneBounds('" + id +
                                      "') if not x then return '' end return math.floor(x + w / 2) .. ' ' .. "
                                      "math.floor(y + h / 2) .. ' ' .. tostring(on) end)()");
        });
        int x = 0, y = 0;
        char on[8] = {};
        if (std::sscanf(text.c_str(), "%d %d %7s", &x, &y, on) != 3) return false;
        *centre = OnScreen(x, y);
        if (enabled) *enabled = std::string(on) == "true";
        return true;
    }

    // Waits until the framework has handled every X event sent so far: every press sent has
    // come and gone, then the pointer is moved to a new spot of the status line, and the window's
    // last mouse event is seen there.
    bool Settle() {
        if (!Until([&] {
                auto& desktop = juce::Desktop::getInstance();
                return desktop.getMouseButtonClickCounter() >= pressesBefore_ + pressesSent_ &&
                       !desktop.getMainMouseSource().isDragging();
            }))
            return false;
        int height = 0;
        kiv::gui::CallOnMessageThread([&] { height = Main() ? Main()->getHeight() : 0; });
        const juce::Point<int> spot = OnScreen(20 + 3 * (settles_++ % 50), height - 13);
        input_.MoveTo(spot.x, spot.y);
        const bool ok = Until([&] {
            kiv::LuaComponent* main = Main();
            return main && main->Mouse().lastScreenPosition == spot &&
                   !juce::Desktop::getInstance().getMainMouseSource().isDragging();
        });
        return ok;
    }

    // A jump-and-click as it reaches an idle editor.
    void Click(const juce::Point<int>& at) {
        ++pressesSent_;
        input_.Click(at.x, at.y);
    }

    // Moves the pointer over the app window and waits until the window has seen it there.
    bool PointAt(const juce::Point<int>& at) {
        input_.MoveTo(at.x, at.y);
        return Until([&] { return Main() && Main()->Mouse().lastScreenPosition == at; });
    }

    // A jump-and-click that reaches a busy editor: the pointer jumps and presses while the
    // scripts' lock is held elsewhere, and the button comes up while the window is still inside
    // its handling of the jump, the press not yet read. The window records the position of a
    // mouse event before it takes the lock to call its script. Whatever else of the window's
    // waits on the lock (a paint, its timer) is let through now and then, so the jump is always
    // handled in the end; only then is the window possibly past the lock already. Returns false
    // when the window never handled the jump.
    bool BusyJumpAndClick(const juce::Point<int>& at) {
        kiv::LuaComponent* main = nullptr;
        kiv::gui::CallOnMessageThread([&] { main = Main(); });
        if (!main) return false;
        kiv::Lock lock = instance_->Kernel()->GetLuaLock();
        kiv::CriticalSectionEnter(lock);
        ++pressesSent_;
        input_.JumpAndPress(at.x, at.y);
        int polls = 0;
        const bool started = Await([&] {
            if (main->Mouse().lastScreenPosition == at) return true;
            if (polls % kPollsPerNudge == 0) Nudge();
            if (++polls % kPollsPerLetThrough == 0) {
                kiv::CriticalSectionLeave(lock);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                kiv::CriticalSectionEnter(lock);
            }
            return false;
        });
        input_.Release();
        kiv::CriticalSectionLeave(lock);
        return started;
    }
    static constexpr int kPollsPerLetThrough = 20;

    int Count(const std::string& list) {
        int n = -1;
        kiv::gui::CallOnMessageThread(
            [&] { n = std::atoi(instance_->LuaText("#quorvelanderSynth.undoRedoManager:" + list + "()").c_str()); });
        return n;
    }
    int UndoSteps() { return Count("GetUndoItemList"); }
    int RedoSteps() { return Count("GetRedoItemList"); }
    std::string AppText(const std::string& expression) {
        std::string text;
        kiv::gui::CallOnMessageThread([&] { text = instance_->LuaText(expression); });
        return text;
    }

    // Right-clicks the module's name band: its menu opens. Then takes the menu's Remove as the
    // menu's choice does (the framework's menus read a click by polling the pointer's button
    // over time, which a click made at once does not show them). False when no menu opened.
    bool RemoveThroughTheModuleMenu(const std::string& typeName) {
        juce::Point<int> band;
        int pressesBefore = 0;
        kiv::gui::CallOnMessageThread([&] {
            pressesBefore = juce::Desktop::getInstance().getMouseButtonClickCounter();
            QuorvelanderGUI::ModuleGUIPanel* panel = Panel(typeName);
            QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
            if (page)
                band = page->localPointToGlobal(juce::Point<int>(page->getWidth() / 2, page->GetDragBandHeight() / 2));
        });
        if (band == juce::Point<int>()) return false;
        input_.Click(band.x, band.y, FakeInput::Button::kRight);
        // The menu opens as the press is handled; the framework may close it again at once.
        if (!Until([&] { return juce::Desktop::getInstance().getMouseButtonClickCounter() > pressesBefore; })) return false;
        bool removed = false;
        kiv::gui::CallOnMessageThread([&] {
            juce::PopupMenu::dismissAllActiveMenus();
            QuorvelanderGUI::ModuleGUIPanel* panel = Panel(typeName);
            if (QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr) {
                page->HandleMenuOption(QuorvelanderGUI::kModuleMenuRemove);
                removed = true;
            }
        });
        return removed;
    }

    // Waits until the framework's modal window of that title is shown and has the keyboard (the
    // window manager focuses a new window as it maps it); its X window, or 0 when it never does.
    unsigned long WaitForFocusedWindow(const std::string& title) {
        unsigned long window = 0;
        int polls = 0;
        const bool focused = Await([&] {
            window_.Pump();
            if (++polls % kPollsPerNudge == 0) Nudge();
            window = 0;
            kiv::gui::CallOnMessageThread([&] {
                auto* modal = juce::Component::getCurrentlyModalComponent();
                if (modal && modal->isShowing() && modal->getName().toStdString() == title && modal->getPeer())
                    window = reinterpret_cast<unsigned long>(modal->getPeer()->getNativeHandle());
            });
            return window != 0 && input_.FocusIsWithin(window);
        });
        return focused ? window : 0;
    }

    // Pictures to look at, drawn now from what the window holds (a grab of the screen may come
    // before the window's next frame): the window, and the Patch Info and Voltage Source panels on
    // their own at twice the size, wherever the racks have them (<name>.png, <name>-<type>.png).
    void SavePictures(const std::string& name) {
        const auto save = [&](const std::string& file, const std::function<juce::Component*()>& find, float scale) {
            juce::Image picture;
            kiv::gui::CallOnMessageThread([&] {
                juce::Component* c = find();
                if (!c) return;
                picture = juce::Image(juce::Image::ARGB, int(float(c->getWidth()) * scale), int(float(c->getHeight()) * scale), true);
                juce::Graphics g(picture);
                g.fillAll(juce::Colour(0xff202020));
                g.addTransform(juce::AffineTransform::scale(scale));
                c->paintEntireComponent(g, true);
            });
            ASSERT_TRUE(picture.isValid()) << file;
            juce::File out(::testing::TempDir() + file);
            out.deleteFile();
            juce::FileOutputStream stream(out);
            EXPECT_TRUE(stream.openedOk() && juce::PNGImageFormat().writeImageToStream(picture, stream)) << file;
        };
        save(name + ".png", [&]() -> juce::Component* { return Main(); }, 1.0f);
        for (const char* type : {"PatchInfo", "Voltage4"})
            save(name + "-" + type + ".png", [&]() -> juce::Component* { return Panel(type); }, 2.0f);
    }

    std::string home_;
    std::unique_ptr<testsupport::ScopedEnvVar> homeVar_;
    std::unique_ptr<Instance> instance_;
    EditorWindow window_;
    unsigned long editorWindow_ = 0;   // the editor's own X window, inside the host's
    int settles_ = 0;
    int pressesBefore_ = 0;   // the framework's count of presses when the test started
    int pressesSent_ = 0;     // presses sent to the app window since
};

// The pointer jumps and presses in one go, as a tablet or a remote desktop sends it, now and then
// to an editor busy with something else: six such clicks on a module type add six modules, after
// the pointer rested on Undo; then a jump onto Undo, twice, and onto Redo, once, take back two
// steps and bring back one.
TEST_F(AppWindowInEditor, EachJumpAndClickActsOnce) {
    // A narrow module: six of them find room in the racks.
    const std::string typeName = "ADSRv2";
    juce::Point<int> row, undo, redo;
    ASSERT_TRUE(Zone("type:" + typeName, &row)) << typeName;
    ASSERT_TRUE(Zone("undo", &undo));
    ASSERT_TRUE(Zone("redo", &redo));
    ASSERT_TRUE(PointAt(undo));
    const int before = UndoSteps();
    // Plain and busy ones alternate: each comes from Undo or from the row itself.
    for (int i = 1; i <= 6; ++i) {
        if (i % 2) {
            Click(row);
        } else {
            ASSERT_TRUE(PointAt(undo));
            ASSERT_TRUE(BusyJumpAndClick(row));
        }
        ASSERT_TRUE(Settle());
        EXPECT_EQ(UndoSteps(), before + i) << "after click " << i << " on " << typeName;
    }
    EXPECT_EQ(AppText("package.loaded.app.undoStatus()"), "Undo: Add " + AppText("quorvelanderSynth.moduleFactory.getNiceNameForTypeName('" + typeName + "')") + "   (Ctrl+Z)");

    struct Step {
        const char* what;
        juce::Point<int> at;
        int undoSteps, redoSteps;
    };
    const Step steps[] = {
        {"Undo", undo, before + 5, 1},
        {"Undo", undo, before + 4, 2},
        {"Redo", redo, before + 5, 1},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(PointAt(row));
        ASSERT_TRUE(BusyJumpAndClick(step.at)) << step.what;
        ASSERT_TRUE(Settle());
        EXPECT_EQ(UndoSteps(), step.undoSteps) << step.what;
        EXPECT_EQ(RedoSteps(), step.redoSteps) << step.what;
    }
}

// True once the window shows the Undo button's label in the enabled text colour: some pixel of
// the button is light in every channel (the greyed label and the button's plates are dark).
bool UndoShownEnabled(EditorWindow& window, FakeInput& input, const juce::Point<int>& undoOnScreen) {
    int originX = 0, originY = 0;
    input.ToScreen(reinterpret_cast<unsigned long>(window.NativeHandle()), &originX, &originY);
    const int cx = undoOnScreen.x - originX, cy = undoOnScreen.y - originY;
    for (int y = cy - 6; y <= cy + 6; ++y)
        for (int x = cx - 20; x <= cx + 20; ++x) {
            unsigned rgb = 0;
            if (!window.Pixel(x, y, &rgb)) continue;
            if (((rgb >> 16) & 0xff) >= 0xb0 && ((rgb >> 8) & 0xff) >= 0xb0 && (rgb & 0xff) >= 0xb0) return true;
        }
    return false;
}

// Remove through a module's menu, twice with Ctrl+Z between, as a user does after loading a
// patch: each time the window shows the step at once (Undo enabled, the status line and the
// title), and Ctrl+Z, pressed without a click into the window, brings the module back.
TEST_F(AppWindowInEditor, RemoveThroughTheMenuShowsTheStepAndCtrlZBringsTheModuleBack) {
    juce::Point<int> undo;
    bool enabled = true;
    ASSERT_TRUE(Zone("undo", &undo, &enabled));
    ASSERT_FALSE(enabled) << "a loaded patch starts without steps";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(RemoveThroughTheModuleMenu("LFO")) << "the right-click was never handled";
        ASSERT_TRUE(Until([&] { return Panel("LFO") == nullptr; })) << "the module stayed";
        // The window's look at the patch and its picture both (the screen may still show the
        // Undo of before the last step, which an undo that is quick leaves no time to repaint).
        EXPECT_TRUE(Await([&] {
            window_.Pump();
            return Zone("undo", &undo, &enabled) && enabled && UndoShownEnabled(window_, input_, undo);
        })) << "the Undo button stays grey";
        ASSERT_TRUE(Zone("undo", &undo, &enabled));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(AppText("package.loaded.app.undoStatus()"), "Undo: Remove LFO   (Ctrl+Z)");
        EXPECT_EQ(AppText("package.loaded.app.title()"), "Untitled patch (edited)");

        input_.Chord({"Control_L", "z"});
        EXPECT_TRUE(Until([&] { return Panel("LFO") != nullptr; })) << "Ctrl+Z did not reach the window";
        EXPECT_EQ(UndoSteps(), 0);
    }
    std::string error;
    EXPECT_TRUE(window_.SavePng(::testing::TempDir() + "app-window-after-undo.png", &error)) << error;
}

// A Voltage Source label renamed (click, type, Return), then Ctrl+S with no click in between:
// the save dialog opens, takes the name typed, and the file holds the new label.
TEST_F(AppWindowInEditor, ARenameThenCtrlSSaves) {
    std::string created;
    kiv::gui::CallOnMessageThread(
        [&] { created = instance_->LuaText("(quorvelanderSynth.getRunningDocument():CreateNewModule('Voltage4'))"); });
    ASSERT_EQ(created, "true");
    using Page = QuorvelanderGUI::VoltageSourceGUIBase<4>;
    juce::Point<int> label;
    ASSERT_TRUE(Until([&] {
        auto* panel = Panel("Voltage4");
        auto* page = panel ? dynamic_cast<Page*>(panel->GetCurrentPage()) : nullptr;
        if (!page || !page->GetLabel(0).isShowing()) return false;
        label = page->GetLabel(0).getScreenBounds().getCentre();
        return true;
    }));
    input_.Click(label.x, label.y);
    ASSERT_NE(WaitForFocusedWindow("Rename"), 0u) << "the rename dialog never had the keyboard";
    input_.Chord({"Control_L", "a"});
    input_.Type("cutoff");
    input_.Chord({"Return"});
    ASSERT_TRUE(Until([&] {
        auto* panel = Panel("Voltage4");
        auto* page = panel ? dynamic_cast<Page*>(panel->GetCurrentPage()) : nullptr;
        return kiv::ui::TextboxDialog::OpenDialogs().isEmpty() && page && page->GetLabel(0).GetLastText() == "cutoff";
    })) << "the label was not renamed";

    input_.Chord({"Control_L", "s"});
    ASSERT_NE(WaitForFocusedWindow("Save Patch"), 0u) << "Ctrl+S did not open the save dialog";
    input_.Type("renamed");
    input_.Chord({"Return"});
    const std::string path = home_ + "/renamed.qvpatch";
    EXPECT_TRUE(Await([&] {
        window_.Pump();
        return ReadAll(path).find("cutoff") != std::string::npos;
    })) << path << " holds no renamed label";
}

// Save... clicked, a name typed as the dialog appears, Return: the patch is in that file.
TEST_F(AppWindowInEditor, TheSaveDialogTakesANameTypedAsItOpens) {
    juce::Point<int> save;
    ASSERT_TRUE(Zone("save", &save));
    input_.Click(save.x, save.y);
    const unsigned long dialog = WaitForFocusedWindow("Save Patch");
    ASSERT_NE(dialog, 0u) << "the save dialog never had the keyboard";
    input_.Type("typed at once");
    input_.Chord({"Return"});
    const std::string path = home_ + "/typed at once.qvpatch";
    EXPECT_TRUE(Await([&] {
        window_.Pump();
        return ReadAll(path).find("LadderFilter2ChV2") != std::string::npos;
    })) << path << " was not written; " << [&] {
        std::string what;
        kiv::gui::CallOnMessageThread([&] {
            auto* f = juce::Component::getCurrentlyFocusedComponent();
            what = std::string("focused ") + (f ? typeid(*f).name() : "none");
            if (auto* te = dynamic_cast<juce::TextEditor*>(f)) what += " text '" + te->getText().toStdString() + "'";
            if (auto* m = juce::Component::getCurrentlyModalComponent()) what += " modal " + m->getName().toStdString();
        });
        return what;
    }();
    EXPECT_TRUE(Await([&] { return input_.FindWindowNamed("Save Patch") == 0; }));
    // The script names the patch after the dialog has gone and the file is written.
    EXPECT_TRUE(Until([&] { return instance_->LuaText("package.loaded.app.title()") == "typed at once"; }))
        << AppText("package.loaded.app.title()");
}

// Save..., the name of an existing patch typed, Return: the question whether to replace it keeps
// the old file on Return, wherever the keyboard is in it (Tab reaches no button that replaces),
// and on Escape: its bytes stay as they were, and the patch is not named after it. Only
// Replace's own key, Alt+R, replaces it.
TEST_F(AppWindowInEditor, ReturnAndEscapeAtReplaceKeepTheOldFile) {
    const std::string path = home_ + "/first.qvpatch";
    const std::string old = "the user's first patch, not to be lost";
    std::ofstream(path, std::ios::binary) << old;
    const std::string title = AppText("package.loaded.app.title()");
    // Waits until the question over the save is shown and has the keyboard.
    const auto question = [&] {
        unsigned long window = 0;
        int polls = 0;
        const bool focused = Await([&] {
            window_.Pump();
            if (++polls % kPollsPerNudge == 0) Nudge();
            window = 0;
            kiv::gui::CallOnMessageThread([&] {
                auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
                if (box && box->isShowing() && box->getPeer() &&
                    box->getDescription().contains("A file named \"first.qvpatch\" already exists. Replace it?"))
                    window = reinterpret_cast<unsigned long>(box->getPeer()->getNativeHandle());
            });
            return window != 0 && input_.FocusIsWithin(window);
        });
        return focused;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> answer;   // the chords that answer the question, in turn
        bool replaced;
    };
    const Case cases[] = {
        {"Return", {{"Return"}}, false},
        {"Tab, Return", {{"Tab"}, {"Return"}}, false},
        {"Escape", {{"Escape"}}, false},
        {"Alt+R", {{"Alt_L", "r"}}, true},
    };
    juce::Point<int> save;
    ASSERT_TRUE(Zone("save", &save));
    const Case* previous = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        input_.Click(save.x, save.y);
        ASSERT_NE(WaitForFocusedWindow("Save Patch"), 0u) << "the save dialog never had the keyboard";
        // The answer before has been acted on in full now: the window took the click that opened
        // this dialog after it.
        if (previous != nullptr) {
            EXPECT_TRUE(ReadAll(path) == old) << "the old file changed after " << previous->what;
            EXPECT_EQ(AppText("package.loaded.app.title()"), title) << "after " << previous->what;
        }
        input_.Type("first");
        input_.Chord({"Return"});
        ASSERT_TRUE(question()) << "no question with the keyboard before the file was replaced";
        for (const std::vector<std::string>& chord : c.answer) input_.Chord(chord);
        ASSERT_TRUE(Until([] { return juce::Component::getCurrentlyModalComponent() == nullptr; })) << "the question stayed";
        previous = &c;
        if (!c.replaced) continue;
        EXPECT_TRUE(Await([&] {
            window_.Pump();
            return ReadAll(path).find("LadderFilter2ChV2") != std::string::npos;
        })) << "Alt+R did not replace the file";
        EXPECT_TRUE(Until([&] { return instance_->LuaText("package.loaded.app.title()") == "first"; }));
    }
}

// Load... and Save..., clicked or asked for by their keys: Escape closes each dialog without a
// choice (nothing loaded, nothing written, no step), and the next key shortcut, pressed without
// a click, reaches the window.
TEST_F(AppWindowInEditor, EscapeClosesTheFileDialogsAndTheNextShortcutWorks) {
    const std::string title = AppText("package.loaded.app.title()");
    const auto escapeFrom = [&](const std::string& dialog) -> ::testing::AssertionResult {
        if (WaitForFocusedWindow(dialog) == 0) return ::testing::AssertionFailure() << dialog << " never had the keyboard";
        input_.Chord({"Escape"});
        if (!Until([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }))
            return ::testing::AssertionFailure() << "Escape left " << dialog << " open";
        if (!Await([&] { return input_.FindWindowNamed(dialog) == 0; }))
            return ::testing::AssertionFailure() << dialog << "'s window stayed on the screen";
        return ::testing::AssertionSuccess();
    };
    juce::Point<int> load, save;
    ASSERT_TRUE(Zone("load", &load));
    ASSERT_TRUE(Zone("save", &save));
    input_.Click(load.x, load.y);
    EXPECT_TRUE(escapeFrom("Load Patch")) << "clicked";
    input_.Chord({"Control_L", "s"});
    EXPECT_TRUE(escapeFrom("Save Patch")) << "Ctrl+S after the Load dialog";
    input_.Chord({"Control_L", "o"});
    EXPECT_TRUE(escapeFrom("Load Patch")) << "Ctrl+O after the Save dialog";
    input_.Click(save.x, save.y);
    EXPECT_TRUE(escapeFrom("Save Patch")) << "clicked";

    EXPECT_EQ(AppText("package.loaded.app.title()"), title);
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_TRUE(juce::File(home_).findChildFiles(juce::File::findFiles, true, "*.qvpatch").isEmpty()) << "Escape saved a file";
    std::string error;
    EXPECT_TRUE(window_.SavePng(::testing::TempDir() + "file-dialogs-escaped.png", &error)) << error;
}

// In the Save dialog: "New Folder" takes the name typed as its question appears and Return makes
// the folder; then a click into the folder path box, a letter and Escape close the dialog, as
// Escape does anywhere in it: nothing is written.
TEST_F(AppWindowInEditor, NewFolderTakesATypedNameAndEscapeInThePathBoxClosesTheDialog) {
    juce::Point<int> save;
    ASSERT_TRUE(Zone("save", &save));
    input_.Click(save.x, save.y);
    ASSERT_NE(WaitForFocusedWindow("Save Patch"), 0u) << "the save dialog never had the keyboard";
    // The centre of a control of the dialog on the screen; the first one `match` accepts.
    const auto centreOf = [&](const std::function<bool(juce::Component&)>& match) {
        juce::Point<int> centre;
        kiv::gui::CallOnMessageThread([&] {
            std::function<juce::Component*(juce::Component&)> find = [&](juce::Component& c) -> juce::Component* {
                if (match(c)) return &c;
                for (juce::Component* child : c.getChildren())
                    if (juce::Component* found = find(*child)) return found;
                return nullptr;
            };
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
                if (juce::Component* found = find(*modal)) centre = found->getScreenBounds().getCentre();
        });
        return centre;
    };
    const juce::Point<int> newFolder = centreOf([](juce::Component& c) {
        auto* button = dynamic_cast<juce::Button*>(&c);
        return button && button->getButtonText() == "New Folder";
    });
    ASSERT_NE(newFolder, juce::Point<int>()) << "no New Folder button";
    input_.Click(newFolder.x, newFolder.y);
    ASSERT_NE(WaitForFocusedWindow("New Folder"), 0u) << "the folder's question never had the keyboard";
    input_.Type("patches");
    input_.Chord({"Return"});
    EXPECT_TRUE(Await([&] {
        window_.Pump();
        return juce::File(home_).getChildFile("patches").isDirectory();
    })) << "no folder made";
    ASSERT_NE(WaitForFocusedWindow("Save Patch"), 0u) << "the save dialog did not get the keyboard back";

    const juce::Point<int> pathBox = centreOf([](juce::Component& c) { return dynamic_cast<juce::ComboBox*>(&c) != nullptr; });
    ASSERT_NE(pathBox, juce::Point<int>()) << "no folder path box";
    input_.Click(pathBox.x - 40, pathBox.y);
    ASSERT_TRUE(Until([] {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return dynamic_cast<juce::TextEditor*>(focused) != nullptr &&
               focused->findParentComponentOfClass<juce::ComboBox>() != nullptr;
    })) << "the path box's text is not being edited";
    input_.Type("x");
    input_.Chord({"Escape"});
    EXPECT_TRUE(Until([] { return juce::Component::getCurrentlyModalComponent() == nullptr; })) << "Escape left the dialog open";
    EXPECT_TRUE(Await([&] { return input_.FindWindowNamed("Save Patch") == 0; }));
    EXPECT_TRUE(juce::File(home_).findChildFiles(juce::File::findFiles, true, "*.qvpatch").isEmpty()) << "Escape saved a file";
}

// Hebrew and Arabic in Patch Info's fields (as a patch brings them), a Voltage Source label and
// the name of a file saved: they draw with the system's fonts (the bundled ones lack them),
// shaped, and what is written right to left shows in reading order. A click into the description gives back
// the text as kept, the keys typed then go to its end, and the stored text is exactly what was
// kept and typed. The pictures are saved to look at.
TEST_F(AppWindowInEditor, HebrewAndArabicShowAsTextInPatchInfoALabelAndTheTitle) {
    if (kiv::SystemFontFileFor(0x05D0).empty() || kiv::SystemFontFileFor(0x0627).empty())
        GTEST_SKIP() << "no system font has Hebrew and Arabic (fonts-dejavu-core)";
    for (const char* type : {"PatchInfo", "Voltage4"})
        ASSERT_EQ(AppText(std::string("(quorvelanderSynth.getRunningDocument():CreateNewModule('") + type + "'))"), "true")
            << type;
    using VoltagePage = QuorvelanderGUI::VoltageSourceGUIBase<4>;
    const auto page = [&](const char* type) {
        QuorvelanderGUI::ModuleGUIPanel* panel = Panel(type);
        return panel ? panel->GetCurrentPage() : nullptr;
    };
    const auto info = [&] { return dynamic_cast<QuorvelanderGUI::PatchInfoGUI*>(page("PatchInfo")); };
    ASSERT_TRUE(Until([&] { return info() && info()->GetDescriptionEditor() && page("Voltage4"); }))
        << "the new panels never showed";
    const std::string description = "שלום עולם\nمرحبا بالعالم\nA thumb \xF0\x9F\x91\x8D\xEF\xB8\x8F up";
    const std::string designer = "דוד כהן", label = "תדר";
    const auto module = [&] { return dynamic_cast<QuorvelanderModules::PatchInfo*>(Panel("PatchInfo")->GetPanelModule()); };
    kiv::gui::CallOnMessageThread([&] {
        module()->SetDescription(description);
        module()->SetSoundDesigner(designer);
        info()->RefreshText();
        dynamic_cast<VoltagePage*>(page("Voltage4"))->FinishEditing(0, label);
    });
    const auto shown = [&](bool ofDescription) {
        std::string text;
        kiv::gui::CallOnMessageThread([&] {
            if (info()) text = (ofDescription ? info()->GetDescriptionEditor() : info()->GetSoundDesignerEditor())->getText().toStdString();
        });
        return text;
    };
    // Not being edited, each line's words stand in the order they are seen and each word keeps
    // the order it is read in: the editor shapes each word alone, right to left.
    const std::string descriptionAsRead = "עולם שלום\nبالعالم مرحبا\nA thumb \xF0\x9F\x91\x8D\xEF\xB8\x8F up";
    EXPECT_EQ(shown(true), descriptionAsRead);
    EXPECT_EQ(shown(false), "כהן דוד");
    // A label keeps the text as kept: its font puts it in reading order as it draws.
    std::string labelShown;
    ASSERT_TRUE(Until([&] {
        auto* voltage = dynamic_cast<VoltagePage*>(page("Voltage4"));
        labelShown = voltage ? voltage->GetLabel(0).getText().toStdString() : "";
        return labelShown == label;
    })) << "the label shows \"" << labelShown << "\"";

    ASSERT_EQ(AppText("(package.loaded.app.savePatchFile('" + home_ + "/שיר.qvpatch'))"), "true");
    EXPECT_TRUE(juce::File(juce::String::fromUTF8((home_ + "/שיר.qvpatch").c_str())).existsAsFile());
    EXPECT_EQ(AppText("package.loaded.app.title()"), "שיר");

    SavePictures("hebrew-and-arabic");

    // Into the description, below its text: the caret goes to the end of the text as kept.
    juce::Point<int> below;
    kiv::gui::CallOnMessageThread([&] {
        juce::TextEditor* editor = info()->GetDescriptionEditor();
        below = editor->localPointToGlobal(juce::Point<int>(editor->getWidth() / 2, editor->getHeight() - 8));
    });
    input_.Click(below.x, below.y);
    EXPECT_TRUE(Until([&] { return info() && info()->GetDescriptionEditor()->hasKeyboardFocus(true); }))
        << "the click did not give the description the keyboard";
    EXPECT_EQ(shown(true), description) << "the text being edited is not the text kept";
    input_.Type(" abc");
    int height = 0;
    kiv::gui::CallOnMessageThread([&] { height = Main() ? Main()->getHeight() : 0; });
    Click(OnScreen(200, height - 13));   // the status line takes the keyboard from it
    EXPECT_TRUE(Until([&] { return module()->GetDescription() == description + " abc" && shown(true) != description + " abc"; }))
        << "stored: " << module()->GetDescription() << "; shown: " << shown(true);
    EXPECT_EQ(shown(true), "עולם שלום\nبالعالم مرحبا\nA thumb \xF0\x9F\x91\x8D\xEF\xB8\x8F up abc");
    EXPECT_EQ(module()->GetSoundDesigner(), designer);
}

// ---- the editor closed while the mouse holds something ---------------------------------------

// The rack demo in the app window, its audio blocks rendered by the test itself. The host closes
// the editor while the test holds the pointer's button down; the button comes up while it is
// closed, as a user's does after a host's shortcut or a track switch closed the window.
class EditorClosedWhileHeld : public AppWindowInEditor {
protected:
    static constexpr int kFrames = 256;

    // The largest sample of `seconds` of output rendered now.
    float Peak(double seconds) {
        std::vector<float> left(kFrames), right(kFrames), silence(kFrames, 0.0f);
        float* inputs[2] = {silence.data(), silence.data()};
        float* outputs[2] = {left.data(), right.data()};
        float peak = 0.0f;
        for (int b = 0; b < int(seconds * 44100.0 / kFrames); ++b) {
            instance_->effect->processReplacing(instance_->effect, inputs, outputs, kFrames);
            for (int i = 0; i < kFrames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        return peak;
    }

    // The host opens the editor again in its window.
    bool Reopen() {
        if (instance_->Dispatch(effEditOpen, 0, 0, window_.NativeHandle()) != 1) return false;
        return Until([&] { return Panel("LFO") != nullptr; }) && LearnWhereTheWindowIs();
    }

    // Message thread: the on-screen keyboard's first key, the Gate LED of the Keyboard module's
    // panel and the Ladder Filter's Cutoff knob; null while not shown.
    static QuorvelanderGUI::OnScreenSmallKeyboardGUI* FindKeyboard(juce::Component& c) {
        if (auto* keyboard = dynamic_cast<QuorvelanderGUI::OnScreenSmallKeyboardGUI*>(&c)) return keyboard;
        for (juce::Component* child : c.getChildren())
            if (auto* keyboard = FindKeyboard(*child)) return keyboard;
        return nullptr;
    }
    QuorvelanderGUI::MomentaryButton* Key(bool shown = true) {
        KivGUIImp* root = instance_->Editor()->GUIKernel()->Root();
        kiv::LuaComponent* main = root ? root->MainComponent() : nullptr;
        QuorvelanderGUI::OnScreenSmallKeyboardGUI* keyboard = main ? FindKeyboard(*main) : nullptr;
        if (!keyboard || keyboard->GetNoteButtons().empty()) return nullptr;
        // Where the racks' next tick would put the keys, before the test measures them.
        if (shown) keyboard->CentreNotes();
        QuorvelanderGUI::MomentaryButton* key = keyboard->GetNoteButtons().front();
        return !shown || key->isShowing() ? key : nullptr;
    }
    // What the framework's pointer holds now, for a failure's message.
    std::string Held() {
        std::string what;
        kiv::gui::CallOnMessageThread([&] {
            const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
            juce::Component* c = source.getComponentUnderMouse();
            what = std::string(source.isDragging() ? "dragging" : "not dragging") + " over " + (c ? typeid(*c).name() : "nothing") +
                   (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() ? ", a button down" : "");
        });
        return what;
    }
    // A press held down, counted as the framework counts presses (Settle), and its release.
    void Hold(const juce::Point<int>& at) {
        ++pressesSent_;
        held_ = true;
        input_.JumpAndPress(at.x, at.y);
    }
    void LetGo() {
        held_ = false;
        input_.Release();
    }
    // A test that stopped with the button down leaves none down for the next.
    void TearDown() override {
        if (held_) LetGo();
        AppWindowInEditor::TearDown();
    }
    bool held_ = false;
    QuorvelanderGUI::Led* GateLed() {
        QuorvelanderGUI::ModuleGUIPanel* panel = Panel("MpeMasterMidiToCV");
        QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
        return page ? dynamic_cast<QuorvelanderGUI::Led*>(page->GetControl("outGateLed")) : nullptr;
    }
    QuorvelanderGUI::Knob* Cutoff() {
        QuorvelanderGUI::ModuleGUIPanel* panel = Panel("LadderFilter2ChV2");
        QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
        auto* knob = page ? dynamic_cast<QuorvelanderGUI::Knob*>(page->GetControl("inCutoff")) : nullptr;
        return knob && knob->isShowing() ? knob : nullptr;
    }

    // The screen point at the middle of a component that `find` gives (message thread).
    template <class Find>
    bool Centre(Find find, juce::Point<int>* centre) {
        return Until([&] {
            juce::Component* c = find();
            if (c) *centre = c->getScreenBounds().getCentre();
            return c != nullptr;
        });
    }

    // A screen point where the window finds the key under the pointer.
    bool KeyPoint(juce::Point<int>* point) {
        return Until([&] {
            QuorvelanderGUI::MomentaryButton* key = Key();
            auto* window = key ? key->getTopLevelComponent() : nullptr;
            if (!window) return false;
            const auto bounds = key->getLocalBounds();
            for (int y = bounds.getCentreY(); y < bounds.getBottom(); ++y)
                for (int x = bounds.getCentreX(); x < bounds.getRight(); ++x) {
                    const juce::Point<int> p = window->getLocalPoint(key, juce::Point<int>(x, y));
                    if (window->getComponentAt(p) != key) continue;
                    *point = key->localPointToGlobal(juce::Point<int>(x, y));
                    return true;
                }
            return false;
        });
    }

    void SavePicture(const std::string& name) {
        kiv::gui::CallOnMessageThread([&] {
            if (kiv::LuaComponent* main = Main()) {
                main->getTopLevelComponent()->repaint();
                if (auto* peer = main->getPeer()) peer->performAnyPendingRepaintsNow();
            }
        });
        window_.Pump();
        std::string error;
        EXPECT_TRUE(window_.SavePng(::testing::TempDir() + name, &error)) << error;
    }
};

// A key of the on-screen keyboard held as the editor closes, let go while it is closed: the note
// ends (the output falls silent), and the editor opened again shows the key up and the Gate LED
// dark; a press there then plays the key and its release lets it go, as on a fresh editor.
TEST_F(EditorClosedWhileHeld, AKeyHeldAsTheEditorClosesEndsItsNote) {
    // The factories' folders are the first editor's of the process: after an editor from the
    // source tree, which has no pictures, the keys lie below the bar that shows them.
    bool pictures = false;
    ASSERT_TRUE(Until([&] {
        QuorvelanderGUI::MomentaryButton* k = Key();
        pictures = k && k->HasImages();
        return k != nullptr;
    }));
    if (!pictures) GTEST_SKIP() << "an earlier editor of this process had no pictures";
    juce::Point<int> key;
    ASSERT_TRUE(KeyPoint(&key)) << "no key of the on-screen keyboard takes a click: " << [&] {
        std::string what;
        kiv::gui::CallOnMessageThread([&] {
            QuorvelanderGUI::MomentaryButton* k = Key();
            auto* window = k ? k->getTopLevelComponent() : nullptr;
            if (!window) return;
            juce::Component* at = window->getComponentAt(window->getLocalPoint(k, k->getLocalBounds().getCentre()));
            what = std::string("the key ") + k->getBounds().toString().toStdString() + " frame " +
                   k->GetRecordedFrame().toString().toStdString() + (k->HasImages() ? " with" : " without") +
                   " pictures; at its centre " + (at ? typeid(*at).name() : "nothing") + " " +
                   (at ? at->getScreenBounds().toString().toStdString() : "");
        });
        return what;
    }();
    const auto gate = [&] {
        float value = -1.0f;
        kiv::gui::CallOnMessageThread([&] {
            if (auto* k = Key(false)) value = float(k->MMPCGetValue());
        });
        return value;
    };
    ASSERT_LT(Peak(0.5), 1e-5f) << "the patch sounds before any key";

    Hold(key);
    ASSERT_TRUE(Until([&] { return Key() && Key()->getState() == juce::Button::buttonDown; }))
        << "the press never came: " << Held();
    EXPECT_EQ(gate(), QuorvelanderGUI::MomentaryButton::kGateOn);
    EXPECT_GT(Peak(0.5), 1e-3f) << "the held key does not sound";

    instance_->Dispatch(effEditClose);
    LetGo();
    EXPECT_EQ(gate(), 0.0f) << "the key's gate stays open with the editor closed";
    Peak(2.0);   // the envelope's release
    EXPECT_LT(Peak(1.0), 1e-5f) << "the note sounds on after the editor closed";

    ASSERT_TRUE(Reopen()) << "the editor did not open again";
    ASSERT_TRUE(Until([&] {
        QuorvelanderGUI::MomentaryButton* k = Key();
        QuorvelanderGUI::Led* led = GateLed();
        return k && led && k->getState() != juce::Button::buttonDown && !k->IsLit() && led->GetLevel() == 0.0f;
    })) << "the key is drawn pressed or the Gate LED lit";
    SavePicture("editor-reopened-after-a-held-key.png");

    ASSERT_TRUE(KeyPoint(&key));
    Hold(key);
    EXPECT_TRUE(Until([&] { return Key() && Key()->getState() == juce::Button::buttonDown; }))
        << "a press on the key after reopening did not reach it";
    EXPECT_EQ(gate(), QuorvelanderGUI::MomentaryButton::kGateOn);
    LetGo();
    EXPECT_TRUE(Until([&] { return Key() && Key()->MMPCGetValue() == 0.0; })) << "the key's release did not let it go";
}

// The Cutoff knob dragged as the editor closes, let go while it is closed: the editor opened
// again shows the patch edited, with the drag as one undo step and no value bubble; the next
// click, on the module list, adds its module and leaves the knob alone; two undos bring back the
// value from before the drag.
TEST_F(EditorClosedWhileHeld, AKnobDraggedAsTheEditorClosesEndsItsDragAsOneStep) {
    juce::Point<int> knob, clock;
    ASSERT_TRUE(Centre([&] { return Cutoff(); }, &knob)) << "the Cutoff knob never showed";
    ASSERT_TRUE(Zone("type:Clock", &clock));
    const auto cutoff = [&] {
        float value = 0.0f;
        kiv::gui::CallOnMessageThread([&] {
            if (auto* k = Cutoff()) value = k->GetValueWord().Load();
        });
        return value;
    };
    const float before = cutoff();
    ASSERT_EQ(UndoSteps(), 0);
    ASSERT_EQ(AppText("package.loaded.app.title()").find("(edited)"), std::string::npos);

    Hold(knob);
    ASSERT_TRUE(Until([&] { return Cutoff() && Cutoff()->isMouseButtonDown(); })) << "the press never came: " << Held();
    input_.MoveTo(knob.x, knob.y - 30);
    ASSERT_TRUE(Until([&] { return Cutoff() && Cutoff()->GetValueWord().Load() != before; }))
        << "the drag did not move the knob";
    const float dragged = cutoff();

    instance_->Dispatch(effEditClose);
    LetGo();
    input_.MoveTo(clock.x, clock.y);

    ASSERT_TRUE(Reopen()) << "the editor did not open again";
    EXPECT_EQ(cutoff(), dragged);
    EXPECT_EQ(UndoSteps(), 1);
    // The window shows the patch's steps and state as its timer finds them.
    EXPECT_TRUE(Until([&] {
        return instance_->LuaText("package.loaded.app.undoStatus()") == "Undo: Move Knob   (Ctrl+Z)" &&
               instance_->LuaText("package.loaded.app.title()").find("(edited)") != std::string::npos;
    })) << AppText("package.loaded.app.undoStatus()") << "; " << AppText("package.loaded.app.title()");
    bool bubbleShown = true;
    kiv::gui::CallOnMessageThread([&] {
        QuorvelanderGUI::Knob* k = Cutoff();
        bubbleShown = k && k->GetBubble() && k->GetBubble()->isVisible();
    });
    EXPECT_FALSE(bubbleShown) << "the value bubble stays";
    SavePicture("editor-reopened-after-a-knob-drag.png");

    ASSERT_TRUE(Zone("type:Clock", &clock));
    Click(clock);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(UndoSteps(), 2) << "the click on the module list added nothing";
    EXPECT_EQ(AppText("package.loaded.app.undoStatus()"),
              "Undo: Add " + AppText("quorvelanderSynth.moduleFactory.getNiceNameForTypeName('Clock')") + "   (Ctrl+Z)");
    EXPECT_EQ(cutoff(), dragged) << "the click moved the knob";

    for (int i = 0; i < 2; ++i) ASSERT_EQ(AppText("package.loaded.app.undo()"), "true");
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_TRUE(Until([&] { return Cutoff() && Cutoff()->GetValueWord().Load() == before; }))
        << "undoing the drag's step did not bring the value back";
}

// ---- keys and the module panels --------------------------------------------------------------

// The rack demo with the test's ears on the keys: the editor's window counts the keys that reach
// it (those no component on their way took), and each push button of the racks counts its presses.
class KeysInTheRacks : public EditorClosedWhileHeld, private juce::KeyListener, private juce::Button::Listener {
protected:
    void SetUp() override {
        EditorClosedWhileHeld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        kiv::gui::CallOnMessageThread([&] {
            if (kiv::LuaComponent* main = Main()) window_ = main->getTopLevelComponent();
            if (window_ != nullptr) window_->addKeyListener(this);
            std::vector<QuorvelanderGUI::MomentaryButton*> buttons;
            if (QuorvelanderGUI::RackSystem* racks = Racks()) CollectButtons(*racks, buttons);
            for (auto* b : buttons) {
                b->addListener(this);
                buttons_.emplace_back(b);
            }
        });
        ASSERT_NE(window_.getComponent(), nullptr);
        ASSERT_GT(buttons_.size(), 1u);
    }
    void TearDown() override {
        kiv::gui::CallOnMessageThread([&] {
            if (window_ != nullptr) window_->removeKeyListener(this);
            for (auto& b : buttons_)
                if (b != nullptr) b->removeListener(this);
        });
        EditorClosedWhileHeld::TearDown();
    }
    static void CollectButtons(juce::Component& c, std::vector<QuorvelanderGUI::MomentaryButton*>& out) {
        if (auto* b = dynamic_cast<QuorvelanderGUI::MomentaryButton*>(&c)) out.push_back(b);
        for (juce::Component* child : c.getChildren()) CollectButtons(*child, out);
    }
    QuorvelanderGUI::MomentaryButton* Manual() {
        QuorvelanderGUI::ModuleGUIPanel* panel = Panel("ADSRv2");
        QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
        return page ? dynamic_cast<QuorvelanderGUI::MomentaryButton*>(page->GetControl("inManualGate")) : nullptr;
    }
    // Sends the keys and waits until the window has heard them all: a key taken by a control on
    // its way never reaches it.
    bool KeysReachTheWindow(const std::string& key, int times) {
        int before = 0;
        kiv::gui::CallOnMessageThread([&] { before = heard_[key]; });
        for (int i = 0; i < times; ++i) input_.Chord({key});
        return Until([&] { return heard_[key] == before + times; });
    }
    // Where the keyboard is, for a failure's message.
    std::string Keyboard() {
        std::string what;
        kiv::gui::CallOnMessageThread([&] {
            juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
            what = std::string("focused: ") + (focused ? typeid(*focused).name() : "none");
        });
        char text[120];
        std::snprintf(text, sizeof text, "; X focus 0x%lx, the editor's window 0x%lx", input_.FocusWindow(), editorWindow_);
        return what + text;
    }
    int Presses() {
        int n = 0;
        kiv::gui::CallOnMessageThread([&] { n = presses_; });
        return n;
    }

    juce::Component::SafePointer<juce::Component> window_;
    std::vector<juce::Component::SafePointer<QuorvelanderGUI::MomentaryButton>> buttons_;

private:
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        const std::string name = key.isKeyCode(juce::KeyPress::returnKey) ? "Return"
                                 : key.isKeyCode(juce::KeyPress::downKey) ? "Down"
                                 : key.isKeyCode(juce::KeyPress::tabKey)  ? "Tab"
                                                                          : "other";
        ++heard_[name];
        return false;
    }
    void buttonClicked(juce::Button*) override {}
    void buttonStateChanged(juce::Button* b) override {
        if (b->getState() == juce::Button::buttonDown) ++presses_;
    }
    std::map<std::string, int> heard_;   // message thread
    int presses_ = 0;                    // message thread
};

// The ADSR's Manual button clicked, then Down thirty times and Return: the click gives one short
// gate; Return reaches the window, not the button, and the patch falls silent and stays so.
TEST_F(KeysInTheRacks, ReturnAfterAClickOnManualPressesNothing) {
    juce::Point<int> manual;
    ASSERT_TRUE(Centre([&] { return Manual(); }, &manual)) << "the ADSR's Manual button never showed";
    ASSERT_LT(Peak(0.5), 1e-5f) << "the patch sounds before any press";
    Click(manual);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Presses(), 1);
    EXPECT_TRUE(Until([&] { return Manual() && Manual()->MMPCGetValue() == 0.0; })) << "the click's gate stays open";

    // The arrow keys scroll the rack view (which has the keyboard now), as far as it goes; the
    // window hears Return after them.
    for (int i = 0; i < 30; ++i) input_.Chord({"Down"});
    EXPECT_TRUE(KeysReachTheWindow("Return", 1)) << "a control took Return; " << Keyboard();
    EXPECT_EQ(Presses(), 1) << "a key pressed a button";
    float gate = -1.0f;
    kiv::gui::CallOnMessageThread([&] { gate = Manual() ? float(Manual()->MMPCGetValue()) : -1.0f; });
    EXPECT_EQ(gate, 0.0f);
    Peak(2.0);   // the click's note and its release
    EXPECT_LT(Peak(1.0), 1e-5f) << "a gate drones on";
    EXPECT_EQ(UndoSteps(), 0);
}

// Tab and Return, ten times, after a click on the status line: no push button of the racks is
// pressed and the patch is unchanged.
TEST_F(KeysInTheRacks, TabAndReturnPressNoPanelButton) {
    int height = 0;
    kiv::gui::CallOnMessageThread([&] { height = Main() ? Main()->getHeight() : 0; });
    Click(OnScreen(200, height - 13));
    ASSERT_TRUE(Settle());
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(KeysReachTheWindow("Tab", 1)) << "Tab number " << i + 1 << "; " << Keyboard();
        ASSERT_TRUE(KeysReachTheWindow("Return", 1)) << "Return number " << i + 1 << "; " << Keyboard();
    }
    EXPECT_EQ(Presses(), 0);
    EXPECT_EQ(UndoSteps(), 0);
    bool inRacks = true;
    kiv::gui::CallOnMessageThread([&] {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        QuorvelanderGUI::RackSystem* racks = Racks();
        inRacks = racks != nullptr && focused != nullptr && racks->isParentOf(focused);
    });
    EXPECT_FALSE(inRacks) << "Tab gave the keyboard to a control of the racks";
}

// ---- the Synth Mode switch ------------------------------------------------------------------

// The rack demo (one voice) with its Synth Mode panel in view; notes go in as a host sends them
// and the test renders the blocks itself.
class ModeSwitchInEditor : public EditorClosedWhileHeld {
protected:
    static constexpr int kC4 = 60, kE4 = 64, kG4 = 67;

    void Keys(std::initializer_list<int> keys, bool on) {
        std::vector<VstMidiEvent> notes;
        for (int key : keys) {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.midiData[0] = char(on ? 0x90 : 0x80);
            e.midiData[1] = char(key);
            e.midiData[2] = on ? 100 : 0;
            notes.push_back(e);
        }
        std::vector<char> storage(VstEventsByteSize(notes.size()));
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = VstInt32(notes.size());
        for (size_t i = 0; i < notes.size(); ++i) events->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        instance_->Dispatch(effProcessEvents, 0, 0, events);
    }

    // The left channel of `seconds` of output rendered now.
    std::vector<float> Render(double seconds) {
        std::vector<float> out, left(kFrames), right(kFrames), silence(kFrames, 0.0f);
        float* inputs[2] = {silence.data(), silence.data()};
        float* outputs[2] = {left.data(), right.data()};
        for (int b = 0; b < int(seconds * 44100.0 / kFrames); ++b) {
            instance_->effect->processReplacing(instance_->effect, inputs, outputs, kFrames);
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }

    // C4, E4 and G4 pressed one after another and held: the level of each pitch in the sound of
    // the three held, in dB under the loudest of them. The keys stay down.
    std::vector<double> HeldChord() {
        for (int key : {kC4, kE4, kG4}) {
            Keys({key}, true);
            Render(0.1);
        }
        const std::vector<float> sound = Render(0.5);
        std::vector<double> levels;
        for (int key : {kC4, kE4, kG4})
            levels.push_back(testsupport::HannToneAmplitude(sound, 440.0 * std::pow(2.0, (key - 69) / 12.0), 44100.0));
        const double loudest = *std::max_element(levels.begin(), levels.end());
        for (double& level : levels) level = testsupport::Decibels(level / loudest + 1e-12);
        return levels;
    }
    // The three keys let go; true when the patch then falls silent (no note is left sounding).
    bool ReleaseChord() {
        Keys({kC4, kE4, kG4}, false);
        Peak(2.0);   // the envelope's release
        return Peak(0.5) < 1e-5f;
    }

    // The running patch's voices and text, read on the message thread.
    uint64_t Voices() {
        uint64_t n = 0;
        kiv::gui::CallOnMessageThread([&] {
            auto* synth = dynamic_cast<Quorvelander::Synth*>(instance_->Kernel()->GetEngine());
            if (Quorvelander::Document* d = synth ? synth->GetRunningDocument() : nullptr) n = d->GetVoiceCount();
        });
        return n;
    }
    std::string PatchText() { return AppText("quorvelanderSynth.getRunningDocument():Serialize()"); }

    // The Mode panel's LED ("modeMono", "modePoly"), or null. Message thread.
    QuorvelanderGUI::Led* ModeLed(const std::string& led) {
        QuorvelanderGUI::ModuleGUIPanel* panel = Panel("SynthMode");
        QuorvelanderGUI::ModuleGUI* page = panel ? panel->GetCurrentPage() : nullptr;
        auto* control = page ? dynamic_cast<QuorvelanderGUI::Led*>(page->GetControl(led)) : nullptr;
        return control && control->isShowing() ? control : nullptr;
    }
    // What is at the LED's centre, for a failure's message.
    std::string AtLed(const std::string& led) {
        std::string what = "no LED";
        kiv::gui::CallOnMessageThread([&] {
            QuorvelanderGUI::Led* control = ModeLed(led);
            auto* window = control ? control->getTopLevelComponent() : nullptr;
            if (!window) return;
            juce::Component* at = window->getComponentAt(window->getLocalPoint(control, control->getLocalBounds().getCentre()));
            what = "the LED at " + control->getScreenBounds().toString().toStdString() + ", frame " +
                   control->GetRecordedFrame().toString().toStdString() + "; at its centre " +
                   (at ? typeid(*at).name() : "nothing");
        });
        return what;
    }

    // A screen point where the window finds the LED under the pointer; false when none is (the
    // LED is covered).
    bool LedPoint(const std::string& led, juce::Point<int>* point) {
        bool found = false;
        if (!Until([&] {
                QuorvelanderGUI::Led* control = ModeLed(led);
                auto* window = control ? control->getTopLevelComponent() : nullptr;
                if (!window) return false;
                const auto bounds = control->getLocalBounds();
                for (int y = bounds.getY(); y < bounds.getBottom() && !found; ++y)
                    for (int x = bounds.getX(); x < bounds.getRight() && !found; ++x)
                        if (window->getComponentAt(window->getLocalPoint(control, juce::Point<int>(x, y))) == control) {
                            *point = control->localPointToGlobal(juce::Point<int>(x, y));
                            found = true;
                        }
                return true;
            }))
            return false;
        return found;
    }

    // Clicks the Mode panel's LED and waits until the running patch has that many voices and its
    // panel shows; false when it never does.
    bool ClickMode(const std::string& led, uint64_t voices) {
        juce::Point<int> at;
        if (!LedPoint(led, &at)) return false;
        Click(at);
        return Settle() && Until([&] { return Panel("SynthMode") != nullptr; }) &&
               Await([&] { return Voices() == voices; });
    }
    bool Undo(uint64_t voices) {
        input_.Chord({"Control_L", "z"});
        return Until([&] { return Panel("SynthMode") != nullptr; }) && Await([&] { return Voices() == voices; });
    }
};

constexpr double kSilentPitch = -40.0;   // dB under the loudest: a note cut by the next
constexpr double kSoundingPitch = -20.0;

// Poly clicked with C4, E4 and G4 held in the mono demo: the patch runs with 8 voices at once,
// the notes held end and their note-offs leave nothing sounding, and the chord played again
// sounds whole; every module, wire and value stays. Mono clicked then cuts each note by the next
// again; two undos bring back poly and then mono, each flip having been one step.
TEST_F(ModeSwitchInEditor, ClickingPolyAndMonoChangesTheVoicesAsOneUndoStepEach) {
    ASSERT_EQ(Voices(), 1u);
    juce::Point<int> poly;
    // The factories' folders are the first editor's of the process: after an editor from the
    // source tree, which has no pictures, the panels are laid out without them and the racks
    // below cover the Mode panel's LEDs.
    if (!LedPoint("modePoly", &poly)) GTEST_SKIP() << "the Poly LED is covered: " << AtLed("modePoly");
    const std::string monoText = PatchText();
    ASSERT_NE(monoText.find("polyphonic = false"), std::string::npos);

    std::vector<double> levels = HeldChord();
    EXPECT_LT(levels[0], kSilentPitch) << "C4 sounds on in the mono patch";
    EXPECT_LT(levels[1], kSilentPitch) << "E4 sounds on in the mono patch";

    ASSERT_TRUE(ClickMode("modePoly", 8)) << "the click on Poly left the patch with " << Voices() << " voice(s); "
                                          << AtLed("modePoly");
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_LT(Peak(0.5), 1e-5f) << "a note held at the flip sounds on";
    EXPECT_TRUE(ReleaseChord()) << "a note sounds after its note-off";
    // The rebuilt patch is the one before but for the switch.
    std::string polyText = PatchText();
    for (const auto& [poly, mono] : {std::pair<std::string, std::string>{"polyphonic = true", "polyphonic = false"},
                                     {"inMonoPoly = {1,", "inMonoPoly = {0,"}}) {
        const size_t at = polyText.find(poly);
        ASSERT_NE(at, std::string::npos) << poly;
        polyText.replace(at, poly.size(), mono);
    }
    EXPECT_EQ(polyText, monoText) << "the rebuilt patch lost a module, a wire or a value";

    levels = HeldChord();
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_GT(levels[i], kSoundingPitch) << "note " << i + 1 << " of the chord is not heard with 8 voices";
    EXPECT_TRUE(ReleaseChord());

    ASSERT_TRUE(ClickMode("modeMono", 1)) << "the click on Mono left the patch with " << Voices() << " voices; "
                                          << AtLed("modeMono");
    EXPECT_EQ(UndoSteps(), 2);
    levels = HeldChord();
    EXPECT_LT(levels[0], kSilentPitch) << "C4 sounds on after Mono";
    EXPECT_LT(levels[1], kSilentPitch) << "E4 sounds on after Mono";
    EXPECT_TRUE(ReleaseChord());

    ASSERT_TRUE(Undo(8)) << "undoing Mono left " << Voices() << " voice(s)";
    ASSERT_TRUE(Undo(1)) << "undoing Poly left " << Voices() << " voices";
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_EQ(PatchText(), monoText);
    levels = HeldChord();
    EXPECT_LT(levels[0], kSilentPitch) << "C4 sounds on after the undo back to mono";
    EXPECT_LT(levels[1], kSilentPitch) << "E4 sounds on after the undo back to mono";
    EXPECT_TRUE(ReleaseChord());
}

// ---- the host tool's editor window -----------------------------------------------------------

// A child process with its standard error in a file, ended by the test when it outlives it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::string& errorFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        started_ = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (started_ && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    bool Started() const { return started_; }
    // True once the process has ended (its wait status in Status()).
    bool Ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    int Status() const { return status_; }

private:
    pid_t pid_ = 0;
    int status_ = 0;
    bool started_ = false;
    bool ended_ = false;
};

// The window manager's close button on the host tool's editor window: the editor closes, the
// chunk is still written, and the tool ends with status 0 and no X errors.
TEST_F(RealInputEditor, TheHostToolEndsCleanlyWhenTheWindowManagerClosesItsWindow) {
    const std::string errors = ::testing::TempDir() + "host-tool-close.err";
    const std::string chunk = ::testing::TempDir() + "host-tool-close.chunk";
    std::remove(chunk.c_str());
    ChildProcess tool({QV_HOST_TOOL, QV_SYNTH_LIBRARY, "--load-chunk", kVisualizersPatch, "--editor-screenshot",
                       ::testing::TempDir() + "host-tool-close.png", "--editor-seconds", "600", "--save-chunk", chunk},
                      errors);
    ASSERT_TRUE(tool.Started());
    unsigned long window = 0;
    ASSERT_TRUE(Await([&] {
        window = input_.FindWindowNamed("qv-vst2-host editor");
        return window != 0 || tool.Ended();
    }) && window != 0) << ReadAll(errors);
    EXPECT_TRUE(input_.TakesDeleteWindow(window)) << "without WM_DELETE_WINDOW a window manager kills the client";
    input_.RequestClose(window);
    EXPECT_TRUE(Await([&] { return tool.Ended(); })) << "the tool did not end after its window was closed";
    const std::string said = ReadAll(errors);
    EXPECT_TRUE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0) << tool.Status() << "\n" << said;
    EXPECT_EQ(said.find("X error"), std::string::npos) << said;
    EXPECT_EQ(said.find("X connection"), std::string::npos) << said;
    EXPECT_NE(ReadAll(chunk).find("Visualizer demo"), std::string::npos) << "the run went on to save the chunk";
}

}  // namespace
