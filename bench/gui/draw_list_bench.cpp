// The draw-list interpreter over a list of 10,000 operations rendered into an off-screen image
// (fills, lines, dashed lines, rounded outlines and text), the size of a busy editor repaint.
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/kiv_draw_list.h"
#include "gui/kiv_lua_font.h"
#include "lua/kiv_lua_runtime.h"

namespace {

// Builds the list in Lua: count operations over an 800 x 600 area, cycling through five kinds or
// of one kind only.
constexpr const char* kMakeList = R"(
local count, font, only = ...
local list, n = {}, 0
local function add(...)
  for i = 1, select('#', ...) do n = n + 1; list[n] = select(i, ...) end
end
for i = 0, count - 1 do
  local x, y, kind = (i * 37) % 760, (i * 53) % 560, only >= 0 and only or i % 5
  if kind == 0 then add(250, x, y, 30, 20, 40, 120, 200, 255)
  elseif kind == 1 then add(100, x, y, x + 40, y + 30, 230, 230, 230, 255, 1.5)
  elseif kind == 2 then add(110, x, y, 40, 200, 200, 200, 255, 3, 2)
  elseif kind == 3 then add(210, x, y, 40, 30, 90, 90, 90, 255, 1, 4)
  else add(1405, x, y, 60, 16, 'Cutoff', 4292861919, font, 'left') end
end
list.n = n
return list
)";

void BM_DrawList10000Operations(benchmark::State& state) {
    juce::ScopedJuceInitialiser_GUI framework;
    lua_State* L = NewLuaState(nullptr);
    luaL_openlibs(L);
    luaL_loadstring(L, kMakeList);
    lua_pushinteger(L, 10000);
    kiv::PushLuaFont(L, kiv::LuaFont(juce::Font(14.0f)));
    lua_pushinteger(L, state.range(0));
    if (lua_pcall(L, 3, 1, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        CloseLuaState(L);
        return;
    }
    juce::Image image(juce::Image::ARGB, 800, 600, true, juce::SoftwareImageType());
    std::string error;
    for (auto _ : state) {
        juce::Graphics g(image);
        if (!kiv::RenderDrawList(g, L, -1, nullptr, &error)) state.SkipWithError(error.c_str());
    }
    CloseLuaState(L);
}
// Argument: -1 for the mix, else only that kind (0 fills, 1 lines, 2 dashed lines, 3 rounded
// outlines, 4 boxed text).
BENCHMARK(BM_DrawList10000Operations)->Unit(benchmark::kMicrosecond)->DenseRange(-1, 4);

}  // namespace

BENCHMARK_MAIN();
