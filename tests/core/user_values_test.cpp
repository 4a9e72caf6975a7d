#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

class Versioned : public PassModule {
public:
    using PassModule::PassModule;
    void FillIO() override {
        PassModule::FillIO();
        DeclareRenamedIO("inVolume", "inLevel");
    }
    void SaveStrings(std::unordered_map<std::string, std::string>& s) override { s["mode"] = mode; }
    bool LoadStrings(const std::unordered_map<std::string, std::string>& s) override {
        auto it = s.find("mode");
        if (it == s.end()) return false;
        mode = it->second;
        return true;
    }
    std::string mode = "a";
};

struct UserValuesTest : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    Versioned* m = nullptr;
    UserValuesTest() {
        m = MakeModule<Versioned>(state, 4);
        for (size_t i = 0; i < 4; ++i) m->GetVoice(i)->SetTypeVersion(2);
    }
    ~UserValuesTest() override {
        m->Release();
        state->Release();
    }
    Module::UserValues Record(uint32_t version) {
        Module::UserValues r;
        r.typeVersion = version;
        r.cvInputs["inLevel"] = {0.3f, 1, 2, 3, 4};
        r.audioInputs["inAudio"] = 2.0f;
        r.strings["mode"] = "b";
        return r;
    }
};

TEST_F(UserValuesTest, SavedRecordLoadsBackUnchanged) {
    m->SetInputValue("inLevel", 0.7f);
    m->SetInputModAttenuverter("inLevel", 2, -3.0f);
    m->mode = "z";
    Module::UserValues saved = m->SaveUserValues();
    EXPECT_EQ(saved.typeVersion, 2u);
    EXPECT_EQ(saved.cvInputs["inLevel"], (std::vector<float>{0.7f, 1.0f, 1.0f, -3.0f, 1.0f}));
    Versioned* other = MakeModule<Versioned>(state, 2);
    other->SetTypeVersion(2);
    EXPECT_EQ(other->LoadUserValues(saved), Module::kLoadGood);
    EXPECT_EQ(other->SaveUserValues(), saved);
    EXPECT_EQ(Voice<Versioned>(other, 1)->mode, "z");   // every voice gets the strings
    other->Release();
}

TEST_F(UserValuesTest, ResultsAndWhatIsTakenOver) {
    struct Case {
        const char* what;
        uint32_t version;
        std::vector<float> level;
        bool unknownName;
        bool dropStrings;
        Module::LoadResult result;
        float knob, amount1, amount2;
        const char* mode;
    } cases[] = {
        {"good", 2, {0.3f, 1, 2, 3, 4}, false, false, Module::kLoadGood, 0.3f, 1, 2, "b"},
        {"six values", 2, {0.3f, 1, 2, 3, 4, 5}, false, false, Module::kLoadTooManyModulationValues, 0.3f, 1, 2, "b"},
        {"two values", 2, {0.3f, 7}, false, false, Module::kLoadGood, 0.3f, 7, 1, "b"},
        {"newer", 3, {0.3f, 1, 2, 3, 4}, true, false, Module::kLoadNewerVersion, 0.3f, 1, 2, "a"},
        {"older", 1, {0.3f, 1, 2, 3, 4}, false, false, Module::kLoadGood, 0.3f, 1, 2, "a"},
        {"unknown", 2, {0.3f}, true, false, Module::kLoadUnknownValues, 0.3f, 1, 1, "b"},
        {"strings refused", 2, {0.3f}, false, true, Module::kLoadStringsError, 0.3f, 1, 1, "a"},
    };
    for (const Case& c : cases) {
        Versioned* v = MakeModule<Versioned>(state, 2);
        for (size_t i = 0; i < 2; ++i) v->GetVoice(i)->SetTypeVersion(2);
        Module::UserValues r;
        r.typeVersion = c.version;
        r.cvInputs["inLevel"] = c.level;
        if (c.unknownName) r.cvInputs["inGone"] = {1.0f};
        if (!c.dropStrings) r.strings["mode"] = "b";
        else r.strings["other"] = "x";
        testsupport::StderrCapture capture;
        EXPECT_EQ(v->LoadUserValues(r), c.result) << c.what;
        std::string text = capture.Text();
        EXPECT_EQ(v->GetInputValue("inLevel"), c.knob) << c.what;
        EXPECT_EQ(v->GetVoice(1)->ReadCVInputModAmount("inLevel", 0).Load(), c.amount1) << c.what;
        EXPECT_EQ(v->ReadCVInputModAmount("inLevel", 1).Load(), c.amount2) << c.what;
        EXPECT_EQ(v->mode, c.mode) << c.what;
        bool mismatch = text.find("not loading data because of mismatched version number") != std::string::npos;
        EXPECT_EQ(mismatch, c.version != 2) << c.what;
        v->Release();
    }
}

TEST_F(UserValuesTest, FormerNamesLoadSilentlyAndOtherVoicesRedirect) {
    Module::UserValues r = Record(2);
    r.cvInputs.clear();
    r.cvInputs["inVolume"] = {0.9f};
    testsupport::StderrCapture capture;
    EXPECT_EQ(m->GetVoice(3)->LoadUserValues(r), Module::kLoadGood);
    EXPECT_EQ(capture.Text(), "Error in LoadUserValues: module voice index should be 0, got 3\n");
    EXPECT_EQ(m->GetInputValue("inLevel"), 0.9f);
    EXPECT_EQ(m->GetInputValue("inAudio"), 2.0f);
}

// Records also come from class conversions and callers that build them in code; the engine must
// never get inf (inf x 0 is NaN in the DSP).
TEST_F(UserValuesTest, NonFiniteValuesLoadAsTheLargestFloatOrZero) {
    const float inf = std::numeric_limits<float>::infinity();
    Module::UserValues r = Record(2);
    r.cvInputs["inLevel"] = {inf, -inf, std::nanf(""), 0.5f, 1e-45f};
    r.audioInputs["inAudio"] = -inf;
    EXPECT_EQ(m->LoadUserValues(r), Module::kLoadGood);
    EXPECT_EQ(m->SaveUserValues().cvInputs["inLevel"], (std::vector<float>{FLT_MAX, -FLT_MAX, 0.0f, 0.5f, 1e-45f}));
    EXPECT_EQ(m->GetInputValue("inAudio"), -FLT_MAX);
}

TEST_F(UserValuesTest, DefaultStringLoaderRefusesOncePerVoice) {
    PassModule* plain = MakeModule<PassModule>(state, 3);
    plain->SetTypeName("Plain");
    for (size_t i = 0; i < 3; ++i) plain->GetVoice(i)->SetTypeName("Plain");
    Module::UserValues r;
    r.strings["x"] = "y";
    testsupport::StderrCapture capture;
    EXPECT_EQ(plain->LoadUserValues(r), Module::kLoadStringsError);
    const std::string line =
        "Module::LoadStrings: trying to load data from default implementation. This function should have an override "
        "for module type Plain\n";
    EXPECT_EQ(capture.Text(), line + line + line);
    plain->Release();
}

}  // namespace
