// Modal windows of the scripts: how each way of closing reaches the script's function, that the
// function is not held once the window is gone, and modal dialogs' results.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/kiv_folder_list.h"
#include "gui/kiv_modal_windows.h"
#include "gui/kiv_window_owner.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

class ModalWindowTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
        main_->addToDesktop(0);
        main_->setVisible(true);
        // f records what it hears; only a weak table keeps sight of it afterwards.
        ASSERT_EQ("", Run("heard = ''; watch = setmetatable({}, {__mode = 'v'})\n"
                          "local function f(n) heard = heard .. n .. ',' end\n"
                          "watch.f = f\n"
                          "r = platformGUI.createModalWindow('Title', f, 300, 200, true)"));
    }

    LuaDialogWindow* WindowOf(const std::string& global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global.c_str());
        LuaComponent* content = FindLiveLuaComponent(lua_touserdata(L_, -1));
        lua_pop(L_, 1);
        return content ? dynamic_cast<LuaDialogWindow*>(content->getTopLevelComponent()) : nullptr;
    }

    bool FunctionReleased() {
        Run("collectgarbage('collect')");
        return Eval("watch.f") == "nil";
    }
};

TEST_F(ModalWindowTest, EachWayOfClosingTellsTheFunctionOnceAndReleasesIt) {
    enum class Close { kWithResult, kWithoutResult, kCloseButton, kCloseButtonThenDelete, kFromContentCallback };
    struct Case {
        Close close;
        const char* heard;
    };
    const Case cases[] = {
        {Close::kWithResult, "5,"},
        {Close::kWithoutResult, "0,"},
        {Close::kCloseButton, "-1,"},
        {Close::kCloseButtonThenDelete, "-1,"},
        {Close::kFromContentCallback, "5,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.close));
        if (Eval("heard") != "") {
            ASSERT_EQ("", Run("heard = ''; local function f(n) heard = heard .. n .. ',' end\n"
                              "watch.f = f\n"
                              "r = platformGUI.createModalWindow('Title', f, 300, 200, true)"));
        }
        LuaDialogWindow* window = WindowOf("r");
        ASSERT_NE(nullptr, window);
        juce::Component::SafePointer<juce::Component> watchWindow(window);
        switch (c.close) {
            case Close::kWithResult: ASSERT_EQ("", Run("platformGUI.closeModalWindow(r, 5)")); break;
            case Close::kWithoutResult: ASSERT_EQ("", Run("platformGUI.closeModalWindow(r)")); break;
            case Close::kCloseButton: window->closeButtonPressed(); break;
            case Close::kCloseButtonThenDelete:
                window->closeButtonPressed();
                delete window;
                break;
            case Close::kFromContentCallback: {
                // The content's resize callback runs with the content as current component.
                ASSERT_EQ("", Run("callbacks = {windowSizeChanged = function(w, h)\n"
                                  "  if w == 123 then platformGUI.closeModalWindow(5) end end}"));
                FindLiveLuaComponent([&] {
                    ScopedLock guard(lock_);
                    lua_getglobal(L_, "r");
                    const void* p = lua_touserdata(L_, -1);
                    lua_pop(L_, 1);
                    return p;
                }())->setSize(123, 50);
                Run("callbacks = nil");
                break;
            }
        }
        ASSERT_TRUE(PumpUntil([&] { return watchWindow == nullptr && WindowOf("r") == nullptr; }));
        PumpPending();
        EXPECT_EQ(c.heard, Eval("heard"));
        EXPECT_TRUE(FunctionReleased());
    }
}

TEST_F(ModalWindowTest, WindowsTheScriptsLeaveOpenCloseSilentlyWithTheirComponent) {
    juce::Component::SafePointer<juce::Component> window(WindowOf("r"));
    ASSERT_NE(nullptr, window.getComponent());
    main_.reset();
    EXPECT_EQ(nullptr, window.getComponent());
    EXPECT_EQ(nullptr, WindowOf("r"));
    PumpPending();
    EXPECT_EQ("", Eval("heard"));
}

TEST_F(ModalWindowTest, ArgumentMistakesRaiseTheirMessages) {
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"platformGUI.createModalWindow('T', print, 1)",
         "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 3\n"},
        {"platformGUI.createModalWindow('T', 5, 300, 200)",
         "createModalWindow: expected function for 2nd argument, got number.\n"},
        {"platformGUI.closeModalWindow(platformGUI.getMainComponentRef(), 1)",
         "closeModalWindow: no DialogWindow top-level component found\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.message, Run(c.call)) << c.call;
    Run("platformGUI.closeModalWindow(r, 1)");
    PumpPending();
    EXPECT_NE(std::string::npos, Run("platformGUI.closeModalWindow(r, 1)").find(kDeletedReferenceMessage));
}

TEST_F(ModalWindowTest, ADialogReturnsWhatItsScriptsSayOrNilWhenItCannotBeShown) {
    Run("platformGUI.closeModalWindow(r, 1)");
    struct Case {
        const char* chunk;
        const char* result;
    };
    const Case cases[] = {
        {"callbacks = {initModalDialog = function(a) return 200, 100 end, windowSizeChanged = function() end,\n"
         " onTimer = function() platformGUI.closeModalDialog('chosen ' .. tostring(ARG)) end}\n"
         "ARG = 7",
         "chosen 7"},
        {"callbacks = {initModalDialog = function(a) return 200, 100 end, windowSizeChanged = function() end,\n"
         " getDialogResult = function() return 42 end,\n"
         " onTimer = function() platformGUI.closeModalDialog() end}",
         "42"},
        {"callbacks = {initModalDialog = function(a) return 200, 100 end}", "nil"},
        {"callbacks = {initModalDialog = function(a) error('no') end, windowSizeChanged = function() end}", "nil"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", Run(std::string("result = platformGUI.showModalDialog([==[") + c.chunk + "]==], 'x')"));
        EXPECT_EQ(c.result, Eval("result")) << c.chunk;
    }
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

class DialogFocusTest : public ScriptedGuiFixture {};

// The window's keys (undo, redo) work again as soon as a dialog of the scripts closes, without a
// click: the keyboard comes back to the window. The boxes are closed from the loop they run.
TEST_F(DialogFocusTest, TheWindowHasTheKeysBackWhenAMessageBoxCloses) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    main_->addToDesktop(0);
    main_->setVisible(true);
    const char* const boxes[] = {"platformGUI.showYesNoBox('Save Patch', 'Replace it?')",
                                 "platformGUI.showOkCancelBox('Title', 'Text')",
                                 "platformGUI.showMessageBox('Title', 'Text')"};
    for (const char* box : boxes) {
        SCOPED_TRACE(box);
        juce::Component other;
        other.setWantsKeyboardFocus(true);
        other.setBounds(0, 0, 50, 50);
        other.addToDesktop(0);
        other.setVisible(true);
        other.grabKeyboardFocus();   // the keys are elsewhere while the box is open
        juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        EXPECT_EQ(Run(box), "");
        EXPECT_TRUE(main_->hasKeyboardFocus(true));
        other.removeFromDesktop();
    }
}

// The scripts' questions take no letter key as an answer (a name typed as the question came up
// answered it: "n" let unsaved edits go); Return takes the first choice and Escape the last. A
// question whose yes gives work up (Replace) keeps the work on Return and Escape too, Tab gives
// its Replace button no keyboard for a Return to press, and it is answered yes only by a click
// on Replace or its own key, Alt+R. Each box is answered from the loop it runs, with keys through
// its window as the window system hands them in; it stands over the window that asked and is
// marked as that window's own.
TEST_F(DialogFocusTest, QuestionsTakeReturnAndEscapeButNoLetter) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    main_->addToDesktop(0);
    main_->setBounds(60, 50, 700, 500);
    main_->setVisible(true);
    const juce::KeyPress returnKey(juce::KeyPress::returnKey), escapeKey(juce::KeyPress::escapeKey),
        tabKey(juce::KeyPress::tabKey), altR('r', juce::ModifierKeys::altModifier, 0);
    const char* const replace = "platformGUI.showYesNoBox('Save Patch', 'Replace it?', 'Replace')";
    struct Case {
        const char* box;
        std::vector<juce::KeyPress> keys;   // pressed in turn
        const char* click;                  // the button clicked after them, if any
        const char* expected;
        const char* what;
    };
    const Case cases[] = {
        {"platformGUI.showYesNoCancelBox('Load Patch', 'Save them first?')", {escapeKey}, nullptr, "cancel", "Escape"},
        {"platformGUI.showYesNoCancelBox('Load Patch', 'Save them first?')", {returnKey}, nullptr, "yes", "Return"},
        {"platformGUI.showYesNoBox('Save Patch', 'Really?')", {escapeKey}, nullptr, "false", "Escape"},
        {"platformGUI.showYesNoBox('Save Patch', 'Really?')", {returnKey}, nullptr, "true", "Return"},
        {"platformGUI.showOkCancelBox('Title', 'Text')", {escapeKey}, nullptr, "false", "Escape"},
        {"platformGUI.showOkCancelBox('Title', 'Text')", {returnKey}, nullptr, "true", "Return"},
        {replace, {returnKey}, nullptr, "false", "Return"},
        {replace, {escapeKey}, nullptr, "false", "Escape"},
        {replace, {tabKey, returnKey}, nullptr, "false", "Tab, Return"},
        {replace, {tabKey, tabKey, returnKey}, nullptr, "false", "Tab, Tab, Return"},
        {replace, {altR}, nullptr, "true", "Alt+R"},
        {replace, {}, "Replace", "true", "a click on Replace"},
        {replace, {}, "Cancel", "false", "a click on Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + ", " + c.what);
        bool stayedOpen = false;
        juce::Rectangle<int> placed;
        unsigned long transientFor = 0;
        std::function<void()> look;
        look = [&] {
            auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            juce::ComponentPeer* peer = box ? box->getPeer() : nullptr;
            if (peer == nullptr || !box->isShowing()) {
                juce::MessageManager::callAsync(look);
                return;
            }
            placed = box->getScreenBounds();
            transientFor = gui::TransientForOf(*box);
            for (const juce::juce_wchar letter : {'n', 'N', 'y', 'o', 'c', 'r', 'R'})
                peer->handleKeyPress(juce::KeyPress(letter, 0, letter));
            stayedOpen = box->isCurrentlyModal(false);
            juce::Component::SafePointer<juce::AlertWindow> safe(box);
            for (const juce::KeyPress& key : c.keys)
                if (safe != nullptr && safe->isCurrentlyModal(false)) peer->handleKeyPress(key);
            if (c.click == nullptr || safe == nullptr) return;
            juce::Button* button = nullptr;
            for (juce::Component* child : box->getChildren())
                if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == c.click) button = b;
            if (button == nullptr) {
                ADD_FAILURE() << "no button " << c.click;
                box->exitModalState(-1);
                return;
            }
            // Pressed and let go in its middle, as the window system hands a click in.
            const juce::Point<float> middle = peer->globalToLocal(button->getScreenBounds().getCentre().toFloat());
            const auto now = juce::Time::getMillisecondCounter();
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, middle,
                                   juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, now);
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, middle, juce::ModifierKeys(), 0.0f,
                                   0.0f, now + 1);
        };
        juce::MessageManager::callAsync(look);
        ASSERT_EQ(Run(std::string("answer = tostring(") + c.box + ")"), "");
        EXPECT_TRUE(stayedOpen) << "a letter answered the question";
        EXPECT_EQ(Eval("answer"), c.expected);
        EXPECT_EQ(placed.getCentre().x, main_->getScreenBounds().getCentre().x);
        EXPECT_NEAR(placed.getCentre().y, main_->getScreenBounds().getCentre().y, 1);
        EXPECT_NE(transientFor, 0u);
        EXPECT_EQ(transientFor, gui::OwnerWindowOf(*main_));
    }
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// The framework's own save dialog opens with the keyboard in its file name field: a name typed
// at once goes there. The test types into whatever has the keyboard, then cancels; the window
// has the keys back afterwards.
// The Load dialog on a folder of 20,000 patches shows every entry at once, sorted once (folders
// first, numbers in names counted as numbers; hidden files and other types left out), a name whose
// bytes are not UTF-8 among them with U+FFFD, and Return on that entry answers with the real bytes
// of its path, which open the file.
TEST_F(DialogFocusTest, TheLoadDialogListsABigFolderAndAnswersWithTheBytesOfAName) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    if (juce::FileChooser::isPlatformDialogAvailable()) GTEST_SKIP() << "the desktop's own dialog is used here";
    main_->addToDesktop(0);
    main_->setVisible(true);
    const juce::File folder = juce::File::createTempFile("big-folder");
    ASSERT_TRUE(folder.createDirectory());
    const std::string root = folder.getFullPathName().toStdString();
    constexpr int kPatches = 20000;
    for (int i = 1; i <= kPatches; ++i) {
        const std::string name = root + "/Patch " + std::to_string(i) + ".qvpatch";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    const std::string odd = "Bad \xff\xfe.qvpatch";
    std::ofstream(root + "/" + odd) << "odd bytes";
    std::ofstream(root + "/.hidden.qvpatch") << "hidden";
    std::ofstream(root + "/notes.txt") << "other";
    ASSERT_TRUE(folder.getChildFile("Sub").createDirectory());

    std::vector<std::string> shown;
    std::string seen = "no dialog";
    std::function<void()> look;
    look = [&] {
        auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
        gui::FolderList* list = nullptr;
        std::function<void(juce::Component&)> find = [&](juce::Component& c) {
            for (juce::Component* child : c.getChildren()) {
                if (auto* l = dynamic_cast<gui::FolderList*>(child)) list = l;
                else find(*child);
            }
        };
        if (box != nullptr) find(*box);
        if (list == nullptr || !list->isShowing() || list->Box().getNumRowsOnScreen() == 0) {
            seen = box ? "the dialog without its list shown" : "no dialog";
            juce::MessageManager::callAsync(look);
            return;
        }
        for (const auto& e : list->Entries()) shown.push_back(e.shown.toStdString());
        int row = -1;
        for (size_t i = 0; i < list->Entries().size(); ++i)
            if (list->Entries()[i].name == odd) row = static_cast<int>(i);
        if (row < 0) {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            return;
        }
        list->Box().selectRow(row);
        list->Box().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    };
    juce::MessageManager::callAsync(look);
    ASSERT_EQ(Run("chosen = platformGUI.showOpenDialog('Load Patch', '" + root + "', '*.qvpatch')"), "");
    ASSERT_EQ(shown.size(), static_cast<size_t>(kPatches + 2)) << seen;
    EXPECT_EQ(shown[0], "Sub");
    EXPECT_EQ(shown[1], "Bad \xef\xbf\xbd\xef\xbf\xbd.qvpatch");
    EXPECT_EQ(shown[2], "Patch 1.qvpatch");
    EXPECT_EQ(shown[3], "Patch 2.qvpatch");
    EXPECT_EQ(shown.back(), "Patch 20000.qvpatch");
    EXPECT_EQ(Eval("chosen == '" + root + "/Bad \\255\\254.qvpatch'"), "true") << Eval("chosen");
    EXPECT_EQ(Eval("kiv.readFile(chosen)"), "odd bytes");
    folder.deleteRecursively();
}

// Names that differ only in bytes that are not UTF-8 show alike (U+FFFD) and stay two files: the
// Load and Save dialogs answer with the bytes of the entry chosen, each of the twins by its own;
// a folder with such a name is entered by its bytes (its twin beside it is not), a dialog started
// in it reads it, and a new name typed there is saved in it, as New Folder makes its folder there.
TEST_F(DialogFocusTest, NamesThatShowAlikeStayTwoFilesAndSuchAFolderIsEntered) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    if (juce::FileChooser::isPlatformDialogAvailable()) GTEST_SKIP() << "the desktop's own dialog is used here";
    main_->addToDesktop(0);
    main_->setVisible(true);
    const juce::File folder = juce::File::createTempFile("twins");
    ASSERT_TRUE(folder.createDirectory());
    const std::string root = folder.getFullPathName().toStdString();
    std::ofstream(root + "/Twin \xff.qvpatch") << "first twin";
    std::ofstream(root + "/Twin \xfe.qvpatch") << "second twin";
    for (const char* sub : {"/Sub \xff", "/Sub \xfe"}) ASSERT_EQ(::mkdir((root + sub).c_str(), 0755), 0) << sub;
    std::ofstream(root + "/Sub \xff/Inner.qvpatch") << "inner";
    std::ofstream(root + "/Sub \xfe/Decoy.qvpatch") << "decoy";
    ASSERT_EQ(Run("root = '" + root + "'"), "");

    // The row whose entry has these bytes; -1 when none has.
    const auto rowOf = [](gui::FolderList& list, const std::string& name) {
        for (size_t i = 0; i < list.Entries().size(); ++i)
            if (list.Entries()[i].name == name) return static_cast<int>(i);
        return -1;
    };
    const auto pressReturnOn = [&](gui::FolderList& list, const std::string& name) {
        const int row = rowOf(list, name);
        if (row < 0) return false;
        list.Box().selectRow(row);
        list.Box().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        return true;
    };
    struct Case {
        const char* what;
        const char* dialog;                                  // the Lua call, its answer in `chosen`
        std::function<bool(gui::FolderList&)> act;           // false: the list lacked an entry
        const char* expected;                                // Lua expression of the path
    };
    const Case cases[] = {
        {"open the first twin", "platformGUI.showOpenDialog('Load Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Twin \xff.qvpatch"); }, "root .. '/Twin \\255.qvpatch'"},
        {"open the second twin", "platformGUI.showOpenDialog('Load Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Twin \xfe.qvpatch"); }, "root .. '/Twin \\254.qvpatch'"},
        {"save over the first twin", "platformGUI.showSaveDialog('Save Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Twin \xff.qvpatch"); }, "root .. '/Twin \\255.qvpatch'"},
        {"save over the second twin", "platformGUI.showSaveDialog('Save Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Twin \xfe.qvpatch"); }, "root .. '/Twin \\254.qvpatch'"},
        {"the second twin chosen after the first",
         "platformGUI.showOpenDialog('Load Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) {
             const int first = rowOf(l, "Twin \xff.qvpatch");
             if (first < 0) return false;
             l.Box().selectRow(first);
             return pressReturnOn(l, "Twin \xfe.qvpatch");
         },
         "root .. '/Twin \\254.qvpatch'"},
        {"enter a folder, open in it", "platformGUI.showOpenDialog('Load Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Sub \xff") && pressReturnOn(l, "Inner.qvpatch"); },
         "root .. '/Sub \\255/Inner.qvpatch'"},
        {"enter a folder, type a new name there", "platformGUI.showSaveDialog('Save Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) {
             if (!pressReturnOn(l, "Sub \xff") || rowOf(l, "Inner.qvpatch") < 0) return false;
             auto* field = l.findParentComponentOfClass<juce::FileBrowserComponent>();
             juce::TextEditor* name = nullptr;
             for (juce::Component* child : field->getChildren())
                 if (auto* t = dynamic_cast<juce::TextEditor*>(child)) name = t;
             if (name == nullptr) return false;
             name->setText("New Bass");
             name->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
             return true;
         },
         "root .. '/Sub \\255/New Bass'"},
        {"a new folder made in such a folder", "platformGUI.showSaveDialog('Save Patch', root, '*.qvpatch')",
         [&](gui::FolderList& l) {
             if (!pressReturnOn(l, "Sub \xff")) return false;
             juce::Button* newFolder = nullptr;
             auto* browser = l.findParentComponentOfClass<juce::FileChooserDialogBox>();
             std::function<void(juce::Component&)> find = [&](juce::Component& parent) {
                 for (juce::Component* child : parent.getChildren()) {
                     if (auto* b = dynamic_cast<juce::Button*>(child); b && b->getButtonText() == TRANS("New Folder")) newFolder = b;
                     find(*child);
                 }
             };
             if (browser != nullptr) find(*browser);
             if (newFolder == nullptr) return false;
             // Its question is answered from the loop it runs: a name and Return.
             std::function<void()> answer;
             answer = [&answer] {
                 auto* ask = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
                 juce::TextEditor* name = ask ? ask->getTextEditor("Folder Name") : nullptr;
                 if (name == nullptr || !ask->isShowing()) {
                     juce::MessageManager::callAsync(answer);
                     return;
                 }
                 name->setText("Made Here");
                 if (juce::ComponentPeer* peer = ask->getPeer()) peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
             };
             juce::MessageManager::callAsync(answer);
             newFolder->onClick();
             return rowOf(l, "Made Here") >= 0 && pressReturnOn(l, "Inner.qvpatch");
         },
         "root .. '/Sub \\255/Inner.qvpatch'"},
        {"started in such a folder", "platformGUI.showOpenDialog('Load Patch', root .. '/Sub \\255', '*.qvpatch')",
         [&](gui::FolderList& l) { return pressReturnOn(l, "Inner.qvpatch"); }, "root .. '/Sub \\255/Inner.qvpatch'"},
        {"started at a file in such a folder, its twin folder entered from above",
         "platformGUI.showSaveDialog('Save Patch', root .. '/Sub \\255/Inner.qvpatch', '*.qvpatch')",
         [&](gui::FolderList& l) {
             if (rowOf(l, "Inner.qvpatch") < 0) return false;
             l.findParentComponentOfClass<juce::FileBrowserComponent>()->goUp();
             return pressReturnOn(l, "Sub \xfe") && pressReturnOn(l, "Decoy.qvpatch");
         },
         "root .. '/Sub \\254/Decoy.qvpatch'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seen = "no dialog";
        bool acted = false;
        std::function<void()> look;
        look = [&] {
            auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
            gui::FolderList* list = nullptr;
            std::function<void(juce::Component&)> find = [&](juce::Component& parent) {
                for (juce::Component* child : parent.getChildren()) {
                    if (auto* l = dynamic_cast<gui::FolderList*>(child)) list = l;
                    else find(*child);
                }
            };
            if (box != nullptr) find(*box);
            if (list == nullptr || !list->isShowing()) {
                juce::MessageManager::callAsync(look);
                return;
            }
            acted = c.act(*list);
            if (!acted) {
                seen = "the list of " + list->Folder() + " lacked an entry";
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            }
        };
        juce::MessageManager::callAsync(look);
        ASSERT_EQ(Run(std::string("chosen = ") + c.dialog), "");
        EXPECT_TRUE(acted) << seen;
        EXPECT_EQ(Eval(std::string("chosen == ") + c.expected), "true") << Eval("chosen");
    }
    EXPECT_EQ(Eval("kiv.pathKind(root .. '/Sub \\255/Made Here')"), "folder");
    EXPECT_EQ(Eval("kiv.readFile(root .. '/Twin \\255.qvpatch')"), "first twin");
    EXPECT_EQ(Eval("kiv.readFile(root .. '/Twin \\254.qvpatch')"), "second twin");
    folder.deleteRecursively();
}

TEST_F(DialogFocusTest, TheSaveDialogTakesTypedTextInItsFileField) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    if (juce::FileChooser::isPlatformDialogAvailable()) GTEST_SKIP() << "the desktop's own dialog is used here";
    main_->addToDesktop(0);
    main_->setVisible(true);
    std::string typedInto;
    // Two hops: the dialog's own focus request is queued once it is built, after this one.
    juce::MessageManager::callAsync([&typedInto] {
        juce::MessageManager::callAsync([&typedInto] {
            juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
            auto* field = dynamic_cast<juce::TextEditor*>(focused);
            if (field != nullptr && field->findParentComponentOfClass<juce::FileChooserDialogBox>() != nullptr) {
                field->setText("My Bass");
                typedInto = "the file field";
            } else {
                typedInto = focused ? focused->getName().toStdString() + " (not the file field)" : "nothing";
            }
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        });
    });
    EXPECT_EQ(Run("chosen = platformGUI.showSaveDialog('Save Patch', '/tmp', '*.qvpatch')"), "");
    EXPECT_EQ(typedInto, "the file field");
    EXPECT_EQ(Eval("chosen"), "nil");
    EXPECT_TRUE(main_->hasKeyboardFocus(true));
}

}  // namespace
}  // namespace kiv::test
