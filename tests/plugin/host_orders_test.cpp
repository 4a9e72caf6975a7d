// The engine libraries under hosts that call them from several threads and in their own orders:
// a rate set while resumed, switched off and on while the audio thread still processes, host
// automation before a patch load, and the dispatcher's text queries at every index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/tone_measures.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

std::string VoicePatch() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(44100.0, true, 6.0f, -4.0f);
}

// The synth's output effects that resize their lines for a new rate: the delay and the reverb.
constexpr VstInt32 kDelayOn = 20, kDelayAmount = 21, kReverbOn = 22, kReverbAmount = 23;

bool AllFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// The host sets a rate while the plug-in runs, then switches it off and on from its control
// thread while its audio thread is still processing, round after round. The engine resizes its
// lines only between slices; the audio stays finite and the host sees no fault.
TEST(HostOrders, RatesSetWhileResumedThenMainsToggledBesideTheAudioThread) {
    testsupport::StderrCapture capture;
    Vst2Host host;
    ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
    ASSERT_NE(host.SetChunk(plugintest::Bytes(VoicePatch())), 0);
    for (VstInt32 index : {kDelayOn, kReverbOn}) host.SetParameter(index, 1.0f);
    for (VstInt32 index : {kDelayAmount, kReverbAmount}) host.SetParameter(index, 0.7f);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        bool first = true;
        while (!stop.load()) {
            std::vector<MidiMessage> notes;
            if (first) notes = {MidiMessage::NoteOn(0, 0, 57, 110), MidiMessage::NoteOn(0, 0, 64, 110)};
            first = false;
            host.ProcessBlock({}, {left.data(), right.data()}, 512, notes);
            if (!AllFinite(left) || !AllFinite(right)) finite.store(false);
            blocks.fetch_add(1);
        }
    });

    const float rates[] = {96000.0f, 44100.0f, 192000.0f, 22050.0f, 48000.0f, 8000.0f, 32000.0f};
    constexpr int kRounds = 21;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts while the audio thread is in the middle of its blocks.
        const int seen = blocks.load();
        ASSERT_TRUE(testsupport::PollUntil([&] { return blocks.load() > seen; })) << "the audio thread stalled";
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, rates[round % 7]);
        host.Dispatch(effMainsChanged, 0, 0);
        host.Dispatch(effMainsChanged, 0, 1);
    }
    const int seen = blocks.load();
    ASSERT_TRUE(testsupport::PollUntil([&] { return blocks.load() > seen; }));
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
    EXPECT_EQ(host.Info().initialDelay, VstInt32(0.0005f * rates[(kRounds - 1) % 7]));
    host.Close();
    EXPECT_EQ(capture.Text().find("could not take the engine"), std::string::npos) << capture.Text();
}

// A rate the host sets while the plug-in runs is the rate of the very next block: note 69 sounds
// at 440 Hz at the new rate, not at 440 Hz times the ratio of the two rates.
TEST(HostOrders, ARateSetWhileResumedSoundsFromTheNextBlock) {
    struct Row {
        double opened;
        float set;
    };
    const Row rows[] = {{44100.0, 96000.0f}, {96000.0, 44100.0f}, {48000.0, 22050.0f}};
    const std::string patch = VoicePatch();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.opened << " Hz, then " << row.set << " Hz while resumed");
        testsupport::StderrCapture quiet;
        Vst2Host host;
        ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
        ASSERT_TRUE(host.Open(row.opened, 512)) << host.LastError();
        ASSERT_NE(host.SetChunk(plugintest::Bytes(patch)), 0);
        AudioBuffer out;
        ASSERT_TRUE(host.Render(AudioBuffer{}, 2048, 512, {}, &out));
        ASSERT_TRUE(host.IsResumed());

        host.Dispatch(effSetSampleRate, 0, 0, nullptr, row.set);
        EXPECT_EQ(host.Info().initialDelay, VstInt32(0.0005f * row.set)) << "the host is told the new delay";
        const int64_t frames = int64_t(row.set / 2.0f);   // half a second
        ASSERT_TRUE(host.Render(AudioBuffer{}, frames, 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out));
        const double right = testsupport::HannToneAmplitude(out[0], 440.0, row.set, size_t(frames / 4));
        const double scaled = 440.0 * row.set / row.opened;
        const double wrong = testsupport::HannToneAmplitude(out[0], scaled, row.set, size_t(frames / 4));
        EXPECT_GT(right, 1e-3) << "the note sounds at 440 Hz";
        EXPECT_GT(right, 30.0 * wrong) << "and not at " << scaled << " Hz";
        host.Close();
    }
}

// ---- host automation, then a patch ---------------------------------------------------------------

// The effect's "Dry/Wet Curve Bypass": a host switch over a knob of three steps (0, 1, 2).
constexpr VstInt32 kCurveBypass = 17;
const std::string kCurveInput = "inDryWetCurvePassthrough";

// The patch text with the Output module's curve knob at value, or without it (negative), which
// leaves the knob at its default.
std::string WithCurve(const std::string& patch, int value) {
    const size_t at = patch.find(kCurveInput + " = {");
    const size_t end = at == std::string::npos ? at : patch.find("},", at);
    if (end == std::string::npos) return std::string();
    std::string text = patch;
    text.replace(at, end + 2 - at, value < 0 ? "" : kCurveInput + " = {" + std::to_string(value) + ",1,1,1,1,},");
    return text;
}

// The curve knob's value in saved patch text; -1 when it is not there.
int CurveIn(const std::string& patch) {
    const size_t at = patch.find(kCurveInput + " = {");
    return at == std::string::npos ? -1 : std::atoi(patch.c_str() + at + kCurveInput.size() + 4);
}

struct AfterLoad {
    std::string state;
    float hostValue;
};

// A new effect instance; the host automates the switch to automated (unless negative), then loads
// patch; what the instance then saves and shows the host.
AfterLoad LoadAfterAutomation(const std::string& patch, float automated) {
    testsupport::StderrCapture quiet;
    Vst2Host host;
    AfterLoad seen{"", -1.0f};
    if (!host.Load(plugintest::kEffectLibrary) || !host.Open(44100.0, 512)) return seen;
    const AudioBuffer input = plugintest::TestSignal(1024);
    AudioBuffer out;
    if (automated >= 0.0f) {
        host.SetParameter(kCurveBypass, automated);
        host.Render(input, 1024, 512, {}, &out);
    }
    if (host.SetChunk(plugintest::Bytes(patch)) == 0) return seen;
    host.Render(input, 1024, 512, {}, &out);
    seen.state = plugintest::Text(host.GetChunk());
    seen.hostValue = host.GetParameter(kCurveBypass);
    host.Close();
    return seen;
}

// Whatever the host automated before, a loaded patch plays, saves and shows its own value.
TEST(HostOrders, ALoadedPatchKeepsItsValuesWhateverTheHostAutomatedBefore) {
    std::string plain;
    {
        testsupport::StderrCapture quiet;
        Vst2Host host;
        ASSERT_TRUE(host.Load(plugintest::kEffectLibrary)) << host.LastError();
        ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
        ASSERT_EQ(host.ParamName(kCurveBypass), "Dry/Wet Curve Bypass");
        plain = plugintest::Text(host.GetChunk());
        host.Close();
    }
    ASSERT_EQ(CurveIn(plain), 1) << "a new instance has the knob at its default, the middle step";
    for (const int stored : {-1, 0, 1, 2}) {
        const std::string patch = WithCurve(plain, stored);
        ASSERT_FALSE(patch.empty());
        const AfterLoad reference = LoadAfterAutomation(patch, -1.0f);
        SCOPED_TRACE(testing::Message() << "a patch with the knob " << (stored < 0 ? "at its default" : "stored at ")
                                        << (stored < 0 ? "" : std::to_string(stored)));
        ASSERT_FALSE(reference.state.empty());
        EXPECT_EQ(CurveIn(reference.state), stored < 0 ? 1 : stored);
        for (const float automated : {0.0f, 1.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "after automation to " << automated);
            const AfterLoad loaded = LoadAfterAutomation(patch, automated);
            EXPECT_EQ(CurveIn(loaded.state), CurveIn(reference.state));
            EXPECT_TRUE(loaded.state == reference.state) << "it saves another patch than a load without automation";
            EXPECT_EQ(loaded.hostValue, reference.hostValue);
        }
    }
}

// ---- text queries ---------------------------------------------------------------------------------

// Every text a host asks for through the dispatcher, at valid and invalid indexes, into a buffer
// that holds 0xCC: a terminated text, written within the length the interface gives that query.
TEST(HostOrders, EveryTextQueryWritesATerminatedTextWithinItsLength) {
    constexpr size_t kBuffer = 512;
    constexpr unsigned char kFill = 0xCC;
    for (const std::string* library : {&plugintest::kSynthLibrary, &plugintest::kEffectLibrary}) {
        SCOPED_TRACE(*library);
        testsupport::StderrCapture quiet;
        Vst2Host host;
        ASSERT_TRUE(host.Load(*library)) << host.LastError();
        ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
        const VstInt32 params = host.Info().numParams;
        ASSERT_GT(params, 0);
        struct Row {
            const char* what;
            VstInt32 opcode;
            VstInt32 index;
            VstIntPtr value;
            size_t longest;   // characters; the terminator may follow the last of them
            bool text;        // a valid request names something
        };
        const Row rows[] = {
            {"parameter name", effGetParamName, 0, 0, kVstMaxNameLen, true},
            {"last parameter name", effGetParamName, params - 1, 0, kVstMaxNameLen, true},
            {"parameter name below range", effGetParamName, -1, 0, kVstMaxNameLen, false},
            {"parameter name at count", effGetParamName, params, 0, kVstMaxNameLen, false},
            {"parameter name far out", effGetParamName, INT_MAX, 0, kVstMaxNameLen, false},
            {"parameter label", effGetParamLabel, 0, 0, kVstMaxParamStrLen, false},
            {"last parameter label", effGetParamLabel, params - 1, 0, kVstMaxParamStrLen, false},
            {"parameter label below range", effGetParamLabel, -1, 0, kVstMaxParamStrLen, false},
            {"parameter label at count", effGetParamLabel, params, 0, kVstMaxParamStrLen, false},
            {"parameter display", effGetParamDisplay, 0, 0, kVstMaxParamStrLen, true},
            {"last parameter display", effGetParamDisplay, params - 1, 0, kVstMaxParamStrLen, true},
            {"parameter display below range", effGetParamDisplay, INT_MIN, 0, kVstMaxParamStrLen, false},
            {"parameter display at count", effGetParamDisplay, params, 0, kVstMaxParamStrLen, false},
            {"program name", effGetProgramName, 0, 0, kVstMaxProgNameLen, true},
            {"program name with an index", effGetProgramName, 7, 0, kVstMaxProgNameLen, true},
            {"indexed program name", effGetProgramNameIndexed, 0, 0, kVstMaxProgNameLen, false},
            {"indexed program name at count", effGetProgramNameIndexed, 1, 0, kVstMaxProgNameLen, false},
            {"indexed program name below range", effGetProgramNameIndexed, -1, -1, kVstMaxProgNameLen, false},
            {"effect name", effGetEffectName, 0, 0, kVstMaxEffectNameLen, true},
            {"vendor", effGetVendorString, 0, 0, kVstMaxVendorStrLen, true},
            {"product", effGetProductString, 0, 0, kVstMaxProductStrLen, true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            unsigned char buffer[kBuffer];
            std::memset(buffer, kFill, kBuffer);
            host.Dispatch(row.opcode, row.index, row.value, buffer);
            const size_t end = size_t(std::find(buffer, buffer + kBuffer, 0) - buffer);
            ASSERT_LE(end, row.longest) << "no terminator within the query's length";
            for (size_t i = row.longest + 1; i < kBuffer; ++i) ASSERT_EQ(buffer[i], kFill) << "written at byte " << i;
            if (row.text) {
                EXPECT_GT(end, 0u) << "a valid query names something";
            }
        }

        // The records with texts in them: each text terminated within its field.
        auto terminated = [](const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; };
        for (const VstInt32 index : {0, params - 1, -1, params}) {
            SCOPED_TRACE(testing::Message() << "parameter properties " << index);
            VstParameterProperties p;
            std::memset(&p, kFill, sizeof p);
            host.Dispatch(effGetParameterProperties, index, 0, &p);
            EXPECT_TRUE(terminated(p.label, sizeof p.label));
            EXPECT_TRUE(terminated(p.shortLabel, sizeof p.shortLabel));
            EXPECT_TRUE(terminated(p.categoryLabel, sizeof p.categoryLabel));
        }
        const VstInt32 inputs = host.Info().numInputs, outputs = host.Info().numOutputs;
        for (const bool input : {true, false}) {
            for (const VstInt32 index : {0, (input ? inputs : outputs) - 1, -1, input ? inputs : outputs}) {
                SCOPED_TRACE(testing::Message() << (input ? "input " : "output ") << index);
                VstPinProperties pin;
                std::memset(&pin, kFill, sizeof pin);
                const VstIntPtr known = host.Dispatch(input ? effGetInputProperties : effGetOutputProperties, index, 0,
                                                      &pin);
                EXPECT_TRUE(terminated(pin.label, sizeof pin.label));
                EXPECT_TRUE(terminated(pin.shortLabel, sizeof pin.shortLabel));
                if (known) {
                    EXPECT_NE(pin.label[0], 0) << "a pin the plug-in has is named";
                }
            }
        }
        host.Close();
    }
}

}  // namespace
