// Panels of the mixers, sequencers and CV utilities: each loads quietly with every control bound,
// the mixer bubbles, the gate + CV sequencer's range label, step texts, increments and reset
// copying, the A÷B×C meters, the crossfader's and panner's knobs, and panel-owned formatters that
// outlive the controls pointing at them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <type_traits>
#include <unistd.h>
#include <sstream>
#include <string>

#include "product_common/formatters/kiv_value_text.h"
#include "product_common/formatters/volt_formatter.h"
#include "quillcore4/cvutil/qc4_pitch_detector.h"
#include "rack_editor/panels/mixer_panels.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/panels/pitch_detector_panel.h"
#include "rack_editor/panels/sequencer_panels.h"
#include "rack_editor/panels/utility_panels.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/widgets/knob_widget.h"
#include "module_panel_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Each test builds pages with AddPage, finds controls by name and compares what they show: bubble
// texts, ranges, increments, default values or component bounds. Bubbles are fed a value directly,
// while tests that need module state write inputs or DSP outputs and then ask the page to refresh
// or tick. The load tests also capture stderr, because a page that loses a control still comes up
// and only reports it there. One test swaps the definition folder, which is shared state, and puts
// it back before checking its results. The last test destroys a page to observe the order in which
// its formatter and its knob die.
template <class T>
struct Tag {
    using type = T;
};

// A knob's increments in value units (the knob keeps them as shares of its travel).
struct Increments {
    double normal, fine;
};
// Multiplies the stored shares by the knob's travel, so tests can state steps in the knob's own
// units. On a knob from -5 to 5, a share of 0.1 comes out as 1.
Increments ValueIncrements(const Knob* k) {
    const double span = k->GetMax() - k->GetMin();
    return {k->GetNormalIncrement() * span, k->GetFineIncrement() * span};
}

class CvUtilityPanelTest : public ModulePanelFixture {
protected:
    // The two lines of a knob's bubble at a value.
    static std::string Bubble(ModuleGUI& page, const std::string& knobName, double value) {
        // The cast gives null both for a missing control and for one that is not a Knob. Returning
        // marker texts lets a comparison fail with a readable reason instead of crashing.
        auto* knob = dynamic_cast<Knob*>(page.GetControl(knobName));
        if (knob == nullptr) return "<no knob>";
        if (knob->GetBubble() == nullptr) return "<no bubble>";
        // The value goes straight to the bubble and the knob's own SetValue is not called, so many
        // values can be tried on one page.
        knob->GetBubble()->SetValue(value, 0.5);
        return knob->GetBubble()->GetText().toStdString();
    }
    // Null when the name is unknown or belongs to another kind of control. Tests that use the
    // result without a check depend on the name being in the panel's definition.
    static Knob* KnobOf(ModuleGUI& page, const std::string& name) { return dynamic_cast<Knob*>(page.GetControl(name)); }
};

// Lines that say a panel lost a control or its definition.
bool HasFaultLine(const std::string& text) {
    // These substrings must follow the wording of the messages they look for. If a message is
    // reworded and this list is not, the load test no longer notices that fault.
    return text.find("could not") != std::string::npos || text.find("error in GUI definition") != std::string::npos ||
           text.find("unhandled placeholder") != std::string::npos || text.find("Failed to find") != std::string::npos;
}

TEST_F(CvUtilityPanelTest, EveryPanelLoadsQuietlyInItsColourWithItsHelpPage) {
    struct Case {
        const char* type;
        // A function rather than a finished page, so that each page is built inside the stderr
        // capture below and not while the table is filled.
        std::function<ModuleGUI&()> make;
        int colour;
        const char* help;
    };
    // The empty Tag argument carries the panel class into the lambda, where decltype recovers it
    // as G. This lets one helper serve panel classes that share only their base.
    auto make = [this](auto tag, const char* type) {
        using G = typename decltype(tag)::type;
        // Captures the type name by value. It points at a string literal, so the function stays
        // usable after make has returned.
        return std::function<ModuleGUI&()>([this, type]() -> ModuleGUI& { return this->template AddPage<G>(type); });
    };
    // The type name stands twice in each row: once to label a failure, once to create the module.
    // The two mid/side converters share one help page.
    const Case cases[] = {
        {"Mixer5", make(Tag<Mixer5GUI<false, false>>(), "Mixer5"), ModuleGUI::kGrey, "mix-5"},
        {"PolarizingMixer5", make(Tag<Mixer5GUI<true, true>>(), "PolarizingMixer5"), ModuleGUI::kGrey,
         "polarizing-mix-5"},
        {"StereoMix5", make(Tag<Mixer5_2ChGUI<false, false>>(), "StereoMix5"), ModuleGUI::kGrey,
         "stereo-mix-5"},
        {"MiniMixer", make(Tag<MiniMixerGUI>(), "MiniMixer"), ModuleGUI::kGrey, "mix-8"},
        {"DualMixer", make(Tag<DualMixerGUI>(), "DualMixer"), ModuleGUI::kGrey, "dual-mix"},
        {"GateSequencer8", make(Tag<GateSequencer8GUI>(), "GateSequencer8"), ModuleGUI::kBlue,
         "gate-sequencer"},
        {"GateCVSequencer8", make(Tag<GateCVSequencer8GUI>(), "GateCVSequencer8"), ModuleGUI::kBlue,
         "gate-cv-sequencer"},
        {"LeftRightToMidSide", make(Tag<LeftRightToMidSideGUI>(), "LeftRightToMidSide"),
         ModuleGUI::kGrey, "mid-side"},
        {"MidSideToLeftRight", make(Tag<MidSideToLeftRightGUI>(), "MidSideToLeftRight"),
         ModuleGUI::kGrey, "mid-side"},
        {"Crossfader2Ch", make(Tag<CrossfaderGUI<2>>(), "Crossfader2Ch"), ModuleGUI::kGrey,
         "crossfader"},
        {"MultiLogic", make(Tag<MultiLogicGUI>(), "MultiLogic"), ModuleGUI::kBlue, "logic"},
        {"ADivBByC", make(Tag<ADivBByCGUI>(), "ADivBByC"), ModuleGUI::kGrey, "a-div-b-by-c"},
        {"Bias", make(Tag<BiasGUI>(), "Bias"), ModuleGUI::kGrey, "bias"},
        {"Scale", make(Tag<ScaleGUI>(), "Scale"), ModuleGUI::kGrey, "scale"},
        {"MultiInverter", make(Tag<MultiInverterGUI>(), "MultiInverter"), ModuleGUI::kGrey,
         "inverter"},
        {"Panner", make(Tag<PannerGUI>(), "Panner"), ModuleGUI::kGrey, "panner"},
        {"Compare", make(Tag<CompareGUI>(), "Compare"), ModuleGUI::kBlue, "compare"},
        {"PitchDetector", make(Tag<PitchDetectorGUI>(), "PitchDetector"), ModuleGUI::kBeige, "pitch-detector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string lines;
        // Declared outside the braces because the page is still needed after the capture has
        // ended.
        ModuleGUI* page = nullptr;
        {
            // The capture covers only the building of the page. The text has to be taken before
            // the closing brace, and the expectations run after it.
            testsupport::StderrCapture capture;
            page = &c.make();
            lines = capture.Text();
        }
        // Only the known fault lines count here; other output on stderr does not fail the test.
        EXPECT_FALSE(HasFaultLine(lines)) << lines;
        EXPECT_EQ(page->GetColourFamily(), c.colour);
        EXPECT_EQ(page->GetOnlineHelpPage(), c.help);
        EXPECT_TRUE(page->GetBackgroundImage().isValid());
    }
}

TEST_F(CvUtilityPanelTest, MixerBubblesShowPercentAndDecibels) {
    struct Case {
        std::function<ModuleGUI&()> make;
        const char* knob;
        double value;
        const char* text;
    };
    Mixer5GUI<false, false>& mix5 = AddPage<Mixer5GUI<false, false>>("Mixer5");
    Mixer5GUI<true, true>& polarizing = AddPage<Mixer5GUI<true, true>>("PolarizingMixer5");
    Mixer5_2ChGUI<false, false>& stereo = AddPage<Mixer5_2ChGUI<false, false>>("StereoMix5");
    MiniMixerGUI& mix8 = AddPage<MiniMixerGUI>("MiniMixer");
    DualMixerGUI& dual = AddPage<DualMixerGUI>("DualMixer");
    // Holding the pages as ModuleGUI pointers lets different mixers share one table. For the
    // volume knobs 5 is full level, so -2.5 is -50%; half the amplitude is 20·log10(0.5), about
    // -6.0 dB, and the minus sign shows as "(inv)". Zero has no finite decibel value and shows as
    // minus infinity. The output level shows decibels alone.
    const struct {
        ModuleGUI* page;
        const char* knob;
        double value;
        const char* text;
    } cases[] = {
        {&mix5, "inVolume1", 5.0, "100%\n0.0dB"},
        {&mix5, "inVolume5", 0.0, "0%\n-\u221E\u2009dB"},
        {&mix5, "inOutputLevel", 1.0, "6.0dB"},
        {&mix5, "inOutputLevel", 0.0, "0.0dB"},
        {&polarizing, "inVolume3", -2.5, "-50%\n-6.0dB (inv)"},
        {&stereo, "inVolume2", 5.0, "100%\n0.0dB"},
        {&mix8, "inVolume8", 5.0, "100%\n0.0dB"},
        {&dual, "inVolume3_2", 0.0, "0%\n-\u221E\u2009dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(Bubble(*c.page, c.knob, c.value), c.text) << c.knob << " " << c.value;
    // This marker also proves that the balance knob exists, since a missing one would give "<no
    // knob>".
    EXPECT_EQ(Bubble(stereo, "inBalance1", 0.0), "<no bubble>");
    EXPECT_EQ(dual.GetOnlineHelpPage(), "dual-mix");
}

TEST_F(CvUtilityPanelTest, AMix8DefinitionWithoutItsEighthVolumeStillGivesAPanel) {
    // A copy of the installed definitions in which "mix-8" has lost inVolume8.
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qv-mix8-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ifstream in(std::string(QV_RESOURCES_DIR) + "/Modules/mix-8.kiv-gui");
    std::ostringstream kept;
    // Drops every line that holds the quoted name. This relies on the control's definition
    // standing on a single line, so that what remains is still a well-formed definition.
    for (std::string line; std::getline(in, line);)
        if (line.find("\"inVolume8\"") == std::string::npos) kept << line << "\n";
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before the loader opens it.
    std::ofstream(folder / "mix-8.kiv-gui") << kept.str();
    // The folder applies to the loader as a whole, not to one page, so it has to be set before
    // AddPage and set back afterwards.
    GUIDefinitionLoader::SetDefinitionFolder(folder.string());

    std::string lines;
    MiniMixerGUI* page = nullptr;
    {
        testsupport::StderrCapture capture;
        page = &AddPage<MiniMixerGUI>("MiniMixer");
        lines = capture.Text();
    }
    // Restored before the expectations, so later pages read the installed definitions whatever the
    // checks below find.
    GUIDefinitionLoader::SetDefinitionFolder(std::string(QV_RESOURCES_DIR) + "/Modules");
    fs::remove_all(folder);
    EXPECT_NE(lines.find("GUIDefinitionLoader::GetControl: could not find control named inVolume8\n"), std::string::npos)
        << lines;
    // The seven remaining volumes must still have working bubbles: one lost control may not stop
    // the setup of the others.
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(Bubble(*page, "inVolume" + std::to_string(k), 5.0), "100%\n0.0dB") << k;
}

TEST_F(CvUtilityPanelTest, GateCVSequencerRangeLabelAndStepTexts) {
    Quorvelander::Module* module = nullptr;
    GateCVSequencer8GUI& page = AddPage<GateCVSequencer8GUI>("GateCVSequencer8", &module);
    ASSERT_NE(page.GetRangeLabel(), nullptr);
    EXPECT_EQ(page.GetRangeLabel()->getText().toStdString(), "-5.000/5.000");
    // Step knobs run from 0 to 10 across the range: 7.5 is three quarters of the way from -5 V to
    // 5 V, and -5 + 0.75 × 10 = 2.5 V.
    EXPECT_EQ(Bubble(page, "inStepCV1", 7.5), "2.500V");

    // Quantize on, one octave from 0 V: note names, the step knob at 5 six semitones up.
    module->SetInputValue("inCVRangeStart", 0.0f);
    module->SetInputValue("inCVRangeWidth", 1.0f);
    module->SetInputValue("inQuantize", 10.0f);
    // The inputs were written on the module, not through the knobs, so the page is told to read
    // the range again before its texts and increments are checked.
    page.UpdateRangeDisplay(true);
    EXPECT_EQ(page.GetRangeLabel()->getText().toStdString(),
              FormatNoteName(0.0, false, false) + "/" + FormatNoteName(1.0, false, false));
    // With a range of 0 to 1 V, knob value 5 is 0.5 V, which is six of the twelve semitones in an
    // octave.
    EXPECT_EQ(Bubble(page, "inStepCV4", 5.0), FormatNoteName(0.5, false, false));
    // Guards the comparisons above: if FormatNoteName gave the same text for every pitch, they
    // would prove nothing.
    EXPECT_NE(FormatNoteName(0.5, false, false), FormatNoteName(0.0, false, false));
    EXPECT_EQ(page.GetStepFormatter().GetMaxCharWidthHint(), 7.0f);

    // Range knobs step in semitones, step knobs (width 1) by 10/12 units: one semitone of output.
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inCVRangeStart")).normal, 1.0 / 12.0, 1e-12);
    // The knob's 10 units cover 1 V here, so a semitone of 1/12 V takes 10/12 of a unit.
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inStepCV1")).normal, 10.0 / 12.0, 1e-12);
    // A tiny width: 1000 knob units per volt, 1 unit normal and fine.
    module->SetInputValue("inQuantize", 0.0f);
    module->SetInputValue("inCVRangeWidth", 0.005f);
    page.UpdateRangeDisplay(true);
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inStepCV8")).normal, 1.0, 1e-9);
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inStepCV8")).fine, 1.0, 1e-9);
    // With quantize off, the range knob steps in tenths instead of twelfths.
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inCVRangeWidth")).normal, 0.1, 1e-12);
}

TEST_F(CvUtilityPanelTest, AStepKnobResetCopiesThePreviousStep) {
    Quorvelander::Module* module = nullptr;
    GateCVSequencer8GUI& page = AddPage<GateCVSequencer8GUI>("GateCVSequencer8", &module);
    KnobOf(page, "inStepCV2")->SetValue(7.2, true);
    KnobOf(page, "inStepCV8")->SetValue(1.5, true);
    EXPECT_NEAR(KnobOf(page, "inStepCV3")->GetDefaultValue(), 5.0, 1e-6);   // copied when a change ends
    // Ending the change on step 8 refreshes the other knobs too: step 3 picks up step 2's 7.2
    // although no change end was sent for step 2.
    KnobOf(page, "inStepCV8")->SendChangeEnds(true);
    EXPECT_NEAR(KnobOf(page, "inStepCV3")->GetDefaultValue(), 7.2, 1e-6);
    // The copying wraps around: the first step has no predecessor, so it takes its default from
    // step 8.
    EXPECT_NEAR(KnobOf(page, "inStepCV1")->GetDefaultValue(), 1.5, 1e-6);
    // Both sequencers' length knobs stop at the eight lengths.
    GateSequencer8GUI& gates = AddPage<GateSequencer8GUI>("GateSequencer8");
    // Eight lengths on a knob from 0 to 10 leave seven gaps, hence a step of 10/7. The casts give
    // both pages the one type that the list needs.
    for (ModuleGUI* p : {static_cast<ModuleGUI*>(&page), static_cast<ModuleGUI*>(&gates)})
        EXPECT_NEAR(KnobOf(*p, "inSequenceLength")->GetQuantizationStep(), 10.0 / 7.0, 1e-12);
}

TEST_F(CvUtilityPanelTest, ADivBByCMetersSitAtTheirPlaceholdersAndShowAAndBAsReadAndTheResult) {
    Quorvelander::Module* module = nullptr;
    ADivBByCGUI& page = AddPage<ADivBByCGUI>("ADivBByC", &module);
    for (size_t k = 0; k < 3; ++k) {
        // A meter without a parent was never placed on the panel, and one with empty bounds would
        // be invisible.
        EXPECT_NE(page.Meter(k).getParentComponent(), nullptr) << k;
        EXPECT_TRUE(page.Meter(k).IsBipolar()) << k;
        EXPECT_FALSE(page.Meter(k).getBounds().isEmpty()) << k;
    }
    EXPECT_EQ(Bubble(page, "inC", 5.0), "5.00");
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inA")).normal, 1.0, 1e-12);
    EXPECT_NEAR(ValueIncrements(KnobOf(page, "inA")).fine, 0.01, 1e-12);
}

TEST_F(CvUtilityPanelTest, CrossfaderAndPannerKnobs) {
    CrossfaderGUI<2>& fader = AddPage<CrossfaderGUI<2>>("Crossfader2Ch");
    auto* reset = dynamic_cast<ConnectionHandler::IOControl*>(fader.GetControl("jack:inReset"));
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->GetQuickConnectRules().empty());
    EXPECT_EQ(Bubble(fader, "inCrossfade", 5.0), "50%");
    PannerGUI& panner = AddPage<PannerGUI>("Panner");
    // The pan knob is centred on zero, so -5 is fully to one side at -100%, whereas the
    // crossfader's 5 above is the middle of its travel at 50%.
    EXPECT_EQ(Bubble(panner, "inPan", -5.0), "-100%");
    for (ModuleGUI* p : {static_cast<ModuleGUI*>(&fader), static_cast<ModuleGUI*>(&panner)}) {
        Knob* gain = KnobOf(*p, "1x-knob-dark-grey:inAudioModulation");
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ(gain->GetMin(), -5.0);
        EXPECT_EQ(gain->GetMax(), 5.0);
        EXPECT_NE(gain->GetBubble(), nullptr);
    }
}

TEST_F(CvUtilityPanelTest, PitchDetectorShowsHertzNeedleAndAFadingOverlay) {
    // The frequency is 261.62558 × 2^volts, so 0.75 V gives 440 Hz; the log2 rows work backwards
    // from a wanted frequency. The texts keep four significant digits, so the decimals shrink as
    // the number grows: 55.00, 440.0, 4186.
    const struct {
        double volts;
        const char* text;
    } hertz[] = {{0.0, "261.6"}, {0.75, "440.0"}, {std::log2(55.0 / 261.62558), "55.00"},
                 {std::log2(4186.0 / 261.62558), "4186"}, {std::log2(1000.0 / 261.62558), "1000"}};
    HertzFormatterCustom formatter;
    for (const auto& c : hertz) EXPECT_EQ(formatter.Format(c.volts), c.text) << c.volts;
    EXPECT_EQ(formatter.GetMaxCharWidthHint(), 9.0f);

    Quorvelander::Module* module = nullptr;
    PitchDetectorGUI& page = AddPage<PitchDetectorGUI>("PitchDetector", &module);
    // The overlay lies above the needle, at the meter's x, from y 33.
    ASSERT_NE(page.GetNeedle().getParentComponent(), nullptr);
    EXPECT_EQ(page.GetOverlay().getParentComponent(), page.GetNeedle().getParentComponent());
    // JUCE paints children in index order, so the higher index puts the overlay on top of the
    // needle.
    EXPECT_GT(page.GetOverlay().getParentComponent()->getIndexOfChildComponent(&page.GetOverlay()),
              page.GetNeedle().getParentComponent()->getIndexOfChildComponent(&page.GetNeedle()));
    EXPECT_EQ(page.GetOverlay().getBounds(), juce::Rectangle<int>(page.GetNeedle().getX(), 33, 79, 88));

    // An unchecked cast: it holds because the page was created for the "PitchDetector" module
    // type, and it must change along with that name.
    auto& dsp = *static_cast<qc4::PitchDetector*>(module->GetDSP());
    // Thirty ticks bring the overlay to half opacity. The tolerance leaves room for rounding in
    // the float steps.
    for (int tick = 0; tick < 30; ++tick) page.OnTick();   // nothing detected: fading in
    EXPECT_NEAR(page.GetOverlayOpacity(), 0.5f, 1e-4f);
    // The outputs are set by hand, so the page sees a detected pitch without any audio being
    // processed.
    dsp.outGate.Set(10.0f);
    dsp.outPitch.Set(0.76f);   // 9.12 semitones: 0.12 above A
    page.OnTick();
    // A detected pitch hides the overlay in a single tick; only its return is gradual.
    EXPECT_EQ(page.GetOverlayOpacity(), 0.0f);
    EXPECT_EQ(page.GetOverlay().getAlpha(), 0.0f);
    // 0.76 V × 12 is 9.12 semitones; the nearest whole one is 9, and the needle shows the 0.12
    // left over.
    EXPECT_NEAR(page.GetNeedle().GetValue(), 0.12f, 1e-5f);
    dsp.outGate.Set(0.0f);
    // More ticks than the fade needs, so this also shows that the opacity stops at 1.
    for (int tick = 0; tick < 100; ++tick) page.OnTick();
    EXPECT_EQ(page.GetOverlay().getAlpha(), 1.0f);
    EXPECT_NEAR(page.GetNeedle().GetValue(), 0.12f, 1e-5f);   // keeps its last value
}

// A formatter that notes whether the knob pointing at it was still there when it died.
struct WatchedFormatter : VoltFormatter {
    std::string Format(double, double) const override { return "x"; }
    float GetMaxCharWidthHint() const override { return 1.0f; }
    ~WatchedFormatter() override {
        // A SafePointer turns null once its component is deleted, so this records whether the knob
        // was still there. The destructor body runs before the members are destroyed, so the
        // pointer held by watchedHolder can still be read.
        if (watched != nullptr && knobAliveAtDeath) *knobAliveAtDeath = watched->getComponent() != nullptr;
    }
    std::unique_ptr<juce::Component::SafePointer<juce::Component>> watchedHolder;
    // Points into watchedHolder and owns nothing. It stays null until the page sets it, and the
    // destructor then records nothing.
    juce::Component::SafePointer<juce::Component>* watched = nullptr;
    bool* knobAliveAtDeath = nullptr;
};
// Lives outside the page because it is read after the page is gone. It starts as true, so only a
// formatter that dies after its knob can make it false.
bool gKnobAliveAtDeath = true;

// A page that hands a formatter of its own to a knob of its base, kept the way the panels keep theirs.
class OwnedFormatterPage : private PanelOwned<WatchedFormatter>, public ModuleGUI {
public:
    // Bases are built in the order they are declared and destroyed in reverse. PanelOwned comes
    // first, so its formatter exists before ModuleGUI and dies after it; swapping the bases would
    // reverse that.
    OwnedFormatterPage(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
        // The definition has to be loaded first, since it creates the inVolume1 control that the
        // next calls look up.
        LoadGUIDefinition("mix-8");
        // The bubble is handed the address of a formatter that the page owns, so the formatter
        // must live as long as the control does.
        SetupBubble("inVolume1", &Owned(), nullptr, nullptr);
        Owned().watchedHolder = std::make_unique<juce::Component::SafePointer<juce::Component>>(
            dynamic_cast<juce::Component*>(GetControl("inVolume1")));
        Owned().watched = Owned().watchedHolder.get();
        Owned().knobAliveAtDeath = &gKnobAliveAtDeath;
    }
    int GetColourFamily() override { return kGrey; }
};

TEST_F(CvUtilityPanelTest, PanelOwnedFormattersOutliveTheControlsOfTheBase) {
    // Ties the real sequencer panel to the same ownership scheme at compile time. is_base_of also
    // accepts a private base, so the check works from outside the class.
    static_assert(std::is_base_of_v<PanelOwned<CVStepFormatter>, GateCVSequencer8GUI>);
    gKnobAliveAtDeath = true;
    AddPage<OwnedFormatterPage>("MiniMixer");
    // Clearing the frames destroys the page, which runs the formatter's destructor and sets the
    // flag checked next.
    frames.clear();
    EXPECT_FALSE(gKnobAliveAtDeath);

    // The sequencer's step texts fall back once the page part that reads the range has gone.
    GateCVSequencer8GUI& page = AddPage<GateCVSequencer8GUI>("GateCVSequencer8");
    const CVStepFormatter& formatter = page.GetStepFormatter();
    EXPECT_EQ(formatter.Format(7.5), "2.500V");
    // A formatter with no page behind it has no range to convert the knob value with, so it must
    // answer "N/A" rather than a voltage.
    CVStepFormatter detached;
    EXPECT_EQ(detached.Format(7.5), "N/A");
}

}  // namespace
}  // namespace QuorvelanderGUI::test
