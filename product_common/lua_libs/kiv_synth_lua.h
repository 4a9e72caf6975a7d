// The Lua library `synth`: the scripts' handle on their own plug-in instance. Every function
// finds its synth controller as the owner of the Lua state, so the library has no upvalues.
// Call with the state's Lua lock held.
#pragma once

#include <lua.hpp>

namespace kiv {

class MidiLinkMap;

// Registers the library as the global `synth` and leaves the stack as it was.
void RegisterSynthLuaLibrary(lua_State* L);

// Pushes a Lua object of the MIDI link map (type "__KIV_LUA_MIDI_MAP_TYPE__"); the map stays
// owned by its controller.
void PushMidiLinkMapObject(lua_State* L, MidiLinkMap* map);

// How a script's arguments become the engine's pointers, for the codes whose pointers the
// engine reads: a code that would read a pointer of another kind is refused.
enum class RequestPointer { kNull, kByteString, kInteger, kAddress };
bool IsSpecialRequestAllowedFromScripts(int code, RequestPointer first, RequestPointer second);

}  // namespace kiv
