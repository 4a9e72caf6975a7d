#include "gui/kiv_mouse_and_dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gui/kiv_default_focus.h"
#include "gui/kiv_folder_list.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_keyboard_return.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_standalone_interface.h"
#include "gui/kiv_text_look.h"
#include "gui/kiv_widget_support.h"
#include "gui/kiv_window_owner.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {

namespace {

using kiv::lua::ArgumentError;

constexpr float kHighDPIDesktopScale = 2.0f;

struct CursorName {
    const char* name;
    juce::MouseCursor::StandardCursorType cursor;
};

constexpr CursorName kCursors[] = {
    {"normal", juce::MouseCursor::NormalCursor},
    {"wait", juce::MouseCursor::WaitCursor},
    {"hidden", juce::MouseCursor::NoCursor},
    {"caret", juce::MouseCursor::IBeamCursor},
    {"copy", juce::MouseCursor::CopyingCursor},
    {"crosshair", juce::MouseCursor::CrosshairCursor},
    {"updown", juce::MouseCursor::UpDownResizeCursor},
    {"leftright", juce::MouseCursor::LeftRightResizeCursor},
    {"updownleftright", juce::MouseCursor::UpDownLeftRightResizeCursor},
    {"finger", juce::MouseCursor::PointingHandCursor},
    {"hand", juce::MouseCursor::DraggingHandCursor},
};

std::string Text(lua_State* L, int index) { return kiv::lua::Stack<std::string>::Get(L, index); }
int Integer(lua_State* L, int index) { return kiv::lua::Stack<int>::Get(L, index); }

int PushPoint(lua_State* L, juce::Point<int> p) {
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}

int PushPath(lua_State* L, const juce::File& file) {
    if (file == juce::File()) {
        lua_pushnil(L);
        return 1;
    }
    const std::string path = file.getFullPathName().toStdString();
    lua_pushlstring(L, path.data(), path.size());
    return 1;
}

juce::File InitialFile(const std::string& initial) {
    const juce::String text = JuceText(initial);
    return juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

}  // namespace

juce::Point<float> WarpBackPoint(juce::Point<float> point, const juce::Rectangle<int>& r) {
    const float left = static_cast<float>(r.getX() + kWarpBackInset);
    const float top = static_cast<float>(r.getY() + kWarpBackInset);
    const float right = left + static_cast<float>(std::max(0, r.getWidth() - 2 * kWarpBackInset));
    const float bottom = top + static_cast<float>(std::max(0, r.getHeight() - 2 * kWarpBackInset));
    return {juce::jlimit(left, right, point.x), juce::jlimit(top, bottom, point.y)};
}

float ComponentTransformScale(const juce::Component& component) {
    juce::AffineTransform t;
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent())
        t = t.followedBy(c->getTransform());
    return (std::abs(t.mat00) + std::abs(t.mat11)) / 2.0f;
}

void EndUnboundedMouseDrag(LuaComponent& component) {
    LuaComponentMouse& mouse = component.Mouse();
    mouse.unboundedDragActive = false;
    const juce::Rectangle<int> bounds = component.getScreenBounds();
    for (const juce::MouseInputSource& source : juce::Desktop::getInstance().getMouseSources()) {
        if (!source.isDragging()) continue;
        source.enableUnboundedMouseMovement(false, !mouse.warpBack);
        if (mouse.warpBack) {
            juce::MouseInputSource movable = source;
            movable.setScreenPosition(WarpBackPoint(source.getScreenPosition() + mouse.warpOffset, bounds));
        }
    }
}

int LuaEnableUnboundedMouseDrag(lua_State* L) {
    const int warpBack = lua_isnoneornil(L, 1) ? 1 : Integer(L, 1);
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    LuaComponentMouse& mouse = component->Mouse();
    // Only a press being handled now can be turned into an unbounded drag.
    if (mouse.currentEvent == nullptr) return 0;
    LuaComponent::SetUnboundedDragEnd(&EndUnboundedMouseDrag);
    mouse.warpOffset = {0.0f, 0.0f};
    mouse.unboundedDragActive = true;
    mouse.warpBack = warpBack != 0;
    mouse.currentEvent->source.enableUnboundedMouseMovement(true, false);
    return 0;
}

int LuaOffsetMouseWarp(lua_State* L) {
    const int dx = Integer(L, 1);
    const int dy = Integer(L, 2);
    LuaComponentMouse& mouse = GetCurrentLuaComponent(L, true)->Mouse();
    if (mouse.warpOffset.x < 0.0f || mouse.warpOffset.y < 0.0f) return 0;
    mouse.warpOffset = {std::max(0.0f, mouse.warpOffset.x + static_cast<float>(dx)),
                        std::max(0.0f, mouse.warpOffset.y + static_cast<float>(dy))};
    return 0;
}

int LuaIsUnboundedMouseDragEnabled(lua_State* L) {
    lua_pushboolean(L, GetCurrentLuaComponent(L, true)->Mouse().unboundedDragActive ? 1 : 0);
    return 1;
}

int LuaSetMousePosition(lua_State* L) {
    const int x = Integer(L, 1);
    const int y = Integer(L, 2);
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    const float scale = ComponentTransformScale(*component);
    const juce::Point<int> topLeft = component->getScreenPosition();
    juce::Desktop::setMousePosition({topLeft.x + static_cast<int>(static_cast<float>(x) * scale),
                                     topLeft.y + static_cast<int>(static_cast<float>(y) * scale)});
    return 0;
}

int LuaForceOnTop(lua_State* L) {
    LuaComponentArgument(L, 1);
    return 0;
}

int LuaSetMouseCursor(lua_State* L) {
    const std::string name = Text(L, 1);
    const auto* found = std::find_if(std::begin(kCursors), std::end(kCursors),
                                     [&](const CursorName& c) { return name == c.name; });
    if (found == std::end(kCursors)) throw ArgumentError(1, "invalid option '" + name + "'");
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    if (component->Mouse().unboundedDragActive) return 0;
    component->setMouseCursor(juce::MouseCursor(found->cursor));
    return 0;
}

int LuaDragFile(lua_State* L) {
    const std::string path = Text(L, 1);
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    juce::DragAndDropContainer::performExternalDragDropOfFiles({JuceText(path)}, false, component);
    return 0;
}

int LuaHasHighDPIScreen(lua_State* L) {
    lua_pushboolean(L, juce::Desktop::getInstance().getGlobalScaleFactor() >= kHighDPIDesktopScale ? 1 : 0);
    return 1;
}

int LuaEnableHighDPIMode(lua_State*) { return 0; }

int LuaSetScaling(lua_State* L) {
    // Bounded as a double: a number past the float range must not become one on the way.
    const float scale = ui::BoundedScale(kiv::lua::Stack<double>::Get(L, 1));
    GetCurrentLuaComponent(L, true)->SetScale(scale);
    return 0;
}

int LuaGetScaling(lua_State* L) {
    lua_pushnumber(L, GetCurrentLuaComponent(L, true)->GetScale());
    return 1;
}

int LuaGetCurrentMaximumScaling(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    const juce::Rectangle<int> bounds = component->getScreenBounds();
    const juce::Point<int> centre(bounds.getX() + bounds.getWidth() / 2, bounds.getY() + bounds.getHeight() / 2);
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(centre);
    if (display == nullptr || bounds.getHeight() <= 0) {
        lua_pushnumber(L, component->GetScale());
        return 1;
    }
    const double room = display->totalArea.getBottom() - StandaloneInterface::GetHolder().barHeight.load() - bounds.getY();
    lua_pushnumber(L, room * component->GetScale() / bounds.getHeight());
    return 1;
}

int LuaGetMouseEventScreenPosition(lua_State* L) {
    return PushPoint(L, GetCurrentLuaComponent(L, true)->Mouse().lastScreenPosition);
}

int LuaGetMousePosition(lua_State* L) {
    LuaComponent* main = GetMainLuaComponent(L, true);
    return PushPoint(L, main->getLocalPoint(nullptr, juce::Desktop::getMousePosition()));
}

namespace {

// A dialog took the keyboard while it was open: the window's own keys (undo, redo, ...) work
// again without a click once it is closed.
void GiveKeysBackToTheWindow(lua_State* L) { gui::GiveKeyboardBackToEditor(GetMainLuaComponent(L, false)); }

}  // namespace

namespace {

// What a dialog of the scripts stands over: the component whose script asks (a window of the
// scripts' own, always on top, keeps its question above it), else the editor.
juce::Component* DialogOwner(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    if (component->isShowing()) return component;
    LuaComponent* editor = GetMainLuaComponent(L, false);
    return editor != nullptr ? static_cast<juce::Component*>(editor) : component;
}

// A button of a question: its text, the number the box answers with, its keys, and whether it
// takes the keyboard (Return presses the button that has it).
struct QuestionButton {
    juce::String text;
    int result = 0;
    juce::KeyPress first, second;
    bool takesKeyboard = true;
};

// The scripts' questions, over the editor and marked as its own. Returns the number of the
// button pressed, 0 for a box closed otherwise.
int AskWith(lua_State* L, juce::MessageBoxIconType icon, const std::vector<QuestionButton>& buttons) {
    const std::string title = Text(L, 1);
    const std::string message = Text(L, 2);
    juce::Component* owner = DialogOwner(L);
    juce::AlertWindow box(JuceText(title), JuceText(message), icon, owner);
    for (const QuestionButton& b : buttons) {
        box.addButton(b.text, b.result, b.first, b.second);
        if (!b.takesKeyboard)
            for (juce::Component* child : box.getChildren())
                if (auto* made = dynamic_cast<juce::TextButton*>(child); made != nullptr && made->getButtonText() == b.text)
                    made->setWantsKeyboardFocus(false);
    }
    gui::CentreOn(box, owner, box.getWidth(), box.getHeight());
    gui::MarkTransientFor(box, owner);
    const int answer = box.runModalLoop();
    GiveKeysBackToTheWindow(L);
    return answer;
}

// The framework's boxes take a button's first letter as its key, so that a name typed while a
// question came up answered it: "new bass" typed after Ctrl+O, as the question whether to save
// the edits first appeared, took "No" and let the edits go. Here only Return (the first button,
// which keeps work) and Escape (the last) answer from the keyboard; any other answer takes a
// click. `results[i]` is the number of button i.
int Ask(lua_State* L, juce::MessageBoxIconType icon, std::initializer_list<const char*> buttons,
        std::initializer_list<int> results) {
    std::vector<QuestionButton> made;
    const int count = static_cast<int>(buttons.size());
    for (int i = 0; i < count; ++i) {
        QuestionButton b;
        b.text = TRANS(buttons.begin()[i]);
        b.result = results.begin()[i];
        if (i == 0) b.first = juce::KeyPress(juce::KeyPress::returnKey);
        if (i == count - 1) (i == 0 ? b.second : b.first) = juce::KeyPress(juce::KeyPress::escapeKey);
        made.push_back(b);
    }
    return AskWith(L, icon, made);
}

// A question whose yes gives work up (a file replaced): every key keeps the work but the yes
// button's own. Return and Escape take Cancel, and the yes button never takes the keyboard (a
// Return meant for the dialog before it, or pressed twice, must not land on it): it answers to a
// click, or to Alt and the first letter of its text, as a desktop's mnemonic does. True for yes.
bool AskGivingUpWork(lua_State* L, const std::string& yes) {
    QuestionButton giveUp;
    giveUp.text = JuceText(yes);
    giveUp.result = 1;
    giveUp.takesKeyboard = false;
    const juce::juce_wchar letter = juce::CharacterFunctions::toLowerCase(giveUp.text[0]);
    if (juce::CharacterFunctions::isLetterOrDigit(letter))
        giveUp.first = juce::KeyPress(static_cast<int>(letter), juce::ModifierKeys::altModifier, 0);
    QuestionButton keep;
    keep.text = TRANS("Cancel");
    keep.result = 0;
    keep.first = juce::KeyPress(juce::KeyPress::returnKey);
    keep.second = juce::KeyPress(juce::KeyPress::escapeKey);
    return AskWith(L, juce::MessageBoxIconType::NoIcon, {giveUp, keep}) == 1;
}

}  // namespace

// A third argument names the yes of a question whose yes gives work up (AskGivingUpWork).
int LuaShowYesNoBox(lua_State* L) {
    bool yes = false;
    if (lua_isnoneornil(L, 3)) {
        yes = Ask(L, juce::MessageBoxIconType::NoIcon, {"Yes", "No"}, {1, 0}) == 1;
    } else {
        const std::string giveUp = Text(L, 3);
        if (giveUp.empty()) throw ArgumentError(3, "the yes button needs a name");
        yes = AskGivingUpWork(L, giveUp);
    }
    lua_pushboolean(L, yes ? 1 : 0);
    return 1;
}

int LuaShowOkCancelBox(lua_State* L) {
    lua_pushboolean(L, Ask(L, juce::MessageBoxIconType::NoIcon, {"OK", "Cancel"}, {1, 0}) == 1 ? 1 : 0);
    return 1;
}

int LuaShowYesNoCancelBox(lua_State* L) {
    // Numbered as the framework numbers them: 1 yes, 2 no, 0 cancel (also a box closed otherwise).
    const int answer = Ask(L, juce::MessageBoxIconType::NoIcon, {"Yes", "No", "Cancel"}, {1, 2, 0});
    lua_pushstring(L, answer == 1 ? "yes" : answer == 2 ? "no" : "cancel");
    return 1;
}

namespace {

int ShowMessage(lua_State* L, juce::MessageBoxIconType icon) {
    Ask(L, icon, {"OK"}, {0});
    return 0;
}

enum class FileDialogMode { kSave, kOpen };

// Escape closes the dialog without a choice, as every other dialog of ours and the desktop's own
// file dialogs do. The framework's dialog gives Escape to its Cancel button only when no
// component inside takes the key first, and its file name field, which has the keyboard from the
// start, keeps Escape to itself: the dialog stayed open. The field's Escape ends the dialog, and
// so does one that comes up to the window from anywhere else inside it.
class FileDialogWindow : public gui::WindowWithDefaultFocus<juce::FileChooserDialogBox> {
public:
    using WindowWithDefaultFocus::WindowWithDefaultFocus;

    /** The field whose Escape cancels the dialog. */
    void CancelOnEscapeIn(juce::TextEditor& field) {
        field.onEscapeKey = [safe = juce::Component::SafePointer<FileDialogWindow>(this)] {
            if (safe != nullptr) safe->Cancel();
        };
    }

    ~FileDialogWindow() override {
        for (auto& editor : heardEditors_)
            if (editor != nullptr) editor->removeListener(&escapes_);
    }

    bool keyPressed(const juce::KeyPress& key) override {
        if (key.isKeyCode(juce::KeyPress::escapeKey)) {
            Cancel();
            return true;
        }
        return WindowWithDefaultFocus::keyPressed(key);
    }

private:
    // Every text field of the dialog that takes the keyboard keeps Escape to itself (the folder
    // path box only ends its edit with it, and its editor exists only while it edits): the dialog
    // hears the Escape of each field that gets the keyboard, before the field's own handling
    // frees it (a field tells its last listener first).
    struct Escapes : juce::TextEditor::Listener, juce::FocusChangeListener {
        explicit Escapes(FileDialogWindow& window) : window_(window) {
            juce::Desktop::getInstance().addFocusChangeListener(this);
        }
        ~Escapes() override { juce::Desktop::getInstance().removeFocusChangeListener(this); }
        void globalFocusChanged(juce::Component* focused) override {
            auto* editor = dynamic_cast<juce::TextEditor*>(focused);
            if (editor == nullptr || !window_.isParentOf(editor)) return;
            editor->addListener(this);
            window_.heardEditors_.emplace_back(editor);
        }
        void textEditorEscapeKeyPressed(juce::TextEditor&) override { window_.Cancel(); }
        FileDialogWindow& window_;
    };

    void Cancel() {
        if (isCurrentlyModal(false)) exitModalState(0);
    }

    std::vector<juce::Component::SafePointer<juce::TextEditor>> heardEditors_;
    Escapes escapes_{*this};
};

// Asks for the name of a new folder in the browser's folder and makes it. The framework's own
// question gives its name field no keyboard, so what the user typed went nowhere and Return made
// nothing, silently: here the field has the keyboard as the question shows, and a name that makes
// no folder is said so.
// `parent` is the folder's bytes (the framework cannot spell every name).
void AskForNewFolder(juce::FileBrowserComponent& browser, const std::string& parent, juce::Component* owner) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    gui::WindowWithDefaultFocus<juce::AlertWindow> ask("New Folder", "Please enter the name for the folder",
                                                       juce::MessageBoxIconType::NoIcon, owner);
    ask.addTextEditor("Folder Name", {}, {}, false);
    ask.addButton("Create Folder", 1, juce::KeyPress(juce::KeyPress::returnKey));
    ask.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    ask.SetDefaultFocus(ask.getTextEditor("Folder Name"));
    gui::MarkTransientFor(ask, owner);
    if (ask.runModalLoop() != 1) return;
    const juce::String typed = ask.getTextEditorContents("Folder Name").trim();
    const juce::String name = juce::File::createLegalFileName(typed);
    juce::String problem;
    if (name.isEmpty()) {
        problem = typed.isEmpty() ? juce::String("No folder was made: it needs a name.")
                                  : "No folder was made: \"" + typed + "\" is not a name a folder can have.";
    } else {
        const std::string folder = (parent == "/" ? std::string() : parent) + "/" + name.toStdString();
        constexpr mode_t kEveryoneTheUmaskAllows = 0777;
        if (::mkdir(folder.c_str(), kEveryoneTheUmaskAllows) != 0) {
            const juce::String why = errno == EEXIST ? juce::String("it exists already") : juce::String(std::strerror(errno));
            problem = "Could not make the folder \"" + name + "\": " + why;
        }
        browser.refresh();
    }
    if (problem.isNotEmpty()) {
        juce::AlertWindow box("New Folder", problem, juce::MessageBoxIconType::WarningIcon, owner);
        box.addButton(TRANS("OK"), 0, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
        gui::MarkTransientFor(box, owner);
        box.runModalLoop();
    }
}

// The dialog's "New Folder" button, wherever the framework put it.
juce::Button* FindNewFolderButton(juce::Component& root) {
    for (juce::Component* child : root.getChildren()) {
        if (auto* button = dynamic_cast<juce::Button*>(child); button && button->getButtonText() == TRANS("New Folder"))
            return button;
        if (juce::Button* found = FindNewFolderButton(*child)) return found;
    }
    return nullptr;
}

// The framework's own file dialog (where the desktop offers none), over the editor and marked as
// its own. Its file name field has the keyboard as soon as the dialog has it, so that a name typed
// as the dialog appears lands there and not in the window behind.
bool BrowseInOwnDialog(const juce::String& title, const std::string& initialBytes, const juce::String& patterns,
                       FileDialogMode mode, juce::Component* owner, juce::File* chosen, std::string* chosenBytes) {
    const juce::File initial = InitialFile(initialBytes);
    const int flags = (mode == FileDialogMode::kSave ? juce::FileBrowserComponent::saveMode
                                                     : juce::FileBrowserComponent::openMode) |
                      juce::FileBrowserComponent::canSelectFiles;
    juce::WildcardFileFilter filter(patterns, "*", title);
    gui::NoEntries none;
    gui::UseShapedTextByDefault();
    juce::FileBrowserComponent browser(flags, initial, &none, nullptr);
    FileDialogWindow box(title, {}, browser, false, juce::Colours::darkgrey);
    gui::FolderList list(
        browser, &filter,
        [&box] {
            if (box.isCurrentlyModal(false)) box.exitModalState(1);
        },
        initialBytes);
    for (juce::Component* child : browser.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*>(child)) {
            box.SetDefaultFocus(field);
            box.CancelOnEscapeIn(*field);
            // A whole path typed into the field: the browser's own Return only goes to its folder and
            // selects the file there, and a second Return took it. The browser hears the Return
            // first; when that left a file chosen that the dialog's button would take, one Return
            // takes it.
            field->onReturnKey = [&browser, &box, &list] {
                if (!box.isCurrentlyModal(false)) return;
                if (list.ChosenPath().empty() && (!browser.currentFileIsValid() || browser.getSelectedFile(0).isDirectory()))
                    return;
                box.exitModalState(1);
            };
        }
    if (juce::Button* newFolder = FindNewFolderButton(box))
        newFolder->onClick = [&browser, &box, &list] {
            AskForNewFolder(browser, list.Folder(), &box);
            list.Refresh();
        };
    box.centreWithDefaultSize(owner);   // its size; then its place, where the editor is now
    gui::CentreOn(box, owner, box.getWidth(), box.getHeight());
    gui::MarkTransientFor(box, owner);
    const bool ok = box.runModalLoop() != 0;
    box.setVisible(false);
    if (!ok) return false;
    *chosen = browser.getSelectedFile(0);
    // A new name is saved in the folder the list read, by its bytes.
    *chosenBytes = mode == FileDialogMode::kSave ? list.NamedPath() : list.ChosenPath();
    return true;
}

int ShowFileDialog(lua_State* L, FileDialogMode mode) {
    const std::string title = Text(L, 1);
    const std::string initial = Text(L, 2);
    const std::string patterns = Text(L, 3);
    juce::Component* owner = DialogOwner(L);
    juce::File result;
    std::string resultBytes;   // the chosen file's path by the bytes of its name, when known
    bool chosen = false;
    if (juce::FileChooser::isPlatformDialogAvailable()) {
        juce::FileChooser chooser(JuceText(title), InitialFile(initial), JuceText(patterns), true);
        chosen = mode == FileDialogMode::kSave ? chooser.browseForFileToSave(false) : chooser.browseForFileToOpen();
        if (chosen) result = chooser.getResult();
    } else {
        chosen = BrowseInOwnDialog(JuceText(title), initial, JuceText(patterns), mode, owner, &result, &resultBytes);
    }
    GiveKeysBackToTheWindow(L);
    if (!chosen) {
        lua_pushnil(L);
        return 1;
    }
    if (!resultBytes.empty()) {
        lua_pushlstring(L, resultBytes.data(), resultBytes.size());
        return 1;
    }
    return PushPath(L, result);
}

}  // namespace

int LuaShowMessageBox(lua_State* L) { return ShowMessage(L, juce::MessageBoxIconType::NoIcon); }
int LuaShowWarningMessageBox(lua_State* L) { return ShowMessage(L, juce::MessageBoxIconType::WarningIcon); }
int LuaShowSaveDialog(lua_State* L) { return ShowFileDialog(L, FileDialogMode::kSave); }
int LuaShowOpenDialog(lua_State* L) { return ShowFileDialog(L, FileDialogMode::kOpen); }

}  // namespace kiv
