// Fonts by typeface name or font file path and style flags, shared by all Lua states of the
// process: each is made once at height 15 and handed out as a copy at the height asked for.
#pragma once

#include <string>

#include "gui/kiv_lua_font.h"

namespace kiv {

class LuaFontCache {
public:
    // A copy of the cached font for (name, flags) at height, its centring offset at that height.
    // A name that is not an absolute path (or is a default typeface name) is a system typeface;
    // an existing absolute path is a font file. Any thread; holds the cache lock.
    static LuaFont Lookup(const std::string& name, float height, int styleFlags);
};

// The font of the file's bytes at height; when the file yields no typeface, writes
// "LuaComponent createFontFromFile: could not load font data from <path>" and gives the default
// sans-serif typeface instead.
LuaFont CreateFontFromFile(const std::string& path, float height);

// A path of another platform's form counts as absolute too, so stored scripts naming one get the
// "font file not found" line rather than a system font lookup by that text.
bool IsAbsoluteFontPath(const std::string& name);

}  // namespace kiv
