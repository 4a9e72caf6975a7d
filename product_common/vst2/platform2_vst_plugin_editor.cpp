#include "product_common/vst2/platform2_vst_plugin_editor.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_gui_system.h"
#include "product_common/kernel/kiv_plugin_kernel.h"

namespace kiv {

namespace {

VstInt16 RectEdge(int value) { return VstInt16(std::clamp(value, 0, 32767)); }

// A finite number in the integer range, else the fallback.
int ToSize(lua_State* L, int index, int fallback) {
    if (!lua_isnumber(L, index)) return fallback;
    const lua_Number n = lua_tonumber(L, index);
    if (!std::isfinite(n) || n < 0.0 || n > 32767.0) return fallback;
    return int(n);
}

}  // namespace

InitialWindowSize GetInitialWindowSize(PlugInKernel* kernel) {
    InitialWindowSize size;
    lua_State* L = kernel ? kernel->GetLuaState() : nullptr;
    if (!L) {
        std::fputs("PlugInGUIKernel::GetInitialWindowSize: default implementation called but kernel->lua is null. "
                   "Initial size will be 200x200.\n",
                   stderr);
        return size;
    }
    ScopedLock lua(kernel->GetLuaLock());
    const int top = lua_gettop(L);
    if (!LuaGetFunction(L, "getInitialWindowSize", "callbacks")) {
        lua_settop(L, top);
        return size;
    }
    if (lua_pcall(L, 0, 2, 0) != 0) {
        lua_settop(L, top);
        return size;
    }
    size.width = ToSize(L, -2, size.width);
    size.height = ToSize(L, -1, size.height);
    lua_settop(L, top);
    if (LuaGetFunction(L, "getScaleFactor", "callbacks")) {
        if (lua_pcall(L, 0, 1, 0) != 0) {
            std::fprintf(stderr, "Error calling callbacks.getScaleFactor: %s\n",
                         lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
        } else if (lua_isnumber(L, -1)) {
            const float scale = float(lua_tonumber(L, -1));
            if (std::isfinite(scale) && scale > 0.0f) size.scale = scale;
        }
    }
    lua_settop(L, top);
    return size;
}

}  // namespace kiv

Platform2VSTPlugInEditor::Platform2VSTPlugInEditor(AudioEffect* effect, kiv::PlugInKernel* kernel)
    : AEffEditor(effect), kernel_(kernel) {
    SetRectFromInitialSize();
}

void Platform2VSTPlugInEditor::SetRectFromInitialSize() {
    const kiv::InitialWindowSize size = kiv::GetInitialWindowSize(kernel_);
    rect_.top = 0;
    rect_.left = 0;
    rect_.bottom = kiv::RectEdge(kiv::ScaleForDisplay(size.height, size.scale));
    rect_.right = kiv::RectEdge(kiv::ScaleForDisplay(size.width, size.scale));
}

bool Platform2VSTPlugInEditor::getRect(ERect** rect) {
    if (!openedOnce_) SetRectFromInitialSize();
    *rect = &rect_;
    return true;
}

// The scripted window does not exist yet: the host is told that nothing opened.
bool Platform2VSTPlugInEditor::open(void* parentWindow) { return false; }

void Platform2VSTPlugInEditor::close() { systemWindow = nullptr; }

void Platform2VSTPlugInEditor::GetExtent(int* right, int* bottom) const {
    *right = rect_.right;
    *bottom = rect_.bottom;
}

void Platform2VSTPlugInEditor::SetExtent(int right, int bottom) {
    rect_.right = kiv::RectEdge(right);
    rect_.bottom = kiv::RectEdge(bottom);
}
