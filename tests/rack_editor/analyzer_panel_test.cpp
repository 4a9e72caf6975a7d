// The spectrum display and the Spectrum Analyzer panel: a sine reads its level at its frequency
// and its peak stands under its frequency label, the three views draw, labels and texts (bin
// width, note names, readout) whatever locale is set, frames limited to the ring and column maps
// to the last bin, one-shot captures, guards for a panel without a screen, the panel's view
// controls, and the type's life in an editor session (added from the module list, moved,
// duplicated, removed, undone, saved and loaded back byte for byte, with its thumbnail).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <thread>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "lua/quorvelander_lua_bindings.h"
#include "modules/visualizers/spectrum_analyzer.h"
#include "rack_editor/panels/panel_registration.h"
#include "rack_editor/panels/analyzer_panel.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/module_thumbnails.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/scroll_bar_widget.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor/widgets/analyzer_display.h"
#include "gui/kiv_font_factory.h"
#include "editor_session_fixture.h"
#include "module_panel_support.h"
#include "panel_class_test_support.h"
#include "support/comma_locale.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fills the ring with a sine of that frequency and amplitude (host level) at the rate.
void WriteSine(qc4::SampleRing<float>& ring, double hz, double amplitude, double rate, int samples) {
    for (int i = 0; i < samples; ++i) ring.Push(float(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate)));
}

juce::ColourGradient TestColourMap() {
    juce::ColourGradient map(juce::Colour(0xff1f1f1f), 0.0f, 0.0f, juce::Colour(0xffadadad), 1.0f, 1.0f, false);
    return map;
}

// A display laid out as the panel lays it out, at the panel's screen size.
struct Display {
    explicit Display(qc4::SampleRing<float>& ring, float rate = 44100.0f, int order = 12, int view = 1)
        : component(&ring) {
        component.SetLayout(7, 12, 60, 7, 10, 22, 9, 7, 2);
        component.SetSpectrogramLayout(20, 123, 24, 301, 6, 12);
        component.setSize(406, 184);
        component.Initialise(order, rate, 0, TestColourMap(), juce::Colour(0xffededed), juce::Colour(0xff565656),
                             juce::Colour(0xff404040), juce::Colour(0xff626668), view);
        component.SetWindowType(1);
        component.SetFrequencyZoom(0, 0.0f);
        component.SetLevelZoom(0, 0.0f);
    }
    SpectrumAnalyzerComponent component;
};

class SpectrumDisplayTest : public PanelClassFixture {};

TEST_F(SpectrumDisplayTest, AOneKilohertzSineOfAmplitudeOneReadsZeroDecibelsAtOneKilohertz) {
    qc4::SampleRing<float> ring(32768);
    WriteSine(ring, 1000.0, 1.0, 44100.0, 32768);
    Display d(ring);
    d.component.Refresh();
    EXPECT_NEAR(d.component.LevelAtFrequency(1000.0f), 0.0f, 1.0f);
    // The loudest entry is the one at 1 kHz, and it stands under the "1kHz" label.
    const auto& map = d.component.GetColumnMap();
    const auto& levels = d.component.GetLevels();
    size_t loudest = 0;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > levels[loudest]) loudest = i;
    EXPECT_NEAR(map[loudest].frequency, 1000.0f, 11.0f);
    float labelX = -1.0f;
    for (const auto& label : d.component.GetFrequencyLabels())
        if (label.text == "1kHz") labelX = label.x;
    ASSERT_GE(labelX, 0.0f);
    const float peakX = float(d.component.GetLeftMargin()) + map[loudest].position / d.component.GetRenderScale();
    EXPECT_NEAR(peakX, labelX, 1.5f);
}

TEST_F(SpectrumDisplayTest, WithoutInputTheFrameIsSilentAndNoCurveIsShown) {
    qc4::SampleRing<float> ring(32768);
    Display d(ring);
    for (int i = 0; i < 3; ++i) d.component.Refresh();
    EXPECT_TRUE(d.component.IsSilent());
    EXPECT_TRUE(d.component.GetCurvePath().isEmpty());
    for (float level : d.component.GetPeakLevels()) EXPECT_LE(level, SpectrumAnalyzerComponent::kFloor);
}

TEST_F(SpectrumDisplayTest, AtZoomZeroTheLogarithmicAxisLabelsExactlyThreeDecades) {
    qc4::SampleRing<float> ring(32768);
    Display d(ring);
    std::vector<std::string> texts;
    for (const auto& label : d.component.GetFrequencyLabels()) texts.push_back(label.text.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"100Hz", "1kHz", "10kHz"}));
}

// Decimal comma and digit grouping, as a host's global C++ locale may give.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(SpectrumDisplayTest, BinWidthTextsFollowRateAndSizeWhateverTheLocale) {
    const struct {
        float rate;
        int order;
        const char* text;
    } cases[] = {{44100.0f, 12, "\xce\x94" "f 10.76Hz"},
                 {48000.0f, 11, "\xce\x94" "f 23.43Hz"},
                 {44100.0f, 14, "\xce\x94" "f 2.691Hz"}};
    // The host's process may run in a locale with a decimal comma and may set the global C++
    // locale too; neither may reach the texts.
    testsupport::ScopedCommaProcessLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qc4::SampleRing<float> ring(32768);
        Display d(ring, c.rate, c.order);
        EXPECT_EQ(SpectrumAnalyzerGUI::BinWidthText(d.component.GetBinWidth()), c.text);
    }
    InfoDisplay info;
    info.SetReadout(-12.34f, "A4", 12345.6f);
    EXPECT_EQ(info.GetLevelText(), "-12.3 dB");
    EXPECT_EQ(info.GetFrequencyText(), "12345 Hz");
    std::locale::global(previous);
}

TEST_F(SpectrumDisplayTest, CursorNotesAndReadoutTexts) {
    const struct {
        float hz;
        const char* note;
    } notes[] = {{440.0f, "A4"}, {466.2f, "A#4"}, {27.5f, "A0"}, {261.6f, "C4"}, {16.35f, "C0"}};
    for (const auto& n : notes) EXPECT_EQ(FormatNoteNameOfFrequency(n.hz).toStdString(), n.note) << n.hz;

    const struct {
        float level, frequency;
        const char *levelText, *frequencyText;
    } readouts[] = {{-123.4f, 1234.5f, "-123 dB", "1234 Hz"},
                    {-12.34f, 123.45f, "-12.3 dB", "123.4 Hz"},
                    {0.5f, 12345.6f, "0.5 dB", "12345 Hz"}};
    InfoDisplay info;
    for (const auto& r : readouts) {
        info.SetReadout(r.level, "C4", r.frequency);
        EXPECT_EQ(info.GetLevelText().toStdString(), r.levelText);
        EXPECT_EQ(info.GetFrequencyText().toStdString(), r.frequencyText);
    }
    // Mode 0 paints nothing.
    info.setSize(140, 17);
    info.SetMode(0);
    const juce::Image picture = Render(info);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x) ASSERT_EQ(picture.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

// A mouse event of the given buttons on the component at (x, y).
juce::MouseEvent MouseAt(juce::Component* target, float x, float y, juce::ModifierKeys buttons) {
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, {x, y}, buttons, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target,
                            juce::Time::getCurrentTime(), {x, y}, juce::Time::getCurrentTime(), 1, false);
}

TEST_F(SpectrumDisplayTest, TheCursorReadsTheCurveUnderTheMouseAndALeftClickClearsThePeaks) {
    qc4::SampleRing<float> ring(32768);
    WriteSine(ring, 1000.0, 1.0, 44100.0, 32768);
    Display d(ring);
    d.component.SetMaxCurve(true);
    for (int i = 0; i < 2; ++i) d.component.Refresh();
    float labelX = -1.0f;
    for (const auto& label : d.component.GetFrequencyLabels())
        if (label.text == "1kHz") labelX = label.x;
    ASSERT_GE(labelX, 0.0f);
    const juce::ModifierKeys none;
    d.component.mouseEnter(MouseAt(&d.component, labelX, 100.0f, none));
    d.component.mouseMove(MouseAt(&d.component, labelX, 100.0f, none));
    const SpectrumCursor& cursor = d.component.GetCursor();
    EXPECT_TRUE(cursor.IsActive());
    EXPECT_NEAR(cursor.GetFrequency(), 1000.0f, 15.0f);
    EXPECT_EQ(FormatNoteName(cursor).toStdString(), "B5");   // 1 kHz lies nearest B5 (987.8 Hz)
    // The tone stops: the live curve falls, the peak stays; near the peak the cursor reads it.
    for (int i = 0; i < 32768; ++i) ring.Push(0.0f);
    d.component.SetDecay(false);
    d.component.Refresh();
    d.component.mouseMove(MouseAt(&d.component, labelX, float(d.component.GetTopMargin()) + 2.0f, none));
    const auto& map = d.component.GetColumnMap();
    size_t entry = 0;
    while (entry < map.size() && map[entry].frequency != cursor.GetFrequency()) ++entry;
    ASSERT_LT(entry, map.size());
    EXPECT_EQ(cursor.GetLevel(), d.component.GetPeakLevels()[entry]);
    EXPECT_GT(cursor.GetLevel(), -20.0f);   // the live curve lies at the floor
    // A right click leaves the peaks, a left click clears them.
    auto loudestPeak = [&] {
        float m = SpectrumAnalyzerComponent::kFloor;
        for (float p : d.component.GetPeakLevels()) m = std::max(m, p);
        return m;
    };
    d.component.mouseDown(MouseAt(&d.component, labelX, 50.0f, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_NEAR(loudestPeak(), 0.0f, 1.0f);
    d.component.mouseDown(MouseAt(&d.component, labelX, 50.0f, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    EXPECT_EQ(loudestPeak(), SpectrumAnalyzerComponent::kFloor);
    d.component.mouseExit(MouseAt(&d.component, labelX, 50.0f, none));
    EXPECT_FALSE(cursor.IsActive());
}

// Counts pixels of the picture that differ from its background colour.
int DrawnPixels(const juce::Image& image, juce::Colour background) {
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != background && image.getPixelAt(x, y).getAlpha() != 0) ++n;
    return n;
}

TEST_F(SpectrumDisplayTest, EachOfTheThreeViewsDrawsTheSine) {
    for (int view : {SpectrumAnalyzerComponent::kTwoD, SpectrumAnalyzerComponent::kThreeD,
                     SpectrumAnalyzerComponent::kSpectrogram}) {
        SCOPED_TRACE(view);
        qc4::SampleRing<float> ring(32768);
        WriteSine(ring, 1000.0, 0.5, 44100.0, 32768);
        Display d(ring, 44100.0f, 12, view);
        for (int i = 0; i < 4; ++i) d.component.Refresh();
        const juce::Image& picture = view == SpectrumAnalyzerComponent::kSpectrogram ? d.component.GetSpectrogramImage()
                                                                                     : d.component.GetSpectrumImage();
        ASSERT_TRUE(picture.isValid());
        const juce::Colour background = TestColourMap().getColourAtPosition(0.0);
        // The spectrogram adds a column per refresh; the spectrum pictures hold whole curves.
        EXPECT_GT(DrawnPixels(picture, background), view == SpectrumAnalyzerComponent::kSpectrogram ? 3 : 100);
        if (view == SpectrumAnalyzerComponent::kSpectrogram) {
            // The newest column is brightest where 1 kHz lies.
            const int x = picture.getWidth() - 1;
            int brightest = 0;
            for (int y = 0; y < picture.getHeight(); ++y)
                if (picture.getPixelAt(x, y).getBrightness() > picture.getPixelAt(x, brightest).getBrightness()) brightest = y;
            const float o = (std::log10(1000.0f) - 1.0f) / (std::log10(22000.0f) - 1.0f);
            EXPECT_NEAR(float(brightest), 123.0f - 123.0f * o, 3.0f);
        }
        const juce::Image screen = Render(d.component);
        EXPECT_GT(DrawnPixels(screen, background), 100);
    }
}

// The 2D picture is drawn when painted, and only the part a paint shows: painted in strips it
// must show what a whole paint shows, at the screen's scale (a copy of every second picture
// pixel) and at twice it (the picture itself).
TEST_F(SpectrumDisplayTest, ThePictureShowsTheSameWhetherPaintedWholeOrInStrips) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        qc4::SampleRing<float> ringA(32768), ringB(32768);
        WriteSine(ringA, 1000.0, 0.5, 44100.0, 32768);
        WriteSine(ringB, 1000.0, 0.5, 44100.0, 32768);
        Display a(ringA), b(ringB);
        a.component.SetMaxCurve(true);
        b.component.SetMaxCurve(true);
        for (int i = 0; i < 2; ++i) {
            a.component.Refresh();
            b.component.Refresh();
        }
        const juce::Image whole = Render(a.component, scale);
        juce::Image strips(juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);
        // Strips that cut the plot across and along, the last one the whole component.
        for (const juce::Rectangle<int> strip : {juce::Rectangle<int>(0, 150, 406, 10), juce::Rectangle<int>(200, 0, 7, 184),
                                                 juce::Rectangle<int>(0, 30, 150, 40), juce::Rectangle<int>(0, 0, 406, 184)}) {
            juce::Graphics g(strips);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.reduceClipRegion(strip);
            b.component.paintEntireComponent(g, true);
        }
        int differing = 0;
        for (int y = 0; y < whole.getHeight(); ++y)
            for (int x = 0; x < whole.getWidth(); ++x) differing += whole.getPixelAt(x, y) != strips.getPixelAt(x, y);
        EXPECT_EQ(differing, 0);
        // Where the picture is opaque, the screen shows its pixel (scale 1: the top-left one of
        // each 2 x 2 block).
        const juce::Image& picture = a.component.GetSpectrumImage();
        const int left = a.component.GetLeftMargin(), top = a.component.GetTopMargin();
        const int step = scale == 1.0f ? 2 : 1;
        int opaque = 0;
        for (int y = 0; y * step < picture.getHeight(); ++y)
            for (int x = 0; x * step < picture.getWidth(); ++x) {
                const juce::Colour p = picture.getPixelAt(x * step, y * step);
                if (p.getAlpha() != 255) continue;
                ++opaque;
                const int sx = scale == 1.0f ? left + x : 2 * left + x, sy = scale == 1.0f ? top + y : 2 * top + y;
                ASSERT_EQ(whole.getPixelAt(sx, sy).getARGB(), p.getARGB()) << x << "," << y;
            }
        EXPECT_GT(opaque, 50);
    }
}

// A refresh redraws only what the last drawing lit: after a new sound the picture shows it as a
// display that never heard the old one does, in each graph style.
TEST_F(SpectrumDisplayTest, APictureOfANewSoundKeepsNoTraceOfTheOld) {
    for (int graph : {SpectrumAnalyzerComponent::kLine, SpectrumAnalyzerComponent::kBars,
                      SpectrumAnalyzerComponent::kFilled}) {
        for (float scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << graph << " " << scale);
            qc4::SampleRing<float> ringA(32768), ringB(32768);
            WriteSine(ringA, 8000.0, 0.5, 44100.0, 32768);
            WriteSine(ringB, 300.0, 0.5, 44100.0, 32768);
            Display a(ringA), b(ringB);
            a.component.SetGraphType(graph);
            b.component.SetGraphType(graph);
            a.component.Refresh();
            Render(a.component, scale);
            WriteSine(ringA, 300.0, 0.5, 44100.0, 32768);
            a.component.Refresh();
            b.component.Refresh();
            const juce::Image after = Render(a.component, scale), fresh = Render(b.component, scale);
            int differing = 0;
            for (int y = 0; y < after.getHeight(); ++y)
                for (int x = 0; x < after.getWidth(); ++x) differing += after.getPixelAt(x, y) != fresh.getPixelAt(x, y);
            EXPECT_EQ(differing, 0);
        }
    }
}

// A 16 kHz ring holds 8192 samples: a 16384-point frame used to read past it, and a window up to
// 22 kHz above half the rate put bins past N/2 into the column map.
TEST_F(SpectrumDisplayTest, TheFrameNeverExceedsTheRingAndTheMapEndsAtTheLastBin) {
    const struct {
        float rate;
        int order, expectedOrder;
    } cases[] = {{16000.0f, 14, 13}, {16000.0f, 12, 12}, {22050.0f, 14, 14}, {32000.0f, 11, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, order " << c.order);
        qc4::SampleRing<float> ring(qc4::SpectrumAnalyzer::RingSizeFor(c.rate));
        WriteSine(ring, 3000.0, 1.0, c.rate, ring.Size());
        Display d(ring, c.rate, c.order);
        d.component.Refresh();
        EXPECT_EQ(d.component.GetFftOrder(), c.expectedOrder);
        const int lastBin = (1 << c.expectedOrder) / 2;
        ASSERT_FALSE(d.component.GetColumnMap().empty());
        for (const auto& entry : d.component.GetColumnMap()) ASSERT_LE(entry.bin, lastBin);
        EXPECT_NEAR(d.component.LevelAtFrequency(3000.0f), 0.0f, 1.5f);
    }
    // A ring that shrinks under a running display (a lower rate) limits the next frame.
    qc4::SampleRing<float> ring(65536);
    Display d(ring, 96000.0f, 14);
    d.component.Refresh();
    ring.Resize(8192);
    d.component.Refresh();
    EXPECT_EQ(d.component.GetFftOrder(), 13);
}

TEST_F(SpectrumDisplayTest, ArmedWithSilenceItWaitsForTheToneThenHoldsAndRefusesNewSizes) {
    qc4::SampleRing<float> ring(32768);
    Display d(ring);
    d.component.SetAverageCount(2);
    d.component.Refresh();
    EXPECT_TRUE(d.component.SetRunning(false));
    d.component.Refresh();
    EXPECT_EQ(d.component.GetCaptureState(), SpectrumAnalyzerComponent::kWaiting);
    // The tone starts; 2 x 4096 samples after its first one above 0.001 the capture holds.
    WriteSine(ring, 1000.0, 1.0, 44100.0, 8000);
    d.component.Refresh();
    EXPECT_EQ(d.component.GetCaptureState(), SpectrumAnalyzerComponent::kWaiting);
    WriteSine(ring, 1000.0, 1.0, 44100.0, 400);
    d.component.Refresh();
    EXPECT_EQ(d.component.GetCaptureState(), SpectrumAnalyzerComponent::kHeld);
    // The held frame is analysed again until the average settles on it.
    for (int i = 0; i < 2; ++i) d.component.Refresh();
    const std::vector<float> held = d.component.GetLevels();
    EXPECT_NEAR(d.component.LevelAtFrequency(1000.0f), 0.0f, 1.0f);
    WriteSine(ring, 5000.0, 0.1, 44100.0, 20000);
    d.component.SetFftOrder(13);
    d.component.Refresh();
    EXPECT_EQ(d.component.GetFftOrder(), 12);
    EXPECT_EQ(d.component.GetLevels(), held);
    d.component.SetRunning(true);
    d.component.SetFftOrder(13);
    EXPECT_EQ(d.component.GetFftOrder(), 13);
    // Armed while a loud spectrum shows: held at the next refresh. (After the new size the
    // average of two frames needs two refreshes to leave the floor.)
    d.component.Refresh();
    d.component.Refresh();
    EXPECT_TRUE(d.component.SetRunning(false));
    d.component.Refresh();
    EXPECT_EQ(d.component.GetCaptureState(), SpectrumAnalyzerComponent::kHeld);
}

TEST_F(SpectrumDisplayTest, LevelZoomAndAutomaticRange) {
    qc4::SampleRing<float> ring(32768);
    Display d(ring);
    d.component.SetLevelZoom(1, 0.5f);
    EXPECT_EQ(d.component.GetLevelBottom(), -87.0f);
    EXPECT_EQ(d.component.GetLevelTop(), -45.0f);
    d.component.SetLevelZoom(0, 0.0f);
    EXPECT_EQ(d.component.GetLevelGrid(), (std::vector<float>{0, -12, -24, -36, -48, -60, -72, -84}));
    // Automatic range puts a loud sine 12 dB under the top.
    WriteSine(ring, 1000.0, 0.1, 44100.0, 32768);
    d.component.SetAutoRange(true);
    d.component.SetLevelZoom(0, 0.0f);
    for (int i = 0; i < 3; ++i) d.component.Refresh();
    EXPECT_NEAR(d.component.GetLevelTop(), -20.0f + 12.0f, 1.5f);
}

// Labels left of the plot read whole in every view, zoom and scroll: "-108" was drawn as "-10"
// in a box four pixels short of the frame, which a three-digit level outgrows.
TEST_F(SpectrumDisplayTest, EverySideLabelFitsWholeBetweenTheEdgeAndTheFrame) {
    qc4::SampleRing<float> ring(32768);
    Display d(ring);
    const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Medium.ttf", 9.0f, 0);
    ASSERT_NE(font, nullptr);
    std::vector<std::string> problems;
    size_t threeDigitLabels = 0;
    for (int view : {0, 1, 2})
        for (int axis : {0, 1, 2})
            for (int zoom : {0, 1, 2})
                for (float position : {0.0f, 0.5f, 1.0f}) {
                    d.component.SetDisplayType(view);
                    d.component.SetFrequencyAxisType(axis);
                    d.component.SetLevelZoom(zoom, position);
                    const float frameLeft = float(view == 2 ? 24 : d.component.GetLeftMargin());
                    for (const auto& label : d.component.GetSideLabels()) {
                        const std::string where = "view " + std::to_string(view) + " axis " + std::to_string(axis) +
                                                  " zoom " + std::to_string(zoom) + "@" +
                                                  std::to_string(position) + " \"" + label.text.toStdString() +
                                                  "\"";
                        const float inked = font->getStringWidthFloat(label.text) * label.horizontalScale;
                        if (label.text.length() >= 4) ++threeDigitLabels;
                        if (label.box.getX() < 0.0f || label.box.getRight() > frameLeft - 1.0f)
                            problems.push_back(where + " leaves the room left of the frame");
                        if (inked > label.box.getWidth())
                            problems.push_back(where + " is wider than its box");
                        if (label.horizontalScale < 0.85f) problems.push_back(where + " is narrowed too far to read");
                    }
                }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_GT(threeDigitLabels, 0u) << "no level below -99 dB was shown: the case this guards is not reached";
}

// Without a screen the component had no size: its images were made 0 x 0; a resize before the
// spectrogram's layout set a history capacity of 0, which throws.
TEST_F(SpectrumDisplayTest, NoSizeAndAResizeBeforeTheSpectrogramLayoutAreHarmless) {
    qc4::SampleRing<float> ring(32768);
    WriteSine(ring, 1000.0, 1.0, 44100.0, 32768);
    SpectrumAnalyzerComponent unplaced(&ring);
    EXPECT_NO_THROW(unplaced.setSize(300, 150));
    unplaced.setSize(0, 0);
    unplaced.Initialise(12, 44100.0f, 0, TestColourMap(), juce::Colours::white, juce::Colours::grey,
                        juce::Colours::grey, juce::Colours::grey, 0);
    for (int view : {0, 1, 2}) {
        unplaced.SetDisplayType(view);
        EXPECT_NO_THROW(unplaced.Refresh());
    }
    juce::Image picture(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(picture);
    unplaced.paint(g);
    EXPECT_FALSE(unplaced.GetSpectrumImage().isValid());
}

// ---- The panel -------------------------------------------------------------------------------------

class SpectrumPanelTest : public ModulePanelFixture {};

TEST_F(SpectrumPanelTest, ThePanelLoadsQuietlyInGreyWithItsScreenAndLabels) {
    std::string lines;
    Quorvelander::Module* module = nullptr;
    SpectrumAnalyzerGUI* page = nullptr;
    {
        testsupport::StderrCapture capture;
        page = &AddPage<SpectrumAnalyzerGUI>("SpectrumAnalyzer", &module);
        lines = capture.Text();
    }
    EXPECT_EQ(lines, "");
    EXPECT_EQ(page->GetColourFamily(), ModuleGUI::kGrey);
    EXPECT_NE(page->GetOnlineHelpPage().find("spectrum-analyzer"), std::string::npos);
    EXPECT_TRUE(page->GetBackgroundImage().isValid());
    EXPECT_GT(page->GetDisplay().GetPlotWidth(), 0);
    EXPECT_EQ(page->GetDisplay().getParentComponent(), page);
    page->DisplayTick();
    EXPECT_EQ(page->GetBinWidthText(), "\xce\x94" "f 11.71Hz");   // 48 kHz, 4096 points
    EXPECT_EQ(page->GetDisplay().GetDisplayType(), SpectrumAnalyzerComponent::kTwoD);
}

TEST_F(SpectrumPanelTest, SettingsAreReadRoundedAndTheViewChoosesItsControls) {
    const struct {
        float value;
        int max, index;
    } reads[] = {{1.5f, 2, 2}, {0.49f, 2, 0}, {0.5f, 1, 1}, {7.0f, 3, 3}, {-2.0f, 3, 0}, {std::nanf(""), 2, 0}};
    for (const auto& r : reads) EXPECT_EQ(SpectrumAnalyzerGUI::ReadIndex(r.value, r.max), r.index) << r.value;

    Quorvelander::Module* module = nullptr;
    SpectrumAnalyzerGUI& page = AddPage<SpectrumAnalyzerGUI>("SpectrumAnalyzer", &module);
    auto visible = [&](const char* name) {
        auto* c = dynamic_cast<juce::Component*>(page.GetControl(name));
        return c != nullptr && c->isVisible();
    };
    page.DisplayTick();
    EXPECT_TRUE(visible("PlusVerticalZoomAmp"));
    EXPECT_TRUE(visible("blue-scroll-bar:inHorizontalFreq"));
    EXPECT_FALSE(visible("blue-scroll-bar:inVerticalFreq"));
    auto* lit = dynamic_cast<MomentaryButton*>(page.GetControl("PlusVerticalZoomAmp"));
    ASSERT_NE(lit, nullptr);
    EXPECT_TRUE(lit->IsForcedLit());   // automatic range is on
    auto& dsp = dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(module)->dsp();
    dsp.inDisplayType.value = 0.0f;
    dsp.inAutoRange.value = 0.0f;
    page.DisplayTick();
    EXPECT_EQ(page.GetDisplay().GetDisplayType(), SpectrumAnalyzerComponent::kSpectrogram);
    EXPECT_FALSE(visible("PlusVerticalZoomAmp"));
    EXPECT_FALSE(visible("blue-scroll-bar:inHorizontalFreq"));
    EXPECT_TRUE(visible("blue-scroll-bar:inVerticalFreq"));
    EXPECT_TRUE(visible("blue-scroll-bar:inHorizontalAmp"));
}

// A definition without the "screen" placeholder leaves the display unplaced: the panel ticks and
// paints without images.
TEST_F(SpectrumPanelTest, ADefinitionWithoutAScreenStillTicksAndPaints) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv-spectrum-no-screen";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "spectrum-analyzer.kiv-gui") << "{title = \"Spectrum Analyzer\", width = 200, height = 100}";
    GUIDefinitionLoader::SetDefinitionFolder(folder.string());
    SpectrumAnalyzerGUI& page = AddPage<SpectrumAnalyzerGUI>("SpectrumAnalyzer");
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(page.DisplayTick());
    page.GetDisplay().Refresh();
    EXPECT_FALSE(page.GetDisplay().GetSpectrumImage().isValid());
    EXPECT_NO_THROW(Render(page));
    std::filesystem::remove_all(folder);
}

TEST_F(SpectrumPanelTest, APageOfAnotherModuleSaysSoAndNeverAnalyses) {
    std::string lines;
    SpectrumAnalyzerGUI* page = nullptr;
    {
        testsupport::StderrCapture capture;
        page = &MakePage<SpectrumAnalyzerGUI>(patch.Add("LFO"));
        lines = capture.Text();
    }
    EXPECT_NE(lines.find("SpectrumAnalyzerGUI: bad module pointer.\n"), std::string::npos) << lines;
    page->DisplayTick();
    page->GetDisplay().Refresh();
    EXPECT_TRUE(page->GetDisplay().GetColumnMap().empty());
    EXPECT_NO_THROW(Render(*page));
}

// ---- An editor session ---------------------------------------------------------------------------

using SpectrumSessionTest = EditorSessionFixture;

TEST_F(SpectrumSessionTest, AddedMovedDuplicatedRemovedUndoneAndLoadedBackByteForByte) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(synth.Initialize(44100.0f));
    synth.SetRackContainer(&window);
    ASSERT_NE(Racks(), nullptr);
    synth.ClearUndoStack();
    const std::string before = Saved();

    // Added from the module list, then moved to another rack by its drag band.
    std::string code, message;
    ASSERT_TRUE(Quorvelander::CreateNewModuleInDocument(Doc(), "SpectrumAnalyzer", 1, false, &code, &message)) << message;
    Quorvelander::Module* analyzer = Racks()->GetRackPanels(1).back()->GetPanelModule();
    ASSERT_NE(dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(analyzer), nullptr);
    ModuleGUI* page = FrameOf(analyzer)->GetCurrentPage();
    ASSERT_NE(dynamic_cast<SpectrumAnalyzerGUI*>(page), nullptr);
    page->mouseDown(LeftMouseAt(page, {10.0f, 5.0f}));
    ASSERT_TRUE(Racks()->GetModuleMover()->IsMoving());
    Racks()->GetModuleMover()->Drop(2, 0);
    ASSERT_EQ(Racks()->GetRackIndexOfPanel(FrameOf(analyzer)), 2);
    // Duplicated and the copy removed.
    FrameOf(analyzer)->GetCurrentPage()->HandleMenuOption(kModuleMenuDuplicate);
    ASSERT_EQ(Racks()->GetRackPanels(2).size(), 2u);
    ModuleGUIPanel* copy = Racks()->GetRackPanels(2).back();
    copy->GetCurrentPage()->HandleMenuOption(kModuleMenuRemove);
    Racks()->Tick();

    const std::vector<std::string> expected{"Add Spectrum Analyzer", "Move Spectrum Analyzer",
                                            "Duplicate Spectrum Analyzer", "Remove Spectrum Analyzer"};
    ASSERT_EQ(synth.GetUndoItemList(), expected);
    const std::string after = Saved();
    ASSERT_NE(after, before);
    // Saved and loaded back: the same text.
    {
        Quorvelander::Document loaded(44100.0, after, nullptr, Quorvelander::Synth::Product());
        for (const auto& m : loaded.GetMessages()) ADD_FAILURE() << m.text;
        EXPECT_EQ(loaded.SerializeToString(), after);
    }
    while (synth.HasUndoItems()) synth.Undo();
    EXPECT_EQ(Saved(), before);
    while (synth.HasRedoItems()) synth.Redo();
    EXPECT_EQ(Saved(), after);
    synth.SetRackContainer(nullptr);
    PumpPending();

    // Its thumbnail: the panel painted.
    InstallThumbnailRenderer();
    std::shared_ptr<void> thumbnail = Quorvelander::ModuleFactory::GetInstance().GetImageForTypeName("SpectrumAnalyzer");
    ASSERT_NE(thumbnail, nullptr);
    const juce::Image& image = *static_cast<juce::Image*>(thumbnail.get());
    EXPECT_EQ(image.getWidth(), 2 * 435);
    EXPECT_EQ(image.getHeight(), 2 * 347);
}

// ---- Stress: the panel opens, ticks and closes while the ring is written and the rate flips ----

TEST_F(SpectrumPanelTest, PanelsOpenTickAndCloseWhileTheRingIsWrittenAndTheRateFlips) {
    auto* module = dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(patch.Add("SpectrumAnalyzer"));
    ASSERT_NE(module, nullptr);
    module->GetDSP()->SetSampleRate(96000.0f);
    qc4::SpectrumAnalyzer& dsp = module->dsp();
    qc4::OutputBuffer signal;
    dsp.inLeft.ReadFrom(&signal);
    std::atomic<int> word{0};   // the engine's exclusion: 1 audio, 2 rate change
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        size_t t = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            int free = 0;
            if (!word.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
            float* x = signal.BeginWrite(256);
            for (size_t i = 0; i < 256; ++i, ++t) x[i] = 25.0f * float(std::sin(0.07 * double(t)));
            dsp.Process(256);
            word.store(0, std::memory_order_release);
        }
    });
    std::thread rates([&] {
        for (int f = 0; f < 30 && !stop.load(); ++f) {
            int free = 0;
            while (!word.compare_exchange_weak(free, 2, std::memory_order_acquire)) {
                free = 0;
                std::this_thread::yield();
            }
            dsp.SetSampleRate(f % 2 == 0 ? 44100.0f : 96000.0f);
            word.store(0, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int opening = 0; opening < 12; ++opening) {
        SpectrumAnalyzerGUI& page = MakePage<SpectrumAnalyzerGUI>(module);
        for (int tick = 0; tick < 5; ++tick) {
            page.DisplayTick();
            page.GetDisplay().Refresh();
        }
        frames.clear();   // the panel closes
    }
    rates.join();
    stop.store(true);
    audio.join();
    dsp.inLeft.ReadDefault();   // the test's buffer goes before the module
    EXPECT_LT(dsp.ring.WriteIndex(), dsp.ring.Size());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
