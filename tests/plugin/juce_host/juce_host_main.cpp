// An independent host for the engine libraries: JUCE's VST2 hosting loads both libraries, reads
// their names and parameters, plays a second of audio (a note into the synth, a signal through
// the effect), moves a preset from one instance to another, and exits 0 when all went as it
// should. Each failure is printed and counted.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/plugin/wired_effect_patch.h"
#include "tests/support/juce_host_checks.h"

namespace {

using namespace juce_host_checks;

void RunLibrary(juce::VSTPluginFormat& format, const juce::String& path, const juce::String& name, bool synth) {
    auto first = Load(format, path);
    if (!first) return;
    Check(first->getName() == name, "name " + first->getName() + ", expected " + name);
    Check(first->getPluginDescription().isInstrument == synth, name + ": instrument flag");
    Check(first->getTotalNumInputChannels() == (synth ? 0 : 2), name + ": inputs");
    Check(first->getTotalNumOutputChannels() == 2, name + ": outputs");
    const auto& parameters = first->getParameters();
    Check(parameters.size() == 40, name + ": " + juce::String(parameters.size()) + " parameters");
    if (parameters.size() == 40) {
        Check(parameters[0]->getName(64) == "Macro 1", name + ": first parameter " + parameters[0]->getName(64));
        Check(parameters[39]->getName(64) == "Reserved 40", name + ": last parameter");
    }
    first->prepareToPlay(kRate, kBlock);
    Check(first->getLatencySamples() == 24, name + ": latency " + juce::String(first->getLatencySamples()));
    if (synth) {
        Check(PlaySecond(*first, true) < 4.0f, name + ": output within range");
    } else {
        // A patch handed over as a chunk, the way the adapters store presets.
        const bool taken = juce::VSTPluginFormat::setChunkData(first.get(), plugintest::kWiredEffectPatch,
                                                               int(std::strlen(plugintest::kWiredEffectPatch)), false);
        Check(taken, name + ": chunk taken");
        PlaySecond(*first, false, first->getLatencySamples());
    }

    CheckStateMovesToASecondInstance(format, path, *first, synth, name, "preset");
    first->releaseResources();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plugin_juce_host SYNTH.so EFFECT.so\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VSTPluginFormat format;
    RunLibrary(format, argv[1], "Quorvelander DT-5 Synth", true);
    RunLibrary(format, argv[2], "Quorvelander DT-5 Effect", false);
    if (gFailures == 0) std::printf("JUCE host: both engine libraries passed\n");
    return gFailures == 0 ? 0 : 1;
}
