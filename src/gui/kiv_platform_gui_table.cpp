/*
 * Fills a Lua state with the table platformGUI and the classes that go with it. InstallPlatformGUI
 * runs InstallProtected under lua_pcall; that registers the fixed table first, and the
 * registrations after it add to the table or set up classes and metatables beside it, so the order
 * matters. PlatformGUIFixedNames reads only the fixed table, so functions added later do not show
 * up in its list.
 */
#include "gui/kiv_platform_gui_table.h"

#include <cstdio>

#include "gui/kiv_bitmaps.h"
#include "gui/kiv_component_functions.h"
#include "gui/kiv_context_menu.h"
#include "gui/kiv_draw_list.h"
#include "gui/kiv_fonts.h"
#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_gui_extensions.h"
#include "gui/kiv_lua_text_editor.h"
#include "gui/kiv_modal_windows.h"
#include "gui/kiv_multi_line_text_field.h"
#include "gui/kiv_ng_text_editor.h"
#include "gui/kiv_popup_value.h"
#include "gui/kiv_textbox_dialog.h"
#include "gui/kiv_mouse_and_dialogs.h"
#include "gui/kiv_standalone_interface.h"
#include "gui/kiv_text_fields.h"
#include "gui/kiv_waveform_display.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"

namespace kiv {

namespace {

using lua::Guarded;

// The fixed table, in registration order.
const luaL_Reg kPlatformGUI[] = {
    {"redraw", LuaRedraw},
    {"loadPNGFile", LuaLoadPNGFile},
    {"loadPNGString", LuaLoadPNGString},
    {"savePNGFile", LuaSavePNGFile},
    {"getCachedBitmap", LuaGetCachedBitmap},
    {"addCachedBitmap", LuaAddCachedBitmap},
    {"cropBitmap", LuaCropBitmap},
    {"createBitmap", LuaCreateBitmap},
    {"renderGCOnBitmap", LuaRenderGCOnBitmap},
    {"renderGCOnBluredBitmap", LuaRenderGCOnBluredBitmap},
    {"getComponentRef", Guarded<LuaGetComponentRef>},
    {"getMainComponentRef", Guarded<LuaGetMainComponentRef>},
    {"setJuceSizerEnabled", Guarded<LuaSetJuceSizerEnabled>},
    {"createModalWindow", Guarded<LuaCreateModalWindow>},
    {"closeModalWindow", Guarded<LuaCloseModalWindow>},
    {"createRawLuaComponent", Guarded<LuaCreateRawLuaComponent>},
    {"setTextFieldFont", Guarded<LuaSetTextFieldFont>},
    {"setTextFieldOrigin", Guarded<LuaSetTextFieldOrigin>},
    {"moveTextFieldCaret", Guarded<LuaMoveTextFieldCaret>},
    {"setTextFieldCaretPosition", Guarded<LuaSetTextFieldCaretPosition>},
    {"showTextField", Guarded<LuaShowTextField>},
    {"getTextFieldOwner", Guarded<LuaGetTextFieldOwner>},
    {"stopTextField", Guarded<LuaStopTextField>},
    {"cancelTextField", Guarded<LuaCancelTextField>},
    {"setTextFieldColors", Guarded<LuaSetTextFieldColors>},
    {"selectAllTextField", Guarded<LuaSelectAllTextField>},
    {"saveTextFieldEditState", Guarded<LuaSaveTextFieldEditState>},
    {"restoreTextFieldEditState", Guarded<LuaRestoreTextFieldEditState>},
    {"setTextFieldReadOnly", Guarded<LuaSetTextFieldReadOnly>},
    {"getTextFieldText", Guarded<LuaGetTextFieldText>},
    {"moveTextField", Guarded<LuaMoveTextField>},
    {"setTextFieldHighlightColor", Guarded<LuaSetTextFieldHighlightColor>},
    {"setTextFieldCaretVisible", Guarded<LuaSetTextFieldCaretVisible>},
    {"setMultiLineTextFieldFont", Guarded<LuaSetMultiLineTextFieldFont>},
    {"setMultiLineTextFieldOrigin", Guarded<LuaSetMultiLineTextFieldOrigin>},
    {"moveMultiLineTextFieldCaret", Guarded<LuaMoveMultiLineTextFieldCaret>},
    {"setMultiLineTextFieldCaretPosition", Guarded<LuaSetMultiLineTextFieldCaretPosition>},
    {"showMultiLineTextField", Guarded<LuaShowMultiLineTextField>},
    {"getMultiLineTextFieldOwner", Guarded<LuaGetMultiLineTextFieldOwner>},
    {"stopMultiLineTextField", Guarded<LuaStopMultiLineTextField>},
    {"cancelMultiLineTextField", Guarded<LuaCancelMultiLineTextField>},
    {"setMultiLineTextFieldColors", Guarded<LuaSetMultiLineTextFieldColors>},
    {"setMultiLineTextFieldTextColor", Guarded<LuaSetMultiLineTextFieldTextColor>},
    {"selectAllMultiLineTextField", Guarded<LuaSelectAllMultiLineTextField>},
    {"saveMultiLineTextFieldEditState", Guarded<LuaSaveMultiLineTextFieldEditState>},
    {"restoreMultiLineTextFieldEditState", Guarded<LuaRestoreMultiLineTextFieldEditState>},
    {"setMultiLineTextFieldReadOnly", Guarded<LuaSetMultiLineTextFieldReadOnly>},
    {"getMultiLineTextFieldText", Guarded<LuaGetMultiLineTextFieldText>},
    {"moveMultiLineTextField", Guarded<LuaMoveMultiLineTextField>},
    {"setMultiLineTextFieldScrollPosition", Guarded<LuaSetMultiLineTextFieldScrollPosition>},
    {"setTimerInterval", Guarded<LuaSetTimerInterval>},
    {"isDebugBuild", LuaIsDebugBuild},
    {"setWindowSizeLegacy", Guarded<LuaSetWindowSizeLegacy>},
    {"getComponentSize", Guarded<LuaGetComponentSize>},
    {"getCanonicalWindowSize", Guarded<LuaGetCanonicalWindowSize>},
    {"setComponentSize", Guarded<LuaSetComponentSize>},
    {"showModalDialog", Guarded<LuaShowModalDialog>},
    {"closeModalDialog", Guarded<LuaCloseModalDialog>},
    {"startDraggingWindow", Guarded<LuaStartDraggingWindow>},
    {"measureText", LuaMeasureText},
    {"createFont", LuaCreateFont},
    {"createFontInPoints", LuaCreateFontInPoints},
    {"copyFontWithPoints", LuaCopyFontWithPoints},
    {"copyFontWithUnderline", LuaCopyFontWithUnderline},
    {"getFontSizeInPoints", LuaGetFontSizeInPoints},
    {"enableUnboundedMouseDrag", Guarded<LuaEnableUnboundedMouseDrag>},
    {"offsetMouseWarp", Guarded<LuaOffsetMouseWarp>},
    {"isUnboundedMouseDragEnabled", Guarded<LuaIsUnboundedMouseDragEnabled>},
    {"setMousePosition", Guarded<LuaSetMousePosition>},
    {"forceOnTop", Guarded<LuaForceOnTop>},
    {"setMouseCursor", Guarded<LuaSetMouseCursor>},
    {"dragFile", Guarded<LuaDragFile>},
    {"hasHighDPIScreen", Guarded<LuaHasHighDPIScreen>},
    {"enableHighDPIMode", Guarded<LuaEnableHighDPIMode>},
    {"setScaling", Guarded<LuaSetScaling>},
    {"getScaling", Guarded<LuaGetScaling>},
    {"getCurrentMaximumScaling", Guarded<LuaGetCurrentMaximumScaling>},
    {"getMouseEventScreenPosition", Guarded<LuaGetMouseEventScreenPosition>},
    {"getMousePosition", Guarded<LuaGetMousePosition>},
    {"showYesNoBox", Guarded<LuaShowYesNoBox>},
    {"showOkCancelBox", Guarded<LuaShowOkCancelBox>},
    {"showMessageBox", Guarded<LuaShowMessageBox>},
    {"showWarningMessageBox", Guarded<LuaShowWarningMessageBox>},
    {"showSaveDialog", Guarded<LuaShowSaveDialog>},
    {nullptr, nullptr},
};

// The closing null row, at which luaL_register stops, is not a function: 85 rows count as 84.
constexpr int kFixedCount = int(sizeof(kPlatformGUI) / sizeof(kPlatformGUI[0])) - 1;
// Adding or removing a row fails the build until this number follows.
static_assert(kFixedCount == 84, "platformGUI holds 84 fixed entries");

// Functions the installing component adds after the fixed table, in this order.
const luaL_Reg kAddedFunctions[] = {
    {"showContextMenu", Guarded<ui::LuaShowContextMenu>},
    {"showAudioAndMidiSetup", Guarded<LuaShowAudioAndMidiSetup>},
    {"showOpenDialog", Guarded<LuaShowOpenDialog>},
    {"getTextWidth", LuaGetTextWidth},
    {"getMultiTextWidth", LuaGetMultiTextWidth},
    {"showYesNoCancelBox", Guarded<LuaShowYesNoCancelBox>},
    {nullptr, nullptr},
};

// Protected body of the installation: any failure stays a Lua error of this call.
int InstallProtected(lua_State* L) {
    // Given a name, luaL_register creates the global table, or reuses one already there, records
    // it in package.loaded and leaves it on the stack, which is why a pop follows.
    luaL_register(L, "platformGUI", kPlatformGUI);
    lua_pop(L, 1);
    RegisterLuaPlatformGUIExtensions(L, "platformGUI");
    // NGTextEditor becomes a global of its own rather than a field of platformGUI. The lock has to
    // be that of this state, because the editors take it before they call Lua with their events.
    NGTextEditor::Register(L, LuaGetLock(L));
    lua_getglobal(L, "platformGUI");
    // With a null name luaL_register writes into the table on top of the stack, so platformGUI is
    // fetched just before. A row whose name the table already has replaces that entry.
    luaL_register(L, nullptr, kAddedFunctions);
    lua_pop(L, 1);
    RegisterPlatformImage(L);
    // Binds into platformGUI by name and makes its two classes callable, so scripts use them like
    // the functions above, as in platformGUI.createPopupValue{x = 10, y = 20}.
    ui::RegisterPopupValueLua(L);
    ui::RegisterTextEditorLua(L);
    ui::RegisterPainterObjectLua(L);
    ui::RegisterWaveformLua(L);
    lua_getglobal(L, "platformGUI");
    lua_pushcfunction(L, Guarded<ui::TextboxDialog::Show>);
    lua_setfield(L, -2, "showTextboxDialog");
    lua_pop(L, 1);
    // The pointer is loaded once, so the test and the call see the same object; when it is null
    // the step is skipped. It comes after the registrations above, so a name set again in
    // platformGUI here would replace the earlier entry.
    if (StandaloneInterface::Standalone* standalone = StandaloneInterface::GetHolder().standalone.load())
        standalone->declareExtraLua(L);
    RegisterLuaFontMetatable(L);
    RegisterLuaBitmapMetatable(L);
    return 0;
}

}  // namespace

// A failure prints a line and is not reported to the caller. Lua undoes nothing on an error, so
// the steps finished before it stay: if RegisterPlatformImage failed, the fixed and added
// functions would be there but createPopupValue would not.
void InstallPlatformGUI(lua_State* L) {
    const int top = lua_gettop(L);
    lua_pushcfunction(L, Guarded<InstallProtected>);
    // Success leaves the stack at top; failure leaves one value, the error, which is printed
    // before lua_settop drops it.
    if (lua_pcall(L, 0, 0, 0) != 0) {
        std::printf("Error installing platformGUI: %s\n", lua::ErrorText(L, -1).c_str());
        // Standard output is buffered when it goes to a file or pipe; the flush gets the message
        // out at once.
        std::fflush(stdout);
    }
    lua_settop(L, top);
}

const char* const* PlatformGUIFixedNames(int* count) {
    // One array for the whole process, filled on each call with the same pointers to the table's
    // literals, so the caller frees nothing. No null entry closes the list: callers go by *count,
    // with redraw at index 0 and showSaveDialog at 83. The count pointer must not be null.
    static const char* names[kFixedCount];
    for (int i = 0; i < kFixedCount; ++i) names[i] = kPlatformGUI[i].name;
    *count = kFixedCount;
    return names;
}

}  // namespace kiv
