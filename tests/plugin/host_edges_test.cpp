// Host values at their edges, through the engine libraries as a host drives them: every sample
// rate a host may set, an effect given no input, bursts of MIDI far denser than an engine block
// takes at once, MIDI past the end of its block and in blocks longer than the plug-in's slices,
// and MIDI while the host's rate is refused. Where a test must see what reaches the patch, the
// plug-in object runs in this process with a module of the test's in its patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/module.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_object_rig.h"
#include "tests/plugin/plugin_test_support.h"
#include "tests/plugin/wired_effect_patch.h"

namespace {

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

const std::string kRefusal = "Hz is not supported (2000 to 768000 Hz): the output is silent until a supported rate is set.\n";

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

// Loads the synth library into the host, opens it at that rate and block size and restores the
// patch. Call through ASSERT_NO_FATAL_FAILURE.
void OpenSynthWithPatch(Vst2Host& host, double rate, int block, const std::string& patch) {
    ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(rate, block)) << host.LastError();
    ASSERT_NE(host.SetChunk(plugintest::Bytes(patch)), 0);
}

std::string VoicePatch() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(44100.0, true, 6.0f, -4.0f);
}

// Largest magnitude over frames [from, to) of every channel; infinity when any sample is not finite.
float Peak(const AudioBuffer& out, size_t from, size_t to) {
    float peak = 0.0f;
    for (const std::vector<float>& channel : out)
        for (size_t i = from; i < to && i < channel.size(); ++i) {
            if (!std::isfinite(channel[i])) return std::numeric_limits<float>::infinity();
            peak = std::max(peak, std::fabs(channel[i]));
        }
    return peak;
}

// Opened at 44.1 kHz with a playable patch, then switched off, set to the rate and on again; a
// stretch of silence, a held note, and the library closed. A rate the engine runs at plays the
// note cleanly; any other leaves silence and says so once.
TEST(HostEdges, EverySampleRateGivesSoundOrOneRefusalAndSilence) {
    struct Row {
        float rate;
        bool supported;
    };
    const Row rows[] = {
        {1.0f, false},      {1999.0f, false},  {2000.0f, true},    {8000.0f, true},
        {44100.0f, true},   {352800.0f, true}, {384000.0f, true},  {512000.0f, true},
        {514000.0f, true},  {768000.0f, true}, {768001.0f, false}, {8e6f, false},
        {0.0f, false},      {-48000.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
    };
    const std::string patch = VoicePatch();
    constexpr std::int64_t kQuiet = 4096, kFrames = 16384;
    for (const std::string* library : {&plugintest::kSynthLibrary, &plugintest::kEffectLibrary}) {
        const bool synth = library == &plugintest::kSynthLibrary;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << *library << " at " << row.rate << " Hz");
            testsupport::StderrCapture capture;
            {
                auto host = std::make_unique<Vst2Host>();
                ASSERT_TRUE(host->Load(*library)) << host->LastError();
                ASSERT_TRUE(host->Open(44100.0, 512)) << host->LastError();
                ASSERT_NE(host->SetChunk(plugintest::Bytes(synth ? patch : std::string(plugintest::kWiredEffectPatch))), 0);
                host->Suspend();
                host->Dispatch(effSetSampleRate, 0, 0, nullptr, row.rate);
                host->Resume();
                if (row.supported) {
                    EXPECT_EQ(host->Info().initialDelay, VstInt32(0.0005f * row.rate)) << "one engine block";
                }
                // The effect passes its input through; the synth plays a note after the quiet.
                const AudioBuffer input = synth ? AudioBuffer{} : plugintest::TestSignal(size_t(kFrames));
                AudioBuffer out;
                std::vector<MidiMessage> midi;
                if (synth) midi.push_back(MidiMessage::NoteOn(kQuiet, 0, 69, 100));
                ASSERT_TRUE(host->Render(input, kFrames, 512, midi, &out)) << host->LastError();
                ASSERT_EQ(out.size(), 2u);
                const float peak = Peak(out, 0, size_t(kFrames));
                EXPECT_TRUE(std::isfinite(peak));
                if (!row.supported) {
                    EXPECT_EQ(peak, 0.0f) << "a refused rate gives silence";
                } else {
                    // Below the output's hard clip: a sample at it is junk the engine made.
                    EXPECT_LT(peak, 0.99f);
                    if (synth) {
                        EXPECT_LT(Peak(out, 0, size_t(kQuiet)), 1e-6f) << "nothing sounds before the note";
                        EXPECT_GT(Peak(out, size_t(kQuiet), size_t(kFrames)), 1e-3f) << "the note sounds";
                    } else {
                        EXPECT_GT(peak, 1e-3f) << "the input comes through";
                    }
                }
                host->Close();
            }
            EXPECT_EQ(Occurrences(capture.Text(), kRefusal), row.supported ? 0u : 1u) << capture.Text();
        }
    }
}

// The host goes back to a rate the engine runs at after a refused one: the sound comes back.
TEST(HostEdges, ASupportedRateAfterARefusedOneSoundsAgain) {
    testsupport::StderrCapture capture;
    Vst2Host host;
    ASSERT_NO_FATAL_FAILURE(OpenSynthWithPatch(host, 48000.0, 512, VoicePatch()));
    AudioBuffer out;
    for (const float rate : {1999.0f, 8e6f, 96000.0f}) {
        host.Suspend();
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        host.Resume();
        ASSERT_TRUE(host.Render(AudioBuffer{}, 8192, 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out));
        if (rate == 96000.0f) {
            EXPECT_GT(Peak(out, 0, 8192), 1e-3f);
            EXPECT_EQ(host.Info().initialDelay, 48);
        } else {
            EXPECT_EQ(Peak(out, 0, 8192), 0.0f) << rate;
        }
    }
    host.Close();
    EXPECT_EQ(Occurrences(capture.Text(), kRefusal), 1u) << "one message while it stays refused: " << capture.Text();
}

// ---- an effect given no input ----

// The effect with the host's input through a delay with feedback into a reverberator, each
// channel to its own side: a tail that goes on long after its input stops.
const char kDelayReverbEffectPatch[] = R"llon({
  connections = {
    {100000001, "outAudioLeft", 100000003, "inSignal1", 0},
    {100000001, "outAudioRight", 100000003, "inSignal2", 0},
    {100000003, "outDelayedSignal1", 100000004, "inAudioLeft", 0},
    {100000003, "outDelayedSignal2", 100000004, "inAudioRight", 0},
    {100000004, "outAudioLeft", 100000002, "inAudio1", 0},
    {100000004, "outAudioRight", 100000002, "inAudio2", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000001, "Input", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output",
         {inChannelPan1 = {-5, 1, 1, 1, 1}, inChannelPan2 = {5, 1, 1, 1, 1}}, {}, {}},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "Delay2ChV2", 1, 100000003, "Delay",
         {inDelayTime = {-6, 1, 1, 1, 1}, inFeedbackAmount = {6, 1, 1, 1, 1}}, {}, {}},
        {"Module", "Reverberator", 1, 100000004, "Reverberator", {}, {}, {}},
      },
      size = 1,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

// How a host says it has no input for a block: no array, or a null first channel (the channels
// a plug-in takes are the leading non-null ones; the second one here carries signal all the same).
enum class NoInput { kNone, kNullArray, kNullFirstChannel };

constexpr VstInt32 kEffectBlock = 512;
constexpr size_t kBlocksWithInput = 8, kBlocksWithout = 24;

// The effect at 48 kHz with the patch, straight through processReplacing: a test signal for
// kBlocksWithInput host blocks, then kBlocksWithout blocks of no input given as `without` says
// (kNone: zeros in both channels). The output of every block.
AudioBuffer EffectFedThenWithout(const char* patch, NoInput without) {
    Vst2Host host;
    AudioBuffer out(2, std::vector<float>((kBlocksWithInput + kBlocksWithout) * size_t(kEffectBlock)));
    if (!host.Load(plugintest::kEffectLibrary) || !host.Open(48000.0, kEffectBlock) ||
        host.SetChunk(plugintest::Bytes(patch)) == 0) {
        ADD_FAILURE() << "the effect did not open with its patch: " << host.LastError();
        return out;
    }
    AEffect* effect = host.Effect();
    AudioBuffer signal = plugintest::TestSignal(out[0].size());
    std::vector<float> zeros(size_t(kEffectBlock), 0.0f);
    for (size_t b = 0; b < kBlocksWithInput + kBlocksWithout; ++b) {
        const size_t at = b * size_t(kEffectBlock);
        float* outputs[2] = {out[0].data() + at, out[1].data() + at};
        float* fed[2] = {signal[0].data() + at, signal[1].data() + at};
        float* silent[2] = {zeros.data(), zeros.data()};
        float* nullFirst[2] = {nullptr, signal[1].data() + at};
        float** inputs = fed;
        if (b >= kBlocksWithInput) {
            if (without == NoInput::kNone) inputs = silent;
            if (without == NoInput::kNullArray) inputs = nullptr;
            if (without == NoInput::kNullFirstChannel) inputs = nullFirst;
        }
        effect->processReplacing(effect, inputs, outputs, kEffectBlock);
    }
    host.Close();
    return out;
}

// After real input, blocks without input are silence in from the first of them: the output is
// exactly what zeros in would give, sample for sample, through a dry patch (silent once the last
// input has come out, one engine block later) and through a delay and a reverberator (whose tail
// rings on). Before, the Input modules read the last engine block of real input again for ever.
TEST(HostEdges, AnEffectGivenNoInputHearsSilence) {
    struct Row {
        const char* what;
        const char* patch;
        NoInput without;
        bool dry;   // the patch passes its input straight through
    };
    const Row rows[] = {
        {"dry, no input array", plugintest::kWiredEffectPatch, NoInput::kNullArray, true},
        {"dry, a null first channel", plugintest::kWiredEffectPatch, NoInput::kNullFirstChannel, true},
        {"delay and reverb, no input array", kDelayReverbEffectPatch, NoInput::kNullArray, false},
        {"delay and reverb, a null first channel", kDelayReverbEffectPatch, NoInput::kNullFirstChannel, false},
    };
    const size_t inputEnds = kBlocksWithInput * size_t(kEffectBlock);
    constexpr size_t kEngineBlock = 24;   // at 48 kHz
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture quiet;
        const AudioBuffer zeros = EffectFedThenWithout(row.patch, NoInput::kNone);
        const AudioBuffer none = EffectFedThenWithout(row.patch, row.without);
        ASSERT_GT(Peak(none, 0, inputEnds), 1e-2f) << "the input is heard";
        if (row.dry) {
            EXPECT_EQ(Peak(none, inputEnds + kEngineBlock, none[0].size()), 0.0f) << "silence once the input is out";
        } else {
            EXPECT_GT(Peak(zeros, none[0].size() - size_t(kEffectBlock), none[0].size()), 1e-4f) << "the tail rings on";
        }
        for (size_t c = 0; c < 2; ++c) {
            const size_t same = size_t(std::mismatch(none[c].begin(), none[c].end(), zeros[c].begin()).first -
                                       none[c].begin());
            EXPECT_EQ(same, none[c].size()) << "channel " << c << " differs from zeros in from frame " << same;
        }
    }
}

// A held note, then a burst at one frame: controller changes (or all-notes-off on every channel)
// and the note-offs. Whatever the burst's size, every note is released and the voice falls silent.
TEST(HostEdges, BurstsOfHostMidiReleaseEveryNote) {
    struct Row {
        const char* what;
        int controllers;     // controller changes on channel 1 before the note-offs
        bool allNotesOff;    // the note-offs of all 128 keys on all 16 channels, each after CC 123
    };
    const Row rows[] = {
        {"99 controller changes", 99, false},
        {"100 controller changes", 100, false},
        {"101 controller changes", 101, false},
        {"a chase of 1000 controller changes", 1000, false},
        {"all notes off on 16 channels", 0, true},
        {"a chase of 1000, then all notes off on 16 channels", 1000, true},
    };
    const std::string patch = VoicePatch();
    constexpr double kRate = 44100.0;
    constexpr std::int64_t kBurst = 22050, kFrames = 88200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture capture;
        Vst2Host host;
        ASSERT_NO_FATAL_FAILURE(OpenSynthWithPatch(host, kRate, 512, patch));
        const int keys[] = {57, 60, 64, 69};
        std::vector<MidiMessage> midi;
        for (int k : keys) midi.push_back(MidiMessage::NoteOn(0, 0, k, 100));
        // General-purpose controllers 16 to 31: no pedal among them to hold the notes.
        for (int i = 0; i < row.controllers; ++i) midi.push_back(MidiMessage::Make(kBurst, 0xB0, 16 + i % 16, i % 128));
        if (row.allNotesOff) {
            for (int channel = 0; channel < 16; ++channel) {
                midi.push_back(MidiMessage::Make(kBurst, 0xB0 | channel, 123, 0));
                for (int key = 0; key < 128; ++key) midi.push_back(MidiMessage::NoteOff(kBurst, channel, key));
            }
        } else {
            for (int k : keys) midi.push_back(MidiMessage::NoteOff(kBurst, 0, k));
        }
        AudioBuffer out;
        ASSERT_TRUE(host.Render(AudioBuffer{}, kFrames, 512, midi, &out)) << host.LastError();
        EXPECT_GT(Peak(out, size_t(kBurst) / 2, size_t(kBurst)), 1e-2f) << "the chord sounds";
        EXPECT_LT(Peak(out, size_t(kFrames) - 22050, size_t(kFrames)), 1e-4f) << "every note was released";
        host.Close();
        EXPECT_EQ(capture.Text().find("dropped"), std::string::npos) << capture.Text();
    }
}

// ---- host MIDI past the slice, past the block, in bursts and while the rate is refused ----

using plugintest::HostEventBlock;
using plugintest::HostMidi;

constexpr float kMidiRate = 48000.0f;   // engine blocks of 24 frames
const std::string kQueueFull = "More host MIDI arrived at once than fits in 4096 events: controller changes and notes were dropped.\n";

std::string VoicePatchAt48k() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(kMidiRate, true, 6.0f, -4.0f);
}

// One host MIDI event the patch received, with the number of the engine block that brought it.
struct Delivery {
    uint64_t block;
    uint32_t message;
    bool operator==(const Delivery& o) const { return block == o.block && message == o.message; }
};

class HostMidiTapDSP : public qc4::ModuleBase {
public:
    explicit HostMidiTapDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::InputMidi in;
    qc4::OutputVar idle;
};

// A module bound to the host's MIDI as the patch's own MIDI input is: it records what each
// engine block hands the patch.
class HostMidiTap : public Quorvelander::ModuleWrapper<HostMidiTapDSP>, public Quorvelander::MidiInputModule {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareCVOutput(&dsp_.idle, "outIdle"); }
    qc4::InputMidi* GetHostMidiInput() override { return &dsp_.in; }
    void Process(size_t) override {
        const uint64_t block = GetSynthState()->GetBlockCounter();
        for (size_t i = 0; i < dsp_.in.Count(); ++i) seen.push_back({block, dsp_.in[i].message});
    }
    std::vector<Delivery> seen;
};

kiv::PlugInKernel* ProductKernel() {
    kiv::PlugInKernel* kernel = CreatePlugInKernel();
    kernel->SetSupportScriptPath(std::string(QV_RESOURCES_DIR) + "/support.lua");
    return kernel;
}

// A host whose blocks are longer than the plug-in's 512-frame slices, with its MIDI in their
// upper halves: every event reaches the patch once, in the same engine block as with blocks of
// 512 (timing inside an engine block is not kept). The voices' own start differs from one
// instance to the next, so the engine blocks are compared, not the samples.
TEST(HostEdges, MidiInLongHostBlocksReachesThePatchOnceInItsEngineBlock) {
    // Frames from the start, in the upper half of their 4096-frame block; most are in the upper
    // half of their 1024-frame block too.
    std::vector<std::pair<int64_t, HostMidi>> events;
    uint8_t key = 40;
    for (int64_t block = 0; block < 4; ++block)
        for (int64_t at : {2048, 2112, 2637, 3100, 3583, 3900, 4095}) {
            events.push_back({block * 4096 + at, {0, 0x90, key, 100}});
            events.push_back({block * 4096 + at + 1500, {0, 0x80, key, 64}});
            ++key;
        }
    events.push_back({4096 + 2112, {0, 0xE0, 0, 80}});
    events.push_back({8192 + 3000, {0, 0xB0, 1, 90}});
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    constexpr int64_t kFrames = 6 * 4096;
    const std::string patch = VoicePatchAt48k();

    struct Run {
        std::vector<Delivery> deliveries;
        std::vector<float> left;
    };
    const auto render = [&](VstInt32 hostBlock) {
        Run run;
        plugintest::PlugInObjectRig rig(&ProductKernel, kMidiRate);
        const std::vector<uint8_t> bytes = plugintest::Bytes(patch);
        EXPECT_NE(rig.Dispatch(effSetChunk, 0, VstIntPtr(bytes.size()), const_cast<uint8_t*>(bytes.data())), 0);
        auto* engine = dynamic_cast<Quorvelander::Synth*>(rig.Object()->GetKernel()->GetEngine());
        if (!engine || !engine->GetRunningDocument()) {
            ADD_FAILURE() << "no running patch";
            return run;
        }
        Quorvelander::SynthState& state = engine->GetRunningDocument()->GetSynthState();
        auto* tap = static_cast<HostMidiTap*>(Quorvelander::CreateModuleVoice<HostMidiTap>(&state, nullptr));
        tap->seen.reserve(4 * events.size());
        state.InsertModule(tap);
        size_t next = 0;
        for (int64_t start = 0; start < kFrames; start += hostBlock) {
            std::vector<HostMidi> block;
            for (; next < events.size() && events[next].first < start + hostBlock; ++next) {
                block.push_back(events[next].second);
                block.back().deltaFrames = VstInt32(events[next].first - start);
            }
            if (!block.empty()) rig.SendMidi(block);
            rig.Process(hostBlock);
            run.left.insert(run.left.end(), rig.left.begin(), rig.left.end());
        }
        run.deliveries = tap->seen;
        tap->Release();   // the patch keeps its own references
        return run;
    };

    std::vector<uint32_t> sent;
    for (const auto& e : events) sent.push_back(qc4::MidiEvent::Pack(e.second.status, e.second.data1, e.second.data2));
    const Run reference = render(512);
    std::vector<uint32_t> received;
    for (const Delivery& d : reference.deliveries) received.push_back(d.message);
    EXPECT_EQ(received, sent) << "with 512-frame blocks every event arrives once, in order";
    for (const VstInt32 hostBlock : {1024, 4096}) {
        SCOPED_TRACE(testing::Message() << "host blocks of " << hostBlock);
        const Run run = render(hostBlock);
        EXPECT_EQ(run.deliveries.size(), sent.size()) << "each event once";
        EXPECT_TRUE(run.deliveries == reference.deliveries) << "each in the engine block it has with 512-frame blocks";
        float peak = 0.0f;
        for (float v : run.left) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1e-2f) << "the notes sound";
    }
}

// An event far past the end of its block (or before its start) plays at the block's last (or
// first) frame and is not held for later: the held note it releases stops at once, and notes
// every half second for ten seconds after it all sound, in host blocks as short as a host may
// choose (a list that took it again every block would be full after 4096 of them, 5.5 s). An
// offset beyond 24 bits is late too, whatever its low bits: the release of a key pressed at
// frame 10 of the same block comes after the press.
TEST(HostEdges, MidiPastItsBlockPlaysInItAndTheNotesAfterAllSound) {
    struct Row {
        const char* what;
        VstInt32 delta;
        bool controller;   // a controller change with the release
        bool pressInBlock;   // another key pressed at frame 10, released with the first
    };
    const Row rows[] = {
        {"a release 5,000,000 frames on", 5000000, false, false},
        {"a release INT_MAX frames on", INT_MAX, false, false},
        {"a release far before", -5000000, false, false},
        {"a release and a controller change 5,000,000 frames on", 5000000, true, false},
        {"a key pressed at frame 10, released 2^24 + 5 frames on", (1 << 24) + 5, false, true},
    };
    const std::string patch = VoicePatchAt48k();
    // A note every half second, held for an eighth; the gap before each is quiet (the release
    // takes well under a quarter of a second).
    constexpr int64_t kHalfSecond = 24000, kEighth = 6000, kNotes = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture capture;
        Vst2Host host;
        ASSERT_NO_FATAL_FAILURE(OpenSynthWithPatch(host, kMidiRate, 512, patch));
        AudioBuffer held;
        ASSERT_TRUE(host.Render(AudioBuffer{}, kEighth, 64, {MidiMessage::NoteOn(0, 0, 45, 100)}, &held));
        ASSERT_GT(Peak(held, 0, size_t(kEighth)), 1e-2f) << "the held note sounds";

        // The release far from the next block, which is 64 frames long; then the notes for ten
        // seconds.
        std::vector<HostMidi> farEvents;
        if (row.pressInBlock) farEvents.push_back({10, 0x90, 47, 100});
        farEvents.push_back({row.delta, 0x80, 45, 64});
        if (row.pressInBlock) farEvents.push_back({row.delta, 0x80, 47, 64});
        if (row.controller) farEvents.push_back({row.delta, 0xB0, 1, 100});
        HostEventBlock far(farEvents);
        ASSERT_EQ(host.Dispatch(effProcessEvents, 0, 0, far.Events()), 1);
        std::vector<MidiMessage> notes;
        for (int64_t n = 1; n <= kNotes; ++n) {
            notes.push_back(MidiMessage::NoteOn(n * kHalfSecond, 0, int(60 + n % 12), 100));
            notes.push_back(MidiMessage::NoteOff(n * kHalfSecond + kEighth, 0, int(60 + n % 12)));
        }
        AudioBuffer out;
        ASSERT_TRUE(host.Render(AudioBuffer{}, (kNotes + 1) * kHalfSecond, 64, notes, &out)) << host.LastError();
        for (int64_t n = 1; n <= kNotes; ++n) {
            const size_t on = size_t(n * kHalfSecond);
            EXPECT_LT(Peak(out, on - kEighth, on), 1e-4f) << "quiet before note " << n;
            EXPECT_GT(Peak(out, on, on + kEighth), 1e-2f) << "note " << n;
        }
        host.Close();
        EXPECT_EQ(capture.Text().find("dropped"), std::string::npos) << capture.Text();
    }
}

// Thousands of notes in one event block, shuffled as a host may send them: the plug-in keeps
// what fits, says once what it dropped, and every note it started is released.
TEST(HostEdges, ShuffledBurstsOfNotesLeaveNothingSounding) {
    struct Row {
        const char* what;
        int notes;
        bool releasesInNextBlock;   // the note-offs come in the block after the note-ons
    };
    const Row rows[] = {
        {"5,000 notes in one block", 5000, false},
        {"10,000 notes in one block", 10000, false},
        {"10,000 notes, released in the next block", 10000, true},
    };
    const std::string patch = VoicePatchAt48k();
    constexpr VstInt32 kBlock = 4096;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture capture;
        Vst2Host host;
        ASSERT_NO_FATAL_FAILURE(OpenSynthWithPatch(host, kMidiRate, kBlock, patch));

        std::mt19937 random{uint32_t(row.notes) + row.releasesInNextBlock};
        std::vector<HostMidi> ons, offs;
        for (int i = 0; i < row.notes; ++i) {
            const auto channel = uint8_t(random() % 16), key = uint8_t(24 + random() % 84);
            const auto a = VstInt32(random() % (kBlock - 1)), b = VstInt32(random() % (kBlock - 1));
            ons.push_back({std::min(a, b), uint8_t(0x90 | channel), key, 100});
            offs.push_back({std::max(a, b) + 1, uint8_t(0x80 | channel), key, 64});
        }
        const auto shuffle = [&](std::vector<HostMidi> v) {
            for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[random() % i]);
            return v;
        };
        AudioBuffer out, rest;
        if (row.releasesInNextBlock) {
            HostEventBlock first(shuffle(ons));
            ASSERT_EQ(host.Dispatch(effProcessEvents, 0, 0, first.Events()), 1);
            ASSERT_TRUE(host.Render(AudioBuffer{}, kBlock, kBlock, {}, &out));
            HostEventBlock second(shuffle(offs));
            ASSERT_EQ(host.Dispatch(effProcessEvents, 0, 0, second.Events()), 1);
        } else {
            std::vector<HostMidi> all = ons;
            all.insert(all.end(), offs.begin(), offs.end());
            HostEventBlock burst(shuffle(all));
            ASSERT_EQ(host.Dispatch(effProcessEvents, 0, 0, burst.Events()), 1);
        }
        ASSERT_TRUE(host.Render(AudioBuffer{}, 2 * 48000, kBlock, {}, &rest)) << host.LastError();
        if (row.releasesInNextBlock) {
            EXPECT_GT(Peak(out, size_t(kBlock) / 2, size_t(kBlock)), 1e-2f) << "the notes kept sound";
        } else {
            EXPECT_GT(Peak(rest, 0, size_t(kBlock)), 1e-2f) << "the notes kept sound";
        }
        EXPECT_LT(Peak(rest, 48000, 2 * 48000), 1e-4f) << "a second after the release every note is silent";
        host.Close();
        EXPECT_EQ(Occurrences(capture.Text(), kQueueFull), 1u) << capture.Text();
    }
}

// The host sets a rate the engine refuses while it plays, without switching the plug-in off, and
// then a rate it runs at. What lets a sound end meanwhile is kept for the accepted rate; nothing
// else is, so no note that began meanwhile sounds later. What was kept happened before the first
// accepted block: it plays at that block's start, before the block's own events, so a key
// pressed again early in it sounds on.
TEST(HostEdges, WhatEndsASoundWhileTheRateIsRefusedIsKeptForTheAcceptedRate) {
    struct Row {
        const char* what;
        std::vector<MidiMessage> before;   // at the accepted rate
        std::vector<MidiMessage> during;   // while refused
        std::vector<MidiMessage> after = {};   // at the accepted rate again
        bool soundsOn = false;                 // a note of `after` is held to the end
    };
    const Row rows[] = {
        {"a note-off", {MidiMessage::NoteOn(0, 0, 60, 100)}, {MidiMessage::NoteOff(100, 0, 60)}},
        {"a note-on of velocity 0", {MidiMessage::NoteOn(0, 0, 60, 100)}, {MidiMessage::Make(100, 0x90, 60, 0)}},
        {"the sustain pedal let go",
         {MidiMessage::NoteOn(0, 0, 60, 100), MidiMessage::Make(10, 0xB0, 64, 127), MidiMessage::NoteOff(20, 0, 60)},
         {MidiMessage::Make(100, 0xB0, 64, 0)}},
        {"all notes off", {MidiMessage::NoteOn(0, 0, 60, 100)}, {MidiMessage::Make(100, 0xB0, 123, 0)}},
        {"a note-on", {}, {MidiMessage::NoteOn(100, 0, 62, 100)}},
        {"a note-off at frame 500, the key pressed again at frame 10 of the first accepted block",
         {MidiMessage::NoteOn(0, 0, 60, 100)}, {MidiMessage::NoteOff(500, 0, 60)}, {MidiMessage::NoteOn(10, 0, 60, 100)},
         true},
    };
    const std::string patch = VoicePatchAt48k();
    constexpr int64_t kSecond = 48000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::StderrCapture capture;
        Vst2Host host;
        ASSERT_NO_FATAL_FAILURE(OpenSynthWithPatch(host, kMidiRate, 512, patch));
        AudioBuffer before, during, after;
        ASSERT_TRUE(host.Render(AudioBuffer{}, kSecond / 2, 512, row.before, &before));
        if (!row.before.empty()) {
            ASSERT_GT(Peak(before, 0, kSecond / 2), 1e-2f) << "the note sounds";
        }
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 0.0f);
        ASSERT_TRUE(host.Render(AudioBuffer{}, kSecond / 4, 512, row.during, &during));
        EXPECT_EQ(Peak(during, 0, kSecond / 4), 0.0f) << "a refused rate is silent";
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, kMidiRate);
        ASSERT_TRUE(host.Render(AudioBuffer{}, 2 * kSecond, 512, row.after, &after));
        if (row.soundsOn) {
            EXPECT_GT(Peak(after, size_t(kSecond), size_t(2 * kSecond)), 1e-2f) << "the key pressed again sounds on";
        } else {
            EXPECT_LT(Peak(after, size_t(kSecond), size_t(2 * kSecond)), 1e-4f) << "nothing sounds on";
        }
        if (row.before.empty()) {
            EXPECT_LT(Peak(after, 0, size_t(2 * kSecond)), 1e-6f) << "the note begun while refused never sounds";
        }
        host.Close();
    }
}

}  // namespace
