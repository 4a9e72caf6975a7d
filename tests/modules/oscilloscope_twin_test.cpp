// The block-wise capture engine against a frozen copy of the sample-by-sample one: a scripted run
// through every capture state (triggered on either slope and on every source, auto-triggered,
// held by a slow display, rolling, XY at two rates), time-base and width changes, blocks of odd
// sizes, steps below one sample and far above, samples that are no number and values that
// overflow the display must leave the same ring, indices, flags and counters after every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"
#include "support/lcg_noise.h"
#include "support/oscilloscope_reference.h"

namespace {

using Fast = kiv::OscilloscopeDSP;
using Reference = scope_reference::OscilloscopeDSP;

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The settings of one stretch of blocks.
struct Segment {
    const char* name;
    int blocks;
    float timeBase;
    int source = Fast::kTriggerChannel1;
    bool ac1 = false, ac2 = false;
    float scale1 = 1.0f, scale2 = 1.0f;
    bool rising = true;
    float level = 0.0f;
    int width = 0;           // 0: leave as it is
    int clearEvery = 3;      // the display takes the frame every n blocks (0: never)
    bool withTrigger = true;
    bool withChannel2 = true;
    float amplitude = 3.0f;
    float dc = 0.0f;
    bool poison = false;     // sprinkle NaN, infinities and values near the float limit
    bool rearm = false;      // start armed (the reference stalls when a filling frame is widened)
    int horizontal = 0, vertical = 0;   // divisions (0: leave as they are)
    bool channel1AsTrigger = false;     // the trigger samples are channel 1's, as the micro scope passes them
};

// Both engines, fed the same samples and settings.
class Twins {
public:
    explicit Twins(float rate) : fast_(std::make_unique<Fast>()), reference_(std::make_unique<Reference>()) {
        Init(rate);
    }
    void Init(float rate) {
        fast_->Init(rate);
        reference_->Init(rate);
        rate_ = rate;
    }
    template <typename F>
    void Both(F f) {
        f(*fast_);
        f(*reference_);
    }
    // Renders n samples of the segment's signals, feeds both engines one block and compares.
    void Block(const Segment& s, unsigned n, int blockIndex) {
        one_.resize(n);
        two_.resize(n);
        trig_.resize(n);
        for (unsigned i = 0; i < n; ++i, ++sample_) {
            const double t = double(sample_) / double(rate_);
            const float sine = float(std::sin(2.0 * 3.141592653589793 * 97.0 * t));
            one_[i] = s.dc + s.amplitude * sine + 0.05f * noise_.Next();
            two_[i] = s.dc + s.amplitude * float(std::cos(2.0 * 3.141592653589793 * 151.0 * t));
            // A square wave: edges land exactly on the level, and between samples.
            trig_[i] = (sample_ / 37) % 2 == 0 ? 1.0f : -1.0f;
            if (s.poison) {
                const uint32_t pick = uint32_t(sample_ * 2654435761u) >> 28;
                if (pick == 1) one_[i] = std::numeric_limits<float>::quiet_NaN();
                if (pick == 2) two_[i] = std::numeric_limits<float>::infinity();
                if (pick == 3) trig_[i] = -std::numeric_limits<float>::infinity();
                if (pick == 4) one_[i] = 3.0e38f;
                if (pick == 5) two_[i] = -3.0e38f;
                if (pick == 6) one_[i] = -0.0f;
            }
        }
        const float* trigger = !s.withTrigger                     ? nullptr
                               : s.channel1AsTrigger                ? one_.data()
                               : s.source == Fast::kTriggerChannel2 ? two_.data()
                                                                    : trig_.data();
        const float* second = s.withChannel2 ? two_.data() : nullptr;
        Both([&](auto& e) {
            e.ProcessBlock(n, one_.data(), second, trigger, s.source, s.ac1, s.ac2, s.scale1, s.scale2, s.rising,
                           s.level, s.timeBase, 0.1f, -0.1f);
        });
        if (s.clearEvery > 0 && blockIndex % s.clearEvery == s.clearEvery - 1)
            Both([](auto& e) { e.ClearFrameReady(); });
        Compare(std::string(s.name) + " block " + std::to_string(blockIndex) + " of " + std::to_string(n));
    }

    void Compare(const std::string& where) {
        const int state = fast_->GetState();
        if (state >= 0 && state < 5) visited_[state] = true;
        const auto& fr = fast_->GetFrameRing();
        const auto& rr = reference_->GetFrameRing();
        ASSERT_EQ(fast_->GetState(), reference_->GetState()) << where;
        ASSERT_EQ(fast_->GetHoldCounter(), reference_->GetHoldCounter()) << where;
        ASSERT_EQ(fast_->GetAutoTriggerCounter(), reference_->GetAutoTriggerCounter()) << where;
        ASSERT_EQ(fast_->IsFrameReady(), reference_->IsFrameReady()) << where;
        ASSERT_EQ(fr.GetReadIndex(), rr.GetReadIndex()) << where;
        ASSERT_EQ(fr.GetWriteIndex(), rr.GetWriteIndex()) << where;
        ASSERT_EQ(fr.GetKeepCount(), rr.GetKeepCount()) << where;
        ASSERT_EQ(fr.IsFreeRunning(), rr.IsFreeRunning()) << where;
        ASSERT_EQ(fast_->IsRolling(), reference_->IsRolling()) << where;
        for (uint64_t i = 0; i < Fast::kRingSize; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const auto f = fr.GetEntry(i, ch);
                const auto r = rr.GetEntry(i, ch);
                const float fv[] = {f.value, f.min, f.max, f.pointRate, f.slope};
                const float rv[] = {r.value, r.min, r.max, r.pointRate, r.slope};
                for (int k = 0; k < 5; ++k)
                    ASSERT_EQ(Bits(fv[k]), Bits(rv[k]))
                        << where << ": entry " << i << " channel " << ch << " field " << k << ": " << fv[k] << " vs "
                        << rv[k];
            }
        }
    }

    // Runs the segment's blocks with sizes from the list in turn.
    void Run(const Segment& s, const std::vector<unsigned>& sizes) {
        if (s.width > 0) Both([&](auto& e) { e.SetWidth(s.width); });
        if (s.rearm) Both([](auto& e) { e.SetStateForTest(Fast::kArmed, 0, 0); });
        if (s.horizontal > 0) Both([&](auto& e) { e.SetHorizontalDivisions(s.horizontal); });
        if (s.vertical > 0) Both([&](auto& e) { e.SetVerticalDivisions(s.vertical); });
        for (int b = 0; b < s.blocks; ++b) {
            Block(s, sizes[size_t(b) % sizes.size()], b);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    /// Whether a block ended in this capture state.
    bool Visited(int state) const { return visited_[state]; }

private:
    std::unique_ptr<Fast> fast_;
    std::unique_ptr<Reference> reference_;
    float rate_ = 48000.0f;
    uint64_t sample_ = 0;
    testsupport::LcgNoise noise_{12345u};
    std::vector<float> one_, two_, trig_;
    bool visited_[5] = {};
};

// Block sizes: the engine's usual ones, a single sample, odd sizes across its inner chunks, none.
const std::vector<unsigned> kSizes = {256, 1, 63, 64, 65, 0, 129, 7, 512, 200};

// The whole script at one rate; the states blocks end in are recorded so that the script cannot
// silently stop covering one.
void RunScript(float rate) {
    Twins twins(rate);
    twins.Both([](auto& e) {
        e.SetWidth(199);
        e.SetHeight(103);
        e.SetAutoTriggerTimeout(0.05f);
    });
    const std::vector<Segment> script = [] {
        std::vector<Segment> v;
        Segment s{"triggered rising", 60, 0.001f};
        v.push_back(s);
        s = Segment{"triggered falling, AC on both, trigger from channel 2", 60, 0.0005f};
        s.rising = false, s.ac1 = true, s.ac2 = true, s.source = Fast::kTriggerChannel2, s.level = 0.5f, s.dc = 2.0f;
        v.push_back(s);
        s = Segment{"slow display holds the frame", 40, 0.0005f};
        s.clearEvery = 17;
        v.push_back(s);
        s = Segment{"no trigger samples: auto trigger", 80, 0.002f};
        s.withTrigger = false, s.source = Fast::kTriggerExternal, s.level = 10.0f;
        v.push_back(s);
        s = Segment{"a sweep between 0.1 s and the roll threshold re-arms", 120, 0.015f};
        s.width = 57;
        v.push_back(s);
        s = Segment{"rolling", 50, 0.05f};
        s.rearm = true;
        v.push_back(s);
        s = Segment{"rolling, wider and AC coupled", 30, 0.03f};
        s.width = 401, s.ac1 = true;
        v.push_back(s);
        s = Segment{"back from rolling into a hold", 40, 0.0002f};
        s.width = 150;
        v.push_back(s);
        s = Segment{"XY", 40, 1e-5f};
        s.ac2 = true;
        v.push_back(s);
        s = Segment{"XY, display never takes a frame", 10, 5e-6f};
        s.clearEvery = 0;
        v.push_back(s);
        s = Segment{"out of XY into triggered", 40, 0.0001f};
        v.push_back(s);
        s = Segment{"steps far below a sample", 30, 1.5e-5f};
        s.rearm = true;
        s.width = 4094;
        v.push_back(s);
        s = Segment{"poisoned samples and overflowing display values", 60, 0.0007f};
        s.rearm = true;
        s.poison = true, s.scale1 = 1e-9f, s.scale2 = 0.0f, s.width = 199, s.ac2 = true;
        v.push_back(s);
        s = Segment{"poisoned XY", 20, 1e-5f};
        s.poison = true, s.scale1 = 1e-9f;
        v.push_back(s);
        s = Segment{"poisoned rolling", 20, 0.04f};
        s.poison = true, s.scale2 = 1e-9f;
        v.push_back(s);
        s = Segment{"fallback trigger from external without samples", 40, 0.001f};
        s.withTrigger = false, s.source = Fast::kTriggerExternal, s.ac1 = true, s.withChannel2 = false;
        v.push_back(s);
        s = Segment{"micro scope: one division of 80 columns, channel 1 triggers itself", 60, 0.01f};
        s.rearm = true, s.width = 80, s.horizontal = 1, s.vertical = 4, s.withChannel2 = false, s.ac1 = true;
        s.source = Fast::kTriggerExternal, s.channel1AsTrigger = true;
        v.push_back(s);
        s = Segment{"micro scope rolling", 40, 1.0f};
        s.rearm = true, s.withChannel2 = false, s.source = Fast::kTriggerExternal, s.channel1AsTrigger = true;
        v.push_back(s);
        s = Segment{"back to ten divisions of eight", 10, 0.001f};
        s.rearm = true, s.horizontal = 10, s.vertical = 8;
        v.push_back(s);
        s = Segment{"a step of millions of samples", 8, 200.0f};
        s.rearm = true;
        s.width = 1;
        v.push_back(s);
        s = Segment{"and back to a short sweep", 40, 0.001f};
        s.rearm = true;
        s.width = 199;
        v.push_back(s);
        return v;
    }();
    for (const Segment& s : script) {
        twins.Run(s, kSizes);
        if (::testing::Test::HasFatalFailure()) return;
        if (std::string(s.name) == "slow display holds the frame") {
            // Set up an AC-coupled fallback engine from here on, as the micro scope does.
            twins.Both([](auto& e) { e.EnableTriggerFallback(); });
        }
        if (std::string(s.name) == "out of XY into triggered") twins.Both([&](auto& e) { e.SetSampleRate(rate * 2.0f); });
    }
    // A redraw from scratch, as an oscillator panel does, then triggered blocks again.
    twins.Both([](auto& e) { e.Reset(); });
    twins.Run(Segment{"after a reset", 20, 0.001f}, kSizes);
    for (int state = Fast::kArmed; state <= Fast::kRolling; ++state)
        EXPECT_TRUE(twins.Visited(state)) << "the script never ended a block in state " << state;
}

TEST(OscilloscopeTwin, BlockwiseCaptureMatchesTheSampleBySampleEngineAt48kHz) { RunScript(48000.0f); }

TEST(OscilloscopeTwin, BlockwiseCaptureMatchesTheSampleBySampleEngineAt44k1) { RunScript(44100.0f); }

}  // namespace
