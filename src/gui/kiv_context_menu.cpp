/*
 * Turns a Lua table of entries into a JUCE popup menu, shows it without blocking and later passes
 * the chosen number to a script function. ShowContextMenu first fills the look, the colours and
 * the placement, because the entries are built with them. BuildContextMenu and AddEntry then call
 * each other for nested menus and share one counter, so a number is unique across the whole tree.
 * The outcome arrives after the call has returned, so ContextMenuCallback keeps the look alive,
 * holds the script function in the registry and looks its component up again before touching the
 * Lua state.
 */
#include "gui/kiv_context_menu.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "gui/kiv_juce_text.h"
#include "gui/kiv_keyboard_return.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_menu_items.h"
#include "lua/kiv_lua_bind.h"

namespace kiv::ui {

const char* const kLuaFontTypeName = "LuaComponent.font";

namespace {

using kiv::lua::ArgumentError;

constexpr int kItemsArgument = 1;
constexpr int kCallbackArgument = 2;
constexpr int kOptionsArgument = 3;

// The option colours are written as RGBA, as scripts give them, and go through RGBAToARGB before
// use. The header colour below is already ARGB and must not be converted.
constexpr juce::uint32 kOptionBackground = 0x333333ff;
constexpr juce::uint32 kOptionBorder = 0x808080ff;
constexpr juce::uint32 kOptionText = 0xffffffff;
constexpr juce::uint32 kOptionHighlight = 0x488c2aff;
constexpr juce::uint32 kOptionHighlightText = 0xffffffff;
constexpr juce::uint32 kOptionDisabledText = 0x888888ff;
constexpr juce::uint32 kHeaderTextARGB = 0xffaaaaaa;

// These texts are compared only when the entry has no sub-menu, and before its id is considered,
// so a separator or spacer with an id takes no number.
constexpr const char* kSeparatorText = "-";
constexpr const char* kSpacerText = "--";
constexpr const char* kFrameworkSeparatorText = "---";
constexpr const char* kCommandText = "-cmd-";
constexpr int kNoCommand = -1;

// What the options table says about where and how the menu opens.
struct MenuPlacement {
    bool positioned = false;   // both "x" and "y" were numbers
    double x = 0.0;
    double y = 0.0;
    // Zero or less leaves the column count, and likewise the minimum width below, to the
    // framework.
    int maxColumns = 0;
    int minWidth = 0;
};

std::string TypeName(lua_State* L, int index) { return luaL_typename(L, index); }

// Makes a relative index absolute, because pushing a key would shift what it refers to: with five
// values on the stack, -1 becomes 5. Pseudo-indices such as LUA_REGISTRYINDEX pass through
// unchanged.
int AbsoluteIndex(lua_State* L, int index) {
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Pushes table[key] without metamethods (reading a script's table must not raise).
void RawField(lua_State* L, int tableIndex, const char* key) {
    tableIndex = AbsoluteIndex(L, tableIndex);
    lua_pushstring(L, key);
    lua_rawget(L, tableIndex);
}

// A number field: fallback when nil; other non-numbers are argument errors naming number.
double NumberOption(lua_State* L, int tableIndex, const char* key, double fallback, int argumentIndex) {
    RawField(L, tableIndex, key);
    double value = fallback;
    // lua_isnumber also accepts a string that reads as a number, so "12" gives 12. The error path
    // pops the field before throwing, which keeps the stack balanced.
    if (lua_isnumber(L, -1)) {
        value = lua_tonumber(L, -1);
    } else if (!lua_isnil(L, -1)) {
        const std::string got = TypeName(L, -1);
        lua_pop(L, 1);
        throw ArgumentError(argumentIndex, "number expected, got " + got);
    }
    lua_pop(L, 1);
    return value;
}

bool BooleanOption(lua_State* L, int tableIndex, const char* key) {
    RawField(L, tableIndex, key);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

// The "disabled" and "checked" rule: a boolean, or a function called with the entry.
bool EntryFlag(lua_State* L, int entryIndex, const char* key) {
    RawField(L, entryIndex, key);
    if (lua_isboolean(L, -1)) {
        const bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }
    // The function gets the entry as its only argument, and its result follows Lua's truth rule,
    // so returning 0 counts as true. An error in it ends the building of the whole menu. A field
    // of another type, such as a string, counts as false.
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, entryIndex);
        std::string error;
        if (!kiv::lua::PCallWithTraceback(L, 1, 1, &error)) throw std::runtime_error(error);
        const bool value = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }
    lua_pop(L, 1);
    return false;
}

juce::String EntryText(lua_State* L, int entryIndex) {
    lua_rawgeti(L, entryIndex, 1);
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
        const std::string got = TypeName(L, -1);
        lua_pop(L, 1);
        throw ArgumentError(kItemsArgument, "string expected, got " + got);
    }
    size_t length = 0;
    // lua_tolstring turns a number into a string in place, which here alters only the pushed copy
    // and not the script's table. The text is copied before the pop, since the characters belong
    // to Lua.
    const char* s = lua_tolstring(L, -1, &length);
    juce::String text = JuceText(std::string_view(s, length));
    lua_pop(L, 1);
    return text;
}

// Unlike NumberOption, this takes the fallback for anything that is not a number and raises no
// error. Fractions are cut off, so 7.9 becomes 7.
int IntegerField(lua_State* L, int entryIndex, const char* key, int fallback) {
    RawField(L, entryIndex, key);
    const int value = lua_isnumber(L, -1) ? static_cast<int>(lua_tonumber(L, -1)) : fallback;
    lua_pop(L, 1);
    return value;
}

// The "-cmd-" kind names a command-manager object; the scripts have no such type, so an entry
// that names a command can only be refused.
void AddCommandEntry(lua_State* L, int entryIndex) {
    RawField(L, entryIndex, "commandId");
    // An entry without a numeric commandId, or with kNoCommand, is passed over silently and adds
    // nothing to the menu.
    const bool named = lua_isnumber(L, -1) && static_cast<int>(lua_tonumber(L, -1)) != kNoCommand;
    lua_pop(L, 1);
    if (!named) return;
    RawField(L, entryIndex, "commandManager");
    const std::string got = TypeName(L, -1);
    lua_pop(L, 1);
    throw ArgumentError(kItemsArgument, "expect ApplicationCommandManager, got " + got);
}

// Pushes the entry's sub-menu table ("submenu", else "subMenu") and returns true, or pushes
// nothing and returns false.
bool PushSubMenu(lua_State* L, int entryIndex) {
    RawField(L, entryIndex, "submenu");
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    RawField(L, entryIndex, "subMenu");
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Adds one entry; a sub-menu takes precedence over the special texts, then comes an id, and what
// remains is a header. The script's id only marks an entry as selectable: the number reported is
// the counter's. For A, a sub-menu with an id holding B and C, then D, all with ids, the numbers
// are A 1, B 2, C 3, the sub-menu 4 and D 5, because a sub-menu takes its number after its
// contents.
void AddEntry(lua_State* L, juce::PopupMenu& menu, int entryIndex, int* counter, const ContextMenuColours& colours,
              juce::LookAndFeel* look) {
    const juce::String text = EntryText(L, entryIndex);
    RawField(L, entryIndex, "id");
    const bool hasId = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // Both flags are read before the kind of entry is known, so their functions run for separators
    // and headers too.
    const bool disabled = EntryFlag(L, entryIndex, "disabled");
    const bool checked = EntryFlag(L, entryIndex, "checked");
    const juce::Colour stateColour = disabled ? colours.disabled : colours.text;

    if (PushSubMenu(L, entryIndex)) {
        juce::PopupMenu sub;
        BuildContextMenu(L, sub, lua_gettop(L), counter, colours, look);
        lua_pop(L, 1);
        if (hasId) {
            const int number = (*counter)++;
            // With disabledItemClickable the entry is passed as enabled even when disabled, and
            // only stateColour shows the difference. The script then has to expect the number of a
            // disabled entry in its callback.
            if (colours.disabledItemClickable)
                AddColouredSubMenu(menu, text, sub, number, true, checked, stateColour);
            else
                menu.addSubMenu(text, sub, !disabled, juce::Image(), checked, number);
        } else if (colours.disabledItemClickable) {
            AddColouredSubMenu(menu, text, sub, true, checked, stateColour);
        } else {
            // Result number 0 tells JUCE that the sub-menu's own row cannot be chosen; it only
            // opens.
            menu.addSubMenu(text, sub, !disabled, juce::Image(), checked, 0);
        }
        return;
    }

    if (text == kSeparatorText) {
        AddCustomSeparatorItem(menu, IntegerField(L, entryIndex, "height", kDefaultSeparatorHeight));
    } else if (text == kSpacerText) {
        AddCustomSpacerItem(menu, IntegerField(L, entryIndex, "spaceHeight", kDefaultSpacerHeight));
    } else if (text == kFrameworkSeparatorText) {
        menu.addSeparator();
    } else if (text == kCommandText) {
        AddCommandEntry(L, entryIndex);
    } else if (hasId) {
        const int number = (*counter)++;
        RawField(L, entryIndex, "color");
        const bool hasColour = lua_type(L, -1) == LUA_TNUMBER;
        // An entry's colour is used as ARGB, without the RGBA conversion the options get. Going
        // through long long lets a negative number wrap, so -1 becomes 0xffffffff; converting a
        // negative double straight to an unsigned type is undefined.
        const auto colour = hasColour ? static_cast<juce::uint32>(static_cast<long long>(lua_tonumber(L, -1))) : 0u;
        lua_pop(L, 1);
        if (colours.disabledItemClickable)
            menu.addColouredItem(number, text, stateColour, true, checked);
        else if (hasColour)
            menu.addColouredItem(number, text, juce::Colour(colour), !disabled, checked);
        else
            menu.addItem(number, text, !disabled, checked);
    } else {
        menu.addCustomItem(kUnselectableItemNumber, std::make_unique<CustomHeaderItemComponent>(text, look));
    }
}

// Heard once when the menu closes; calls the script with the chosen number (0: dismissed).
class ContextMenuCallback : public juce::ModalComponentManager::Callback {
public:
    ContextMenuCallback(LuaComponent& component, lua_State* L, int callbackIndex,
                        std::shared_ptr<ContextMenuLook> look)
        : componentRef_(component.Reference()),
          L_(L),
          isFunction_(lua_isfunction(L, callbackIndex)),
          look_(std::move(look)) {
        // The registry reference keeps the function from being collected while the menu is open. A
        // nil callback yields LUA_REFNIL, which luaL_unref ignores later, and isFunction_ prevents
        // the call.
        lua_pushvalue(L, callbackIndex);
        ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    ~ContextMenuCallback() override { Release(); }

    void modalStateFinished(int result) override {
        // The component may be gone by now (an editor closed while its menu was open): its
        // lock and possibly its state went with it, so nothing of it is touched then.
        LuaComponent* component = FindLiveLuaComponent(componentRef_);
        if (component == nullptr) {
            Abandon();
            return;
        }
        kiv::ScopedLock guard(component->GetLock());
        if (isFunction_) {
            lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
            if (lua_isfunction(L_, -1)) {
                lua_pushinteger(L_, result);
                std::string error;
                // No script is waiting for this call, so an error is printed and goes no further.
                if (!kiv::lua::PCallWithTraceback(L_, 1, 0, &error))
                    std::fprintf(stderr, "Error in menu callback:\n%s\n", error.c_str());
            } else {
                lua_pop(L_, 1);
            }
        }
        // This clears ref_, so the destructor finds nothing left to release.
        ReleaseLocked();
        // The choice may have closed the component's window: it is looked up again.
        gui::GiveKeyboardBackToEditor(GetTopLuaComponent(FindLiveLuaComponent(componentRef_)));
    }

private:
    // Drops the registry reference, when its state can still be reached.
    void Release() {
        if (ref_ == LUA_NOREF) return;
        LuaComponent* component = FindLiveLuaComponent(componentRef_);
        if (component == nullptr) {
            Abandon();
            return;
        }
        kiv::ScopedLock guard(component->GetLock());
        ReleaseLocked();
    }
    void ReleaseLocked() {
        if (ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
        ref_ = LUA_NOREF;
    }
    // The state may be closed: the slot is left to the state's own end.
    void Abandon() { ref_ = LUA_NOREF; }

    // Used only as a key for FindLiveLuaComponent and never dereferenced, since the component may
    // be gone.
    const void* componentRef_;
    lua_State* L_;
    int ref_ = LUA_NOREF;
    bool isFunction_;
    // The menu holds only a raw pointer to the look, so this share keeps it alive after
    // ShowContextMenu has returned.
    std::shared_ptr<ContextMenuLook> look_;
};

// Used when the third argument is not a table. Shadow, corner radius, font and minimum item width
// are not set here and stay as the look was constructed.
void ApplyDefaultLook(ContextMenuLook& look, ContextMenuColours& colours) {
    look.SetBackgroundColour(juce::Colour(RGBAToARGB(kOptionBackground)));
    look.SetOutlineColour(juce::Colour(RGBAToARGB(kOptionBorder)));
    look.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
    look.setColour(juce::PopupMenu::textColourId, juce::Colour(RGBAToARGB(kOptionText)));
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(RGBAToARGB(kOptionHighlight)));
    look.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(RGBAToARGB(kOptionHighlightText)));
    look.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(kHeaderTextARGB));
    colours.disabled = juce::Colour(RGBAToARGB(kOptionDisabledText));
    colours.disabledItemClickable = false;
}

void ReadOptions(lua_State* L, int options, ContextMenuLook& look, ContextMenuColours& colours,
                 MenuPlacement& placement) {
    look.SetDropShadow(BooleanOption(L, options, "hasShadow"));
    colours.disabledItemClickable = BooleanOption(L, options, "disabledItemClickable");
    look.SetBackgroundColour(ReadRGBAOption(L, options, "backgroundColor", kOptionBackground, kOptionsArgument));
    look.SetOutlineColour(ReadRGBAOption(L, options, "borderColor", kOptionBorder, kOptionsArgument));
    // JUCE's own background colour is made fully transparent, which lets it open a window that is
    // not opaque where the platform allows; the script's background colour goes to the look
    // separately above.
    look.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
    look.setColour(juce::PopupMenu::textColourId,
                   ReadRGBAOption(L, options, "textColor", kOptionText, kOptionsArgument));
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId,
                   ReadRGBAOption(L, options, "highlightColor", kOptionHighlight, kOptionsArgument));
    look.setColour(juce::PopupMenu::highlightedTextColourId,
                   ReadRGBAOption(L, options, "highlightTextColor", kOptionHighlightText, kOptionsArgument));
    // The default header colour is ARGB and so cannot serve as ReadRGBAOption's RGBA fallback. The
    // nil case is decided here, and the 0 passed below is never used.
    RawField(L, options, "headerTextColor");
    const bool hasHeaderColour = !lua_isnil(L, -1);
    lua_pop(L, 1);
    look.setColour(juce::PopupMenu::headerTextColourId,
                   hasHeaderColour ? ReadRGBAOption(L, options, "headerTextColor", 0, kOptionsArgument)
                                   : juce::Colour(kHeaderTextARGB));
    look.SetCornerRadius(static_cast<float>(
        NumberOption(L, options, "radius", ContextMenuLook::kDefaultCornerRadius, kOptionsArgument)));
    colours.disabled = ReadRGBAOption(L, options, "disabledTextColor", kOptionDisabledText, kOptionsArgument);
    // An options table must contain a font: GetFontField throws when the field is missing, whereas
    // a call without any options table needs none.
    look.SetFont(GetFontField(L, options, "font"));
    placement.minWidth = static_cast<int>(NumberOption(L, options, "minWidth", 0, kOptionsArgument));
    look.SetMinimumItemWidth(placement.minWidth);
    RawField(L, options, "x");
    RawField(L, options, "y");
    // Both values must be real numbers; numeric strings do not count here. With only one of them
    // given, both are ignored and the menu opens at the mouse.
    placement.positioned = lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER;
    if (placement.positioned) {
        placement.x = lua_tonumber(L, -2);
        placement.y = lua_tonumber(L, -1);
    }
    lua_pop(L, 2);
    placement.maxColumns = static_cast<int>(NumberOption(L, options, "maxColumns", 0, kOptionsArgument));
}

int ShowContextMenu(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    const float scale = GetComponentTotalScale(component);
    auto look = std::make_shared<ContextMenuLook>();
    ContextMenuColours colours;
    MenuPlacement placement;
    const bool hasOptions = lua_istable(L, kOptionsArgument);
    // The options are read before the items are checked, so a bad option raises an error even when
    // there is no list to show.
    if (hasOptions) ReadOptions(L, kOptionsArgument, *look, colours, placement);
    else ApplyDefaultLook(*look, colours);
    // Read back from the look, so the same line serves both the script's colour and the default.
    colours.text = look->findColour(juce::PopupMenu::textColourId);
    colours.ticked = colours.text;

    if (!lua_istable(L, kItemsArgument)) {
        lua_pushinteger(L, kContextMenuNotShown);
        return 1;
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(look.get());
    // Numbering starts at 1 because JUCE reports 0 when the menu is dismissed.
    int counter = 1;
    BuildContextMenu(L, menu, kItemsArgument, &counter, colours, look.get());

    const juce::Point<int> base = placement.positioned ? component->getScreenPosition()
                                                       : juce::Desktop::getMousePosition();
    // Offsets are scaled, then rounded by adding a half and cutting off: x = 11 at scale 1.5 gives
    // 16.5 + 0.5 = 17 pixels. Without a position x and y are 0 and the mouse position stands.
    const juce::Point<int> topLeft(base.x + static_cast<int>(scale * placement.x + 0.5),
                                   base.y + static_cast<int>(scale * placement.y + 0.5));
    // The order matters: withTargetComponent sets the target area to the component's own bounds,
    // so the screen area has to be set after it.
    juce::PopupMenu::Options options = juce::PopupMenu::Options().withTargetComponent(component).withTargetScreenArea(
        {topLeft.x, topLeft.y, kMenuTargetWidth, 1});
    if (hasOptions) {
        const int fixedHeight = static_cast<int>(NumberOption(L, kOptionsArgument, "fixedHeight", 0, kOptionsArgument));
        if (fixedHeight != 0) options = options.withStandardItemHeight(fixedHeight);
    }
    if (placement.maxColumns > 0) options = options.withMaximumNumColumns(placement.maxColumns);
    if (placement.minWidth > 0) options = options.withMinimumWidth(placement.minWidth);

    auto callback = std::make_unique<ContextMenuCallback>(*component, kiv::lua::MainThread(L), kCallbackArgument, look);
    // JUCE takes ownership of the callback here. The call returns at once, so the value pushed
    // next says only that the menu was shown, not what was chosen.
    menu.showMenuAsync(options, callback.release());
    lua_pushinteger(L, kContextMenuShown);
    return 1;
}

}  // namespace

// Moves alpha from the lowest byte to the highest: 0x488c2aff becomes 0xff488c2a.
juce::uint32 RGBAToARGB(juce::uint32 rgba) { return (rgba << 24) | (rgba >> 8); }

juce::Colour ReadRGBAOption(lua_State* L, int tableIndex, const char* key, juce::uint32 fallbackRGBA,
                            int argumentIndex) {
    RawField(L, tableIndex, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return juce::Colour(RGBAToARGB(fallbackRGBA));
    }
    // The value is popped on both paths, so an error leaves the stack as it was found.
    try {
        const juce::Colour colour = RGBAColourAt(L, lua_gettop(L), argumentIndex);
        lua_pop(L, 1);
        return colour;
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
}

juce::Colour RGBAColourAt(lua_State* L, int index, int argumentIndex) {
    if (!lua_isnumber(L, index)) throw ArgumentError(argumentIndex, "number expected, got " + TypeName(L, index));
    // Drops the fraction and wraps into 32 bits, so the cast below stays in range: -1 becomes
    // 4294967295, which is opaque white.
    double v = std::fmod(std::trunc(lua_tonumber(L, index)), 4294967296.0);
    if (v < 0) v += 4294967296.0;
    return juce::Colour(RGBAToARGB(static_cast<juce::uint32>(v)));
}

void BuildContextMenu(lua_State* L, juce::PopupMenu& menu, int itemsIndex, int* counter,
                      const ContextMenuColours& colours, juce::LookAndFeel* look) {
    itemsIndex = AbsoluteIndex(L, itemsIndex);
    // Each nested sub-menu keeps its parents' keys and tables on the stack, so every level
    // reserves its own room; a list nested too deeply ends in an error here.
    if (!lua_checkstack(L, 8)) throw std::runtime_error("Lua stack overflow");
    AddDefaultSpacerItem(menu);
    lua_pushnil(L);
    // lua_next visits every key, so a gap in the list does not end it. It needs the previous key
    // on top for the next step, so AddEntry must leave the stack exactly as it found it. Values
    // that are not tables are reported and skipped.
    while (lua_next(L, itemsIndex) != 0) {
        if (!lua_istable(L, -1)) {
            std::printf("ERROR : ContextMenu - Value is not a table\n");
        } else {
            AddEntry(L, menu, lua_gettop(L), counter, colours, look);
        }
        lua_pop(L, 1);
    }
    AddDefaultSpacerItem(menu);
}

juce::Font GetFontField(lua_State* L, int tableIndex, const char* key) {
    RawField(L, tableIndex, key);
    const LuaFont* font = nullptr;
    if (!lua_isnil(L, -1)) {
        try {
            font = CheckLuaFont(L, lua_gettop(L));
        } catch (const ArgumentError& e) {
            lua_pop(L, 1);
            // The error is raised again under the options' argument number, because the stack
            // position checked above means nothing to the script.
            throw ArgumentError(kOptionsArgument, e.what());   // the field's table is the options
        }
    }
    lua_pop(L, 1);
    if (font == nullptr)
        throw std::runtime_error(std::string("Field '") + key + "' is required to be a '" + kLuaFontTypeName + "'.");
    // The table still refers to the font value, so popping it from the stack does not leave it
    // free to be collected.
    return font->font;
}

int LuaShowContextMenu(lua_State* L) { return ShowContextMenu(L); }

}  // namespace kiv::ui
