/*
 * Turns the scripts' justification values into framework flags. Both functions report a bad value
 * as an ArgumentError carrying the script's argument position.
 */
#include "gui/kiv_text_justification.h"

#include <cstring>
#include <string>

#include "lua/kiv_lua_bind.h"

namespace kiv {

juce::Justification JustificationFromIndex(int index, int argIndex) {
    switch (static_cast<JustificationIndex>(index)) {
        case JustificationIndex::kTopLeft: return juce::Justification::topLeft;
        case JustificationIndex::kTopCentred: return juce::Justification::centredTop;
        case JustificationIndex::kTopRight: return juce::Justification::topRight;
    }
    // The cast above accepts any integer, so 0 or 4 matches no case and ends up here.
    throw lua::ArgumentError(argIndex, "expected justification integer 1, 2 or 3");
}

int JustificationFromOption(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return juce::Justification::left;
    if (!lua_isstring(L, index))
        throw lua::ArgumentError(index, std::string("string expected, got ") + luaL_typename(L, index));
    const char* name = lua_tostring(L, index);
    // The option's place in this list is the flag passed on.
    static const char* const kOptions[] = {"unknown", "left", "right", "unknown", "center"};
    // The first match wins, so "unknown" gives 0 and never 3. A number passes lua_isstring as text
    // and then fails here as an invalid option.
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, kOptions[i]) == 0) return i;
    throw lua::ArgumentError(index, std::string("invalid option '") + name + "'");
}

}  // namespace kiv
