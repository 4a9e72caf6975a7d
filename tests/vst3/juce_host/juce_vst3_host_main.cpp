// An independent host for the VST3 bundles: JUCE's VST3 hosting loads both bundles (over the real
// engine libraries, installed for this run in a "<Program Files>" of its own), lists their
// parameters, plays a second of audio (a note into the synth, a signal through the effect),
// moves the state from one instance to another and exits 0 when all went as it should. Each
// failure is printed and counted.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/plugin/wired_effect_patch.h"
#include "tests/support/juce_host_checks.h"
#include "tests/vst3/juce_host/juce_vst3_editor_check.h"
#include "tests/vst3/vst3_test_support.h"

namespace {

using namespace juce_host_checks;

constexpr int kEngineParameters = 40;

void RunBundle(juce::VST3PluginFormat& format, const juce::String& bundle, const juce::String& name, bool synth) {
    auto first = Load(format, bundle);
    if (!first) return;
    Check(first->getName() == name, "name " + first->getName() + ", expected " + name);
    Check(first->getPluginDescription().isInstrument == synth, name + ": instrument flag");
    Check(first->getPluginDescription().manufacturerName == "Velkor Audio Works",
          name + ": vendor " + first->getPluginDescription().manufacturerName);
    Check(first->getTotalNumInputChannels() == (synth ? 0 : 2), name + ": inputs");
    Check(first->getTotalNumOutputChannels() == 2, name + ": outputs");
    const auto& parameters = first->getParameters();
    const int expected = kEngineParameters + 2080 + (synth ? 1 : 2);
    Check(parameters.size() == expected, name + ": " + juce::String(parameters.size()) + " parameters");
    if (parameters.size() == expected) {
        Check(parameters[0]->getName(64) == "Macro 1", name + ": first parameter " + parameters[0]->getName(64));
        Check(parameters[kEngineParameters + 2080]->getName(64) == "ProgramChange", name + ": program parameter");
    }
    Check((first->getBypassParameter() != nullptr) == !synth, name + ": bypass parameter");
    first->prepareToPlay(kRate, kBlock);
    // The engine's latency follows the rate when it is switched on; the plug-in tells the host,
    // which reads it again on its message thread.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (first->getLatencySamples() != 24 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    Check(first->getLatencySamples() == 24, name + ": latency " + juce::String(first->getLatencySamples()));
    if (synth) {
        Check(PlaySecond(*first, true) < 4.0f, name + ": output within range");
    } else {
        PlaySecond(*first, false);
    }

    CheckStateMovesToASecondInstance(format, bundle, *first, synth, name, "state");
    first->releaseResources();
}

}  // namespace

int main(int argc, char** argv) {
    // --editor SYNTH.vst3 SYNTH-ENGINE.so EFFECT-ENGINE.so: the synth's editor in a window of ours.
    if (argc == 5 && std::strcmp(argv[1], "--editor") == 0) {
        vst3test::ScopedProgramFiles programs(argv[3], argv[4], true);
        {
            juce::ScopedJuceInitialiser_GUI juce;
            juce::VST3PluginFormat format;
            CheckEditorPaints(format, argv[2]);
        }
        if (gFailures == 0) std::printf("JUCE VST3 host: the editor painted\n");
        return gFailures == 0 ? 0 : 1;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: vst3_juce_host SYNTH.vst3 EFFECT.vst3 SYNTH-ENGINE.so EFFECT-ENGINE.so\n"
                             "       vst3_juce_host --editor SYNTH.vst3 SYNTH-ENGINE.so EFFECT-ENGINE.so\n");
        return 2;
    }
    vst3test::ScopedProgramFiles programs(argv[3], argv[4], true);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::VST3PluginFormat format;
        RunBundle(format, argv[1], "Quorvelander DT-5 Synth", true);
        RunBundle(format, argv[2], "Quorvelander DT-5 Effect", false);
    }
    if (gFailures == 0) std::printf("JUCE VST3 host: both bundles passed\n");
    return gFailures == 0 ? 0 : 1;
}
