/*
 * Checks how modules declare named inputs and outputs, look them up, link and rename them, reach
 * their values by name and run once per block. The fixture gives each test its own engine state; a
 * test builds its module on that state, works mostly through voice 0, and releases it before the
 * fixture releases the state. Mistakes in declarations and lookups are mostly reported on stderr
 * rather than thrown, so a capture has to be in place before the calls whose messages are
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/module.h"
#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

struct ModuleTest : ::testing::Test {
    // The block length of 22 is the one passed to ProcessBlock further down. A fresh state per
    // test also means that no block count carries over.
    SynthState* state = new SynthState(44100.0f, 22, false);
    ~ModuleTest() override { state->Release(); }
};

// Counts destructor runs across all instances. Each voice is an object of its own, so a module
// with four voices adds four.
class Tracked : public PassModule {
public:
    using PassModule::PassModule;
    ~Tracked() override { ++destroyed; }
    static int destroyed;
};
int Tracked::destroyed = 0;

TEST_F(ModuleTest, VoicesShareVoiceZerosListAndDieWithIt) {
    // The counter is static and would keep its value if the test ran again in the same process.
    Tracked::destroyed = 0;
    Module* m = MakeModule<Tracked>(state, 4);
    // Fatal on a mismatch, because the loop below indexes voices 0 to 3.
    ASSERT_EQ(m->GetVoiceCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m->GetVoice(i)->GetVoiceIndex(), i);
        // Compares addresses, not contents: every voice must hand out the one list, not an equal
        // copy.
        EXPECT_EQ(&m->GetVoice(i)->GetVoiceList(), &m->GetVoiceList());
    }
    EXPECT_THROW(m->GetVoice(4), std::out_of_range);
    // A single release through voice 0 has to destroy all four voices.
    m->Release();
    EXPECT_EQ(Tracked::destroyed, 4);
}

TEST_F(ModuleTest, DuplicateDeclarationKeepsTheFirstEntry) {
    PassModule* m = MakeModule<PassModule>(state);
    // A different variable under a name already taken, so the clash lies in the name and not in
    // the address.
    qc4::InputVar other(nullptr, 0.0f);
    CVInputDesc* first = m->FindCVInput("inLevel");
    testsupport::StderrCapture capture;
    CVInputDesc* again = m->DeclareLinearCVInput(&other, "inLevel", 0.0f, 5.0f);
    EXPECT_EQ(capture.Text(),
              "DeclareGenericCVInput: trying to attach two inputs to the same InputVar (called with internalName "
              "inLevel)\n");
    EXPECT_EQ(again, first);
    // The second call asked for a maximum of 5; still reading 1 shows that the first descriptor
    // was not overwritten.
    EXPECT_EQ(first->max, 1.0f);
    EXPECT_EQ(m->CVInputs().size(), 1u);
    m->Release();
}

TEST_F(ModuleTest, RenamesLiveOnVoiceZeroAndRedirectFromOtherVoices) {
    PassModule* m = MakeModule<PassModule>(state, 3);
    // Declared through voice 2, the rename must not appear in the table of voice 0, which is
    // checked next.
    m->GetVoice(2)->DeclareRenamedIO("inOld", "inLevel");
    EXPECT_TRUE(m->GetRenamedIO().empty());

    testsupport::StderrCapture capture;
    m->DeclareRenamedIO("inOld", "inLevel");
    m->DeclareRenamedIO("inOld", "inAudio");        // second rename of the same name keeps the first
    m->DeclareRenamedIO("inGone", "inMissing");     // current name not declared
    m->DeclareRenamedIO("inAudio", "inLevel");      // former name still in use
    // Four calls, two messages: the first rename succeeds and the repeated one is dropped without
    // a word.
    EXPECT_EQ(capture.Text(),
              "Error in Module::DeclareRenamedIO: inMissing is not a valid I/O name.\n"
              "Error in Module::DeclareRenamedIO: inAudio is already the name of a valid I/O.\n");
    EXPECT_EQ(m->UpdateIOName("inOld"), "inLevel");
    // A name with no rename comes back unchanged.
    EXPECT_EQ(m->UpdateIOName("inAudio"), "inAudio");

    // A new capture, so that the comparison below holds only the message about the voice index.
    testsupport::StderrCapture redirect;
    EXPECT_EQ(m->GetVoice(2)->UpdateIOName("inOld"), "inLevel");
    EXPECT_EQ(redirect.Text(), "Error in UpdateIOName: module voice index should be 0, got 2\n");
    m->Release();
}

TEST_F(ModuleTest, IOTypesAndSinks) {
    SinkModule* sink = MakeModule<SinkModule>(state);
    PassModule* pass = MakeModule<PassModule>(state);
    EXPECT_EQ(sink->GetIOType("outLed"), kIOCVOutput);
    EXPECT_EQ(pass->GetIOType("outLevel"), kIOCVOutput);
    EXPECT_EQ(pass->GetIOType("inLevel"), kIOCVInput);
    EXPECT_EQ(pass->GetIOType("inAudio"), kIOAudioInput);
    EXPECT_EQ(pass->GetIOType("outAudio"), kIOAudioOutput);
    EXPECT_EQ(sink->GetIOType("inMidi"), kIOMidiInput);
    try {
        // The type name is part of the exception text, so it is set before the failing lookup.
        pass->SetTypeName("Pass");
        pass->GetIOType("nope");
        // Reached only when the lookup did not throw.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in Module::GetIOType: nope not found in Pass.");
    }
    EXPECT_TRUE(sink->IsSink());   // LEDs do not count as outputs
    EXPECT_FALSE(pass->IsSink());
    sink->Release();
    pass->Release();
}

TEST_F(ModuleTest, MultiChannelReportsBadNamesAndSkipsThem) {
    PassModule* m = MakeModule<PassModule>(state);
    testsupport::StderrCapture capture;
    m->SetupMultiChannel("inAudio", "inMissing");   // would have thrown on the unknown name
    // The differing types are reported but the link is made all the same, which is why the next
    // call finds inAudio already taken.
    m->SetupMultiChannel("inAudio", "outAudio");
    m->SetupMultiChannel("inAudio", "inLevel");
    std::string text = capture.Text();
    EXPECT_NE(text.find("Error in Module::SetupMultiChannel: I/O inMissing doesn't exist.\n"), std::string::npos);
    EXPECT_NE(text.find("Error in Module::SetupMultiChannel: I/O inAudio and outAudio don't have the same type.\n"),
              std::string::npos);
    EXPECT_NE(text.find("Error in Module::SetupMultiChannel: I/O inAudio is already in a multi-channel list.\n"),
              std::string::npos);
    EXPECT_EQ(m->GetMultiChannelNext().at("inAudio"), "outAudio");   // an existing link is kept
    EXPECT_EQ(m->GetMultiChannelPrevious().count("inMissing"), 0u);

    // Never declared on the module, so its address leads to no name.
    qc4::InputBuffer stray;
    testsupport::StderrCapture byAddress;
    m->SetupMultiChannel(&m->dsp().in, &stray);
    EXPECT_NE(byAddress.Text().find("could not find name of one of the IO"), std::string::npos);
    m->Release();
}

// One declaration of every kind, and arrays whose names are built while they are declared.
struct EveryKindDSP : qc4::ModuleBase {
    explicit EveryKindDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::InputVar cv{this, 0.0f};
    qc4::InputVar cvs[3] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    qc4::InputBuffer audioIns[3];
    qc4::InputMidi midiIn;
    qc4::OutputVar cvOut;
    qc4::OutputLed led;
    qc4::OutputBuffer audioOuts[2];
    qc4::OutputMidi midiOut;
};

class EveryKindModule : public ModuleWrapper<EveryKindDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclarePlainCVInput(&dsp_.cv, "inCV");
        // Elements are named from the base name and a number starting at 1: cvs[0] becomes inCVs1
        // and cvs[2] becomes inCVs3.
        DeclarePlainCVInputArray(dsp_.cvs, "inCVs");
        DeclareAudioInputArray(dsp_.audioIns, "inAudio");
        DeclareMidiInput(&dsp_.midiIn, "inMidi");
        DeclareCVOutput(&dsp_.cvOut, "outCV");
        DeclareLed(&dsp_.led, "outLed");
        DeclareAudioOutputArray(dsp_.audioOuts, "outAudio");
        DeclareMidiOutput(&dsp_.midiOut, "outMidi");
        // Links by address need the names, so these calls come after the declarations. The array
        // form chains neighbours: inAudio1 to inAudio2, then inAudio2 to inAudio3.
        SetupMultiChannelArray(dsp_.audioIns);
        // The first argument leads to the second, so this link runs backwards, from outAudio2 to
        // outAudio1.
        SetupMultiChannel(&dsp_.audioOuts[1], &dsp_.audioOuts[0]);
        SetupMultiChannel(&dsp_.cvs[2], &dsp_.cvs[0]);
    }
};

TEST_F(ModuleTest, EveryDeclaredNameIsKnownAndMultiChannelByAddressFindsBuiltNames) {
    // Set up before the module is made, so that a complaint from any declaration would show.
    testsupport::StderrCapture capture;
    EveryKindModule* m = MakeModule<EveryKindModule>(state, 2);
    EXPECT_EQ(capture.Text(), "");
    const std::unordered_set<std::string> all = {"inCV",     "inCVs1",   "inCVs2", "inCVs3",    "inAudio1",
                                                 "inAudio2", "inAudio3", "inMidi", "outCV",     "outLed",
                                                 "outAudio1", "outAudio2", "outMidi"};
    for (Module* voice : m->GetVoiceList()) {
        EXPECT_EQ(voice->GetIONames(), all);
        for (const std::string& name : all) EXPECT_TRUE(voice->HasIOName(name)) << name;
        // Near misses: a bare array name, a number one past the end, an empty name and wrong case.
        for (const char* name : {"inCVs", "inCVs4", "inAudio", "outAudio3", "", "incv"})
            EXPECT_FALSE(voice->HasIOName(name)) << name;
    }
    const std::unordered_map<std::string, std::string> next = {
        {"inAudio1", "inAudio2"}, {"inAudio2", "inAudio3"}, {"outAudio2", "outAudio1"}, {"inCVs3", "inCVs1"}};
    // Comparing the whole map also rules out extra links, such as one leading on from inAudio3.
    EXPECT_EQ(m->GetMultiChannelNext(), next);
    EXPECT_EQ(m->GetMultiChannelPrevious().at("inAudio3"), "inAudio2");
    EXPECT_EQ(m->GetMultiChannelPrevious().at("outAudio1"), "outAudio2");
    EXPECT_TRUE(m->GetVoice(1)->GetMultiChannelNext().empty());   // voice 0 only

    // Renames and stereo marks check names of every kind.
    testsupport::StderrCapture checks;
    m->DeclareRenamedIO("inOldMidi", "inMidi");
    m->DeclareRenamedIO("outLed", "outCV");
    m->SetIsStereoFriendly("outMidi");
    m->SetIsStereoFriendly("outNothing");
    EXPECT_EQ(checks.Text(),
              "Error in Module::DeclareRenamedIO: outLed is already the name of a valid I/O.\n"
              "Error in Module::SetIsStereoFriendly: I/O outNothing doesn't exist.\n");
    EXPECT_EQ(m->UpdateIOName("inOldMidi"), "inMidi");
    m->Release();
}

TEST_F(ModuleTest, ValueAccessByName) {
    PassModule* m = MakeModule<PassModule>(state, 2);
    m->SetInputValue("inLevel", 0.25f);
    m->SetInputValue("inAudio", 2.5f);
    EXPECT_EQ(m->GetVoice(1)->GetInputValue("inLevel"), 0.25f);   // voice 1 follows voice 0's knob
    EXPECT_EQ(m->GetVoice(1)->GetInputValue("inAudio"), 2.5f);
    m->SetInputModAttenuverter("inLevel", 3, -1.0f);
    EXPECT_EQ(m->GetVoice(1)->ReadCVInputModAmount("inLevel", 3).Load(), -1.0f);
    // Slots run from 0 to 3, so slot 4 yields a word that tests false.
    EXPECT_FALSE(m->ReadCVInputModAmount("inLevel", 4));
    testsupport::StderrCapture capture;
    m->SetInputValue("inNope", 1.0f);
    // An unknown name reads as zero besides being reported.
    EXPECT_EQ(m->GetInputValue("inNope"), 0.0f);
    m->SetInputModAttenuverter("inLevel", 4, 1.0f);
    EXPECT_EQ(capture.Text(),
              "Error in Module::SetInputValue: no CV input or audio input attenuator called inNope\n"
              "Error in Module::GetInputValue: no CV input or audio input attenuator called inNope\n"
              "Error in Module::SetInputModAttenuverter: no CV input called inLevel, or it doesn't have 4 "
              "modulations\n");
    m->Release();
}

TEST_F(ModuleTest, ProcessBlockRunsOncePerBlockAndWakesOnce) {
    PassModule* m = MakeModule<PassModule>(state);
    // Filled in by hand, so the test decides in which blocks the voice counts as awake.
    CpuTimeSaverVoice record;
    record.wasAwake = false;
    record.awake = false;
    m->AttachCpuTimeSaverVoice(&record);
    state->ProcessBlock();   // nothing inserted: only bumps the counter
    m->ProcessBlock(22);
    // The second call falls in the same engine block and must do nothing, hence one sleeping block
    // counted and not two.
    m->ProcessBlock(22);
    EXPECT_EQ(m->dsp().counts.process, 0);
    EXPECT_EQ(m->dsp().counts.asleep, 1);

    // Awake now but not in the block before: this edge calls for one wake reset, followed by
    // normal processing.
    record.awake = true;   // woken
    state->ProcessBlock();
    m->ProcessBlock(22);
    EXPECT_EQ(m->dsp().counts.wake, 1);
    EXPECT_EQ(m->dsp().counts.process, 1);
    // With both flags set there is no edge any more, so processing goes on and the wake count
    // stays at 1.
    record.wasAwake = true;
    state->ProcessBlock();
    m->ProcessBlock(22);
    EXPECT_EQ(m->dsp().counts.wake, 1);
    EXPECT_EQ(m->dsp().counts.process, 2);

    record.awake = false;
    record.wasAwake = false;
    record.forced = true;   // forced only: processes without the reset
    state->ProcessBlock();
    m->ProcessBlock(22);
    EXPECT_EQ(m->dsp().counts.wake, 1);
    EXPECT_EQ(m->dsp().counts.process, 3);
    // The module still refers to the local record, so it is released while the record exists.
    m->Release();
}

}  // namespace
