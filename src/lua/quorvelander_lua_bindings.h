// The engine as the product scripts see it: `quorvelanderSynth` (engine functions, the module
// catalogue, the running document), the class `UndoRedoManager` and the table `look`.
#pragma once

#include <memory>
#include <string>

#include <lua.hpp>

namespace Quorvelander {

class Document;
class Synth;

void InitLuaBindings(lua_State* L, Synth* synth);
void LuaBindUndoRedo(lua_State* L);

// Adds a module of the given type to the document as one user step; never throws.
bool CreateNewModuleInDocument(Document* document, const std::string& typeName, int position, bool startMoving,
                               std::string* resultCode, std::string* message);

// Makes engines run their bindings when they receive an instance's Lua state. Call once at
// library start-up, before the first engine gets its state.
void InstallEngineLuaHandOver();

// Reads the native component of a scripts' Component object at a stack index: null for nil,
// a Lua error for anything else. Installed by the scripted GUI library, which owns that class.
using ComponentReader = void* (*)(lua_State* L, int index);
void SetComponentReader(ComponentReader reader);

// Pushes a module thumbnail (the factory's image, held by the GUI layer) as the scripts' image
// object. Installed by the scripted GUI library, which owns that class.
using ThumbnailPusher = void (*)(lua_State* L, const std::shared_ptr<void>& image);
void SetThumbnailPusher(ThumbnailPusher pusher);

}  // namespace Quorvelander

void LuaBindLook(lua_State* L);
