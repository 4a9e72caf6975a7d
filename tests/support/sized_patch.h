// Patches of a chosen size for the engine's growth benchmarks and the render checks that go with
// them: repeated units of LFO -> ladder cutoff, keyboard -> Classic VCO -> ladder -> VCA <- ADSR,
// each unit's VCA into a Mix 8 that also takes the previous unit's mix, the last mix into the
// output (eight cables per six modules). A size that is not a whole number of units ends with a
// part of one, wired as far as it goes.
#pragma once

#include <string>
#include <vector>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

namespace testsupport {

// The unit's module types, in the order they are created.
inline const std::vector<std::string>& SizedPatchUnit() {
    static const std::vector<std::string> unit = {"LFO", "ClassicVCO", "LadderFilter2ChV2", "ADSRv2", "VCA2Ch", "MiniMixer"};
    return unit;
}

// Creates and wires the modules: create(type) makes one module in the patch, connect(...) wires
// it; keyboard and output are the patch's own (null when it has none).
template <class Create, class Connect>
void WireSizedPatch(size_t modules, Quorvelander::Module* keyboard, Quorvelander::Module* output, Create create,
                    Connect connect) {
    using Quorvelander::Module;
    const std::vector<std::string>& unit = SizedPatchUnit();
    Module* lastMix = nullptr;
    std::vector<Module*> m(unit.size());
    for (size_t made = 0; made < modules; made += unit.size()) {
        const size_t count = std::min(unit.size(), modules - made);
        for (size_t i = 0; i < unit.size(); ++i) m[i] = i < count ? create(unit[i]) : nullptr;
        Module *lfo = m[0], *vco = m[1], *ladder = m[2], *adsr = m[3], *vca = m[4], *mix = m[5];
        if (vco && keyboard) connect(keyboard, "outPitch", vco, "inModularPitch");
        if (ladder) connect(lfo, "outSine", ladder, "inCutoff");
        if (ladder) connect(vco, "outSaw", ladder, "inAudio1");
        if (adsr && keyboard) connect(keyboard, "outGate", adsr, "inGate");
        if (vca) connect(ladder, "outFilter24_1", vca, "inSignal1");
        if (vca) connect(adsr, "outEnvelope", vca, "inAmplitude1");
        if (mix) connect(vca, "outSignal1", mix, "inSignal1");
        if (mix && lastMix) connect(lastMix, "outMix", mix, "inSignal2");
        if (mix) lastMix = mix;
        if (ladder) ladder->SetInputValue("inCutoff", 2.0f + 0.25f * float((made / unit.size()) % 9));
        if (adsr) adsr->SetInputValue("inRelease", -3.0f);
        if (lfo) lfo->SetInputValue("inFrequency", -2.0f + 0.5f * float((made / unit.size()) % 7));
    }
    if (lastMix && output) connect(lastMix, "outMix", output, "inAudio1");
}

// The patch as text: modules of the unit (the patch's own top-rack modules not counted), one
// voice or the document's polyphony.
inline std::string BuildSizedPatch(size_t modules, bool polyphonic) {
    using namespace Quorvelander;
    RegisterModuleCatalogue();
    Document d(48000.0,
               std::string("{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = ") +
                   (polyphonic ? "true" : "false") + ", racks = {}, connections = {}}",
               nullptr, Synth::Product());
    SynthState& s = d.GetSynthState();
    size_t rack = 1, inRack = 0;
    WireSizedPatch(
        modules, d.FindTopRackModule("MpeMasterMidiToCV"), d.GetOutputModule(),
        [&](const std::string& type) {
            // Full racks refuse a panel; the next rack then takes it.
            for (;;) {
                int32_t result = 0;
                Module* made = d.CreateModule(type, int64_t(rack), -1, nullptr, &result);
                if (made || inRack == 0) return made;
                ++rack;
                inRack = 0;
            }
        },
        [&](Module* p, const char* out, Module* c, const char* in) { s.Connect(p, out, c, in); });
    return d.SerializeToString();
}

}  // namespace testsupport
