// Panels of the wave shapers and level processors: every type's page loads its definition
// silently, the CV shaper's amount and level meters follow its curve and window, the crusher's
// and the saturator's pages follow the type version, the formatters' texts, and the RMS meter's
// needle, readout and history.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/rms_panel.h"
#include "rack_editor/panels/shaper_panels.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/level_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/text_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Page is public because the lambdas in the case tables call it through a ShaperPanelsTest
// reference. They sit inside a class derived from this one, and C++ does not let such a class
// reach a protected member through a reference to its base.
class ShaperPanelsTest : public ModulePanelFixture {
public:
    // A new module of the type with its page, for tables of types.
    template <class PanelClass>
    ModuleGUI& Page(const std::string& typeName) {
        return AddPage<PanelClass>(typeName);
    }
};

// Builds one page per row, all in the same fixture, and checks that its construction wrote nothing
// to stderr.
TEST_F(ShaperPanelsTest, EveryTypeLoadsItsPageSilentlyInItsColour) {
    struct Case {
        const char* type;
        std::function<ModuleGUI&(ShaperPanelsTest&)> add;
        int colour;
        const char* control;   // one control only that type's definition has
    };
    // The string given to Page decides which module is made; the type field only labels failures,
    // so the two must be kept alike in each row.
    const Case cases[] = {
        {"CVShaper", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<CVShaperGUI>("CVShaper"); },
         ModuleGUI::kRed, "inEffect"},
        {"Wavefolder2Ch", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<WavefolderGUI>("Wavefolder2Ch"); },
         ModuleGUI::kRed, "inTopology"},
        {"Rectifier2Ch", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<RectifierGUI>("Rectifier2Ch"); },
         ModuleGUI::kRed, "jack:outHalfWaveNeg2"},
        {"Wavewrapper2Ch",
         [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<WavewrapperGUI>("Wavewrapper2Ch"); }, ModuleGUI::kGrey,
         "inWrap"},
        {"Saturator2Ch", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<SaturatorGUI>("Saturator2Ch"); },
         ModuleGUI::kRed, "inInputGain2"},
        {"Saturator2ChV3", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<SaturatorGUI>("Saturator2ChV3"); },
         ModuleGUI::kRed, "inMainInputGain"},
        {"Crusher2Ch", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<CrusherGUI>("Crusher2Ch"); },
         ModuleGUI::kRed, "knob:inAudio1"},
        {"Crusher2ChV2", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<CrusherGUI>("Crusher2ChV2"); },
         ModuleGUI::kRed, "inInputGain"},
        {"StereoUtil", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<StereoUtil>("StereoUtil"); },
         ModuleGUI::kGrey, "inBassMono"},
        {"RMS", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<RMSGUI>("RMS"); }, ModuleGUI::kBeige,
         "text-display-center:outRMS"},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the page is built, or messages written while its
        // definition loads would be missed.
        testsupport::StderrCapture capture;
        ModuleGUI& page = c.add(*this);
        EXPECT_EQ(capture.Text(), "") << c.type;
        EXPECT_EQ(page.GetColourFamily(), c.colour) << c.type;
        EXPECT_TRUE(page.HasControl(c.control)) << c.type << " " << c.control;
        EXPECT_TRUE(page.GetBackgroundImage().isValid()) << c.type;
    }
}

TEST_F(ShaperPanelsTest, TheTwinTypesLoadTheirOwnControls) {
    struct Case {
        const char* type;
        std::function<ModuleGUI&(ShaperPanelsTest&)> add;
        const char* lacks;
    };
    // The control each row must lack is one the table above expects on its twin. Both Saturator
    // rows build the same page class, so only the type name can make their controls differ.
    const Case cases[] = {
        {"Saturator2Ch", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<SaturatorGUI>("Saturator2Ch"); },
         "inMainInputGain"},
        {"Saturator2ChV3", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<SaturatorGUI>("Saturator2ChV3"); },
         "inInputGain1"},
        {"Crusher2ChV2", [](ShaperPanelsTest& t) -> ModuleGUI& { return t.Page<CrusherGUI>("Crusher2ChV2"); },
         "knob:inAudio1"},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.add(*this).HasControl(c.lacks)) << c.type;

    // The gain bubbles read unity at the default 5.
    SaturatorGUI& v3 = AddPage<SaturatorGUI>("Saturator2ChV3");
    // GetControl's result is cast to the widget class, so a control of another kind gives null and
    // stops the test at the assertion.
    auto* gain = dynamic_cast<Knob*>(v3.GetControl("inMainInputGain"));
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(gain->GetBubble(), nullptr);
    gain->GetBubble()->SetValue(5.0, 0.5);
    EXPECT_EQ(gain->GetBubble()->GetText().toStdString(), "100%\n0.0dB");
}

TEST_F(ShaperPanelsTest, CVShaperAmountReadsTheCurvesFactorAndTheMetersFollowTheWindow) {
    Quorvelander::Module* module = nullptr;
    CVShaperGUI& page = AddPage<CVShaperGUI>("CVShaper", &module);
    // The bytes C3 97 are the multiplication sign in UTF-8. The literal is split after them
    // because a hex escape takes in every hex digit that follows, and the 1 of 1.00 would become
    // part of it.
    EXPECT_EQ(BubbleTextAt(page, "inAmount", 0.0), "\xC3\x97" "1.00");
    EXPECT_EQ(BubbleTextAt(page, "inAmount", 1.0), "\xC3\x97" "10.00");
    auto* effect = dynamic_cast<KnobBase*>(page.GetControl("inEffect"));
    ASSERT_NE(effect, nullptr);
    // No tick is run between this call and the bubble checks, so the new range has to be in place
    // when SetValue returns. Only the top end moves, from 10 to 6; the bottom stays at 1.
    effect->SetValue(4.0, true);   // half wrap: the group moves the range to x 1 .. x 6
    EXPECT_EQ(BubbleTextAt(page, "inAmount", 1.0), "\xC3\x97" "6.00");
    EXPECT_EQ(BubbleTextAt(page, "inAmount", 0.0), "\xC3\x97" "1.00");

    auto* in = dynamic_cast<MiniLevel*>(page.GetControl("outInputLevelLed"));
    auto* out = dynamic_cast<MiniLevel*>(page.GetControl("outOutputLevelLed"));
    auto* mode = dynamic_cast<MomentaryButton*>(page.GetControl("inMode"));
    ASSERT_TRUE(in && out && mode);
    EXPECT_EQ(in->GetLevelType(), MiniLevel::kBipolar);
    mode->MMPCSetValue(1.0);   // unipolar: the group updates both meters
    EXPECT_EQ(in->GetLevelType(), MiniLevel::kRising);
    EXPECT_EQ(out->GetLevelType(), MiniLevel::kRising);
    mode->MMPCSetValue(0.0);
    EXPECT_EQ(out->GetLevelType(), MiniLevel::kBipolar);
}

TEST_F(ShaperPanelsTest, FactorAndCrusherFormattersGiveTheirTexts) {
    struct Case {
        const VoltFormatter* formatter;
        double value;
        const char* text;
    };
    // The expected factors grow linearly over values 0 to 10: fold turns 0.5 into 0.5 / 10 * 20 =
    // 1, and wrap turns 1.0 into 1.0 / 10 * 10 = 1.
    const SpecialFormatters::FactorFormatter fold(0.0, 20.0, 2), wrap(0.0, 10.0, 2);
    // The expected texts fit sixteen steps of 0.625, counted from 1: 5.0 / 0.625 = 8 reads 9, and
    // 9.3 / 0.625 = 14.88 reads 15. The sixteenth step, from 9.375 on, reads Off, and negative
    // values stay at 1.
    const BitcrusherValueFormatter bits;
    // The expected rates double with each unit from 261.63 Hz at 0, so 5.0 gives 261.63 * 32,
    // about 8372 Hz. They show five significant digits, and 7.397131, which works out near 44100
    // Hz, reads Full.
    const RateFormatter rate;
    const Case cases[] = {
        {&fold, 0.5, "\xC3\x97" "1.00"},   {&fold, 10.0, "\xC3\x97" "20.00"}, {&wrap, 1.0, "\xC3\x97" "1.00"},
        {&bits, 0.0, "1"},                 {&bits, -3.0, "1"},                {&bits, 5.0, "9"},
        {&bits, 9.3, "15"},                {&bits, 9.375, "Off"},             {&bits, 10.0, "Off"},
        {&rate, 7.397131, "Full"},         {&rate, 0.0, "261.63\xE2\x80\x89Hz"},
        {&rate, -2.3875036, "50.000\xE2\x80\x89Hz"}, {&rate, 5.0, "8372.0\xE2\x80\x89Hz"},
        {&rate, 6.0, "16744\xE2\x80\x89Hz"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.formatter->Format(c.value, 0.0), c.text) << c.value;
    // For a maximum of 20 the hint is 1.30 + 5, about 6.30.
    EXPECT_FLOAT_EQ(fold.GetMaxCharWidthHint(), float(std::log10(20.0) + 5.0));
}

TEST_F(ShaperPanelsTest, RmsReadoutNeedleAndHistoryFollowTheLevel) {
    Quorvelander::Module* module = nullptr;
    RMSGUI& page = AddPage<RMSGUI>("RMS", &module);
    // The test writes levels straight into the module's output value, which the page reads on its
    // tick; the const_cast is needed because the accessor gives a read-only pointer.
    float* rms = const_cast<float*>(module->GetCVOutputValuePtr("outRMS"));
    ASSERT_NE(rms, nullptr);
    EXPECT_EQ(page.GetNeedle().getParentComponent(), &page);
    EXPECT_EQ(page.GetRolling().getParentComponent(), &page);
    EXPECT_EQ(page.GetLevelDisplay().getParentComponent(), &page);

    struct Case {
        float level;
        const char* readout;
        bool needleShown;
        float needle;
    };
    // Decibels are 20 * log10(level / 2.5): 1.25 gives -6.02, and 40 gives 24.08, which the
    // readout shows as 24 while the needle stays at its limit. Level 0 has no logarithm, so it
    // reads as a dash and hides the needle.
    const Case cases[] = {
        {2.6f, "0", true, 0.3406796f},         // just above 0 dB
        {0.0f, "\xE2\x80\x94", false, 0.0f},   // silent
        {1.25f, "-6\xE2\x80\x8A\xC2\xA0", true, -6.0206f},
        {40.0f, "24", true, 12.0f},            // the needle stops at +12 dB
    };
    for (const Case& c : cases) {
        *rms = c.level;
        // The level must be set before the tick, since needle and history are checked against the
        // value this tick picks up.
        page.OnTick();
        EXPECT_EQ(page.GetDecibelsFormatter().Format(c.level), c.readout) << c.level;
        EXPECT_EQ(page.GetNeedle().isVisible(), c.needleShown) << c.level;
        // A hidden needle's value is not checked, so the 0.0f in the silent row is only a filler.
        if (c.needleShown) {
            EXPECT_NEAR(page.GetNeedle().GetValue(), c.needle, 1e-3f) << c.level;
        }
        // The history keeps the raw level, neither converted to decibels nor limited: 40 is stored
        // as 40, and silence is stored too.
        EXPECT_EQ(page.GetRolling().Oldest().back(), c.level);
    }
    *rms = 0.0f;
}

// The second thrower throws a plain int, which a handler for std::exception does not catch, so the
// frame's constructor has to stop exceptions of every type.
TEST_F(ShaperPanelsTest, AFrameSurvivesAPanelConstructorThatThrowsAnything) {
    Quorvelander::Module* module = patch.Add("Wavefolder2Ch");
    const std::function<void()> throws[] = {[] { throw std::runtime_error("no picture"); }, [] { throw 42; }};
    for (const auto& thrower : throws) {
        testsupport::StderrCapture capture;
        // Declared outside the macro so that the frame outlives the statement and can be inspected
        // below.
        std::unique_ptr<ModuleGUIPanel> frame;
        EXPECT_NO_THROW(frame = std::make_unique<ModuleGUIPanel>(racks.get(), module, [&](ModuleGUIPanel*) { thrower(); }));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetPageCount(), 0u);
        // Searches for the message instead of comparing the whole text, so further details around
        // it do not fail the test.
        EXPECT_NE(capture.Text().find("ModuleGUIPanel: building the page of voice 0 of Wavefolder2Ch failed"),
                  std::string::npos)
            << capture.Text();
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
