/*
 * Lets scripts find the components they belong to, read and set component and window sizes, set
 * the script timer and open the standalone's set-up panel. The functions take their arguments from
 * the Lua stack and resolve a component either from an argument or from the registry's current or
 * main entry. Requested sizes pass through the bounding helpers before a component or window sees
 * them. LuaSetWindowSizeLegacy also calls back into the scripts, and for that call it swaps the
 * registry's current entry, which has to be put back before it returns.
 */
#include "gui/kiv_component_functions.h"

#include <algorithm>
#include <cstdio>

#include "gui/kiv_draw_scaled_image.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_standalone_interface.h"
#include "gui/kiv_widget_support.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {

namespace {

constexpr int kDefaultMinWidth = 200;
constexpr int kDefaultMinHeight = 100;

// A size limit of the main component's corner, which sizes the editor's window.
int WindowLimitArg(lua_State* L, int index, int fallback, float scale) {
    // The fallback is bounded with the same scale as a value from the script, so a default cannot
    // exceed what a window may take either.
    if (lua_isnoneornil(L, index)) return ui::BoundedWindowExtent(fallback, scale);
    return ui::BoundedWindowExtent(lua::Stack<double>::Get(L, index), scale);
}

// A size the scripts give a component: one whose size (times its scale) becomes a window's
// (the main component in its wrapper, a component on the desktop itself) stays within what a
// window may take, any other within what a component may.
int ComponentExtentArg(lua_State* L, int index, const LuaComponent& component) {
    const double v = lua::Stack<double>::Get(L, index);
    const juce::Component* parent = component.getParentComponent();
    // Being on the desktop, or being the direct child of a component that is, decides which bound
    // applies. A component nested deeper gets the plain component bound, which does not take its
    // scale into account.
    const bool sizesAWindow = component.isOnDesktop() || (parent != nullptr && parent->isOnDesktop());
    return sizesAWindow ? ui::BoundedWindowExtent(v, component.GetScale()) : ui::BoundedExtent(v);
}

void PushRegistryValue(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

// The current entry counts only if it is a light userdata that still names a live component. A
// stale one is popped and the main component's entry is returned in its place, without that check.
int LuaGetComponentRef(lua_State* L) {
    PushRegistryValue(L, kLuaCurrentComponentKey);
    if (lua_islightuserdata(L, -1) && FindLiveLuaComponent(lua_touserdata(L, -1))) return 1;
    lua_pop(L, 1);
    PushRegistryValue(L, kLuaMainComponentKey);
    return 1;
}

int LuaGetMainComponentRef(lua_State* L) {
    PushRegistryValue(L, kLuaMainComponentKey);
    return 1;
}

int LuaSetJuceSizerEnabled(lua_State* L) {
    const bool enable = lua_toboolean(L, 1) != 0;
    LuaComponent* main = GetMainLuaComponent(L, true);
    const float scale = main->GetScale();
    const int minW = WindowLimitArg(L, 2, kDefaultMinWidth, scale);
    const int minH = WindowLimitArg(L, 3, kDefaultMinHeight, scale);
    const int maxW = WindowLimitArg(L, 4, ui::kMaxWindowExtent, scale);
    const int maxH = WindowLimitArg(L, 5, ui::kMaxWindowExtent, scale);
    // A maximum below its minimum is raised to it, so the limits never contradict each other: minW
    // 500 with maxW 300 gives a fixed width of 500.
    main->SetSizerEnabled(enable, minW, minH, std::max(minW, maxW), std::max(minH, maxH));
    return 0;
}

int LuaSetTimerInterval(lua_State* L) {
    const double seconds = lua::Stack<double>::Get(L, 1);
    GetCurrentLuaComponent(L, true)->SetTimerIntervalSeconds(seconds);
    return 0;
}

int LuaIsDebugBuild(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int LuaSetWindowSizeLegacy(lua_State* L) {
    const int width = ui::BoundedWindowExtent(lua::Stack<double>::Get(L, 1));
    const int height = ui::BoundedWindowExtent(lua::Stack<double>::Get(L, 2));
    LuaComponent* component = LuaComponentArgument(L, 3);
    auto* window = component->findParentComponentOfClass<juce::DialogWindow>();
    if (!window) return 0;
    {
        // The scripts first lay out for the new size; without their callback nothing changes.
        const void* held = nullptr;
        // The entry is saved and pointed at the component being resized, so that lookups of the
        // current component made inside windowSizeChanged find this one and not the caller's.
        lua_pushstring(L, kLuaCurrentComponentKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        held = lua_touserdata(L, -1);
        lua_pop(L, 1);
        lua_pushstring(L, kLuaCurrentComponentKey);
        PushLuaComponentRef(L, component);
        lua_rawset(L, LUA_REGISTRYINDEX);
        const int top = lua_gettop(L);
        const bool callable = LuaGetFunction(L, "windowSizeChanged", "callbacks");
        bool failed = false;
        if (callable) {
            lua_pushinteger(L, width);
            lua_pushinteger(L, height);
            if (lua_pcall(L, 2, 0, 0) != 0) {
                std::printf("Error calling windowSizeChanged: %s", lua::ErrorText(L, -1).c_str());
                std::fflush(stdout);
                failed = true;
            }
        }
        // Drops an error message or anything the function lookup left behind, then restores the
        // saved entry. Both happen before the early return below, so a missing or failing callback
        // leaves the registry entry pointing where it did.
        lua_settop(L, top);
        lua_pushstring(L, kLuaCurrentComponentKey);
        lua_pushlightuserdata(L, const_cast<void*>(held));
        lua_rawset(L, LUA_REGISTRYINDEX);
        if (!callable || failed) return 0;
    }
    const auto old = window->getBounds();
    const int oldW = window->getContentComponent() ? window->getContentComponent()->getWidth() : old.getWidth();
    const int oldH = window->getContentComponent() ? window->getContentComponent()->getHeight() : old.getHeight();
    window->setContentComponentSize(width, height);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(old);
    const auto area = display ? display->userArea : old;
    // Read after the resize because the frame adds to the content size, and the frame's outer size
    // is what has to fit on the display.
    const auto now = window->getBounds();
    // Keeps the window centred on its old place: content 400 wide in a window at x = 100 that
    // grows to 600 moves to 100 + (400 - 600) / 2 = 0.
    int x = old.getX() + (oldW - width) / 2;
    int y = old.getY() + (oldH - height) / 2;
    // Pulls back an overhang on the right or bottom: x = 1500 with a frame 500 wide and an area
    // ending at 1920 overhangs by 80 and moves to 1420. The left and top edges are applied last,
    // so a window larger than the area keeps its top left corner visible.
    x -= std::max(0, x + now.getWidth() - area.getRight());
    y -= std::max(0, y + now.getHeight() - area.getBottom());
    window->setTopLeftPosition(std::max(x, area.getX()), std::max(y, area.getY()));
    return 0;
}

int LuaGetComponentSize(lua_State* L) {
    LuaComponent* component = LuaComponentArgument(L, 1);
    lua_pushinteger(L, component->getWidth());
    lua_pushinteger(L, component->getHeight());
    return 2;
}

int LuaGetCanonicalWindowSize(lua_State* L) {
    const auto size = GetCurrentLuaComponent(L, true)->GetCanonicalSize();
    lua_pushinteger(L, int(size.x));
    lua_pushinteger(L, int(size.y));
    return 2;
}

int LuaSetComponentSize(lua_State* L) {
    // The component is resolved before the sizes are read, since whether it sizes a window decides
    // how they are bounded.
    LuaComponent* component = LuaComponentArgument(L, 3);
    const int width = ComponentExtentArg(L, 1, *component);
    const int height = ComponentExtentArg(L, 2, *component);
    const auto& limits = component->SizeLimits();
    component->setSize(std::clamp(width, limits.getMinimumWidth(), limits.getMaximumWidth()),
                       std::clamp(height, limits.getMinimumHeight(), limits.getMaximumHeight()));
    return 0;
}

// Inside a plug-in there is no audio set-up of our own to show.
int LuaShowAudioAndMidiSetup(lua_State*) {
    // The pointer is loaded once, so the test and the call use the same value.
    if (StandaloneInterface::Standalone* standalone = StandaloneInterface::GetHolder().standalone.load())
        standalone->showSetupPanel();
    return 0;
}

void RegisterPlatformImage(lua_State* L) {
    // Reports 0 for a null or invalid image. Otherwise the pixel count is multiplied by the
    // image's scaling, so the result may be fractional: 25 pixels at a scaling of 0.5 give 12.5.
    auto scaled = [](const juce::Image* image, bool width) -> double {
        if (!image || !image->isValid()) return 0.0;
        return (width ? image->getWidth() : image->getHeight()) * ImageScaling(*image);
    };
    lua::Binding(L)
        .beginModule("platformGUI")
        .beginClass<juce::Image>("PlatformImage")
        .addProperty("Width", [scaled](juce::Image* image) { return scaled(image, true); })
        .addProperty("Height", [scaled](juce::Image* image) { return scaled(image, false); })
        .endClass()
        .endModule();
}

}  // namespace kiv
