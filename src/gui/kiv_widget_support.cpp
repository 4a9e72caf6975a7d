/*
 * Turns values from Lua scripts into checked numbers, sizes, colours, fonts and text, and keeps
 * script callbacks between calls. Numbers are handled in two ways: the bounding functions force a
 * bad one into range, while the checked readers throw an ArgumentError carrying the argument's
 * number. The option readers go through PushOption, which leaves one value on the Lua stack, and
 * they pop it both on return and before rethrowing an argument error. A stored callback is a
 * reference paired with the lock that guards its release.
 */
#include "gui/kiv_widget_support.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/kiv_context_menu.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_font.h"

namespace kiv::ui {

namespace {

using lua::ArgumentError;

constexpr double kColourModulus = 4294967296.0;

// Numeric strings such as "12" pass too, as lua_isnumber accepts them. Refusing NaN and infinity
// here lets callers do range checks and integer casts without testing for them again.
double CheckedNumber(lua_State* L, int index, int argumentIndex) {
    if (!lua_isnumber(L, index))
        throw ArgumentError(argumentIndex, std::string("number expected, got ") + luaL_typename(L, index));
    const double v = lua_tonumber(L, index);
    if (!std::isfinite(v)) throw ArgumentError(argumentIndex, "finite number expected, got " + std::to_string(v));
    return v;
}

// The option's value as an argument of the call, for messages that name the field.
std::string FieldMessage(const char* key, const std::string& message) {
    return std::string("field '") + key + "': " + message;
}

}  // namespace

double FiniteNumberAt(lua_State* L, int index, int argumentIndex) { return CheckedNumber(L, index, argumentIndex); }

int BoundedCoordinate(double v) {
    if (!std::isfinite(v)) return 0;
    // Clamped while still a double, because casting a value outside int's range is undefined.
    return static_cast<int>(std::clamp(v, double(-kMaxWidgetCoordinate), double(kMaxWidgetCoordinate)));
}

int BoundedExtent(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, 0.0, double(kMaxWidgetExtent)));
}

float BoundedScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) return 1.0f;
    return static_cast<float>(std::clamp(scale, double(kMinScale), double(kMaxScale)));
}

// At scale 3, 8192 / 3 is rounded down to 2730, so the scaled window stays within the limit. At
// scale 1/16 the quotient is 131072 and the widget limit of 16384 applies instead.
int LargestWindowExtent(double scale) {
    // In floating point throughout: the quotient is at most kMaxWindowExtent / kMinScale.
    const double largest = std::floor(double(kMaxWindowExtent) / double(BoundedScale(scale)));
    return static_cast<int>(std::clamp(largest, 1.0, double(kMaxWidgetExtent)));
}

int BoundedWindowExtent(double v, float scale) {
    return std::clamp(BoundedExtent(v), 1, LargestWindowExtent(scale));
}

int CoordinateAt(lua_State* L, int index, int argumentIndex) {
    const double v = CheckedNumber(L, index, argumentIndex);
    // Tested before truncation, so 1000000.5 is refused although it would truncate to a permitted
    // value.
    if (std::fabs(v) > kMaxWidgetCoordinate)
        throw ArgumentError(argumentIndex, "position out of range (at most " + std::to_string(kMaxWidgetCoordinate) +
                                               " from the origin)");
    return static_cast<int>(v);
}

int ExtentAt(lua_State* L, int index, int argumentIndex) {
    const double v = CheckedNumber(L, index, argumentIndex);
    if (v < 0.0 || v > kMaxWidgetExtent)
        throw ArgumentError(argumentIndex, "size out of range (0 to " + std::to_string(kMaxWidgetExtent) + ")");
    return static_cast<int>(v);
}

juce::Colour ScriptColourAt(lua_State* L, int index, int argumentIndex) {
    double v = std::floor(CheckedNumber(L, index, argumentIndex));
    // Floored division wraps negatives upwards: -1 becomes 4294967295, which is 0xffffffff, and
    // 4294967301 becomes 5.
    v -= std::floor(v / kColourModulus) * kColourModulus;
    if (v < 0.0 || v >= kColourModulus) v = 0.0;   // rounding at the edges of the double range
    return juce::Colour(RGBAToARGB(static_cast<juce::uint32>(v)));
}

void CheckOptionsTable(lua_State* L, int index) {
    if (!lua_istable(L, index)) throw ArgumentError(index, std::string("table expected, got ") + luaL_typename(L, index));
}

// The key is pushed before the table is read, so tableIndex must be absolute: a relative one such
// as -1 would then point at the key. The caller pops the value, which is pushed even when it is
// nil.
int PushOption(lua_State* L, int tableIndex, const char* key) {
    if (!lua_checkstack(L, 2)) throw std::runtime_error("Lua stack overflow");
    lua_pushstring(L, key);
    lua_rawget(L, tableIndex);
    return lua_type(L, -1);
}

bool HasOption(lua_State* L, int tableIndex, const char* key) {
    const bool present = PushOption(L, tableIndex, key) != LUA_TNIL;
    lua_pop(L, 1);
    return present;
}

juce::Colour ColourOption(lua_State* L, int tableIndex, const char* key, juce::Colour fallback) {
    if (PushOption(L, tableIndex, key) == LUA_TNIL) {
        lua_pop(L, 1);
        return fallback;
    }
    // The value is read at -1 but errors are numbered by the table's argument, with the field's
    // name put in front: "field 'x': number expected, got table".
    try {
        const juce::Colour c = ScriptColourAt(L, -1, tableIndex);
        lua_pop(L, 1);
        return c;
    } catch (const ArgumentError& e) {
        lua_pop(L, 1);
        throw ArgumentError(e.index, FieldMessage(key, e.what()));
    }
}

double NumberOption(lua_State* L, int tableIndex, const char* key, double fallback) {
    if (PushOption(L, tableIndex, key) == LUA_TNIL) {
        lua_pop(L, 1);
        return fallback;
    }
    try {
        const double v = CheckedNumber(L, -1, tableIndex);
        lua_pop(L, 1);
        return v;
    } catch (const ArgumentError& e) {
        lua_pop(L, 1);
        throw ArgumentError(e.index, FieldMessage(key, e.what()));
    }
}

juce::Font FontOption(lua_State* L, int tableIndex, const char* key) {
    const LuaFont* font = nullptr;
    if (PushOption(L, tableIndex, key) != LUA_TNIL) {
        try {
            // An absolute index is passed; a failure is renumbered below to the options table's
            // argument.
            font = CheckLuaFont(L, lua_gettop(L));
        } catch (const ArgumentError& e) {
            lua_pop(L, 1);
            throw ArgumentError(tableIndex, e.what());
        }
    }
    lua_pop(L, 1);
    if (font == nullptr)
        throw std::runtime_error(std::string("Field '") + key + "' is required to be a '" + kLuaFontMetatable + "'.");
    // The value is already popped, but the options table still refers to the font while it is
    // copied.
    return font->font;
}

std::string TextOption(lua_State* L, int tableIndex, const char* key, const std::string& fallback) {
    const int type = PushOption(L, tableIndex, key);
    std::string out = fallback;
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t n = 0;
        // Converting a number changes only the pushed copy, not the table's field. The text is
        // copied out before the pop, after which Lua no longer guarantees the pointer.
        const char* s = lua_tolstring(L, -1, &n);
        out.assign(s, n);
    } else if (type != LUA_TNIL) {
        out.clear();
    }
    lua_pop(L, 1);
    return out;
}

juce::String TextAt(lua_State* L, int index, int argumentIndex) {
    if (!lua_isstring(L, index))
        throw ArgumentError(argumentIndex, std::string("string expected, got ") + luaL_typename(L, index));
    size_t n = 0;
    // A number at this index is turned into a string in place on the caller's stack.
    const char* s = lua_tolstring(L, index, &n);
    return JuceText(std::string_view(s, n));
}

void PushText(lua_State* L, const juce::String& text) {
    const char* utf8 = text.toRawUTF8();
    lua_pushlstring(L, utf8, std::strlen(utf8));
}

void ReportCallbackError(const char* what, const std::string& error) {
    std::printf("Error in %s: %s\n", what, error.c_str());
    std::fflush(stdout);
}

LockedLuaCallback::~LockedLuaCallback() { Release(); }

// The old reference goes first, since Release needs the lock it was stored with. Nil or a missing
// argument leaves the callback empty.
void LockedLuaCallback::Store(lua_State* L, int index, Lock lock) {
    Release();
    lock_ = lock;
    if (lua_isnoneornil(L, index)) return;
    ref_ = std::make_unique<lua::LuaRef>(L, index);
}

void LockedLuaCallback::Release() {
    // An empty callback returns before locking, so destruction after ReleaseUnlocked takes no
    // lock.
    if (!ref_) return;
    ScopedLock guard(lock_);
    ref_.reset();
}

// Pushes nothing when empty, so check IsSet before counting on a new stack value.
void LockedLuaCallback::Push() const {
    if (ref_) ref_->Push();
}

}  // namespace kiv::ui
