// The request to leave a block: a host thread that waits for the engine raises a word the engine
// reads before every module, and the block it interrupts is silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/kiv_dsp_requests.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "support/delay_patch.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

struct Engine {
    Engine() {
        RegisterModuleCatalogue();
        testsupport::StderrCapture quiet;
        synth.reset(new Synth);
        synth->Initialize(48000.0f);
    }
    ~Engine() {
        testsupport::StderrCapture quiet;
        synth->Shutdown();
        synth.reset();
    }
    // A sine on the first output channel of the running patch.
    void WireSine() {
        Document* d = synth->GetRunningDocument();
        testsupport::StderrCapture quiet;
        Module* vco = d->CreateModule("ClassicVCO", 1, -1, nullptr, nullptr);
        Module* out = d->FindTopRackModule("StereoAudioOut");
        ASSERT_TRUE(vco && out);
        d->GetSynthState().Connect(vco, "outSine", out, "inAudio1", 0);
    }
    // The loudest sample of one slice (not a whole number of engine blocks).
    float Slice() {
        float zeros[250] = {}, left[250], right[250];
        std::fill(left, left + 250, 1.0f);
        std::fill(right, right + 250, 1.0f);
        float* ins[2] = {zeros, zeros};
        float* outs[2] = {left, right};
        synth->Process(nullptr, 0, ins, outs, 250, 2, 2, nullptr);
        float peak = 0.0f;
        for (size_t i = 0; i < 250; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }
    std::unique_ptr<Synth> synth;
};

TEST(EngineLeavesABlock, TheSliceItLeavesIsSilentAndTheNextPlays) {
    Engine e;
    e.WireSine();
    float playing = 0.0f;
    for (int i = 0; i < 8; ++i) playing = e.Slice();
    ASSERT_GT(playing, 0.05f);

    std::atomic<uint32_t> leave{0};
    EXPECT_EQ(e.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, &leave, nullptr), 1);
    EXPECT_GT(e.Slice(), 0.05f) << "nobody asks: the block is whole";
    leave = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.Slice(), 0.0f) << "slice " << i << " while asked";
    leave = 0;
    float again = 0.0f;
    for (int i = 0; i < 3; ++i) again = std::max(again, e.Slice());
    EXPECT_GT(again, 0.05f) << "the patch plays on once nobody asks";

    // A patch loaded later reads the same word.
    std::string message;
    const std::string text = e.synth->GetRunningDocument()->SerializeToString();
    {
        testsupport::StderrCapture quiet;
        ASSERT_EQ(e.synth->DoSpecialRequest(kSpecialRequestDeserializePatch, const_cast<std::string*>(&text), &message),
                  1);
    }
    float loaded = 0.0f;
    for (int i = 0; i < 8; ++i) loaded = e.Slice();
    ASSERT_GT(loaded, 0.05f);
    leave = 1;
    EXPECT_EQ(e.Slice(), 0.0f);
    // Null: nobody asks any more.
    EXPECT_EQ(e.synth->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, nullptr, nullptr), 1);
    leave = 1;
    float unasked = 0.0f;
    for (int i = 0; i < 3; ++i) unasked = std::max(unasked, e.Slice());
    EXPECT_GT(unasked, 0.05f);
}

// Permits for the Stall modules' evaluations, and how many have begun.
std::atomic<long> gPermits{0};
std::atomic<long> gEvaluations{0};

// Each evaluation waits for a permit: a block of them never ends while no permit comes.
class StallDSP : public qc4::ModuleBase {
public:
    explicit StallDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        gEvaluations.fetch_add(1);
        for (long p = gPermits.load();; p = gPermits.load()) {
            if (p > 0 && gPermits.compare_exchange_weak(p, p - 1)) return;
            std::this_thread::yield();
        }
    }
    qc4::InputVar in{this, 0.0f};
};

class StallModule : public ModuleWrapper<StallDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclarePlainCVInput(&dsp_.in, "inCV"); }   // a sink: every block runs it
};

template <class Condition>
bool WaitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// A patch loaded beside a slice that is still inside the previous patch's block (the editor's
// load, which does not wait for the audio thread's word): the engine asks that block to end at the
// next module before it lets the previous patch go, so the slice never runs a patch on its way
// to being freed, and the load never waits for the whole block.
TEST(EngineLeavesABlock, ALoadBesideASlowBlockMakesItEndAtTheNextModule) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kiv::ScopedLock guard(ModuleFactory::GetLock());
        ModuleFactory::GetInstance().RegisterModuleType<StallModule>("ElStall", "Stall", "Stall", "ElTests", {}, 1);
    });
    Engine e;
    const std::string sane = e.synth->GetRunningDocument()->SerializeToString();
    const std::string slow = testsupport::ModulePatch("ElStall", 50, false);
    std::string message;
    gPermits = 0;
    gEvaluations = 0;
    {
        testsupport::StderrCapture quiet;
        ASSERT_EQ(e.synth->DoSpecialRequest(kSpecialRequestDeserializePatch, const_cast<std::string*>(&slow), &message),
                  1);
    }
    // Held here too: the engine frees the slow patch a moment after the load.
    SynthState& slowState = e.synth->GetRunningDocument()->GetSynthState();
    slowState.AddRef();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop) e.Slice();
    });
    ASSERT_TRUE(WaitFor([] { return gEvaluations.load() >= 1; }));
    std::thread permit([&] {
        if (WaitFor([&] { return slowState.IsAskedToLeave(); })) gPermits = 1;
    });
    {
        testsupport::StderrCapture quiet;
        EXPECT_EQ(e.synth->DoSpecialRequest(kSpecialRequestDeserializePatch, const_cast<std::string*>(&sane), &message),
                  1);
    }
    permit.join();
    gPermits = 1L << 40;
    stop = true;
    audio.join();
    EXPECT_EQ(gEvaluations.load(), 1) << "the block ended after its first Stall module";
    slowState.Release();
    EXPECT_TRUE(e.synth->GetRunningDocument()->GetSynthState().GetModulesOfType("ElStall").empty());
}

// A sink that counts its evaluations, and its producer, which raises the leave word in its own
// evaluation once armed: the block then ends between the two.
std::atomic<uint32_t> gLeave{0};
std::atomic<bool> gRaiseLeave{false};
std::atomic<long> gSinkEvaluations{0};

class LeaveRaiserDSP : public qc4::ModuleBase {
public:
    explicit LeaveRaiserDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        if (gRaiseLeave.exchange(false)) gLeave = 1;
        out.Set(1.0f);
    }
    qc4::OutputVar out;
};

class LeaveRaiser : public ModuleWrapper<LeaveRaiserDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareCVOutput(&dsp_.out, "outCV"); }
};

class CountingSinkDSP : public qc4::ModuleBase {
public:
    explicit CountingSinkDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) { gSinkEvaluations.fetch_add(1); }
    qc4::InputVar in{this, 0.0f};
};

class CountingSink : public ModuleWrapper<CountingSinkDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclarePlainCVInput(&dsp_.in, "inCV"); }
};

// MIDI that a block left part-way passed between two of its voices was heard by some only (a
// release among it would leave a gate high for good): the next block resets every module's
// state. A block left before any voice ran changes nothing and says so, so that its MIDI is
// given to the next one.
TEST(EngineLeavesABlock, APartlyRunBlockResetsEveryStateAndAnUnbegunOneNothing) {
    RegisterModuleCatalogue();
    SynthState* state = new SynthState(48000.0f, 24, false);
    Module* raiser = CreateModuleVoice<LeaveRaiser>(state, nullptr);
    Module* sink = CreateModuleVoice<CountingSink>(state, nullptr);
    state->InsertModule(raiser);
    state->InsertModule(sink);
    state->Connect(raiser, "outCV", sink, "inCV", 0);
    state->SetLeaveRequest(&gLeave);
    gLeave = 0;
    gRaiseLeave = false;
    gSinkEvaluations = 0;
    ASSERT_TRUE(state->ProcessBlock());
    ASSERT_EQ(gSinkEvaluations.load(), 1);
    const uint64_t resets = state->Resets()->Read();

    gLeave = 1;
    EXPECT_FALSE(state->ProcessBlock());
    EXPECT_FALSE(state->LeftBlockBegun());
    gLeave = 0;
    EXPECT_TRUE(state->ProcessBlock());
    EXPECT_EQ(state->Resets()->Read(), resets) << "a block left before any voice resets nothing";
    EXPECT_EQ(gSinkEvaluations.load(), 2);

    gRaiseLeave = true;
    EXPECT_FALSE(state->ProcessBlock());
    EXPECT_TRUE(state->LeftBlockBegun());
    EXPECT_EQ(gSinkEvaluations.load(), 2) << "the block ended between the producer and the sink";
    gLeave = 0;
    EXPECT_TRUE(state->ProcessBlock());
    EXPECT_EQ(state->Resets()->Read(), resets + 2) << "both modules' states start afresh";
    EXPECT_EQ(gSinkEvaluations.load(), 3);
    EXPECT_TRUE(state->ProcessBlock());
    EXPECT_EQ(state->Resets()->Read(), resets + 2) << "once";

    state->SetLeaveRequest(nullptr);
    sink->Release();
    raiser->Release();
    state->Release();
}

}  // namespace
