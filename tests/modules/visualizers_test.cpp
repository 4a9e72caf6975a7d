// The scope capture engine (triggered, auto-triggered, XY and held frames, guards against bad
// scales and endless holds), the two scope modules feeding it, the level meter's range and the
// patch info texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "modules/visualizers/patch_info.h"
#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"
#include "support/malloc_counter.h"
#include "support/module_type_rows.h"
#include "support/test_support.h"

namespace {

using kiv::OscilloscopeDSP;

// Many expected numbers below follow from this rate: 735 points is a sixtieth of a second, 44101
// samples sit at the one-second trigger timeout, and a 10 ms sweep is 441 samples. Changing it
// means working those out again.
constexpr float kRate = 44100.0f;
constexpr double kPi = 3.141592653589793;

// Feeds samples one block at a time with the given settings (channel 1 and its own trigger).
struct EngineFeed {
    // Only borrowed, so the engine must outlive the feed. The settings below can be changed
    // between calls to Feed and apply from the next block on.
    OscilloscopeDSP& engine;
    float timeBase = 0.001f;
    float scale = 1.0f;
    float level = 0.0f;
    bool rising = true;
    void Feed(const std::vector<float>& samples, size_t block = 32) {
        // The last block is cut to what is left, so 44101 samples go in as 1378 blocks of 32 and
        // one of 5. A block size of 0 would never advance.
        for (size_t at = 0; at < samples.size(); at += block) {
            const size_t n = std::min(block, samples.size() - at);
            engine.ProcessBlock(unsigned(n), samples.data() + at, nullptr, samples.data() + at, 1, false, false, scale,
                                scale, rising, level, timeBase, 0.0f, 0.0f);
        }
    }
};

// Phase is in radians. Each angle is worked out in double from the sample's index rather than
// summed up, so long signals gather no rounding drift. Every call starts again at the given phase,
// so two calls in a row do not join smoothly unless the phases fit.
std::vector<float> Sine(size_t count, double hertz, double phase, float amplitude = 1.0f) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = amplitude * float(std::sin(phase + 2.0 * kPi * hertz * double(i) / kRate));
    return v;
}

// Points between the read and write positions. The difference is left to the ring's own Subtract,
// as the loops below leave stepping to its Add, so no test does plain arithmetic on ring
// positions.
uint64_t FrameLength(const OscilloscopeDSP& engine) {
    const auto& ring = engine.GetFrameRing();
    return OscilloscopeDSP::FrameRing::Subtract(ring.GetWriteIndex(), ring.GetReadIndex());
}

TEST(OscilloscopeEngine, ARisingSineThroughZeroGivesAReadyFrameOfWidthPlusOnePoints) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    engine->SetWidth(199);
    engine->SetHeight(103);
    // At 100 Hz one sample advances 0.01425 rad, so a start at -0.01 gives about -0.01 and then
    // +0.004: the second sample is the rising edge. With 103 points over 8 divisions at 1 V each,
    // one such step is about 0.18 points, which is why 0.2 is enough tolerance for the first
    // point.
    EngineFeed feed{*engine};
    // Starts just below 0 and rises through it at once.
    feed.Feed(Sine(8000, 100.0, -0.01));
    ASSERT_TRUE(engine->IsFrameReady());
    EXPECT_EQ(FrameLength(*engine), 200u);
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kHolding);
    // The trace starts at the edge: its first point is the sample that crossed the level.
    EXPECT_NEAR(engine->GetFrameRing().GetEntry(engine->GetFrameRing().GetReadIndex(), 0).value, 0.0f, 0.2f);
    // The frame stays as it is while nobody takes it, however long.
    const uint64_t write = engine->GetFrameRing().GetWriteIndex();
    // One second of this sine has about a hundred rising edges. Any of them could start a new
    // trace, so an unchanged write position shows that the untaken frame is what blocks the
    // capture.
    feed.Feed(Sine(kRate, 100.0, 0.0));
    EXPECT_EQ(engine->GetFrameRing().GetWriteIndex(), write);
    EXPECT_TRUE(engine->IsFrameReady());
    // Taken, the next frame follows after the hold.
    engine->ClearFrameReady();
    // 4000 samples are about 91 ms, room for the rest of the hold, a new edge and a full 10 ms
    // sweep.
    feed.Feed(Sine(4000, 100.0, 0.0));
    EXPECT_TRUE(engine->IsFrameReady());
    EXPECT_NE(engine->GetFrameRing().GetWriteIndex(), write);
}

// A screen that grows while a frame fills gets a frame of its new width, started at the same edge
// (the frame used to stall until the time base changed); one that shrinks gets its frame at once.
TEST(OscilloscopeEngine, AScreenResizedWhileAFrameFillsGetsAFrameOfItsNewWidth) {
    struct Case {
        int before, after;
    };
    // The three cases cover a slight growth, a growth past twice the width, and a shrink. Each
    // gets a fresh engine so that no frame or trigger state carries over.
    for (const Case c : {Case{100, 150}, Case{100, 400}, Case{150, 100}}) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        auto engine = std::make_unique<OscilloscopeDSP>();
        engine->Init(kRate);
        engine->SetWidth(c.before);
        engine->SetHeight(103);
        EngineFeed feed{*engine};
        // 10 ms a sweep: 128 samples after the edge the frame is a third full.
        const std::vector<float> sine = Sine(8000, 100.0, -0.01);
        // One signal is cut in two so that the second feed carries on at the exact phase where the
        // first stopped. A newly made sine would put a jump, and perhaps another edge, into the
        // half-filled frame. 128 is four whole blocks, so the cut leaves the block boundaries
        // where they were.
        feed.Feed({sine.begin(), sine.begin() + 128});
        ASSERT_EQ(engine->GetState(), OscilloscopeDSP::kFilling);
        engine->SetWidth(c.after);
        feed.Feed({sine.begin() + 128, sine.begin() + 1200});
        ASSERT_TRUE(engine->IsFrameReady());
        EXPECT_EQ(FrameLength(*engine), uint64_t(c.after + 1));
        EXPECT_NEAR(engine->GetFrameRing().GetEntry(engine->GetFrameRing().GetReadIndex(), 0).value, 0.0f, 0.2f);
    }
}

TEST(OscilloscopeEngine, WithoutAnEdgeTheTraceStartsAfterTheTimeoutOfArmedSamples) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    EngineFeed feed{*engine};
    // A constant lying exactly on the trigger level never crosses it, so only the timeout can
    // start the trace. The two feeds pin its exact place: still armed after 44101 samples, filling
    // after one more.
    feed.Feed(std::vector<float>(44101, 0.0f));
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kArmed);
    feed.Feed(std::vector<float>(1, 0.0f));
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kFilling);
}

TEST(OscilloscopeEngine, TheFastestTimeBaseIsXYAndKeepsASixtiethOfASecond) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    EngineFeed feed{*engine};
    feed.timeBase = 1e-5f;
    feed.Feed(Sine(2000, 441.0, 0.0));
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kXY);
    EXPECT_TRUE(engine->GetFrameRing().IsFreeRunning());
    // 44100 / 60 = 735. The 2000 samples fed are well beyond that, so the length checked next is
    // limited by the keep count and not by how much has arrived.
    EXPECT_EQ(engine->GetFrameRing().GetKeepCount(), 735u);
    EXPECT_EQ(FrameLength(*engine), 735u);
    EXPECT_TRUE(engine->IsFrameReady());
}

TEST(OscilloscopeEngine, SlowSweepsRollAndShowTheLastWidthPlusOnePointsAtOnce) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    engine->SetWidth(80);
    // With one horizontal division, a time base of 1 s makes the whole sweep 1 s long, above this
    // threshold, so the engine rolls instead of waiting for a trigger.
    engine->SetRollThreshold(0.501f);
    engine->SetHorizontalDivisions(1);
    EngineFeed feed{*engine};
    feed.timeBase = 1.0f;
    feed.Feed(Sine(4000, 3.0, 0.0));
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kRolling);
    EXPECT_TRUE(engine->IsRolling());
    // 80 points over 44100 samples are about 551 samples each, so the 4000 fed make only some 7
    // new points. A length of 81 therefore shows that the frame is full width from the start and
    // does not grow with the sweep.
    EXPECT_EQ(FrameLength(*engine), 81u);
}

TEST(OscilloscopeEngine, BadScalesAndSamplesDrawFiniteAndEndlessHoldsDoNotWrap) {
    struct Case {
        const char* name;
        float scale;
        float sample;
    };
    const Case cases[] = {
        {"zero scale", 0.0f, 1.0f},
        {"negative scale", -2.0f, 1.0f},
        {"NaN scale", std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {"NaN samples", 1.0f, std::numeric_limits<float>::quiet_NaN()},
        {"infinite samples", 1.0f, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<OscilloscopeDSP>();
        engine->Init(kRate);
        EngineFeed feed{*engine};
        feed.scale = c.scale;
        std::vector<float> samples = Sine(6000, 100.0, -0.01);
        // The first 100 samples stay good, so the edge at the second sample has already started a
        // trace when the bad values come in. After that every seventh sample is bad, which mixes
        // good and bad ones within the same stretch of the trace.
        for (size_t i = 100; i < samples.size(); i += 7) samples[i] = c.sample;
        feed.Feed(samples);
        const auto& ring = engine->GetFrameRing();
        // Goes over the whole ring and not just the current frame, so entries that were never
        // written must read as finite too.
        for (uint64_t i = 0; i < OscilloscopeDSP::kRingSize; ++i) {
            const auto e = ring.GetEntry(i, 0);
            ASSERT_TRUE(std::isfinite(e.value) && std::isfinite(e.min) && std::isfinite(e.max) &&
                        std::isfinite(e.slope))
                << i;
        }
        EXPECT_GT(engine->GetScale1(), 0.0f);
    }
    // A frame nobody takes holds the trace for good; the count stops at its largest value.
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    EngineFeed feed{*engine};
    feed.Feed(Sine(8000, 100.0, -0.01));
    ASSERT_TRUE(engine->IsFrameReady());
    // Starts the hold count three short of the largest int. The 64 samples that follow would carry
    // a plain increment past it, which is undefined for a signed int, so the count has to stop
    // there.
    engine->SetStateForTest(OscilloscopeDSP::kHolding, INT_MAX - 3, 0);
    feed.Feed(std::vector<float>(64, 0.0f));
    EXPECT_EQ(engine->GetState(), OscilloscopeDSP::kHolding);
    EXPECT_EQ(engine->GetHoldCounter(), INT_MAX);
}

TEST(OscilloscopeEngine, ACouplingTakesAConstantAwayWithinSeconds) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    engine->SetHeight(100);
    const std::vector<float> constant(64, 4.0f);
    // Both runs use the same engine, so the coupled run starts from the state the uncoupled one
    // left. Each returns the newest point, one step behind the write position. 44800 samples are
    // 700 whole blocks, enough for the 44102-sample timeout plus a 441-sample sweep even if
    // nothing triggers.
    auto run = [&](bool ac, size_t samples) {
        // A display takes every frame, so the traces keep coming.
        for (size_t at = 0; at < samples; at += constant.size()) {
            engine->ProcessBlock(unsigned(constant.size()), constant.data(), nullptr, nullptr, 1, ac, false, 1.0f, 1.0f,
                                 true, 0.0f, 0.001f, 0.0f, 0.0f);
            engine->ClearFrameReady();
        }
        const auto& ring = engine->GetFrameRing();
        return ring.GetEntry(OscilloscopeDSP::FrameRing::Subtract(ring.GetWriteIndex(), 1), 0).value;
    };
    // 4 V at 1 V/div on 8 divisions of 100 points: 50 points with the coupling off.
    EXPECT_NEAR(run(false, 44800), 50.0f, 1e-3f);
    // About 1.6 s time constant: after 10 s less than 1 % is left.
    EXPECT_LT(std::fabs(run(true, 10 * 44800)), 0.5f);
}

TEST(OscilloscopeEngine, CaptureNeverAllocates) {
    auto engine = std::make_unique<OscilloscopeDSP>();
    engine->Init(kRate);
    const std::vector<float> sine = Sine(4096, 440.0, 0.0);
    // Counting starts only once the engine and the signal exist, since building them does
    // allocate.
    testsupport::StartCountingAllocations();
#if QV_COUNTS_MALLOC
    testsupport::StartCountingMalloc();
#endif
    // The three time bases run through one engine without a new Init, so the switches from one way
    // of capturing to another are counted as well as the capture itself.
    for (float timeBase : {0.001f, 1e-5f, 0.5f})
        for (size_t at = 0; at < sine.size(); at += 64)
            engine->ProcessBlock(64, sine.data() + at, sine.data() + at, nullptr, 0, true, false, 1.0f, 1.0f, true,
                                 0.0f, timeBase, 0.1f, -0.1f);
#if QV_COUNTS_MALLOC
    EXPECT_EQ(testsupport::StopCountingMalloc(), 0u);
#endif
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

// ---- Modules --------------------------------------------------------------------------------------

using namespace Quorvelander;

// A sine into both sides of the internal output, as a patch's end would carry it.
class SineDSP : public qc4::ModuleBase {
public:
    explicit SineDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        // t moves on with i and is kept from block to block, so the sine continues without a jump
        // at block borders, where a jump could act as a false trigger edge.
        for (size_t i = 0; i < n; ++i, ++t) {
            l[i] = amplitude * float(std::sin(2.0 * kPi * hertz * double(t) / double(GetSampleRate())));
            r[i] = rightAmplitude * float(std::sin(2.0 * kPi * hertz * double(t) / double(GetSampleRate())));
        }
    }
    double hertz = 220.0;
    float amplitude = 5.0f;
    float rightAmplitude = 5.0f;
    uint64_t t = 0;
    qc4::OutputBuffer left, right;
};

class SineSource : public ModuleWrapper<SineDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // These names are the ones the rigs pass to Connect, so a rename here has to be made there
    // too.
    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

struct ScopeRig {
    // The catalogue is registered first because Create looks types up in the factory. The sine
    // source is not made by that factory, so it is created directly and needs an InsertModule of
    // its own, which Create does without.
    ScopeRig() : state(new SynthState(kRate, 32, false)) {
        RegisterModuleCatalogue();
        Module* first = CreateModuleVoice<SineSource>(state, nullptr);
        state->InsertModule(first);
        owned.push_back(first);
        sine = static_cast<SineSource*>(first);
        Module* out = Create("InternalStereoAudioOut");
        state->Connect(sine, "outLeft", out, "inAudioLeft");
        state->Connect(sine, "outRight", out, "inAudioRight");
    }
    // Gives back the rig's reference to each module before the one to the state they were created
    // in.
    ~ScopeRig() {
        for (Module* m : owned) m->Release();
        state->Release();
    }
    Module* Create(const char* type) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(m, nullptr) << type;
        owned.push_back(m);
        return m;
    }
    void Run(int blocks) {
        for (int i = 0; i < blocks; ++i) state->ProcessBlock();
    }
    SynthState* state;
    SineSource* sine = nullptr;
    std::vector<Module*> owned;
};

TEST(VisualizerModules, EachTypeCreatesItsClassWithItsNameVersionAndCategory) {
    using namespace QuorvelanderModules;
    using testsupport::IsModule;
    RegisterModuleCatalogue();
    const testsupport::ModuleTypeRow rows[] = {
        {"Oscilloscope", 1, IsModule<Oscilloscope>},
        {"MicroScope", 1, IsModule<MicroScope>},
        {"Level", 1, IsModule<Level>},
        {"PatchInfo", 1, IsModule<PatchInfo>},
    };
    ModuleFactory& factory = ModuleFactory::GetInstance();
    SynthState* state = new SynthState(kRate, 32, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        Module* m = factory.CreateModule(row.type, state, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(row.isClass(m));
        EXPECT_EQ(m->GetTypeVersion(), row.version);
        // The list holds std::string, so the search below compares the text with row.type and not
        // the pointers.
        const std::vector<std::string> listed = factory.GetTypeNamesForCategory("Visualizers");
        EXPECT_NE(std::find(listed.begin(), listed.end(), row.type), listed.end());
        m->Release();
    }
    // The two escaped bytes are the UTF-8 form of the micro sign. The second escape ends at the S
    // because S is no hex digit; a letter from A to F there would be read as part of it.
    EXPECT_EQ(factory.GetNiceNameForTypeName("MicroScope"), "\xC2\xB5Scope");
    EXPECT_EQ(factory.GetNiceNameForTypeName("PatchInfo"), "Patch Info");
    state->Release();
}

TEST(OscilloscopeModule, FeedsItsEngineFromTheOutputOnlyWhileItsPanelIsVisible) {
    ScopeRig rig;
    auto* scope = dynamic_cast<QuorvelanderModules::Oscilloscope*>(rig.Create("Oscilloscope"));
    ASSERT_NE(scope, nullptr);
    const auto engine = scope->GetEngine();
    // The scope is never connected by hand here, so what it captures once visible comes from the
    // output it finds by itself.
    rig.Run(100);
    EXPECT_EQ(engine->GetFrameRing().GetWriteIndex(), 0u) << "hidden: nothing captured";
    scope->SetPanelVisible(true);
    rig.Run(100);
    ASSERT_TRUE(engine->IsFrameReady());
    EXPECT_TRUE(engine->HasInput1());
    EXPECT_TRUE(engine->HasInput2());
    EXPECT_FLOAT_EQ(engine->GetTimeBase(), 0.001f);
    EXPECT_FLOAT_EQ(engine->GetScale1(), 2.5f);
    // 5 V at 2.5 V/div on 8 divisions of 100 points: the trace swings about 25 points.
    float top = 0.0f;
    const auto& ring = engine->GetFrameRing();
    // Steps with Add and compares with !=, because the ring's positions need not be in plain
    // numeric order between read and write.
    for (uint64_t i = ring.GetReadIndex(); i != ring.GetWriteIndex(); i = OscilloscopeDSP::FrameRing::Add(i, 1))
        top = std::max(top, ring.GetEntry(i, 0).max);
    EXPECT_NEAR(top, 25.0f, 0.5f);
    // Hidden again, the write position stands.
    scope->SetPanelVisible(false);
    // Without this the untaken frame would itself hold the trace, and the write position would
    // stand still even if the hidden panel were still fed.
    engine->ClearFrameReady();
    const uint64_t write = ring.GetWriteIndex();
    rig.Run(200);
    EXPECT_EQ(ring.GetWriteIndex(), write);
}

TEST(OscilloscopeModule, OffsetsStepsAndSwitchesReachTheEngine) {
    ScopeRig rig;
    auto* scope = dynamic_cast<QuorvelanderModules::Oscilloscope*>(rig.Create("Oscilloscope"));
    ASSERT_NE(scope, nullptr);
    scope->SetPanelVisible(true);
    // The offset arrives at a tenth of the value set, 3.57 as 0.357, while the scale arrives
    // unchanged.
    scope->SetInputValue("inOffset1", 3.57f);
    scope->SetInputValue("inScale2", 0.0125f);
    scope->SetInputValue("inTimeBase", QuorvelanderModules::Oscilloscope::TimeBases().back());
    rig.Run(10);
    const auto engine = scope->GetEngine();
    EXPECT_FLOAT_EQ(engine->GetOffset1(), 0.357f);
    EXPECT_FLOAT_EQ(engine->GetScale2(), 0.0125f);
    EXPECT_NEAR(engine->GetTimeBase(), 1.0000002e-5f, 1e-11f);
    EXPECT_TRUE(engine->GetFrameRing().IsFreeRunning()) << "the last step plots XY";
    EXPECT_EQ(QuorvelanderModules::Oscilloscope::TimeBases().size(), 47u);
    EXPECT_EQ(QuorvelanderModules::Oscilloscope::VoltsPerDivision().size(), 28u);
}

TEST(MicroScopeModule, ShowsTheMeanOfTheOutputAndTriggersOnTheLeft) {
    ScopeRig rig;
    // Unequal sides tell the mean from either side alone. At 18.25 points per division the mean of
    // 3 V gives 10.95 points, the left side alone would give 18.25 and the right alone 3.65.
    rig.sine->dsp().rightAmplitude = 1.0f;
    auto* scope = dynamic_cast<QuorvelanderModules::MicroScope*>(rig.Create("MicroScope"));
    ASSERT_NE(scope, nullptr);
    scope->GetEngine()->SetWidth(80);
    scope->GetEngine()->SetHeight(73);
    scope->GetEngine()->SetHorizontalDivisions(1);
    scope->GetEngine()->SetVerticalDivisions(4);
    rig.Run(200);
    const auto engine = scope->GetEngine();
    ASSERT_TRUE(engine->IsFrameReady());
    EXPECT_TRUE(engine->HasInput1());
    EXPECT_FALSE(engine->HasInput2());
    EXPECT_TRUE(engine->HasTriggerInput());
    // (5 + 1) / 2 = 3 V at 5 V/div on 4 divisions of 73 points: 10.95 points at the top.
    float top = 0.0f;
    const auto& ring = engine->GetFrameRing();
    for (uint64_t i = ring.GetReadIndex(); i != ring.GetWriteIndex(); i = OscilloscopeDSP::FrameRing::Add(i, 1))
        top = std::max(top, ring.GetEntry(i, 0).max);
    EXPECT_NEAR(top, 10.95f, 0.3f);
}

// The audio side of the visualizers allocates nothing, their first block (the output search)
// included.
TEST(VisualizerModules, BlocksOfScopesAndLevelAllocateNothingFromTheFirstOn) {
    ScopeRig rig;
    auto* scope = dynamic_cast<QuorvelanderModules::Oscilloscope*>(rig.Create("Oscilloscope"));
    ASSERT_NE(scope, nullptr);
    scope->SetPanelVisible(true);
    rig.Create("MicroScope");
    Module* level = rig.Create("Level");
    rig.state->Connect(rig.sine, "outLeft", level, "inSignal");
    // No block has run yet at this point, and none should be added before it: a warm-up would move
    // the output search out of the counted stretch.
    testsupport::StartCountingAllocations();
#if QV_COUNTS_MALLOC
    testsupport::StartCountingMalloc();
#endif
    rig.Run(300);
#if QV_COUNTS_MALLOC
    EXPECT_EQ(testsupport::StopCountingMalloc(), 0u);
#endif
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
    // Shows that the search really took place while counting, so the zeros above do not come from
    // work that was skipped.
    EXPECT_TRUE(scope->IsOutputSearched());
    EXPECT_NE(scope->GetLeftWire(), nullptr);
}

TEST(LevelModule, TheRangeFollowsTheInputAndAResetRequestStartsANewOne) {
    ScopeRig rig;
    auto* level = dynamic_cast<QuorvelanderModules::Level*>(rig.Create("Level"));
    ASSERT_NE(level, nullptr);
    qc4::Level& dsp = level->dsp();
    rig.Run(2);
    EXPECT_EQ(dsp.ReadRange(), qc4::Level::Pack(0, 0)) << "unconnected reads 0";
    rig.state->Connect(rig.sine, "outLeft", level, "inSignal");
    // The unconnected blocks have already put 0 into the range, so a new one is asked for. The
    // request is only a flag here; processing takes it up and clears it, as checked below.
    dsp.RequestReset();
    rig.Run(200);
    const uint64_t range = dsp.ReadRange();
    // In millivolts. At 220 Hz a period has about 200 samples, so some sample lies within half a
    // step of each peak, which costs at most about 0.6 mV of 5000. The tolerance of 2 covers that
    // and the rounding.
    EXPECT_NEAR(qc4::Level::MinimumOf(range), -5000, 2);
    EXPECT_NEAR(qc4::Level::MaximumOf(range), 5000, 2);
    EXPECT_FALSE(dsp.IsResetRequested());
    EXPECT_TRUE(dsp.outBipolarLed.Get() > 9.0f);
    level->SetInputValue("inMode", 10.0f);
    rig.Run(1);
    EXPECT_TRUE(dsp.IsUnipolar());
    EXPECT_TRUE(dsp.outUnipolarLed.Get() > 9.0f);
}

TEST(LevelModule, SamplesThatAreNoNumberLeaveTheRangeAndHugeOnesSaturate) {
    qc4::Level dsp(kRate);
    qc4::OutputBuffer block;
    float* x = block.BeginWrite(4);
    // The bad values stand between two good ones: the minimum of -1000 comes from the last sample,
    // so it also proves that the range still follows the input after the NaN and the huge value.
    x[0] = 1.0f;
    x[1] = std::numeric_limits<float>::quiet_NaN();
    x[2] = 1e30f;
    x[3] = -1.0f;
    dsp.inSignal.ReadFrom(&block);
    dsp.Process(4);
    EXPECT_EQ(qc4::Level::MinimumOf(dsp.ReadRange()), -1000);
    EXPECT_EQ(qc4::Level::MaximumOf(dsp.ReadRange()), qc4::Level::kLimitMillivolts);
    // The block is declared after the DSP and so is destroyed first. Detaching the input here
    // keeps it from pointing at a dead buffer.
    dsp.inSignal.ReadDefault();
}

TEST(PatchInfoModule, SavesBothKeysAndLoadsOnlyThoseGiven) {
    ScopeRig rig;
    auto* info = dynamic_cast<QuorvelanderModules::PatchInfo*>(rig.Create("PatchInfo"));
    ASSERT_NE(info, nullptr);
    std::unordered_map<std::string, std::string> saved;
    info->SaveStrings(saved);
    // Comparing the whole map checks that empty texts are saved too and that no further key is
    // written.
    EXPECT_EQ(saved, (std::unordered_map<std::string, std::string>{{"Description", ""}, {"SoundDesigner", ""}}));
    info->SetDescription("A pad");
    // Only one key is given, so the description set just before must survive the load.
    EXPECT_TRUE(info->LoadStrings({{"SoundDesigner", "Ana"}}));
    EXPECT_EQ(info->GetDescription(), "A pad");
    EXPECT_EQ(info->GetSoundDesigner(), "Ana");
    // A key already in the map keeps its value.
    std::unordered_map<std::string, std::string> taken{{"Description", "kept"}};
    info->SaveStrings(taken);
    EXPECT_EQ(taken["Description"], "kept");
}

}  // namespace
