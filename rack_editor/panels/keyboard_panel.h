// The Keyboard module's panel: jacks and LEDs from its definition, plus a click area over each
// "MidiModSource..." placeholder that hands the area's name and place to the product scripts'
// callbacks.zo5ShowModSourceMenu, which shows the modulation-source menu. Each area shows the
// source its controller output follows.
//
// Message thread only; the scripts run under the instance's Lua lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class Text;

class MpeMasterMidiToCVGUI : public ModuleGUI {
public:
    /** Placeholders whose names start with this get a click area. */
    static constexpr const char* kModSourcePrefix = "MidiModSource";
    /** The scripts' callback a click calls (in the table "callbacks"). */
    static constexpr const char* kCallbackName = "zo5ShowModSourceMenu";

    /** Builds the page of `module`'s voice in `panel`. */
    MpeMasterMidiToCVGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~MpeMasterMidiToCVGUI() override;

    /** Blue. */
    int GetColourFamily() override { return kBlue; }
    /** Puts a click area over every mod-source placeholder; ignores the others silently. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Calls the scripts' menu callback with the name and the area's bounds in the outermost Lua
        component; does nothing without one or without a Lua state. */
    void ShowModSourceMenu(const std::string& name, Text* text);

    /** Shows in each area the source its output follows now. */
    void OnTick() override;
    /** The short name of a modulation-source code ("Mod Wheel", "CC 20", "Pressure", "None"). */
    static std::string SourceName(int code);

    /** The click areas, in the order the definition placed them. */
    const std::vector<std::unique_ptr<Text>>& GetClickAreas() const { return clickAreas_; }

private:
    std::vector<std::unique_ptr<Text>> clickAreas_;
    std::vector<int> areaSources_;   // the output index (0-based) each area shows, -1 for none
};

/** Registers the panel for "MpeMasterMidiToCV". */
void RegisterKeyboardPanel();

}  // namespace QuorvelanderGUI
