// After every block a voice processes, each of its CV inputs is ended: the DSP then sees a
// change only when the value moved since the last block. A voice whose inputs are not all ended
// reports changes forever (and resets its smoothing ramps each block), whatever the patch does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/synth_state.h"
#include "test_modules.h"

namespace {

using namespace testmods;

constexpr size_t kInputs = 5;
const char* const kInputNames[kInputs] = {"inLinear", "inManual", "inPlain", "inSwitch", "inQuadratic"};

// Reads none of its inputs: what the engine does after the block is all that ends them.
class WatchDSP : public qc4::ModuleBase {
public:
    explicit WatchDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        ++processed;
        for (size_t i = 0; i < kInputs; ++i) changed[i] = Input(i).HasChanged();
    }
    qc4::InputVar& Input(size_t i) {
        qc4::InputVar* all[kInputs] = {&linear, &manual, &plain, &onOff, &quadratic};
        return *all[i];
    }
    qc4::InputVar linear{this, 0.0f};
    qc4::InputVar manual{this, 0.0f};
    qc4::InputVar plain{this, 0.0f};
    qc4::InputVar onOff{this, 0.0f};
    qc4::InputVar quadratic{this, 0.0f};
    bool changed[kInputs] = {};
    int processed = 0;
};

class WatchModule : public ModuleWrapper<WatchDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.linear, kInputNames[0], 0.0f, 1.0f);
        DeclareManualCVInput(&dsp_.manual, kInputNames[1]);
        DeclarePlainCVInput(&dsp_.plain, kInputNames[2]);
        DeclareSwitchCVInput(&dsp_.onOff, kInputNames[3]);
        DeclareQuadraticCVInput(&dsp_.quadratic, kInputNames[4], 0.0f, 1.0f);
    }
};

struct InputFinish : StateFixture {
    static constexpr size_t kVoices = 3;
    SourceModule* src = nullptr;
    WatchModule* watch = nullptr;

    void Build() {
        src = Add<SourceModule>(kVoices);
        watch = Add<WatchModule>(kVoices);
        Voice<SourceModule>(src, 0)->SetInputValue("inValue", 0.75f);
        state->SetRunning(true);
    }
    void Block() {
        state->TryProcessOperations();
        state->ProcessBlock();
    }
    // Every input of every voice of m was ended after the block: nothing pending, and the value
    // the next change is measured from is the one the input holds now.
    static void ExpectEnded(WatchModule* m, const std::string& when) {
        for (size_t v = 0; v < kVoices; ++v) {
            WatchDSP& d = Voice<WatchModule>(m, v)->dsp();
            for (size_t i = 0; i < kInputs; ++i) {
                const qc4::InputVar& in = d.Input(i);
                EXPECT_EQ(in.changedMark, 0.0f) << when << ", voice " << v << ", " << kInputNames[i];
                EXPECT_TRUE(SameBits(in.lastValue, in.Peek())) << when << ", voice " << v << ", " << kInputNames[i];
            }
        }
    }
    // Runs blocks until no input of any voice of m reports a change (every ramp settled); false
    // when that never happens within far more blocks than a ramp takes.
    bool SettleAndCheck(WatchModule* m, const std::string& when) {
        for (int b = 0; b < 2000; ++b) {
            Block();
            ExpectEnded(m, when);
            if (::testing::Test::HasFailure()) return false;
            bool any = false;
            for (size_t v = 0; v < kVoices; ++v)
                for (bool c : Voice<WatchModule>(m, v)->dsp().changed) any = any || c;
            if (!any) return true;
        }
        return false;
    }
};

TEST_F(InputFinish, EveryInputIsEndedAfterEachEditOfThePatch) {
    Build();
    ASSERT_TRUE(SettleAndCheck(watch, "start"));
    ASSERT_GT(Voice<WatchModule>(watch, kVoices - 1)->dsp().processed, 0);

    struct Case {
        std::string name;
        std::function<void(InputFinish&)> edit;
        size_t input;   // the input the edit moves
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < kInputs; ++i) {
        const std::string n = kInputNames[i];
        cases.push_back({"wire into " + n, [n](InputFinish& p) { p.state->Connect(p.src, "outCV", p.watch, n); }, i});
        cases.push_back({"modulation wire into " + n,
                         [n](InputFinish& p) { p.state->Connect(p.src, "outCV", p.watch, n, 2); }, i});
        cases.push_back({"unwire " + n,
                         [n](InputFinish& p) {
                             p.state->Disconnect(p.src, "outCV", p.watch, n);
                             p.state->Disconnect(p.src, "outCV", p.watch, n, 2);
                         },
                         i});
        cases.push_back({"voice 0's knob of " + n, [n](InputFinish& p) { p.watch->SetInputValue(n, 1.0f); }, i});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(*this);
        Block();
        ExpectEnded(watch, c.name);
        EXPECT_TRUE(Voice<WatchModule>(watch, 0)->dsp().changed[c.input]);
        ASSERT_TRUE(SettleAndCheck(watch, c.name));
    }

    // Voices that join the patch later are ended as well, next to the ones already there.
    WatchModule* late = Add<WatchModule>(kVoices);
    state->Connect(src, "outCV", late, kInputNames[2]);
    ASSERT_TRUE(SettleAndCheck(late, "a module inserted while running"));
    ExpectEnded(watch, "after the insertion");
    state->RemoveModule(late);
    ASSERT_TRUE(SettleAndCheck(watch, "a module removed while running"));
    state->SetRunning(false);
}

}  // namespace
