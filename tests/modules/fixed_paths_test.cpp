// Links that every patch relies on and that only a whole patch in the engine shows: the Output
// module's gain and limiter switch reach the output VCA and limiter, the host's tempo through
// the Master Clock sets the output delay's time, patches saved under the catalogue's former type
// names load, and so do patches that name the Glide's ports by their former names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/midi_event_list.h"
#include "core/module.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 22;   // the engine's block at 44.1 kHz

constexpr long kKeyboardId = 100000001;
constexpr long kOutputId = 100000002;
constexpr long kSynthModeId = 100000003;
constexpr long kEffectsId = 100000004;
constexpr long kMacrosId = 100000005;
constexpr long kClockId = 100000006;
constexpr long kSourceId = 100000010;
constexpr long kGlideId = 100000020;

// A module record of the patch layout: type, type version, id, name, CV input values.
std::string ModuleRecord(const std::string& type, int version, long id, const std::string& cvInputs = "",
                         const std::string& name = "") {
    return "{\"Module\", \"" + type + "\", " + std::to_string(version) + ", " + std::to_string(id) + ", \"" +
           (name.empty() ? type : name) + "\", {" + cvInputs + "}, {}, {}}";
}
// A CV input's saved value, its modulation amounts as a new input has them.
std::string Knob(const std::string& name, double value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s = {%.9g,1,1,1,1},", name.c_str(), value);
    return text;
}
std::string Wire(long producer, const std::string& output, long consumer, const std::string& input) {
    return "{" + std::to_string(producer) + ", \"" + output + "\", " + std::to_string(consumer) + ", \"" + input +
           "\", 0},";
}
// A patch with the given fixed modules in the top rack and the others in a rack of their own.
std::string Patch(const std::string& top, const std::string& rest, const std::string& connections,
                  const std::string& effects = "") {
    return "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, connections = {" + connections +
           "}, racks = {{size = 0, contents = {" + top + "}}, {size = 1, contents = {" + rest + "}}}" +
           (effects.empty() ? "" : ", effects = {" + effects + "}") + "}";
}

// The top rack's fixed modules, with the given CV input values for the Output module and the
// Effect Panel. All of them, so that the document makes none with an id of its own choice.
std::string FixedModules(const std::string& outputKnobs = "", const std::string& effectsKnobs = "",
                         const std::string& keyboardType = "MpeMasterMidiToCV") {
    return ModuleRecord(keyboardType, 2, kKeyboardId, "", "Keyboard") + "," +
           ModuleRecord("SynthMode", 1, kSynthModeId, "", "Synth Mode") + "," +
           ModuleRecord("StereoAudioOut", 3, kOutputId, outputKnobs, "Output") + "," +
           ModuleRecord("Effects", 1, kEffectsId, effectsKnobs, "Effect Panel") + "," +
           ModuleRecord("Macros4Small", 1, kMacrosId, "", "Macros 4") + "," +
           ModuleRecord("MasterClock", 1, kClockId, "", "Master Clock");
}

// The engine with one patch loaded as a host loads it, run in blocks of the engine's size.
struct PatchEngine {
    explicit PatchEngine(const std::string& text) {
        testsupport::StderrCapture quiet;
        RegisterModuleCatalogue();
        engine.reset(new Synth);
        engine->Initialize(kRate);
        std::string copy = text, message;
        loaded = engine->DoSpecialRequest(2400, &copy, &message) == 1;
        for (const Document::Message& m : Doc()->GetMessages()) messages += m.text + "\n";
        messages += message;
    }
    ~PatchEngine() { engine->Shutdown(); }
    Document* Doc() const { return engine->GetRunningDocument(); }

    // The host's left channel for the next frames (whole blocks); a note-on at the first frame
    // when key is not 0.
    std::vector<float> Run(size_t frames, uint8_t key = 0) {
        std::vector<float> left;
        float l[kBlock], r[kBlock];
        float* outs[2] = {l, r};
        for (size_t done = 0; done < frames; done += kBlock) {
            MidiEventList events;
            if (key && done == 0) events.Add(0, 0x90, key, 100, 0, 0.0f);
            engine->Process(key && done == 0 ? &events : nullptr, 0, nullptr, outs, kBlock, 0, 2, &time);
            left.insert(left.end(), l, l + kBlock);
        }
        return left;
    }

    std::unique_ptr<Synth> engine;
    bool loaded = false;
    std::string messages;   // the document's messages and the load's, one a line
    KivTimeInfo time;       // what the host says of its transport
};

// Host level of a constant patch voltage into channel 1 of the Output module, centred: channel
// gain and master gain are linear around 5 (unity), the centre pan takes 3 dB, and the host sees
// patch levels divided by 25.
double HostLevel(double volts, double gain, double channelGain) {
    return volts * (gain / 5.0) * (channelGain / 5.0) * std::sqrt(0.5) / 25.0;
}

// --- The Output module's controls and the output VCA and limiter ---------------------------

// The Output module passes its master gain and limiter switch on; the output VCA after the
// effects applies the gain and the limiter at the very end follows the switch. A voltage source
// into channel 1 shows both at the host.
TEST(FixedPaths, TheOutputModulesGainAndLimiterSwitchReachTheOutputVcaAndLimiter) {
    const double kLimited = std::sqrt(0.5);   // the limiter holds 3 dB below host full scale
    struct Row {
        const char* what;
        double volts, gain, limiter, channelGain;
        double expected, tolerance;
    };
    const Row rows[] = {
        {"gain 0 silences", 2, 0, 0, 5, 0.0, 0.0},
        {"gain 2.5 halves", 2, 2.5, 0, 5, HostLevel(2, 2.5, 5), 1e-6},
        {"gain 5 is unity", 2, 5, 0, 5, HostLevel(2, 5, 5), 1e-6},
        {"gain 10 doubles", 2, 10, 0, 5, HostLevel(2, 10, 5), 1e-6},
        {"gain 20 is four times", 2, 20, 0, 5, HostLevel(2, 20, 5), 1e-6},
        {"limiter on, below its threshold: untouched", 2, 5, 10, 20, HostLevel(2, 5, 20), 1e-6},
        {"limiter on, loud: held", 10, 5, 10, 20, kLimited, 0.01},
        {"limiter off, loud: passes", 10, 5, 0, 20, HostLevel(10, 5, 20), 1e-5},
        {"limiter on, loud but turned down before it: untouched", 10, 2.5, 10, 20, HostLevel(10, 2.5, 20), 1e-5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PatchEngine patch(Patch(FixedModules(Knob("inGain", row.gain) + Knob("inLimiterPassthrough", row.limiter) +
                                             Knob("inChannelGain1", row.channelGain)),
                                ModuleRecord("Voltage4", 1, kSourceId, Knob("inValue1", row.volts)),
                                Wire(kSourceId, "outValueUni1", kOutputId, "inAudio1")));
        ASSERT_TRUE(patch.loaded) << patch.messages;
        EXPECT_EQ(patch.messages, "");
        // A second for the ramps and the limiter's envelope to settle.
        const std::vector<float> left = patch.Run(size_t(kRate));
        EXPECT_NEAR(left.back(), row.expected, row.tolerance);
        EXPECT_NEAR(left[left.size() - kBlock * 100], left.back(), 1e-6) << "not settled";
    }
}

// --- The host's tempo and the output delay ------------------------------------------------------

// The output delay's time is its knob, in octaves of a second, less the Master Clock's tempo (in
// octaves of a beat per second), which in a plug-in follows the host. So the knob sets a note
// length and the delay keeps it at every tempo: the echo of a gate comes that many seconds later.
TEST(FixedPaths, TheHostsTempoThroughTheMasterClockSetsTheOutputDelaysTime) {
    struct Row {
        double bpm;
        double delayKnob;
        double seconds;
    };
    const Row rows[] = {
        {60, -1, 0.5}, {120, -1, 0.25}, {150, -1, 0.2}, {120, -2, 0.125}, {90, 0, 2.0 / 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bpm) + " BPM, delay knob " + std::to_string(row.delayKnob));
        // The Keyboard's gate into the Output module, the delay switched on at full wet level
        // from the Effect Panel, no feedback, no limiter: the echo doubles the gate's level.
        const std::string top =
            FixedModules(Knob("inLimiterPassthrough", 0), Knob("inDelayOn", 10) + Knob("inDelayAmount", 10));
        const std::string delay =
            ModuleRecord("OutputEffectDelay", 1, 90000000, Knob("inDelay", row.delayKnob) + Knob("inFeedback", 0)) + ",";
        PatchEngine patch(Patch(top, "", Wire(kKeyboardId, "outGate", kOutputId, "inAudio1"), delay));
        ASSERT_TRUE(patch.loaded) << patch.messages;
        EXPECT_EQ(patch.messages, "");
        patch.time.tempo = row.bpm;
        patch.Run(kBlock * 100);
        const std::vector<float> left = patch.Run(size_t(kRate * (row.seconds + 0.1)), 69);
        // Where the gate arrives, and where its echo lifts the level half way to twice the gate's.
        const double gate = HostLevel(10, 5, 5);
        size_t onset = 0, echo = 0;
        while (onset < left.size() && left[onset] < 0.5 * gate) ++onset;
        while (echo < left.size() && left[echo] < 1.5 * gate) ++echo;
        ASSERT_LT(echo, left.size()) << "no echo";
        EXPECT_NEAR(double(echo - onset), row.seconds * kRate, 1.5);
    }
}

// --- Former type names ----------------------------------------------------------------------

// Patches written before types were renamed name them by 25 former names. Such a patch loads
// as the one written with the current names: the same modules, saved again under the current
// names, and the Keyboard under its former name is still the Keyboard that host notes reach.
TEST(FixedPaths, APatchSavedUnderTheFormerTypeNamesLoadsAsUnderTheCurrentOnes) {
    struct Row {
        const char* former;
        const char* current;
    };
    const Row rows[] = {
        {"TwoChannelLadderFilter", "LadderFilter2Ch"}, {"TwoChannelUlvexFilter", "UlvexFilter2Ch"},
        {"TwoChannelMixer5", "StereoMix5"},           {"Mixer5_2Ch", "StereoMix5"},
        {"TwoChannelSVF", "SVF2Ch"},                  {"MicroLP", "MicroLP2Ch"},
        {"MicroHP", "MicroHP2Ch"},                    {"MicroBP", "MicroBP2Ch"},
        {"MicroAP", "MicroAP2Ch"},                    {"MicroBC", "MicroNotch2Ch"},
        {"MicroBC2Ch", "MicroNotch2Ch"},              {"EqBand", "EqFilter2Ch"},
        {"EqBand2Ch", "EqFilter2Ch"},                 {"Saturator", "Saturator2Ch"},
        {"Crusher", "Crusher2Ch"},                    {"Crossfader", "Crossfader2Ch"},
        {"SVF", "SVF2Ch"},                            {"LadderFilter", "LadderFilter2Ch"},
        {"UlvexFilter", "UlvexFilter2Ch"},            {"ThreeBandSplitter", "ThreeBandSplitter2Ch"},
        {"AudioDelay", "Delay2Ch"},                   {"DualAudioDelay", "Delay2Ch"},
        {"VCA", "VCA2Ch"},                            {"DualVCA", "VCA2Ch"},
        {"MasterMidiToCV", "MpeMasterMidiToCV"},
    };
    std::map<std::string, int> versions;
    for (const CatalogueRow& row : CatalogueRows()) versions[row.typeName] = row.typeVersion;

    // One module of each row (the Keyboard in the top rack), the Keyboard's gate to the Output.
    auto patchText = [&](bool former) {
        std::string rest;
        long id = 100000100;
        for (const Row& row : rows)
            if (std::string(row.current) != "MpeMasterMidiToCV")
                rest += ModuleRecord(former ? row.former : row.current, 1, id++, "", row.former) + ",";
        return Patch(FixedModules("", "", former ? "MasterMidiToCV" : "MpeMasterMidiToCV"), rest,
                     Wire(kKeyboardId, "outGate", kOutputId, "inAudio1"));
    };
    PatchEngine current(patchText(false));
    PatchEngine former(patchText(true));
    ASSERT_TRUE(current.loaded) << current.messages;
    ASSERT_TRUE(former.loaded) << former.messages;
    EXPECT_EQ(former.messages, current.messages);

    long id = 100000100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.former);
        const bool keyboard = std::string(row.current) == "MpeMasterMidiToCV";
        Module* m = former.Doc()->FindModuleById(keyboard ? kKeyboardId : id++);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetTypeName(), row.current);
        EXPECT_EQ(int(m->GetTypeVersion()), versions.at(row.current));
        if (keyboard) {
            EXPECT_EQ(former.Doc()->FindTopRackModule("MpeMasterMidiToCV"), m);
        }
    }
    EXPECT_EQ(former.Doc()->SerializeToString(), current.Doc()->SerializeToString());

    // A host note reaches the Keyboard loaded under its former name: its gate sounds.
    const std::vector<float> left = former.Run(size_t(kRate / 2), 69);
    EXPECT_NEAR(left.back(), HostLevel(10, 5, 5), 1e-6);
}

// --- The Glide's former port names -------------------------------------------------------------

// The Glide's pitch ports were "inSignal" and "outSignal". A patch that names them so, in a
// wire or in a saved value, loads onto "inPitch" and "outPitch": it says nothing, saves under the
// current names and plays as the patch written with them.
TEST(FixedPaths, TheGlidesFormerPortNamesLoadOntoItsPitchPorts) {
    struct Row {
        const char* what;
        const char* knob;     // the pitch input's saved value under this name
        const char* input;    // the Keyboard's pitch wired to this input; "" for no wire
        const char* output;   // this output wired to the Output module
        double pitch;         // what the Glide gives in the end
    };
    const Row rows[] = {
        {"saved value", "inSignal", "", "outPitch", 0.5},
        {"input wire", "inPitch", "inSignal", "outPitch", 0.75},
        {"output wire", "inPitch", "", "outSignal", 0.5},
        {"every one", "inSignal", "inSignal", "outSignal", 0.75},
    };
    auto patchText = [](const Row& row, bool former) {
        auto name = [former](const char* formerName, const char* current) {
            return std::string(former ? formerName : current);
        };
        std::string wires = Wire(kGlideId, name(row.output, "outPitch"), kOutputId, "inAudio1");
        if (*row.input) wires += Wire(kKeyboardId, "outPitch", kGlideId, name(row.input, "inPitch"));
        return Patch(FixedModules(Knob("inLimiterPassthrough", 0)), ModuleRecord("Portamento", 1, kGlideId, Knob(name(row.knob, "inPitch"), 0.5)), wires);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PatchEngine current(patchText(row, false));
        PatchEngine former(patchText(row, true));
        ASSERT_TRUE(former.loaded) << former.messages;
        EXPECT_EQ(former.messages, "");
        EXPECT_EQ(former.Doc()->SerializeToString(), current.Doc()->SerializeToString());
        // A note (A4, 0.75 V) for the wired Keyboard, then a second to glide there.
        const std::vector<float> heard = former.Run(size_t(kRate), 69);
        const std::vector<float> twin = current.Run(size_t(kRate), 69);
        Module* glide = former.Doc()->FindModuleById(kGlideId);
        ASSERT_NE(glide, nullptr);
        EXPECT_NEAR(*glide->GetCVOutputValuePtr("outPitch"), row.pitch, 1e-5);
        EXPECT_NEAR(heard.back(), HostLevel(row.pitch, 5, 5), 1e-6);
        EXPECT_EQ(heard, twin);
    }
}

}  // namespace
