// How scripts name text justification: an index 1..3 for laid-out text, an option string for
// single lines. Shared by the draw list, text measurement and the menus.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

namespace kiv {

// Justification indexes of scripts.
enum class JustificationIndex { kTopLeft = 1, kTopCentred = 2, kTopRight = 3 };

// The framework flags of index 1, 2, 3 (top-left, top centred, top-right); throws
// kiv::lua::ArgumentError(argIndex, "expected justification integer 1, 2 or 3") otherwise.
juce::Justification JustificationFromIndex(int index, int argIndex);

// The option at index ("left" when nil or none; "right", "center", "unknown") as framework flags
// (left 1, right 2, centred 4, unknown 0); throws the standard "invalid option" argument error.
int JustificationFromOption(lua_State* L, int index);

}  // namespace kiv
