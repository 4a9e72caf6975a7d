// Typing into a multi-line text field that holds 1,000 or 10,000 lines of 60 characters, and
// scrolling it: the time of one key from the key press through both text reports the scripts hear
// (the one at once and the one the message loop delivers), with scripts that keep the text and its
// size as an editor would, and the same key with no scripts listening (the editor alone); keys
// that split and join lines and move the caret down through the text, scrolling it; and painting
// the rows in view. The goal: under 5 ms a key at 10,000 lines. Read the CPU column: the wall time
// also holds the message loop's idle wait for the posted report.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "gui/kiv_lua_component.h"
#include "gui/kiv_multi_line_text_field.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"
#include "tests/support/message_loop.h"

namespace {

constexpr const char* kOpen = R"(
local lines = {}
for i = 1, LINES do lines[i] = 'Line ' .. i .. ': the quick brown fox jumps over the lazy dog' end
state = {text = '', width = 0, height = 0, area = 0}
local cb = {
  textChanged = function(t) state.text = t end,
  textSizeChanged = function(w, h) state.width, state.height = w, h end,
  visibleAreaChanged = function(x, y, w, h) state.area = y end,
}
platformGUI.showMultiLineTextField(10, 10, 600, 400, 'bench', table.concat(lines, '\n'), cb, 1)
platformGUI.setMultiLineTextFieldFont(0, 0, 0, 0, platformGUI.createFont(1, 0, 13))
)";

// A scripted component with an open field of 10,000 lines, on this thread's message loop.
struct Rig {
    juce::ScopedJuceInitialiser_GUI framework;
    kiv::Lock lock = kiv::CriticalSectionNew();
    lua_State* L = nullptr;
    std::unique_ptr<kiv::LuaComponent> component;
    std::shared_ptr<kiv::MultiLineTextEditor> field;
    std::string error;

    explicit Rig(int lines) {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        L = NewLuaState(nullptr);
        LuaSetLock(L, lock);
        OpenLuaLibraries(L);
        component = std::make_unique<kiv::LuaComponent>(nullptr, nullptr, nullptr, 800, 600, 1.0f, L, false, lock);
        kiv::ScopedLock guard(lock);
        lua_pushinteger(L, lines);
        lua_setglobal(L, "LINES");
        if (luaL_dostring(L, kOpen) != 0) error = lua_tostring(L, -1);
        lua_settop(L, 0);
        field = kiv::FindMultiLineTextField(*component);
        if (!field && error.empty()) error = "no field";
        testsupport::PumpPendingMessages();
    }
    ~Rig() {
        field.reset();
        component.reset();
        testsupport::PumpPendingMessages();
        CloseLuaState(L);
        kiv::CriticalSectionDelete(lock);
    }
};

// One typed character at a place in the middle of the text, reports included.
void BM_MultiLineFieldTypeKey(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.field->setCaretPosition(rig.field->getTotalNumChars() / 2);
    const juce::KeyPress key('x', 0, 'x');
    for (auto _ : state) {
        rig.field->keyPressed(key);
        testsupport::PumpPendingMessages();
    }
}
BENCHMARK(BM_MultiLineFieldTypeKey)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(1000)->Arg(10000);

// The same key with the scripts' callbacks taken away: what the framework's editor costs alone.
void BM_MultiLineFieldTypeKeyWithoutScripts(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    {
        kiv::ScopedLock guard(rig.lock);
        lua_pushboolean(rig.L, 0);
        lua_setfield(rig.L, LUA_REGISTRYINDEX, "platformGUI_textFieldCallbacks");
    }
    rig.field->setCaretPosition(rig.field->getTotalNumChars() / 2);
    const juce::KeyPress key('x', 0, 'x');
    for (auto _ : state) {
        rig.field->keyPressed(key);
        testsupport::PumpPendingMessages();
    }
}
BENCHMARK(BM_MultiLineFieldTypeKeyWithoutScripts)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(1000)->Arg(10000);

// Return, Backspace (joining the lines again) and Down, which scrolls the view a line at a time:
// one iteration is the three keys with their reports.
void BM_MultiLineFieldSplitJoinAndMoveDown(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.field->setCaretPosition(0);
    for (auto _ : state) {
        rig.field->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        rig.field->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        rig.field->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        testsupport::PumpPendingMessages();
    }
}
BENCHMARK(BM_MultiLineFieldSplitJoinAndMoveDown)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(10000);

// Painting the field's view (the script's text colour set, so that the glyphs are drawn) halfway
// down the text.
void BM_MultiLineFieldPaintView(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.field->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    rig.field->applyFontToAllText(rig.field->getFont());
    rig.field->setCaretPosition(rig.field->getTotalNumChars() / 2);
    juce::Image image(juce::Image::ARGB, rig.field->getWidth(), rig.field->getHeight(), true);
    for (auto _ : state) {
        juce::Graphics g(image);
        rig.field->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_MultiLineFieldPaintView)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(10000);

// One scroll step through the script's row, visible-area report included.
void BM_MultiLineFieldScroll(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    int y = 0;
    for (auto _ : state) {
        y = (y + 37) % 100000;
        kiv::ScopedLock guard(rig.lock);
        lua_getglobal(rig.L, "platformGUI");
        lua_getfield(rig.L, -1, "setMultiLineTextFieldScrollPosition");
        lua_pushinteger(rig.L, 0);
        lua_pushinteger(rig.L, y);
        if (lua_pcall(rig.L, 2, 0, 0) != 0) state.SkipWithError(lua_tostring(rig.L, -1));
        lua_settop(rig.L, 0);
    }
}
BENCHMARK(BM_MultiLineFieldScroll)->Unit(benchmark::kMillisecond)->Iterations(200)->Arg(10000);

}  // namespace
