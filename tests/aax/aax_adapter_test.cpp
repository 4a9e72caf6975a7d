// The AAX libraries over the fake engine libraries, driven by our own small AAX host: what reaches
// the engine (channels in mono and stereo, blocks of any length, MIDI at its offsets, time info,
// chunks, parameters), what the host sees (parameters, chunks and their refusals, bypass, the
// GUI), and the engine's requests to its host.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>

#include "support/comma_locale.h"
#include "support/library_symbols.h"
#include "support/test_support.h"
#include "tests/aax/aax_test_support.h"
#include "tests/aax/host/aax_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace aaxtest;
using vst3test::FakeEngineLog;
using vst3test::FakeMidiEvent;

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 44100.0;
constexpr int kFold = 4096;

struct Build {
    const char* name;
    const std::string* library;
    const std::string* engine;
    bool synth;
};
const Build kSynth{"synth", &kSynthLibrary, &vst3test::kFakeSynthEngine, true};
const Build kEffect{"effect", &kEffectLibrary, &vst3test::kFakeEffectEngine, false};

class FakeEngineAax : public ::testing::Test {
protected:
    // Loads the build's library and makes one initialized instance of a configuration.
    void Open(const Build& build, AAX_CTypeID plugInID = kStereoID, double rate = kRate) {
        build_ = &build;
        library_ = std::make_unique<AaxLibrary>(*build.library);
        ASSERT_TRUE(library_->Loaded()) << library_->Error();
        const AAX_EStemFormat stem = plugInID == kMonoID ? AAX_eStemFormat_Mono : AAX_eStemFormat_Stereo;
        instance_ = std::make_unique<AaxInstance>(*library_, plugInID, rate, build.synth ? AAX_eStemFormat_None : stem, stem);
        ASSERT_TRUE(instance_->Made());
        ASSERT_EQ(instance_->InitResult(), AAX_SUCCESS);
        log_ = vst3test::LoadedFakeEngineLog(*build.engine);
        ASSERT_NE(log_, nullptr);
    }
    // Inputs of the configuration, every sample `value` (none for the synth).
    Channels Inputs(int32_t frames, float value) {
        if (build_->synth) return {};
        const int n = AAX_STEM_FORMAT_CHANNEL_COUNT(instance_->controller.input);
        return Channels(size_t(n), std::vector<float>(size_t(frames), value));
    }
    void TearDown() override {
        instance_.reset();
        library_.reset();
    }

    vst3test::ScopedProgramFiles programs_{vst3test::kFakeSynthEngine, vst3test::kFakeEffectEngine};
    const Build* build_ = nullptr;
    std::unique_ptr<AaxLibrary> library_;
    std::unique_ptr<AaxInstance> instance_;
    FakeEngineLog* log_ = nullptr;
};

}  // namespace

// Only the seven entry points go out, and only the C and C++ runtimes come in, every name under
// its version: a host's own copies of common libraries cannot serve a call.
TEST(AaxLibraryExports, OnlyTheSevenEntryPointsGoOutAndOnlyTheVersionedRuntimeComesIn) {
    for (const std::string* library : {&kSynthLibrary, &kEffectLibrary}) {
        SCOPED_TRACE(*library);
        EXPECT_EQ(testsupport::ExportedNames(*library),
                  (std::set<std::string>{"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory",
                                         "ACFCanUnloadNow", "ACFStartup", "ACFShutdown", "ACFGetSDKVersion"}));
        const std::vector<std::string> needed = testsupport::NeededLibraries(*library);
        EXPECT_FALSE(needed.empty());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)   // their runtimes join, unversioned
        const std::set<std::string> runtime = {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"};
        for (const std::string& name : needed) EXPECT_TRUE(runtime.count(name)) << name;
        EXPECT_EQ(testsupport::UnversionedUndefinedNames(*library), std::vector<std::string>{});
#endif
    }
}

// The engine writes 1 on its first channel and 0 on its second: in mono the host hears their
// average, on every sample of blocks longer than the fold buffer too, and the one host input
// feeds both engine inputs.
TEST_F(FakeEngineAax, MonoBlocksOfAnyLengthFoldTheEnginesStereoAndFeedBothInputs) {
    Open(kEffect, kMonoID);
    for (const int32_t frames : {1, 64, kFold, kFold + 1, 10000}) {
        SCOPED_TRACE(frames);
        Channels in = Inputs(frames, 0.3f), out;
        const int callsBefore = log_->processCalls;
        instance_->Render(frames, in, out);
        ASSERT_EQ(out.size(), 1u);
        for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(out[0][size_t(i)], 0.5f) << "sample " << i;
        EXPECT_EQ(log_->processCalls - callsBefore, (frames + kFold - 1) / kFold);
        EXPECT_LE(log_->lastFrames, kFold);
        EXPECT_EQ(log_->lastInput[0], 0.3f);
        EXPECT_EQ(log_->lastInput[1], 0.3f);
    }
}

TEST_F(FakeEngineAax, StereoBlocksGoToTheEngineWholeOnTheHostsOwnChannels) {
    Open(kEffect, kStereoID);
    const int32_t frames = 10000;
    Channels in = Inputs(frames, 0.0f), out;
    in[0][0] = 0.25f;
    in[1][0] = -0.5f;
    const int callsBefore = log_->processCalls;
    instance_->Render(frames, in, out);
    EXPECT_EQ(log_->processCalls - callsBefore, 1);
    EXPECT_EQ(log_->lastFrames, frames);
    EXPECT_EQ(log_->lastInput[0], 0.25f);
    EXPECT_EQ(log_->lastInput[1], -0.5f);
    ASSERT_EQ(out.size(), 2u);
    for (int32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(out[0][size_t(i)], 1.0f);
        ASSERT_EQ(out[1][size_t(i)], 0.0f);
    }
}

// Each packet reaches the engine once, in the engine call that covers its offset, at its offset
// within that call; what the host placed past the end goes with the last call.
TEST_F(FakeEngineAax, MidiPacketsReachTheEngineAtTheirOffsetsInTheCallThatHoldsThem) {
    struct Case {
        const Build* build;
        AAX_CTypeID config;
        int32_t frames;
        std::vector<int32_t> expectedDeltas;
    };
    const std::vector<uint32_t> stamps = {10, 5000, 9999, 12000};
    for (const Case& c : {Case{&kSynth, kStereoID, 10000, {10, 5000, 9999, 12000}},
                          Case{&kEffect, kMonoID, 10000, {10, 5000 - kFold, 9999 - 2 * kFold, 12000 - 2 * kFold}}}) {
        SCOPED_TRACE(c.build->name);
        Open(*c.build, c.config);
        MidiNode midi;
        for (size_t i = 0; i < stamps.size(); ++i) midi.Add(stamps[i], 0x90, uint8_t(60 + i), 100);
        midi.packets[1].mIsImmediate = true;
        log_->midi.clear();
        Channels in = Inputs(c.frames, 0.0f), out;
        instance_->Render(c.frames, in, out, &midi);
        ASSERT_EQ(log_->midi.size(), stamps.size());
        for (size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(log_->midi[i], (FakeMidiEvent{c.expectedDeltas[i], {0x90, uint8_t(60 + i), 100},
                                                    i == 1 ? 1 : 0}))
                << "packet " << i << " at delta " << log_->midi[i].deltaFrames;
        }
        TearDown();
    }
}

// The render thread meets no allocation: events, fold buffer, time info and the bypass live as
// long as the instance.
TEST_F(FakeEngineAax, ARenderCallAllocatesNothing) {
    Open(kEffect, kMonoID);
    const int32_t frames = 3 * kFold + 5;
    MidiNode midi;
    for (uint32_t i = 0; i < 64; ++i) midi.Add(i * 200, 0x90, uint8_t(40 + i), 90);
    Transport transport;
    transport.playing = true;
    Channels in = Inputs(frames, 0.1f), out;
    instance_->Render(frames, in, out, &midi, &transport);
    // The fake engine's log grows; what counts is the adapter, so the log is made roomy first.
    log_->midi.reserve(log_->midi.size() + 1000);
    std::vector<float*> inputs{in[0].data()}, outputs{out[0].data()};
    AAX_SInstrumentRenderInfo info;
    info.mAudioInputs = inputs.data();
    info.mAudioOutputs = outputs.data();
    info.mNumSamples = frames;
    info.mInputNode = &midi;
    info.mTransport = &transport;
    testsupport::StartCountingAllocations();
    instance_->effect->RenderAudio(info);
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
    EXPECT_EQ(log_->midi.size(), 2u * 64u);
}

TEST_F(FakeEngineAax, ABypassedEffectRunsAndOutputsItsInputABypassedSynthIsSilentAndIdle) {
    struct Case {
        const Build* build;
        AAX_CTypeID config;
    };
    for (const Case& c : {Case{&kSynth, kStereoID}, Case{&kEffect, kStereoID}, Case{&kEffect, kMonoID}}) {
        SCOPED_TRACE(std::string(c.build->name) + (c.config == kMonoID ? " mono" : " stereo"));
        Open(*c.build, c.config);
        instance_->SetParameter("MasterBypassID", 1.0);
        const int32_t frames = 5000;
        Channels in = Inputs(frames, 0.0f), out;
        for (auto& channel : in)
            for (int32_t i = 0; i < frames; ++i) channel[size_t(i)] = 0.001f * float(i % 97) - 0.02f * float(&channel - &in[0]);
        const int callsBefore = log_->processCalls;
        instance_->Render(frames, in, out);
        if (c.build->synth) {
            EXPECT_EQ(log_->processCalls, callsBefore) << "no engine call";
            for (const auto& channel : out)
                for (float s : channel) ASSERT_EQ(s, 0.0f);
        } else {
            EXPECT_GT(log_->processCalls, callsBefore) << "the engine still runs";
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(out, in);
        }
        // Off again: the engine's output comes back.
        instance_->SetParameter("MasterBypassID", 0.0);
        instance_->Render(frames, in, out);
        EXPECT_EQ(out[0][0], c.config == kMonoID ? 0.5f : 1.0f);
        TearDown();
    }
}

TEST_F(FakeEngineAax, TheMusicalPositionCountsFromThePlaybackStartAndRestsAtZeroWhileStopped) {
    Open(kEffect);
    const int32_t frames = 512;
    const double perBlock = double(frames) * (1.0 / 60.0) / (kRate / 140.0);
    Transport transport;
    transport.tempo = 140.0;
    struct Step {
        bool playing;
        bool withTransport;
        double ppq;
        int32_t flags;
    };
    const Step steps[] = {
        {false, true, 0.0, 0x400},          // stopped: no valid position
        {true, true, 0.0, 0x602},           // first playing block starts at 0
        {true, true, perBlock, 0x602},      // then grows block by block
        {true, true, 2 * perBlock, 0x602},
        {true, false, 3 * perBlock, 0x602}, // no transport in the call: as it was, still counting
        {false, true, 0.0, 0x400},
        {true, true, 0.0, 0x602},           // a new start begins at 0 again
    };
    for (const Step& step : steps) {
        transport.playing = step.playing;
        Channels in = Inputs(frames, 0.0f), out;
        instance_->Render(frames, in, out, nullptr, step.withTransport ? &transport : nullptr);
        EXPECT_NEAR(log_->lastPpq, step.ppq, 1e-12);
        EXPECT_EQ(log_->lastTimeFlags, step.flags);
    }
}

TEST_F(FakeEngineAax, TheChunkIsTheEnginesBehindAVstDataHeader) {
    Open(kEffect);
    int32_t count = 0;
    ASSERT_EQ(instance_->effect->GetNumberOfChunks(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    AAX_CTypeID id = 0;
    EXPECT_EQ(instance_->effect->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, kChunkID);
    EXPECT_EQ(instance_->effect->GetChunkIDFromIndex(1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);

    uint32_t room = 0;
    ASSERT_EQ(instance_->effect->GetChunkSize(kChunkID, &room), AAX_SUCCESS);
    EXPECT_EQ(room, 2u * 10u + 131072u) << "twice the engine's 10 bytes and the slack";
    const std::vector<char> saved = instance_->SaveChunk();
    const ChunkView view = ReadChunk(saved);
    EXPECT_EQ(view.size, 10);
    EXPECT_EQ(view.version, 1);
    EXPECT_EQ(view.manufacturer, AAX_FourCC("KIV "));
    EXPECT_EQ(view.product, AAX_FourCC("QfE1"));
    EXPECT_EQ(view.plugIn, AAX_FourCC("KIVN"));
    EXPECT_EQ(view.chunkID, kChunkID);
    EXPECT_EQ(view.name, "VST data");
    EXPECT_EQ(view.data, "FAKE-CHUNK");

    // Another chunk ID is not ours: refused for reading, ignored (and reported done) for writing.
    EXPECT_EQ(instance_->effect->GetChunkSize(AAX_FourCC("Othr"), &room), AAX_ERROR_INVALID_CHUNK_ID);
    std::vector<char> room2(AAX_CHUNK_HEADER_SIZE + 64);
    EXPECT_EQ(instance_->effect->GetChunk(AAX_FourCC("Othr"), reinterpret_cast<AAX_SPlugInChunk*>(room2.data())),
              AAX_ERROR_INVALID_CHUNK_ID);
    const size_t chunksBefore = log_->chunks.size();
    const std::vector<char> other = MakeChunk("other", 5, AAX_FourCC("QfE1"));
    EXPECT_EQ(instance_->effect->SetChunk(AAX_FourCC("Othr"), reinterpret_cast<const AAX_SPlugInChunk*>(other.data()),
                                          uint32_t(other.size())),
              AAX_SUCCESS);
    EXPECT_EQ(log_->chunks.size(), chunksBefore);
}

// The header's data size is the host's word only as far as the bytes it holds: a size past them
// (or below zero, or a chunk shorter than its header) is refused before the engine reads anything.
TEST_F(FakeEngineAax, SetChunkRefusesADataSizeBeyondTheBytesTheHostHolds) {
    Open(kEffect);
    const std::string data = "PATCH-TEXT";
    const int32_t n = int32_t(data.size());
    struct Case {
        const char* what;
        std::vector<char> bytes;
        AAX_Result result;
    };
    std::vector<char> shortHeader = MakeChunk("", 0, AAX_FourCC("QfE1"));
    shortHeader.resize(AAX_CHUNK_HEADER_SIZE - 1);
    const Case cases[] = {
        {"exact", MakeChunk(data, n, AAX_FourCC("QfE1")), AAX_SUCCESS},
        {"shorter than held", MakeChunk(data, n - 4, AAX_FourCC("QfE1")), AAX_SUCCESS},
        {"one byte past", MakeChunk(data, n + 1, AAX_FourCC("QfE1")), AAX_ERROR_INCORRECT_CHUNK_SIZE},
        {"far past", MakeChunk(data, INT32_MAX, AAX_FourCC("QfE1")), AAX_ERROR_INCORRECT_CHUNK_SIZE},
        {"negative", MakeChunk(data, -1, AAX_FourCC("QfE1")), AAX_ERROR_INCORRECT_CHUNK_SIZE},
        {"header cut", shortHeader, AAX_ERROR_INCORRECT_CHUNK_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = log_->chunks.size();
        EXPECT_EQ(instance_->RestoreChunk(c.bytes), c.result);
        if (c.result == AAX_SUCCESS) {
            ASSERT_EQ(log_->chunks.size(), before + 1);
            EXPECT_EQ(log_->chunks.back(), data.substr(0, size_t(ReadChunk(c.bytes).size)));
        } else {
            EXPECT_EQ(log_->chunks.size(), before) << "nothing reached the engine";
        }
    }
}

// Without a size query the host's room is the slack alone; a size query makes room for twice
// the engine's chunk.
TEST_F(FakeEngineAax, GetChunkDeliversOnlyWhatTheLastSizeQueryMadeRoomFor) {
    Open(kEffect);
    for (const size_t engineBytes : {size_t(131072), size_t(131073), size_t(300000)}) {
        SCOPED_TRACE(engineBytes);
        const std::string big(engineBytes, 'x');
        TearDown();   // a fresh instance has asked no size yet
        Open(kEffect);
        ASSERT_EQ(instance_->RestoreChunk(MakeChunk(big, int32_t(big.size()), AAX_FourCC("QfE1"))), AAX_SUCCESS);
        std::vector<char> room(AAX_CHUNK_HEADER_SIZE + engineBytes);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(room.data());
        const AAX_Result direct = instance_->effect->GetChunk(kChunkID, chunk);
        EXPECT_EQ(direct, engineBytes <= 131072 ? AAX_SUCCESS : AAX_ERROR_INCORRECT_CHUNK_SIZE);
        const std::vector<char> saved = instance_->SaveChunk();   // size query first
        ASSERT_EQ(instance_->LastResult(), AAX_SUCCESS);
        EXPECT_EQ(ReadChunk(saved).data, big);
    }
}

TEST_F(FakeEngineAax, DescribesTheEnginesParametersAndAMasterBypass) {
    Open(kEffect, kStereoID, 48000.0);
    EXPECT_EQ(log_->adapterKind, "AAX2");
    EXPECT_EQ(log_->hostProduct, "KIV AAX2 Host");
    EXPECT_EQ(instance_->controller.latency, 24) << "the engine's delay after the resume at 48 kHz";
    ASSERT_FALSE(log_->sampleRates.empty());
    EXPECT_EQ(log_->sampleRates.back(), 48000.0f);
    EXPECT_EQ(log_->mains, std::vector<int>{1});

    int32_t count = 0;
    ASSERT_EQ(instance_->effect->GetNumberOfParameters(&count), AAX_SUCCESS);
    ASSERT_EQ(count, 4);
    struct Row {
        const char* id;
        const char* name;
        int32_t steps;
        AAX_EParameterType type;
        double value;
        const char* text;
    };
    const Row rows[] = {
        {"MasterBypassID", "Master Bypass", 2, AAX_EParameterType::Discrete, 0.0, "bypass"},
        {"0", "Fake 0", 0, AAX_EParameterType::Continuous, 0.0, "0.00"},
        {"1", "Fake 1", 0, AAX_EParameterType::Continuous, 0.25, "0.25"},
        {"2", "Fake 2", 0, AAX_EParameterType::Continuous, 0.5, "0.50"},
    };
    // The value texts keep '.' in a host whose locale has a decimal comma.
    testsupport::ScopedCommaProcessLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    for (int32_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        std::string id;
        ASSERT_EQ(instance_->effect->GetParameterIDFromIndex(i, &id), AAX_SUCCESS);
        EXPECT_EQ(id, row.id);
        const AAX_IParameter* p = instance_->effect->GetParameter(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Name(), row.name);
        EXPECT_EQ(p->GetNumberOfSteps(), row.steps);
        EXPECT_EQ(p->GetType(), row.type);
        EXPECT_TRUE(p->Automatable());
        EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), row.value);
        EXPECT_DOUBLE_EQ(p->GetNormalizedDefaultValue(), row.value);
        EXPECT_EQ(p->ValueString(p->GetNormalizedValue()), row.text);
    }
    EXPECT_EQ(instance_->effect->GetParameter("MasterBypassID")->ValueString(1.0), "on");

    // The host's value reaches the engine's setParameter.
    log_->parameters.clear();
    instance_->SetParameter("1", 0.75);
    ASSERT_EQ(log_->parameters.size(), 1u);
    EXPECT_EQ(log_->parameters[0].index, 1);
    EXPECT_EQ(log_->parameters[0].value, 0.75f);
}

// The engine's automation goes through the host's: the request carries the engine's own current
// value, and the host's answer comes back to the engine. Indexes that name no engine parameter
// reach nobody.
TEST_F(FakeEngineAax, TheEnginesAutomationGoesThroughTheHostsAndBackToTheEngine) {
    Open(kEffect);
    auto automate = vst3test::FakeEngineFunction<void (*)(int32_t, float)>(*kEffect.engine, "qvFakeEngineAutomate");
    ASSERT_NE(automate, nullptr);
    instance_->SetParameter("2", 0.625);
    instance_->automation.requests.clear();
    log_->parameters.clear();
    automate(2, 0.1f);
    ASSERT_EQ(instance_->automation.requests.size(), 1u);
    EXPECT_EQ(instance_->automation.requests[0].kind, 's');
    EXPECT_EQ(instance_->automation.requests[0].id, "2");
    EXPECT_DOUBLE_EQ(instance_->automation.requests[0].value, 0.625);
    ASSERT_EQ(log_->parameters.size(), 1u);
    EXPECT_EQ(log_->parameters[0].value, 0.625f);

    instance_->automation.requests.clear();
    for (const int32_t index : {-1, 3, 1000}) automate(index, 0.5f);
    EXPECT_TRUE(instance_->automation.requests.empty());
}

TEST_F(FakeEngineAax, TheGuiOpensTheEnginesEditorInAWindowContainerAndPassesItsResizeRequests) {
    Open(kEffect);
    ASSERT_NE(instance_->procs.createEffectGUI, nullptr);
    auto resize = vst3test::FakeEngineFunction<intptr_t (*)(int32_t, int32_t)>(*kEffect.engine, "qvFakeEngineSizeWindow");
    ASSERT_NE(resize, nullptr);
    struct Case {
        AAX_EViewContainer_Type type;
        bool opens;
    };
    for (const Case& c : {Case{AAX_eViewContainer_Type_Window, true}, Case{AAX_eViewContainer_Type_MacView, true},
                          Case{AAX_eViewContainer_Type_NULL, false}, Case{AAX_eViewContainer_Type_MobileView, false}}) {
        SCOPED_TRACE(int(c.type));
        std::unique_ptr<AAX_IEffectGUI> gui(instance_->procs.createEffectGUI());
        ASSERT_EQ(gui->Initialize(instance_->effect), AAX_SUCCESS);
        AAX_Point size;
        ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
        EXPECT_EQ(size.vert, 300.0f);
        EXPECT_EQ(size.horz, 400.0f);
        ViewContainer container;
        container.type = c.type;
        container.native = reinterpret_cast<void*>(uintptr_t(0x5000 + int(c.type)));
        log_->editorParent = nullptr;
        ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
        EXPECT_EQ(log_->editorOpen, c.opens);
        EXPECT_EQ(log_->editorParent, c.opens ? container.native : nullptr);
        EXPECT_EQ(resize(640, 480), 1);
        ASSERT_EQ(container.sizeRequests.size(), 1u);
        EXPECT_EQ(container.sizeRequests[0].horz, 640.0f);
        EXPECT_EQ(container.sizeRequests[0].vert, 480.0f);
        ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
        EXPECT_FALSE(log_->editorOpen);
        // Without a GUI the request is still answered, and goes nowhere.
        EXPECT_EQ(resize(10, 10), 1);
        EXPECT_EQ(container.sizeRequests.size(), 1u);
    }
    // The instance may go before its GUI: the GUI then closes nothing.
    std::unique_ptr<AAX_IEffectGUI> gui(instance_->procs.createEffectGUI());
    gui->Initialize(instance_->effect);
    ViewContainer container;
    gui->SetViewContainer(&container);
    EXPECT_TRUE(log_->editorOpen);
    instance_.reset();
    gui.reset();
}

TEST_F(FakeEngineAax, TheLibraryStaysBusyWhileAnInstanceLivesAndTheEngineClosesWithIt) {
    Open(kEffect);
    EXPECT_EQ(library_->CanUnloadNow(), AAX_RESULT_BUSY);
    const int closes = log_->closes;
    instance_.reset();
    EXPECT_EQ(log_->mains.back(), 0);
    EXPECT_EQ(log_->closes, closes + 1);
    EXPECT_EQ(library_->CanUnloadNow(), AAX_SUCCESS);
}

TEST(AaxLibraryWithoutEngine, RegistrationFailsWithNoObjectAndNothingCanBeMade) {
    vst3test::ScopedProgramFiles programs("/nonexistent/synth.so", "/nonexistent/effect.so");
    for (const std::string* path : {&kSynthLibrary, &kEffectLibrary}) {
        SCOPED_TRACE(*path);
        AaxLibrary library(*path);
        ASSERT_TRUE(library.Loaded()) << library.Error();
        const AAX_CCollection* collection = nullptr;
        EXPECT_EQ(library.Register(&collection), AAX_ERROR_NULL_OBJECT);
        AAX_SComponentProcs procs;
        EXPECT_EQ(library.Procs(kStereoID, &procs), AAX_ERROR_NULL_OBJECT);
        EXPECT_EQ(procs.createEffectParameters, nullptr);
        EXPECT_EQ(library.CanUnloadNow(), AAX_SUCCESS);
    }
}
