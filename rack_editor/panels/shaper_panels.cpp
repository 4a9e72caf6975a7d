/*
 * Binds value formatters, knob steps and ranges to the controls of the shaper, saturator, crusher
 * and stereo pages. Each constructor loads a page definition and then addresses its controls by
 * name, so the names used must fit the definition chosen. Most pages are finished at that point.
 * The CV shaper page goes on working: its mode button and effect knob drive callbacks that switch
 * the meters' type and move the range of the amount formatter, which the bubble keeps using in
 * place.
 */
#include "rack_editor/panels/shaper_panels.h"

#include <cmath>
#include <cstdio>

#include "core/module.h"
#include "modules/shapers/cv_shaper.h"
#include "product_common/formatters/kiv_value_text.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/level_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace SpecialFormatters {

FactorFormatter::FactorFormatter(double min, double max, unsigned long long places)
    : minimum(min), maximum(max), decimals(places) {}

// With the fold range of 0 to 20 and two decimals, a value of 5 reads ×10.00.
std::string FactorFormatter::Format(double value, double) const {
    return "\xC3\x97" + FormatFixedDecimals((maximum - minimum) * value * 0.1 + minimum, int(decimals));
}

// For a maximum of 10 with two decimals this is 1 + 3 + 2 = 6, the length of "×10.00". The
// logarithm counts the digits before the point less one.
float FactorFormatter::GetMaxCharWidthHint() const { return float(std::log10(maximum) + 3.0 + double(decimals)); }

// Format reads these fields on each call, so the new range shows in the next text without setting
// up the bubble again.
void FactorFormatter::SetRange(double min, double max) {
    minimum = min;
    maximum = max;
}

}  // namespace SpecialFormatters

namespace QuorvelanderGUI {

namespace {

// The gain knobs of these panels: 5 is unity, shown in percent and decibels.
void SetupGainBubble(ModuleGUI& page, const char* knob) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    page.SetupBubble(knob, shared.percent5V, shared.decibelsLin5V, nullptr);
}

}  // namespace

// ---- CV shaper ----------------------------------------------------------------------------------

CVShaperGUI::CVShaperGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    // The setup runs in stages, and a missing control ends it early with the later pointers still
    // null. The two update methods therefore check their pointers themselves.
    LoadGUIDefinition("cv-shaper");
    SetOnlineHelpPage("cv-shaper");
    // The cast also fails for a null module. The page is still built, but dsp_ stays null and the
    // amount keeps its initial range of 0 to 1.
    if (auto* shaper = dynamic_cast<QuorvelanderModules::CVShaper*>(module))
        dsp_ = &shaper->dsp();
    else
        std::fprintf(stderr, "CVShaperGUI initialization error: module should be a CVShaper.");

    SetDivision("inAmount", 90.0, 900.0);
    SetupBubble("inAmount", &Held(), nullptr, nullptr);
    SetupGainBubble(*this, "inInputGain");
    SetupGainBubble(*this, "inOutputGain");

    inputLevel_ = dynamic_cast<MiniLevel*>(GetControl("outInputLevelLed"));
    outputLevel_ = dynamic_cast<MiniLevel*>(GetControl("outOutputLevelLed"));
    mode_ = dynamic_cast<MomentaryButton*>(GetControl("inMode"));
    // Returning here skips both groups, so the amount range does not follow the controls either.
    if (inputLevel_ == nullptr || outputLevel_ == nullptr) {
        std::fprintf(stderr, "QuorvelanderGUI::CVShaperGUI: couldn't find MiniLevel for outInputLevelLed or outOutputLevelLed.\n");
        return;
    }
    if (mode_ == nullptr) {
        std::fprintf(stderr, "QuorvelanderGUI::CVShaperGUI: couldn't find inMode MomentaryButton.\n");
        return;
    }
    // Each group belongs to its members and goes with the last of them.
    kiv::SelfDeletingGroupMaker levels(false);
    levels->AddMember(mode_);
    levels->SetCallbacks([this](kiv::UpdateGroupMember*) { UpdateLevelType(); }, nullptr, nullptr);
    levels.Keep();
    // The callback answers changes; this call matches the meters to the mode the page opens with.
    UpdateLevelType();

    effect_ = dynamic_cast<KnobBase*>(GetControl("inEffect"));
    // The knob is reached through two unrelated pointer types: KnobBase to read its value and
    // UpdateGroupMember to join the group. A null effect_ makes this cast null too.
    auto* effectMember = dynamic_cast<kiv::UpdateGroupMember*>(effect_);
    if (effect_ == nullptr || effectMember == nullptr) {
        std::fprintf(stderr, "QuorvelanderGUI::CVShaperGUI: couldn't find inEffect knob.\n");
        return;
    }
    kiv::SelfDeletingGroupMaker range(false);
    // The mode button belongs to both groups because it decides the meter type and, together with
    // the effect, the amount range.
    range->AddMember(mode_);
    range->AddMember(effectMember);
    range->SetCallbacks([this](kiv::UpdateGroupMember*) { UpdateAmountFormatter(); }, nullptr, nullptr);
    range.Keep();
    UpdateAmountFormatter();
}

void CVShaperGUI::UpdateLevelType() {
    if (inputLevel_ == nullptr || outputLevel_ == nullptr || mode_ == nullptr) {
        std::fprintf(stderr, "QuorvelanderGUI::CVShaperGUI::UpdateLevelType called with NULL values.\n");
        return;
    }
    // The button's value is truncated to a whole mode number. Both meters get the same type, so
    // input and output can be compared by eye.
    const int type = int(mode_->MMPCGetValue()) == qc4::cvshaper::kUnipolar ? MiniLevel::kRising : MiniLevel::kBipolar;
    inputLevel_->SetLevelType(type);
    outputLevel_->SetLevelType(type);
}

void CVShaperGUI::UpdateAmountFormatter() {
    if (mode_ == nullptr || effect_ == nullptr || dsp_ == nullptr) {
        std::fprintf(stderr, "QuorvelanderGUI::CVShaperGUI::UpdateAmountFormatter called with uninitialized values.\n");
        return;
    }
    // The range is looked up by mode first and effect second, both truncated to whole numbers.
    const qc4::CVShaper::AmountRange r = dsp_->amountRanges.Get(int(mode_->MMPCGetValue()), int(effect_->GetValue()));
    // Negative limits are shown as 0: a range of -1 to 4 becomes 0 to 4, and an amount of 5 then
    // reads ×2.00.
    Held().SetRange(r.minimum < 0.0f ? 0.0 : r.minimum, r.maximum < 0.0f ? 0.0 : r.maximum);
}

// ---- Wave shapers -------------------------------------------------------------------------------

WavefolderGUI::WavefolderGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("wavefolder-2ch");
    SetOnlineHelpPage("wavefolder");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // The fold formatter lives in the first base class and so outlasts the ModuleGUI part that is
    // given its address.
    SetupBubble("inFold", &Held(), nullptr, nullptr);
    SetupBubble("inSmooth", shared.percent10V, nullptr, nullptr);
    SetupBubble("inBias", shared.volts, nullptr, nullptr);
    SetupGainBubble(*this, "inInputGain");
    SetupGainBubble(*this, "inOutputGain");
}

RectifierGUI::RectifierGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("rectifier-2ch");
    SetOnlineHelpPage("rectifier");
    // Volts need no state of their own, so the shared formatter serves and this class holds none.
    SetupBubble("inBias", GetSharedVoltFormatters().volts, nullptr, nullptr);
    SetupGainBubble(*this, "inOutputGain");
}

WavewrapperGUI::WavewrapperGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("wavewrapper-2ch");
    SetOnlineHelpPage("wavewrapper");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // With a range of 0 to 10 the factor equals the knob value: 2.5 reads ×2.50.
    SetupBubble("inWrap", &Held(), nullptr, nullptr);
    SetupBubble("inTone", shared.hertz, nullptr, nullptr);
    SetupBubble("inBias", shared.volts, nullptr, nullptr);
    SetupGainBubble(*this, "inInputGain");
    SetupGainBubble(*this, "inOutputGain");
}

// ---- Saturator ----------------------------------------------------------------------------------

SaturatorGUI::SaturatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    // A null module takes the older layout with one gain per channel. Each branch sets up the gain
    // names of its own definition; the controls set up after the branch are common to both.
    if (module != nullptr && module->GetTypeVersion() > 2) {
        LoadGUIDefinition("saturator-2ch-v3");
        SetupGainBubble(*this, "inMainInputGain");
    } else {
        LoadGUIDefinition("saturator-2ch");
        SetupGainBubble(*this, "inInputGain1");
        SetupGainBubble(*this, "inInputGain2");
    }
    SetOnlineHelpPage("saturator");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inSaturationGain", shared.decibelsExp, nullptr, nullptr);
    SetDivision("inSaturationGain", 60.0, 600.0);
    SetupGainBubble(*this, "inOutputGain");
    SetupBubble("inBias", shared.volts, nullptr, nullptr);
    SetupBubble("inMix", shared.mixMiddle50, nullptr, nullptr);
}

// ---- Crusher ------------------------------------------------------------------------------------

std::string BitcrusherValueFormatter::Format(double value, double) const {
    // The knob's stops are 2/3 apart, so stop n gives n x 1.0667, whose whole part is n up to stop
    // 14. Stop 0 reads 1, stop 14 (14.93) reads 15, and stop 15 (16) reads "Off".
    const double a = 1.6 * value;
    // Written as a negated test so that NaN also ends here and never reaches the conversion to
    // int.
    if (!(a >= 0.0)) return "1";
    if (a > 15.0 || std::floor(a) + 1.0 > 15.0) return "Off";
    return std::to_string(int(std::floor(a)) + 1);
}

std::string RateFormatter::Format(double value, double) const {
    // The value counts octaves: 0 is middle C, 1 doubles the rate and -1 halves it.
    const double f = qc4::kMiddleCDouble * std::exp2(value);
    if (f >= 44000.0) return "Full";
    // Fewer decimals as the rate grows keep five digits from 10 Hz up, as in 55.000, 440.00,
    // 1760.0 and 14080.
    const int decimals = f < 100.0 ? 3 : (f < 1000.0 ? 2 : (f < 10000.0 ? 1 : 0));
    // A thin space separates the number from the unit.
    return FormatFixedDecimals(f, decimals) + "\xE2\x80\x89Hz";
}

CrusherGUI::CrusherGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    SetOnlineHelpPage("crusher");
    // A null module takes the first layout, where the gain is set at the two audio inputs instead
    // of by a gain knob.
    if (module != nullptr && module->GetTypeVersion() >= 2) {
        LoadGUIDefinition("crusher-2ch-v2");
        SetupGainBubble(*this, "inInputGain");
    } else {
        LoadGUIDefinition("crusher-2ch");
        // The audio inputs' attenuators: 5 times the gain factor.
        SetRange("inAudio1", 0.0, 20.0, 5.0);
        SetRange("inAudio2", 0.0, 20.0, 5.0);
    }
    // Both crusher formatters sit in one held struct, so the addresses of its members stay valid
    // as long as the holder base does.
    SetupBubble("inBitcrush", &Held().bits, nullptr, nullptr);
    // Sixteen stops: 1 to 15 bits and no quantization.
    SetQuantizationStep("inBitcrush", 2.0 / 3.0);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inDownsamplingRate", &Held().rate, nullptr, nullptr);
    SetupBubble("inCrushBias", shared.volts, nullptr, nullptr);
    SetupBubble("inMix", shared.mixMiddle50, nullptr, nullptr);
    SetupGainBubble(*this, "inOutputGain");
}

// ---- Stereo utility -----------------------------------------------------------------------------

StereoUtil::StereoUtil(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("stereo-util");
    SetOnlineHelpPage("stereo-util");
    // All four bubbles use shared formatters, so this page owns none.
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inStereoWidth", shared.percent2V5, nullptr, nullptr);
    SetupBubble("inBassMono", shared.hertz, nullptr, nullptr);
    SetupBubble("inBalance", shared.balanceMiddle100, nullptr, nullptr);
    SetupBubble("inOutputTrim", shared.decibelsExp, nullptr, nullptr);
}

// The saturator and crusher classes are each registered under two type names; their constructors
// pick the layout from the module's type version, not from the name.
void RegisterShaperPanels() {
    RegisterModuleGUI<CVShaperGUI>("CVShaper");
    RegisterModuleGUI<WavefolderGUI>("Wavefolder2Ch");
    RegisterModuleGUI<RectifierGUI>("Rectifier2Ch");
    RegisterModuleGUI<WavewrapperGUI>("Wavewrapper2Ch");
    RegisterModuleGUI<SaturatorGUI>("Saturator2Ch");
    RegisterModuleGUI<SaturatorGUI>("Saturator2ChV3");
    RegisterModuleGUI<CrusherGUI>("Crusher2Ch");
    RegisterModuleGUI<CrusherGUI>("Crusher2ChV2");
    RegisterModuleGUI<StereoUtil>("StereoUtil");
}

}  // namespace QuorvelanderGUI
