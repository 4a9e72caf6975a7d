/*
 * Puts a clickable text over each modulation-source placeholder and registers the keyboard panel.
 * HandlePlaceholder creates an area and records the output it stands for; OnTick then keeps its
 * text equal to the source that output uses. A click goes through ShowModSourceMenu to a Lua
 * callback, with the area's name and position as arguments. clickAreas_ and areaSources_ are
 * parallel lists, so an entry added to one needs its partner in the other.
 */
#include "rack_editor/panels/keyboard_panel.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"
#include "modules/midi/keyboard.h"
#include "platform/kiv_threads.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

namespace {

constexpr juce::uint32 kSourceTextColour = 0xffe8e7e3;
constexpr const char* kSourceFont = "Roboto-Droid-Medium.ttf";
constexpr float kSourceFontHeight = 10.0f;

}  // namespace

MpeMasterMidiToCVGUI::MpeMasterMidiToCVGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition("mpe-keyboard-1u");
    SetOnlineHelpPage("keyboard");
}

MpeMasterMidiToCVGUI::~MpeMasterMidiToCVGUI() {
    // The areas go before the page's own children are torn down.
    for (auto& area : clickAreas_)
        if (juce::Component* parent = area->getParentComponent()) parent->removeChildComponent(area.get());
    clickAreas_.clear();
}

void MpeMasterMidiToCVGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    const std::string name = placeholder != nullptr ? placeholder->id : std::string();
    // A null placeholder has become an empty name, which fails this prefix test like a foreign
    // one.
    if (name.compare(0, std::char_traits<char>::length(kModSourcePrefix), kModSourcePrefix) != 0 ||
        name.size() < std::char_traits<char>::length(kModSourcePrefix))
        return;
    TextStyle style;
    style.textColour = kSourceTextColour;
    style.fontFile = kSourceFont;
    style.fontHeight = kSourceFontHeight;
    auto area = std::make_unique<Text>(style);
    Text* text = area.get();
    text->setBounds(x, y, w, h);
    addAndMakeVisible(text);
    text->toFront(false);
    // The name is copied into the callback because it is a local here; the text pointer refers to
    // the widget that holds the callback.
    text->SetClickCallback([this, name, text](const juce::MouseEvent&) { ShowModSourceMenu(name, text); });
    clickAreas_.push_back(std::move(area));
    // "MidiModSource1" shows outCV1's source; a name without a number shows none.
    const long number = std::strtol(name.c_str() + std::char_traits<char>::length(kModSourcePrefix), nullptr, 10);
    // "MidiModSource2" gives 2 and so index 1. strtol returns 0 when no digits follow, which ends
    // as -1, as does a number above the choosable sources.
    areaSources_.push_back(number >= 1 && number <= long(QuorvelanderModules::MpeMasterMidiToCV::kChoosableSources)
                               ? int(number - 1)
                               : -1);
    // Fills in the new area's text at once instead of leaving it blank until the next tick.
    OnTick();
}

// Codes 0 to 127 without a name of their own read as "CC n"; 128, 129 and 255 are special sources,
// and an unlisted code such as 200 gives an empty string.
std::string MpeMasterMidiToCVGUI::SourceName(int code) {
    switch (code) {
        case 1: return "Mod Wheel";
        case 2: return "Breath";
        case 4: return "Foot";
        case 7: return "Volume";
        case 11: return "Expression";
        case 64: return "Sustain";
        case 74: return "Slide";
        case 128: return "Pressure";
        case 129: return "Pitch Bend";
        case 255: return "None";
        default: return code >= 0 && code <= 127 ? "CC " + std::to_string(code) : std::string();
    }
}

void MpeMasterMidiToCVGUI::OnTick() {
    auto* keyboard = dynamic_cast<QuorvelanderModules::MpeMasterMidiToCV*>(GetModule());
    if (keyboard == nullptr) return;
    for (size_t i = 0; i < clickAreas_.size() && i < areaSources_.size(); ++i) {
        if (areaSources_[i] < 0) continue;
        const std::string name = SourceName(keyboard->GetSourceInUse(size_t(areaSources_[i])));
        // The text is set only when it differs, so an unchanged source causes no work on each
        // tick.
        if (clickAreas_[i]->GetLastText() != name) clickAreas_[i]->SetText(name);
    }
}

void MpeMasterMidiToCVGUI::ShowModSourceMenu(const std::string& name, Text* text) {
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    lua_State* L = provider != nullptr ? provider->GetLuaState() : nullptr;
    kiv::LuaComponent* top = kiv::GetTopLuaComponent(text);
    // A non-null L implies a non-null provider, so the provider can be used below without another
    // test.
    if (top == nullptr || L == nullptr) return;
    kiv::ScopedLock guard(provider->GetLuaLock());
    const juce::Rectangle<int> r = top->getLocalArea(text, text->getLocalBounds());
    // The name comes from installed data: it goes to the scripts as a string value, never as code.
    const int base = lua_gettop(L);
    std::string error;
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1)) {
        // Removing the table from under the fetched field leaves just the function, where the
        // protected call expects it below its arguments.
        lua_getfield(L, -1, kCallbackName);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        // A nil takes the function's place, so the stack has the same shape and the call fails
        // with a reported error.
        lua_pushnil(L);
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_pushinteger(L, r.getX());
    lua_pushinteger(L, r.getY());
    lua_pushinteger(L, r.getWidth());
    lua_pushinteger(L, r.getHeight());
    if (!kiv::lua::PCallWithTraceback(L, 5, 0, &error))
        std::fprintf(stderr, "Error in callbacks.zo5ShowModSourceMenu: %s\n", error.c_str());
    // Restores the stack height on success and failure alike, so repeated clicks leave nothing
    // behind.
    lua_settop(L, base);
}

void RegisterKeyboardPanel() { RegisterModuleGUI<MpeMasterMidiToCVGUI>("MpeMasterMidiToCV"); }

}  // namespace QuorvelanderGUI
