/*
 * Sets up the ladder filter's page and the formatters that turn its knob volts into resonance,
 * slope and decibels. The constructor chooses the page definition by the module's type version,
 * then takes the drive scale from the filter's DSP so that the drive bubble matches the sound. The
 * three formatters are members, handed to the bubbles by address.
 */
#include "rack_editor/panels/ladder_panel.h"

#include <cstdio>

#include "core/module.h"
#include "modules/filters/ladder_filter.h"
#include "product_common/formatters/kiv_value_text.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/knob_taper.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

constexpr float kResonancePerVolt = 0.4f;
constexpr float kStagesPerVolt = 0.3f;
constexpr double kDecibelsPerStage = 6.0;
constexpr const char* kThinSpace = "\xE2\x80\x89";
constexpr double kSemitone = 1.0 / 12.0;
// The cutoff is stepped at one unit per octave, so a semitone is 1/12 and a cent 1/1200.
constexpr double kCent = kSemitone / 100.0;
// A twelfth of a stage: 36 steps over the slope's 10 V.
constexpr double kSlopeStep = 1.0 / (12.0 * kStagesPerVolt);
constexpr uint32_t kFirstVersionWithInputGainBubble = 2;

}  // namespace

std::string EmphasisFormatter::Format(double value, double) const {
    return FormatSignificantDigits(static_cast<float>(value) * kResonancePerVolt, 3, 2);
}

std::string SlopeFormatter::Format(double value, double) const {
    const float stages = static_cast<float>(value) * kStagesPerVolt;
    // One stage is added to the morph amount: 0 V gives 6 dB/oct, 5 V gives 1.5 stages and 15
    // dB/oct, 10 V gives 24.
    return FormatSignificantDigits(static_cast<double>(stages) * kDecibelsPerStage + kDecibelsPerStage, 3, 1) +
           kThinSpace + "dB/oct";
}

std::string DecibelsCustomFormatter::Format(double value, double) const { return FormatDecibels(value * factor); }

LadderFilterGUI::LadderFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetOnlineHelpPage("ladder-filter");
    if (module != nullptr && module->GetTypeVersion() >= kFirstVersionWithInputGainBubble) {
        LoadGUIDefinition("ladder-filter-2ch-v2");
        SetupBubble("inInputGain", shared.decibelsExp, nullptr, nullptr);
    } else {
        LoadGUIDefinition("ladder-filter-2ch");
    }
    auto* ladder = dynamic_cast<QuorvelanderModules::LadderFilter*>(module);
    // Either cast may fail; drive_ then keeps its default factor and a message goes to stderr.
    auto* dsp = ladder != nullptr ? dynamic_cast<qc4::MultiChannelLadderFilter<2>*>(ladder->GetDSP()) : nullptr;
    if (dsp != nullptr)
        drive_.factor = dsp->channels[0].K * kDecibelsPerDriveVolt;
    else
        std::fprintf(stderr, "LadderFilterGUI: Expected module to be of class LadderFilter\n");

    GetControl("inEmphasis")->SetTaper(static_cast<int>(KnobTaper::kAntilog1));
    SetupBubble("inCutoff", shared.hertz, shared.noteTuner, nullptr);
    SetValueIncrement("inCutoff", kSemitone, kCent);
    SetupBubble("inEmphasis", &emphasis_, shared.knobPercentFormatter, nullptr);
    SetupBubble("inDrive", &drive_, nullptr, nullptr);
    SetupBubble("inSlope", &slope_, nullptr, nullptr);
    SetupBubble("inFMAmount", shared.percent10V, shared.decibelsLin10V, nullptr);
    SetupBubble("inOutputGain", shared.decibelsExp, nullptr, nullptr);
    // One step is 1/3.6 V, about 0.278 V, which changes the slope by 0.5 dB/oct.
    SetValueIncrement("inSlope", kSlopeStep, 0.0);
}

void RegisterLadderPanel() {
    RegisterModuleGUI<LadderFilterGUI>("LadderFilter2Ch");
    RegisterModuleGUI<LadderFilterGUI>("LadderFilter2ChV2");
}

}  // namespace QuorvelanderGUI
