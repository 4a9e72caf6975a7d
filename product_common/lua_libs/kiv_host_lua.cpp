/*
 * Connects the Lua scripts with the host and the GUI. The host functions look up the plug-in
 * object under "HostInstance" in the Lua registry, so the kernel must store it there before
 * scripts call them. For GUI messages, OpenGUIMessageChannel registers a channel and a listener:
 * Send carries script data out, MessageReceived passes incoming data to a script callback, and
 * CloseGUIMessageChannel undoes the link. NKSRequester turns counted requests into script
 * callbacks on a timer, taking the Lua lock for each call.
 */
#include "product_common/lua_libs/kiv_host_lua.h"

#include <cstdio>
#include <cstring>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_gui_system.h"
#include "product_common/controller/kiv_synth_controller.h"

namespace kiv {

namespace {

const char kHostInstanceKey[] = "HostInstance";
const char kChannelKey[] = "KivGUICommunicationInterface";
const char kListenerKey[] = "KivGUIMessageListener";

constexpr int32_t kNKSNotePressed = 0x4B490013;
constexpr int32_t kNKSNoteColor = 0x4B490014;
constexpr int32_t kNKSNoteName = 0x4B490015;
constexpr int32_t kNKSNoteKind = 0x4B49001B;

// The position in this list is the byte sent to the host: "Red" goes out as 0 and "Inactive" as
// 17. Reordering or inserting names changes what the host receives; the null entry ends the search
// in OptionIndex.
const char* const kNoteColors[] = {"Red",  "Orange", "Light Orange", "Warm Yellow", "Yellow",  "Lime",
                                   "Green", "Mint",  "Turquois",     "Cyan",        "Blue",    "Plum",
                                   "Violet", "Purple", "Magenta",    "Fuchsia",     "Default", "Inactive",
                                   nullptr};
const char* const kNoteKinds[] = {"Default", "Control", nullptr};

// Gives null for a missing key and for any value other than light userdata. The pointer stays
// usable after the pop because Lua does not own what it points to.
void* RegistryPointer(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

void SetRegistryPointer(lua_State* L, const char* key, void* value) {
    lua_pushstring(L, key);
    // Storing nil removes the key, so a later RegistryPointer returns null.
    if (value) lua_pushlightuserdata(L, value);
    else lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

PlugInHostInstance* Host(lua_State* L) {
    auto* host = static_cast<PlugInHostInstance*>(RegistryPointer(L, kHostInstanceKey));
    // luaL_error does not return, so callers can use the result without a null test.
    if (!host) luaL_error(L, "host: no plug-in object is associated to this Lua state.");
    return host;
}

int UpdateDisplay(lua_State* L) {
    Host(L)->HostUpdateDisplay();
    return 0;
}

int OptionIndex(const char* const* list, const char* name) {
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], name) == 0) return i;
    return -1;
}

// Reads field k (1-based) of the note table at index as text; null when it is no string.
const char* NoteField(lua_State* L, int index, int k) {
    lua_rawgeti(L, index, k);
    // Numbers are refused on purpose: lua_tostring would convert the stack copy into a new string
    // that the note table does not hold, and the pop could leave s dangling.
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_pop(L, 1);   // the string stays alive: the note table still holds it
    return s;
}

int SetNKSNoteInfo(lua_State* L) {
    PlugInHostInstance* host = Host(L);
    if (!host->IsNKSEnabled()) return 0;
    if (!lua_istable(L, 1)) return luaL_argerror(L, 1, "expected table as first argument of setNKSNoteInfo");
    // One entry for each MIDI note; Lua counts from 1, so entry n + 1 describes note n.
    if (lua_objlen(L, 1) != 128) return luaL_argerror(L, 1, "note color list must have 128 entries in setNKSNoteInfo");
    // Everything is checked before the first note goes out, so a bad entry sends nothing.
    uint8_t colors[128], kinds[128];
    for (int n = 0; n < 128; ++n) {
        lua_rawgeti(L, 1, n + 1);
        if (!lua_istable(L, -1))
            return luaL_argerror(L, 1, lua_pushfstring(L, "note entry %d is not a table in setNKSNoteInfo", n + 1));
        const int note = lua_gettop(L);
        const char* color = NoteField(L, note, 1);
        const char* kind = NoteField(L, note, 2);
        // A missing or non-text field becomes -1 just like an unknown name, and the error message
        // then shows it as 'nil'.
        const int c = color ? OptionIndex(kNoteColors, color) : -1;
        const int k = kind ? OptionIndex(kNoteKinds, kind) : -1;
        if (c < 0) return luaL_argerror(L, 1, lua_pushfstring(L, "invalid option '%s'", color ? color : "nil"));
        if (k < 0) return luaL_argerror(L, 1, lua_pushfstring(L, "invalid option '%s'", kind ? kind : "nil"));
        colors[n] = uint8_t(c);
        kinds[n] = uint8_t(k);
        lua_pop(L, 1);
    }
    for (int n = 0; n < 128; ++n) {
        // Each note goes out as three messages, colour, kind and name, and each payload starts
        // with the note number.
        uint8_t pair[2] = {uint8_t(n), colors[n]};
        host->HostVendorSpecific(kNKSNoteColor, 2, pair, 0.0f);
        pair[1] = kinds[n];
        host->HostVendorSpecific(kNKSNoteKind, 2, pair, 0.0f);
        // Byte 0 is the note and bytes 1 to 128 take the name. strncpy may fill all 128 without a
        // terminator, so the zeroed byte 129 ends a name that was cut; a note without a name sends
        // an empty one.
        uint8_t named[130] = {};
        named[0] = uint8_t(n);
        lua_rawgeti(L, 1, n + 1);
        if (const char* name = NoteField(L, lua_gettop(L), 3)) std::strncpy(reinterpret_cast<char*>(named + 1), name, 128);
        lua_pop(L, 1);
        host->HostVendorSpecific(kNKSNoteName, 130, named, 0.0f);
    }
    return 0;
}

int SetNKSNotePressed(lua_State* L) {
    PlugInHostInstance* host = Host(L);
    // Arguments are checked before the NKS test, so a note that is no number raises an error even
    // with NKS off, whereas setNKSNoteInfo then returns without looking at its table.
    const lua_Integer note = luaL_checkinteger(L, 1);
    const bool pressed = lua_toboolean(L, 2) != 0;
    if (!host->IsNKSEnabled()) return 0;
    uint8_t payload[2] = {uint8_t(note & 0xFF), uint8_t(pressed ? 1 : 0)};
    host->HostVendorSpecific(kNKSNotePressed, 2, payload, 0.0f);
    return 0;
}

int SupportsNKS(lua_State* L) {
    lua_pushboolean(L, Host(L)->IsNKSEnabled());
    return 1;
}

int RequestNKSMainThreadCallback(lua_State* L) {
    PlugInHostInstance* host = Host(L);
    if (host->IsNKSEnabled()) host->RequestNKSMainThreadCallback();
    return 0;
}

int ResizeWindow(lua_State* L) {
    PlugInHostInstance* host = Host(L);
    const lua_Integer width = luaL_checkinteger(L, 1);
    const lua_Integer height = luaL_checkinteger(L, 2);
    const int w = ScaleForDisplay(int(width), 1.0f);
    const int h = ScaleForDisplay(int(height), 1.0f);
    const std::string vendor = host->GetHostVendorText();
    const std::string product = host->GetHostProductText();
    // For these hosts the return value of HostSizeWindow is not decisive: the resize counts as
    // accepted either way.
    const bool hostResizesItself = vendor.find("Cakewalk") != std::string::npos ||
                                   product.find("Cakewalk") != std::string::npos || host->GetAdapterKind() == "VST3";
    int oldRight = 0, oldBottom = 0;
    const bool hasEditor = host->GetEditorExtent(&oldRight, &oldBottom);
    if (!hasEditor) std::fputs("ResizeWindow called with no editor -> should not happen.\n", stderr);
    if (host->HostCanDo("sizeWindow") == 0) std::fputs("Host does not support sizeWindow, trying anyway.\n", stderr);
    // The new extent is in place before the host is asked; on refusal the saved one is put back,
    // so the editor keeps its former size.
    if (hasEditor) host->SetEditorExtent(w, h);
    // The call stands left of the ||, so it is also made for hosts that count as accepting anyway.
    const bool accepted = host->HostSizeWindow(w, h) != 0 || hostResizesItself;
    if (hasEditor) {
        if (accepted) host->ResetEditorPosition();
        else host->SetEditorExtent(oldRight, oldBottom);
    }
    lua_pushboolean(L, accepted);
    return 1;
}

template <lua_CFunction F>
constexpr lua_CFunction G = &lua::Guarded<F>;

const luaL_Reg kHostFunctions[] = {
    {"updateProgramName", G<UpdateDisplay>},
    {"updateParameters", G<UpdateDisplay>},
    {"setNKSNoteInfo", G<SetNKSNoteInfo>},
    {"setNKSNotePressed", G<SetNKSNotePressed>},
    {"supportsNKS", G<SupportsNKS>},
    {"requestNKSMainThreadCallback", G<RequestNKSMainThreadCallback>},
    {"resizeWindow", G<ResizeWindow>},
    {nullptr, nullptr},
};

// ---- GUI message channel ----

int Send(lua_State* L) {
    auto* channel = static_cast<KivGUICommunicationInterface*>(RegistryPointer(L, kChannelKey));
    if (!channel || lua_gettop(L) != 1) return 0;
    size_t n = 0;
    // The length travels with the data, so zero bytes inside a message survive. Numbers are
    // accepted too, since lua_tolstring converts them to text.
    const char* data = lua_tolstring(L, 1, &n);
    if (data && n > 0) channel->Send(data, n);
    return 0;
}

const luaL_Reg kChannelFunctions[] = {
    {"send", G<Send>},
    {nullptr, nullptr},
};

int OpenChannelLibrary(lua_State* L) {
    luaL_register(L, "kivGUICommunicationInterface", kChannelFunctions);
    return 0;
}

}  // namespace

const luaL_Reg* GetHostLuaLibrary() { return kHostFunctions; }

// ---- NKS requests ----

void NKSRequester::Start(KivSynthController* controller, int periodMs) {
    if (!controller) return;
    // Stored before the timer starts, because a tick that finds no controller returns without
    // doing anything.
    controller_.store(controller);
    timer_.Start(periodMs, [this] { Tick(); });
    lua_State* L = controller->GetLuaState();
    if (!L) return;
    ScopedLock lua(controller->GetLuaLock());
    const int top = lua_gettop(L);
    LuaCallFunction(L, "enableNKS", "callbacks", 0);
    lua_settop(L, top);
}

void NKSRequester::Stop() {
    // The exchange makes a repeated Stop, or one without a Start, return at once. The pointer is
    // null before the timer stops, so a tick that begins in between does nothing.
    if (!controller_.exchange(nullptr)) return;
    timer_.Stop();
}

void NKSRequester::Tick() {
    KivSynthController* controller = controller_.load();
    // Several requests share one callback: with a count of 3 the scripts are called once and 3 is
    // subtracted, so a request arriving after this read leaves 1.
    const int32_t count = count_.load();
    if (count <= 0 || !controller) return;
    // Requests arriving meanwhile stay counted for the next tick.
    count_.fetch_sub(count);
    lua_State* L = controller->GetLuaState();
    if (!L) return;
    ScopedLock lua(controller->GetLuaLock());
    const int top = lua_gettop(L);
    LuaCallFunction(L, "nksMainThreadCallback", "callbacks", 0);
    lua_settop(L, top);
}

// ---- GUI message channel ----

void LuaGUIMessageListener::MessageReceived(const char* data, size_t length) {
    if (!data || length == 0 || !L_) return;
    ScopedLock lua(lock_);
    const int top = lua_gettop(L_);
    // Without a dispatchGUIMessage callback the message is dropped, and the lua_settop below
    // clears whatever the lookup left on the stack.
    if (LuaGetFunction(L_, "dispatchGUIMessage", "callbacks")) {
        lua_pushlstring(L_, data, length);
        LuaProtectedCall(L_, 1, 0);
    }
    lua_settop(L_, top);
}

// The lock is only passed on to the listener and not taken here, so the caller must hold it if
// another thread may use the state. The registry keeps the listener as a bare pointer that only
// CloseGUIMessageChannel deletes, so close a channel before opening another on the same state.
void OpenGUIMessageChannel(lua_State* L, Lock lock, KivGUICommunicationInterface* channel) {
    if (!L || !channel) return;
    const int top = lua_gettop(L);
    SetRegistryPointer(L, kChannelKey, channel);
    auto* listener = new LuaGUIMessageListener(L, lock);
    SetRegistryPointer(L, kListenerKey, listener);
    channel->listener.store(listener);
    lua_pushcfunction(L, OpenChannelLibrary);
    LuaProtectedCall(L, 0, 0);
    lua_settop(L, top);
}

void CloseGUIMessageChannel(lua_State* L, KivGUICommunicationInterface* channel) {
    if (!L) return;
    auto* listener = static_cast<LuaGUIMessageListener*>(RegistryPointer(L, kListenerKey));
    // Detached before the delete, so the channel no longer points to the listener when it is
    // freed. Clearing the registry afterwards makes a later send do nothing and a second close
    // delete only null.
    if (channel) channel->listener.store(nullptr);
    delete listener;
    SetRegistryPointer(L, kListenerKey, nullptr);
    SetRegistryPointer(L, kChannelKey, nullptr);
}

}  // namespace kiv
