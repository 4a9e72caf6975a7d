/*
 * Drives the process-wide module factory through registration, creation, aliasing and panel
 * lookup, and checks what remains when creation fails part-way. A test registers a type, has the
 * factory build it in the fixture's own synth state, reads back names, versions and voices, then
 * gives up its reference. Refusals are checked by the exact text sent to stderr, so rewording a
 * message breaks these tests. Registrations outlive the fixture; a type name shared by two tests
 * would run into the duplicate refusal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/module_factory.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// The factory is process-wide: each test registers names of its own.
struct FactoryTest : ::testing::Test {
    ModuleFactory& factory = ModuleFactory::GetInstance();
    // Ended through Release in the destructor, not delete, as the modules are.
    SynthState* state = new SynthState(44100.0f, 22, false);
    ~FactoryTest() override { state->Release(); }
    bool Contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

TEST_F(FactoryTest, SecondRegistrationKeepsTheFirst) {
    factory.RegisterModuleType<PassModule>("FtPass", "Pass", "Pass", "FtCollection", {"FtCategory"}, 3);
    // Starts after the first registration, so the text holds the second one's refusal alone.
    testsupport::StderrCapture capture;
    factory.RegisterModuleType<SinkModule>("FtPass", "Other", "Other", "FtOther", {"FtOtherCategory"}, 9);
    EXPECT_EQ(capture.Text(), "RegisterModuleTypeImp: trying to register module type with name FtPass, but it already exists.");
    EXPECT_EQ(factory.GetNiceNameForTypeName("FtPass"), "Pass");
    EXPECT_EQ(factory.GetTypeNamesForCategory("FtCategory"), std::vector<std::string>{"FtPass"});
    // The refusal must come before anything is stored: a category filed ahead of the duplicate
    // check would show up here.
    EXPECT_TRUE(factory.GetTypeNamesForCategory("FtOtherCategory").empty());
    EXPECT_FALSE(Contains(factory.GetCategories(), "FtOtherCategory"));
    Module* m = factory.CreateModule("FtPass", state, 1);
    // The class built shows that the creator was kept too, not just the names; the version stays
    // 3, not 9.
    EXPECT_NE(dynamic_cast<PassModule*>(m), nullptr);
    EXPECT_EQ(m->GetTypeVersion(), 3u);
    m->Release();
}

TEST_F(FactoryTest, CreateMakesAllVoicesStampedAndInserted) {
    factory.RegisterModuleType<PassModule>("FtVoices", "V", "V", "FtCollection", {}, 2);
    // Asking for 0 voices still makes one, since the returned module is itself voice 0.
    struct Case {
        uint64_t asked, made;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}};
    for (const Case& c : cases) {
        Module* m = factory.CreateModule("FtVoices", state, c.asked);
        ASSERT_EQ(m->GetVoiceCount(), c.made);
        for (size_t i = 0; i < c.made; ++i) {
            auto* v = Voice<PassModule>(m, i);
            EXPECT_EQ(v->GetVoiceIndex(), i);
            EXPECT_EQ(v->GetTypeName(), "FtVoices");
            EXPECT_EQ(v->GetTypeVersion(), 2u);
            // Exactly one call per voice: 0 would mean a voice was skipped, 2 that it was set up
            // twice.
            EXPECT_EQ(v->dsp().counts.postCreate, 1);
        }
        EXPECT_EQ(state->GetAllModules().count(m), 1u);
        // The state lists the module as well, so releasing the caller's reference is not enough:
        // it is taken off the list first and purged last.
        state->RemoveModule(m);
        m->Release();
        state->PurgeUnreferencedModules();
    }
}

// A module whose FillIO throws, after declaring part of its I/O, on the voice numbered throwAt.
struct FillFailure : std::runtime_error {
    FillFailure() : std::runtime_error("FillIO failed") {}
};
class ThrowingFillModule : public PassModule {
public:
    // Constructions less destructions over all voices; it is signed, so a voice destroyed twice
    // would show as a negative count.
    static inline int live = 0;
    static inline size_t throwAt = 0;
    explicit ThrowingFillModule(SynthState* state) : PassModule(state) { ++live; }
    ~ThrowingFillModule() override { --live; }
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.level, "inLevel", 0.0f, 1.0f);
        DeclareAudioOutput(&dsp_.out, "outAudio");
        // Needs the voice index to be set before FillIO runs: if it still read 0 everywhere, the
        // case of 3 voices throwing at 1 would not throw.
        if (GetVoiceIndex() == throwAt) throw FillFailure();
        DeclareAudioInput(&dsp_.in, "inAudio");
        DeclareCVOutput(&dsp_.cvOut, "outLevel");
    }
};

TEST_F(FactoryTest, AVoiceWhoseFillIOThrowsTakesTheVoicesMadeSoFarWithIt) {
    factory.RegisterModuleType<ThrowingFillModule>("FtThrowingFill", "T", "T", "FtCollection", {}, 1);
    struct Case {
        uint64_t voices;
        // Covers a lone voice, the first of several, one in the middle (1 of 0 to 2) and the last
        // (3 of 0 to 3).
        size_t throwAt;
    } cases[] = {{1, 0}, {3, 0}, {3, 1}, {4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, throwing at " << c.throwAt);
        ThrowingFillModule::throwAt = c.throwAt;
        const size_t modulesBefore = state->GetAllModules().size();
        EXPECT_THROW(factory.CreateModule("FtThrowingFill", state, c.voices), FillFailure);
        EXPECT_EQ(ThrowingFillModule::live, 0);
        EXPECT_EQ(state->GetAllModules().size(), modulesBefore);
    }
    // Once FillIO goes through, the same type builds every voice.
    ThrowingFillModule::throwAt = 99;
    Module* m = factory.CreateModule("FtThrowingFill", state, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ThrowingFillModule::live, 2);
    state->RemoveModule(m);
    m->Release();
    state->PurgeUnreferencedModules();
    EXPECT_EQ(ThrowingFillModule::live, 0);
}

// Memory that runs out anywhere while the voices are made (joining the first voice's list
// included) costs the module, never the engine: nothing of it is left, and nothing freed twice.
TEST_F(FactoryTest, EveryAllocationOfTheVoicesMayFailAndTheModuleGoesWhole) {
    factory.RegisterModuleType<ThrowingFillModule>("FtOutOfMemory", "M", "M", "FtCollection", {}, 1);
    ThrowingFillModule::throwAt = 99;
    constexpr uint64_t kVoices = 4;
    const size_t modulesBefore = state->GetAllModules().size();
    testsupport::StderrCapture quiet;
    bool reached = true;
    // Fails the 1st allocation, then the 2nd, and so on, until creation finishes before the nth
    // one comes. If it needed 40 allocations, rounds 1 to 40 would fail one each, and round 41
    // would reach none and end the loop.
    for (uint64_t nth = 1; reached; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        // Armed after the trace message is built and just before the call, so that the test's own
        // allocations are not counted.
        testsupport::FailAllocationOnThisThread(nth);
        Module* m = nullptr;
        try {
            m = factory.CreateModule("FtOutOfMemory", state, kVoices);
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before the checks below, which may allocate themselves.
        reached = testsupport::StopFailingAllocations();
        // A failed round may throw or return null, but a module that does come back must have all
        // its voices.
        if (m) {
            EXPECT_EQ(m->GetVoiceCount(), kVoices);
            state->RemoveModule(m);
            m->Release();
            state->PurgeUnreferencedModules();
        }
        EXPECT_EQ(ThrowingFillModule::live, 0);
        EXPECT_EQ(state->GetAllModules().size(), modulesBefore);
    }
}

TEST_F(FactoryTest, AliasesCreateTheTargetAndAreCheckedWhenAdded) {
    factory.RegisterModuleType<SinkModule>("FtTarget", "Target", "Target", "FtCollection", {"_FtHidden"}, 4);
    factory.AddTypeAlias("FtOldName", "FtTarget");
    testsupport::StderrCapture capture;
    // One refusal for each check: a target that does not exist, an alias that is already a type's
    // name, and an alias already taken.
    factory.AddTypeAlias("FtX", "FtNowhere");
    factory.AddTypeAlias("FtTarget", "FtTarget");
    factory.AddTypeAlias("FtOldName", "FtTarget");
    EXPECT_EQ(capture.Text(),
              "Error in ModuleFactory::AddTypeAlias(\"FtX\", \"FtNowhere\"): FtNowhere does not name an existing type.\n"
              "Error in ModuleFactory::AddTypeAlias(\"FtTarget\", \"FtTarget\"): FtTarget already names a type.\n"
              "Error in ModuleFactory::AddTypeAlias(\"FtOldName\", \"FtTarget\"): FtOldName alias already defined.\n");
    Module* m = factory.CreateModule("FtOldName", state, 2);
    ASSERT_NE(m, nullptr);
    // The module carries the target's name and version; nothing on it tells that an alias was
    // asked for.
    EXPECT_EQ(m->GetTypeName(), "FtTarget");
    EXPECT_EQ(m->GetTypeVersion(), 4u);
    EXPECT_TRUE(factory.IsKnownTypeName("FtOldName"));
    testsupport::StderrCapture nice;
    // Aliases are followed when creating and when asking whether a name is known, but not when
    // looking up the nice name.
    EXPECT_EQ(factory.GetNiceNameForTypeName("FtOldName"), "");
    EXPECT_EQ(factory.CreateModule("FtMissing", state, 1), nullptr);
    EXPECT_EQ(nice.Text(),
              "GetNiceNameForTypeName: module type FtOldName does not exist.\n"
              "CreateModule: module type FtMissing does not exist.\n");
    // Hidden and empty names are never listed.
    EXPECT_FALSE(Contains(factory.GetCategories(), "_FtHidden"));
    // The leading underscore only keeps the category out of the listing; asking for it by name
    // still finds its types.
    EXPECT_EQ(factory.GetTypeNamesForCategory("_FtHidden"), std::vector<std::string>{"FtTarget"});
    EXPECT_FALSE(Contains(factory.GetCategories(), ""));
    m->Release();
}

TEST_F(FactoryTest, PanelsAndThumbnailsGoThroughTheirSeams) {
    factory.RegisterModuleType<SinkModule>("FtPanel", "P", "P", "FtCollection", {}, 1);
    EXPECT_FALSE(factory.HasModuleGUI("FtPanel"));
    // An empty panel function is enough, as only its registration is checked.
    factory.RegisterModuleGUIImp([](QuorvelanderGUI::ModuleGUIPanel*) {}, "FtPanel");
    EXPECT_TRUE(factory.HasModuleGUI("FtPanel"));
    int renders = 0;
    factory.SetThumbnailRenderer([&](const std::string& t) -> std::shared_ptr<void> {
        ++renders;
        return t == "FtPanel" ? std::make_shared<int>(1) : nullptr;
    });
    auto first = factory.GetImageForTypeName("FtPanel");
    // The second request must return the same image without rendering again, hence one render for
    // two calls.
    EXPECT_EQ(factory.GetImageForTypeName("FtPanel"), first);
    EXPECT_EQ(renders, 1);
    testsupport::StderrCapture capture;
    // The renderer would return null for this name as well, so it is the message that shows the
    // unknown type was refused.
    EXPECT_EQ(factory.GetImageForTypeName("FtNone"), nullptr);
    EXPECT_EQ(capture.Text(), "GetImageForTypeName: module type FtNone does not exist.\n");
    // The renderer holds a reference to the local counter and the factory outlives this test, so
    // it must be taken out before returning.
    factory.SetThumbnailRenderer(nullptr);
}

}  // namespace
