// The spectrum analyser's capture: ring sizes per rate, the host-level mix and its 5 Hz DC
// blocker, resets and rate changes (a smaller ring wraps the write position), no allocation on
// the audio path; the module's starting settings, the conversion of version-1 patches and the tap
// of the final output at unity; and a stress of the ring written at 96 kHz while the rate flips
// and displays open, read and close on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/visualizers/spectrum_analyzer.h"
#include "quillcore4/visualizers/qc4_fft.h"
#include "quillcore4/visualizers/qc4_fft_capture.h"
#include "quillcore4/visualizers/qc4_fft_frame_reader.h"
#include "support/test_support.h"

namespace {

using qc4::SpectrumAnalyzer;
constexpr double kPi = 3.14159265358979323846;

// The ring's slots, oldest first, ending at the newest value.
std::vector<float> RingContents(const qc4::SampleRing<float>& ring) {
    std::vector<float> all(size_t(ring.Size()));
    ring.CopyNewest(all.data(), ring.Size());
    return all;
}

// Feeds both inputs of a capture from buffers the test fills block by block.
struct CaptureRig {
    explicit CaptureRig(float rate) : dsp(rate) {
        dsp.inLeft.ReadFrom(&left);
        dsp.inRight.ReadFrom(&right);
    }
    // Runs `blocks` blocks of n frames whose samples come from f(left or right, sample index).
    template <class F>
    void Run(size_t blocks, size_t n, F f) {
        for (size_t b = 0; b < blocks; ++b) {
            float* l = left.BeginWrite(n);
            float* r = right.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) {
                l[i] = f(0, frame + i);
                r[i] = f(1, frame + i);
            }
            dsp.Process(n);
            frame += n;
        }
    }
    qc4::OutputBuffer left, right;
    SpectrumAnalyzer dsp;
    size_t frame = 0;
};

TEST(SpectrumCapture, TheRingHoldsAtLeastFourTenthsOfASecondInAPowerOfTwo) {
    const struct {
        float rate;
        int32_t size;
    } cases[] = {{22050, 16384}, {32000, 16384}, {44100, 32768}, {48000, 32768},
                 {88200, 65536}, {96000, 65536}, {176400, 131072}, {192000, 131072}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SpectrumAnalyzer::RingSizeFor(c.rate), c.size);
        SpectrumAnalyzer dsp(c.rate);
        EXPECT_EQ(dsp.ring.Size(), c.size);
        EXPECT_EQ(dsp.ring.WriteIndex(), 1);
    }
}

TEST(SpectrumCapture, UnconnectedInputsWriteZerosAndAResetZeroesEverySlotInPlace) {
    CaptureRig rig(44100.0f);
    rig.Run(4, 64, [](int, size_t i) { return 25.0f * float(std::sin(0.05 * double(i))); });
    const int32_t written = rig.dsp.ring.WriteIndex();
    EXPECT_EQ(written, 1 + 4 * 64);
    rig.dsp.Reset();
    EXPECT_EQ(rig.dsp.ring.WriteIndex(), written);
    for (float x : RingContents(rig.dsp.ring)) ASSERT_EQ(x, 0.0f);

    SpectrumAnalyzer silent(44100.0f);
    for (int b = 0; b < 8; ++b) silent.Process(128);
    for (float x : RingContents(silent.ring)) ASSERT_EQ(x, 0.0f);
}

// The mix is (L + R) x 0.04; a 1 kHz sine keeps its level, a constant decays with a time
// constant of 1 / (2 pi 5 Hz).
TEST(SpectrumCapture, ASinePassesAtHostLevelAndAConstantDecaysAway) {
    const float rate = 48000.0f;
    CaptureRig sine(rate);
    // 12.5 on each side: 25 at patch level is 1 at host level.
    sine.Run(375, 128, [&](int, size_t i) { return 12.5f * float(std::sin(2.0 * kPi * 1000.0 * double(i) / rate)); });
    float peak = 0.0f;
    std::vector<float> last(4800);
    sine.dsp.ring.CopyNewest(last.data(), 4800);
    for (float x : last) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(20.0 * std::log10(peak), 0.0, 0.05);

    CaptureRig dc(rate);
    const size_t tau = size_t(rate / (2.0 * kPi * 5.0));   // samples in one time constant
    dc.Run(1, 1, [](int side, size_t) { return side == 0 ? 25.0f : 0.0f; });
    EXPECT_NEAR(dc.dsp.ring.Get(dc.dsp.ring.WriteIndex() - 1), 1.0f, 0.01f);
    dc.Run(tau, 1, [](int side, size_t) { return side == 0 ? 25.0f : 0.0f; });
    EXPECT_NEAR(dc.dsp.ring.Get(dc.dsp.ring.WriteIndex() - 1), std::exp(-1.0f), 0.01f);
    dc.Run(375, 128, [](int side, size_t) { return side == 0 ? 25.0f : 0.0f; });
    EXPECT_LT(std::fabs(dc.dsp.ring.Get(dc.dsp.ring.WriteIndex() - 1)), 1e-3f);
}

// A smaller ring used to keep a write position past its end: the next push wrote out of bounds.
TEST(SpectrumCapture, ARateChangeResizesTheRingAndWrapsTheWritePosition) {
    CaptureRig rig(96000.0f);
    rig.Run(200, 256, [](int, size_t i) { return float(i % 7); });   // 51200 samples: past 32768
    ASSERT_GT(rig.dsp.ring.WriteIndex(), 32768);
    const struct {
        float rate;
        int32_t size;
    } steps[] = {{44100, 32768}, {96000, 65536}, {22050, 16384}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.rate);
        rig.dsp.SetSampleRate(s.rate);
        EXPECT_EQ(rig.dsp.ring.Size(), s.size);
        EXPECT_GE(rig.dsp.ring.WriteIndex(), 0);
        EXPECT_LT(rig.dsp.ring.WriteIndex(), s.size);
        EXPECT_FLOAT_EQ(rig.dsp.FilterCoefficient(), 31.415928f / s.rate);
        EXPECT_FLOAT_EQ(rig.dsp.FilterDenominator(), 1.0f + 0.5f * 31.415928f / s.rate);
        for (float x : RingContents(rig.dsp.ring)) ASSERT_EQ(x, 0.0f);
        rig.Run(300, 256, [](int, size_t i) { return float(i % 5); });
        EXPECT_LT(rig.dsp.ring.WriteIndex(), s.size);
    }
}

TEST(SpectrumCapture, ProcessingAllocatesNothing) {
    CaptureRig rig(96000.0f);
    rig.Run(2, 256, [](int, size_t i) { return float(i); });
    testsupport::StartCountingAllocations();
    rig.Run(100, 256, [](int, size_t i) { return float(i & 15); });
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

// The transform against a direct DFT, on frames that have energy in every bin.
TEST(SpectrumFft, MagnitudesMatchADirectTransform) {
    for (int order : {2, 3, 6, 10}) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        std::vector<float> frame(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            frame[size_t(i)] = float(std::sin(0.37 * i) + 0.5 * std::cos(1.91 * i + 0.2) + (i % 3) * 0.25);
        std::vector<double> expected(size_t(n / 2 + 1));
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i) {
                re += frame[size_t(i)] * std::cos(2.0 * kPi * k * i / n);
                im -= frame[size_t(i)] * std::sin(2.0 * kPi * k * i / n);
            }
            expected[size_t(k)] = std::hypot(re, im);
        }
        qc4::RealFft fft(order);
        fft.Magnitudes(frame.data());
        for (int k = 0; k <= n / 2; ++k) EXPECT_NEAR(frame[size_t(k)], expected[size_t(k)], 1e-3 * n) << "bin " << k;
    }
    // A Hann-windowed full-scale sine on a bin centre reads N/2 there (the window's mean is 1).
    std::vector<float> window;
    qc4::FillSpectrumWindow(window, 4096, qc4::SpectrumWindow::kHann);
    std::vector<float> frame(4096);
    for (int i = 0; i < 4096; ++i) frame[size_t(i)] = float(std::sin(2.0 * kPi * 93.0 * i / 4096.0)) * window[size_t(i)];
    qc4::RealFft fft(12);
    fft.Magnitudes(frame.data());
    EXPECT_NEAR(frame[93] / 2048.0f, 1.0f, 0.01f);
}

// ---- The module -------------------------------------------------------------------------------------

struct ModuleRig {
    ModuleRig() : state(new Quorvelander::SynthState(48000.0f, 16, false)) { Quorvelander::RegisterModuleCatalogue(); }
    ~ModuleRig() {
        for (Quorvelander::Module* m : owned) m->Release();
        state->Release();
    }
    Quorvelander::Module* Create(const std::string& type) {
        Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule(type, state, 1);
        if (m) owned.push_back(m);
        return m;
    }
    Quorvelander::SynthState* state;
    std::vector<Quorvelander::Module*> owned;
};

TEST(SpectrumAnalyzerModule, ANewModuleShows2DWith4096HannPointsAutoRangeDecayAndRuns) {
    ModuleRig rig;
    auto* m = dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(rig.Create("SpectrumAnalyzer"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetTypeVersion(), 2u);
    const struct {
        const char* name;
        float value;
    } expected[] = {{"inFFTOrder", 1},       {"inFFTAverage", 0},        {"inWindowType", 1},
                    {"inFreqAxisType", 0},   {"inGraphType", 2},         {"inDisplayType", 1},
                    {"inAutoRange", 10},     {"inDecay", 10},            {"inRunStop", 10},
                    {"inMaxCurve", 0},       {"inHorizontalAmp", 1},     {"inHorizontalFreq", 0},
                    {"inVerticalAmp", 0},    {"inVerticalFreq", 0},      {"inHorizontalZoomFreq", 0},
                    {"inVerticalZoomAmp", 0}, {"inHorizontalZoomAmp", 0}, {"inVerticalZoomFreq", 0}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(m->GetInputValue(e.name), e.value);
    }
    EXPECT_TRUE(m->HasAudioInput("inSignalLeft"));
    EXPECT_TRUE(m->HasAudioInput("inSignalRight"));
    EXPECT_TRUE(m->IsSink());
}

TEST(SpectrumAnalyzerModule, VersionOneRunningValuesBecomeTen) {
    ModuleRig rig;
    Quorvelander::Module* m = rig.Create("SpectrumAnalyzer");
    ASSERT_NE(m, nullptr);
    const struct {
        uint32_t version;
        float saved;
        float loaded;
    } cases[] = {{1, 1.0f, 10.0f}, {1, 0.0f, 0.0f}, {1, 0.2f, 10.0f}, {2, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " value " << c.saved);
        Quorvelander::Module::UserValues record;
        record.typeVersion = c.version;
        record.cvInputs["inRunStop"] = {c.saved, 0.0f};
        record.cvInputs["inDecay"] = {1.0f};
        const Quorvelander::Module::UserValues converted = m->ConvertUserValues(record);
        EXPECT_EQ(converted.cvInputs.at("inRunStop")[0], c.loaded);
        EXPECT_EQ(converted.cvInputs.at("inDecay")[0], 1.0f);
    }
}

// A source whose left and right outputs differ, so the mix shows what each side was read at.
class StereoSourceDSP : public qc4::ModuleBase {
public:
    explicit StereoSourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            l[i] = 10.0f + float(i);
            r[i] = 3.0f * float(i);
        }
    }
    qc4::OutputBuffer left, right;
};

class StereoSource : public Quorvelander::ModuleWrapper<StereoSourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

// The inputs the capture wrote, recovered from its ring by running its high-pass backwards from
// the first sample (the filter starts from 0 there).
std::vector<float> CapturedInputs(const QuorvelanderModules::SpectrumAnalyzer& m, int32_t count) {
    const qc4::SpectrumAnalyzer& dsp = m.dsp();
    std::vector<float> x;
    float state = 0.0f;
    for (int32_t i = 1; i <= count; ++i) {
        const float y = dsp.ring.Get(i);
        x.push_back(y * dsp.FilterDenominator() + state);
        state = dsp.FilterCoefficient() * y + state;
    }
    return x;
}

TEST(SpectrumAnalyzerModule, UncabledItReadsTheTwoBuffersFeedingTheOutputAtUnity) {
    constexpr size_t kBlock = 16;
    const struct {
        const char* name;
        bool cableLeft;
        float (*expected)(size_t i);   // host-level mix of sample i of a block
    } cases[] = {
        // The tap bypasses the inputs' gains: both sides at unity.
        {"uncabled", false, [](size_t i) { return (10.0f + float(i) + 3.0f * float(i)) * 0.04f; }},
        // A cable stops the tap for both inputs: the left cable at its gain, the right silent.
        {"left cabled", true, [](size_t i) { return (10.0f + float(i)) * 0.04f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Quorvelander::RegisterModuleCatalogue();
        auto* state = new Quorvelander::SynthState(48000.0f, kBlock, false);
        Quorvelander::Module* source = Quorvelander::CreateModuleVoice<StereoSource>(state, nullptr);
        state->InsertModule(source);
        Quorvelander::Module* out =
            Quorvelander::ModuleFactory::GetInstance().CreateModule(Quorvelander::kInternalStereoAudioOutType, state, 1);
        auto* analyzer = dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(
            Quorvelander::ModuleFactory::GetInstance().CreateModule("SpectrumAnalyzer", state, 1));
        ASSERT_NE(out, nullptr);
        ASSERT_NE(analyzer, nullptr);
        state->Connect(source, "outLeft", out, "inAudioLeft");
        state->Connect(source, "outRight", out, "inAudioRight");
        if (c.cableLeft) {
            state->Connect(source, "outLeft", analyzer, "inSignalLeft");
        } else {
            analyzer->SetInputValue("inSignalLeft", 1.0f);   // a fifth: would show if the tap applied it
            analyzer->SetInputValue("inSignalRight", 1.0f);
        }
        const int blocks = 8;
        for (int b = 0; b < blocks; ++b) state->ProcessBlock();
        const std::vector<float> x = CapturedInputs(*analyzer, int32_t(blocks * kBlock));
        // The last block: whichever block the first one read, the wires hold the source's block now.
        for (size_t i = 0; i < kBlock; ++i)
            EXPECT_NEAR(x[(blocks - 1) * kBlock + i], c.expected(i), 1e-3f) << "sample " << i;
        EXPECT_EQ(analyzer->IsConnectedToOutput(), !c.cableLeft);   // the last block's decision
        EXPECT_EQ(analyzer->IsLeftInputCabled(), c.cableLeft);   // the tap is no cable
        source->Release();
        out->Release();
        analyzer->Release();
        state->Release();
    }
}

// ---- Stress ---------------------------------------------------------------------------------------

// The engine's exclusion word as the plug-in keeps it: the audio thread takes it for a block
// without waiting (a block it cannot take is skipped); a rate change waits for it.
class EngineWord {
public:
    bool TryTakeForAudio() {
        int free = 0;
        return word_.compare_exchange_strong(free, 1, std::memory_order_acquire);
    }
    void TakeForRateChange() {
        for (;;) {
            int free = 0;
            if (word_.compare_exchange_weak(free, 2, std::memory_order_acquire)) return;
            std::this_thread::yield();
        }
    }
    void Release() { word_.store(0, std::memory_order_release); }

private:
    std::atomic<int> word_{0};
};

// The ring written at 96 kHz on one thread while another flips the rate between 96 and 44.1 kHz
// and a third opens displays that read frames (running and one-shot), transform them and close
// again. Nothing may read freed or foreign storage (the sanitizer stages run this test).
void RunSpectrumStress(int writerBlocks, int rateFlips, int displayOpenings) {
    auto dsp = std::make_unique<SpectrumAnalyzer>(96000.0f);
    qc4::OutputBuffer left, right;
    dsp->inLeft.ReadFrom(&left);
    dsp->inRight.ReadFrom(&right);
    EngineWord word;
    std::atomic<bool> stop{false};
    std::atomic<int> framesRead{0};

    std::thread audio([&] {
        size_t t = 0;
        for (int b = 0; b < writerBlocks && !stop.load(std::memory_order_relaxed);) {
            if (!word.TryTakeForAudio()) continue;
            float* l = left.BeginWrite(256);
            float* r = right.BeginWrite(256);
            for (size_t i = 0; i < 256; ++i, ++t) {
                l[i] = 20.0f * float(std::sin(0.06 * double(t)));
                r[i] = l[i];
            }
            dsp->Process(256);
            word.Release();
            ++b;
        }
    });
    std::thread rates([&] {
        for (int f = 0; f < rateFlips; ++f) {
            word.TakeForRateChange();
            dsp->SetSampleRate(f % 2 == 0 ? 44100.0f : 96000.0f);
            word.Release();
            std::this_thread::yield();
        }
    });
    std::thread display([&] {
        for (int opening = 0; opening < displayOpenings; ++opening) {
            // A display opens: frames of up to 16384 points, limited to the ring it finds.
            int order = 11 + opening % 4;
            while ((1 << order) > dsp->ring.Size()) --order;
            qc4::RealFft fft(order);
            std::vector<float> frame(size_t(2 << order));
            qc4::SpectrumFrameReader reader;
            if (opening % 3 == 1) reader.SetRunning(false);
            for (int tick = 0; tick < 8; ++tick) {
                const auto result = reader.Read(dsp->ring, frame.data(), 1 << order, 2, false);
                if (result.analyse) fft.Magnitudes(frame.data());
                framesRead.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    rates.join();
    display.join();
    stop.store(true);
    audio.join();
    EXPECT_EQ(framesRead.load(), displayOpenings * 8);
    const int32_t size = dsp->ring.Size();
    EXPECT_TRUE(size == 32768 || size == 65536) << size;
    EXPECT_LT(dsp->ring.WriteIndex(), size);
}

TEST(SpectrumStress, RingWrittenAt96kWhileTheRateFlipsAndDisplaysOpenReadAndClose) {
    RunSpectrumStress(4000, 40, 40);
}

// The long form, for a sanitizer run by hand.
TEST(SpectrumStress, DISABLED_LongRingWrittenAt96kWhileTheRateFlipsAndDisplaysOpenReadAndClose) {
    RunSpectrumStress(400000, 4000, 4000);
}

}  // namespace
