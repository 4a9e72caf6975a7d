/*
 * Gives one template of panel page five concrete filter types. The template's response index M
 * picks a base name, which with the channel count forms the name of the page definition to load.
 * The constructor loads that definition before it sets up bubbles and value steps on controls
 * addressed by name. Registration then ties each instantiation to its module type name.
 */
#include "rack_editor/panels/micro_filter_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "quillcore4/filters/qc4_micro_filter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// The cutoff value counts octaves, so a semitone is 1/12 (about 0.0833) and a cent a hundredth of
// that (about 0.00083).
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

using namespace qc4::microfilter;

// Definition base names by the DSP's response index.
constexpr const char* BaseName(int response) {
    switch (response) {
    case kLowPass:
        return "micro-low-pass";
    case kHighPass:
        return "micro-high-pass";
    case kBandPass:
        return "micro-band-pass";
    case kNotch:
        return "micro-notch";
    // Takes kAllPass and any index without a case of its own, so a new response needs its case
    // above or it would load the all-pass page.
    default:
        return "micro-all-pass";
    }
}

}  // namespace

template <int Channels, int M>
std::string MicroFilterGUI<Channels, M>::DefinitionName() {
    // For M = kLowPass and two channels this gives "micro-low-pass-2ch".
    return std::string(BaseName(M)) + "-" + std::to_string(Channels) + "ch";
}

template <int Channels, int M>
MicroFilterGUI<Channels, M>::MicroFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    LoadGUIDefinition(DefinitionName());
    SetOnlineHelpPage("micro-filters");
    SetupBubble("inCutoff", shared.hertz, shared.noteTuner, nullptr);
    SetValueIncrement("inCutoff", kSemitone, kCent);
    SetupBubble("knob:inFM", shared.percent5V, nullptr, nullptr);
    SetupBubble("inQ", shared.resonance, nullptr, nullptr);
    SetupBubble("inOutputTrim", shared.decibelsExp, nullptr, nullptr);
}

// The template's members are defined in this source file, so a further channel count or response
// needs a line here before other sources can link to it.
template class MicroFilterGUI<2, kLowPass>;
template class MicroFilterGUI<2, kHighPass>;
template class MicroFilterGUI<2, kBandPass>;
template class MicroFilterGUI<2, kNotch>;
template class MicroFilterGUI<2, kAllPass>;

void RegisterMicroFilterPanels() {
    RegisterModuleGUI<MicroFilterGUI<2, kLowPass>>("MicroLP2Ch");
    RegisterModuleGUI<MicroFilterGUI<2, kAllPass>>("MicroAP2Ch");
    RegisterModuleGUI<MicroFilterGUI<2, kHighPass>>("MicroHP2Ch");
    RegisterModuleGUI<MicroFilterGUI<2, kBandPass>>("MicroBP2Ch");
    RegisterModuleGUI<MicroFilterGUI<2, kNotch>>("MicroNotch2Ch");
}

}  // namespace QuorvelanderGUI
