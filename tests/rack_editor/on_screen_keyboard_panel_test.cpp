// The on-screen keyboard's panel: the keys slide into one another under a held press, a click on
// an octave LED picks that octave in the module, and the keys stay centred in the enclosing Lua
// component wherever the panel stands.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_lua_component.h"
#include "modules/midi/onscreen_keyboard.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"
#include "rack_editor/panels/on_screen_keyboard_panel.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "panel_class_test_support.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::Led;
using QuorvelanderGUI::ModuleGUIPanel;
using QuorvelanderGUI::MomentaryButton;
using QuorvelanderGUI::OnScreenSmallKeyboardGUI;
using QuorvelanderGUI::SketchMomentaryButton;
using QuorvelanderGUI::test::PanelClassFixture;
using QuorvelanderGUI::test::RackEditorPatch;

using QuorvelanderGUI::test::LeftMouseAt;

// Plays presses, drags and ticks into a real OnScreenSmallKeyboard page and checks the button
// states, the gate words and the module's octave shift. SetUp adds the module to the patch, builds
// the frame whose page is the panel, and keeps what loading printed on stderr for the first test.
// Key and DSP give the two ends a test looks at, the button on the page and the engine behind the
// module, and the tests drive the page's timer work themselves through Tick and OnTick.
class OnScreenKeyboardPanelTest : public PanelClassFixture {
protected:

    void SetUp() override {
        module = patch.Add("OnScreenSmallKeyboard");
        std::string output;
        {
            // The capture covers both the building of the page and FinishLoadingPages, and its
            // text is read before the scope ends it.
            testsupport::StderrCapture capture;
            frame = std::make_unique<ModuleGUIPanel>(nullptr, module, [](ModuleGUIPanel* f) {
                f->AdoptPage(std::make_unique<OnScreenSmallKeyboardGUI>(f, f->GetVoiceBeingBuilt()));
            });
            frame->FinishLoadingPages();
            output = capture.Text();
        }
        loadOutput = output;
    }

    OnScreenSmallKeyboardGUI* Page() const { return dynamic_cast<OnScreenSmallKeyboardGUI*>(frame->GetPage(0)); }
    qc4::OnScreenSmallKeyboard* DSP() const {
        return static_cast<qc4::OnScreenSmallKeyboard*>(
            dynamic_cast<QuorvelanderModules::OnScreenSmallKeyboard*>(module)->GetDSP());
    }
    // The key bound to "inNoteSwitch<n>".
    SketchMomentaryButton* Key(int n) const {
        // The whole id is compared, so 1 finds "inNoteSwitch1" and not "inNoteSwitch10"; a number
        // without a key gives null.
        for (MomentaryButton* b : Page()->GetNoteButtons()) {
            auto* key = dynamic_cast<SketchMomentaryButton*>(b);
            if (key && key->id == "inNoteSwitch" + std::to_string(n)) return key;
        }
        return nullptr;
    }
    // Ticks the page (its controls' timer) until the condition holds; false if it never does.
    bool TickUntil(const std::function<bool()>& condition) {
        // The condition is tested before each tick, so one that already holds costs none. The
        // bound turns a gate that never falls into a failed test instead of an endless loop.
        for (int tick = 0; tick < 100000 && !condition(); ++tick) Page()->Tick();
        return condition();
    }
    // A MomentaryButton gate is 10 when pressed and 0 once it has fallen, so 2 tells the two apart
    // with room on both sides.
    static bool Held(SketchMomentaryButton* key) { return key->GetValueWord().Load() >= 2.0f; }

    RackEditorPatch patch;
    Quorvelander::Module* module = nullptr;
    std::unique_ptr<ModuleGUIPanel> frame;
    std::string loadOutput;
};

TEST_F(OnScreenKeyboardPanelTest, LoadsBothDefinitionsQuietlyAndCollectsEveryKey) {
    EXPECT_EQ(loadOutput.find("OnScreenSmallKeyboardGUI"), std::string::npos) << loadOutput;
    EXPECT_EQ(loadOutput.find("could not"), std::string::npos) << loadOutput;
    OnScreenSmallKeyboardGUI* page = Page();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->GetNotes(), nullptr);
    EXPECT_EQ(page->GetNotes()->getParentComponent(), page);
    EXPECT_EQ(page->GetDragBandHeight(), 0);
    EXPECT_FALSE(page->HasCommandTray());
    for (int n = 1; n <= 24; ++n) {
        SketchMomentaryButton* key = Key(n);
        ASSERT_NE(key, nullptr) << n;
        ASSERT_TRUE(key->GetValueWord()) << n;
    }
}

TEST_F(OnScreenKeyboardPanelTest, AHeldPressSlidesAcrossTheKeysAndTheReleaseEndsIt) {
    SketchMomentaryButton* first = Key(1);
    SketchMomentaryButton* second = Key(3);
    ASSERT_TRUE(first && second);
    const auto down = [](SketchMomentaryButton* key) { return key->getState() == juce::Button::buttonDown; };
    first->mouseDown(LeftMouseAt(first, first->getLocalBounds().getCentre().toFloat()));
    EXPECT_TRUE(down(first));
    EXPECT_TRUE(Held(first));
    // The second key's centre in the first key's coordinates, because a drag keeps going to the
    // component that took the press.
    const juce::Point<float> overSecond =
        first->getLocalPoint(second, second->getLocalBounds().getCentre()).toFloat();
    first->mouseDrag(LeftMouseAt(first, overSecond));
    EXPECT_FALSE(down(first));
    EXPECT_TRUE(down(second));
    EXPECT_TRUE(Held(second));
    // A released gate falls on the control timer, so that even the shortest touch is heard.
    EXPECT_TRUE(TickUntil([&] { return !Held(first); }));
    EXPECT_TRUE(Held(second));
    first->mouseUp(LeftMouseAt(first, overSecond));
    EXPECT_FALSE(down(second));
    EXPECT_TRUE(TickUntil([&] { return !Held(first) && !Held(second); }));
}

TEST_F(OnScreenKeyboardPanelTest, AClickOnAnOctaveLedPicksItsOctave) {
    OnScreenSmallKeyboardGUI* page = Page();
    ASSERT_NE(page, nullptr);
    // Visited out of order so that each click must move the shift.
    for (int k : {7, 1, 4, 2, 6, 3, 5}) {
        SCOPED_TRACE(k);
        auto* led = dynamic_cast<Led*>(page->GetControl("outOctaveLed" + std::to_string(k)));
        ASSERT_NE(led, nullptr);
        led->mouseDown(LeftMouseAt(led, led->getLocalBounds().getCentre().toFloat()));
        // LED 4 is the unshifted octave, LED 7 gives 3 and LED 1 gives -3. The shift is read
        // straight after the press, with no tick between.
        EXPECT_EQ(DSP()->GetOctaveShift(), k - 4);
    }
}

TEST_F(OnScreenKeyboardPanelTest, TheKeysStayCentredInTheLuaComponentWhereverThePanelStands) {
    OnScreenSmallKeyboardGUI* page = Page();
    ASSERT_NE(page, nullptr);
    juce::Component* notes = page->GetNotes();
    ASSERT_NE(notes, nullptr);

    // Outside a Lua component the keys keep their place.
    const juce::Point<int> unplaced = notes->getPosition();
    page->CentreNotes();
    EXPECT_EQ(notes->getPosition(), unplaced);

    kiv::LuaComponent top(nullptr, nullptr, nullptr, 900, 500, 1.0f, nullptr, true, nullptr);
    juce::Component rack;
    top.addAndMakeVisible(rack);
    rack.setBounds(20, 30, 860, 400);
    rack.addAndMakeVisible(frame.get());
    for (int x : {0, 13, 250, 500}) {
        SCOPED_TRACE(x);
        frame->setTopLeftPosition(x, 11);
        // Each move of the frame carries the keys along, so the tick has to shift them back inside
        // the page: a frame 13 further right needs keys 13 further left.
        page->OnTick();
        const juce::Rectangle<int> inTop = top.getLocalArea(notes, notes->getLocalBounds());
        // One pixel of slack for halving odd widths in whole pixels.
        EXPECT_LE(std::abs(inTop.getCentreX() - top.getWidth() / 2), 1);
        EXPECT_EQ(notes->getY(), unplaced.y);
    }
    // The fixture owns the frame, while rack is a local that dies first, so the frame is taken out
    // before rack goes.
    rack.removeChildComponent(frame.get());
}

}  // namespace
