/*
 * Builds small patches from the test modules and checks how a SynthState applies edits to them:
 * wires made and cut, modules inserted, removed and purged, settings and host buffers handed on.
 * While the state runs, an edit joins a queue that TryProcessOperations carries out, and
 * ProcessBlock by itself leaves that queue alone. While it doesn't run, an edit is complete when
 * the call returns. A test that calls SetRunning(true) must therefore drain the queue before it
 * expects a change in the modules. Expected messages are read from stderr, through a capture
 * opened before the call that prints them.
 */
#include <gtest/gtest.h>

#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

using StateTest = StateFixture;

TEST_F(StateTest, EditsOnARunningStateWaitForTheAudioSide) {
    SourceModule* src = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    src->SetInputValue("inValue", 0.5f);
    state->SetRunning(true);
    state->Connect(src, "outCV", p, "inLevel");
    // The state's own record shows the wire at once, while the module's input has no producer
    // until the queue is carried out.
    EXPECT_TRUE(state->IsConnected(p, "inLevel"));
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, nullptr);
    EXPECT_EQ(state->PendingOperationCount(), 1u);
    state->ProcessBlock();
    EXPECT_NE(p->dsp().lastLevel, 0.5f);

    // The audio side never waits: while the message thread holds the lock the queue stays.
    kiv::CriticalSectionEnter(state->GetLock());
    // The attempt has to come from a second thread. The locks are recursive, so a try on this
    // thread would succeed although the lock is held.
    kiv::ThreadHandle t = kiv::StartThread([](void* s) { static_cast<SynthState*>(s)->TryProcessOperations(); },
                                           state);
    // Joined before the lock is let go, so the attempt surely ran against a held lock.
    kiv::JoinOrKillThread(t);
    kiv::CriticalSectionLeave(state->GetLock());
    EXPECT_EQ(state->PendingOperationCount(), 1u);

    state->TryProcessOperations();
    EXPECT_EQ(state->PendingOperationCount(), 0u);
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, src);
    for (int i = 0; i < 300; ++i) state->ProcessBlock();   // the knob input glides to its new source
    EXPECT_EQ(p->dsp().lastLevel, 0.5f);
    // StateFixture's destructor doesn't stop the state as PatchRig's does, so a test that starts
    // it also stops it.
    state->SetRunning(false);
}

TEST_F(StateTest, NotRunningEditsAreCompleteOnReturn) {
    SourceModule* src = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    state->Connect(src, "outCV", p, "inLevel");
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, src);
    EXPECT_EQ(state->PendingOperationCount(), 0u);
}

TEST_F(StateTest, PolyphonyMismatchWiresTheCommonVoices) {
    SourceModule* src = Add<SourceModule>(8);
    PassModule* p = Add<PassModule>(1);
    testsupport::StderrCapture capture;
    state->Connect(src, "outCV", p, "inLevel");
    EXPECT_EQ(capture.Text(), "PushBackWireOperation producer and consumer don't have the same polyphony (8 and 1)\n");
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, src);

    PassModule* p3 = Add<PassModule>(3);
    testsupport::StderrCapture again;
    state->Connect(src, "outCV", p3, "inLevel");
    // Voice v of the consumer takes voice v of the producer. With 8 voices against 3 that makes
    // three wires, and nothing here comes from producer voices 3 to 7.
    for (size_t v = 0; v < 3; ++v)
        EXPECT_EQ(p3->GetVoice(v)->FindCVInput("inLevel")->mainProducer, src->GetVoice(v)) << v;
}

TEST_F(StateTest, ConnectPicksTheWireKindAndReplacesAnExistingWire) {
    SourceModule* a = Add<SourceModule>();
    SourceModule* b = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    SinkModule* sink = Add<SinkModule>();
    MidiSourceModule* midi = Add<MidiSourceModule>();
    state->Connect(a, "outCV", p, "inLevel");
    // An input holds one wire per modulation index. This second one for inLevel at the same index
    // takes the place of the first, both in the state's record and in the module.
    state->Connect(b, "outCV", p, "inLevel");
    EXPECT_EQ(state->GetIncomingConnection(p, "inLevel").producer, b);
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, b);
    // Modulation index 0 is the main producer and index k is kept in slots[k - 1], so index 2 is
    // found in slots[1]. An audio output may feed a CV input; the slot remembers which kind its
    // source is.
    state->Connect(a, "outAudio", sink, "inCV", 2);
    EXPECT_EQ(sink->FindCVInput("inCV")->slots[1].producer, a);
    EXPECT_EQ(sink->FindCVInput("inCV")->slots[1].sourceKind, kSourceAudioOutput);
    state->Connect(midi, "outMidi", sink, "inMidi");
    state->ProcessBlock();
    EXPECT_EQ(sink->dsp().midi.Count(), 1u);

    testsupport::StderrCapture capture;
    // inLevel is an input of p, so it can't serve as the producing end and the call reports that.
    state->Connect(p, "inLevel", sink, "inAudio");
    // Index 5 stands for slot 4, which is out of bounds. The message prints the slot, hence the 4
    // in the expected text.
    state->Connect(a, "outCV", sink, "inCV", 5);
    EXPECT_EQ(capture.Text(),
              "SynthState::Connect: can't connect inLevel to inAudio\n"
              "SynthState::ProcessOpConnectCVToCV: modulation index out of bounds (4)\n");
}

TEST_F(StateTest, DisconnectReportsWiresThatAreNotThere) {
    SourceModule* a = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    struct Case {
        const char* output;
        const char* expected;
    };
    testsupport::StderrCapture none;
    state->Disconnect(a, "outCV", p, "inLevel");
    EXPECT_EQ(none.Text(),
              "SynthState::Disconnect: connection from outCV to inLevel not found (consumer not connected).\n");
    state->Connect(a, "outCV", p, "inLevel");
    testsupport::StderrCapture wrong;
    // The output must match as well as the input. The report names the output that is really
    // wired, so it differs from the one for an input without a wire.
    state->Disconnect(a, "outAudio", p, "inLevel");
    EXPECT_EQ(wrong.Text(),
              "SynthState::Disconnect: connection from outAudio to inLevel not found (consumer connected to outCV).\n");
    state->Disconnect(a, "outCV", p, "inLevel");
    EXPECT_FALSE(state->IsConnected(p, "inLevel"));
    EXPECT_EQ(p->FindCVInput("inLevel")->mainProducer, nullptr);
}

TEST_F(StateTest, RemoveModuleUnwiresBothWaysAndPurgeWaitsForTheLastHolder) {
    SourceModule* a = Add<SourceModule>(2);
    PassModule* p = Add<PassModule>(2);
    SinkModule* sink = Add<SinkModule>(2);
    state->Connect(a, "outCV", p, "inLevel");
    state->Connect(p, "outAudio", sink, "inAudio");
    state->SetRunning(true);
    state->RemoveModule(p);
    // Two wires, two voices each, then the removal.
    EXPECT_EQ(state->PendingOperationCount(), 5u);
    // The record loses the module's wires in both directions at once, although the five operations
    // still wait.
    EXPECT_TRUE(state->GetIncomingConnections(p).empty());
    EXPECT_FALSE(state->IsConnected(sink, "inAudio"));
    state->TryProcessOperations();
    state->ProcessBlock();
    state->PurgeUnreferencedModules();
    EXPECT_EQ(state->GetAllModules().count(p), 1u);   // the test still holds it

    testsupport::StderrCapture capture;
    state->RemoveModule(p);   // still in the table
    EXPECT_EQ(capture.Text(), "");
    // The fixture's destructor releases whatever is left in owned, so p has to leave the list
    // before the test gives up its reference, or it would be released twice.
    owned.erase(std::find(owned.begin(), owned.end(), p));
    p->Release();
    state->PurgeUnreferencedModules();
    // The pointer serves only as a key here. After the purge nothing may be read through it.
    EXPECT_EQ(state->GetAllModules().count(p), 0u);
    // Made but not inserted, so the state doesn't know it. It isn't in owned either, and the test
    // releases it by hand.
    PassModule* never = MakeModule<PassModule>(state);
    testsupport::StderrCapture unknown;
    state->RemoveModule(never);
    EXPECT_NE(unknown.Text().find("SynthState::RemoveModule called with unknown module"), std::string::npos);
    never->Release();
    state->SetRunning(false);
}

TEST_F(StateTest, ConnectionQueriesAndTheirErrors) {
    SourceModule* a = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    // This wire is made first but has the higher modulation index, so the order checked below
    // comes from sorting and not from the order of the calls.
    state->Connect(a, "outCV", p, "inLevel", 2);
    state->Connect(a, "outAudio", p, "inAudio");
    auto in = state->GetIncomingConnections(p);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].input, "inAudio");   // modulation index first, then name
    EXPECT_EQ(in[1].modulationIndex, 2u);
    EXPECT_EQ(state->GetAllConnections().size(), 2u);
    EXPECT_EQ(state->GetModulesOfType("").size(), 2u);

    // Returns the text of a thrown runtime_error, or "no error" if the call comes back normally.
    // An exception of another type passes through and fails the test.
    auto message = [&](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    PassModule* loose = MakeModule<PassModule>(state);
    // inLevel is wired at index 2 only, so a query for index 0 finds nothing and throws.
    EXPECT_EQ(message([&] { state->GetIncomingConnection(p, "inLevel", 0); }),
              "SynthState::GetIncomingConnections called for unconnected consumer inLevel (0).");
    EXPECT_EQ(message([&] { state->GetIncomingConnection(loose, "inLevel", 0); }),
              "SynthState::GetIncomingConnections called for module missing from the synth");
    EXPECT_EQ(message([&] { state->GetIncomingConnection(nullptr, "inLevel", 0); }),
              "SynthState::GetIncomingConnections: consumer.module is null");
    testsupport::StderrCapture capture;
    // A null consumer throws in GetIncomingConnection, but here it prints a line and gives false.
    // An unknown input name gives false without a message.
    EXPECT_FALSE(state->IsConnected(nullptr, "inLevel"));
    EXPECT_FALSE(state->IsConnected(p->GetVoice(0), "inNothing"));
    EXPECT_EQ(capture.Text(), "SynthState::IsConnected: consumer.module is null\n");
    loose->Release();
}

TEST_F(StateTest, EditsThroughAnotherVoiceMoveToVoiceZero) {
    SourceModule* a = Add<SourceModule>(2);
    PassModule* p = Add<PassModule>(2);
    testsupport::StderrCapture capture;
    // The edit isn't refused: it is reported and then made between the voice 0 modules.
    state->Connect(a->GetVoice(1), "outCV", p, "inLevel");
    EXPECT_EQ(capture.Text(), "Error in Connect: module voice index should be 0, got 1\n");
    EXPECT_TRUE(state->IsConnected(p, "inLevel"));
}

TEST_F(StateTest, MidiSettingsReachConsumersAndStopAtTheFirstNonConsumer) {
    MidiInModule* m = Add<MidiInModule>(3);
    qc4::MidiSettings s;
    s.polyphony = 200;
    state->SetMidiSettings(s);
    // The modules store the effective polyphony, where 200 becomes 88, while the state gives back
    // the 200 it was handed.
    for (size_t v = 0; v < 3; ++v) EXPECT_EQ(Voice<MidiInModule>(m, v)->dsp().polyphony, 88u);
    EXPECT_EQ(state->GetMidiSettings().polyphony, 200u);
    // The audio side's copy changes only when the queue is carried out.
    state->SetRunning(true);
    s.polyphony = 4;
    state->SetMidiSettings(s);
    EXPECT_EQ(state->GetMidiSettings().polyphony, 200u);
    state->TryProcessOperations();
    // Voice 2 is the last of three, so the settings went past voice 0. A value of 4 is under the
    // limit and arrives unchanged.
    EXPECT_EQ(Voice<MidiInModule>(m, 2)->dsp().polyphony, 4u);
    state->SetRunning(false);
}

TEST_F(StateTest, HostIOAndTransport) {
    HostInModule* in = Add<HostInModule>();
    HostOutModule* out = Add<HostOutModule>();
    MidiInModule* midi = Add<MidiInModule>();
    state->Connect(in, "outAudio", out, "inAudio");
    float inL[256], outL[256] = {}, outR[256] = {};
    for (int i = 0; i < 256; ++i) inL[i] = float(i);
    float* ins[1] = {inL};
    float* outs[2] = {outL, outR};
    // With no output channels HostOutModule::SetOutputBuffers returns false, and the state passes
    // that on.
    EXPECT_FALSE(state->SetIOBuffers(ins, 1, outs, 0));
    // The host modules keep these pointers and don't copy the samples, so the arrays must outlive
    // the blocks run below.
    ASSERT_TRUE(state->SetIOBuffers(ins, 1, outs, 2));
    for (int i = 0; i < 3; ++i) state->ProcessBlock();
    EXPECT_EQ(outR[21], 21.0f);

    state->HostMidi().Append(qc4::MidiEvent::Pack(0x90, 60, 1));
    state->ProcessBlock();
    EXPECT_EQ(midi->dsp().seen, 1u);
    // The module holds the address of the state's own transport, so it sees later changes without
    // being told again.
    ASSERT_EQ(midi->transport, &state->GetTransport());
    struct Step {
        bool playing;
        bool started, stopped;
    } steps[] = {{true, true, false}, {true, false, false}, {false, false, true}, {false, false, false}};
    // started and stopped mark a change of playing and last for one call. The sequence true, true,
    // false, false gives started, neither, stopped, neither.
    for (const Step& s : steps) {
        state->SetTransport(s.playing, false, 100.0);
        EXPECT_EQ(state->GetTransport().started, s.started);
        EXPECT_EQ(state->GetTransport().stopped, s.stopped);
    }
    EXPECT_EQ(state->GetTransport().tempo, 100.0);
}

TEST_F(StateTest, FeedbackLoopsEvaluateEachModuleOncePerBlock) {
    PassModule* a = Add<PassModule>();
    PassModule* b = Add<PassModule>();
    SinkModule* s1 = Add<SinkModule>();
    SinkModule* s2 = Add<SinkModule>();
    state->Connect(a, "outAudio", b, "inAudio");
    state->Connect(b, "outAudio", a, "inAudio");
    state->Connect(b, "outAudio", s1, "inAudio");
    state->Connect(b, "outAudio", s2, "inAudio");
    // a and b feed each other and b also feeds two sinks, so b can be reached by several paths.
    // Five blocks must still give five calls, not more.
    for (int i = 0; i < 5; ++i) state->ProcessBlock();
    EXPECT_EQ(a->dsp().counts.process, 5);
    EXPECT_EQ(b->dsp().counts.process, 5);
}

TEST_F(StateTest, PatchSizeIsBoundedSoTheAudioSideNeverGrows) {
    for (size_t i = 0; i < SynthState::kReservedModules; ++i) ASSERT_TRUE(state->InsertModule(MakeModule<SinkModule>(state)));
    SinkModule* extra = MakeModule<SinkModule>(state);
    testsupport::StderrCapture capture;
    // One module past the limit is refused with a message and a false result. It never enters the
    // table, so the loop at the end doesn't reach it and it is released separately.
    EXPECT_FALSE(state->InsertModule(extra));
    EXPECT_NE(capture.Text().find("module not inserted"), std::string::npos);
    extra->Release();
    // These modules were inserted directly and not through Add, so the fixture has no record of
    // them and the test gives back its own references.
    for (Module* m : state->GetAllModules()) m->Release();
}

}  // namespace
