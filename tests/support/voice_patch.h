// The playable voice used by the end-to-end tests and benchmarks: Keyboard -> Classic VCO ->
// Ladder filter -> VCA <- ADSR -> Output, as patch text.
#pragma once

#include <string>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"

namespace testsupport {

// Builds the patch in a Document that lives only for this call, so the caller gets text and no
// live modules. The cutoff and release values go to the module inputs unconverted, in whatever
// unit those inputs take.
inline std::string BuildVoicePatch(double rate, bool polyphonic, float cutoff, float release) {
    using namespace Quorvelander;
    // Comes before the document is made, because the modules below are asked for by type name.
    RegisterModuleCatalogue();
    Document d(rate,
               std::string("{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = ") +
                   (polyphonic ? "true" : "false") + ", racks = {}, connections = {}}",
               nullptr, Synth::Product());
    SynthState& s = d.GetSynthState();
    // The keyboard is looked up, not created: the document already has it in its top rack although
    // the text above lists no racks.
    Module* keyboard = d.FindTopRackModule("MpeMasterMidiToCV");
    Module* vco = d.CreateModule("ClassicVCO", 1, -1, nullptr, nullptr);
    Module* ladder = d.CreateModule("LadderFilter2ChV2", 1, -1, nullptr, nullptr);
    Module* vca = d.CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
    Module* adsr = d.CreateModule("ADSRv2", 2, -1, nullptr, nullptr);
    // Each call names the source and its output first, then the destination and its input.
    s.Connect(keyboard, "outPitch", vco, "inModularPitch");
    s.Connect(vco, "outSaw", ladder, "inAudio1");
    s.Connect(ladder, "outFilter24_1", vca, "inSignal1");
    s.Connect(adsr, "outEnvelope", vca, "inAmplitude1");
    s.Connect(keyboard, "outGate", adsr, "inGate");
    s.Connect(vca, "outSignal1", d.GetOutputModule(), "inAudio1");
    ladder->SetInputValue("inCutoff", cutoff);
    adsr->SetInputValue("inAttack", -8.0f);
    adsr->SetInputValue("inDecay", -6.0f);
    adsr->SetInputValue("inSustain", 10.0f);
    adsr->SetInputValue("inRelease", release);
    return d.SerializeToString();
}

}  // namespace testsupport
