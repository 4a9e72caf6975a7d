// The Effect Panel's page: its hand-over joins an output effect's knob or switch to the Effect
// Panel's value (both sides show and edit it, and the effect's input reads it), refuses unsuitable
// controls with its two messages, and its "effectRackSwitch" shows and hides the effect rack.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "quillcore4/effects/qc4_standard_delay.h"
#include "rack_editor/panels/effects_gui.h"
#include "rack_editor/panels/output_effect_panels.h"
#include "rack_editor/rack/effect_rack.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "module_panel_support.h"
#include "support/test_support.h"
#include "widget_test_support.h"

namespace {

using QuorvelanderGUI::EffectsGUI;
using QuorvelanderGUI::Knob;
using QuorvelanderGUI::Led;
using QuorvelanderGUI::OutputEffectDistortionGUI;
using QuorvelanderGUI::OutputEffectReverbGUI;
using QuorvelanderGUI::test::ModulePanelFixture;
using QuorvelanderGUI::test::MouseAt;

// Builds an Effects page and a distortion page on real modules, lets the first take over controls
// of the second, and then follows a value between widgets and module inputs. SetUp adds both
// pages, and TakeOver asks the Effects panel for the hand-over and can return what was printed.
// After a hand-over the tests move one widget and read the other one and the Effect Panel's input,
// and after a refusal they check that the two inputs stay apart. A second fixture further down
// adds delay pages and watches the processor's request to clear its lines.
class EffectsGUITest : public ModulePanelFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the base class's one of the same name, so the base setup has
        // to be called explicitly. The control types are registered here, before SetUp adds the
        // first page.
        ModulePanelFixture::SetUpTestSuite();
        QuorvelanderGUI::RegisterSketchControlTypes();
    }
    void SetUp() override {
        ModulePanelFixture::SetUp();
        // Keeps what loading the pages prints out of the test output; the capture ends with this
        // function.
        testsupport::StderrCapture quiet;
        // The page comes back by reference and its module through the second argument. The fixture
        // only points to both.
        effects = &AddPage<EffectsGUI>("Effects", &effectsModule);
        distortion = &AddPage<OutputEffectDistortionGUI>("OutputEffectDistortion", &distortionModule);
    }
    template <class T>
    static T* Control(QuorvelanderGUI::ModuleGUI& page, const std::string& name) {
        // A control of another type gives null just like a null lookup result, so callers assert
        // on the pointer before using it.
        return dynamic_cast<T*>(page.GetControl(name));
    }
    // The hand-over as the document asks for it, with what it printed.
    bool TakeOver(const std::string& own, QuorvelanderGUI::ModuleGUI& target, const std::string& targetName,
                  std::string* printed = nullptr) {
        testsupport::StderrCapture capture;
        const bool taken = effects->GetPanel()->TakeOverControl(own, target.GetPanel(), targetName);
        // The text has to be taken while the capture still exists; it goes out of scope when the
        // function returns.
        if (printed) *printed = capture.Text();
        return taken;
    }

    EffectsGUI* effects = nullptr;
    OutputEffectDistortionGUI* distortion = nullptr;
    Quorvelander::Module* effectsModule = nullptr;
    Quorvelander::Module* distortionModule = nullptr;
};

TEST_F(EffectsGUITest, AHandedOverKnobShowsAndEditsTheEffectPanelsValueFromBothSides) {
    Knob* own = Control<Knob>(*effects, "inDistortionAmount");
    Knob* mix = Control<Knob>(*distortion, "inMix");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(mix, nullptr);
    ASSERT_EQ(distortionModule->GetInputValue("inMix"), 0.0f);
    // The two inputs start apart, 0 and 5, so the 5 that the mix knob shows after the hand-over
    // can only have come from the Effect Panel's side.
    ASSERT_EQ(effectsModule->GetInputValue("inDistortionAmount"), 5.0f);

    ASSERT_TRUE(TakeOver("inDistortionAmount", *distortion, "inMix"));
    EXPECT_EQ(mix->GetValue(), 5.0);

    // The second argument makes the change notify, as a user's turn would; that notification
    // carries 7 to the Effect Panel's input and to its own knob.
    mix->SetValue(7.0, true);
    EXPECT_EQ(effectsModule->GetInputValue("inDistortionAmount"), 7.0f);
    EXPECT_EQ(own->GetValue(), 7.0);
    own->SetValue(2.0, true);
    EXPECT_EQ(mix->GetValue(), 2.0);
    EXPECT_EQ(effectsModule->GetInputValue("inDistortionAmount"), 2.0f);
}

TEST_F(EffectsGUITest, AHandedOverSwitchTogglesTheEffectPanelsValue) {
    Led* own = Control<Led>(*effects, "inDistortionOn");
    Led* onOff = Control<Led>(*distortion, "inOnOff");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(onOff, nullptr);
    ASSERT_TRUE(TakeOver("inDistortionOn", *distortion, "inOnOff"));
    EXPECT_EQ(onOff->GetShownValue(), 0.0f);   // the fresh Effect Panel has every effect off
    // A click flips the switch between 0 and 10, and here the 10 must arrive in the Effect Panel's
    // input rather than stay with the distortion page.
    onOff->mouseDown(MouseAt(*onOff, 5, 5));
    EXPECT_EQ(effectsModule->GetInputValue("inDistortionOn"), 10.0f);
    // The switch that was not clicked is refreshed before its shown value is read, unlike the
    // knobs, which are compared directly after a change.
    own->Refresh();
    EXPECT_EQ(own->GetShownValue(), 10.0f);
    own->mouseDown(MouseAt(*own, 5, 5));
    onOff->Refresh();
    EXPECT_EQ(onOff->GetShownValue(), 0.0f);
}

// One refused hand-over: the control asked for on each side, and the name that the printed message
// must contain.
struct RefusalCase {
    const char* own;
    const char* target;
    const char* message;
};

TEST_F(EffectsGUITest, UnsuitableControlsAreRefusedWithTheirMessageAndLeftAsTheyWere) {
    const std::string ownMissing =
        "EffectsGUI::LinkToControl could not find control named %s in effect panel, or it's not an UpdateGroupMember.\n";
    const std::string targetMissing =
        "EffectsGUI::LinkToControl could not find switch or knob named %s in target module, or it's not an "
        "UpdateGroupMember.\n";
    const std::vector<RefusalCase> cases = {
        {"noSuchControl", "inMix", "noSuchControl"},
        {"inDistortionAmount", "noSuchControl", "noSuchControl"},
        {"inDistortionAmount", "inAudio1", "inAudio1"},   // a jack is neither a knob nor a switch
    };
    Knob* mix = Control<Knob>(*distortion, "inMix");
    ASSERT_NE(mix, nullptr);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " -> " + c.target);
        std::string printed;
        EXPECT_FALSE(TakeOver(c.own, *distortion, c.target, &printed));
        // A missing own control gets the first message, and a missing or unsuitable target gets
        // the second.
        const std::string& pattern = std::string(c.own) == "noSuchControl" ? ownMissing : targetMissing;
        std::string expected = pattern;
        // Puts the name in place of the two characters of the placeholder, so the third case
        // expects "switch or knob named inAudio1".
        expected.replace(expected.find("%s"), 2, c.message);
        // The lookup may say first that it found nothing; the hand-over's own line ends the output.
        ASSERT_GE(printed.size(), expected.size());
        // Compares only the tail of the output. The length check before it keeps the subtraction
        // from wrapping around when too little was printed.
        EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
        // Moving the target knob after the refusal proves that no link was left: its own input
        // takes the 3 and the Effect Panel's stays at 5.
        mix->SetValue(3.0, true);
        EXPECT_EQ(effectsModule->GetInputValue("inDistortionAmount"), 5.0f);
        EXPECT_EQ(distortionModule->GetInputValue("inMix"), 3.0f);
    }
}

TEST_F(EffectsGUITest, TheRackSwitchShowsAndHidesTheEffectRackAndFollowsIt) {
    QuorvelanderGUI::EffectRack* rack = effects->GetEffectRack();
    Led* rackSwitch = effects->GetRackSwitch();
    ASSERT_NE(rack, nullptr);
    ASSERT_NE(rackSwitch, nullptr);
    rack->setVisible(false);
    // A tick copies the rack's visibility into the switch's input, which gives a known start of
    // hidden and 0 whatever the state was before.
    effects->Tick();
    EXPECT_EQ(effectsModule->GetInputValue("effectRackSwitch"), 0.0f);

    rackSwitch->mouseDown(MouseAt(*rackSwitch, 5, 5));
    // The click must act at once on both the window and the input, so no tick is run before these
    // checks.
    EXPECT_TRUE(rack->isVisible());
    EXPECT_EQ(effectsModule->GetInputValue("effectRackSwitch"), 10.0f);
    rackSwitch->mouseDown(MouseAt(*rackSwitch, 5, 5));
    EXPECT_FALSE(rack->isVisible());
    EXPECT_EQ(effectsModule->GetInputValue("effectRackSwitch"), 0.0f);

    // Shown or closed elsewhere: the next tick writes the switch.
    rack->setVisible(true);
    effects->Tick();
    EXPECT_EQ(effectsModule->GetInputValue("effectRackSwitch"), 10.0f);
    rack->setVisible(false);
    effects->Tick();
    EXPECT_EQ(effectsModule->GetInputValue("effectRackSwitch"), 0.0f);
}

}  // namespace

namespace {

class OutputDelayPanelTest : public ModulePanelFixture {
protected:
    static void SetUpTestSuite() {
        ModulePanelFixture::SetUpTestSuite();
        QuorvelanderGUI::RegisterSketchControlTypes();
    }
};

// Moving the delay time must empty the lines (served by the next block), whichever way it moves.
TEST_F(OutputDelayPanelTest, MovingTheDelayTimeAsksForEmptyLines) {
    struct Move {
        const char* what;
        std::function<void(Knob&)> act;
    };
    const std::vector<Move> moves = {
        {"a notifying value change", [](Knob& k) { k.SetValue(1.5, true); }},
        {"a drag's start", [](Knob& k) { k.SendChangeBegins(true); }},
        {"a drag's end", [](Knob& k) { k.SendChangeEnds(true); }},
    };
    // Every move gets a fresh page and module, so a request left by an earlier move cannot make a
    // later one pass.
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        Quorvelander::Module* module = nullptr;
        auto& page = AddPage<QuorvelanderGUI::OutputEffectDelayGUI>("OutputEffectDelay", &module);
        // The request is visible only on the delay's own processor class, so the module's
        // processor is cast down to it.
        auto* dsp = dynamic_cast<qc4::StandardDelay*>(module->GetDSP());
        Knob* time = dynamic_cast<Knob*>(page.GetControl("inDelay"));
        ASSERT_NE(dsp, nullptr);
        ASSERT_NE(time, nullptr);
        // Loading the page must not have asked for a clear already, or the check after the move
        // would prove nothing.
        ASSERT_FALSE(dsp->ClearPending());
        m.act(*time);
        // No audio block is processed in this test, so the request is still waiting when it is
        // read.
        EXPECT_TRUE(dsp->ClearPending());
    }
}

}  // namespace
