// The spectrum display's analysis without a display: a sine reads its level at its frequency with
// frames limited to the ring and column maps ending at the last bin, the map's two directions,
// the unzoomed axis's first entry, averaging, decay and a held capture, peak hold, the recorded
// frame minima, and refitting the transform to a ring that shrinks or grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quillcore4/visualizers/qc4_fft_capture.h"
#include "quillcore4/visualizers/qc4_frequency_analysis.h"

namespace {

using qc4::FrequencyAnalysis;

constexpr double kPi = 3.14159265358979323846;
constexpr int kAxisLength = 794;   // the panel's 2D plot in render pixels

// An analysis at the rate with the order asked for (limited to a ring of ringSize), a Hann
// window and the unzoomed logarithmic axis mapped upwards.
struct Rig {
    Rig(float rate, int order, int32_t ringSize = 32768) {
        analysis.SetSampleRate(rate);
        analysis.SetWindowType(int(qc4::SpectrumWindow::kHann));
        analysis.RequestOrder(order, ringSize);
        analysis.SetFrequencyWindow(10.0f, 22000.0f, true);
        analysis.RebuildColumnMap(kAxisLength, false);
    }
    // Fills the frame with a sine (and an offset), analyses it and returns what the levels span.
    FrequencyAnalysis::FrameExtremes Analyse(double hz, double amplitude, double offset = 0.0,
                                            FrequencyAnalysis::FrameContext context = {}) {
        float* frame = analysis.Frame();
        const double rate = analysis.GetSampleRate();
        for (int i = 0; i < analysis.GetFftSize(); ++i)
            frame[i] = float(offset + amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
        return analysis.Analyse(context);
    }
    // The entry showing a frequency (the one LevelAtFrequency reads).
    size_t EntryAt(float hz) const {
        const auto& map = analysis.GetColumnMap();
        const int bin = int(std::lround(double(hz) / analysis.GetBinWidth()));
        for (size_t i = 1; i < map.size(); ++i)
            if (map[i].bin >= bin && map[i - 1].bin < bin) return i;
        return map.size();
    }
    FrequencyAnalysis analysis;
};

// A 16 kHz ring holds 8192 samples: a 16384-point frame used to read past it, and a window up to
// 22 kHz above half the rate put bins past N/2 into the column map.
TEST(FrequencyAnalysis, ASineReadsItsLevelWithFramesLimitedToTheRingAndTheMapEndingAtTheLastBin) {
    const struct {
        float rate;
        int order, expectedOrder;
        double hz, amplitude;
    } cases[] = {{44100.0f, 12, 12, 1000.0, 1.0},  {44100.0f, 12, 12, 1000.0, 0.1},
                 {16000.0f, 14, 13, 3000.0, 1.0},  {16000.0f, 12, 12, 3000.0, 1.0},
                 {22050.0f, 14, 14, 3000.0, 1.0},  {32000.0f, 11, 11, 3000.0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, order " << c.order << ", " << c.hz << " Hz at "
                                        << c.amplitude);
        Rig rig(c.rate, c.order, qc4::SpectrumAnalyzer::RingSizeFor(c.rate));
        EXPECT_EQ(rig.analysis.GetOrder(), c.expectedOrder);
        const FrequencyAnalysis::FrameExtremes extremes = rig.Analyse(c.hz, c.amplitude);
        const auto& map = rig.analysis.GetColumnMap();
        const auto& levels = rig.analysis.GetLevels();
        ASSERT_FALSE(map.empty());
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_LE(map[i].bin, (1 << c.expectedOrder) / 2);
            if (i > 0) ASSERT_GE(map[i].bin, map[i - 1].bin);
        }
        const double expected = 20.0 * std::log10(c.amplitude);
        EXPECT_NEAR(rig.analysis.LevelAtFrequency(float(c.hz)), expected, 1.5);
        // The loudest entry is the one whose merged bins hold the sine (or its neighbour, where the
        // sine falls between two bins that two entries show), and the extremes span the levels.
        size_t loudest = 0;
        for (size_t i = 0; i < levels.size(); ++i)
            if (levels[i] > levels[loudest]) loudest = i;
        const size_t at = rig.EntryAt(float(c.hz));
        EXPECT_LE(std::max(loudest, at) - std::min(loudest, at), 1u) << map[loudest].frequency;
        EXPECT_EQ(extremes.maximum, levels[loudest]);
        for (float level : levels) EXPECT_GE(level, extremes.minimum);
    }
}

// The spectrogram draws the axis up its history: the same entries, mirrored within the length.
TEST(FrequencyAnalysis, TheMapRunsDownwardsAsTheMirrorOfUpwards) {
    Rig up(44100.0f, 12), down(44100.0f, 12);
    down.analysis.RebuildColumnMap(kAxisLength, true);
    const auto& a = up.analysis.GetColumnMap();
    const auto& b = down.analysis.GetColumnMap();
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 100u);
    // The lowest bins lie below the window: the first two entries stand off the axis.
    EXPECT_LT(a[1].position, 0.0f);
    EXPECT_GT(b[1].position, float(kAxisLength));
    for (size_t i = 2; i < a.size(); ++i) {
        ASSERT_EQ(a[i].bin, b[i].bin);
        ASSERT_EQ(b[i].position, float(kAxisLength) - a[i].position) << i;
        ASSERT_GT(a[i].position, a[i - 1].position) << i;
    }
    // No length, no map.
    up.analysis.RebuildColumnMap(0, false);
    EXPECT_TRUE(up.analysis.GetColumnMap().empty());
}

// Unzoomed, the first entry (DC, off the axis) shows the second's level so that the curve comes
// in level; zoomed, it shows its own bin.
TEST(FrequencyAnalysis, OnlyTheUnzoomedAxisGivesItsFirstEntryTheSecondsLevel) {
    Rig rig(44100.0f, 12);
    rig.Analyse(1000.0, 0.5, 0.25);
    const std::vector<float> whole = rig.analysis.GetLevels();
    EXPECT_EQ(whole[0], whole[1]);
    rig.analysis.SetFrequencyWindow(10.0f, 22000.0f, false);
    rig.Analyse(1000.0, 0.5, 0.25);
    const std::vector<float> zoomed = rig.analysis.GetLevels();
    // The offset, in bin 0 (scaled as a sine's amplitude, so twice the offset).
    EXPECT_NEAR(zoomed[0], 20.0 * std::log10(2.0 * 0.25), 0.1);
    EXPECT_NE(zoomed[0], zoomed[1]);
}

TEST(FrequencyAnalysis, AveragingHalvesAToneThatStopsAndStartsAtTheFloor) {
    Rig rig(44100.0f, 12);
    rig.analysis.SetAverageCount(2);
    const size_t entry = rig.EntryAt(1000.0f);
    // A fresh history holds floor spectra: the first average stays at the floor.
    rig.Analyse(1000.0, 1.0);
    EXPECT_EQ(rig.analysis.GetLevels()[entry], FrequencyAnalysis::kFloor);
    rig.Analyse(1000.0, 1.0);
    const float tone = rig.analysis.GetLevels()[entry];
    EXPECT_NEAR(tone, 0.0f, 1.5f);
    rig.Analyse(1000.0, 0.0);
    EXPECT_NEAR(rig.analysis.GetLevels()[entry], tone - 20.0f * std::log10(2.0f), 0.01f);
    rig.analysis.SetAverageCount(1);
    rig.Analyse(1000.0, 0.0);
    EXPECT_EQ(rig.analysis.GetLevels()[entry], FrequencyAnalysis::kFloor);
}

TEST(FrequencyAnalysis, DecayFallsTwoDecibelsAFrameAndAHeldCaptureKeepsWhereItWas) {
    Rig rig(44100.0f, 12);
    rig.analysis.SetDecay(true);
    const size_t entry = rig.EntryAt(1000.0f);
    rig.Analyse(1000.0, 1.0);
    float previous = rig.analysis.GetLevels()[entry];
    for (int frame = 0; frame < 3; ++frame) {
        rig.Analyse(1000.0, 0.0);
        EXPECT_EQ(rig.analysis.GetLevels()[entry], previous - 2.0f) << frame;
        previous = rig.analysis.GetLevels()[entry];
    }
    // Held: the levels stay where the decay had brought them, whatever the frame holds; after a
    // change of settings the held frame shows as it is.
    FrequencyAnalysis::FrameContext held;
    held.held = true;
    rig.Analyse(5000.0, 1.0, 0.0, held);
    EXPECT_EQ(rig.analysis.GetLevels()[entry], previous);
    held.settingsChanged = true;
    rig.Analyse(5000.0, 1.0, 0.0, held);
    EXPECT_NEAR(rig.analysis.LevelAtFrequency(5000.0f), 0.0f, 1.5f);
}

TEST(FrequencyAnalysis, PeaksHoldTheLoudestLevelUntilReset) {
    Rig rig(44100.0f, 12);
    const size_t entry = rig.EntryAt(1000.0f);
    std::vector<size_t> risen;
    auto hold = [&] {
        risen.clear();
        rig.analysis.HoldPeaks([&](size_t i) { risen.push_back(i); });
    };
    // A new map's peaks lie below the floor: every entry rises on the first frame.
    EXPECT_TRUE(rig.analysis.PeaksEmpty());
    rig.Analyse(1000.0, 0.0);
    hold();
    EXPECT_EQ(risen.size(), rig.analysis.GetColumnMap().size());
    rig.analysis.ResetPeaks();
    EXPECT_TRUE(rig.analysis.PeaksEmpty());
    // Silence raises no peak above the floor.
    rig.Analyse(1000.0, 0.0);
    hold();
    EXPECT_TRUE(risen.empty());
    EXPECT_TRUE(rig.analysis.PeaksEmpty());
    rig.Analyse(1000.0, 1.0);
    hold();
    EXPECT_FALSE(rig.analysis.PeaksEmpty());
    EXPECT_NE(std::find(risen.begin(), risen.end(), entry), risen.end());
    const float loud = rig.analysis.GetPeakLevels()[entry];
    EXPECT_EQ(loud, rig.analysis.GetLevels()[entry]);
    // A quieter tone leaves the peak.
    rig.Analyse(1000.0, 0.1);
    hold();
    EXPECT_EQ(std::find(risen.begin(), risen.end(), entry), risen.end());
    EXPECT_EQ(rig.analysis.GetPeakLevels()[entry], loud);
    rig.analysis.ResetPeaks();
    for (float peak : rig.analysis.GetPeakLevels()) ASSERT_EQ(peak, FrequencyAnalysis::kFloor);
}

// The automatic range follows the mean of the newest ten frame minima; a manual window records
// none below its bottom.
TEST(FrequencyAnalysis, FrameMinimaAreRecordedNoLowerThanAskedAndAveragedOverTen) {
    Rig rig(44100.0f, 12);
    FrequencyAnalysis::FrameContext manual;
    manual.lowestMinimum = -132.0f;
    FrequencyAnalysis::FrameExtremes extremes;
    for (int frame = 1; frame <= 3; ++frame) extremes = rig.Analyse(1000.0, 0.0, 0.0, manual);
    EXPECT_EQ(extremes.minimum, FrequencyAnalysis::kFloor);
    EXPECT_EQ(extremes.maximum, FrequencyAnalysis::kFloor);
    EXPECT_FLOAT_EQ(extremes.minimumAverage, (3.0f * -132.0f + 7.0f * FrequencyAnalysis::kFloor) / 10.0f);
    for (int frame = 4; frame <= 10; ++frame) extremes = rig.Analyse(1000.0, 0.0, 0.0, manual);
    EXPECT_FLOAT_EQ(extremes.minimumAverage, -132.0f);
    // Without a lower bound (the automatic range) silence records the floor.
    extremes = rig.Analyse(1000.0, 0.0);
    EXPECT_FLOAT_EQ(extremes.minimumAverage, (9.0f * -132.0f + FrequencyAnalysis::kFloor) / 10.0f);
}

// The display asks again each refresh: a ring that shrinks under it limits the next frame, one
// that grows back gives the order asked for.
TEST(FrequencyAnalysis, TheTransformRefitsARingThatShrinksOrGrows) {
    Rig rig(96000.0f, 14, 65536);
    EXPECT_EQ(rig.analysis.GetOrder(), 14);
    EXPECT_FALSE(rig.analysis.NeedsRefit(65536));
    EXPECT_TRUE(rig.analysis.NeedsRefit(8192));
    EXPECT_TRUE(rig.analysis.FitOrder(8192));
    EXPECT_EQ(rig.analysis.GetOrder(), 13);
    EXPECT_EQ(rig.analysis.GetFftSize(), 8192);
    EXPECT_FALSE(rig.analysis.FitOrder(8192));
    EXPECT_TRUE(rig.analysis.FitOrder(65536));
    EXPECT_EQ(rig.analysis.GetOrder(), 14);
    // Asked beyond the largest transform: limited to 2^20 points.
    EXPECT_TRUE(rig.analysis.RequestOrder(24, 1 << 21));
    EXPECT_EQ(rig.analysis.GetOrder(), 20);
    // A rate that is not positive or not new changes nothing.
    EXPECT_FALSE(rig.analysis.SetSampleRate(0.0f));
    EXPECT_FALSE(rig.analysis.SetSampleRate(96000.0f));
    EXPECT_TRUE(rig.analysis.SetSampleRate(48000.0f));
}

}  // namespace
