/*
 * Runs the Effect Panel's page, which has two separate jobs. It keeps the rack switch in step with
 * the effect rack: clicks and ticks both end in WriteRackSwitch, which takes the rack's real
 * visibility as the truth. It also lets TakeOverControl bind a knob or switch on another module's
 * page to a value held by this module, so that the two controls edit one word and refresh each
 * other through an update group.
 */
#include "rack_editor/panels/effects_gui.h"

#include <cstdio>

#include "core/input_desc.h"
#include "core/module.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/effect_rack.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// The update-group member behind a definition-made control, if it has one.
kiv::UpdateGroupMember* AsMember(juce::Component* control) { return dynamic_cast<kiv::UpdateGroupMember*>(control); }

// The "on" value a switch's definition gives it (its largest explicit value); without one a
// switch is on at the full level.
float SwitchOnValue(const SketchControl* sketch) {
    // Starting at 0 means that only values above 0 count: a definition listing 0 and 5 gives 5,
    // while an empty list falls through to the full level.
    float on = 0.0f;
    if (sketch != nullptr)
        for (float v : sketch->values) on = v > on ? v : on;
    return on > 0.0f ? on : Led::kFullLevel;
}

}  // namespace

EffectsGUI::EffectsGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("effect-panel");
    SetOnlineHelpPage("effects");
    // The Effect Panel takes no cables: its frame lists none of its controls as jacks.
    hasVoicePages = false;

    ModuleServiceProvider* provider = GetModuleServiceProvider();
    // Without a rack or a switch the constructor stops early and the page keeps its other
    // controls. The methods below test these pointers for null for that reason.
    effectRack_ = provider != nullptr ? provider->GetEffectRack() : nullptr;
    if (effectRack_ == nullptr) return;
    rackSwitch_ = dynamic_cast<Led*>(GetControl(kRackSwitchName));
    if (rackSwitch_ == nullptr) return;
    rackSwitch_->SetClickCallback([this](const juce::MouseEvent&) { ToggleEffectRack(); });
    WriteRackSwitch();
}

void EffectsGUI::ToggleEffectRack() {
    if (effectRack_ == nullptr) return;
    // The new state comes from the rack itself, not from the switch value, so a click still does
    // the right thing if the rack was closed elsewhere since the last tick.
    effectRack_->setVisible(!effectRack_->isVisible());
    WriteRackSwitch();
}

// Copies the rack's visibility into the module's input and the LED, then remembers it so that
// OnTick can spot the next change. The input is set before the refresh so that the LED has the new
// value to show.
void EffectsGUI::WriteRackSwitch() {
    if (effectRack_ == nullptr || rackSwitch_ == nullptr) return;
    const bool visible = effectRack_->isVisible();
    if (Quorvelander::Module* module = GetModule()) module->SetInputValue(kRackSwitchName, visible ? kSwitchOn : 0.0f);
    rackSwitch_->Refresh();
    writtenVisibility_ = visible;
}

void EffectsGUI::OnTick() {
    // Comparing with the last written state keeps an idle tick from writing the input and
    // refreshing the LED again.
    if (effectRack_ != nullptr && effectRack_->isVisible() != writtenVisibility_) WriteRackSwitch();
}

// Looks up and checks everything on both sides before changing anything, so a false return leaves
// both controls untouched. After that the order is: rebind the target control, redirect the target
// module's input, then group the two controls.
bool EffectsGUI::TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) {
    juce::Component* ownControl = dynamic_cast<juce::Component*>(GetControl(ownName));
    kiv::UpdateGroupMember* own = AsMember(ownControl);
    if (own == nullptr) {
        std::fprintf(stderr,
                     "EffectsGUI::LinkToControl could not find control named %s in effect panel, or it's not an "
                     "UpdateGroupMember.\n",
                     ownName.c_str());
        return false;
    }
    Quorvelander::Module* module = GetModule();
    // The word stays empty when this page has no module; the combined test below catches that as
    // !word.
    const Quorvelander::ModuleWord word = module != nullptr ? module->EditCVInputValue(ownName) : Quorvelander::ModuleWord();

    auto* frame = dynamic_cast<ModuleGUIPanel*>(target);
    ModuleGUI* page = frame != nullptr ? frame->GetPage(0) : nullptr;
    SketchControl* sketch = page != nullptr ? page->GetControl(targetName) : nullptr;
    juce::Component* targetControl = dynamic_cast<juce::Component*>(sketch);
    kiv::UpdateGroupMember* member = AsMember(targetControl);
    Knob* knob = dynamic_cast<Knob*>(targetControl);
    Led* led = dynamic_cast<Led*>(targetControl);
    Quorvelander::Module* targetModule = frame != nullptr ? frame->GetModule() : nullptr;
    Quorvelander::CVInputDesc* input = targetModule != nullptr ? targetModule->FindCVInput(targetName) : nullptr;
    if (member == nullptr || (knob == nullptr && led == nullptr) || input == nullptr || !word) {
        std::fprintf(stderr,
                     "EffectsGUI::LinkToControl could not find switch or knob named %s in target module, or it's not "
                     "an UpdateGroupMember.\n",
                     targetName.c_str());
        return false;
    }

    if (knob != nullptr) {
        knob->SetValueWord(word);
        knob->RefreshFromValue(false);
    } else {
        // The on value comes from the target switch's own definition, though the word it now
        // writes belongs to this module.
        led->SetSwitchPointer(word, SwitchOnValue(sketch));
        led->Refresh();
    }
    // The control and the module's input are bound separately: the lines above change what the
    // control shows and edits, this one what the target module reads. The input gets the word's
    // address, so that storage has to stay valid while the link exists.
    input->SetMainSource(word.View().Address(), module, Quorvelander::kSourcePanelControl);

    // Both controls now show one value: a change on either side shows it on both. The other
    // side re-reads the value without telling anyone, so the change does not come back round.
    kiv::SelfDeletingGroupMaker group(true);
    group->AddMember(own);
    group->AddMember(member);
    group->SetCallbacks(
        [group = group.Get()](kiv::UpdateGroupMember*) {
            for (kiv::UpdateGroupMember* m : group->GetMembers()) {
                // Knobs and switches re-read the shared word here; a member that is not an
                // AutomatableControl is just repainted.
                if (auto* automatable = dynamic_cast<AutomatableControl*>(m)) automatable->RefreshFromValue(false);
                if (auto* c = dynamic_cast<juce::Component*>(m)) c->repaint();
            }
        },
        nullptr, nullptr);
    group.Keep();
    return true;
}

void RegisterEffectsPanel() { RegisterModuleGUI<EffectsGUI>("Effects"); }

}  // namespace QuorvelanderGUI
