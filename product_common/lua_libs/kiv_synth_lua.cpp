/*
 * Builds the Lua table `synth` and turns script calls into calls on the synth controller that owns
 * the Lua state. A function reads its arguments from the Lua stack, converts numbering where
 * needed (scripts mostly count from 1, the controller from 0), calls the controller and pushes the
 * answer. Special requests hand pointers to the engine, so the kinds of their arguments pass one
 * permission check before the engine is called. The MIDI link map reaches scripts as a userdata
 * holding only a pointer to the controller's map, and its methods fetch that pointer again from
 * argument 1. Library functions are registered through a guard wrapper, and registration itself
 * runs in a protected call.
 */
#include "product_common/lua_libs/kiv_synth_lua.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/kiv_dsp_requests.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/controller/kiv_midi_link_map.h"
#include "product_common/controller/kiv_synth_controller.h"

namespace kiv {

namespace {

// Registry key of the map's metatable. PushMidiLinkMapObject creates the metatable under this name
// and MapOf checks against it, so both must use the same constant.
const char kMidiMapType[] = "__KIV_LUA_MIDI_MAP_TYPE__";

// Raises a Lua error when the state has no owner, and luaL_error does not return. Callers may
// therefore use the result without a null check, but code after this call is skipped on failure.
KivSynthController* Controller(lua_State* L) {
    auto* c = static_cast<KivSynthController*>(GetLuaStateOwner(L));
    if (!c) luaL_error(L, "synth: this Lua state has no synth controller");
    return c;
}

// 1-based parameter number to index; 0 counts as 1, negative numbers are out of range.
size_t IndexFromNumber(lua_Integer n) {
    // Examples: 1 gives 0, 5 gives 4, and -1 gives SIZE_MAX, an index beyond any real parameter
    // count.
    if (n == 0) return 0;
    return n < 0 ? SIZE_MAX : size_t(n - 1);
}

// ---- parameters ----

int RefreshParameters(lua_State* L) {
    KivSynthController* c = Controller(L);
    const lua_Integer first = luaL_optinteger(L, 1, 1);
    const lua_Integer last = luaL_optinteger(L, 2, lua_Integer(c->GetParameterCount()));
    // A `last` below 1 selects the other direction of work, PushParameters, instead of a refresh.
    // With no parameters the default `last` is 0, so that case lands here too.
    if (last < 1 || c->GetParameterCount() == 0) {
        c->PushParameters();
        return 0;
    }
    // `last` is at least 1 here, so the subtraction cannot wrap. A call with (3, 5) passes the
    // indices 2 and 4.
    c->RefreshParametersFromEngine(IndexFromNumber(first), size_t(last - 1));
    return 0;
}

int Reset(lua_State* L) {
    Controller(L)->RequestEngineReset();
    return 0;
}

int Timestamp(lua_State* L) {
    lua_pushnumber(L, GetTimeInSeconds());
    return 1;
}

int StartupTimestamp(lua_State* L) {
    lua_pushnumber(L, Controller(L)->GetStartupTime());
    return 1;
}

int GetParameter(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int top = lua_gettop(L);
    // The number is taken from the last argument, so a leading extra argument, as in
    // synth:getParameter(5), does no harm. Without arguments index 1 is checked, which raises the
    // usual argument error.
    const lua_Integer n = luaL_checkinteger(L, top > 0 ? top : 1);
    float v = 0.0f;
    // A failed lookup answers nil, which a script can tell apart from a parameter whose value is
    // 0.
    if (c->GetParameterForScripts(IndexFromNumber(n), &v)) lua_pushnumber(L, v);
    else lua_pushnil(L);
    return 1;
}

int GetAllParameters(lua_State* L) {
    KivSynthController* c = Controller(L);
    const size_t n = c->GetParameterCount();
    lua_createtable(L, int(n), 0);
    // The result of the lookup is ignored on purpose of shape: each index gets a number, so the
    // returned array has no holes and its length equals the parameter count.
    for (size_t i = 0; i < n; ++i) {
        float v = 0.0f;
        c->GetParameterForScripts(i, &v);
        lua_pushnumber(L, v);
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// Shared body of setParameter and setParameterWithoutAutomation, which differ only in the last
// flag. The third argument is optional, since lua_toboolean reads a missing one as false.
int SetParameterCommon(lua_State* L, bool withoutAutomation) {
    KivSynthController* c = Controller(L);
    const lua_Integer n = luaL_checkinteger(L, 1);
    const float v = float(luaL_checknumber(L, 2));
    const bool now = lua_toboolean(L, 3) != 0;
    c->SetParameterFromScripts(IndexFromNumber(n), v, now, withoutAutomation);
    return 0;
}
int SetParameter(lua_State* L) { return SetParameterCommon(L, false); }
int SetParameterWithoutAutomation(lua_State* L) { return SetParameterCommon(L, true); }

int BeginParameterChange(lua_State* L) {
    KivSynthController* c = Controller(L);
    const lua_Integer index = luaL_checkinteger(L, 1);
    // The argument is used as a 0-based index without conversion, unlike the number given to
    // setParameter: its parameter 5 is index 4 here. The sign is tested before the cast to size_t,
    // and an index outside the handled parameters is ignored.
    if (index >= 0 && size_t(index) < c->GetHandledParameterCount())
        c->GetParameterController()->BeginParameterChange(size_t(index));
    return 0;
}

int EndParameterChange(lua_State* L) {
    KivSynthController* c = Controller(L);
    // A missing or non-numeric argument counts as index 0 instead of raising an error as
    // beginParameterChange does.
    const lua_Integer index = lua_isnumber(L, 1) ? lua_tointeger(L, 1) : 0;
    if (index >= 0 && size_t(index) < c->GetHandledParameterCount())
        c->GetParameterController()->EndParameterChange(size_t(index));
    return 0;
}

// ---- monitor slots ----

int GetDSPAtomicSlot(lua_State* L) {
    KivSynthController* c = Controller(L);
    float v = 0.0f;
    if (lua_gettop(L) == 1 && lua_isnumber(L, 1)) {
        const lua_Number slot = lua_tonumber(L, 1);
        // The range is tested on the Lua number before the cast, because converting a negative,
        // NaN or huge double to size_t is undefined. A fraction is cut off, so 2.7 reads slot 2,
        // and a refused slot answers 0.
        if (slot >= 0 && slot < lua_Number(KivSynthController::kMonitorSlots)) v = c->GetMonitorSlot(size_t(slot));
    }
    lua_pushnumber(L, v);
    return 1;
}

int SetDSPAtomicSlot(lua_State* L) {
    KivSynthController* c = Controller(L);
    // Anything but exactly two numeric arguments is ignored without an error. lua_isnumber also
    // accepts strings that read as numbers.
    if (lua_gettop(L) != 2 || !lua_isnumber(L, 1) || !lua_isnumber(L, 2)) return 0;
    const lua_Number slot = lua_tonumber(L, 1);
    if (slot >= 0 && slot < lua_Number(KivSynthController::kMonitorSlots))
        c->SetMonitorSlot(size_t(slot), float(lua_tonumber(L, 2)));
    return 0;
}

// ---- injected MIDI ----

uint32_t Byte(lua_Integer v) { return uint32_t(v) & 0xFF; }

int InjectMIDI(lua_State* L) {
    KivSynthController* c = Controller(L);
    // Arguments come in groups of four, three message bytes and a number, so one call can inject
    // several messages. Leftover arguments are dropped: nine arguments make two groups. Groups
    // before a bad argument have already been injected when the error is raised.
    const int groups = lua_gettop(L) / 4;
    for (int g = 0; g < groups; ++g) {
        const int base = g * 4;
        // The first byte lands in the lowest bits: 0x90, 60, 100 becomes 0x643C90. Byte() masks
        // each value, so an oversized one cannot spill into its neighbour.
        const uint32_t word = Byte(luaL_checkinteger(L, base + 1)) | Byte(luaL_checkinteger(L, base + 2)) << 8 |
                              Byte(luaL_checkinteger(L, base + 3)) << 16;
        c->InjectMidi(word, luaL_checknumber(L, base + 4), 0.0f);
    }
    return 0;
}

int InjectMIDISpecial(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int groups = lua_gettop(L) / 4;
    for (int g = 0; g < groups; ++g) {
        const int base = g * 4;
        // The lowest byte is fixed at 0xF0 and the script supplies only the two above it: 1 and 2
        // give 0x0201F0. The third value of the group travels beside the word as a float.
        const uint32_t word =
            0xF0u | Byte(luaL_checkinteger(L, base + 1)) << 8 | Byte(luaL_checkinteger(L, base + 2)) << 16;
        const float value = float(luaL_checknumber(L, base + 3));
        c->InjectMidi(word, luaL_checknumber(L, base + 4), value);
    }
    return 0;
}

int SkipInjectedMIDI(lua_State* L) {
    Controller(L)->SkipInjectedMidi();
    return 0;
}

int GetSamplingRate(lua_State* L) {
    lua_pushnumber(L, Controller(L)->GetSamplingRate());
    return 1;
}

int IsInSafeContext(lua_State* L) {
    lua_pushboolean(L, Controller(L)->IsInSafeContext());
    return 1;
}

int EnableMIDILinks(lua_State* L) {
    MidiLinkMap* map = Controller(L)->EnableMidiLinks();
    lua_getglobal(L, "synth");
    // If a script has replaced the global `synth` with something other than a table, the links are
    // still enabled but no object is published.
    if (lua_istable(L, -1)) {
        PushMidiLinkMapObject(L, map);
        lua_setfield(L, -2, "midiMapController");
    }
    lua_pop(L, 1);
    return 0;
}

// ---- output floats ----

int GetSynthOutputFloat(lua_State* L) {
    KivSynthController* c = Controller(L);
    const lua_Integer i = luaL_checkinteger(L, 1);
    const lua_Integer m = lua_Integer(c->GetOutputFloatCount());
    float v = 0.0f;
    // The range test comes first, so `i - 1` is computed only for i of at least 1 and cannot wrap.
    // A failed read raises the same error as a bad index.
    if (i < 1 || i > m || !c->ReadOutputFloat(size_t(i - 1), &v))
        return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d", int(i), int(m));
    lua_pushnumber(L, v);
    return 1;
}

int OutputFloatsChanged(lua_State* L) {
    lua_pushboolean(L, Controller(L)->OutputFloatsChanged());
    return 1;
}

int GetAllOutputFloats(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int top = lua_gettop(L);
    // A table given as the last argument is refilled and returned, which spares scripts that poll
    // often a new table per call. Entries beyond the output count keep their old contents.
    if (top > 0 && lua_istable(L, top)) lua_pushvalue(L, top);
    else lua_createtable(L, int(c->GetOutputFloatCount()), 0);
    for (size_t i = 0; i < c->GetOutputFloatCount(); ++i) {
        float v = 0.0f;
        c->ReadOutputFloat(i, &v);
        lua_pushnumber(L, v);
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// ---- misc ----

int DebugPrintLine(lua_State* L) {
    // The arguments are counted before anything is pushed, so the loop does not take `tostring`
    // for one of them.
    const int n = lua_gettop(L);
    luaL_Buffer b;
    lua_getglobal(L, "tostring");
    // An absolute index is needed because luaL_Buffer may leave pieces on the stack while it
    // grows, which would shift any index relative to the top.
    const int tostring = lua_gettop(L);
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'debugPrint'");
        // Pops the converted string and appends it, leaving the stack as the buffer expects it.
        // Nothing is put between values, so ("a", 1) prints "a1".
        luaL_addvalue(&b);
    }
    luaL_addchar(&b, '\n');
    luaL_pushresult(&b);
    // The text pointer stays valid because the finished string is still on the stack during the
    // call.
    DebugOutput(lua_tostring(L, -1));
    return 0;
}

int SetSoftClipping(lua_State* L) {
    Controller(L)->SetSoftClipping(lua_toboolean(L, 1) != 0);
    return 0;
}

// ---- special requests ----

struct LuaTableArgument {
    // Stands in for a script table: the engine receives the address of this struct and finds the
    // table through the state and its registry reference.
    lua_State* L;
    int ref;
};

// Supplies words for the message in Refuse only. Which codes are refused is decided in
// IsSpecialRequestAllowedFromScripts.
const char* RequestName(int code) {
    switch (code) {
        case 10: return "a Lua state";
        case 11: return "a parameter controller";
        default: return "pointers of another kind";
    }
}

// Answers as a request the engine did not handle.
int Refuse(lua_State* L, const char* function, int code, bool withString = false) {
    std::fprintf(stderr, "synth.%s: request %d is refused to scripts (the engine would read %s).\n", function, code,
                 RequestName(code));
    // Keeps the result count of the refused function, string first and number second, so scripts
    // that unpack two values still get both.
    if (withString) lua_pushliteral(L, "");
    lua_pushinteger(L, 0);
    return withString ? 2 : 1;
}

// Numbers count as byte strings because the callers pass them on as their text. Other types, such
// as booleans and functions, fall into kAddress, which the codes that expect a string refuse.
RequestPointer KindOfArgument(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL: return RequestPointer::kNull;
        case LUA_TSTRING:
        case LUA_TNUMBER: return RequestPointer::kByteString;
        default: return RequestPointer::kAddress;
    }
}

// Passes the second argument as the engine's first pointer and the third as an optional integer.
// Userdata gives its own address, a table gives a LuaTableArgument, and a string or number gives a
// std::string. The objects behind these pointers are locals, so they are valid only until the
// request returns.
int SpecialRequest(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int code = int(luaL_checkinteger(L, 1));
    const int argType = lua_type(L, 2);
    const bool hasNumber = lua_type(L, 3) == LUA_TNUMBER;
    const RequestPointer first = (argType == LUA_TUSERDATA || argType == LUA_TLIGHTUSERDATA || argType == LUA_TTABLE)
                                     ? RequestPointer::kAddress
                                     : KindOfArgument(L, 2);
    // The check looks at the kinds alone and comes before any pointer is built, so a refused
    // request leaves no registry reference behind.
    if (!IsSpecialRequestAllowedFromScripts(code, first, hasNumber ? RequestPointer::kInteger : RequestPointer::kNull))
        return Refuse(L, "specialRequest", code);
    int64_t number = hasNumber ? int64_t(lua_tonumber(L, 3)) : 0;
    LuaTableArgument table{nullptr, LUA_NOREF};
    std::string text;
    void* a = nullptr;
    if (argType == LUA_TUSERDATA || argType == LUA_TLIGHTUSERDATA) {
        a = lua_touserdata(L, 2);
    } else if (argType == LUA_TTABLE) {
        // luaL_ref pops what it stores, so a copy is pushed and argument 2 stays in place.
        lua_pushvalue(L, 2);
        table = LuaTableArgument{L, luaL_ref(L, LUA_REGISTRYINDEX)};
        a = &table;
    } else if (argType == LUA_TSTRING || argType == LUA_TNUMBER) {
        size_t n = 0;
        const char* s = lua_tolstring(L, 2, &n);
        // Copied with its length, so zero bytes inside the string survive.
        text.assign(s, n);
        a = &text;
    }
    const intptr_t r = c->DoSpecialRequest(code, a, hasNumber ? &number : nullptr);
    // The table reference ends with the request and must not be used by number afterwards.
    if (table.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, table.ref);
    // Only the low 32 bits, as a signed value, reach the script, so the answer suits counts and
    // flags but not addresses.
    lua_pushinteger(L, lua_Integer(int32_t(r)));
    return 1;
}

int SpecialRequestReturningString(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int code = int(luaL_checkinteger(L, 1));
    const bool hasText = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER;
    // The second pointer is always the output string, so a code that wants an integer there, such
    // as kSpecialRequestSetWireAlpha, is refused from this function.
    if (!IsSpecialRequestAllowedFromScripts(code, hasText ? RequestPointer::kByteString : RequestPointer::kNull,
                                            RequestPointer::kByteString))
        return Refuse(L, "specialRequestReturningString", code, true);
    std::string input, output;
    if (hasText) {
        size_t n = 0;
        const char* s = lua_tolstring(L, 2, &n);
        input.assign(s, n);
    }
    // A missing text becomes a null pointer, while an empty string becomes a pointer to an empty
    // std::string.
    const intptr_t r = c->DoSpecialRequest(code, hasText ? &input : nullptr, &output);
    lua_pushlstring(L, output.data(), output.size());
    lua_pushinteger(L, lua_Integer(int32_t(r)));
    return 2;
}

int SpecialRequestWithPtrAndString(lua_State* L) {
    KivSynthController* c = Controller(L);
    const int code = int(luaL_checkinteger(L, 1));
    std::string texts[2];
    void* pointers[2] = {nullptr, nullptr};
    RequestPointer kinds[2] = {RequestPointer::kNull, RequestPointer::kNull};
    // The first pass only sorts the arguments into kinds. Types other than string, number and
    // light userdata stay kNull and reach the engine as null pointers.
    for (int i = 0; i < 2; ++i) {
        const int index = i + 2;
        if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
            kinds[i] = RequestPointer::kByteString;
        } else if (lua_type(L, index) == LUA_TLIGHTUSERDATA) {
            kinds[i] = RequestPointer::kAddress;
            pointers[i] = lua_touserdata(L, index);
        }
    }
    if (!IsSpecialRequestAllowedFromScripts(code, kinds[0], kinds[1]))
        return Refuse(L, "specialRequestWithPtrAndString", code);
    // The second pass copies the texts once the request is allowed. `texts` lives until the
    // function returns, so the pointers into it hold for the whole request.
    for (int i = 0; i < 2; ++i)
        if (kinds[i] == RequestPointer::kByteString) {
            size_t n = 0;
            const char* s = lua_tolstring(L, i + 2, &n);
            texts[i].assign(s, n);
            pointers[i] = &texts[i];
        }
    const intptr_t r = c->DoSpecialRequest(code, pointers[0], pointers[1]);
    lua_pushinteger(L, lua_Integer(int32_t(r)));
    return 1;
}

int GetLuaStatePointers(lua_State* L) {
    KivSynthController* c = Controller(L);
    lua_pushlightuserdata(L, c->GetLuaState());
    lua_pushlightuserdata(L, c->GetLuaLock());
    return 2;
}

int DoSynthMonitor(lua_State* L) {
    // Runs the controller's idle pass inside the script's own call, so the script continues only
    // when the pass is done.
    Controller(L)->Idle();
    return 0;
}

int EnableAutomaticSynthMonitor(lua_State* L) {
    Controller(L)->SetAutomaticSynthMonitor(true);
    return 0;
}

int DisableAutomaticSynthMonitor(lua_State* L) {
    Controller(L)->SetAutomaticSynthMonitor(false);
    return 0;
}

int SetUseLegacyMeter(lua_State* L) {
    Controller(L)->SetUseLegacyMeter();
    return 0;
}

int TimeElapsedSinceLastProcess(lua_State* L) {
    lua_pushnumber(L, Controller(L)->TimeSinceLastProcess());
    return 1;
}

int WasLastProcessRealtime(lua_State* L) {
    lua_pushboolean(L, Controller(L)->WasLastProcessRealtime());
    return 1;
}

// Why the state the host restored does not play (it is kept for the host's next save); nil
// while there is none.
int GetKeptStateNotice(lua_State* L) {
    const std::string notice = Controller(L)->KeptStateNotice();
    if (notice.empty()) lua_pushnil(L);
    else lua_pushlstring(L, notice.data(), notice.size());
    return 1;
}

int IsSynthRunning(lua_State* L) {
    lua_pushboolean(L, Controller(L)->IsRunning());
    return 1;
}

int EnableInputVolumeHandling(lua_State* L) {
    KivSynthController* c = Controller(L);
    const lua_Integer number = luaL_checkinteger(L, 1);
    const lua_Number unity = luaL_optnumber(L, 2, 1.0);
    const lua_Integer channels = luaL_optinteger(L, 3, 2);
    // The parameter number counts from 1 and is required, while the other two arguments default to
    // 1.0 and 2. A negative channel count becomes 0, since the cast would otherwise turn it into a
    // huge number.
    c->EnableInputVolumeHandling(size_t(number - 1), float(unity), channels < 0 ? 0 : size_t(channels));
    return 0;
}

// ---- MIDI link map object ----

MidiLinkMap* MapOf(lua_State* L) {
    // luaL_checkudata raises an error unless argument 1 carries this library's metatable, which
    // makes the cast valid. The stored pointer itself can be null if a null map was pushed, so the
    // methods test it.
    auto* box = static_cast<MidiLinkMap**>(luaL_checkudata(L, 1, kMidiMapType));
    return *box;
}

// The position sets the control id: "Channel Pressure" is 128 and "Pitch Bend" is 129. Changing
// the order changes the ids, and luaL_checkoption needs the closing nullptr.
const char* const kControlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};

int CheckControlIdArg(lua_State* L, int index) {
    // Strings are looked up as names only, so "64" in quotes is an error while the number 64 is a
    // CC.
    if (lua_type(L, index) == LUA_TSTRING) return 128 + luaL_checkoption(L, index, nullptr, kControlNames);
    const lua_Number n = lua_isnumber(L, index) ? lua_tonumber(L, index) : -1;
    // Written as a negated range so that NaN fails as well. Non-numbers were turned into -1 above
    // and fail here too.
    if (!(n >= 0 && n <= 127))
        luaL_argerror(L, index, "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.");
    return int(n);
}

int CheckChannelArg(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return MidiLinkMap::kAnyChannel;
    const lua_Number n = lua_isnumber(L, index) ? lua_tonumber(L, index) : 0;
    if (!(n >= 1 && n <= 16))
        luaL_argerror(L, index, "Expected a MIDI channel between 1 and 16, or nil for the default channel");
    // Scripts count channels from 1 to 16 and the map from 0 to 15, so channel 10 becomes 9.
    return int(n) - 1;
}

int MapAdd(lua_State* L) {
    MidiLinkMap* map = MapOf(L);
    if (!map) return 0;
    const int id = CheckControlIdArg(L, 2);
    const int channel = CheckChannelArg(L, 3);
    const lua_Integer parameter = luaL_checkinteger(L, 4);
    const int count = lua_istable(L, 5) ? int(lua_objlen(L, 5)) : 0;
    if (count < 1 || count > MidiLinkMap::kValues) luaL_argerror(L, 5, "Expected list of 1 to 128 values");
    // Every value is read before the map changes, so a bad list leaves the map as it was.
    float values[MidiLinkMap::kValues];
    for (int k = 0; k < MidiLinkMap::kValues; ++k) {
        // Stretches a short list over the whole table by repeating items. With 128 positions and a
        // list of 2, positions 0 to 63 take item 1 and 64 to 127 take item 2; a full list maps one
        // to one.
        const int item = k * count / MidiLinkMap::kValues + 1;
        lua_rawgeti(L, 5, item);
        // Numeric strings are refused here, as the type itself must be a number.
        if (lua_type(L, -1) != LUA_TNUMBER) return luaL_error(L, "Expected number at index %d of value list", item);
        values[k] = float(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    if (!map->Add(id, channel, int64_t(parameter), values)) return luaL_error(L, "Internal error while creating new MIDI link");
    return 0;
}

int MapRemoveAll(lua_State* L) {
    if (MidiLinkMap* map = MapOf(L)) map->RemoveAll();
    return 0;
}

int MapRemove(lua_State* L) {
    MidiLinkMap* map = MapOf(L);
    if (!map) return 0;
    const int id = CheckControlIdArg(L, 2);
    const int channel = CheckChannelArg(L, 3);
    map->Remove(id, channel, int64_t(luaL_checkinteger(L, 4)));
    return 0;
}

int MapRemoveByParameter(lua_State* L) {
    MidiLinkMap* map = MapOf(L);
    if (!map) return 0;
    map->RemoveByParameter(int64_t(luaL_checkinteger(L, 2)));
    return 0;
}

int MapCompact(lua_State* L) {
    if (MidiLinkMap* map = MapOf(L)) map->Compact();
    return 0;
}

int MapControlIdFromString(lua_State* L) {
    if (!MapOf(L)) return 0;
    lua_pushinteger(L, 128 + luaL_checkoption(L, 2, nullptr, kControlNames));
    return 1;
}

int MapCheckControlId(lua_State* L) {
    if (!MapOf(L)) return 0;
    const int id = CheckControlIdArg(L, 2);
    // Reverses CheckControlIdArg: a CC comes back as a whole number, and ids from 128 up come back
    // as their name.
    if (id < 128) lua_pushinteger(L, id);
    else lua_pushstring(L, kControlNames[id - 128]);
    return 1;
}

// Makes a separate plain C function for each wrapped function at compile time, so the tables below
// need no closures or upvalues.
template <lua_CFunction F>
constexpr lua_CFunction G = &lua::Guarded<F>;

const luaL_Reg kSynthFunctions[] = {
    {"refreshParameters", G<RefreshParameters>},
    {"reset", G<Reset>},
    {"timestamp", G<Timestamp>},
    {"startupTimestamp", G<StartupTimestamp>},
    {"getParameter", G<GetParameter>},
    {"getAllParameters", G<GetAllParameters>},
    {"setParameter", G<SetParameter>},
    {"setParameterWithoutAutomation", G<SetParameterWithoutAutomation>},
    {"beginParameterChange", G<BeginParameterChange>},
    {"endParameterChange", G<EndParameterChange>},
    {"getDSPAtomicSlot", G<GetDSPAtomicSlot>},
    {"setDSPAtomicSlot", G<SetDSPAtomicSlot>},
    {"injectMIDI", G<InjectMIDI>},
    {"injectMIDISpecial", G<InjectMIDISpecial>},
    {"skipInjectedMIDI", G<SkipInjectedMIDI>},
    {"getSamplingRate", G<GetSamplingRate>},
    {"isInSafeContext", G<IsInSafeContext>},
    {"enableMIDILinks", G<EnableMIDILinks>},
    {"getSynthOutputFloat", G<GetSynthOutputFloat>},
    {"outputFloatsChanged", G<OutputFloatsChanged>},
    {"getAllOutputFloats", G<GetAllOutputFloats>},
    {"debugPrint", G<DebugPrintLine>},
    {"setSoftClipping", G<SetSoftClipping>},
    {"specialRequest", G<SpecialRequest>},
    {"specialRequestReturningString", G<SpecialRequestReturningString>},
    {"specialRequestWithPtrAndString", G<SpecialRequestWithPtrAndString>},
    {"getLuaState", G<GetLuaStatePointers>},
    {"doSynthMonitor", G<DoSynthMonitor>},
    {"enableAutomaticSynthMonitor", G<EnableAutomaticSynthMonitor>},
    {"disableAutomaticSynthMonitor", G<DisableAutomaticSynthMonitor>},
    {"setUseLegacyMeter", G<SetUseLegacyMeter>},
    {"timeElapsedSinceLastProcess", G<TimeElapsedSinceLastProcess>},
    {"wasLastProcessRealtime", G<WasLastProcessRealtime>},
    {"isSynthRunning", G<IsSynthRunning>},
    {"getKeptStateNotice", G<GetKeptStateNotice>},
    {"enableInputVolumeHandling", G<EnableInputVolumeHandling>},
    {nullptr, nullptr},
};

// The methods expect the object as argument 1, so scripts call them with a colon, as in
// map:Compact().
const luaL_Reg kMapMethods[] = {
    {"Add", G<MapAdd>},
    {"RemoveAll", G<MapRemoveAll>},
    {"Remove", G<MapRemove>},
    {"RemoveByParameter", G<MapRemoveByParameter>},
    {"Compact", G<MapCompact>},
    {"ControlIdFromString", G<MapControlIdFromString>},
    {"CheckControlId", G<MapCheckControlId>},
    {"SetEnabled", G<MapCheckControlId>},
    {"IsEnabled", G<MapCheckControlId>},
    {nullptr, nullptr},
};

// Runs under lua_pcall because luaL_register can raise an error, for example when memory runs out.
// Returning 0 drops the table that luaL_register leaves on the stack.
int OpenSynthLibrary(lua_State* L) {
    luaL_register(L, "synth", kSynthFunctions);
    return 0;
}

}  // namespace

// The one gate in front of DoSpecialRequest for scripts. When the engine starts to read a pointer
// for another code, that code needs a case here, because the default lets every kind through.
bool IsSpecialRequestAllowedFromScripts(int code, RequestPointer first, RequestPointer second) {
    // Both helpers accept kNull, so leaving out an argument is never the reason for a refusal.
    auto byteString = [](RequestPointer p) { return p == RequestPointer::kNull || p == RequestPointer::kByteString; };
    auto integer = [](RequestPointer p) { return p == RequestPointer::kNull || p == RequestPointer::kInteger; };
    switch (code) {
        case kSpecialRequestAdoptLuaState:             // the engine would adopt a Lua state
        case kSpecialRequestAdoptParameterController:  // the engine would adopt a parameter controller
        case kSpecialRequestWatchLeaveRequest:         // the audio thread would read the address
            return false;
        case kSpecialRequestSerializePatch: return byteString(second);
        case kSpecialRequestDeserializePatch: return byteString(first) && byteString(second);
        case kSpecialRequestSetWireAlpha: return integer(second);
        case kSpecialRequestPatchChangeCount: return integer(second);   // the engine writes an int64_t there
        default: return true;   // the engine reads no pointer of other codes
    }
}

void PushMidiLinkMapObject(lua_State* L, MidiLinkMap* map) {
    // The userdata holds only the pointer and its metatable has no __gc, so collecting the object
    // does not delete the map. The map must outlive the scripts' use of the object.
    auto* box = static_cast<MidiLinkMap**>(lua_newuserdata(L, sizeof(MidiLinkMap*)));
    *box = map;
    // True only on the first call in a Lua state, when the metatable is filled. Later calls find
    // it in the registry, and in both cases it is left on the stack for lua_setmetatable.
    if (luaL_newmetatable(L, kMidiMapType)) {
        lua_pushvalue(L, -1);
        // With the metatable as its own __index, method lookups on the object find the functions
        // registered in it.
        lua_setfield(L, -2, "__index");
        luaL_register(L, nullptr, kMapMethods);
    }
    lua_setmetatable(L, -2);
}

void RegisterSynthLuaLibrary(lua_State* L) {
    if (!L) return;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, OpenSynthLibrary);
    if (lua_pcall(L, 0, 0, 0) != 0)
        std::fprintf(stderr, "RegisterSynthLuaLibrary: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
    // Also removes the error message after a failure, which is only printed, so the caller cannot
    // tell that the library is absent.
    lua_settop(L, top);
}

}  // namespace kiv
