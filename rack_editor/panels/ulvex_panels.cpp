/*
 * Attaches bubbles, step sizes, help pages and quick connections to the controls of the modal
 * filter and oscillator panels. The base constructor runs first and loads the definition, so
 * formatters are attached by control name afterwards. The two filter classes pass different
 * definition names to one shared constructor, which asks the module's type version whether the
 * input gain is to be set up. The oscillator gives its three tuning formatters the same three knob
 * values, so their bubbles agree on one pitch.
 */
#include "rack_editor/panels/ulvex_panels.h"

#include <initializer_list>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// Pitch knobs count in volts with one volt to the octave, so a semitone is 1/12 V and a cent
// 1/1200 V, about 0.00083 V.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;
constexpr uint32_t kFirstVersionWithInputGain = 2;

}  // namespace

UlvexFilterGUI::UlvexFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const std::string& definition)
    : UlvexGUIBase(panel, module, definition) {
    SetOnlineHelpPage("ulvex-filter");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // The null test must come first, as the version is read from the module. A version 1 module,
    // or none, skips this control.
    if (module != nullptr && module->GetTypeVersion() >= kFirstVersionWithInputGain)
        SetupBubble("inInputGain", shared.decibelsExp, nullptr, nullptr);
    SetValueIncrement("inCutoff", kSemitone, kCent);
    SetupBubble("inCutoff", shared.hertz, shared.noteTuner, nullptr);
    SetupBubble("inResonator", shared.percent10V, nullptr, nullptr);
    SetupBubble("inOutputGain", shared.decibelsExp, nullptr, nullptr);
    SetupBubble("inQ", shared.resonance, nullptr, nullptr);
}

UlvexFilterV1GUI::UlvexFilterV1GUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : UlvexFilterGUI(panel, module, "ulvex-filter-2ch") {}

UlvexFilterV2GUI::UlvexFilterV2GUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : UlvexFilterGUI(panel, module, "ulvex-filter-2ch-v2") {}

UlvexOscillatorGUI::UlvexOscillatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : UlvexGUIBase(panel, module, "ulvex-oscillator") {
    SetOnlineHelpPage("ulvex-oscillator");
    AddGateQuickConnectRules("jack:inExciterTrigOrEnv");
    AddGateQuickConnectRules("jack:inGateToDecay");
    AddVelocityQuickConnectRules("jack:inExciterVelocity:m1");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inResonator", shared.percent10V, nullptr, nullptr);
    SetupBubble("inOutputGain", shared.decibelsExp, nullptr, nullptr);
    for (const char* knob : {"inDecay", "inGateToDecayAmount", "inMaterial"})
        SetupBubble(knob, shared.knobPercentFormatter, nullptr, nullptr);
    SetupBubble("inPosition", shared.percent20V, nullptr, nullptr);
    for (const char* knob : {"inTone", "inExciterColor", "inExciterPitchToGain"})
        SetupBubble(knob, shared.percent5V, nullptr, nullptr);
    SetupBubble("inExciterFrequency", shared.hertz, nullptr, nullptr);
    for (const char* knob : {"inExciterGain", "inExciterExternalSignalGain"})
        SetupBubble(knob, shared.decibelsLin10V, shared.percent10V, nullptr);
    SetupBubble("inExciterPitchToFrequency", shared.percent10V, nullptr, nullptr);
    // Without a module the views stay empty: the hertz and note lines then show the knob's own
    // value and the ratio reads N/A.
    if (module != nullptr) {
        const Quorvelander::ModuleWordView coarse = module->ReadCVInputValue("inFrequency");
        const Quorvelander::ModuleWordView fine = module->ReadCVInputValue("inFrequencyFine");
        const Quorvelander::ModuleWordView hertz = module->ReadCVInputValue("inFrequencyHertz");
        for (SpecialFormatters::UnifiedTuning* tuning :
             std::initializer_list<SpecialFormatters::UnifiedTuning*>{&hertz_, &note_, &ratio_})
            tuning->SetValueWords(coarse, fine, hertz);
    }
    SetValueIncrement("inFrequency", kSemitone, kCent);
    SetupBubble("inFrequency", &hertz_, &note_, &ratio_);
    // The fine knob's first line is its own value in cents, 5 V making one semitone; the two lines
    // after it give the combined pitch.
    SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &hertz_, &ratio_);
    SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
}

void RegisterUlvexPanels() {
    RegisterModuleGUI<UlvexFilterV1GUI>("UlvexFilter2Ch");
    RegisterModuleGUI<UlvexFilterV2GUI>("UlvexFilter2ChV2");
    RegisterModuleGUI<UlvexOscillatorGUI>("UlvexOscillator");
}

}  // namespace QuorvelanderGUI
