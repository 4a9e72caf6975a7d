/*
 * Builds the splitter page from a definition named after the channel count, treats both crossover
 * knobs alike, and registers the two-channel form.
 */
#include "rack_editor/panels/three_band_splitter_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// Twelve of these make 1.0, one octave.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

template <int Channels>
ThreeBandSplitterGUI<Channels>::ThreeBandSplitterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition(DefinitionName());
    SetOnlineHelpPage("99-3-band-splitter");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    for (const char* knob : {"inLowMidFreq", "inMidHighFreq"}) {
        SetupBubble(knob, shared.hertz, shared.noteTuner, nullptr);
        SetValueIncrement(knob, kSemitone, kCent);
    }
}

// The constructor is defined here and not in the header, so another channel count needs its own
// instantiation line before other sources can link to it.
template class ThreeBandSplitterGUI<2>;

void RegisterThreeBandSplitterPanel() { RegisterModuleGUI<ThreeBandSplitterGUI<2>>("ThreeBandSplitter2Ch"); }

}  // namespace QuorvelanderGUI
