// Keys and module panels in a scrolled rack view, with clicks and keys delivered through the
// window's peer as the window system's would be: a click on a control that takes no keys gives
// the keyboard to the rack view's viewport (its arrow keys scroll it), never to a panel field or
// to the button; Tab never walks into a panel from outside, Tab inside a panel moves only among
// fields in view, and Return after a click on a push button does not press it again.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/panel_focus_traverser.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/momentary_button.h"
#include "editor_session_fixture.h"
#include "synthetic_mouse.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// A page with two text fields, one above the other far apart, a gate button and a control that
// takes no keys (as a knob).
class FieldsPage : public ModuleGUI {
public:
    static constexpr int kWidth = 200, kHeight = 340;   // a full rack's height
    FieldsPage(ModuleGUIPanel* frame, Quorvelander::Module* voice, float* gate) : ModuleGUI(frame, voice) {
        setSize(kWidth, kHeight);
        for (auto* field : {&top, &bottom}) addAndMakeVisible(*field);
        top.setBounds(10, 40, 150, 24);
        bottom.setBounds(10, 290, 150, 24);
        button.SetValueWord(Word(gate));
        button.setBounds(10, 100, 20, 20);
        button.AdjustBounds();   // the frame that takes its clicks
        addAndMakeVisible(button);
        plain.setBounds(60, 100, 30, 30);
        addAndMakeVisible(plain);
    }
    int GetColourFamily() override { return kGrey; }

    juce::TextEditor top, bottom;
    MomentaryButton button;
    juce::Component plain;
};

// Counts the presses a button goes through.
struct Presses : juce::Button::Listener {
    void buttonClicked(juce::Button*) override {}
    void buttonStateChanged(juce::Button* b) override {
        if (b->getState() == juce::Button::buttonDown) ++count;
    }
    int count = 0;
};

class PanelKeysTest : public RackEditorFixture {
protected:
    void SetUp() override {
        RackEditorFixture::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "needs a display";
        // The window's own component takes the keys the others leave, as the editor's main
        // component does; the racks sit in a viewport that shows a part of them.
        root.setWantsKeyboardFocus(true);
        root.setBounds(0, 0, 600, 200);
        viewport.setBounds(0, 0, 600, 200);
        viewport.setViewedComponent(racks.get(), false);
        root.addAndMakeVisible(viewport);
        auto* frame = new ModuleGUIPanel(racks.get(), patch.Add("LFO"), [this](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<FieldsPage>(f, f->GetVoiceBeingBuilt(), &gate));
        });
        frame->FinishLoadingPages();
        ASSERT_TRUE(racks->AddToRack(frame, 1, 0, false));
        page = dynamic_cast<FieldsPage*>(frame->GetCurrentPage());
        ASSERT_NE(page, nullptr);
        root.addToDesktop(0);
        root.setVisible(true);
        ScrollTo(page->top);
        root.grabKeyboardFocus();
        ASSERT_TRUE(root.hasKeyboardFocus(false));
    }
    void TearDown() override {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        if (root.isOnDesktop()) root.removeFromDesktop();
        viewport.setViewedComponent(nullptr, false);
        racks.reset();
        RackEditorFixture::TearDown();
    }

    // The view shows the top of the component.
    void ScrollTo(juce::Component& c) {
        const auto at = racks->getLocalArea(&c, c.getLocalBounds()).getTopLeft();
        viewport.setViewPosition(0, std::max(0, at.y - 20));
    }
    void Key(const juce::KeyPress& key) { root.getPeer()->handleKeyPress(key); }
    void Click(juce::Component& c) {
        Mouse mouse(root);
        const juce::Point<float> centre = c.getLocalBounds().getCentre().toFloat();
        mouse.Press(c, centre);
        mouse.Release(c, centre);
    }
    static juce::Component* Focused() { return juce::Component::getCurrentlyFocusedComponent(); }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) page->button.Tick();
    }

    float gate = 0.0f;
    std::unique_ptr<RackSystem> racks = std::make_unique<RackSystem>(&patch.State(), 3, 800, &patch.Undo());
    juce::Component root;
    juce::Viewport viewport;
    FieldsPage* page = nullptr;
};

// A click on the gate button, or on a control that takes no keys, gives the keyboard to the
// viewport; Return and Space then press nothing, whether the button is in view or scrolled away.
TEST_F(PanelKeysTest, AClickOnAControlLeavesTheKeyboardWithTheWindow) {
    ASSERT_TRUE(IsWhollyInView(page->button));
    Presses presses;
    page->button.addListener(&presses);
    for (juce::Component* clicked : {static_cast<juce::Component*>(&page->button), &page->plain}) {
        Click(*clicked);
        EXPECT_EQ(Focused(), &viewport) << (clicked == &page->button ? "the button" : "the knob");
    }
    ASSERT_EQ(presses.count, 1);
    Ticks(MomentaryButton::kReleaseTicks);
    ASSERT_EQ(gate, 0.0f);

    for (bool inView : {true, false}) {
        if (!inView) ScrollTo(page->bottom);
        ASSERT_EQ(IsWhollyInView(page->button), inView);
        Key(juce::KeyPress(juce::KeyPress::returnKey));
        Key(juce::KeyPress(juce::KeyPress::spaceKey));
        EXPECT_EQ(presses.count, 1) << (inView ? "in view" : "scrolled away");
        EXPECT_EQ(gate, 0.0f);
    }
    page->button.removeListener(&presses);
}

// Tab from the window's component never lands in a panel; inside a panel it moves to the other
// field only while that field is in view.
TEST_F(PanelKeysTest, TabReachesOnlyFieldsInView) {
    for (int i = 0; i < 4; ++i) {
        Key(juce::KeyPress(juce::KeyPress::tabKey));
        EXPECT_FALSE(page->isParentOf(Focused())) << "Tab number " << i + 1;
    }

    Click(page->top);
    ASSERT_EQ(Focused(), &page->top) << "a click into a field gives it the keyboard";
    ASSERT_FALSE(IsWhollyInView(page->bottom));
    Key(juce::KeyPress(juce::KeyPress::tabKey));
    EXPECT_EQ(Focused(), &page->top) << "Tab went to the field out of view";

    // Both in view: Tab goes to the other field.
    root.setSize(600, 600);
    viewport.setBounds(0, 0, 600, 600);
    ScrollTo(page->top);
    ASSERT_TRUE(IsWhollyInView(page->bottom));
    Key(juce::KeyPress(juce::KeyPress::tabKey));
    EXPECT_EQ(Focused(), &page->bottom);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
