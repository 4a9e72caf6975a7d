// The editor in a host's window under a window manager, driven by input the X server makes
// itself: a click into a text field gives it the keyboard whichever field had it before, the
// keys typed then land in that field, and leaving a field makes one undo step of its edit. The
// host tool's editor window closes cleanly from the window manager's close request.
// Tests skip themselves without a display, XTest or the window manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/synth.h"
#include "gui/kiv_gui_imp.h"
#include "gui/kiv_gui_thread.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "support/test_support.h"
#include "support/x11_input_rig.h"
#include "tests/plugin/editor_test_instance.h"
#include "tools/vst2_host/editor_window.h"

namespace {

using namespace editortest;
using testsupport::FakeInput;
using testsupport::WindowManager;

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
        ASSERT_TRUE(WaitFor([&] {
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
        return WaitFor([&] {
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
    ASSERT_TRUE(WaitFor([&] {
        window = input_.FindWindowNamed("qv-vst2-host editor");
        return window != 0 || tool.Ended();
    }) && window != 0) << ReadAll(errors);
    EXPECT_TRUE(input_.TakesDeleteWindow(window)) << "without WM_DELETE_WINDOW a window manager kills the client";
    input_.RequestClose(window);
    EXPECT_TRUE(WaitFor([&] { return tool.Ended(); })) << "the tool did not end after its window was closed";
    const std::string said = ReadAll(errors);
    EXPECT_TRUE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0) << tool.Status() << "\n" << said;
    EXPECT_EQ(said.find("X error"), std::string::npos) << said;
    EXPECT_EQ(said.find("X connection"), std::string::npos) << said;
    EXPECT_NE(ReadAll(chunk).find("Visualizer demo"), std::string::npos) << "the run went on to save the chunk";
}

}  // namespace
