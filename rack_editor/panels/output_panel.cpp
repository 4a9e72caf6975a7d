/*
 * Builds the output page and adds a menu action that shifts the master gain into the channel
 * gains. The constructor picks the definition by effect topology, sets up the bubbles and, for the
 * expected module type, looks up the five gain knobs. Normalize and CanNormalize read the current
 * knob values and cable state on each call, so nothing needs refreshing when a cable changes.
 */
#include "rack_editor/panels/output_panel.h"

#include <algorithm>
#include <string>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/io/output_module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

// A cabled channel whose gain is this small cannot be pushed past its maximum.
constexpr double kNegligibleRatio = 1e-10;
// Far above any real gain ratio, so with no cabled channel to limit it a master at or above zero
// can be normalized.
constexpr double kNoLimit = 1e10;
// Master knob value x this factor is the gain relative to unity.
constexpr double kGainPerUnit = 1.0 / StereoAudioOutWithMixerGUI::kUnityGain;

// Channels count from 0 in the code and from 1 in the input names: channel 0 is "inAudio1".
std::string ChannelInput(int c) { return "inAudio" + std::to_string(c + 1); }

}  // namespace

StereoAudioOutWithMixerGUI::StereoAudioOutWithMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    // Without a service provider the page falls back to the plain layout.
    const bool effectTopology = provider != nullptr && provider->effectTopology;
    LoadGUIDefinition(effectTopology ? "mix-4-output-effect" : "mix-4-output");
    SetOnlineHelpPage("output");

    const SharedVoltFormatters& formatters = GetSharedVoltFormatters();
    SetupBubble("inGain", formatters.decibelsLin5V, nullptr, nullptr);
    for (int c = 0; c < kChannelCount; ++c) {
        SetupIndexedBubble("inChannelGain", c, formatters.decibelsLin5V, nullptr, nullptr);
        SetupIndexedBubble("inChannelPan", c, formatters.pan, nullptr, nullptr);
    }

    // For any other module type the knob pointers stay null, no menu item is added and
    // IsChannelCabled returns false.
    if (dynamic_cast<QuorvelanderModules::StereoAudioOutWithMixer*>(module) != nullptr) {
        isOutputModule_ = true;
        bool allKnobs = true;
        // Stops at the first missing channel knob. The master knob is then not looked up, so the
        // menu item appears only when all five knobs exist.
        for (int c = 0; c < kChannelCount && allKnobs; ++c) {
            channelKnobs_[c] = dynamic_cast<Knob*>(GetIndexedControl("inChannelGain", c));
            allKnobs = channelKnobs_[c] != nullptr;
        }
        if (allKnobs) masterKnob_ = dynamic_cast<Knob*>(GetControl("inGain"));
        if (allKnobs && masterKnob_ != nullptr)
            masterKnob_->AddMenuItems({{kNormalizeText, [this] { Normalize(); }, [this] { return CanNormalize(); }, {}}});
    }

    if (effectTopology) SetupBubble("inDryWetPassthrough", formatters.percent10V, nullptr, nullptr);
}

bool StereoAudioOutWithMixerGUI::IsChannelCabled(int c) const {
    Quorvelander::Module* module = GetModule();
    if (!isOutputModule_ || module == nullptr || module->GetSynthState() == nullptr) return false;
    return module->GetSynthState()->IsConnected(module, ChannelInput(c));
}

void StereoAudioOutWithMixerGUI::Normalize() {
    // Both refusals come before the undo step is opened, so a refused call changes no knob.
    if (masterKnob_ == nullptr) return;
    const double a = masterKnob_->GetValue() * kGainPerUnit;
    if (!(a >= 0.0)) return;   // also refuses NaN
    // The whole move is one gesture: one undo step for the master and every channel.
    UndoStep step(masterKnob_->GetUndoRedoManager(), kNormalizeText);
    // With the master at 2.5, a is 0.5 and a cabled channel at 4 goes to 2; the master then goes
    // to 5, so the product is unchanged. Channels without a cable keep their values.
    for (int c = 0; c < kChannelCount; ++c)
        if (channelKnobs_[c] != nullptr && IsChannelCabled(c))
            channelKnobs_[c]->SetValue(channelKnobs_[c]->GetValue() * a, true);
    masterKnob_->SetValue(kUnityGain, true);
}

// The fullest cabled channel sets the limit: at 4 of a maximum of 5, r is 0.8 and the limit 1.25,
// which allows a master value up to 6.25. Skipping tiny and negative ratios also avoids dividing
// by zero. A missing master knob gives -1 and so false.
bool StereoAudioOutWithMixerGUI::CanNormalize() const {
    const double a = masterKnob_ != nullptr ? masterKnob_->GetValue() * kGainPerUnit : -1.0;
    double limit = kNoLimit;
    for (int c = 0; c < kChannelCount; ++c) {
        Knob* knob = channelKnobs_[c];
        if (knob == nullptr || !IsChannelCabled(c)) continue;
        const double r = knob->GetValue() / knob->GetMax();
        if (r > kNegligibleRatio) limit = std::min(limit, 1.0 / r);
    }
    return a >= 0.0 && a <= limit;
}

void RegisterOutputPanel() { RegisterModuleGUI<StereoAudioOutWithMixerGUI>("StereoAudioOut"); }

}  // namespace QuorvelanderGUI
