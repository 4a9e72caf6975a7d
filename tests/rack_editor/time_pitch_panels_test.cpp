// Panels of the delay, pitch shifter, reverberator, slew limiter, glide, sample and hold and
// quantizer: each loads without a "could not" line, the bubbles read as their formatters say, and
// the reverberator's 180 x 57 picture follows its knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/reverberator_panel.h"
#include "rack_editor/panels/time_pitch_panels.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Builds panels on modules through the fixture's AddPage and checks what a user would read from
// them. Knob bubbles are compared with literal text or with what a shared formatter gives for the
// same knob position. Drop-downs are fetched by control name, and a failed cast stops the test
// before their items are indexed. The reverberator picture is judged by alpha in chosen columns,
// after the input values are set, the CV inputs prepared and the page ticked, in that order.
class TimePitchPanelsTest : public ModulePanelFixture {};

TEST_F(TimePitchPanelsTest, EveryPanelLoadsWithoutComplaintAndHasItsColour) {
    struct Row {
        const char* type;
        std::function<ModuleGUI&()> make;
        int colour;
    } const rows[] = {
        {"Delay2ChV2", [this]() -> ModuleGUI& { return AddPage<DualAudioDelayGUI>("Delay2ChV2"); }, ModuleGUI::kRed},
        {"Delay2Ch", [this]() -> ModuleGUI& { return AddPage<DualAudioDelayGUI>("Delay2Ch"); }, ModuleGUI::kRed},
        {"PitchShifter2Ch", [this]() -> ModuleGUI& { return AddPage<PitchShifterGUI>("PitchShifter2Ch"); }, ModuleGUI::kRed},
        {"Reverberator", [this]() -> ModuleGUI& { return AddPage<ReverberatorGUI>("Reverberator"); }, ModuleGUI::kRed},
        {"SlewLimiter", [this]() -> ModuleGUI& { return AddPage<SlewLimiterGUI>("SlewLimiter"); }, ModuleGUI::kRed},
        {"Portamento", [this]() -> ModuleGUI& { return AddPage<PortamentoGUI>("Portamento"); }, ModuleGUI::kBlue},
        {"SampleAndHold", [this]() -> ModuleGUI& { return AddPage<SampleAndHoldGUI>("SampleAndHold"); }, ModuleGUI::kGrey},
        {"Quantizer", [this]() -> ModuleGUI& { return AddPage<QuantizerGUI>("Quantizer"); }, ModuleGUI::kBlue},
    };
    for (const Row& r : rows) {
        // The capture starts before the page is made, because the complaints come out while the
        // panel loads. Each row gets its own capture, so a message is blamed on the type that
        // caused it.
        testsupport::StderrCapture capture;
        ModuleGUI& page = r.make();
        const std::string said = capture.Text();
        EXPECT_EQ(said.find("could not"), std::string::npos) << r.type << ": " << said;
        EXPECT_EQ(said.find("unhandled placeholder"), std::string::npos) << r.type << ": " << said;
        EXPECT_EQ(page.GetColourFamily(), r.colour) << r.type;
    }
}

// The low pass reads Off at position 1.0 and the high pass at 0.0. One hundredth away from those
// ends, at 0.99 and 0.01, the bubble must already show hertz.
TEST_F(TimePitchPanelsTest, DelayCutoffsReadOffWhereTheLoopFiltersLeaveTheLoop) {
    DualAudioDelayGUI& page = AddPage<DualAudioDelayGUI>("Delay2ChV2");
    EXPECT_EQ(BubbleTextAt(page, "inLowPassCutoff", 1.0), "Off");
    EXPECT_NE(BubbleTextAt(page, "inLowPassCutoff", 0.99), "Off");
    EXPECT_EQ(BubbleTextAt(page, "inLowPassCutoff", 0.99),
              FormattedAt(page, "inLowPassCutoff", *GetSharedVoltFormatters().hertz, 0.99));
    EXPECT_EQ(BubbleTextAt(page, "inHighPassCutoff", 0.0), "Off");
    EXPECT_EQ(BubbleTextAt(page, "inHighPassCutoff", 0.01),
              FormattedAt(page, "inHighPassCutoff", *GetSharedVoltFormatters().hertz, 0.01));
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    EXPECT_EQ(BubbleTextAt(page, "inDelayTime", 0.5), FormattedAt(page, "inDelayTime", *shared.secondsAndMillis, 0.5));
    EXPECT_EQ(BubbleTextAt(page, "inFeedbackAmount", 0.5),
              FormattedAt(page, "inFeedbackAmount", *shared.percent10V, 0.5) + "\n" +
                  FormattedAt(page, "inFeedbackAmount", *shared.decibelsLin10V, 0.5));
}

TEST_F(TimePitchPanelsTest, PitchShifterDropDownAndDetents) {
    PitchShifterGUI& page = AddPage<PitchShifterGUI>("PitchShifter2Ch");
    auto* dropdown = dynamic_cast<DropDownMenu*>(page.GetControl("text-display-dropdown:inShiftAmount"));
    ASSERT_NE(dropdown, nullptr);
    // Asserted rather than expected because front, back and index 12 are read next. Twenty-five
    // items are twelve semitones down, zero, and twelve up, so index 12 is the unshifted entry.
    ASSERT_EQ(dropdown->GetItems().size(), 25u);
    EXPECT_FLOAT_EQ(dropdown->GetItems().front().value, -1.0f);
    EXPECT_FLOAT_EQ(dropdown->GetItems().back().value, 1.0f);
    EXPECT_EQ(dropdown->GetItems()[12].text, GetSharedVoltFormatters().detuneOctSemi->Format(0.0));
    EXPECT_EQ(dropdown->GetStyle().textColour, 0xFFD7D7D7u);
    const std::vector<double> detents = PitchShifterGUI::ShiftDetents();
    // A held interval appears in the list several times, once per step. The 73 semitones from -36
    // to 36 give one entry each and 31 held ones add three more: 73 + 93 = 166.
    ASSERT_EQ(detents.size(), 166u);
    EXPECT_DOUBLE_EQ(detents.front(), -3.0);
    EXPECT_DOUBLE_EQ(detents.back(), 3.0);
    // Held intervals take four steps, the others one.
    auto count = [&](int semitone) { return std::count(detents.begin(), detents.end(), double(semitone) / 12.0); };
    // Semitones become octaves by dividing by 12, so 7 is looked up as 7.0 / 12.0. std::count
    // compares doubles exactly, so the detents must come from a calculation that gives the same
    // bits.
    const struct {
        int semitone;
        long steps;
    } cases[] = {{-36, 1}, {-31, 4}, {-30, 1}, {-24, 4}, {-19, 4}, {-13, 1}, {-12, 4}, {0, 4}, {7, 4}, {13, 1}, {31, 4}, {36, 1}};
    for (const auto& c : cases) EXPECT_EQ(count(c.semitone), c.steps) << c.semitone;
}

// The up/down bubble is the balance text read from the other side: value negated and position
// flipped. At position 0.25 it must match the balance formatter at 0.75 with the opposite value.
TEST_F(TimePitchPanelsTest, SlewUpDownBubbleMirrorsTheBalanceText) {
    SlewLimiterGUI& page = AddPage<SlewLimiterGUI>("SlewLimiter");
    const VoltFormatter& balance = *GetSharedVoltFormatters().balanceMiddle100;
    for (double position : {0.0, 0.25, 0.5, 1.0}) {
        auto* knob = dynamic_cast<Knob*>(page.GetControl("inUpDown"));
        ASSERT_NE(knob, nullptr);
        const double v = knob->PositionToValue(position);
        EXPECT_EQ(BubbleTextAt(page, "inUpDown", position), balance.Format(-v, 1.0 - position)) << position;
    }
    SlewUpDownFormatter f;
    EXPECT_EQ(f.Format(-5.0, 0.0), balance.Format(5.0, 1.0));
}

// Each level stays at 100% on its own half of the knob and falls to 0% across the other half. At
// 0.75 the early share is 2 x (1 - 0.75) = 50% while the late share is still full.
TEST_F(TimePitchPanelsTest, ReverberatorBalanceBubbleReadsEarlyAndLateLevels) {
    ReverberatorGUI& page = AddPage<ReverberatorGUI>("Reverberator");
    EXPECT_EQ(BubbleTextAt(page, "inEarlyLateBalance", 0.0), "Early Reflexions: 100%\nLate Reflexions: 0%");
    EXPECT_EQ(BubbleTextAt(page, "inEarlyLateBalance", 0.5), "Early Reflexions: 100%\nLate Reflexions: 100%");
    EXPECT_EQ(BubbleTextAt(page, "inEarlyLateBalance", 1.0), "Early Reflexions: 0%\nLate Reflexions: 100%");
    EXPECT_EQ(BubbleTextAt(page, "inEarlyLateBalance", 0.75), "Early Reflexions: 50%\nLate Reflexions: 100%");
    ReverbEarlyFormatter early;
    ReverbLateFormatter late;
    // A value below zero reads 0% for the early level, although the knob's low end reads 100%. The
    // late level counts up over the lower half: 2.5 of 5 is 50%.
    EXPECT_EQ(early.Format(-1.0), "Early Reflexions: 0%");
    EXPECT_EQ(late.Format(2.5), "Late Reflexions: 50%");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    EXPECT_EQ(BubbleTextAt(page, "inDecay", 0.3), FormattedAt(page, "inDecay", *shared.percent10V, 0.3));
    EXPECT_EQ(BubbleTextAt(page, "inMix", 0.3), FormattedAt(page, "inMix", *shared.balanceMiddle100, 0.3));
}

// Alpha of the picture at (x, y).
int AlphaAt(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha(); }
// True when any pixel of column x above the baseline, between rows y0 and y1, is drawn.
bool ColumnDrawn(const juce::Image& image, int x, int y0, int y1) {
    // Both rows are inclusive, so 0 to 56 covers the whole height of the 57-row picture.
    for (int y = y0; y <= y1; ++y)
        if (AlphaAt(image, x, y) != 0) return true;
    return false;
}

TEST_F(TimePitchPanelsTest, ReverberatorPictureFollowsItsKnobs) {
    Quorvelander::Module* module = nullptr;
    ReverberatorGUI& page = AddPage<ReverberatorGUI>("Reverberator", &module);
    const juce::Image& picture = page.GetPicture();
    EXPECT_EQ(picture.getWidth(), 180);
    EXPECT_EQ(picture.getHeight(), 57);
    // Centred on its placeholder (184 x 61 at 28, 36).
    EXPECT_EQ(page.GetScreen().getBounds(), juce::Rectangle<int>(30, 38, 180, 57));
    // Bounds are relative to the parent, so the numbers above place the screen on the page only
    // while it is a direct child. The spare 4 pixels each way are split evenly: 28 + 2 = 30 and 36
    // + 2 = 38.
    EXPECT_EQ(page.GetScreen().getParentComponent(), &page);

    struct Case {
        const char* what;
        float mix, balance, decay;
        bool dry, early, tail;
    } const cases[] = {
        {"defaults: everything", 5.0f, 5.0f, 3.9f, true, true, true},
        {"mix 10 hides the dry bar", 10.0f, 5.0f, 3.9f, false, true, true},
        {"mix 0 leaves only the dry bar", 0.0f, 5.0f, 3.9f, true, false, false},
        {"balance 0: no tail", 5.0f, 0.0f, 3.9f, true, true, false},
        {"balance 10: no early reflections", 5.0f, 10.0f, 3.9f, true, false, true},
    };
    // Every case sets all three inputs, so none depends on the one before. Mix 5 with balance 5
    // shows all three parts; mix 0 at the same balance removes both the reflections and the tail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module->SetInputValue("inMix", c.mix);
        module->SetInputValue("inEarlyLateBalance", c.balance);
        module->SetInputValue("inDecay", c.decay);
        // The DSP inputs follow the knobs once a block prepared them.
        for (Quorvelander::CVInputDesc* d : module->CVInputs()) d->Prepare();
        page.Tick();
        EXPECT_EQ(ColumnDrawn(picture, 6, 14, 55), c.dry);
        EXPECT_EQ(ColumnDrawn(picture, 16, 20, 55) || ColumnDrawn(picture, 25, 24, 55), c.early);
        EXPECT_EQ(ColumnDrawn(picture, 36, 27, 56), c.tail);
    }
    // Decay 0 still draws a tail of five pixels; decay 10 reaches far to the right.
    module->SetInputValue("inEarlyLateBalance", 10.0f);
    // Mix is still 5 from the last case. With balance at 10 the early reflections are gone, so
    // what column 34 shows is the tail, and the whole of column 60 must be blank.
    module->SetInputValue("inDecay", 0.0f);
    for (Quorvelander::CVInputDesc* d : module->CVInputs()) d->Prepare();
    page.Tick();
    EXPECT_TRUE(ColumnDrawn(picture, 34, 30, 56));
    EXPECT_FALSE(ColumnDrawn(picture, 60, 0, 56));
    module->SetInputValue("inDecay", 10.0f);
    for (Quorvelander::CVInputDesc* d : module->CVInputs()) d->Prepare();
    page.Tick();
    EXPECT_TRUE(ColumnDrawn(picture, 100, 50, 56));
    // Only the room changes: the room index follows at the next tick.
    module->SetInputValue("inSize", 3.0f);
    for (Quorvelander::CVInputDesc* d : module->CVInputs()) d->Prepare();
    page.Tick();
    EXPECT_EQ(page.GetPictureValues().room, 3);

    // Look at it: the panel with its picture.
    if (const char* dir = std::getenv("QV_PANEL_PICTURE_DIR")) {
        const juce::Image shot = page.createComponentSnapshot(page.getLocalBounds());
        juce::File file(juce::String(dir) + "/reverberator-panel.png");
        // FileOutputStream opens an existing file at its end, so an old picture has to be deleted
        // first or the new PNG would be appended behind it.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
}

// The room drop-down offers every value of the room input's list, by name, and a choice sets it.
TEST_F(TimePitchPanelsTest, ReverberatorRoomDropDownNamesEveryRoom) {
    ReverberatorGUI& page = AddPage<ReverberatorGUI>("Reverberator");
    auto* rooms = dynamic_cast<DropDownMenu*>(page.GetControl("inSize"));
    ASSERT_NE(rooms, nullptr);
    ASSERT_TRUE(rooms->GetValueWord());
    const struct {
        const char* name;
        float value;
    } expected[] = {{"Studio", 0.0f}, {"Hall", 1.0f}, {"Club", 2.0f}, {"Arena", 3.0f}};
    ASSERT_EQ(rooms->GetItems().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rooms->GetItems()[i].text, expected[i].name);
        EXPECT_EQ(rooms->GetItems()[i].value, expected[i].value);
        // Item ids start at 1: Studio at index 0 is chosen with id 1 and stores 0.0, Arena with id
        // 4 stores 3.0.
        rooms->OnItemChosen(int(i) + 1);
        EXPECT_EQ(rooms->GetValueWord().Load(), expected[i].value);
    }
}

TEST_F(TimePitchPanelsTest, ReverberatorPanelOnAnotherModuleSaysSoAndDrawsNothing) {
    testsupport::StderrCapture capture;
    // The page is built on purpose over a module of another type. It must report that on stderr
    // and still come back as a page whose picture stays empty.
    ReverberatorGUI& page = AddPage<ReverberatorGUI>("SampleAndHold");
    EXPECT_NE(capture.Text().find("ReverberatorGUI: bad module pointer.\n"), std::string::npos);
    for (int x = 0; x < 180; x += 7) EXPECT_FALSE(ColumnDrawn(page.GetPicture(), x, 0, 56)) << x;
}

}  // namespace
}  // namespace QuorvelanderGUI::test
