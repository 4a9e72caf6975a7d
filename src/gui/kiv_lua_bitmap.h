// Bitmaps as scripts hold them: full userdata with the metatable "LuaComponent.bitmap", each
// pointing to one heap image that it owns unless the bitmap cache does. Which images scripts may
// draw into is recorded per main component (its editable bitmaps).
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <memory>

namespace kiv {

// Name of the bitmaps' metatable in the registry.
inline constexpr const char* kLuaBitmapMetatable = "LuaComponent.bitmap";

// Creates the metatable with its methods (Width, Height, SetScaling, Scaling, __gc); nothing when
// it exists. Under the state's lock.
void RegisterLuaBitmapMetatable(lua_State* L);
// Pushes a new bitmap userdata taking the image (or sharing it, when the cache owns it).
void PushLuaBitmap(lua_State* L, std::unique_ptr<juce::Image> image);
// Pushes a new bitmap userdata pointing to an image the bitmap cache owns.
void PushCachedLuaBitmap(lua_State* L, juce::Image* cachedImage);
// The image slot of the bitmap userdata at index (the image may be null); throws
// kiv::lua::ArgumentError ("LuaComponent.bitmap expected, got ...") for another value.
juce::Image*& CheckLuaBitmap(lua_State* L, int index);
// The image of a bitmap userdata at index, or null for any other value.
juce::Image* ToLuaBitmap(lua_State* L, int index);

// The reference of the state's main component, as the registry names it ("LuaMainComponent");
// throws LuaComponentLookupError(kNoMainComponentMessage) when it names none. Any thread.
const void* RequireMainComponentReference(lua_State* L);

// Editable bitmaps are kept by main-component reference (never reused). Any thread (own lock).
void AddEditableBitmap(const void* mainReference, const juce::Image* image);
// True when the image was made editable for the main component of that reference.
bool IsEditableBitmap(const void* mainReference, const juce::Image* image);
// Makes the record of editable bitmaps if there is none yet; a component's making calls this, so
// that its teardown (ReleaseComponentBitmapData) finds the record and takes nothing from the heap.
void PrepareComponentBitmapData();
// Forgets the component's editable bitmaps; the component's teardown calls this.
void ReleaseComponentBitmapData(const void* mainReference);

}  // namespace kiv
