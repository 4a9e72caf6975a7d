// Panels of the FM, Compact, Stack, Pulse and Rez generators: each type's page class and
// definition; the FM ratio displays; the three-operator voice's crossed decay and release
// defaults; the Rez panel's waveform preview, when it is drawn again and when its own timer runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/module.h"
#include "panel_class_pages_support.h"
#include "rack_editor/panels/generator_panels.h"
#include "rack_editor/panels/fm_panels.h"
#include "rack_editor/panels/rez_oscillator_panel.h"
#include "quillcore4/generators/qc4_fm_operator.h"
#include "rack_editor/widgets/sketch_controls.h"

namespace QuorvelanderGUI::test {
namespace {

class GeneratorPanelsTest : public PanelClassPagesFixture {
protected:
    // Writes the page to /tmp/<name>.png when QV_PANEL_PICTURES is set, to look at it.
    static void Picture(ModuleGUI& page, const std::string& name) {
        if (std::getenv("QV_PANEL_PICTURES") == nullptr) return;
        const juce::Image image = page.createComponentSnapshot(page.getLocalBounds(), true, 2.0f);
        juce::File file("/tmp/" + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(image, out);
    }
};

TEST_F(GeneratorPanelsTest, EachTypeGetsItsPageAndDefinition) {
    const struct {
        const char* type;
        const char* definition;
        bool (*isClass)(ModuleGUI*);
    } cases[] = {
        {"DigitalFMOne", "fm-core-operator", [](ModuleGUI* p) { return dynamic_cast<FMCoreOperator*>(p) != nullptr; }},
        {"ThreeOpFM", "3-operator-digital-fm", [](ModuleGUI* p) { return dynamic_cast<ThreeOpFMGUI*>(p) != nullptr; }},
        {"RezOscillator", "rez-oscillator", [](ModuleGUI* p) { return dynamic_cast<RezOscillator*>(p) != nullptr; }},
        {"CompactVCO", "compact-vco", [](ModuleGUI* p) { return dynamic_cast<CompactVCOGUI*>(p) != nullptr; }},
        {"StackVCO", "stack-vco", [](ModuleGUI* p) { return dynamic_cast<StackVCOGUI*>(p) != nullptr; }},
        {"PulseV2", "pulse-v2", [](ModuleGUI* p) { return dynamic_cast<PulseGUI*>(p) != nullptr; }},
        {"Pulse", "pulse", [](ModuleGUI* p) { return dynamic_cast<PulseGUI*>(p) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        testing::internal::CaptureStderr();
        ModuleGUI* page = FactoryPage(c.type);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(page, nullptr);
        // Every control the panel sets up is in its definition, and every entry binds.
        EXPECT_EQ(said.find("could not"), std::string::npos) << said;
        EXPECT_EQ(said.find("can't find"), std::string::npos) << said;
        EXPECT_TRUE(c.isClass(page));
        EXPECT_TRUE(ShowsDefinition(*page, c.definition));
        EXPECT_EQ(page->GetColourFamily(), ModuleGUI::kGreen);
        Picture(*page, c.definition);
    }
}

TEST(FMRatioFormatterTest, ShowsTheTableEntryWithAHalfForTheFirst) {
    FMRatioFormatter f;
    EXPECT_EQ(f.Format(3.0), "");   // no table yet
    f.SetTable(qc4::MakeFMRatioTable());
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "\xc2\xbd"}, {0.49, "\xc2\xbd"}, {0.5, "1"}, {1.0, "1"}, {5.0, "5"},
                 {32.0, "32"},      {40.0, "32"},       {-3.0, "\xc2\xbd"}};
    for (const auto& c : cases) EXPECT_EQ(f.Format(c.value), c.text) << c.value;
    EXPECT_EQ(f.GetMaxCharWidthHint(), 2.0f);
}

// Each operator's ratio display follows its index knob through the table.
TEST_F(GeneratorPanelsTest, RatioDisplaysShowTheRatioOfTheIndexKnob) {
    for (const char* type : {"DigitalFMOne", "ThreeOpFM"}) {
        SCOPED_TRACE(type);
        Quorvelander::Module* module = nullptr;
        ModuleGUI* page = FactoryPage(type, &module);
        ASSERT_NE(page, nullptr);
        const bool voice = std::string(type) == "ThreeOpFM";
        for (int i = 0; i < (voice ? 3 : 1); ++i) {
            const std::string knob = voice ? "inRatio" + std::to_string(i + 1) : "inRatio";
            auto* text = dynamic_cast<SketchTextDisplay*>(page->GetControl("text:" + knob));
            ASSERT_NE(text, nullptr) << knob;
            for (float index : {0.0f, 1.0f, 32.0f}) {
                module->SetInputValue(knob, index);
                text->Tick();
                const std::string expected = index == 0.0f ? "\xc2\xbd" : std::to_string(int(index));
                EXPECT_EQ(text->getText().toStdString(), expected) << knob << " " << index;
            }
            EXPECT_EQ(text->GetStyle().textColour, 0xffe6e5e1u);
        }
    }
}

// After inRelease2 moved to -1, resetting inDecay2 gives -1; and inRelease2's default is the
// decay's current value.
TEST_F(GeneratorPanelsTest, EachOperatorsDecayAndReleaseDefaultToEachOther) {
    Quorvelander::Module* module = nullptr;
    ModuleGUI* page = FactoryPage("ThreeOpFM", &module);
    ASSERT_NE(page, nullptr);
    Knob* decay = KnobOf(*page, "inDecay2");
    Knob* release = KnobOf(*page, "inRelease2");
    ASSERT_TRUE(decay != nullptr && release != nullptr);
    release->SetValue(-1.0, true);
    EXPECT_FLOAT_EQ(module->GetInputValue("inRelease2"), -1.0f);
    DoubleClickKnob(*decay);
    EXPECT_NEAR(module->GetInputValue("inDecay2"), -1.0, 1e-5);
    decay->SetValue(2.0, true);
    DoubleClickKnob(*release);
    EXPECT_NEAR(module->GetInputValue("inRelease2"), 2.0, 1e-5);
    // Operator 1's pair is untouched by operator 2's.
    EXPECT_NEAR(module->GetInputValue("inRelease1"), -3.321928, 1e-5);
    EXPECT_EQ(decay->GetMin(), -6.0);
    EXPECT_EQ(decay->GetMax(), 5.0);
}

TEST_F(GeneratorPanelsTest, FineRatioKnobsAreSetUpLikeAttenuverters) {
    ModuleGUI* page = FactoryPage("ThreeOpFM");
    ASSERT_NE(page, nullptr);
    for (const char* name : {"inRatioFine1", "inRatioFine2", "inRatioFine3"}) {
        Knob* knob = KnobOf(*page, name);
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->GetTaper(), 6) << name;
    }
}

// The preview shows two periods of its 65.4 Hz copy (0.030578 s) from the cycle's start at -5 V,
// and is drawn again when the distortion moves but not when the key follow does.
TEST_F(GeneratorPanelsTest, RezPreviewShowsTwoPeriodsAndRedrawsOnlyForItsValues) {
    Quorvelander::Module* module = nullptr;
    auto* page = dynamic_cast<RezOscillator*>(FactoryPage("RezOscillator", &module));
    ASSERT_NE(page, nullptr);
    EXPECT_NEAR(page->PreviewTimeBase(), 0.030578, 1e-6);
    const kiv::OscilloscopeGUI* display = page->GetDisplay();
    ASSERT_NE(display, nullptr);
    // Captured by the panel's scope engine: a frame of the screen's doubled width plus one point,
    // starting at the cycle's start: -5 V at 21 V per division on one division of 4 x 64 points.
    const auto& engine = page->GetEngine();
    ASSERT_TRUE(engine->IsFrameReady());
    const auto& ring = engine->GetFrameRing();
    EXPECT_EQ(kiv::OscilloscopeDSP::FrameRing::Subtract(ring.GetWriteIndex(), ring.GetReadIndex()), 2u * 2u * 176u + 1u);
    EXPECT_NEAR(ring.GetEntry(ring.GetReadIndex(), 0).value, -5.0f * 256.0f / 21.0f, 1e-3f);
    EXPECT_FLOAT_EQ(engine->GetTimeBase(), float(page->PreviewTimeBase()));
    EXPECT_FLOAT_EQ(page->GetPreview().inRezFrequency.value, module->GetInputValue("inRezFrequency") - 2.0f);
    const int renders = page->GetRenderCount();
    page->UpdatePreview();
    EXPECT_EQ(page->GetRenderCount(), renders);
    module->SetInputValue("inRezKeyFollow", 7.0f);
    page->UpdatePreview();
    EXPECT_EQ(page->GetRenderCount(), renders);
    module->SetInputValue("inRezFM", 5.0f);
    page->UpdatePreview();
    EXPECT_EQ(page->GetRenderCount(), renders + 1);
    module->SetInputValue("inRezFrequency", 3.0f);
    page->UpdatePreview();
    EXPECT_EQ(page->GetRenderCount(), renders + 2);
    EXPECT_FLOAT_EQ(page->GetPreview().inRezFrequency.value, 1.0f);
    // The display sits on the "screen" placeholder, drawn at twice its size.
    EXPECT_EQ(display->getWidth(), 2 * 176);
    EXPECT_EQ(display->getBoundsInParent(), juce::Rectangle<int>(12, 104, 176, 64));
}

// Counts its calls: the message-loop passes in which a timer of the same pace was due.
struct PaceTimer : juce::Timer {
    int calls = 0;
    void timerCallback() override { ++calls; }
};

TEST_F(GeneratorPanelsTest, RezOwnTimerRunsOnlyWhileItsPageIsShownAndNoTickServesIt) {
    Quorvelander::Module* module = nullptr;
    auto* page = dynamic_cast<RezOscillator*>(FactoryPage("RezOscillator", &module));
    ASSERT_NE(page, nullptr);
    juce::Component* frame = page->getParentComponent();
    ASSERT_NE(frame, nullptr);
    frame->setVisible(true);
    ASSERT_TRUE(page->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return page->GetTimerCallCount() >= 2; })) << "the shown page's own timer runs";

    struct Row {
        const char* what;
        juce::Component* hidden;
    };
    for (const Row& row : {Row{"the page hidden (another voice's shown)", page}, Row{"its frame hidden", frame}}) {
        SCOPED_TRACE(row.what);
        row.hidden->setVisible(false);
        const int calls = page->GetTimerCallCount();
        PaceTimer pace;
        pace.startTimer(30);
        ASSERT_TRUE(PumpUntil([&] { return pace.calls >= 3; }));
        EXPECT_EQ(page->GetTimerCallCount(), calls) << "no call while hidden";
        // The FM knob moved meanwhile: the preview shows it as soon as the page is shown.
        const int renders = page->GetRenderCount();
        module->SetInputValue("inRezFM", module->GetInputValue("inRezFM") + 1.0f);
        row.hidden->setVisible(true);
        EXPECT_EQ(page->GetRenderCount(), renders + 1);
        EXPECT_TRUE(PumpUntil([&] { return page->GetTimerCallCount() >= calls + 2; }));
    }
    // The rack's tick reaches the page: it brings the preview up to date and the own timer stops.
    const int renders = page->GetRenderCount();
    module->SetInputValue("inRezFM", module->GetInputValue("inRezFM") + 1.0f);
    page->Tick();
    EXPECT_EQ(page->GetRenderCount(), renders + 1);
    const int calls = page->GetTimerCallCount();
    PaceTimer pace;
    pace.startTimer(30);
    ASSERT_TRUE(PumpUntil([&] { return pace.calls >= 3; }));
    EXPECT_EQ(page->GetTimerCallCount(), calls) << "no call of its own while the tick serves it";
}

// x10 on multiplies the length by 100 and narrows the knob to 10 ms .. 10 s; off divides again.
TEST_F(GeneratorPanelsTest, PulseX10MultipliesTheLengthAndMovesItsRange) {
    for (const char* type : {"PulseV2", "Pulse"}) {
        SCOPED_TRACE(type);
        Quorvelander::Module* module = nullptr;
        auto* page = dynamic_cast<PulseGUI*>(FactoryPage(type, &module));
        ASSERT_NE(page, nullptr);
        Knob* length = KnobOf(*page, "inPulseLength");
        ASSERT_NE(length, nullptr);
        EXPECT_NEAR(length->GetMin(), PulseGUI::kShortest, 1e-6);
        module->SetInputValue("inPulseLength", float(std::log2(0.001)));
        module->SetInputValue("inX10", 10.0f);
        page->OnX10Changed();
        EXPECT_NEAR(std::exp2(module->GetInputValue("inPulseLength")), 0.1, 1e-6);
        EXPECT_NEAR(length->GetMin(), PulseGUI::kShortestX10, 1e-6);
        page->OnX10Changed();   // no change of state: nothing happens
        EXPECT_NEAR(std::exp2(module->GetInputValue("inPulseLength")), 0.1, 1e-6);
        module->SetInputValue("inX10", 0.0f);
        page->OnX10Changed();
        EXPECT_NEAR(std::exp2(module->GetInputValue("inPulseLength")), 0.001, 1e-8);
        EXPECT_NEAR(length->GetMin(), PulseGUI::kShortest, 1e-6);
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
