// ADSR, µADSR and VCA panels over a real synth state: decay and release default to each other's
// value as the user turns them; the reset input quick-connects like a trigger input; the VCA's
// amplitude inputs offer envelopes and gates and their attenuators set the inputs' gains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "rack_editor/rack/connection_handler.h"
#include "panel_class_pages_support.h"

namespace QuorvelanderGUI::test {
namespace {

class ADSRAndVCAPanelsTest : public PanelClassPagesFixture {};

// After the user turns one of decay and release, a double-click on the other sets it to the
// turned knob's value, for each type and in both directions; each gesture is one "Move Knob".
TEST_F(ADSRAndVCAPanelsTest, ResettingDecayOrReleaseTakesTheOthersValue) {
    const struct {
        const char* type;
        const char* turned;
        const char* reset;
        double pixels;
    } cases[] = {
        {"ADSRv2", "inRelease", "inDecay", 60.0},  {"ADSRv2", "inDecay", "inRelease", -45.0},
        {"ADSR", "inRelease", "inDecay", 80.0},    {"MicroADSR", "inRelease", "inDecay", 70.0},
        {"MicroADSR", "inDecay", "inRelease", 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.turned);
        Quorvelander::Module* module = nullptr;
        ModuleGUI* page = FactoryPage(c.type, &module);
        ASSERT_NE(page, nullptr);
        Knob* turned = KnobOf(*page, c.turned);
        Knob* reset = KnobOf(*page, c.reset);
        ASSERT_TRUE(turned != nullptr && reset != nullptr);
        patch.Undo().ClearUndoStack();
        const float before = module->GetInputValue(c.turned);
        DragKnobUp(*turned, c.pixels);
        const float turnedValue = module->GetInputValue(c.turned);
        ASSERT_NE(turnedValue, before);
        ASSERT_NE(module->GetInputValue(c.reset), turnedValue);
        DoubleClickKnob(*reset);
        EXPECT_FLOAT_EQ(module->GetInputValue(c.reset), turnedValue);
        EXPECT_FLOAT_EQ(module->GetInputValue(c.turned), turnedValue);
        EXPECT_EQ(patch.UndoNames(), (std::vector<std::string>{"Move Knob", "Move Knob"}));
        // Both knobs keep the envelope stage's range.
        for (Knob* knob : {turned, reset}) {
            EXPECT_EQ(knob->GetMin(), -6.0);
            EXPECT_EQ(knob->GetMax(), 5.0);
        }
    }
}

// A new envelope's defaults are crossed from the start: decay resets to the release's 0.2 s.
TEST_F(ADSRAndVCAPanelsTest, ANewEnvelopesDecayResetsToTheReleaseTime) {
    for (const char* type : {"ADSRv2", "MicroADSR"}) {
        SCOPED_TRACE(type);
        Quorvelander::Module* module = nullptr;
        ModuleGUI* page = FactoryPage(type, &module);
        ASSERT_NE(page, nullptr);
        Knob* decay = KnobOf(*page, "inDecay");
        ASSERT_NE(decay, nullptr);
        EXPECT_FLOAT_EQ(module->GetInputValue("inDecay"), 0.0f);
        DoubleClickKnob(*decay);
        EXPECT_NEAR(module->GetInputValue("inDecay"), -2.321928, 1e-5);
    }
}

TEST_F(ADSRAndVCAPanelsTest, JacksOfferTheirSources) {
    const std::vector<std::string> trigger = {":outTrig", ":outShortGate", ":outGate"};
    const std::vector<std::string> envelopeAndGate = {":outEnvelope", ":outGate"};
    const struct {
        const char* type;
        const char* jack;
        std::vector<std::string> lastRules;
        bool whole;   // the rules are exactly these (else they end with them)
    } cases[] = {
        {"ADSRv2", "jack:inReset", trigger, true},
        {"ADSR", "jack:inReset", trigger, true},
        {"VCA2Ch", "jack:inAmplitude1", envelopeAndGate, false},
        {"VCA2Ch", "jack:inAmplitude2", envelopeAndGate, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.jack);
        ModuleGUI* page = FactoryPage(c.type);
        ASSERT_NE(page, nullptr);
        const std::vector<std::string> rules = RuleOutputs(*page, c.jack);
        if (c.whole) {
            EXPECT_EQ(rules, c.lastRules);
        } else {
            ASSERT_GE(rules.size(), c.lastRules.size());
            EXPECT_EQ(std::vector<std::string>(rules.end() - c.lastRules.size(), rules.end()), c.lastRules);
        }
    }
}

// The attenuators of the amplitude inputs are the inputs' gains (5 is unity).
TEST_F(ADSRAndVCAPanelsTest, VCAAttenuatorsSetTheAmplitudeInputGains) {
    Quorvelander::Module* module = nullptr;
    ModuleGUI* page = FactoryPage("VCA2Ch", &module);
    ASSERT_NE(page, nullptr);
    for (const char* input : {"inAmplitude1", "inAmplitude2"}) {
        SCOPED_TRACE(input);
        Knob* knob = KnobOf(*page, std::string("1x-knob-light-grey:") + input);
        ASSERT_NE(knob, nullptr);
        const Quorvelander::ModuleWordView gain = module->ReadAudioInputGain(input);
        ASSERT_TRUE(gain);
        EXPECT_EQ(knob->GetValueWord(), gain);
        const float before = gain.Load();
        patch.Undo().ClearUndoStack();
        DragKnobUp(*knob, -40.0);
        EXPECT_LT(gain.Load(), before);
        EXPECT_GE(gain.Load(), 0.0f);
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Move Knob"});
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
