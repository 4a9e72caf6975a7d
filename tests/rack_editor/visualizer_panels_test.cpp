// Panels of the visualizers: the readout and bubble texts (whatever locale the host set), the
// scope screen's fade and trigger marker, the Oscilloscope's capture stopping while its page is
// hidden, the µScope's scale label, the Level meter's blur and bar, Patch Info's edits as undo
// steps, and what its description field shows of a long text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <thread>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "modules/visualizers/patch_info.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "gui/kiv_text_layout.h"
#include "gui/kiv_text_look.h"
#include "rack_editor/widgets/patch_text_view.h"
#include "rack_editor/widgets/oscilloscope_gui.h"
#include "module_panel_support.h"
#include "support/comma_locale.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

constexpr const char* kThin = "\xE2\x80\x89";

TEST(VisualizerFormatters, ReadoutsAndBubblesReadAsTheScopesSay) {
    const VoltsPerDivFormatter volts;
    const SecondsPerDivFormatter seconds;
    const VerticalScaleFormatter scale;
    const TimeBaseHertzFormatter hertz;
    const struct {
        const VoltFormatter* formatter;
        double value;
        std::string text;
    } cases[] = {
        {&volts, 2.5, "2.5V/div"},
        {&volts, 0.5, "500mV/div"},
        {&volts, 0.0125, "12.5mV/div"},
        {&volts, 10.0, "10V/div"},
        {&volts, 0.0005, "500\xC2\xB5V/div"},
        {&seconds, std::log2(0.001), "1 ms/div"},
        {&seconds, std::log2(2.0), "2 s/div"},
        {&seconds, double(float(std::log2(0.0000125))), "12.5 \xC2\xB5s/div"},
        {&seconds, double(QuorvelanderModules::Oscilloscope::TimeBases().back()), "XY Mode"},
        {&scale, 5.0, "\xC2\xB1" "10V"},
        {&scale, 0.25, "\xC2\xB1" "500mV"},
        {&scale, 30.0, "\xC2\xB1" "60V"},
        {&hertz, -6.643856, std::string("(100") + kThin + "Hz)"},
        {&hertz, std::log2(0.04), std::string("(25.0") + kThin + "Hz)"},
        {&hertz, std::log2(0.501), "Roll"},
        {&hertz, std::log2(0.5), std::string("(2.0") + kThin + "Hz)"},
    };
    // The host's process may run in a locale with another decimal mark; the texts stay the same.
    ASSERT_EQ(testsupport::MakeCommaLocaleAvailable(), "");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", testsupport::kCommaLocale}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        ASSERT_EQ(testsupport::HalfText(), locale == std::string("C") ? "0.5" : "0,5");
        for (const auto& c : cases) EXPECT_EQ(c.formatter->Format(c.value), c.text) << c.value << " in " << locale;
    }
    std::setlocale(LC_ALL, before.c_str());
}

// Feeds an engine until a frame is ready.
void FeedUntilReady(kiv::OscilloscopeDSP& engine, int source, float level) {
    std::vector<float> sine(64);
    for (int block = 0; block < 2000 && !engine.IsFrameReady(); ++block) {
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = float(std::sin(0.05 * double(size_t(block) * sine.size() + i) - 0.01));
        engine.ProcessBlock(unsigned(sine.size()), sine.data(), nullptr, sine.data(), source, false, false, 1.0f, 1.0f,
                            true, level, 0.001f, 0.0f, 0.0f);
    }
}

TEST(ScopeDisplay, PersistenceFadesTheTraceByItsPowerOfTheSecondsBetweenFrames) {
    struct Case {
        float persistence;
        double seconds;
        float kept;
    };
    const Case cases[] = {{1e-4f, 0.03, 0.758f}, {1e-4f, 0.06, 0.575f}, {0.0f, 0.03, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persistence);
        kiv::OscilloscopeGUI display(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam, c.persistence,
                                     c.persistence, 1.0f, juce::Colour(0xff3f90c9), juce::Colour(0xff7daa72));
        display.setSize(199, 103);
        auto engine = std::make_shared<kiv::OscilloscopeDSP>();
        display.SetOscilloscope(engine);
        EXPECT_EQ(engine->GetWidth(), 199.0f);
        EXPECT_EQ(engine->GetHeight(), 103.0f);
        // No input is drawn, so only the fade touches the picture.
        std::vector<float> silence(64, 0.0f);
        auto frame = [&] {
            for (int b = 0; b < 3000 && !engine->IsFrameReady(); ++b)
                engine->ProcessBlock(64, nullptr, nullptr, nullptr, 1, false, false, 1.0f, 1.0f, true, 0.0f, 0.001f,
                                     0.0f, 0.0f);
            ASSERT_TRUE(engine->IsFrameReady());
        };
        frame();
        display.Tick(10.0);
        juce::Image trace = display.GetTraceImage();
        {
            juce::Graphics g(trace);
            g.setColour(juce::Colours::white);
            g.fillRect(40, 20, 100, 60);
        }
        frame();
        display.Tick(10.0 + c.seconds);
        const juce::PixelARGB centre = trace.getPixelAt(90, 50).getPixelARGB();
        EXPECT_NEAR(centre.getAlpha() / 255.0f, c.kept, 0.01f);
        EXPECT_FALSE(engine->IsFrameReady()) << "the display took the frame";
    }
}

// The fade blurs each lit pixel into its eight neighbours by the kernel exp(-d^2 / 8) (scaled by
// the persistence's fade) and leaves every other pixel dark, at the screen's edges and corners as
// in its middle.
TEST(ScopeDisplay, TheFadeSpreadsALitPixelOnlyToItsNeighboursAlsoAtTheEdges) {
    const double fade = std::pow(1e-4, 0.03);
    const double edge = std::exp(-1.0 / 8.0), corner = std::exp(-2.0 / 8.0);
    const double sum = 1.0 + 4.0 * edge + 4.0 * corner;
    struct Case {
        int x, y;
        int lit;   // pixels lit after the fade: the pixel and its neighbours on the screen
    };
    for (const Case c : {Case{0, 0, 4}, Case{198, 102, 4}, Case{0, 50, 6}, Case{100, 102, 6}, Case{100, 50, 9}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        kiv::OscilloscopeGUI display(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam, 1e-4f, 1e-4f, 1.0f,
                                     juce::Colour(0xff3f90c9), juce::Colour(0xff7daa72));
        display.setSize(199, 103);
        auto engine = std::make_shared<kiv::OscilloscopeDSP>();
        display.SetOscilloscope(engine);
        auto frame = [&] {
            for (int b = 0; b < 3000 && !engine->IsFrameReady(); ++b)
                engine->ProcessBlock(64, nullptr, nullptr, nullptr, 1, false, false, 1.0f, 1.0f, true, 0.0f, 0.001f,
                                     0.0f, 0.0f);
            ASSERT_TRUE(engine->IsFrameReady());
        };
        frame();
        display.Tick(10.0);
        juce::Image trace = display.GetTraceImage();
        trace.setPixelAt(c.x, c.y, juce::Colours::white);
        frame();
        display.Tick(10.03);
        int lit = 0;
        for (int y = 0; y < trace.getHeight(); ++y)
            for (int x = 0; x < trace.getWidth(); ++x) {
                const int alpha = trace.getPixelAt(x, y).getAlpha();
                const int dx = std::abs(x - c.x), dy = std::abs(y - c.y);
                if (dx > 1 || dy > 1) {
                    EXPECT_EQ(alpha, 0) << x << "," << y;
                    continue;
                }
                const double weight = dx + dy == 0 ? 1.0 : (dx + dy == 1 ? edge : corner);
                EXPECT_NEAR(alpha, 255.0 * fade * weight / sum, 1.0) << x << "," << y;
                lit += alpha != 0;
            }
        EXPECT_EQ(lit, c.lit);
    }
}

TEST(ScopeDisplay, TheTriggerMarkerShowsOnlyForAChannelSourceAndNeverInXY) {
    const juce::Colour marker(kiv::OscilloscopeGUI::kMarkerColour);
    auto markerRows = [&](const juce::Image& image) {
        int rows = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(11, y).getAlpha() > 40 && std::abs(image.getPixelAt(11, y).getRed() - marker.getRed()) < 20)
                ++rows;
        return rows;
    };
    for (int source : {0, 1, 2}) {
        SCOPED_TRACE(source);
        kiv::OscilloscopeGUI display(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam, 0.0f, 0.0f, 1.0f,
                                     juce::Colour(0xff3f90c9), juce::Colour(0xff7daa72));
        display.setSize(199, 103);
        auto engine = std::make_shared<kiv::OscilloscopeDSP>();
        display.SetOscilloscope(engine);
        FeedUntilReady(*engine, source, 0.5f);
        display.Tick(1.0);
        display.SetShowTriggerMarker(true);
        display.DrawTriggerMarker();
        EXPECT_EQ(markerRows(display.GetMarkerImage()) > 0, source != 0);
        // 0.5 V at 1 V/div on 8 divisions: 103 / 16 points above the middle.
        if (source != 0) {
            const float y = 103.0f * 0.5f - 0.5f - 0.5f * 103.0f / 8.0f;
            EXPECT_GT(display.GetMarkerImage().getPixelAt(11, int(std::ceil(y))).getAlpha(), 0);
        }
    }
    // In XY mode paint leaves the marker out.
    kiv::OscilloscopeGUI display(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam, 0.0f, 0.0f, 1.0f,
                                 juce::Colour(0xff3f90c9), juce::Colour(0xff7daa72));
    display.setSize(199, 103);
    auto engine = std::make_shared<kiv::OscilloscopeDSP>();
    display.SetOscilloscope(engine);
    std::vector<float> silence(64, 0.0f);
    engine->ProcessBlock(64, silence.data(), silence.data(), silence.data(), 1, false, false, 1.0f, 1.0f, true, 0.5f,
                         1e-5f, 0.0f, 0.0f);
    display.Tick(1.0);
    ASSERT_TRUE(display.IsXYMode());
    display.SetShowTriggerMarker(true);
    display.DrawTriggerMarker();
    EXPECT_GT(markerRows(display.GetMarkerImage()), 0);
    EXPECT_EQ(markerRows(RackEditorFixture::Render(display)), 0);
}

class VisualizerPanelTest : public ModulePanelFixture {};

TEST_F(VisualizerPanelTest, TheOscilloscopeCapturesOnlyWhileItsPageIsOnScreen) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    auto* module = dynamic_cast<QuorvelanderModules::Oscilloscope*>(patch.Add("Oscilloscope"));
    ASSERT_NE(module, nullptr);
    OscilloscopeGUI& page = MakePage<OscilloscopeGUI>(module);
    EXPECT_EQ(page.GetDisplay().getWidth(), OscilloscopeGUI::kScreenWidth);
    EXPECT_EQ(page.GetDisplay().getHeight(), OscilloscopeGUI::kScreenHeight);
    EXPECT_EQ(module->GetEngine()->GetWidth(), 199.0f);
    EXPECT_EQ(module->GetEngine()->GetHeight(), 103.0f);
    page.Tick();
    EXPECT_FALSE(module->IsPanelVisible()) << "not on screen";
    juce::Component window;
    window.setBounds(0, 0, 400, 400);
    window.addToDesktop(0);
    window.setVisible(true);
    window.addAndMakeVisible(page.GetPanel());
    page.Tick();
    EXPECT_TRUE(module->IsPanelVisible());
    window.removeChildComponent(page.GetPanel());
    EXPECT_FALSE(module->IsPanelVisible()) << "taken off the screen, without a tick";
}

// The page whose display is live comes to the front: voice 0's while the module taps the output,
// otherwise the voice the CPU-time saver keeps awake.
TEST_F(VisualizerPanelTest, TheCheckerShowsVoiceZerosPageWhileTheModuleTaps) {
    Quorvelander::Module* out = patch.Add("InternalStereoAudioOut");
    Quorvelander::Module* vco = patch.Add("ClassicVCO", 2);
    Quorvelander::Module* scope = patch.Add("Oscilloscope", 2);
    ASSERT_TRUE(out && vco && scope);
    patch.State().Connect(vco, "outSine", out, "inAudioLeft");
    patch.State().Connect(vco, "outSine", out, "inAudioRight");
    auto frame = std::make_unique<ModuleGUIPanel>(racks.get(), scope, [](ModuleGUIPanel* f) {
        f->AdoptPage(std::make_unique<OscilloscopeGUI>(f, f->GetVoiceBeingBuilt()));
    });
    frame->FinishLoadingPages();
    ASSERT_EQ(frame->GetPageCount(), 2u);
    auto checker = [&](size_t page) -> auto& {
        return dynamic_cast<OscilloscopeGUI*>(frame->GetPage(page))->GetVisibilityChecker();
    };
    patch.State().ProcessBlock();
    auto* voice0 = dynamic_cast<QuorvelanderModules::Oscilloscope*>(scope);
    ASSERT_TRUE(voice0->IsConnectedToOutput());
    frame->SelectPage(1);
    checker(1).Check();
    EXPECT_EQ(frame->GetCurrentPage(), frame->GetPage(1)) << "only voice 0's page acts";
    checker(0).Check();
    EXPECT_EQ(frame->GetCurrentPage(), frame->GetPage(0));
    // Cabled (a trigger cable stops the tap of a scope of two voices): the saver's voice decides.
    patch.State().Connect(vco, "outSine", scope, "inTriggerExternal");
    patch.State().ProcessBlock();
    EXPECT_FALSE(voice0->IsConnectedToOutput());
    frame->SelectPage(1);
    checker(1).Check();
    EXPECT_EQ(frame->GetCurrentPage(), frame->GetPage(1)) << "voice 1 is not the saver's voice (0)";
    checker(0).Check();
    EXPECT_EQ(frame->GetCurrentPage(), frame->GetPage(0));
}

TEST_F(VisualizerPanelTest, TheMicroScopeLabelsItsTopEdge) {
    Quorvelander::Module* module = patch.Add("MicroScope");
    MicroScopeGUI& page = MakePage<MicroScopeGUI>(module);
    EXPECT_EQ(page.GetScreen().getWidth(), 80);
    EXPECT_EQ(page.GetScreen().getHeight(), 79);
    const struct {
        float scale;
        const char* label;
        float pixelsPerVolt;
    } cases[] = {{5.0f, "10V", 3.6f}, {0.25f, "500mV", 72.0f}, {30.0f, "60V", 0.6f}};
    for (const auto& c : cases) {
        module->SetInputValue("inScale1", c.scale);
        page.Tick();
        EXPECT_EQ(page.ScaleLabel(), c.label);
        EXPECT_FLOAT_EQ(page.GetScreenScale(), c.pixelsPerVolt);
    }
    EXPECT_EQ(BubbleTextAt(page, "inScale1", 1.0), "\xC2\xB1" "100mV");
}

TEST(LevelBlur, AUniformColumnLosesFivePercentAndNarrowImagesAreLeftAlone) {
    juce::Image image(juce::Image::ARGB, 4, 40, true);
    image.clear(image.getBounds(), juce::Colours::white);
    ApplyVerticalBlur(image);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.getPixelAt(x, 20).getAlpha(), 242) << x;
    // The edges blur against the rows beyond, which count 0: 255 x (18+16+14+11) x 0.95 / 100.
    EXPECT_EQ(image.getPixelAt(2, 0).getAlpha(), 142);
    for (int width : {1}) {
        juce::Image narrow(juce::Image::ARGB, width, 10, true);
        narrow.clear(narrow.getBounds(), juce::Colours::white);
        ApplyVerticalBlur(narrow);
        EXPECT_EQ(narrow.getPixelAt(0, 5).getAlpha(), 255);
    }
    juce::Image rgb(juce::Image::RGB, 4, 10, true);
    testsupport::StderrCapture capture;
    ApplyVerticalBlur(rgb);
    ApplyVerticalBlur(rgb);
    EXPECT_EQ(capture.Text(), "ApplyVerticalBlur: unsupported pixel format.\n");
}

TEST_F(VisualizerPanelTest, TheLevelBarSitsWhereTheRangeSays) {
    Quorvelander::Module* module = patch.Add("Level");
    LevelGUI& page = MakePage<LevelGUI>(module);
    juce::Image& image = page.GetDisplay().image;
    ASSERT_TRUE(image.isValid());
    const int H = image.getHeight();
    EXPECT_DOUBLE_EQ(page.GetScale(), double(H - 2) * 0.00004);
    auto greenRows = [&] {
        std::vector<int> rows;
        for (int y = 0; y < H; ++y)
            if (image.getPixelAt(3, y).getAlpha() == 255) rows.push_back(y);
        return rows;
    };
    // The bar's two rows end at the row of z - scale x level (z: the middle, or the bottom row).
    const double s = page.GetScale();
    const int middle = H / 2;
    const struct {
        const char* name;
        int32_t minimum, maximum;
        bool unipolar;
        int top, bottom;   // first and last row of the bar
    } cases[] = {
        {"5 V bipolar", 5000, 5000, false, int(std::floor(middle - s * 5000.0)) - 1, int(std::floor(middle - s * 5000.0))},
        {"0 V bipolar", 0, 0, false, middle - 1, middle},
        {"negative in unipolar runs to the bottom", -3000, 2000, true, int(std::floor(H - 1 - s * 2000.0)) - 1, H - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image.clear(image.getBounds());
        page.DrawRange(c.minimum, c.maximum, c.unipolar);
        const std::vector<int> rows = greenRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), c.top);
        EXPECT_EQ(rows.back(), c.bottom);
    }
}

TEST_F(VisualizerPanelTest, PatchInfoEditsAreOneStepEachAndAReturnToTheStartIsNone) {
    auto* info = dynamic_cast<QuorvelanderModules::PatchInfo*>(patch.Add("PatchInfo"));
    ASSERT_NE(info, nullptr);
    PatchInfoGUI& page = MakePage<PatchInfoGUI>(info);
    juce::TextEditor* description = page.GetDescriptionEditor();
    juce::TextEditor* designer = page.GetSoundDesignerEditor();
    ASSERT_NE(description, nullptr);
    ASSERT_NE(designer, nullptr);
    EXPECT_EQ(info->GetPanel(), &page);

    for (const char* typed : {"a", "ab", "abc"}) {
        description->setText(typed, false);
        page.textEditorTextChanged(*description);
    }
    EXPECT_EQ(info->GetDescription(), "abc") << "the module follows every keystroke";
    page.textEditorFocusLost(*description);
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{PatchInfoGUI::kDescriptionStep});

    // Typed and deleted back to where it started: no step.
    designer->setText("x", false);
    page.textEditorTextChanged(*designer);
    designer->setText("", false);
    page.textEditorTextChanged(*designer);
    page.textEditorFocusLost(*designer);
    EXPECT_EQ(patch.UndoNames().size(), 1u);

    designer->setText("Ana", false);
    page.textEditorTextChanged(*designer);
    page.textEditorFocusLost(*designer);
    EXPECT_EQ(patch.UndoNames(),
              (std::vector<std::string>{PatchInfoGUI::kDescriptionStep, PatchInfoGUI::kSoundDesignerStep}));

    // A load updates the editors; a refresh queued for a page that is gone finds nothing.
    info->LoadStrings({{"Description", "loaded"}});
    PumpPending();
    racks->Tick();
    EXPECT_EQ(description->getText(), "loaded");
    page.RefreshText();
    frames.clear();
    EXPECT_EQ(info->GetPanel(), nullptr) << "the page left the module";
    racks->Tick();
    PumpPending();
}

// What the description field shows of a text: the text itself within the limits, else its first
// part with long words broken into lines, and a note; never more characters than the limit.
TEST(ShownPatchText, LongTextsAreShortenedAndLongWordsBrokenAndTheNoteSaysSo) {
    using Shown = ShownPatchText;
    const auto repeat = [](const char* piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i) s += piece;
        return juce::String::fromUTF8(s.c_str());
    };
    const juce::String words = repeat("abcdefgh ", Shown::kMaxShownChars / 9 + 1).substring(0, Shown::kMaxShownChars);
    struct Case {
        const char* what;
        juce::String text;
        bool shortened;
        int hidden;
        const char* note;   // a part of the closing note
    };
    const Case cases[] = {
        {"a short text", "A warm pad.\nPlay it slowly.", false, 0, ""},
        {"words up to the limit", words, false, 0, ""},
        {"one word of 1,024 characters", repeat("x", 1024), false, 0, ""},
        {"one character too many", words + "z", true, 1, "the first 16,384 of 16,385 characters are shown"},
        {"one word of 1,025 characters", repeat("x", 1025), true, 0, "Shortened for display: words longer than 64"},
        {"a megabyte without a break", repeat("abcdefghijklmnop", 65536), true, (1 << 20) - Shown::kMaxShownChars,
         "the first 16,384 of 1,048,576 characters are shown, words longer than 64"},
        {"two-byte characters", repeat("\xC3\xA9 ", 10000), true, 20000 - Shown::kMaxShownChars,
         "of 20,000 characters"},
    };
    constexpr int kPerLine = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Shown shown = Shown::Of(c.text, kPerLine);
        EXPECT_EQ(c.shortened, shown.shortened);
        EXPECT_EQ(c.hidden, shown.hiddenChars);
        if (!c.shortened) {
            EXPECT_EQ(c.text, shown.text);
            continue;
        }
        const int noteAt = shown.text.lastIndexOf("\n\n[");
        ASSERT_GT(noteAt, 0);
        EXPECT_TRUE(shown.text.substring(noteAt).contains(c.note)) << shown.text.substring(noteAt);
        // The shown part is the text's beginning with line breaks added, and no line of it is a
        // word longer than the field's line.
        const juce::String body = shown.text.substring(0, noteAt);
        const int kept = std::min(c.text.length(), Shown::kMaxShownChars);
        EXPECT_EQ(c.text.substring(0, kept).removeCharacters("\n"), body.removeCharacters("\n"));
        juce::StringArray lines;
        lines.addLines(body);
        for (const juce::String& line : lines)
            if (!line.containsAnyOf(" \t")) EXPECT_LE(line.length(), std::max(kPerLine, Shown::kMaxShownWordChars));
    }
}

// A megabyte of description without a line break: the page opens with a field that lays out at
// most the shown characters' lines, read-only and saying so; a short description loaded after it
// is shown whole and can be edited again.
// An emoji that only a colour font has, in the Sound Designer field: the field draws the words
// around it and a box for it (the field drew nothing at all), and the text is kept as it is.
TEST_F(VisualizerPanelTest, PatchInfoDrawsWhatNoFontHasAsABoxAndTheRestOfTheLine) {
    kiv::gui::UseShapedTextByDefault();
    auto* info = dynamic_cast<QuorvelanderModules::PatchInfo*>(patch.Add("PatchInfo"));
    ASSERT_NE(info, nullptr);
    const std::string designer = "Sound \xF0\x9F\x8E\xB9 Designer";
    info->SetSoundDesigner(designer);
    PatchInfoGUI& page = MakePage<PatchInfoGUI>(info);
    juce::TextEditor* field = page.GetSoundDesignerEditor();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getText().toStdString(), designer);
    juce::Image image(juce::Image::ARGB, field->getWidth(), field->getHeight(), true);
    {
        juce::Graphics g(image);
        field->paintEntireComponent(g, false);
    }
    // Ink where each part of the line stands: the first word, the box, the second word.
    const juce::Font font = kiv::ShapingFont(field->getFont());
    const float left = float(field->getLeftIndent());
    const float sound = font.getStringWidthFloat("Sound ");
    const float box = font.getStringWidthFloat(juce::String::fromUTF8("Sound \xF0\x9F\x8E\xB9 "));
    const float all = font.getStringWidthFloat(juce::String::fromUTF8(designer.c_str()));
    const auto inkBetween = [&](float from, float to) {
        for (int x = int(left + from); x < int(left + to) && x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt(x, y).getAlpha() > 128) return true;
        return false;
    };
    EXPECT_TRUE(inkBetween(0.0f, sound)) << "no first word";
    EXPECT_TRUE(inkBetween(sound, box)) << "no box";
    EXPECT_TRUE(inkBetween(box, all)) << "no second word";
    EXPECT_EQ(info->GetSoundDesigner(), designer);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST_F(VisualizerPanelTest, AMegabyteDescriptionIsShownShortenedWithABoundedLayout) {
    auto* info = dynamic_cast<QuorvelanderModules::PatchInfo*>(patch.Add("PatchInfo"));
    ASSERT_NE(info, nullptr);
    const std::string huge(size_t(1) << 20, 'w');
    info->SetDescription(huge);
    PatchInfoGUI& page = MakePage<PatchInfoGUI>(info);
    juce::TextEditor* description = page.GetDescriptionEditor();
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->isReadOnly());
    EXPECT_TRUE(description->getText().contains("characters are shown")) << "the field says it shortened the text";
    // Lines laid out: the shown characters at the field's line width, the note's few lines.
    const int perLine = BrokenWordCharsPerLine(*description);
    const float lineHeight = description->getFont().getHeight();
    const int lines = juce::roundToInt(float(description->getTextHeight()) / lineHeight);
    EXPECT_LE(lines, ShownPatchText::kMaxShownChars / perLine + 1 + 12);
    EXPECT_GE(lines, ShownPatchText::kMaxShownChars / perLine);
    EXPECT_LE(description->getText().length(), ShownPatchText::kMaxShownChars * 2);
    EXPECT_EQ(info->GetDescription(), huge) << "showing it never changes the patch's text";

    info->LoadStrings({{"Description", "short"}});
    PumpPending();
    racks->Tick();
    EXPECT_EQ(description->getText(), "short");
    EXPECT_FALSE(description->isReadOnly());
}

// Panels opened, ticked and closed again and again while an audio thread writes their modules at
// 96 kHz and the rate flips to 44.1 kHz and back: nothing a closed panel leaves behind is reached
// (run clean under AddressSanitizer with scripts/test.sh --asan).
TEST_F(VisualizerPanelTest, PanelsOpenAndCloseWhileTheAudioThreadWritesAndTheRateFlips) {
    patch.State().SetSampleRate(96000.0f, 64);
    Quorvelander::Module* scope = patch.Add("Oscilloscope");
    Quorvelander::Module* micro = patch.Add("MicroScope");
    Quorvelander::Module* level = patch.Add("Level");
    ASSERT_TRUE(scope && micro && level);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int b = 0; !stop.load(); ++b) {
            if (b % 400 == 399) patch.State().SetSampleRate(b % 800 == 399 ? 44100.0f : 96000.0f, 64);
            patch.State().ProcessBlock();
        }
    });
    for (int round = 0; round < 40; ++round) {
        OscilloscopeGUI& oscilloscope = MakePage<OscilloscopeGUI>(scope);
        MicroScopeGUI& small = MakePage<MicroScopeGUI>(micro);
        LevelGUI& meter = MakePage<LevelGUI>(level);
        dynamic_cast<QuorvelanderModules::Oscilloscope*>(scope)->SetPanelVisible(true);
        for (int tick = 0; tick < 5; ++tick) {
            oscilloscope.Tick();
            oscilloscope.GetDisplay().Tick(double(round * 5 + tick) * 0.03);
            small.Tick();
            meter.Tick();
            Render(small.GetScreen());
            std::this_thread::yield();
        }
        frames.clear();
    }
    stop = true;
    audio.join();
    PumpPending();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
