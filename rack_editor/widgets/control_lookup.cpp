// Lookups and setters by name of GUIDefinitionLoader: panel code configures its controls by the
// names of the definition, and a wrong name never stops a panel (one line, then the do-nothing
// control or nothing).
#include <cstdio>

#include <juce_gui_basics/juce_gui_basics.h>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {
// Drag length of attenuverters: their fine bipolar taper needs a longer throw than a plain knob.
constexpr int kAttenuverterDragLength = 450;
// Normal and fine steps of attenuverters, per full range.
constexpr double kAttenuverterDivision = 200.0;
// Over the 10-unit range that SetupLikeAttenuverter sets, 200 divisions come to 0.05 each and
// 20000 to 0.0005.
constexpr double kAttenuverterFineDivision = 20000.0;
// The bipolar taper that is fine around 0.
constexpr int kAttenuverterTaper = 6;

// Callers count from 0 while the names count from 1: "Gain" with index 0 gives "Gain1", with index
// 7 "Gain8". The index is not range-checked; a number without a control simply fails the later
// lookup.
std::string IndexedName(const std::string& name, int index) { return name + std::to_string(index + 1); }
}  // namespace

// Keys win over ids: when one string is a key of one control and the id of another, the keyed
// control is returned. A miss gives null and prints nothing, so HasControl can probe for optional
// controls quietly.
SketchControl* GUIDefinitionLoader::FindControl(const std::string& name) const {
    auto byKey = controlsByKey.find(name);
    if (byKey != controlsByKey.end()) return byKey->second;
    auto byId = controlsById.find(name);
    if (byId != controlsById.end()) return byId->second;
    return nullptr;
}

// Still returns null on a miss, after the one line on stderr; the setters rely on that null to
// skip their call. The prefix names the public method, so the line shows which kind of call had
// the wrong name.
SketchControl* GUIDefinitionLoader::FindOrReport(const char* prefix, const std::string& name) const {
    SketchControl* control = FindControl(name);
    if (!control) std::fprintf(stderr, "%s: could not find control named %s\n", prefix, name.c_str());
    return control;
}

// Puts the do-nothing control in place of null so that callers can chain calls unchecked. To tell
// a miss from a hit, ask HasControl or compare with GetDummyControl().
SketchControl* GUIDefinitionLoader::GetControl(const std::string& name) const {
    SketchControl* control = FindOrReport("GUIDefinitionLoader::GetControl", name);
    return control ? control : GetDummyControl();
}

// A miss is reported under GetControl's prefix with the finished name, such as "Gain3" for index
// 2.
SketchControl* GUIDefinitionLoader::GetIndexedControl(const std::string& name, int index) const {
    return GetControl(IndexedName(name, index));
}

bool GUIDefinitionLoader::HasControl(const std::string& name) const { return FindControl(name) != nullptr; }

void GUIDefinitionLoader::RepaintControl(const std::string& name) const {
    // The cast is needed because repaint belongs to juce::Component; a control that is not one is
    // left alone.
    if (auto* component = dynamic_cast<juce::Component*>(GetControl(name))) component->repaint();
}

void GUIDefinitionLoader::SetRange(const std::string& name, double min, double max) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetRange", name)) control->SetRange(min, max);
}

void GUIDefinitionLoader::SetRange(const std::string& name, double min, double max, double defaultValue) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetRange", name))
        control->SetRange(min, max, defaultValue);
}

void GUIDefinitionLoader::SetValueIncrement(const std::string& name, double normal, double fine) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetValueIncrement", name))
        control->SetValueIncrement(normal, fine);
}

void GUIDefinitionLoader::SetDivision(const std::string& name, double normal, double fine) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetDivision", name))
        control->SetDivision(normal, fine);
}

void GUIDefinitionLoader::SetQuantizationStep(const std::string& name, double step) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetQuantizationStep", name))
        control->SetQuantizationStep(step);
}

void GUIDefinitionLoader::SetTaper(const std::string& name, int taper) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetTaper", name)) control->SetTaper(taper);
}

void GUIDefinitionLoader::SetupBubble(const std::string& name, const VoltFormatter* first,
                                      const VoltFormatter* second, const VoltFormatter* third) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetupBubble", name))
        control->SetupBubble(first, second, third);
}

void GUIDefinitionLoader::SetFormatter(const std::string& name, const VoltFormatter* formatter) {
    if (SketchControl* control = FindOrReport("GUIDefinitionLoader::SetFormatter", name))
        control->SetFormatter(formatter);
}

void GUIDefinitionLoader::SetupIndexedBubble(const std::string& name, int index, const VoltFormatter* first,
                                             const VoltFormatter* second, const VoltFormatter* third) {
    SketchControl* control = GetIndexedControl(name, index);
    // GetIndexedControl has already reported a miss and never signals it with null, so the miss
    // shows only as the dummy. This needs GetDummyControl() to return the same object on every
    // call.
    if (control != GetDummyControl()) control->SetupBubble(first, second, third);
}

void GUIDefinitionLoader::SetIndexedFormatter(const std::string& name, int index, const VoltFormatter* formatter) {
    SketchControl* control = GetIndexedControl(name, index);
    if (control != GetDummyControl()) control->SetFormatter(formatter);
}

void GUIDefinitionLoader::SetupLikeAttenuverter(const std::string& name) {
    // Looking the name up first makes a wrong name print one line here; without the early return
    // each of the four setters below would report it again.
    SketchControl* control = FindOrReport("GUIDefinitionLoader::SetupLikeAttenuverter", name);
    if (!control) return;
    SetRange(name, -5.0, 5.0);
    SetupBubble(name, GetSharedVoltFormatters().percent5VHighRes, nullptr, nullptr);
    SetDivision(name, kAttenuverterDivision, kAttenuverterFineDivision);
    SetTaper(name, kAttenuverterTaper);
    // Drag length exists only on KnobBase, so other kinds of control keep the settings above and
    // skip this one.
    if (auto* knob = dynamic_cast<KnobBase*>(control)) knob->SetKnobDragLength(kAttenuverterDragLength);
}

}  // namespace QuorvelanderGUI
