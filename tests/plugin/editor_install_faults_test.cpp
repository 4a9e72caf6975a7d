// The editor opened over an install whose scripts cannot run: the window shows why, naming the
// file at fault, in readable text instead of a black square, and opens and closes as usual.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gui/kiv_script_error_view.h"
#include "support/product_install.h"
#include "tests/plugin/editor_test_instance.h"

namespace {

namespace fs = std::filesystem;
using editortest::Instance;
using editortest::Screen;
using kiv::vst2host::EditorWindow;

// Each case builds a temporary data folder with one file missing, emptied, garbled or cut short,
// and starts a plug-in instance from the support script path inside it. The editor is then opened
// and closed twice in one host window, and its error view must be showing, fill the editor's
// rectangle and name the expected file. The same file name must also turn up on stderr, which is
// captured over the instance's whole life. Screenshots are saved only when an environment variable
// gives a folder for them.
enum class EditorFault { Whole, AppMissing, AppCutShort };

struct Case {
    const char* name;
    testsupport::InstallFault install;
    EditorFault editor;
    // Searched for in both the error view's reason and the captured stderr, so it has to be text
    // that appears in each.
    const char* namedFile;
    const char* shot;   // file name of its screenshot
};

// A data folder of the test's own, made from the built one with the faults.
class DataFolder {
public:
    DataFolder(testsupport::InstallFault install, EditorFault editor) {
        // mkdtemp overwrites the X's in place, so this is a writable array, and on success it
        // holds the finished folder name.
        char pattern[] = "/tmp/qv-editor-install-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
        const std::string library = QV_SYNTH_LIBRARY;
        // Drops a three-character suffix before adding the folder name: "Synth.so" gives "Synth
        // Data".
        const fs::path built = library.substr(0, library.size() - 3) + " Data";
        testsupport::WriteProductData(built, root_ / "Data", install);
        const fs::path app = root_ / "Data" / "scripts" / "app.lua";
        if (editor != EditorFault::Whole) {
            // The text is read before the removal, through canonical so that a symbolic link is
            // followed. Removing a link leaves its target alone, and the shortened copy below is
            // then written as a new file.
            const std::string text = testsupport::ReadWholeFile(fs::canonical(app));
            fs::remove(app);
            // Cut inside a statement, as a copy that stopped half way leaves it.
            const size_t cut = text.find("\nfunction callbacks.");
            // Sixteen characters from the match keep the newline and "function callba", so the
            // script ends inside a function's name and cannot be parsed. Without a match, half of
            // the text is kept. For AppMissing nothing is written back.
            if (editor == EditorFault::AppCutShort)
                testsupport::WriteWholeFile(app, text.substr(0, cut == std::string::npos ? text.size() / 2 : cut + 16));
        }
    }
    ~DataFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string SupportScript() const { return (root_ / "Data" / "support.lua").string(); }

private:
    fs::path root_;
};

TEST(EditorInstallFaults, TheWindowShowsWhyNamingTheFileAndOpensAndClosesCleanly) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    using testsupport::InstallFault;
    // The first five cases damage the install and leave app.lua alone; the last two do the
    // reverse. The case without a data folder must stay Whole in the editor column, since the
    // constructor would otherwise try to resolve an app.lua that is not there.
    const Case cases[] = {
        {"support.lua empty", InstallFault::SupportScriptEmpty, EditorFault::Whole, "support.lua", "support-empty.png"},
        {"support.lua garbled", InstallFault::SupportScriptGarbled, EditorFault::Whole, "support.lua",
         "support-garbled.png"},
        {"synth_controller.lua missing", InstallFault::ControllerMissing, EditorFault::Whole, "synth_controller.lua",
         "controller-missing.png"},
        {"synth_controller.lua with a syntax error", InstallFault::ControllerSyntaxError, EditorFault::Whole,
         "synth_controller.lua", "controller-syntax.png"},
        {"no data folder", InstallFault::NoDataFolder, EditorFault::Whole, "support.lua", "no-data.png"},
        {"app.lua missing", InstallFault::Whole, EditorFault::AppMissing, "app.lua", "app-missing.png"},
        {"app.lua cut short", InstallFault::Whole, EditorFault::AppCutShort, "app.lua", "app-cut-short.png"},
    };
    const char* shots = getenv("QV_EDITOR_FAULT_SHOTS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the instance, so the folder outlives it and is removed only after the
        // instance is gone.
        DataFolder data(c.install, c.editor);
        testsupport::StderrCapture capture;
        {
            auto instance = std::make_unique<Instance>(data.SupportScript());
            const ERect rect = instance->Rect();
            EXPECT_GE(rect.right, 400);
            EXPECT_GE(rect.bottom, 240);
            EditorWindow window;
            ASSERT_TRUE(window.Create(rect.right, rect.bottom, nullptr));
            // The second round reopens the same instance in the same window, so anything left over
            // from the first close would show here.
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(instance->Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
                ASSERT_TRUE(editortest::WaitFor([&] { return instance->Showing(); }));
                std::string reason;
                bool shown = false;
                int width = 0, height = 0;
                // The view is read on the message thread and copied into locals, which the
                // expectations then check on the test's own thread.
                kiv::gui::CallOnMessageThread([&] {
                    KivGUIImp* root = instance->Root();
                    // Returning early leaves shown false and the reason empty, so a missing view
                    // fails the expectations below instead of crashing.
                    if (!root || !root->ErrorView()) return;
                    reason = root->ErrorView()->Reason().toStdString();
                    shown = root->ErrorView()->isShowing();
                    width = root->ErrorView()->getWidth();
                    height = root->ErrorView()->getHeight();
                });
                EXPECT_TRUE(shown);
                EXPECT_NE(reason.find(c.namedFile), std::string::npos) << reason;
                EXPECT_EQ(width, rect.right);
                EXPECT_EQ(height, rect.bottom);
                if (shots && round == 0) {
                    window.Pump();
                    // The text is painted by the message thread: wait for a pixel of it in the
                    // window's upper left, where the heading starts.
                    editortest::WaitFor([&] {
                        window.Pump();
                        unsigned rgb = 0;
                        return window.Pixel(rect.right / 2, rect.bottom / 2, &rgb) && rgb != 0;
                    });
                    std::string error;
                    EXPECT_TRUE(window.SavePng((fs::path(shots) / c.shot).string(), &error)) << error;
                }
                instance->Dispatch(effEditClose);
            }
        }
        // Read after the inner scope has ended, so output from the instance's destruction is
        // included.
        const std::string text = capture.Text();
        EXPECT_NE(text.find(c.namedFile), std::string::npos) << text;
    }
}

}  // namespace
