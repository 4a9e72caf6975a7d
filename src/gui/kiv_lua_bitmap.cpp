/*
 * Gives scripts bitmap userdata that hold a single image pointer, and records which images each
 * main component may edit. Every push goes through one slot maker, so owned and cached images look
 * alike to scripts; the collector tells them apart by asking the image cache. The record of
 * editable images is shared by all Lua states and has its own mutex, because a state's lock covers
 * just that state. An owned image leaves the record before it is freed.
 */
#include "gui/kiv_lua_bitmap.h"

#include <map>
#include <mutex>
#include <set>

#include "gui/kiv_draw_scaled_image.h"
#include "gui/kiv_image_cache.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_userdata.h"
#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

struct EditableBitmapData {
    std::mutex lock;
    // Both pointers serve as keys and are not dereferenced here.
    std::map<const void*, std::set<const juce::Image*>> byComponent;
};

EditableBitmapData& Editable() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<EditableBitmapData> data(new EditableBitmapData());
    return *data;
}

// An image freed while components still list it must not make a later image at the same
// address editable.
void ForgetEditableImage(const juce::Image* image) {
    EditableBitmapData& data = Editable();
    std::lock_guard<std::mutex> hold(data.lock);
    for (auto& entry : data.byComponent) entry.second.erase(image);
}

juce::Image** BitmapSlot(lua_State* L, int index) {
    return static_cast<juce::Image**>(luaL_checkudata(L, index, kLuaBitmapMetatable));
}

// The slot is emptied first, so a second run finds null and frees nothing.
int BitmapGc(lua_State* L) {
    juce::Image** slot = BitmapSlot(L, 1);
    juce::Image* image = *slot;
    *slot = nullptr;
    if (image && !KIVImageCache::Owns(image)) {
        // Forget before delete: once the memory is free, another thread could get the same address
        // for a new image, and its fresh entry would be erased.
        ForgetEditableImage(image);
        delete image;
    }
    return 0;
}

int BitmapWidth(lua_State* L) {
    const juce::Image* image = *BitmapSlot(L, 1);
    if (!image) return 0;
    // The scaled size is cut to a whole number: 101 pixels at scaling 0.5 give 50.
    lua_pushinteger(L, static_cast<lua_Integer>(image->getWidth() * ImageScaling(*image)));
    return 1;
}

int BitmapHeight(lua_State* L) {
    const juce::Image* image = *BitmapSlot(L, 1);
    if (!image) return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(image->getHeight() * ImageScaling(*image)));
    return 1;
}

int BitmapSetScaling(lua_State* L) {
    juce::Image* image = *BitmapSlot(L, 1);
    const double s = luaL_checknumber(L, 2);
    // An invalid image has no property set, so getProperties() would return null.
    if (image && image->isValid()) image->getProperties()->set("scaling", s);
    return 0;
}

int BitmapScaling(lua_State* L) {
    const juce::Image* image = *BitmapSlot(L, 1);
    lua_pushnumber(L, image ? ImageScaling(*image) : 1.0);
    return 1;
}

juce::Image** NewBitmapSlot(lua_State* L) {
    RegisterLuaBitmapMetatable(L);
    auto** slot = static_cast<juce::Image**>(lua_newuserdata(L, sizeof(juce::Image*)));
    *slot = nullptr;
    // The slot is already null here, since from now on the collector may run BitmapGc on it.
    luaL_getmetatable(L, kLuaBitmapMetatable);
    lua_setmetatable(L, -2);
    return slot;
}

}  // namespace

void RegisterLuaBitmapMetatable(lua_State* L) {
    const luaL_Reg methods[] = {{"__gc", BitmapGc},
                                {"Width", BitmapWidth},
                                {"Height", BitmapHeight},
                                {"SetScaling", BitmapSetScaling},
                                {"Scaling", BitmapScaling},
                                {nullptr, nullptr}};
    RegisterUserdataMetatable(L, kLuaBitmapMetatable, methods);
}

void PushLuaBitmap(lua_State* L, std::unique_ptr<juce::Image> image) {
    // The image is released after the slot exists; if making the userdata throws, the unique_ptr
    // still frees it.
    juce::Image** slot = NewBitmapSlot(L);
    *slot = image.release();
}

void PushCachedLuaBitmap(lua_State* L, juce::Image* cachedImage) { *NewBitmapSlot(L) = cachedImage; }

juce::Image*& CheckLuaBitmap(lua_State* L, int index) {
    return *static_cast<juce::Image**>(CheckUserdataOf(L, index, kLuaBitmapMetatable));
}

juce::Image* ToLuaBitmap(lua_State* L, int index) {
    void* p = ToUserdataOf(L, index, kLuaBitmapMetatable);
    return p ? *static_cast<juce::Image**>(p) : nullptr;
}

const void* RequireMainComponentReference(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    const void* reference = lua_touserdata(L, -1);
    lua_pop(L, 1);
    // A missing entry and the null pointer left by a component's teardown both end here, with the
    // stack already restored.
    if (!reference) throw LuaComponentLookupError(kNoMainComponentMessage);
    return reference;
}

void AddEditableBitmap(const void* mainReference, const juce::Image* image) {
    EditableBitmapData& data = Editable();
    std::lock_guard<std::mutex> hold(data.lock);
    data.byComponent[mainReference].insert(image);
}

bool IsEditableBitmap(const void* mainReference, const juce::Image* image) {
    EditableBitmapData& data = Editable();
    std::lock_guard<std::mutex> hold(data.lock);
    // find, unlike operator[], adds no empty entry for an unknown component.
    const auto found = data.byComponent.find(mainReference);
    return found != data.byComponent.end() && found->second.count(image) != 0;
}

void PrepareComponentBitmapData() { Editable(); }

void ReleaseComponentBitmapData(const void* mainReference) {
    EditableBitmapData& data = Editable();
    std::lock_guard<std::mutex> hold(data.lock);
    data.byComponent.erase(mainReference);
}

}  // namespace kiv
