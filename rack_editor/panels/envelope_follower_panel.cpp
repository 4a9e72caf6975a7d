/*
 * Builds the envelope follower's page and its level bar. The page creates the bar first, loads the
 * definition, and lets HandlePlaceholder size the bar and pass its ownership on. The bar then
 * polls the module's envelope output for itself, so no method here pushes values to it.
 */
#include "rack_editor/panels/envelope_follower_panel.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

constexpr float kLevelMin = 0.0f;
constexpr float kLevelMax = 10.0f;
constexpr float kLevelPollsPerSecond = 30.0f;

}  // namespace

// The bar exists before the body runs, so that a "level" placeholder met while loading the
// definition has something to place.
EnvelopeFollowerGUI::EnvelopeFollowerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedLevel_(std::make_unique<kiv::ui::CVLevelDisplay>(juce::Colour(kLevelColour), kLevelMin, kLevelMax,
                                                            kLevelPollsPerSecond)),
      level_(ownedLevel_.get()) {
    LoadGUIDefinition("envelope-follower");
    SetOnlineHelpPage("envelope-follower");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inAttack", shared.secondsAndMillis, nullptr, nullptr);
    SetupBubble("inRelease", shared.secondsAndMillis, nullptr, nullptr);
    SetupBubble("inGain", shared.decibelsExp, nullptr, nullptr);
    // Goes through level_ because ownedLevel_ is already null if the placeholder was handled
    // during loading. Without a module the bar gets no value to follow.
    if (module != nullptr) level_->SetValuePointer(module->GetCVOutputValuePtr("outCVRateEnvelope"));
}

EnvelopeFollowerGUI::~EnvelopeFollowerGUI() = default;

void EnvelopeFollowerGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    // After the hand-over ownedLevel_ is null, so a repeated "level" placeholder does nothing.
    if (placeholder == nullptr || placeholder->id != "level" || ownedLevel_ == nullptr) return;
    ownedLevel_->setBounds(x, y, w, h);
    // From here on the page owns the bar with its other controls.
    AddControl(ownedLevel_.release(), true, true);
}

void RegisterEnvelopeFollowerPanel() { RegisterModuleGUI<EnvelopeFollowerGUI>("EnvelopeFollower"); }

}  // namespace QuorvelanderGUI
