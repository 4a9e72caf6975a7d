#include "rack_editor/panels/keyboard_panel.h"

#include <lua.hpp>

#include <cstdio>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"
#include "platform/kiv_threads.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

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
    if (name.compare(0, std::char_traits<char>::length(kModSourcePrefix), kModSourcePrefix) != 0 ||
        name.size() < std::char_traits<char>::length(kModSourcePrefix))
        return;
    auto area = std::make_unique<Text>(TextStyle{});
    Text* text = area.get();
    text->setBounds(x, y, w, h);
    addAndMakeVisible(text);
    text->toFront(false);
    text->SetClickCallback([this, name, text](const juce::MouseEvent&) { ShowModSourceMenu(name, text); });
    clickAreas_.push_back(std::move(area));
}

void MpeMasterMidiToCVGUI::ShowModSourceMenu(const std::string& name, Text* text) {
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    lua_State* L = provider != nullptr ? provider->GetLuaState() : nullptr;
    kiv::LuaComponent* top = kiv::GetTopLuaComponent(text);
    if (top == nullptr || L == nullptr) return;
    kiv::ScopedLock guard(provider->GetLuaLock());
    const juce::Rectangle<int> r = top->getLocalArea(text, text->getLocalBounds());
    // The name comes from installed data: it goes to the scripts as a string value, never as code.
    const int base = lua_gettop(L);
    std::string error;
    lua_getglobal(L, "callbacks");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, kCallbackName);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_pushinteger(L, r.getX());
    lua_pushinteger(L, r.getY());
    lua_pushinteger(L, r.getWidth());
    lua_pushinteger(L, r.getHeight());
    if (!kiv::lua::PCallWithTraceback(L, 5, 0, &error))
        std::fprintf(stderr, "Error in callbacks.zo5ShowModSourceMenu: %s\n", error.c_str());
    lua_settop(L, base);
}

void RegisterKeyboardPanel() { RegisterModuleGUI<MpeMasterMidiToCVGUI>("MpeMasterMidiToCV"); }

}  // namespace QuorvelanderGUI
