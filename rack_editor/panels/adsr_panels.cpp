/*
 * Builds the envelope pages: each constructor loads its definition, gives the knobs value bubbles,
 * then ties decay to release. The tie sets each knob's default to the other's current value and
 * sets it again whenever either one moves.
 */
#include "rack_editor/panels/adsr_panels.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// Both decay and release knobs span 15.6 ms .. 32 s.
constexpr double kStageMin = -6.0;
// Knob values are exponents of two in seconds: 2^-6 is 0.0156 s and 2^5 is 32 s.
constexpr double kStageMax = 5.0;

void SetupEnvelopeBubbles(ModuleGUI& page) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    for (const char* knob : {"inAttack", "inDecay", "inRelease"}) page.SetupBubble(knob, shared.seconds, nullptr, nullptr);
    page.SetupBubble("inSustain", shared.volts, nullptr, nullptr);
}

// Gives decay the release's value as its default and release the decay's.
void CrossDefaults(ModuleGUI& page, Quorvelander::Module& module) {
    // Both values are read before either range is set. With decay at 1 (2 s) and release at 3 (8
    // s), decay's default becomes 3 and release's becomes 1.
    const double decay = module.GetInputValue("inDecay");
    const double release = module.GetInputValue("inRelease");
    page.SetRange("inDecay", kStageMin, kStageMax, release);
    page.SetRange("inRelease", kStageMin, kStageMax, decay);
}

// Keeps the crossed defaults current while either knob moves.
void LinkDecayAndRelease(ModuleGUI& page, Quorvelander::Module* module) {
    if (module == nullptr) return;
    CrossDefaults(page, *module);
    auto* decay = dynamic_cast<kiv::UpdateGroupMember*>(page.GetControl("inDecay"));
    auto* release = dynamic_cast<kiv::UpdateGroupMember*>(page.GetControl("inRelease"));
    if (decay == nullptr || release == nullptr) return;
    // The group belongs to the two knobs: it deletes itself when the last of them goes.
    kiv::SelfDeletingGroupMaker group(true);
    group->AddMember(decay);
    group->AddMember(release);
    // The callback keeps the page and the module by address, so both must outlive the last
    // movement of either knob.
    group->SetCallbacks([&page, module](kiv::UpdateGroupMember*) { CrossDefaults(page, *module); }, nullptr, nullptr);
    group.Keep();
}

}  // namespace

ADSRGUI::ADSRGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition(module != nullptr && module->GetTypeName() == "ADSR" ? "adsr" : "adsr-v2");
    SetOnlineHelpPage("adsr");
    // The clear comes first; after the add it would take the trigger rules away again.
    ClearQuickConnectRules("jack:inReset");
    AddTrigQuickConnectRules("jack:inReset");
    // The knobs are found by name, so this follows the loading of the definition.
    SetupEnvelopeBubbles(*this);
    LinkDecayAndRelease(*this, module);
}

MicroADSRGUI::MicroADSRGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("micro-adsr");
    SetOnlineHelpPage("adsr-micro");
    SetupEnvelopeBubbles(*this);
    LinkDecayAndRelease(*this, module);
}

void RegisterADSRPanels() {
    RegisterModuleGUI<ADSRGUI>("ADSRv2");
    RegisterModuleGUI<ADSRGUI>("ADSR");
    RegisterModuleGUI<MicroADSRGUI>("MicroADSR");
}

}  // namespace QuorvelanderGUI
