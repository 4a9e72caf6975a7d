/*
 * Gathers the registration of the editor's panels behind a single call. Each panel header supplies
 * a function that ties one or more page classes to module type names, and this file calls them one
 * after another. The dedicated classes go first and the base pages last, so the order of the final
 * call matters. A new panel needs both its include and its call here, placed before the base
 * pages.
 */
#include "rack_editor/panels/panel_registration.h"

#include "rack_editor/panels/mixer_panels.h"
#include "rack_editor/panels/pitch_detector_panel.h"
#include "rack_editor/panels/sequencer_panels.h"
#include "rack_editor/panels/utility_panels.h"
#include "rack_editor/panels/base_panels.h"
#include "rack_editor/panels/effects_gui.h"
#include "rack_editor/panels/clock_panels.h"
#include "rack_editor/panels/eight_segment_envelope_panel.h"
#include "rack_editor/panels/envelope_follower_panel.h"
#include "rack_editor/panels/keyboard_panel.h"
#include "rack_editor/panels/ladder_panel.h"
#include "rack_editor/panels/lfo_panel.h"
#include "rack_editor/panels/lpg_panel.h"
#include "rack_editor/panels/on_screen_keyboard_panel.h"
#include "rack_editor/panels/output_effect_panels.h"
#include "rack_editor/panels/output_panel.h"
#include "rack_editor/panels/pluck_envelope_panel.h"
#include "rack_editor/panels/voltage_source_panels.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/panels/adsr_panels.h"
#include "rack_editor/panels/classic_vco_panel.h"
#include "rack_editor/panels/dual_vca_panel.h"
#include "rack_editor/panels/fm_panels.h"
#include "rack_editor/panels/generator_panels.h"
#include "rack_editor/panels/rez_oscillator_panel.h"
#include "rack_editor/panels/micro_filter_panel.h"
#include "rack_editor/panels/noise_source_panel.h"
#include "rack_editor/panels/state_variable_filter_panel.h"
#include "rack_editor/panels/stereo_audio_in_panel.h"
#include "rack_editor/panels/synth_mode_panel.h"
#include "rack_editor/panels/ulvex_panels.h"
#include "rack_editor/panels/shaper_panels.h"
#include "rack_editor/panels/rms_panel.h"
#include "rack_editor/panels/reverberator_panel.h"
#include "rack_editor/panels/time_pitch_panels.h"
#include "rack_editor/panels/three_band_splitter_panel.h"
#include "rack_editor/panels/eq_filter_panel.h"
#include "rack_editor/panels/tube_filter_panel.h"
#include "rack_editor/panels/comb_filter_panel.h"
#include "rack_editor/panels/tube_oscillator_panel.h"
#include "rack_editor/panels/analyzer_panel.h"

namespace QuorvelanderGUI {

void RegisterModulePanels() {
    // Panel classes register here, one call each, before the base pages take the rest.
    RegisterOutputPanel();
    RegisterKeyboardPanel();
    // This type also looks up a row among the base page specs, for the position of its key holder,
    // so having a class of its own does not make that row redundant.
    RegisterOnScreenKeyboardPanel();
    RegisterLadderPanel();
    RegisterEightSegmentEnvelopePanel();
    RegisterClockPanels();
    RegisterVoltageSourcePanels();
    RegisterLPGPanel();
    RegisterEnvelopeFollowerPanel();
    RegisterPluckEnvelopePanel();
    RegisterLFOPanel();
    // One call can cover several module types: this one registers four effects, and the micro
    // filter and mixer calls register five each.
    RegisterOutputEffectPanels();
    RegisterEffectsPanel();
    RegisterStateVariableFilterPanel();
    RegisterMicroFilterPanels();
    RegisterADSRPanels();
    // Registers one class under two type names, so the number of names exceeds the number of
    // classes.
    RegisterNoiseSourcePanel();
    RegisterStereoAudioInPanel();
    RegisterSynthModePanel();
    RegisterClassicVCOPanel();
    RegisterDualVCAPanel();
    RegisterUlvexPanels();
    RegisterFMPanels();
    RegisterRezOscillatorPanel();
    RegisterGeneratorPanels();
    RegisterShaperPanels();
    RegisterRMSPanel();
    RegisterReverberatorPanel();
    RegisterTimePitchPanels();
    RegisterMixerPanels();
    RegisterSequencerPanels();
    RegisterUtilityPanels();
    RegisterPitchDetectorPanel();
    RegisterSpectrumAnalyzerPanel();
    RegisterThreeBandSplitterPanel();
    RegisterEqFilterPanel();
    RegisterTubeFilterPanel();
    RegisterCombFilterPanel();
    RegisterTubeOscillatorPanel();
    RegisterVisualizerPanels();
    // Must stay last: the base pages take what the calls above have left, so a panel class added
    // below this line would come after them.
    RegisterBasePanels();
}

}  // namespace QuorvelanderGUI
