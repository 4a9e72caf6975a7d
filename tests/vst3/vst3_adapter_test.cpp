// The VST3 adapter over a fake engine library, driven by our own small VST3 host: what the host
// sees (class, buses, parameters, MIDI mapping, units), what reaches the engine (events with their
// offsets, parameters, bypass, channels, time info, chunks), the engine's requests to the host,
// the state in its forms, and the editor view.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "platform/vst2/kiv_vst2_abi.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "support/test_support.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;

namespace {

using Buses = std::vector<std::vector<std::vector<float>>>;   // [bus][channel][frame]

constexpr int32 kSynthN = 5;    // the fake synth's engine parameters
constexpr int32 kEffectN = 3;   // the fake effect's
constexpr int32 kMidiParameters = 2080;

struct Topology {
    const char* name;
    bool synth;
    const std::string* bundle;
    const std::string* engine;
    int32 n;
};
const Topology kSynth{"Quorvelander DT-5 Synth", true, &kSynthBundle, &kFakeSynthEngine, kSynthN};
const Topology kEffect{"Quorvelander DT-5 Effect", false, &kEffectBundle, &kFakeEffectEngine, kEffectN};

class FakeEngineAdapter : public ::testing::Test {
protected:
    // Loads the bundle and makes one initialised instance with a component handler.
    void Open(const Topology& topology) {
        topology_ = &topology;
        bundle_ = std::make_unique<Vst3Bundle>(*topology.bundle);
        ASSERT_TRUE(bundle_->Loaded()) << bundle_->Error();
        instance_ = std::make_unique<Vst3Instance>(*bundle_, &application_);
        ASSERT_EQ(instance_->InitResult(), kResultOk);
        ASSERT_NE(instance_->controller, nullptr);
        ASSERT_NE(instance_->processor, nullptr);
        instance_->controller->setComponentHandler(&handler_);
        log_ = LoadedFakeEngineLog(*topology.engine);
        ASSERT_NE(log_, nullptr);
    }
    // An output layout of the bundle's own buses (stereo) and, for the effect, its stereo input.
    Buses Outputs(int channels = 2) { return Buses{std::vector<std::vector<float>>(size_t(channels))}; }
    Buses Inputs(int channels = 2, float value = 0.0f) {
        if (topology_->synth) return {};
        return Buses{std::vector<std::vector<float>>(size_t(channels), std::vector<float>(64, value))};
    }
    std::vector<FakeMidiEvent> ProcessAndCollect(EventList* events, ParameterChanges* changes, int32 frames = 64) {
        log_->midi.clear();
        Buses in = Inputs(), out = Outputs();
        EXPECT_EQ(instance_->Process(frames, in, out, events, changes), kResultOk);
        return log_->midi;
    }
    ParameterInfo Info(int32 index) {
        ParameterInfo info{};
        EXPECT_EQ(instance_->controller->getParameterInfo(index, info), kResultOk) << index;
        return info;
    }

    ScopedProgramFiles programs_{kFakeSynthEngine, kFakeEffectEngine};
    HostApplication application_;
    ComponentHandler handler_;
    const Topology* topology_ = nullptr;
    std::unique_ptr<Vst3Bundle> bundle_;
    std::unique_ptr<Vst3Instance> instance_;
    FakeEngineLog* log_ = nullptr;
};

FakeMidiEvent Midi(int32 delta, int status, int data1, int data2, int32 flags = 0) {
    return {delta, {uint8_t(status), uint8_t(data1), uint8_t(data2)}, flags};
}

}  // namespace

namespace vst3test {
// Events print as [status data1 data2 at offset].
void PrintTo(const FakeMidiEvent& e, std::ostream* os) {
    char text[64];
    std::snprintf(text, sizeof text, "[%02X %02X %02X at %d flags %d]", e.bytes[0], e.bytes[1], e.bytes[2],
                  int(e.deltaFrames), int(e.flags));
    *os << text;
}
}  // namespace vst3test

// ---- what the host sees --------------------------------------------------------------------------

TEST_F(FakeEngineAdapter, DescribesEachBuildWithItsBusesAndParameters) {
    for (const Topology* t : {&kSynth, &kEffect}) {
        SCOPED_TRACE(t->name);
        instance_.reset();
        bundle_.reset();
        Open(*t);
        const PClassInfo2 info = bundle_->ClassInfo();
        EXPECT_STREQ(info.name, t->name);
        EXPECT_STREQ(info.subCategories, t->synth ? "Instrument" : "Fx");
        EXPECT_STREQ(info.category, "Audio Module Class");
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(info.version, "3");
        EXPECT_STREQ(info.sdkVersion, "VST 3.7.8");
        PFactoryInfo factory{};
        ASSERT_EQ(bundle_->Factory()->getFactoryInfo(&factory), kResultOk);
        EXPECT_STREQ(factory.vendor, "Velkor Audio Works");
        EXPECT_EQ(factory.flags, PFactoryInfo::kUnicode);

        // The engine knows it runs inside the product's own VST3 adapter.
        EXPECT_EQ(log_->handshakeAnswer, kiv::protocol::kHandshakeAnswer);
        EXPECT_EQ(log_->adapterKind, "VST3");
        EXPECT_EQ(log_->hostProduct, "KIV Test Host");
        EXPECT_EQ(log_->opens, 1);

        // N engine parameters, 2080 internal MIDI, ProgramChange, and Bypass in the effect only.
        const int32 n = t->n;
        EXPECT_EQ(instance_->controller->getParameterCount(), n + kMidiParameters + (t->synth ? 1 : 2));
        EXPECT_EQ(instance_->ParameterTitle(0), "Fake 0");
        EXPECT_EQ(Info(n - 1).flags, ParameterInfo::kCanAutomate);
        EXPECT_DOUBLE_EQ(Info(n - 1).defaultNormalizedValue, 0.25 * (n - 1));
        EXPECT_EQ(instance_->ParameterTitle(n), "Internal MIDI");
        EXPECT_EQ(Info(n + kMidiParameters - 1).flags, ParameterInfo::kIsReadOnly);
        const ParameterInfo program = Info(n + kMidiParameters);
        EXPECT_EQ(Narrow(program.title), "ProgramChange");
        EXPECT_EQ(program.id, ParamID(n + kMidiParameters));
        EXPECT_EQ(program.flags, 0x8000);
        EXPECT_EQ(program.stepCount, 127);   // 128 programs
        if (!t->synth) {
            const ParameterInfo bypass = Info(n + kMidiParameters + 1);
            EXPECT_EQ(Narrow(bypass.title), "Bypass");
            EXPECT_EQ(bypass.id, ParamID(n + kMidiParameters + 1));
            EXPECT_EQ(bypass.flags, 0x10001);
            EXPECT_EQ(bypass.stepCount, 1);
        }
        ParameterInfo none{};
        EXPECT_EQ(instance_->controller->getParameterInfo(n + kMidiParameters + 2, none), kResultFalse);

        // Buses: the effect has a stereo input; the synth, which takes MIDI, an event input.
        auto* component = instance_->component;
        EXPECT_EQ(component->getBusCount(kAudio, kInput), t->synth ? 0 : 1);
        EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
        EXPECT_EQ(component->getBusCount(kEvent, kInput), t->synth ? 1 : 0);
        EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
        BusInfo bus{};
        ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
        EXPECT_EQ(Narrow(bus.name), "Output");
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(bus.flags, uint32(BusInfo::kDefaultActive));
        if (t->synth) {
            ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
            EXPECT_EQ(Narrow(bus.name), "MIDI In");
            EXPECT_EQ(bus.channelCount, 16);
        } else {
            ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
            EXPECT_EQ(Narrow(bus.name), "Input");
        }
        EXPECT_EQ(instance_->processor->getLatencySamples(), t->synth ? 22u : 33u);
        EXPECT_EQ(instance_->processor->getTailSamples(), kInfiniteTail);
        EXPECT_EQ(instance_->processor->canProcessSampleSize(kSample64), kResultFalse);

        // A second initialize is refused and changes nothing.
        EXPECT_EQ(component->initialize(&application_), kResultFalse);
        EXPECT_EQ(log_->instances, 1);
    }
}

TEST_F(FakeEngineAdapter, MapsEveryMidiControllerOfEveryChannelToItsInternalParameter) {
    Open(kSynth);
    struct Row {
        int16 channel;
        CtrlNumber controller;
        bool mapped;
        ParamID id;
    };
    const Row rows[] = {
        {0, 0, true, kSynthN},
        {0, 7, true, kSynthN + 7},
        {3, 128, true, kSynthN + 3 * 130 + 128},    // channel pressure
        {15, 129, true, kSynthN + 2079},            // pitch bend of the last channel
        {16, 0, false, 0},
        {0, 130, false, 0},
        {-1, 0, false, 0},
        {0, -1, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel << " controller " << row.controller);
        ParamID id = 0xFFFFFFFF;
        // Any event bus index gives the same answer.
        for (int32 busIndex : {0, 3}) {
            EXPECT_EQ(instance_->midiMapping->getMidiControllerAssignment(busIndex, row.channel, row.controller, id),
                      row.mapped ? kResultOk : kResultFalse);
            if (row.mapped) {
                EXPECT_EQ(id, row.id);
            }
        }
    }
}

TEST_F(FakeEngineAdapter, AnswersUnitsAndProgramListsWithOneRootUnit) {
    Open(kSynth);
    UnitInfo unit{};
    ASSERT_EQ(instance_->units->getUnitCount(), 1);
    ASSERT_EQ(instance_->units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(Narrow(unit.name), "Root");
    EXPECT_EQ(unit.programListId, 1000);
    EXPECT_EQ(instance_->units->getUnitInfo(1, unit), kResultFalse);
    ProgramListInfo list{};
    ASSERT_EQ(instance_->units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 1000);
    EXPECT_EQ(Narrow(list.name), "Factory Programs");
    EXPECT_EQ(list.programCount, 1);
    UnitID byBus = -5;
    EXPECT_EQ(instance_->units->getUnitByBus(kEvent, kInput, 0, 0, byBus), kResultOk);
    EXPECT_EQ(byBus, kRootUnitId);
    EXPECT_EQ(instance_->units->getUnitByBus(kAudio, kOutput, 0, 0, byBus), kResultFalse);
    EXPECT_EQ(instance_->units->selectUnit(7), kResultOk);
    EXPECT_EQ(instance_->units->getSelectedUnit(), 7);
}

TEST_F(FakeEngineAdapter, ParameterTextsComeFromTheEngineOrFromTheAskedValue) {
    Open(kSynth);
    String128 text{};
    // The engine's text of its current value, whatever value is asked about.
    ASSERT_EQ(instance_->controller->getParamStringByValue(0, 0.9, text), kResultOk);
    EXPECT_EQ(Narrow(text), "disp");
    // No engine text: the asked value.
    ASSERT_EQ(instance_->controller->getParamStringByValue(1, 0.3, text), kResultOk);
    EXPECT_EQ(Narrow(text), "0.30");
    EXPECT_EQ(instance_->controller->getParamStringByValue(kSynthN + 5000, 0.3, text), kResultFalse);
    // Engine parameters read the engine's value; setting one reaches the engine at once.
    EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(2), 0.5);
    ASSERT_EQ(instance_->controller->setParamNormalized(2, 0.75), kResultOk);
    ASSERT_FALSE(log_->parameters.empty());
    EXPECT_EQ(log_->parameters.back().index, 2);
    EXPECT_FLOAT_EQ(log_->parameters.back().value, 0.75f);
    EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(2), 0.75);
    EXPECT_EQ(instance_->controller->setParamNormalized(kSynthN + 5000, 0.5), kResultFalse);
}

// ---- what reaches the engine -----------------------------------------------------------------------

TEST_F(FakeEngineAdapter, ANoteAndAPitchBendAtOneOffsetReachTheEngineInThatOrder) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    EventList events;
    events.NoteOn(10, 0, 60, 0.5f);
    ParameterChanges changes;
    changes.Queue(kSynthN + 129).Add(10, 1.0);   // channel 1's pitch bend
    EXPECT_EQ(ProcessAndCollect(&events, &changes),
              (std::vector<FakeMidiEvent>{Midi(10, 0x90, 0x3C, 0x40), Midi(10, 0xE0, 0x7F, 0x7F)}));
}

TEST_F(FakeEngineAdapter, TurnsNotesAndMidiParametersIntoMidiMessages) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    struct Row {
        const char* what;
        int noteChannel;        // -1: no note
        bool noteOn;
        float velocity;
        ParamID parameter;      // 0: no parameter
        double value;
        FakeMidiEvent expected;
    };
    const ParamID n = kSynthN;
    const Row rows[] = {
        {"note on, velocity 1.0", 0, true, 1.0f, 0, 0, Midi(5, 0x90, 60, 127)},
        {"note on, velocity 0.5", 2, true, 0.5f, 0, 0, Midi(5, 0x92, 60, 64)},
        {"note on above channel 16", 20, true, 0.5f, 0, 0, Midi(5, 0x9F, 60, 64)},
        {"note off", 1, false, 0.25f, 0, 0, Midi(5, 0x81, 60, 32)},
        {"pitch bend 0.5", -1, false, 0, n + 129, 0.5, Midi(7, 0xE0, 0x00, 0x40)},
        {"pitch bend 0.0", -1, false, 0, n + 129, 0.0, Midi(7, 0xE0, 0x00, 0x00)},
        {"CC 7 of channel 3", -1, false, 0, n + 2 * 130 + 7, 1.0, Midi(7, 0xB2, 7, 127)},
        {"CC 64 at 0.5", -1, false, 0, n + 64, 0.5, Midi(7, 0xB0, 64, 64)},
        {"pressure of channel 2", -1, false, 0, n + 130 + 128, 0.5, Midi(7, 0xD1, 64, 0)},
        {"program 1.0", -1, false, 0, n + 2080, 1.0, Midi(7, 0xC0, 127, 0, 1)},
        {"program 0.5", -1, false, 0, n + 2080, 0.5, Midi(7, 0xC0, 64, 0, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EventList events;
        ParameterChanges changes;
        if (row.noteChannel >= 0) {
            if (row.noteOn)
                events.NoteOn(5, int16(row.noteChannel), 60, row.velocity);
            else
                events.NoteOff(5, int16(row.noteChannel), 60, row.velocity);
        }
        if (row.parameter) changes.Queue(row.parameter).Add(7, row.value);
        EXPECT_EQ(ProcessAndCollect(&events, &changes), std::vector<FakeMidiEvent>{row.expected});
    }
}

TEST_F(FakeEngineAdapter, EventsAreOrderedByOffsetAndOnlyAQueuesLastPointCounts) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    EventList events;
    events.NoteOn(30, 0, 64, 1.0f);
    events.NoteOn(3, 0, 62, 1.0f);
    ParameterChanges changes;
    ParamValueQueue& modulation = changes.Queue(kSynthN + 1);
    modulation.Add(0, 0.0);
    modulation.Add(12, 1.0);                        // only this point counts
    changes.Queue(kSynthN + 2).Add(30, 0.5);       // same offset as the first note: after it
    changes.Queue(kSynthN + 5000).Add(1, 1.0);     // no such parameter: nothing
    changes.Queue(kSynthN + 3);                     // no points: nothing
    EXPECT_EQ(ProcessAndCollect(&events, &changes),
              (std::vector<FakeMidiEvent>{Midi(3, 0x90, 62, 127), Midi(12, 0xB0, 1, 127), Midi(30, 0x90, 64, 127),
                                          Midi(30, 0xB0, 2, 64)}));
    // A block of no samples still delivers its events, and the engine processes nothing.
    const int processed = log_->processCalls;
    EventList late;
    late.NoteOff(0, 0, 62, 0.0f);
    EXPECT_EQ(ProcessAndCollect(&late, nullptr, 0), std::vector<FakeMidiEvent>{Midi(0, 0x80, 62, 0)});
    EXPECT_EQ(log_->processCalls, processed);
}

// The engine keeps an event for the frame it names: an offset outside the block would play in a
// later block or never. Every offset the host gives, of notes and of MIDI parameters alike, is
// placed inside the block it comes with.
TEST_F(FakeEngineAdapter, HostOffsetsOutsideTheBlockArePlacedAtItsEdges) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    struct Row {
        int32 offset;
        int32 frames;
        int32 delivered;
    };
    const Row rows[] = {
        {0, 64, 0},       {63, 64, 63}, {64, 64, 63}, {1000, 64, 63}, {INT_MAX, 64, 63},
        {-1, 64, 0},      {INT_MIN, 64, 0},
        {INT_MAX, 1, 0},  {7, 0, 0},   // a block of one frame, and one of none that still delivers
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << " in " << row.frames << " frames");
        EventList events;
        events.NoteOn(row.offset, 0, 60, 1.0f);
        ParameterChanges changes;
        changes.Queue(kSynthN + 7).Add(row.offset, 1.0);   // CC 7 of channel 1
        EXPECT_EQ(ProcessAndCollect(&events, &changes, row.frames),
                  (std::vector<FakeMidiEvent>{Midi(row.delivered, 0x90, 60, 127), Midi(row.delivered, 0xB0, 7, 127)}));
    }
    // Events placed at the same last frame keep the host's order: the note starts, then ends.
    EventList late;
    late.NoteOn(600, 0, 62, 1.0f);
    late.NoteOff(INT_MAX, 0, 62, 0.0f);
    EXPECT_EQ(ProcessAndCollect(&late, nullptr, 512),
              (std::vector<FakeMidiEvent>{Midi(511, 0x90, 62, 127), Midi(511, 0x80, 62, 0)}));
}

TEST_F(FakeEngineAdapter, EngineParametersAndTheBypassChangeOncePerBlock) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    const ParamID bypass = kEffectN + kMidiParameters + 1;
    struct Row {
        ParamID id;
        double value;
        std::vector<int> bypass;       // effSetBypass values
        int parameterIndex;            // -1: no setParameter
    };
    const Row rows[] = {
        {1, 0.625, {}, 1},
        {bypass, 0.7, {1}, -1},
        {bypass, 0.5, {0}, -1},       // not above 0.5: off
        {kEffectN + 2080, 0.0, {}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "id " << row.id << " value " << row.value);
        log_->bypass.clear();
        log_->parameters.clear();
        ParameterChanges changes;
        changes.Queue(row.id).Add(40, row.value);
        ProcessAndCollect(nullptr, &changes);
        EXPECT_EQ(log_->bypass, row.bypass);
        if (row.parameterIndex >= 0) {
            ASSERT_EQ(log_->parameters.size(), 1u);
            EXPECT_EQ(log_->parameters[0].index, row.parameterIndex);
            EXPECT_FLOAT_EQ(log_->parameters[0].value, float(row.value));
        } else {
            EXPECT_TRUE(log_->parameters.empty());
        }
    }
}

TEST_F(FakeEngineAdapter, MonoBusesFoldTheEnginesStereo) {
    Open(kEffect);
    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
    struct Row {
        const char* what;
        SpeakerArrangement in, out;
        float first, second;           // host output channels (second: only for stereo)
        float engineInput[2];          // what the engine read on its two inputs
    };
    const Row rows[] = {
        {"stereo in and out", stereo, stereo, 1.0f, 0.0f, {0.3f, 0.3f}},
        {"mono out: the average of the engine's channels", stereo, mono, 0.5f, 0.0f, {0.3f, 0.3f}},
        {"mono in: the same samples on both engine inputs", mono, stereo, 1.0f, 0.0f, {0.3f, 0.3f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpeakerArrangement in = row.in, out = row.out;
        ASSERT_EQ(instance_->processor->setBusArrangements(&in, 1, &out, 1), kResultOk);
        SpeakerArrangement asked = 0;
        ASSERT_EQ(instance_->processor->getBusArrangement(kOutput, 0, asked), kResultOk);
        EXPECT_EQ(asked, row.out);
        ASSERT_TRUE(instance_->Activate(48000.0, 512));
        const int outChannels = row.out == mono ? 1 : 2;
        Buses input = Inputs(row.in == mono ? 1 : 2, 0.3f), output = Outputs(outChannels);
        ASSERT_EQ(instance_->Process(64, input, output), kResultOk);
        EXPECT_FLOAT_EQ(output[0][0][63], row.first);
        if (outChannels == 2) {
            EXPECT_FLOAT_EQ(output[0][1][63], row.second);
        }
        EXPECT_FLOAT_EQ(log_->lastInput[0], row.engineInput[0]);
        EXPECT_FLOAT_EQ(log_->lastInput[1], row.engineInput[1]);
        instance_->Deactivate();
    }
    // Stereo on a stereo bus only; mono only on bus 0; no more buses than the engine has.
    SpeakerArrangement surround = SpeakerArr::k51, two[2] = {stereo, stereo};
    EXPECT_EQ(instance_->processor->setBusArrangements(&stereo, 1, &surround, 1), kResultFalse);
    EXPECT_EQ(instance_->processor->setBusArrangements(two, 2, &stereo, 1), kResultFalse);
    EXPECT_EQ(instance_->processor->setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
}

// A refused call changes no bus: not the one checked before the refusal, not its mode, not what
// the engine gets in process().
TEST_F(FakeEngineAdapter, ARefusedArrangementLeavesEveryBusAsItWas) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = SpeakerArr::k51;
    struct Refused {
        const char* what;
        SpeakerArrangement in, out;
    };
    const Refused refusals[] = {
        {"mono in, 5.1 out", mono, surround},
        {"stereo in, 5.1 out", stereo, surround},
        {"5.1 in, mono out", surround, mono},
    };
    for (const SpeakerArrangement start : {stereo, mono}) {
        SCOPED_TRACE(start == mono ? "from mono" : "from stereo");
        SpeakerArrangement in = start, out = start;
        ASSERT_EQ(instance_->processor->setBusArrangements(&in, 1, &out, 1), kResultOk);
        const int32 channels = start == mono ? 1 : 2;
        for (const Refused& refused : refusals) {
            SCOPED_TRACE(refused.what);
            in = refused.in;
            out = refused.out;
            EXPECT_EQ(instance_->processor->setBusArrangements(&in, 1, &out, 1), kResultFalse);
            for (const BusDirection direction : {kInput, kOutput}) {
                BusInfo bus{};
                ASSERT_EQ(instance_->component->getBusInfo(kAudio, direction, 0, bus), kResultOk);
                EXPECT_EQ(bus.channelCount, channels);
                SpeakerArrangement asked = 0;
                ASSERT_EQ(instance_->processor->getBusArrangement(direction, 0, asked), kResultOk);
                EXPECT_EQ(asked, start);
            }
            // Mono out still gets the average of the engine's channels, stereo out both.
            Buses input = Inputs(channels, 0.3f), output = Outputs(channels);
            ASSERT_EQ(instance_->Process(64, input, output), kResultOk);
            EXPECT_FLOAT_EQ(output[0][0][63], start == mono ? 0.5f : 1.0f);
            EXPECT_FLOAT_EQ(log_->lastInput[1], 0.3f);
        }
    }
}

// More channels than the 16 pointers per direction: the engine gets the first 16, the host's
// other output channels silence, and nothing is written past the pointer lists.
TEST_F(FakeEngineAdapter, MoreThanSixteenHostChannelsAreCutAtSixteen) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    for (int channels : {16, 17, 24}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        Buses input = Inputs(channels, 0.25f), output = Outputs(channels);
        ASSERT_EQ(instance_->Process(64, input, output), kResultOk);
        EXPECT_FLOAT_EQ(output[0][0][0], 1.0f);
        for (int c = 16; c < channels; ++c) {
            EXPECT_FLOAT_EQ(output[0][size_t(c)][0], 0.0f) << "channel " << c;
            EXPECT_FLOAT_EQ(output[0][size_t(c)][63], 0.0f) << "channel " << c;
        }
        EXPECT_FLOAT_EQ(log_->lastInput[1], 0.25f);
    }
    // The adapter still works afterwards.
    Buses input = Inputs(), output = Outputs();
    ASSERT_EQ(instance_->Process(64, input, output), kResultOk);
    EXPECT_FLOAT_EQ(output[0][0][0], 1.0f);
    EXPECT_FLOAT_EQ(output[0][1][0], 0.0f);
}

TEST_F(FakeEngineAdapter, CountsTheMusicalPositionFromThePlaybackStart) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    ProcessContext context{};
    context.sampleRate = 48000.0;
    context.tempo = 150.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 4;
    context.projectTimeMusic = 99.0;   // the host's own position is not used
    const double quartersPerBlock = 512.0 * 150.0 / (60.0 * 48000.0);
    Buses in, out = Outputs();
    // Stopped: the position grows all the same.
    ASSERT_EQ(instance_->Process(512, in, out, nullptr, nullptr, &context), kResultOk);
    EXPECT_NEAR(log_->lastPpq, quartersPerBlock, 1e-12);
    EXPECT_EQ(log_->lastTimeFlags & (kVstPpqPosValid | kVstTransportPlaying), kVstPpqPosValid);
    context.state = ProcessContext::kPlaying;
    ASSERT_EQ(instance_->Process(512, in, out, nullptr, nullptr, &context), kResultOk);
    EXPECT_EQ(log_->lastPpq, 0.0);
    EXPECT_EQ(log_->lastTimeFlags & (kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying),
              kVstTempoValid | kVstTransportPlaying);
    for (int block = 1; block <= 3; ++block) {
        ASSERT_EQ(instance_->Process(512, in, out, nullptr, nullptr, &context), kResultOk);
        EXPECT_NEAR(log_->lastPpq, block * quartersPerBlock, 1e-12);
        EXPECT_EQ(log_->lastTimeFlags & (kVstPpqPosValid | kVstTempoValid), kVstPpqPosValid | kVstTempoValid);
    }
}

TEST_F(FakeEngineAdapter, ASteadyBlockAllocatesNothing) {
    Open(kSynth);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    EventList events;
    for (int i = 0; i < 32; ++i) events.NoteOn(511 - i * 7, 0, int16(40 + i), 0.8f);
    ParameterChanges changes;
    for (int i = 0; i < 16; ++i) changes.Queue(ParamID(kSynthN + i)).Add(i * 30, 0.5);
    Buses in, out = Outputs();
    ASSERT_EQ(instance_->Process(512, in, out, &events, &changes), kResultOk);
    // The fake engine's log grows; what counts is the adapter, so the log is made roomy first.
    log_->midi.reserve(1000);
    std::vector<float*> pointers{out[0][0].data(), out[0][1].data()};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = pointers.data();
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 512;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    testsupport::StartCountingAllocations();
    instance_->processor->process(data);
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
    EXPECT_EQ(log_->midi.size(), 2u * 48u);
}

// ---- the engine's requests ------------------------------------------------------------------------

TEST_F(FakeEngineAdapter, AutomationReachesTheHostOnlyForEngineParameters) {
    Open(kSynth);
    auto automate = FakeEngineFunction<void (*)(int32_t, float)>(kFakeSynthEngine, "qvFakeEngineAutomate");
    ASSERT_NE(automate, nullptr);
    struct Row {
        int32_t index;
        bool reported;
    };
    for (const Row& row : {Row{0, true}, Row{kSynthN - 1, true}, Row{kSynthN, false}, Row{kSynthN + 2080, false},
                           Row{-1, false}, Row{1 << 30, false}}) {
        SCOPED_TRACE(row.index);
        handler_.edits.clear();
        automate(row.index, 0.9f);
        if (row.reported) {
            ASSERT_EQ(handler_.edits.size(), 1u);
            EXPECT_EQ(handler_.edits[0].kind, 'p');
            EXPECT_EQ(handler_.edits[0].id, ParamID(row.index));
            // The engine's own value, not the float passed along.
            EXPECT_DOUBLE_EQ(handler_.edits[0].value, 0.25 * row.index);
        } else {
            EXPECT_TRUE(handler_.edits.empty());
        }
    }
}

// The engine's account of the user's edit (a drag, an undo) reaches the host as one gesture, and
// a patch it loaded as values to read again; either way the controller then reads the engine's value.
TEST_F(FakeEngineAdapter, TheEnginesEditsReachTheHostAsGesturesAndItsLoadsAsValuesToReadAgain) {
    Open(kSynth);
    auto edit = FakeEngineFunction<void (*)(int32_t, float)>(kFakeSynthEngine, "qvFakeEngineUserEdit");
    auto load = FakeEngineFunction<void (*)(int32_t, float)>(kFakeSynthEngine, "qvFakeEngineLoad");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(load, nullptr);
    struct Row {
        const char* what;
        void (*call)(int32_t, float);
        int32_t index;
        float value;
        std::vector<std::pair<char, ParamID>> told;   // kind and id (restart: its flags)
    };
    const Row rows[] = {
        {"an edit", edit, 2, 0.9f, {{'b', 2}, {'p', 2}, {'e', 2}}},
        {"a load", load, 3, 0.1f, {{'r', ParamID(kParamValuesChanged)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        handler_.edits.clear();
        row.call(row.index, row.value);
        std::vector<std::pair<char, ParamID>> told;
        for (const ComponentHandler::Edit& e : handler_.edits) {
            told.emplace_back(e.kind, e.id);
            if (e.kind == 'p') {
                EXPECT_EQ(e.value, double(row.value));
            }
        }
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(instance_->controller->getParamNormalized(ParamID(row.index)), double(row.value));
    }
}

TEST_F(FakeEngineAdapter, ActivationPassesTheRateAndSwitchesTheEngine) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(96000.0, 256));
    EXPECT_EQ(log_->sampleRates, std::vector<float>{96000.0f});
    // The engine's latency follows the rate, and the host is told to read it again.
    EXPECT_EQ(instance_->processor->getLatencySamples(), 48u);
    ASSERT_FALSE(handler_.edits.empty());
    EXPECT_EQ(handler_.edits.back().kind, 'r');
    EXPECT_EQ(handler_.edits.back().id, ParamID(kLatencyChanged));
    instance_->Deactivate();
    EXPECT_EQ(log_->mains, (std::vector<int>{1, 0}));
    ProcessSetup doubles{kRealtime, kSample64, 256, 48000.0};
    EXPECT_EQ(instance_->processor->setupProcessing(doubles), kResultFalse);
    // terminate closes the engine.
    instance_->component->terminate();
    EXPECT_EQ(log_->closes, 1);
    EXPECT_EQ(log_->mains.back(), 0);
}

// A resume the engine says failed part-way is refused to the host, which then activates again:
// that activation resumes the engine once more and is taken.
TEST_F(FakeEngineAdapter, AResumeTheEngineFailedIsRefusedAndTheNextIsTaken) {
    Open(kSynth);
    log_->resumesToFail = 1;
    EXPECT_FALSE(instance_->Activate(48000.0, 256));
    EXPECT_TRUE(instance_->Activate(48000.0, 256));
    EXPECT_EQ(log_->mains, (std::vector<int>{1, 1}));
    instance_->Deactivate();
    EXPECT_EQ(log_->mains.back(), 0);
}

// After terminate there is no engine to play, yet a host may still call process(): every output
// channel gets silence, flagged so, whatever the buffers held (the effect's own input when the
// host processes in place, or garbage), and the call succeeds so that no host drops the
// plug-in for it.
TEST_F(FakeEngineAdapter, ProcessAfterTerminateWritesSilenceOverTheHostsBuffers) {
    constexpr int32 kFrames = 64;
    for (const Topology* topology : {&kSynth, &kEffect}) {
        SCOPED_TRACE(topology->name);
        Open(*topology);
        ASSERT_TRUE(instance_->Activate(48000.0, 512));
        Buses in = Inputs(2, 0.5f), out = Outputs();
        ASSERT_EQ(instance_->Process(kFrames, in, out), kResultOk);
        instance_->Deactivate();
        ASSERT_EQ(instance_->component->terminate(), kResultOk);

        for (const float garbage : {std::numeric_limits<float>::quiet_NaN(), 1.0f}) {
            SCOPED_TRACE(garbage);
            // In place: the effect's input and output share their buffers.
            std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames, garbage));
            float* pointers[2] = {channels[0].data(), channels[1].data()};
            AudioBusBuffers output{};
            output.numChannels = 2;
            output.channelBuffers32 = pointers;
            AudioBusBuffers input = output;
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = kFrames;
            data.numOutputs = 1;
            data.outputs = &output;
            data.numInputs = topology->synth ? 0 : 1;
            data.inputs = topology->synth ? nullptr : &input;
            EXPECT_EQ(instance_->processor->process(data), kResultOk);
            for (const auto& channel : channels)
                for (const float sample : channel) ASSERT_EQ(sample, 0.0f);
            EXPECT_EQ(output.silenceFlags, 0b11u);
        }
        instance_.reset();
        bundle_.reset();
    }
}

// The engine runs at 2 kHz to 768 kHz and would refuse any other rate at activation, then stay
// silent: setupProcessing refuses it at once, says so, and the setup the host gave before stays.
TEST_F(FakeEngineAdapter, RefusesTheRatesTheEngineCannotRunAtAndKeepsTheSetupItHad) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(48000.0, 256));
    instance_->Deactivate();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double rate;
        const char* printed;   // "": accepted
    };
    const Row rows[] = {
        {0.0, "0"},
        {1.0, "1"},
        {1999.0, "1999"},
        {1999.999, "1999.999"},
        {768001.0, "768001"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        {-44100.0, "-44100"},
        {1e300, "1e+300"},
        {2000.0, ""},
        {768000.0, ""},
        {44100.0, ""},
    };
    double last = 48000.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        const bool accepted = !*row.printed;
        ProcessSetup setup{kRealtime, kSample32, 256, row.rate};
        testsupport::StderrCapture err;
        EXPECT_EQ(instance_->processor->setupProcessing(setup), accepted ? kResultOk : kResultFalse);
        EXPECT_EQ(err.Text(), accepted ? std::string()
                                       : std::string("setupProcessing: sample rate ") + row.printed +
                                             " Hz is not supported (2000 to 768000 Hz); the setup is refused.\n");
        if (accepted) last = row.rate;
        // Activation hands the engine the last rate that was accepted.
        log_->sampleRates.clear();
        ASSERT_EQ(instance_->component->setActive(true), kResultOk);
        EXPECT_EQ(log_->sampleRates, std::vector<float>{float(last)});
        instance_->Deactivate();
    }
}

TEST(Vst3AdapterWithoutEngine, InitializeReportsAnInternalErrorAndEverythingElseIsHarmless) {
    ScopedProgramFiles programs{"/nonexistent/engine.so", "/nonexistent/engine.so"};
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    HostApplication application;
    Vst3Instance instance(bundle, &application);
    EXPECT_EQ(instance.InitResult(), kInternalError);
    Buses in, out{std::vector<std::vector<float>>(2)};
    EXPECT_EQ(instance.Process(64, in, out), kResultOk);
    EXPECT_EQ(out[0][0], std::vector<float>(64, 0.0f)) << "no engine plays silence";
    EXPECT_TRUE(instance.GetState().empty());
    EXPECT_EQ(instance.SetState({'a', 'b'}), kResultFalse);
    EXPECT_EQ(instance.controller->createView(ViewType::kEditor), nullptr);
}

// ---- state ----------------------------------------------------------------------------------------

namespace {

std::vector<char> BigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A VST2 bank: "CcnK", size, fx magic, version 1, id, fx version, programs, 128 reserved bytes,
// the chunk size at 156 (possibly a lie) and the chunk.
std::vector<char> Bank(const char* fxMagic, uint32_t fxVersion, const std::string& chunk, int64_t declaredSize = -1) {
    std::vector<char> bank = {'C', 'c', 'n', 'K'};
    auto add = [&bank](const std::vector<char>& bytes) { bank.insert(bank.end(), bytes.begin(), bytes.end()); };
    add(BigEndian(uint32_t(152 + chunk.size())));
    bank.insert(bank.end(), fxMagic, fxMagic + 4);
    add(BigEndian(1));
    add(BigEndian(0x51764531));
    add(BigEndian(fxVersion));
    add(BigEndian(1));
    bank.resize(156, 0);
    add(BigEndian(uint32_t(declaredSize >= 0 ? uint64_t(declaredSize) : chunk.size())));
    bank.insert(bank.end(), chunk.begin(), chunk.end());
    return bank;
}

// The header the VST2-in-VST3 wrapper writes in front of a bank.
std::vector<char> Wrapped(uint32_t headerSize, uint32_t version, const std::vector<char>& bank) {
    std::vector<char> state = {'V', 's', 't', 'W'};
    auto add = [&state](const std::vector<char>& bytes) { state.insert(state.end(), bytes.begin(), bytes.end()); };
    add(BigEndian(headerSize));
    add(BigEndian(version));
    state.resize(8 + headerSize, 0);
    add(bank);
    return state;
}

std::vector<char> Text(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

std::vector<char> Cut(std::vector<char> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<char> Join(std::vector<char> a, const std::vector<char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(FakeEngineAdapter, ABypassedStateComesBackBypassedWithTheSameEngineChunk) {
    Open(kEffect);
    const ParamID bypass = kEffectN + kMidiParameters + 1;
    EXPECT_EQ(instance_->GetState(), Text("FAKE-CHUNK"));
    ASSERT_EQ(instance_->controller->setParamNormalized(bypass, 1.0), kResultOk);
    const std::vector<char> saved = instance_->GetState();
    EXPECT_EQ(saved, Text("FAKE-CHUNK--bypass"));

    auto second = std::make_unique<Vst3Instance>(*bundle_, &application_);
    ASSERT_EQ(second->InitResult(), kResultOk);
    EXPECT_DOUBLE_EQ(second->controller->getParamNormalized(bypass), 0.0);
    ASSERT_EQ(second->SetState(saved), kResultOk);
    EXPECT_DOUBLE_EQ(second->controller->getParamNormalized(bypass), 1.0);
    ASSERT_FALSE(log_->chunks.empty());
    EXPECT_EQ(log_->chunks.back(), "FAKE-CHUNK");
    // The engine is bypassed with the restore, not only once the host sends the parameter.
    ASSERT_FALSE(log_->bypass.empty());
    EXPECT_EQ(log_->bypass.back(), 1);
    // A state without the marker turns the bypass off again, in the engine too.
    ASSERT_EQ(second->SetState(Text("FAKE-CHUNK")), kResultOk);
    EXPECT_DOUBLE_EQ(second->controller->getParamNormalized(bypass), 0.0);
    EXPECT_EQ(log_->bypass.back(), 0);
}

// Whichever side sets the bypass (the state, the controller or a parameter change in process()),
// the other two see it: the engine switches, the controller reads it, and the next saved state
// carries it.
TEST_F(FakeEngineAdapter, TheBypassIsOneValueForStateControllerAndEngine) {
    Open(kEffect);
    ASSERT_TRUE(instance_->Activate(48000.0, 512));
    const ParamID bypass = kEffectN + kMidiParameters + 1;
    auto sendThroughProcess = [&](double value) {
        ParameterChanges changes;
        changes.Queue(bypass).Add(0, value);
        ProcessAndCollect(nullptr, &changes);
    };
    auto setOnController = [&](double value) { instance_->controller->setParamNormalized(bypass, value); };
    auto restore = [&](double value) {
        ASSERT_EQ(instance_->SetState(Text(value > 0.5 ? "FAKE-CHUNK--bypass" : "FAKE-CHUNK")), kResultOk);
    };
    struct Row {
        const char* what;
        std::function<void(double)> set;
    };
    const Row rows[] = {{"through process", sendThroughProcess}, {"on the controller", setOnController},
                        {"by a restored state", restore}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool on : {true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            log_->bypass.clear();
            row.set(on ? 1.0 : 0.0);
            EXPECT_EQ(log_->bypass, std::vector<int>{on ? 1 : 0});
            EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(bypass), on ? 1.0 : 0.0);
            EXPECT_EQ(instance_->GetState(), Text(on ? "FAKE-CHUNK--bypass" : "FAKE-CHUNK"));
        }
    }
}

TEST_F(FakeEngineAdapter, LoadsEngineChunksAndVst2BanksAndRefusesTheRest) {
    Open(kEffect);
    const std::string chunk = "patch text";
    // A wrapper whose header size runs far past the data.
    std::vector<char> lyingWrapper = Wrapped(8, 1, Bank("FBCh", 1, "x"));
    const std::vector<char> hugeHeader = BigEndian(0x7FFFFFF0u);
    std::copy(hugeHeader.begin(), hugeHeader.end(), lyingWrapper.begin() + 4);
    struct Row {
        const char* what;
        std::vector<char> state;
        tresult result;
        const char* reachesEngine;     // null: nothing
        const char* printed;
        bool bypass;
    };
    const Row rows[] = {
        {"engine chunk", Text(chunk), kResultOk, "patch text", "", false},
        {"engine chunk ending in the marker", Text(chunk + "--bypass"), kResultOk, "patch text", "", true},
        {"three bytes", Text("abc"), kResultOk, "abc", "", false},
        {"opaque bank, version 1", Bank("FBCh", 1, chunk), kResultOk, "patch text", "", false},
        {"regular bank, version 2", Bank("FxBk", 2, chunk), kResultOk, "patch text", "", false},
        {"bank and marker", Join(Bank("FBCh", 1, chunk), Text("--bypass")), kResultOk, "patch text", "", true},
        {"wrapped bank, header size 8", Wrapped(8, 1, Bank("FBCh", 1, chunk)), kResultOk, "patch text", "", false},
        {"wrapped bank, header size 20", Wrapped(20, 1, Bank("FxBk", 1, chunk)), kResultOk, "patch text", "", false},
        {"fx version 3", Bank("FBCh", 3, chunk), kResultFalse, nullptr, "Wrong fxVersion 3.\n", false},
        {"fx magic of a program", Bank("FxCk", 1, chunk), kResultFalse, nullptr, "Wrong fxMagic.\n", false},
        {"wrapper version 2", Wrapped(8, 2, Bank("FBCh", 1, chunk)), kResultFalse, nullptr, "", false},
        {"a whole VST3 preset file", Text("VST3 and the rest"), kResultFalse, nullptr,
         "Loading vst2 preset in vst3 not supported.\n", false},
        // Project files are not trusted: nothing is read past the end of the data.
        {"bank shorter than its header", Cut(Bank("FBCh", 1, chunk), 100), kResultFalse, nullptr, "Truncated fxBank.\n", false},
        {"bank cut before its chunk size", Cut(Bank("FBCh", 1, ""), 158), kResultFalse, nullptr, "Truncated fxBank.\n", false},
        {"chunk size past the end", Bank("FBCh", 1, chunk, 1000), kResultFalse, nullptr, "Truncated fxBank.\n", false},
        {"chunk size near 4 GB", Bank("FBCh", 1, chunk, 0xFFFFFFF0u), kResultFalse, nullptr, "Truncated fxBank.\n", false},
        {"wrapper header size past the end", lyingWrapper, kResultFalse, nullptr, "Truncated VstW header.\n", false},
        {"wrapper header without its version", Cut(Text("VstW\x01\x02xyz"), 6), kResultFalse, nullptr, "Truncated VstW header.\n", false},
        {"wrapped bank shorter than a bank", Wrapped(8, 1, Text("CcnK short")), kResultFalse, nullptr, "Truncated fxBank.\n", false},
        {"refused bank with the marker", Join(Bank("FBCh", 3, chunk), Text("--bypass")), kResultFalse, nullptr,
         "Wrong fxVersion 3.\n", true},
        // The engine has the last word: a chunk it cannot read is a refused state.
        {"chunk the engine refuses", Text("REFUSED patch"), kResultFalse, "REFUSED patch", "", false},
        {"chunk the engine refuses, with the marker", Text("REFUSED patch--bypass"), kResultFalse, "REFUSED patch", "",
         true},
        {"bank whose chunk the engine refuses", Bank("FBCh", 1, "REFUSED"), kResultFalse, "REFUSED", "", false},
        {"nothing but the marker", Text("--bypass"), kResultFalse, nullptr, "", true},
    };
    const ParamID bypass = kEffectN + kMidiParameters + 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The bypass starts opposite to what the state asks for, so that any change shows.
        instance_->controller->setParamNormalized(bypass, row.bypass ? 0.0 : 1.0);
        const std::vector<char> before = instance_->GetState();
        log_->chunks.clear();
        log_->bypass.clear();
        testsupport::StdoutCapture out;
        EXPECT_EQ(instance_->SetState(row.state), row.result);
        EXPECT_EQ(out.Text(), row.printed);
        if (row.reachesEngine) {
            EXPECT_EQ(log_->chunks, std::vector<std::string>{row.reachesEngine});
        } else {
            EXPECT_TRUE(log_->chunks.empty());
        }
        if (row.result == kResultOk) {
            EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(bypass), row.bypass ? 1.0 : 0.0);
            EXPECT_EQ(log_->bypass, std::vector<int>{row.bypass ? 1 : 0});
        } else {
            // A refused state changes nothing: not the bypass, not what is saved next.
            EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(bypass), row.bypass ? 0.0 : 1.0);
            EXPECT_TRUE(log_->bypass.empty());
            EXPECT_EQ(instance_->GetState(), before);
        }
    }
}

// A host may keep data of its own in the stream in front of ours and hand the stream over
// positioned after it: the state is read from there to the end, in each of its forms.
TEST_F(FakeEngineAdapter, AStateIsReadFromWhereTheHostPositionedTheStream) {
    Open(kEffect);
    const ParamID bypass = kEffectN + kMidiParameters + 1;
    const std::vector<char> hostData = Text("HOST-OWN-DATA:");
    struct Row {
        const char* what;
        std::vector<char> state;
        tresult result;
        const char* reachesEngine;   // null: nothing
        bool bypass;
    };
    const Row rows[] = {
        {"engine chunk", Text("patch text"), kResultOk, "patch text", false},
        {"engine chunk and marker", Text("patch text--bypass"), kResultOk, "patch text", true},
        {"bank", Bank("FBCh", 1, "patch text"), kResultOk, "patch text", false},
        {"wrapped bank", Wrapped(8, 1, Bank("FxBk", 2, "patch text")), kResultOk, "patch text", false},
        {"nothing after the host's data", {}, kResultFalse, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        instance_->controller->setParamNormalized(bypass, row.bypass ? 0.0 : 1.0);
        log_->chunks.clear();
        testsupport::StdoutCapture out;
        EXPECT_EQ(instance_->SetState(Join(hostData, row.state), hostData.size()), row.result);
        if (row.reachesEngine) {
            EXPECT_EQ(log_->chunks, std::vector<std::string>{row.reachesEngine});
            EXPECT_DOUBLE_EQ(instance_->controller->getParamNormalized(bypass), row.bypass ? 1.0 : 0.0);
        } else {
            EXPECT_TRUE(log_->chunks.empty());
        }
    }
}

// ---- editor view ----------------------------------------------------------------------------------

TEST_F(FakeEngineAdapter, TheViewOpensTheEnginesEditorInTheHostsWindowAndResizesOnlyOnItsRequest) {
    Open(kSynth);
    EXPECT_EQ(instance_->controller->createView("other"), nullptr);
    IPlugView* view = instance_->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    {
        testsupport::StderrCapture err;
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
        EXPECT_EQ(err.Text(), "KIV VST3 ERROR: Unsupported platform type HWND\n");
    }
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kInvalidArgument);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 400);
    EXPECT_EQ(size.getHeight(), 300);

    void* window = reinterpret_cast<void*>(uintptr_t(0x2a00007));
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
    ASSERT_EQ(view->attached(window, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(log_->editorOpen);
    EXPECT_EQ(log_->editorParent, window);
    EXPECT_EQ(view->onKeyDown('k', 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown('j', 0, 0), kResultFalse);

    // The host may not resize on its own; the engine's request goes through the frame.
    ViewRect bigger(0, 0, 800, 600);
    EXPECT_EQ(view->onSize(&bigger), kResultFalse);
    auto sizeWindow = FakeEngineFunction<intptr_t (*)(int32_t, int32_t)>(kFakeSynthEngine, "qvFakeEngineSizeWindow");
    ASSERT_NE(sizeWindow, nullptr);
    EXPECT_EQ(sizeWindow(640, 480), 0) << "no frame yet";
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    EXPECT_EQ(sizeWindow(640, 480), 1);
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(frame.requests[0].getWidth(), 640);
    EXPECT_EQ(frame.requests[0].getHeight(), 480);
    frame.agree = false;
    EXPECT_EQ(sizeWindow(320, 200), 0);
    EXPECT_EQ(view->onSize(&bigger), kResultFalse);

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(log_->editorOpen);
    view->setFrame(nullptr);
    view->release();
    EXPECT_EQ(sizeWindow(640, 480), 0) << "the view is gone";
}
