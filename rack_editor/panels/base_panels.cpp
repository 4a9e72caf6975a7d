/*
 * Holds the table that maps each listed module type to its panel definition, manual page and
 * colour family, and builds generic pages from it. RegisterBasePanels walks the table and gives
 * each known type without a panel creator a factory callback that keeps a pointer to its row. When
 * a frame later runs that callback, it builds a BasePanel, which asks BasePanelDefinitions which
 * layouts to load and keeps a reference to the same row for its colour, drag band and command
 * tray. Pages and callbacks both depend on the table staying at one address for as long as they
 * live.
 */
#include "rack_editor/panels/base_panels.h"

#include <mutex>

#include "core/module.h"
#include "core/module_factory.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_service_provider.h"

namespace QuorvelanderGUI {

namespace {

// Short names for the table rows below, which sit in a free function outside ModuleGUI. Teal has
// no short name here, so its rows spell out ModuleGUI::kTeal.
constexpr int kBeige = ModuleGUI::kBeige;
constexpr int kBlue = ModuleGUI::kBlue;
constexpr int kGreen = ModuleGUI::kGreen;
constexpr int kGrey = ModuleGUI::kGrey;
constexpr int kRed = ModuleGUI::kRed;

}  // namespace

// The vector is built on the first call and, being const, never grows or moves, so pointers and
// references to its rows stay valid after the call returns. Unused text fields must be "" and not
// null, because BasePanelDefinitions reads their first character. Several types may share a
// definition, as NoiseSource and NoiseSourceV2 both load "noise", but a type name should appear
// once, since the lookup stops at the first match.
const std::vector<BasePanelSpec>& BasePanelSpecs() {
    // type, definition, effect-build definition, holder definition, holder x, y, manual page,
    // colour family, played surface
    static const std::vector<BasePanelSpec> specs = {
        {"StereoAudioOut", "mix-4-output", "mix-4-output-effect", "", 0, 0, "output", kGrey, false},
        {"OutputEffectReverb", "output-effect-reverb", "", "", 0, 0, "reverb-output-effect", kGrey, false},
        {"OutputEffectChorus", "output-effect-chorus", "", "", 0, 0, "chorus-output-effect", kGrey, false},
        {"LadderFilter2Ch", "ladder-filter-2ch", "", "", 0, 0, "ladder-filter", kRed, false},
        {"LadderFilter2ChV2", "ladder-filter-2ch-v2", "", "", 0, 0, "ladder-filter", kRed, false},
        {"EightSegmentEnvelopeModule", "eight-segment-envelope", "", "", 0, 0, "99-8-segment-envelope", kBeige, false},
        {"MicroLP2Ch", "micro-low-pass-2ch", "", "", 0, 0, "micro-filters", kRed, false},
        {"MicroAP2Ch", "micro-all-pass-2ch", "", "", 0, 0, "micro-filters", kRed, false},
        {"MicroHP2Ch", "micro-high-pass-2ch", "", "", 0, 0, "micro-filters", kRed, false},
        {"MicroBP2Ch", "micro-band-pass-2ch", "", "", 0, 0, "micro-filters", kRed, false},
        {"MicroNotch2Ch", "micro-notch-2ch", "", "", 0, 0, "micro-filters", kRed, false},
        {"SpectrumAnalyzer", "spectrum-analyzer", "", "", 0, 0, "spectrum-analyzer", kGrey, false},
        {"LPG", "lpg", "", "", 0, 0, "lpg", kGrey, false},
        {"EnvelopeFollower", "envelope-follower", "", "", 0, 0, "envelope-follower", kBeige, false},
        {"ADSRv2", "adsr-v2", "", "", 0, 0, "adsr", kBeige, false},
        {"ADSR", "adsr", "", "", 0, 0, "adsr", kBeige, false},
        {"StereoAudioIn", "stereo-input", "", "", 0, 0, "input", kGrey, false},
        {"LFO", "lfo", "", "", 0, 0, "lfo", kBeige, false},
        {"VCA2Ch", "dual-vca", "", "", 0, 0, "vca", kGrey, false},
        {"MicroADSR", "micro-adsr", "", "", 0, 0, "adsr-micro", kBeige, false},
        {"PluckEnvelope", "pluck-env", "", "", 0, 0, "pluck-envelope", kBeige, false},
        {"OnScreenSmallKeyboard", "on-screen-small-keyboard-octaves", "", "on-screen-small-keyboard-notes", 175, 5,
         "", kGrey, true},
        {"OutputEffectDelay", "output-effect-delay", "", "", 0, 0, "delay-output-effect", kGrey, false},
        {"OutputEffectDistortion", "output-effect-distortion", "", "", 0, 0, "distortion-output-effect", kGrey, false},
        {"SynthMode", "mode", "", "", 0, 0, "mode", kBlue, false},
        {"MpeMasterMidiToCV", "mpe-keyboard-1u", "", "", 0, 0, "keyboard", kBlue, false},
        {"ClassicVCO", "classic-vco", "", "", 0, 0, "classic-vco", kGreen, false},
        {"SVF2Ch", "state-variable-filter-2ch", "", "", 0, 0, "state-variable-filter", kRed, false},
        {"SVF2ChV3", "state-variable-filter-2ch-v3", "", "", 0, 0, "state-variable-filter", kRed, false},
        {"ThreeBandSplitter2Ch", "three-band-splitter-2ch", "", "", 0, 0, "99-3-band-splitter", kRed, false},
        {"EqFilter2Ch", "eq-filter-2ch", "", "", 0, 0, "eq-filter", kRed, false},
        {"TubeFilter", "tube-filter", "", "", 0, 0, "tube-filter", ModuleGUI::kTeal, false},
        {"CombFilter", "comb-filter", "", "", 0, 0, "comb-filter", kRed, false},
        {"TubeOscillator", "tube-oscillator", "", "", 0, 0, "tube-oscillator", ModuleGUI::kTeal, false},
        {"Macros4Small", "macros-4-1u", "", "", 0, 0, "macros", kBeige, false},
        {"Voltage4", "voltage-4", "", "", 0, 0, "voltage-source", kBeige, false},
        {"NoiseSourceV2", "noise", "", "", 0, 0, "noise", kGreen, false},
        {"NoiseSource", "noise", "", "", 0, 0, "noise", kGreen, false},
        {"DigitalFMOne", "fm-core-operator", "", "", 0, 0, "fm-core-operator", kGreen, false},
        {"ThreeOpFM", "3-operator-digital-fm", "", "", 0, 0, "99-3-operator-digital-fm", kGreen, false},
        {"CompactVCO", "compact-vco", "", "", 0, 0, "compact-vco", kGreen, false},
        {"StackVCO", "stack-vco", "", "", 0, 0, "stack-vco", kGreen, false},
        {"PulseV2", "pulse-v2", "", "", 0, 0, "pulse", kGreen, false},
        {"Pulse", "pulse", "", "", 0, 0, "pulse", kGreen, false},
        {"RezOscillator", "rez-oscillator", "", "", 0, 0, "rez-oscillator", kGreen, false},
        {"MasterClock", "master-clock-plug-in", "", "", 0, 0, "master-clock", kBlue, false},
        {"Clock", "clock", "", "", 0, 0, "clock", kBlue, false},
        {"Effects", "effect-panel", "", "", 0, 0, "effects", kGrey, false},
        {"Mixer5", "mix-5", "", "", 0, 0, "mix-5", kGrey, false},
        {"PolarizingMixer5", "polarizing-mix-5", "", "", 0, 0, "polarizing-mix-5", kGrey, false},
        {"StereoMix5", "stereo-mix-5", "", "", 0, 0, "stereo-mix-5", kGrey, false},
        {"MiniMixer", "mix-8", "", "", 0, 0, "mix-8", kGrey, false},
        {"DualMixer", "dual-mix-3", "", "", 0, 0, "dual-mix", kGrey, false},
        {"GateSequencer8", "gate-sequencer", "", "", 0, 0, "gate-sequencer", kBlue, false},
        {"GateCVSequencer8", "gate-cv-sequencer", "", "", 0, 0, "gate-cv-sequencer", kBlue, false},
        {"LeftRightToMidSide", "lr-ms", "", "", 0, 0, "mid-side", kGrey, false},
        {"MidSideToLeftRight", "ms-lr", "", "", 0, 0, "mid-side", kGrey, false},
        {"Crossfader2Ch", "crossfader-2ch", "", "", 0, 0, "crossfader", kGrey, false},
        {"MultiLogic", "logic", "", "", 0, 0, "logic", kBlue, false},
        {"ADivBByC", "a-div-b-by-c", "", "", 0, 0, "a-div-b-by-c", kGrey, false},
        {"Bias", "bias", "", "", 0, 0, "bias", kGrey, false},
        {"Scale", "scale", "", "", 0, 0, "scale", kGrey, false},
        {"MultiInverter", "inverter", "", "", 0, 0, "inverter", kGrey, false},
        {"Panner", "panner", "", "", 0, 0, "panner", kGrey, false},
        {"Compare", "compare", "", "", 0, 0, "compare", kBlue, false},
        {"PitchDetector", "pitch-detector", "", "", 0, 0, "pitch-detector", kBeige, false},
        {"PatchInfo", "patch-info", "", "", 0, 0, "patch-info", kGrey, false},
        {"Oscilloscope", "oscilloscope", "", "", 0, 0, "oscilloscope", kGrey, false},
        {"MicroScope", "micro-scope", "", "", 0, 0, "micro-scope", kGrey, false},
        {"Level", "level", "", "", 0, 0, "level", kGrey, false},
        {"UlvexFilter2Ch", "ulvex-filter-2ch", "", "", 0, 0, "ulvex-filter", ModuleGUI::kTeal, false},
        {"UlvexFilter2ChV2", "ulvex-filter-2ch-v2", "", "", 0, 0, "ulvex-filter", ModuleGUI::kTeal, false},
        {"UlvexOscillator", "ulvex-oscillator", "", "", 0, 0, "ulvex-oscillator", ModuleGUI::kTeal, false},
        {"CVShaper", "cv-shaper", "", "", 0, 0, "cv-shaper", kRed, false},
        {"Wavefolder2Ch", "wavefolder-2ch", "", "", 0, 0, "wavefolder", kRed, false},
        {"Rectifier2Ch", "rectifier-2ch", "", "", 0, 0, "rectifier", kRed, false},
        {"Wavewrapper2Ch", "wavewrapper-2ch", "", "", 0, 0, "wavewrapper", kGrey, false},
        {"Saturator2Ch", "saturator-2ch", "", "", 0, 0, "saturator", kRed, false},
        {"Saturator2ChV3", "saturator-2ch-v3", "", "", 0, 0, "saturator", kRed, false},
        {"Crusher2Ch", "crusher-2ch", "", "", 0, 0, "crusher", kRed, false},
        {"Crusher2ChV2", "crusher-2ch-v2", "", "", 0, 0, "crusher", kRed, false},
        {"StereoUtil", "stereo-util", "", "", 0, 0, "stereo-util", kGrey, false},
        {"RMS", "rms", "", "", 0, 0, "rms", kBeige, false},
        {"Delay2ChV2", "dual-audio-delay", "", "", 0, 0, "delay", kRed, false},
        {"Delay2Ch", "dual-audio-delay", "", "", 0, 0, "delay", kRed, false},
        {"PitchShifter2Ch", "pitch-shifter-2ch", "", "", 0, 0, "pitch-shifter", kRed, false},
        {"Reverberator", "reverberator", "", "", 0, 0, "reverberator", kRed, false},
        {"SlewLimiter", "slew-limiter", "", "", 0, 0, "slew-limiter", kRed, false},
        {"Portamento", "portamento", "", "", 0, 0, "glide", kBlue, false},
        {"SampleAndHold", "sample-and-hold", "", "", 0, 0, "sample-and-hold", kGrey, false},
        {"Quantizer", "quantizer", "", "", 0, 0, "quantizer", kBlue, false},
    };
    return specs;
}

// Linear search with an exact, case-sensitive comparison. The result points into the static table,
// so callers may keep it but must not delete it.
const BasePanelSpec* FindBasePanelSpec(const std::string& typeName) {
    for (const BasePanelSpec& spec : BasePanelSpecs())
        if (typeName == spec.typeName) return &spec;
    return nullptr;
}

// Looks the row up by type name, then picks the main definition and appends the holder's if there
// is one. "StereoAudioOut" gives "mix-4-output", or "mix-4-output-effect" with effectTopology set.
// "LFO" gives "lfo" in both cases because its effect field is empty. "OnScreenSmallKeyboard" gives
// two names, the octaves page first and the notes holder second; the constructor relies on that
// order.
std::vector<std::string> BasePanelDefinitions(const std::string& typeName, bool effectTopology) {
    const BasePanelSpec* spec = FindBasePanelSpec(typeName);
    if (!spec) return {};
    // Dereferencing the text yields its first character, which is the terminating zero for "", so
    // this is true only when a variant is really named.
    const bool effectVariant = effectTopology && *spec->effectDefinition;
    std::vector<std::string> names{effectVariant ? spec->effectDefinition : spec->definition};
    if (*spec->holderDefinition) names.push_back(spec->holderDefinition);
    return names;
}

// `spec` has to be a row of the static table: the page keeps a reference to it instead of a copy,
// and the definition names are looked up again through its type name. A type without a row would
// give an empty list, and the front() call below needs at least one entry.
BasePanel::BasePanel(ModuleGUIPanel* panel, Quorvelander::Module* module, const BasePanelSpec& spec)
    : ModuleGUI(panel, module), spec_(spec) {
    // Without a frame or a provider the page falls back to the ordinary definition, as if the
    // effect topology were off.
    ModuleServiceProvider* provider = panel ? panel->GetModuleServiceProvider() : nullptr;
    const std::vector<std::string> names =
        BasePanelDefinitions(spec.typeName, provider != nullptr && provider->effectTopology);
    LoadGUIDefinition(names.front());
    // A second name exists only for rows with a holder definition. That name serves twice: it is
    // the definition to load, and the key under which the resulting child is found again.
    if (names.size() > 1) {
        LoadGUIDefinition(names[1], true);
        // If no child of that name turns up, the page keeps its main layout and the positioning is
        // skipped.
        if (juce::Component* holder = FindLoadedChild(names[1])) {
            // The holder's place comes from the row and not from the definition; the small
            // keyboard's notes go to x 175, y 5.
            holder->setTopLeftPosition(spec.holderX, spec.holderY);
            AddControl(holder, true, false);
        }
    }
    SetOnlineHelpPage(spec.helpPage);
}

// A played surface gives up the band so that its whole area answers to playing; every other page
// keeps the height the base class chooses.
int BasePanel::GetDragBandHeight() { return spec_.playedSurface ? 0 : ModuleGUI::GetDragBandHeight(); }

// Can be called repeatedly: a type registered by an earlier call now has a creator and is skipped,
// while one that the factory has learned since then is picked up.
void RegisterBasePanels() {
    // Serialised so that two callers never both find a type free and register it twice.
    static std::mutex registering;
    // Held for the whole loop, so the check for a free type and the registration that follows it
    // count as one step among callers of this function.
    std::lock_guard<std::mutex> guard(registering);
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    for (const BasePanelSpec& spec : BasePanelSpecs()) {
        // Unknown types are passed over, so the table may list modules that this factory does not
        // offer. Types that already have a creator keep it, which is why specific panel classes
        // must register before this runs; the rows for "Clock" and "ClassicVCO" then go unused
        // here.
        if (!factory.IsKnownTypeName(spec.typeName) || factory.HasModuleGUI(spec.typeName)) continue;
        // The callback outlives this loop, so it captures a pointer to the static row by value;
        // capturing the loop variable by reference would leave it dangling.
        const BasePanelSpec* row = &spec;
        factory.RegisterModuleGUIImp(
            [row](ModuleGUIPanel* frame) {
                // Runs each time a page is wanted, not at registration. The frame supplies the
                // voice it is currently building, so one callback serves every voice, and the
                // frame takes ownership of the new page.
                frame->AdoptPage(std::make_unique<BasePanel>(frame, frame->GetVoiceBeingBuilt(), *row));
            },
            spec.typeName);
    }
}

}  // namespace QuorvelanderGUI
