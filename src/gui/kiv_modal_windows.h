// Modal top-level windows over a scripted component: a titled window whose content is a raw
// component on the caller's Lua state (createModalWindow), a borderless dialog whose component
// has a state of its own and runs a modal loop (showModalDialog), and loose raw components.
// Message thread only; the platformGUI functions run under the caller's state lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "platform/kiv_threads.h"

namespace kiv {

class LuaComponent;

/// Result a modal window's function hears when the window is closed by its close button or
/// destroyed without a result.
constexpr int kModalWindowDismissed = -1;

/// The script function that hears a modal window's result, kept in the state's registry under
/// this object's address, and heard at most once.
class LuaComponentModalState {
public:
    /// Stores the function at functionIndex; content: the window's raw component (its life tells
    /// whether the shared state can still be reached). Under the state's lock.
    LuaComponentModalState(lua_State* L, int functionIndex, const LuaComponent& content);
    /// Clears the registry entry (when the state can still be reached).
    ~LuaComponentModalState();
    LuaComponentModalState(const LuaComponentModalState&) = delete;
    LuaComponentModalState& operator=(const LuaComponentModalState&) = delete;

    /// Calls the function with the result the first time; later calls do nothing.
    void Finished(int result);
    /// True once Finished ran.
    bool IsFinished() const { return finished_; }
    /// From now on the state is not touched (it may be closing): nothing is heard, the registry
    /// entry goes with the state.
    void Abandon() { abandoned_ = true; }

private:
    bool StateReachable() const;

    lua_State* L_;
    Lock lock_;
    const void* contentRef_;
    bool finished_ = false;
    bool abandoned_ = false;
};

/// The titled window of createModalWindow; owns its modal state, not its content component.
class LuaDialogWindow : public juce::DialogWindow {
public:
    LuaDialogWindow(const juce::String& title, LuaComponent* content);
    /// Tells the function -1 when it has not heard a result yet, and frees the modal state.
    ~LuaDialogWindow() override;
    /// The function hears -1; the window goes, and the content is deleted from the message loop.
    void closeButtonPressed() override;

    /// Hands the window its modal state.
    void SetModalState(std::unique_ptr<LuaComponentModalState> state) { modalState_ = std::move(state); }
    /// The window's modal state (null before it is set).
    LuaComponentModalState* ModalState() const { return modalState_.get(); }
    /// The raw component shown in the window, null once its deletion was handed on.
    LuaComponent* Content() const { return content_; }

private:
    LuaComponent* content_;
    std::unique_ptr<LuaComponentModalState> modalState_;
};

/// The borderless window of showModalDialog: no title bar, no border, no keys of its own.
class TempDialogWindow : public juce::DialogWindow {
public:
    TempDialogWindow();
    ~TempDialogWindow() override;
    /// The window uses no key itself.
    bool keyPressed(const juce::KeyPress&) override { return false; }
    /// No border.
    juce::BorderSize<int> getBorderThickness() override { return border_; }
    /// Hides the window, which ends its modal loop.
    void closeButtonPressed() override;

private:
    juce::BorderSize<int> border_{0, 0, 0, 0};
};

/// Deletes a component at once, or from the message loop while one of its callbacks runs (an
/// event, or any call that made it the state's current component).
void DeleteLuaComponentWhenSafe(LuaComponent* component);

// The platformGUI functions below throw for the scripts' mistakes: register them behind
// kiv::lua::Guarded.

/// platformGUI.createModalWindow(title, f, [x, y,] width, height [, closeButton]) -> reference
int LuaCreateModalWindow(lua_State* L);
/// platformGUI.closeModalWindow([reference,] [result])
int LuaCloseModalWindow(lua_State* L);
/// platformGUI.createRawLuaComponent(x, y, width, height) -> reference
int LuaCreateRawLuaComponent(lua_State* L);
/// platformGUI.showModalDialog(chunk, argument, [reference]) -> result text or nil
int LuaShowModalDialog(lua_State* L);
/// platformGUI.closeModalDialog([result])
int LuaCloseModalDialog(lua_State* L);
/// platformGUI.startDraggingWindow()
int LuaStartDraggingWindow(lua_State* L);

}  // namespace kiv
