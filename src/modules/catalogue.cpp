/*
 * Holds the table of module types and joins it to the C++ classes that implement them. Static
 * binders in the module files put a creator and a voice-bytes function into two maps keyed by type
 * name; RegisterModuleCatalogue later walks the table and hands each row that has a creator to the
 * module factory. The table decides order, names, category and version, while the maps supply only
 * the code. Binding has to come before registration, because a completed registration is not
 * repeated.
 */
#include "modules/catalogue.h"

#include <mutex>
#include <unordered_map>

namespace Quorvelander {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid; C++ constructs the vector once even when threads race to the first call. The type name
// ties a row to its QV_MODULE_CLASS line and has to match it letter for letter: a misspelt one is
// skipped without an error.
const std::vector<CatalogueRow>& CatalogueRows() {
    // Display names are not unique: Saturator2Ch and Saturator2ChV3 both show "Saturator", the
    // first under _OBSOLETE_, the second under Shapers, so identify a row by its type name. The
    // category list may be empty, as for SynthMode. The last figure is the type version: the 2 of
    // MultiLogic is also the version its ConvertUserValues in logic.cpp stamps on older records,
    // so those two numbers have to change together.
    static const std::vector<CatalogueRow> rows = {
    {"StereoAudioOut", "Output", "_INTERNAL_", {}, 3},
    {"InternalStereoAudioOut", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"PatchInfo", "Patch Info", "Quorvelander", {"Visualizers"}, 1},
    {"Delay2ChV2", "Delay", "Quorvelander", {"Signal Processors"}, 1},
    {"Delay2Ch", "Delay", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"TubeFilter", "Tube Filter", "Quorvelander", {"Filters"}, 1},
    {"OutputEffectReverb", "", "_INTERNAL_", {"_SPECIAL_"}, 2},
    {"OutputEffectChorus", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"StackVCO", "Stack VCO", "Quorvelander", {"Audio Generators"}, 1},
    {"CombFilter", "Comb Filter", "Quorvelander", {"Filters"}, 2},
    {"Polymixer", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"LadderFilter2Ch", "Ladder Filter", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"LadderFilter2ChV2", "Ladder Filter", "Quorvelander", {"Filters"}, 2},
    {"ADivBByC", "A÷B×C", "Quorvelander", {"Maths"}, 1},
    {"EightSegmentEnvelopeModule", "8-segment Envelope", "Quorvelander", {"CV Generators"}, 1},
    {"MicroLP2Ch", "µLP (Low-pass)", "Quorvelander", {"Filters"}, 1},
    {"MicroAP2Ch", "µAP (All-pass)", "Quorvelander", {"Filters"}, 1},
    {"MicroHP2Ch", "µHP (High-pass)", "Quorvelander", {"Filters"}, 1},
    {"MicroBP2Ch", "µBP (Band-pass)", "Quorvelander", {"Filters"}, 1},
    {"MicroNotch2Ch", "µNotch", "Quorvelander", {"Filters"}, 1},
    {"SpectrumAnalyzer", "Spectrum Analyzer", "Quorvelander", {"Visualizers"}, 2},
    {"PitchShifter2Ch", "Pitch Shifter", "Quorvelander", {"Shapers"}, 1},
    {"Crusher2Ch", "Crusher", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"Crusher2ChV2", "Crusher", "Quorvelander", {"Shapers"}, 2},
    {"Saturator2Ch", "Saturator", "Quorvelander", {"_OBSOLETE_"}, 2},
    {"Saturator2ChV3", "Saturator", "Quorvelander", {"Shapers"}, 3},
    {"LPG", "LPG", "Quorvelander", {"VCAs"}, 1},
    {"SlewLimiter", "Slew Limiter", "Quorvelander", {"Signal Processors"}, 2},
    {"Portamento", "Glide", "Quorvelander", {"Signal Processors"}, 1},
    {"EnvelopeFollower", "Envelope Follower", "Quorvelander", {"CV Generators"}, 1},
    {"RMS", "RMS", "Quorvelander", {"CV Generators"}, 1},
    {"Oscilloscope", "Oscilloscope", "Quorvelander", {"Visualizers"}, 1},
    {"StereoUtil", "Stereo Util", "Quorvelander", {"Signal Processors"}, 1},
    {"ADSRv2", "ADSR", "Quorvelander", {"CV Generators"}, 1},
    {"ADSR", "ADSR", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"StereoAudioIn", "Input", "_INTERNAL_", {}, 1},
    {"InternalStereoAudioIn", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"LFO", "LFO", "Quorvelander", {"CV Generators"}, 1},
    {"ThreeBandSplitter2Ch", "3-band Splitter", "Quorvelander", {"Filters"}, 1},
    {"MicroScope", "µScope", "Quorvelander", {"Visualizers"}, 1},
    {"SampleAndHold", "Sample & Hold", "Quorvelander", {"Signal Processors"}, 2},
    {"VCA2Ch", "VCA", "Quorvelander", {"VCAs"}, 1},
    {"OutputVCA", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"DigitalFMOne", "FM Core Operator", "Quorvelander", {"Audio Generators"}, 1},
    {"MicroADSR", "µADSR", "Quorvelander", {"CV Generators"}, 1},
    {"Reverberator", "Reverberator", "Quorvelander", {"Signal Processors"}, 1},
    {"Quantizer", "Quantizer", "Quorvelander", {"Signal Processors"}, 2},
    {"UlvexFilter2Ch", "Ulvex Filter", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"UlvexFilter2ChV2", "Ulvex Filter", "Quorvelander", {"Filters"}, 2},
    {"PluckEnvelope", "Pluck Envelope", "Quorvelander", {"CV Generators"}, 2},
    {"UlvexOscillator", "Ulvex Oscillator", "Quorvelander", {"Audio Generators"}, 1},
    {"OnScreenSmallKeyboard", "On-Screen Keyboard", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"ThreeOpFM", "3-operator Digital FM", "Quorvelander", {"Audio Generators"}, 1},
    {"OutputEffectDelay", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"OutputEffectDistortion", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"QuorvelanderMpePreprocessor", "MPE Preprocessor", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"SynthMode", "Synth Mode", "_INTERNAL_", {}, 1},
    {"QuorvelanderMpeAllocator", "MPE Allocator", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"QuorvelanderOneBufferMidiDelay", "One Buffer MIDI Delay", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"MpeMasterMidiToCV", "Keyboard", "_INTERNAL_", {}, 2},
    {"QuorvelanderMidiInput", "MIDI Input", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"QuorvelanderMasterTuner", "MIDI Input", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"Panner", "Panner", "Quorvelander", {"Signal Processors"}, 1},
    {"CompactVCO", "Compact VCO", "Quorvelander", {"Audio Generators"}, 1},
    {"ClassicVCO", "Classic VCO", "Quorvelander", {"Audio Generators"}, 2},
    {"MultiLogic", "Logic", "Quorvelander", {"Maths"}, 2},
    {"MultiInverter", "Inverter", "Quorvelander", {"Signal Processors"}, 1},
    {"Bias", "Bias", "Quorvelander", {"Maths"}, 1},
    {"Scale", "Scale", "Quorvelander", {"Maths"}, 1},
    {"Wavefolder2Ch", "Wavefolder", "Quorvelander", {"Shapers"}, 1},
    {"PitchDetector", "Pitch Detector", "Quorvelander", {"CV Generators"}, 1},
    {"InternalOutputLevelLimiter", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"SVF2Ch", "State Variable Filter", "Quorvelander", {"_OBSOLETE_"}, 2},
    {"SVF2ChV3", "State Variable Filter", "Quorvelander", {"Filters"}, 3},
    {"Macros4Small", "Macros 4", "_INTERNAL_", {}, 1},
    {"Voltage4", "Voltage Source", "Quorvelander", {"CV Generators"}, 1},
    {"LeftRightToMidSide", "L/R to M/S", "Quorvelander", {"Signal Processors"}, 1},
    {"MidSideToLeftRight", "M/S to L/R", "Quorvelander", {"Signal Processors"}, 1},
    {"RezOscillator", "Rez Oscillator", "Quorvelander", {"Audio Generators"}, 1},
    {"EqFilter2Ch", "Eq Filter", "Quorvelander", {"Filters"}, 1},
    {"GateSequencer8", "Gate Sequencer", "Quorvelander", {"Clocks & Sequencers"}, 1},
    {"GateCVSequencer8", "Gate + CV Sequencer", "Quorvelander", {"Clocks & Sequencers"}, 1},
    {"CVShaper", "CV Shaper", "Quorvelander", {"Shapers"}, 1},
    {"NoiseSourceV2", "Noise Source", "Quorvelander", {"Audio Generators"}, 1},
    {"NoiseSource", "Noise Source", "Quorvelander", {"_OBSOLETE_"}, 1},
    {"MasterClock", "Master Clock", "_INTERNAL_", {}, 1},
    {"Clock", "Clock", "Quorvelander", {"Clocks & Sequencers"}, 1},
    {"Crossfader2Ch", "Crossfader", "Quorvelander", {"Signal Processors"}, 1},
    {"InternalEffectDryWet", "", "_INTERNAL_", {"_SPECIAL_"}, 1},
    {"Rectifier2Ch", "Rectifier", "Quorvelander", {"Shapers"}, 1},
    {"Effects", "Effect Panel", "_INTERNAL_", {}, 1},
    {"Wavewrapper2Ch", "Wavewrapper", "Quorvelander", {"Shapers"}, 1},
    {"TubeOscillator", "Tube Oscillator", "Quorvelander", {"Audio Generators"}, 1},
    {"PulseV2", "Pulse", "Quorvelander", {"Audio Generators"}, 2},
    {"Pulse", "Pulse", "Quorvelander", {"_OBSOLETE_"}, 2},
    {"Mixer5", "Mix 5", "Quorvelander", {"Mixers"}, 1},
    {"PolarizingMixer5", "Polarizing Mix 5", "Quorvelander", {"Mixers"}, 1},
    {"StereoMix5", "Stereo Mix 5", "Quorvelander", {"Mixers"}, 1},
    {"MiniMixer", "Mix 8", "Quorvelander", {"Mixers"}, 1},
    {"DualMixer", "Dual Mix", "Quorvelander", {"Mixers"}, 1},
    {"Level", "Level", "Quorvelander", {"Visualizers"}, 1},
    {"Compare", "Compare", "Quorvelander", {"Maths"}, 1},
    };
    // The written order is the order in which RegisterModuleCatalogue offers the rows to the
    // factory, so inserting or moving a row shifts the types after it.
    return rows;
}

namespace {
// A function-local static rather than a global: binders run while static objects are being
// constructed, and the order between source files is unspecified. The first binder to arrive
// constructs the map, so none can write to one that is not yet built.
std::unordered_map<std::string, ModuleFactory::Creator>& Bindings() {
    static std::unordered_map<std::string, ModuleFactory::Creator> bindings;
    return bindings;
}
// Kept apart from the creators but under the same keys; BindModuleClass fills both maps, and
// registration searches both by the row's type name.
std::unordered_map<std::string, ModuleFactory::VoiceBytes>& VoiceBytesBindings() {
    static std::unordered_map<std::string, ModuleFactory::VoiceBytes> bindings;
    return bindings;
}
}  // namespace

// Binding one name twice leaves the later class in place. Names are not checked against the table,
// so a name without a row just stays in the maps. Neither map is locked here, so no binding may
// overlap a run of RegisterModuleCatalogue.
bool BindModuleClass(const char* typeName, ModuleFactory::Creator creator, ModuleFactory::VoiceBytes voiceBytes) {
    // The figure first: a binding cut short leaves no creator without one, and a second run
    // overwrites what the first left.
    VoiceBytesBindings()[typeName] = voiceBytes;
    // Registration takes the presence of a creator as the sign that a class is bound. If this
    // insertion throws for a new name, the name has a figure but no creator, and its row is passed
    // over.
    Bindings()[typeName] = std::move(creator);
    // The result carries no failure: an allocation that fails leaves as an exception, which the
    // caller has to handle.
    return true;
}

void RegisterModuleCatalogue() {
    // A run that a failed allocation ends is run again by the next call (call_once), and goes on
    // from the first row it had not registered: each row is registered whole or not at all.
    static std::once_flag once;
    // Threads that arrive during the first run wait for it, and calls after a completed run return
    // at once. A class bound after that point stays unregistered even though its row is in the
    // table.
    std::call_once(once, [] {
        ModuleFactory& factory = ModuleFactory::GetInstance();
        for (const CatalogueRow& row : CatalogueRows()) {
            auto it = Bindings().find(row.typeName);
            // A row without a class is a normal case, not an error. Testing this before the lock
            // means such rows do not touch the factory at all.
            if (it == Bindings().end()) continue;
            const auto voiceBytes = VoiceBytesBindings().find(row.typeName);
            // Taken anew for each row and released at the end of the loop body, so other users of
            // the factory can get in between rows. It spans both the check and the registration;
            // with the two locked separately, another thread could register the same type in
            // between.
            kiv::ScopedLock guard(ModuleFactory::GetLock());
            // Holds for rows that a broken-off run had finished: if it failed at the tenth bound
            // row, the repeat passes the first nine here and resumes at the tenth.
            if (factory.IsRegisteredType(row.typeName)) continue;
            // The row has one display name, so it fills two arguments. The null for a missing
            // figure is only a fallback, since BindModuleClass stores the figure before the
            // creator.
            factory.RegisterModuleTypeImp(it->second, row.typeName, row.displayName, row.displayName, row.collection,
                                          row.categories, uint32_t(row.typeVersion),
                                          voiceBytes == VoiceBytesBindings().end() ? nullptr : voiceBytes->second);
        }
    });
}

}  // namespace Quorvelander
