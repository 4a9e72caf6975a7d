// The scopes and the level meter written on an audio thread at 96 kHz (the rate flipping to
// 44.1 kHz and back between blocks, as a host does while it stops the audio) while a display thread
// takes their frames and ranges as the panels do: what the two threads share is atomic, so this
// runs clean under ThreadSanitizer (scripts/test.sh --tsan) and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"

namespace {

using namespace Quorvelander;

class StressSineDSP : public qc4::ModuleBase {
public:
    explicit StressSineDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            phase += 440.0f / GetSampleRate();
            if (phase >= 1.0f) phase -= 1.0f;
            l[i] = r[i] = 5.0f * std::sin(6.2831855f * phase);
        }
    }
    float phase = 0.0f;
    qc4::OutputBuffer left, right;
};

class StressSine : public ModuleWrapper<StressSineDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

// Reads a frame as a display does: the ring between its indices, then hands the frame back.
float TakeFrame(kiv::OscilloscopeDSP& engine) {
    if (!engine.IsFrameReady()) return 0.0f;
    const auto& ring = engine.GetFrameRing();
    float sum = 0.0f;
    for (uint64_t i = ring.GetReadIndex(); i != ring.GetWriteIndex(); i = kiv::OscilloscopeDSP::FrameRing::Add(i, 1))
        sum += ring.GetEntry(i, 0).max - ring.GetEntry(i, 1).min;
    sum += engine.GetScale1() + engine.GetTimeBase() + float(engine.IsRolling()) + float(ring.IsFreeRunning());
    engine.ClearFrameReady();
    return sum;
}

TEST(VisualizerStress, ScopesAndLevelWrittenAt96kHzWhileADisplayReadsAndTheRateFlips) {
    RegisterModuleCatalogue();
    auto* state = new SynthState(96000.0f, 64, false);
    Module* sine = CreateModuleVoice<StressSine>(state, nullptr);
    state->InsertModule(sine);
    ModuleFactory& factory = ModuleFactory::GetInstance();
    Module* out = factory.CreateModule("InternalStereoAudioOut", state, 1);
    state->Connect(sine, "outLeft", out, "inAudioLeft");
    state->Connect(sine, "outRight", out, "inAudioRight");
    auto* scope = dynamic_cast<QuorvelanderModules::Oscilloscope*>(factory.CreateModule("Oscilloscope", state, 1));
    auto* micro = dynamic_cast<QuorvelanderModules::MicroScope*>(factory.CreateModule("MicroScope", state, 1));
    auto* level = dynamic_cast<QuorvelanderModules::Level*>(factory.CreateModule("Level", state, 1));
    ASSERT_TRUE(scope && micro && level);
    state->Connect(sine, "outLeft", level, "inSignal");
    const auto& timeBases = QuorvelanderModules::Oscilloscope::TimeBases();

    std::atomic<bool> stop{false}, displayRunning{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        // Blocks are fast enough to all go by before the display thread is scheduled at all.
        while (!displayRunning.load()) std::this_thread::yield();
        for (int b = 0; b < 6000; ++b) {
            // A time base per stretch: triggered, rolling and XY frames all go by.
            if (b % 500 == 0) scope->SetInputValue("inTimeBase", timeBases[size_t(b / 500) * 7 % timeBases.size()]);
            if (b % 1500 == 1499) state->SetSampleRate(b % 3000 == 1499 ? 44100.0f : 96000.0f, 64);
            state->ProcessBlock();
            blocks.store(b + 1, std::memory_order_relaxed);
        }
        stop = true;
    });
    // The display side: panel visibility switching, frames taken, ranges read and reset, the tap
    // flag looked at, as the panels' timers do.
    float seen = 0.0f;
    uint64_t ranges = 0;
    int ticks = 0;
    do {
        scope->SetPanelVisible(ticks % 20 < 15);
        seen += TakeFrame(*scope->GetEngine());
        seen += TakeFrame(*micro->GetEngine());
        ranges += level->dsp().ReadRange();
        level->dsp().RequestReset();
        seen += float(scope->IsConnectedToOutput()) + float(level->dsp().IsUnipolar());
        ++ticks;
        displayRunning.store(true);
        std::this_thread::yield();
    } while (!stop.load());
    audio.join();
    EXPECT_EQ(blocks.load(), 6000);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(std::isfinite(seen));
    (void)ranges;
    for (Module* m : {sine, out, static_cast<Module*>(scope), static_cast<Module*>(micro), static_cast<Module*>(level)})
        m->Release();
    state->Release();
}

}  // namespace
