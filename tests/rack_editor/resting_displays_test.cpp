// Displays of what the engine makes, while nothing moves: a scope screen without frames or with
// frames of silence, the µScope fed the same frame, the Level meter at a steady range and the
// spectrum display of silence ask no repaint; the beat of a display rests on the window frames
// after its still looks and the first look that finds something moving brings its own timer back.
// Everything is driven by direct calls: no test waits for time.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "modules/visualizers/spectrum_analyzer.h"
#include "rack_editor/panels/analyzer_panel.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "quillcore4/visualizers/qc4_sample_ring.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/widgets/analyzer_display.h"
#include "rack_editor/widgets/oscilloscope_gui.h"
#include "rack_editor/widgets/resting_timer.h"
#include "gui/kiv_window_frames.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

using kiv::ui::RestingTimer;

// Counts the repaints asked of the component it is set on (its own and its children's); paints
// the component as if it had no cache.
class RepaintCounter : public juce::CachedComponentImage {
public:
    explicit RepaintCounter(juce::Component& owner) : owner_(owner) {}
    void paint(juce::Graphics& g) override { owner_.paintEntireComponent(g, false); }
    bool invalidateAll() override {
        ++count;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override {
        ++count;
        return true;
    }
    void releaseResources() override {}
    int count = 0;

private:
    juce::Component& owner_;
};

// Sets a counter on component (which owns it) and returns it.
RepaintCounter& CountRepaints(juce::Component& component) {
    auto* counter = new RepaintCounter(component);
    component.setCachedComponentImage(counter);
    return *counter;
}

std::unique_ptr<kiv::OscilloscopeGUI> MakeScope(float persistence) {
    auto display = std::make_unique<kiv::OscilloscopeGUI>(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam,
                                                          persistence, persistence, 1.0f, juce::Colour(0xff3f90c9),
                                                          juce::Colour(0xff7daa72));
    display->setSize(199, 103);
    display->setVisible(true);
    return display;
}

// Runs blocks of `signal` (a constant, or a sine when `sine`) on channel 1 until a frame is ready.
void FeedFrame(kiv::OscilloscopeDSP& engine, float signal, bool sine) {
    std::vector<float> block(64, signal);
    for (int b = 0; b < 4000 && !engine.IsFrameReady(); ++b) {
        if (sine)
            for (size_t i = 0; i < block.size(); ++i) block[i] = float(std::sin(0.05 * double(size_t(b) * block.size() + i)));
        engine.ProcessBlock(unsigned(block.size()), block.data(), nullptr, block.data(), 1, false, false, 1.0f, 1.0f, true,
                            0.0f, 0.001f, 0.0f, 0.0f);
    }
    ASSERT_TRUE(engine.IsFrameReady());
}

class RestingDisplaysTest : public ModulePanelFixture {
protected:
    // A window on the screen, so that a display in it is seen.
    void ShowInWindow(juce::Component& display) {
        window_.setBounds(0, 0, 400, 300);
        window_.addToDesktop(0);
        window_.setVisible(true);
        window_.addAndMakeVisible(display);
    }
    juce::Component window_;
};

// A scope whose picture stays the same asks no repaint: frames of silence draw the same line over
// its faded self (a second apart, as a scope's automatic trigger makes them in silence), and a
// trace once faded out stays dark. A new trace is painted.
TEST_F(RestingDisplaysTest, AScopeWhosePictureStaysTheSameAsksNoRepaint) {
    const struct {
        const char* what;
        float level;       // the constant fed, drawn as a line
        double seconds;    // between frames
    } cases[] = {{"frames of silence a second apart", 0.0f, 1.0}, {"a steady 0.3 V every 30 ms", 0.3f, 0.03}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto display = MakeScope(1e-4f);
        auto engine = std::make_shared<kiv::OscilloscopeDSP>();
        display->SetOscilloscope(engine);
        RepaintCounter& repaints = CountRepaints(*display);
        double now = 10.0;
        FeedFrame(*engine, c.level, false);
        EXPECT_TRUE(display->Tick(now)) << "the first frame paints the screen";
        // The fade of the line's glow settles within a few frames at most.
        for (int settle = 0; settle < 40; ++settle) {
            FeedFrame(*engine, c.level, false);
            now += c.seconds;
            if (!display->Tick(now)) break;
        }
        const int before = repaints.count;
        for (int i = 0; i < 10; ++i) {
            FeedFrame(*engine, c.level, false);
            now += c.seconds;
            EXPECT_FALSE(display->Tick(now)) << "frame " << i;
            EXPECT_FALSE(engine->IsFrameReady()) << "the frame is taken all the same";
        }
        EXPECT_EQ(repaints.count, before);
        EXPECT_FALSE(display->Tick(now + 1.0)) << "no frame, nothing new";
        FeedFrame(*engine, 0.0f, true);
        EXPECT_TRUE(display->Tick(now + 1.03)) << "a sine";
        EXPECT_GT(repaints.count, before);
    }
}

// The beat of a scope without frames: its own timer for its still looks, then the frames, where
// it paints nothing; a frame brings the own timer back. Off the screen it has no beat at all, and
// put back on the screen its own timer beats again.
TEST_F(RestingDisplaysTest, AScopeWithoutFramesRestsOnTheFramesAndAFrameWakesItsTimer) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    auto display = MakeScope(1e-4f);
    auto engine = std::make_shared<kiv::OscilloscopeDSP>();
    display->SetOscilloscope(engine);
    ShowInWindow(*display);
    RestingTimer& beat = display->GetBeat();
    ASSERT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer);
    // A first frame paints the screen: the still looks count from the next one on.
    FeedFrame(*engine, 0.0f, true);
    beat.TimerBeat();
    RepaintCounter& repaints = CountRepaints(*display);
    const int start = repaints.count;   // the counter's own arrival repaints
    for (int i = 0; i + 1 < RestingTimer::kStillLooksBeforeRest; ++i) beat.TimerBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer) << "one still look short";
    beat.TimerBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kFrames);
    EXPECT_TRUE(kiv::gui::WindowFrames::Running()) << "the frames run while it rests on them";
    for (int i = 0; i < 30; ++i) beat.FrameBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kFrames);
    EXPECT_EQ(repaints.count, start) << "a resting scope paints nothing";
    FeedFrame(*engine, 0.0f, true);
    beat.FrameBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer) << "a frame brings the own timer back";
    EXPECT_GT(repaints.count, start);
    // Taken off the screen: the next beat finds it unseen and stops; shown again, it beats.
    for (int i = 0; i < RestingTimer::kStillLooksBeforeRest; ++i) beat.TimerBeat();
    window_.removeChildComponent(display.get());
    beat.FrameBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kNone);
    window_.addAndMakeVisible(*display);
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer);
    display->setCachedComponentImage(nullptr);
}

// The µScope takes a frame that shows the same as the one on screen without painting it, and hands
// it back to its engine at once; a different frame is painted.
TEST_F(RestingDisplaysTest, TheMicroScopePaintsOnlyAFrameThatDiffers) {
    auto* module = dynamic_cast<QuorvelanderModules::MicroScope*>(patch.Add("MicroScope"));
    ASSERT_NE(module, nullptr);
    MicroScopeGUI& page = MakePage<MicroScopeGUI>(module);
    page.GetScreen().setVisible(true);
    RepaintCounter& repaints = CountRepaints(page.GetScreen());
    kiv::OscilloscopeDSP& engine = *module->GetEngine();
    page.Tick();   // the knobs' values
    FeedFrame(engine, 0.0f, false);
    page.Tick();
    const int painted = repaints.count;
    EXPECT_GT(painted, 0) << "the first frame";
    engine.ClearFrameReady();   // as its paint does
    for (int i = 0; i < 5; ++i) {
        FeedFrame(engine, 0.0f, false);
        page.Tick();
        EXPECT_FALSE(engine.IsFrameReady()) << "handed back without a paint, frame " << i;
    }
    EXPECT_EQ(repaints.count, painted);
    FeedFrame(engine, 0.0f, true);
    page.Tick();
    EXPECT_GT(repaints.count, painted) << "a sine";
    page.GetScreen().setCachedComponentImage(nullptr);
}

// A steady range settles the meter's picture after its blur: the ticks that follow paint nothing;
// a new range is painted.
TEST_F(RestingDisplaysTest, TheLevelMeterAtASteadyRangePaintsNothing) {
    auto* module = dynamic_cast<QuorvelanderModules::Level*>(patch.Add("Level"));
    ASSERT_NE(module, nullptr);
    LevelGUI& page = MakePage<LevelGUI>(module);
    RepaintCounter& repaints = CountRepaints(page.GetDisplay());
    // Without an audio thread the range the meter reads stays as it is.
    int settled = -1;
    for (int tick = 0; tick < 200 && settled < 0; ++tick) {
        const int before = repaints.count;
        page.Tick();
        if (repaints.count == before) settled = tick;
    }
    ASSERT_GE(settled, 0) << "the blur settles";
    const int before = repaints.count;
    for (int i = 0; i < 30; ++i) page.Tick();
    EXPECT_EQ(repaints.count, before);
    page.DrawRange(-3000, 4000, false);
    page.Tick();
    EXPECT_GT(repaints.count, before) << "a new range drawn";
    page.GetDisplay().setCachedComponentImage(nullptr);
}

// The spectrum display of silence: the refresh that finds the same frame as the last asks no
// repaint once every curve of its view shows that frame (2D at once, the spectrogram once its
// history holds only that frame, 3D once the older curves faded); a tone is painted at once.
TEST_F(RestingDisplaysTest, TheSpectrumOfSilenceAsksNoRepaintOnceItsViewShowsIt) {
    const struct {
        const char* what;
        int view;
    } cases[] = {{"2D", SpectrumAnalyzerComponent::kTwoD},
                 {"spectrogram", SpectrumAnalyzerComponent::kSpectrogram},
                 {"3D", SpectrumAnalyzerComponent::kThreeD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qc4::SampleRing<float> ring(32768);
        SpectrumAnalyzerComponent display(&ring);
        display.SetLayout(7, 12, 60, 7, 10, 22, 9, 7, 2);
        display.SetSpectrogramLayout(20, 123, 24, 301, 6, 12);
        display.setSize(406, 184);
        juce::ColourGradient map(juce::Colour(0xff1f1f1f), 0.0f, 0.0f, juce::Colour(0xffadadad), 1.0f, 1.0f, false);
        display.Initialise(12, 44100.0f, 0, map, juce::Colour(0xffededed), juce::Colour(0xff565656),
                           juce::Colour(0xff404040), juce::Colour(0xff626668), c.view);
        display.setVisible(true);
        RepaintCounter& repaints = CountRepaints(display);
        int refreshes = 0;
        while (display.Refresh() && refreshes < 1000) ++refreshes;
        EXPECT_LE(refreshes, std::max(SpectrumAnalyzerComponent::kThreeDSettleRefreshes, 301) + 2);
        if (c.view == SpectrumAnalyzerComponent::kSpectrogram) EXPECT_GE(refreshes, 301) << "the history scrolls in";
        const int before = repaints.count;
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(display.Refresh()) << i;
        EXPECT_EQ(repaints.count, before);
        for (int i = 0; i < 32768; ++i) ring.Push(float(0.5 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 44100.0)));
        EXPECT_TRUE(display.Refresh()) << "a tone";
        EXPECT_GT(repaints.count, before);
        display.setCachedComponentImage(nullptr);
    }
}

// The Spectrum Analyzer's page on the screen, its module silent: once its display settles, its
// looks paint nothing anywhere on the page (neither the display nor the controls the look sets),
// its beat rests on the frames, and a tone brings the 60 ms timer back.
TEST_F(RestingDisplaysTest, ASilentAnalyzerPageRestsAndAToneWakesIt) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Quorvelander::Module* added = nullptr;
    SpectrumAnalyzerGUI& page = AddPage<SpectrumAnalyzerGUI>("SpectrumAnalyzer", &added);
    auto* module = dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(added);
    ASSERT_NE(module, nullptr);
    ShowInWindow(*page.GetPanel());
    RestingTimer& beat = page.GetBeat();
    ASSERT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer);
    int looks = 0;
    while (page.DisplayTick() && looks < 1000) ++looks;
    ASSERT_LT(looks, 1000) << "the display of silence settles";
    RepaintCounter& repaints = CountRepaints(window_);
    const int start = repaints.count;
    for (int i = 0; i < RestingTimer::kStillLooksBeforeRest; ++i) beat.TimerBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kFrames);
    for (int i = 0; i < 30; ++i) beat.FrameBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kFrames);
    EXPECT_EQ(repaints.count, start) << "a silent analyzer paints nothing";
    for (int i = 0; i < 32768; ++i) module->Ring().Push(float(0.5 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 44100.0)));
    beat.FrameBeat();
    EXPECT_EQ(beat.GetBeat(), RestingTimer::Beat::kOwnTimer) << "a tone";
    EXPECT_GT(repaints.count, start);
    window_.setCachedComponentImage(nullptr);
    window_.removeChildComponent(page.GetPanel());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
