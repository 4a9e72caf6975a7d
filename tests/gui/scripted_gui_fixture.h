// A message loop on the test's own thread and a scripted component on a Lua state the test
// owns, for the tests of menus, modal windows and text fields.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "gui/kiv_display_flush.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_x11_atoms.h"
#include "gui/kiv_x_error_handler.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"
#include "support/message_loop.h"

namespace kiv::test {

class ScriptedGuiFixture : public ::testing::Test {
protected:
    // The test's thread stands in for the GUI library's message thread, and sets up what that
    // thread does: the framework installs no X error handler outside a program of its own, and
    // Xlib's default one would end the whole binary at the first request the server refuses.
    static void SetUpTestSuite() {
        gui::EnsureWindowManagerAtoms();
        gui::InstallXErrorHandler();
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    static void TearDownTestSuite() {
        juce::shutdownJuce_GUI();
        gui::RemoveXErrorHandler();
    }

    void SetUp() override {
        lock_ = CriticalSectionNew();
        L_ = NewLuaState(nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
        main_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, L_, false, lock_);
    }
    void TearDown() override {
        // The server handles all the test sent before its window goes: a refusal reaches the
        // handler now, and the window's last frame is attached before the framework frees the
        // frame's shared memory with the window (a server still behind, as under load, would find
        // it gone and refuse the attach).
        gui::SendPendingDrawing();
        if (!expectsXErrors_) {
            EXPECT_EQ(xErrorsBefore_, gui::IgnoredXErrorCount()) << "the window system refused a request";
        }
        main_.reset();
        PumpPending();
        CloseLuaState(L_);
        CriticalSectionDelete(lock_);
    }

    // True when windows can be put on a screen (the CI runs these under xvfb-run).
    static bool HasDisplay() {
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && *display != '\0';
    }

    // Runs the chunk under the state's lock with the main component current; the error text, or
    // empty on success.
    std::string Run(const std::string& chunk) {
        ScopedLock guard(lock_);
        std::string error;
        if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            error = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?";
            lua_pop(L_, 1);
        }
        return error;
    }

    // The chunk's one result as text (tostring).
    std::string Eval(const std::string& expression) {
        ScopedLock guard(lock_);
        const std::string chunk = "return tostring(" + expression + ")";
        std::string out = "<error>";
        if (luaL_loadstring(L_, chunk.c_str()) == 0 && lua_pcall(L_, 0, 1, 0) == 0) out = lua_tostring(L_, -1);
        lua_settop(L_, 0);
        return out;
    }

    // Runs the message loop until the condition holds; false when it never does.
    static bool PumpUntil(const std::function<bool()>& condition) { return testsupport::PumpMessagesUntil(condition); }

    // Runs the loop until everything posted before this call has been handled.
    static void PumpPending() { testsupport::PumpPendingMessages(); }

    lua_State* L_ = nullptr;
    Lock lock_ = nullptr;
    std::unique_ptr<LuaComponent> main_;
    // Set by a test that provokes refusals on purpose.
    bool expectsXErrors_ = false;

private:
    // Taken as the test's fixture is made, whatever SetUp a suite has of its own.
    int xErrorsBefore_ = gui::IgnoredXErrorCount();
};

}  // namespace kiv::test
