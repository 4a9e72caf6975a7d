// The Effect Panel's page: an on switch and an amount knob for each output effect, and the
// "effectRackSwitch" LED that shows or hides the effect rack. The output effects' own switches and
// knobs are joined to these, so that both show and edit the Effect Panel module's one value.
//
// Message thread only.
#pragma once

#include <string>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class EffectRack;
class Led;

class EffectsGUI : public ModuleGUI {
public:
    /** The switch that shows or hides the effect rack. */
    static constexpr const char* kRackSwitchName = "effectRackSwitch";
    /** The value the rack switch holds while the effect rack shows. */
    static constexpr float kSwitchOn = 10.0f;

    /** Builds the page of `module` in `panel`. */
    EffectsGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);

    /** Grey. */
    int GetColourFamily() override { return kGrey; }

    /** Joins this page's control ownName with targetName on target's first page and makes the
        target module's input read this module's value; false (with a line on stderr) when either
        control is missing or unsuitable, leaving both as they were. */
    bool TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) override;

    /** The effect rack this page shows and hides, or null. */
    EffectRack* GetEffectRack() const { return effectRack_; }
    /** The rack switch, or null. */
    Led* GetRackSwitch() const { return rackSwitch_; }

protected:
    /** Follows the effect rack when it was shown or closed elsewhere. */
    void OnTick() override;

private:
    void ToggleEffectRack();
    void WriteRackSwitch();

    EffectRack* effectRack_ = nullptr;
    Led* rackSwitch_ = nullptr;
    bool writtenVisibility_ = false;
};

/** Registers the page for "Effects". */
void RegisterEffectsPanel();

}  // namespace QuorvelanderGUI
