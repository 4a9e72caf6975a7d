/*
 * Opens and closes windows whose content is a scripted component, in two ways. A modal window
 * shares the caller's Lua state and returns at once; its result goes later to a Lua function that
 * LuaComponentModalState keeps in the registry and calls at most once. A modal dialog runs its own
 * scripts in a state of its own and blocks in a modal loop until it closes, then hands back a
 * text. Windows do not own their scripted content, so it is deleted separately, and later if it is
 * still running a callback. Components that may have gone in the meantime are looked up by
 * reference, not by pointer.
 */
#include "gui/kiv_modal_windows.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_function_field.h"
#include "gui/kiv_widget_support.h"
#include "gui/kiv_window_owner.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"

namespace kiv {

namespace {

using kiv::lua::ArgumentError;

constexpr int kMinModalArguments = 4;
constexpr int kMaxModalArguments = 7;
constexpr int kDialogInitialSize = 100;
constexpr int kDialogResultClosed = 0;
// Registry slot in the dialog's own state through which CloseModalDialog passes the text to
// DialogResult.
constexpr const char* kReturnedStringKey = "RETURNED_STRING";

int ArgumentInteger(lua_State* L, int index) { return kiv::lua::Stack<int>::Get(L, index); }
double ArgumentNumber(lua_State* L, int index) { return kiv::lua::Stack<double>::Get(L, index); }

std::string PopMessage(lua_State* L) {
    // Copied before the pop, since afterwards Lua may collect the string.
    std::string message = kiv::lua::ErrorText(L, -1);
    lua_pop(L, 1);
    return message;
}

// Pushes callbacks[name] of the state and returns true when it is a function.
bool PushCallback(lua_State* L, const char* name) { return PushFunctionField(L, LUA_GLOBALSINDEX, "callbacks", name); }

// The text of a string or number at index, or false.
bool TextAt(lua_State* L, int index, std::string* text) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    size_t length = 0;
    // For a number this turns the stack slot itself into a string. The type check above means the
    // pointer is not null, and the length keeps embedded zero bytes.
    const char* s = lua_tolstring(L, index, &length);
    text->assign(s, length);
    return true;
}

// The modal windows opened over one component. The scripts close them when the component goes
// (callbacks.cm2CloseModalWindows); any left open then are closed silently, so that no window
// outlives the state its content calls into.
class OpenModalWindows : public LuaComponentPart {
public:
    static const char kKey;
    ~OpenModalWindows() override {
        for (auto& window : windows_) {
            auto* w = dynamic_cast<LuaDialogWindow*>(window.getComponent());
            if (w == nullptr) continue;
            // Has to come before the delete: the window's destructor reports a dismissal, which
            // would otherwise call the Lua function.
            if (LuaComponentModalState* state = w->ModalState()) state->Abandon();
            // Read while the window still exists. The window owns the holder around the content,
            // not the content, so that is deleted on its own afterwards.
            LuaComponent* content = w->Content();
            delete w;
            if (content != nullptr && FindLiveLuaComponent(content->Reference()) == content) delete content;
        }
    }
    void Add(LuaDialogWindow* window) {
        // Windows closed since the last call have left null pointers behind; dropping them keeps
        // the list from growing with each window opened.
        windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return w == nullptr; }),
                       windows_.end());
        windows_.emplace_back(window);
    }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> windows_;
};
const char OpenModalWindows::kKey = 0;

void RememberModalWindow(LuaComponent& parent, LuaDialogWindow* window) {
    // The part belongs to the parent component, which ties the windows listed in it to the
    // parent's lifetime.
    parent.EnsurePart<OpenModalWindows>().Add(window);
}

int CreateModalWindow(lua_State* L) {
    const int count = lua_gettop(L);
    if (count < kMinModalArguments || count > kMaxModalArguments) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got %d\n", count);
        throw std::runtime_error(message);
    }
    const std::string title = kiv::lua::Stack<std::string>::Get(L, 1);
    if (!lua_isfunction(L, 2)) {
        throw std::runtime_error(std::string("createModalWindow: expected function for 2nd argument, got ") +
                                 luaL_typename(L, 2) + ".\n");
    }
    LuaComponent* parent = GetCurrentLuaComponent(L, false);
    const float scale = parent != nullptr ? parent->GetScale() : 1.0f;
    // The content's size, times the scale, is the window's.
    int x = -1, y = -1, width = 0, height = 0;
    bool closeButton = false;
    // Two layouts: with 4 or 5 arguments the size is at 3 and 4 and the close button flag at 5;
    // with 6 or 7 a position takes 3 and 4, the size moves to 5 and 6 and the flag to 7.
    const int sizeIndex = count <= 5 ? 3 : 5;
    if (count > 5) {
        x = ui::BoundedCoordinate(ArgumentNumber(L, 3));
        y = ui::BoundedCoordinate(ArgumentNumber(L, 4));
    }
    width = ui::BoundedWindowExtent(ArgumentNumber(L, sizeIndex), scale);
    height = ui::BoundedWindowExtent(ArgumentNumber(L, sizeIndex + 1), scale);
    // The flag may be left out: an index past the last argument reads as false, so there is no
    // close button.
    closeButton = lua_toboolean(L, sizeIndex + 2) != 0;
    // The call may come from a coroutine, which can be collected while the window is still open;
    // the main thread lives as long as the state.
    lua_State* main = kiv::lua::MainThread(L);
    auto content = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 0, 0, scale, main, true, nullptr);
    content->setBounds(0, 0, width, height);
    auto modalState = std::make_unique<LuaComponentModalState>(main, 2, *content);

    // The holder has the size as shown while the content inside keeps its unscaled bounds, so the
    // window can be sized without knowing about the scale.
    auto holder = std::make_unique<juce::Component>();
    const juce::Rectangle<int> scaled = content->GetScaledBounds();
    holder->setSize(scaled.getWidth(), scaled.getHeight());
    holder->addAndMakeVisible(*content);

    LuaComponent* contentPtr = content.release();   // from here on the window hands it on
    auto* window = new LuaDialogWindow(JuceText(title), contentPtr);
    window->setResizeLimits(1, 1, ui::kMaxWindowExtent, ui::kMaxWindowExtent);
    window->setUsingNativeTitleBar(true);
    window->setTitleBarButtonsRequired(closeButton ? juce::DocumentWindow::closeButton : 0, true);
    // Read now, because the release below leaves holder empty.
    const int holderWidth = holder->getWidth();
    const int holderHeight = holder->getHeight();
    window->setContentOwned(holder.release(), true);
    window->setContentComponentSize(holderWidth, holderHeight);
    // Set before the window becomes modal, so that closing it finds a state to report to.
    window->SetModalState(std::move(modalState));
    // Returns at once. The last argument lets the modal manager delete the window when its modal
    // state ends, as closeButtonPressed relies on.
    window->enterModalState(true, nullptr, true);
    window->setAlwaysOnTop(true);
    if (x <= 0 || y <= 0) gui::CentreOn(*window, parent, window->getWidth(), window->getHeight());
    // Marked after the last change that makes its native window anew (always on top does).
    gui::MarkTransientFor(*window, parent);

    contentPtr->grabKeyboardFocus();
    if (parent != nullptr) {
        contentPtr->SetScriptTexts(parent->SupportScriptPath(), parent->Prelude());
        // If the parent is deleted first, its list closes this window without calling the Lua
        // function.
        RememberModalWindow(*parent, window);
    }
    PushLuaComponentRef(L, contentPtr);
    return 1;
}

int CloseModalWindow(lua_State* L) {
    LuaComponent* component = nullptr;
    // Takes either (component, result) or (result) alone; in the second form the state's current
    // component is meant.
    int resultIndex = 1;
    if (lua_isuserdata(L, 1)) {
        component = LuaComponentArgument(L, 1);
        resultIndex = 2;
    } else {
        component = GetCurrentLuaComponent(L, true);
    }
    const int result = lua_isnoneornil(L, resultIndex) ? 0 : ArgumentInteger(L, resultIndex);
    auto* window = dynamic_cast<LuaDialogWindow*>(component->getTopLevelComponent());
    if (window == nullptr) throw std::runtime_error("closeModalWindow: no DialogWindow top-level component found\n");
    // Reported before the delete: the first result counts, so the dismissal that the destructor
    // reports afterwards has no effect.
    if (LuaComponentModalState* state = window->ModalState()) state->Finished(result);
    delete window;
    // The component may be the one whose script is making this call, so it must not be deleted
    // under the running callback.
    DeleteLuaComponentWhenSafe(component);
    return 0;
}

int CreateRawLuaComponent(lua_State* L) {
    const int x = ui::BoundedCoordinate(ArgumentNumber(L, 1));
    const int y = ui::BoundedCoordinate(ArgumentNumber(L, 2));
    const int width = ui::BoundedExtent(ArgumentNumber(L, 3));
    const int height = ui::BoundedExtent(ArgumentNumber(L, 4));
    lua_State* main = kiv::lua::MainThread(L);
    // Unlike the content of a modal window, this component has scale 1 and is put into no window
    // or parent here. It is given the lock that belongs to the shared state.
    auto* component = new LuaComponent(nullptr, nullptr, nullptr, 0, 0, 1.0f, main, true, LuaGetLock(main));
    component->setBounds(x, y, width, height);
    component->setVisible(true);
    if (LuaComponent* maker = GetCurrentLuaComponent(L, false))
        component->SetScriptTexts(maker->SupportScriptPath(), maker->Prelude());
    PushLuaComponentRef(L, component);
    return 1;
}

// Asks the dialog's scripts for their size; false (after saying why) when the dialog must not
// be shown. Under the dialog's lock.
bool PrepareDialog(lua_State* D, const std::string& argument, int* width, int* height) {
    const int top = lua_gettop(D);
    bool ok = false;
    if (PushCallback(D, "initModalDialog")) {
        lua_pushlstring(D, argument.data(), argument.size());
        // Two results are asked for, so a script that returns fewer leaves nil, which is read as 0
        // before the bounds are applied.
        if (lua_pcall(D, 1, 2, 0) != 0) {
            std::printf("Error loading modal component script: %s", PopMessage(D).c_str());
        } else {
            *width = ui::BoundedWindowExtent(lua_isnumber(D, -2) ? lua_tonumber(D, -2) : 0.0);
            *height = ui::BoundedWindowExtent(lua_isnumber(D, -1) ? lua_tonumber(D, -1) : 0.0);
            lua_pop(D, 2);
            // The dialog is shown only if both callbacks exist and run without an error; a missing
            // windowSizeChanged keeps it from opening, without a message.
            if (PushCallback(D, "windowSizeChanged")) {
                lua_pushinteger(D, *width);
                lua_pushinteger(D, *height);
                if (lua_pcall(D, 2, 0, 0) != 0)
                    std::printf("Error calling windowSizeChanged: %s", PopMessage(D).c_str());
                else
                    ok = true;
            }
        }
    }
    // Brings the stack back to its old height on every path, whatever the callbacks left there.
    lua_settop(D, top);
    std::fflush(stdout);
    return ok;
}

// The dialog's result text: what closeModalDialog stored, else callbacks.getDialogResult().
bool DialogResult(lua_State* D, std::string* text) {
    const int top = lua_gettop(D);
    lua_getfield(D, LUA_REGISTRYINDEX, kReturnedStringKey);
    // Only a real string counts here. Without a stored text the slot is nil and the script is
    // asked instead.
    bool found = lua_type(D, -1) == LUA_TSTRING && TextAt(D, -1, text);
    lua_settop(D, top);
    if (!found && PushCallback(D, "getDialogResult")) {
        // A failing getDialogResult counts as no result; its error message is dropped with the
        // stack below.
        if (lua_pcall(D, 0, 1, 0) == 0) found = TextAt(D, -1, text);
    }
    lua_settop(D, top);
    return found;
}

int ShowModalDialog(lua_State* L) {
    const std::string chunk = kiv::lua::Stack<std::string>::Get(L, 1);
    std::string argument;
    if (!lua_isnoneornil(L, 2)) argument = kiv::lua::Stack<std::string>::Get(L, 2);
    LuaComponent* caller = LuaComponentArgument(L, 3);

    // Built from the caller's script texts plus the chunk and without a Lua state passed in; the
    // state to work with is then asked from the dialog.
    auto dialog = std::make_unique<LuaComponent>(caller->SupportScriptPath().c_str(), caller->Prelude().c_str(),
                                                 chunk.c_str(), kDialogInitialSize, kDialogInitialSize, 1.0f, nullptr,
                                                 false, nullptr);
    lua_State* D = dialog->GetLuaState();
    int width = 0, height = 0;
    bool show = false;
    if (D != nullptr) {
        // Held just for the preparation and taken again for the result, not during the modal loop
        // in between.
        kiv::ScopedLock guard(dialog->GetLock());
        show = PrepareDialog(D, argument, &width, &height);
    }

    if (show) {
        LuaComponent* owner = GetMainLuaComponent(L, false);
        if (owner == nullptr) owner = caller;
        auto window = std::make_unique<TempDialogWindow>();
        // Not owned by the window, because the result is read from the dialog's state after the
        // window has gone.
        window->setContentNonOwned(dialog.get(), true);
        window->setContentComponentSize(width, height);
        dialog->setWantsKeyboardFocus(true);
        dialog->setVisible(true);
        gui::CentreOn(*window, owner, window->getWidth(), window->getHeight());
        gui::MarkTransientFor(*window, owner);
        window->setVisible(true);
        const void* ownerRef = owner->Reference();
        // The reference is taken first, since after the loop the owner's pointer may no longer be
        // valid.
        owner->SetRunningModalDialog(window.get());
        // Blocks here until CloseModalDialog ends the modal state or the window is hidden.
        window->runModalLoop();
        // The owner may have been closed while the loop ran (an editor closed by its host).
        if (LuaComponent* still = FindLiveLuaComponent(ownerRef)) still->SetRunningModalDialog(nullptr);
        window->clearContentComponent();
    }

    std::string result;
    bool hasResult = false;
    if (show && D != nullptr) {
        kiv::ScopedLock guard(dialog->GetLock());
        hasResult = DialogResult(D, &result);
    }
    // The text was copied out of the dialog's state, so the dialog can go before the text is
    // pushed for the caller.
    dialog.reset();
    if (hasResult) lua_pushlstring(L, result.data(), result.size());
    else lua_pushnil(L);
    return 1;
}

int CloseModalDialog(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    std::string text;
    // A number is accepted as well and stored as its text. With nil or no argument nothing is
    // stored, and getDialogResult decides the result.
    if (TextAt(L, 1, &text)) {
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, LUA_REGISTRYINDEX, kReturnedStringKey);
    } else if (!lua_isnoneornil(L, 1)) {
        throw ArgumentError(1, std::string("string expected, got ") + luaL_typename(L, 1));
    }
    // Ends the loop in ShowModalDialog, which then reads the stored text. The 0 passed here is not
    // looked at there.
    if (auto* window = component->findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(kDialogResultClosed);
    return 0;
}

int StartDraggingWindow(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    auto* window = component->findParentComponentOfClass<TempDialogWindow>();
    // Only the windows made by ShowModalDialog can be dragged this way; in others the call does
    // nothing.
    if (window == nullptr) return 0;
    // Outside a mouse callback there is no press to start the drag from.
    const juce::MouseEvent* event = component->Mouse().currentEvent;
    if (event == nullptr) return 0;
    // The press happened in some component inside the window, so its position is converted first;
    // the window then starts its drag as if it had been pressed itself.
    static_cast<juce::Component*>(window)->mouseDown(event->getEventRelativeTo(window));
    component->Mouse().dragForwardTarget = window;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

LuaComponentModalState::LuaComponentModalState(lua_State* L, int functionIndex, const LuaComponent& content)
    : L_(L), lock_(LuaGetLock(L)), contentRef_(content.Reference()) {
    // The object's own address is the registry key, so several open windows do not collide.
    // functionIndex must be absolute: after this push, -1 would mean the key and not the function.
    lua_pushlightuserdata(L_, this);
    lua_pushvalue(L_, functionIndex);
    lua_rawset(L_, LUA_REGISTRYINDEX);
}

LuaComponentModalState::~LuaComponentModalState() {
    if (!StateReachable()) return;   // the entry goes with the state
    kiv::ScopedLock guard(lock_);
    lua_pushlightuserdata(L_, this);
    // Storing nil removes the entry, which lets Lua collect the function and what it refers to.
    lua_pushnil(L_);
    lua_rawset(L_, LUA_REGISTRYINDEX);
}

bool LuaComponentModalState::StateReachable() const {
    // The content shares the state, so while it lives the state can be used. It is looked up by
    // reference, which works after the content is deleted too.
    return !abandoned_ && FindLiveLuaComponent(contentRef_) != nullptr;
}

void LuaComponentModalState::Finished(int result) {
    if (finished_) return;
    // Set before the Lua function runs, so a further call made in the meantime returns at once. If
    // closeModalWindow reports 5 and the destructor then reports a dismissal, Lua sees just the 5.
    finished_ = true;
    if (!StateReachable()) return;
    kiv::ScopedLock guard(lock_);
    const int top = lua_gettop(L_);
    lua_pushlightuserdata(L_, this);
    lua_rawget(L_, LUA_REGISTRYINDEX);
    if (lua_isfunction(L_, -1)) {
        lua_pushinteger(L_, result);
        LuaProtectedCall(L_, 1, 0);
    }
    lua_settop(L_, top);
}

// ---------------------------------------------------------------------------------------------

LuaDialogWindow::LuaDialogWindow(const juce::String& title, LuaComponent* content)
    : juce::DialogWindow(title, juce::Colours::white, false, true), content_(content) {}

LuaDialogWindow::~LuaDialogWindow() {
    // Covers windows deleted without a result; after an earlier report this does nothing.
    if (modalState_) modalState_->Finished(kModalWindowDismissed);
    modalState_.reset();
}

void LuaDialogWindow::closeButtonPressed() {
    if (modalState_) {
        modalState_->Finished(kModalWindowDismissed);
        // Freed now, while the content (and so the shared state) is surely alive.
        modalState_.reset();
    }
    LuaComponent* content = content_;
    // The content is about to be handed to the message loop for deletion, so the window must no
    // longer lead to it.
    content_ = nullptr;
    exitModalState(kModalWindowDismissed);   // the modal manager deletes the window
    if (content != nullptr) {
        // The reference is taken now and looked up when the message arrives; content deleted by
        // then is not deleted twice.
        juce::MessageManager::callAsync([reference = content->Reference()] {
            if (LuaComponent* c = FindLiveLuaComponent(reference)) delete c;
        });
    }
}

TempDialogWindow::TempDialogWindow() : juce::DialogWindow(juce::String(), juce::Colours::white, false, true) {
    // Without a title bar the user has nothing to drag, so the script starts a drag through
    // StartDraggingWindow.
    setTitleBarHeight(0);
    setDropShadowEnabled(true);
    setResizable(false, false);
}

TempDialogWindow::~TempDialogWindow() = default;

// Hiding a modal component ends its modal loop. The window is not deleted here, because
// ShowModalDialog owns it.
void TempDialogWindow::closeButtonPressed() { setVisible(false); }

namespace {

// True while the component runs one of its callbacks: an event handler, or any call that made
// it the state's current component (its resize callback, for one).
bool RunsCallback(const LuaComponent& component) {
    if (component.IsInsideEvent()) return true;
    lua_State* L = component.GetLuaState();
    if (L == nullptr) return false;
    // The lock comes before the first push, as other threads may use the same Lua stack.
    kiv::ScopedLock guard(component.GetLock());
    lua_pushstring(L, kLuaCurrentComponentKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // The registry entry holds the current component's reference as light userdata, so comparing
    // the addresses is enough.
    const bool current = lua_islightuserdata(L, -1) && lua_touserdata(L, -1) == component.Reference();
    lua_pop(L, 1);
    return current;
}

}  // namespace

void DeleteLuaComponentWhenSafe(LuaComponent* component) {
    if (component == nullptr) return;
    if (!RunsCallback(*component)) {
        delete component;
        return;
    }
    // By the time the message loop gets here the callback has normally returned. The lookup covers
    // a component deleted by other means before that.
    juce::MessageManager::callAsync([reference = component->Reference()] {
        if (LuaComponent* c = FindLiveLuaComponent(reference)) delete c;
    });
}

// Entry points for the functions above, which are local to this unit. Their C++ exceptions pass
// straight through, so whatever calls these from Lua has to turn them into Lua errors.
int LuaCreateModalWindow(lua_State* L) { return CreateModalWindow(L); }
int LuaCloseModalWindow(lua_State* L) { return CloseModalWindow(L); }
int LuaCreateRawLuaComponent(lua_State* L) { return CreateRawLuaComponent(L); }
int LuaShowModalDialog(lua_State* L) { return ShowModalDialog(L); }
int LuaCloseModalDialog(lua_State* L) { return CloseModalDialog(L); }
int LuaStartDraggingWindow(lua_State* L) { return StartDraggingWindow(L); }

}  // namespace kiv
