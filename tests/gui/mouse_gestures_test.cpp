// Ending the gestures held in a window that goes: the component a press holds gets its release,
// away from every component, so drags end and nothing acts on the release; a gesture held in
// another window goes on; and the next press goes where it is aimed. The editor root ends them
// as it closes, and as a framework window it stands in is hidden (the standalone program's,
// minimised).
#include <gtest/gtest.h>

#include "gui/kiv_gui_imp.h"
#include "gui/kiv_mouse_gestures.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Counts what the mouse does to it.
struct Recorder : juce::Component {
    int downs = 0, drags = 0, ups = 0;
    bool upInside = false;     // the last release was over it
    bool goingAtUp = false;    // gui::WindowGoing() during the last release
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseDrag(const juce::MouseEvent&) override { ++drags; }
    void mouseUp(const juce::MouseEvent& e) override {
        ++ups;
        upInside = getLocalBounds().toFloat().contains(e.position);
        goingAtUp = gui::WindowGoing();
    }
};

// Acts when the button comes up over it, as the scripts' buttons and a cable over a jack do.
struct ActsOnRelease : juce::Component {
    int acts = 0;
    void mouseUp(const juce::MouseEvent& e) override {
        if (getLocalBounds().toFloat().contains(e.position)) ++acts;
    }
};

// A window with a component that tracks drags and one that acts on release.
struct Window : juce::Component {
    Recorder recorder;
    ActsOnRelease button;
    Window() {
        setSize(200, 100);
        recorder.setBounds(10, 10, 80, 80);
        button.setBounds(110, 10, 80, 80);
        addAndMakeVisible(recorder);
        addAndMakeVisible(button);
    }
    // A user's press and drag inside the component, through the window's peer.
    void PressAndDrag(juce::Component& c) {
        const auto at = getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        Send(at, juce::ModifierKeys::leftButtonModifier);
        Send(at + juce::Point<float>(3.0f, 3.0f), juce::ModifierKeys::leftButtonModifier);
    }
    void Release() {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        Send({5.0f, 5.0f}, 0);
    }
    void Send(juce::Point<float> at, int buttons) {
        time += 1000;
        getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(buttons),
                                    juce::MouseInputSource::defaultPressure, 0.0f, time);
    }
    juce::int64 time = juce::Time::currentTimeMillis();
};

class MouseGesturesTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
        int x = 40;
        for (Window* w : {&going_, &staying_}) {
            w->addToDesktop(0);
            w->setTopLeftPosition(x, 40);
            w->setVisible(true);
            x += 300;
        }
    }
    void TearDown() override {
        for (Window* w : {&going_, &staying_})
            if (w->isOnDesktop()) w->removeFromDesktop();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        ScriptedGuiFixture::TearDown();
    }
    static bool Dragging() { return juce::Desktop::getInstance().getMainMouseSource().isDragging(); }

    Window going_, staying_;
};

// The press held on the going window's drag component or its button ends there without acting;
// one held on the other window is left alone.
TEST_F(MouseGesturesTest, OnlyTheGoingWindowsGestureEndsAndNothingActsOnItsRelease) {
    struct Case {
        const char* what;
        Window* window;
        bool onButton;
        int ended;
    };
    const Case cases[] = {
        {"a drag in the going window", &going_, false, 1},
        {"a button held in the going window", &going_, true, 1},
        {"a drag in another window", &staying_, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder& recorder = c.window->recorder;
        const int ups = recorder.ups;
        const int acts = c.window->button.acts;
        c.window->PressAndDrag(c.onButton ? static_cast<juce::Component&>(c.window->button) : recorder);
        ASSERT_TRUE(Dragging());
        if (!c.onButton) ASSERT_GT(recorder.drags, 0);

        EXPECT_EQ(gui::EndMouseGesturesWithin(going_), c.ended);
        EXPECT_FALSE(gui::WindowGoing());
        EXPECT_EQ(Dragging(), c.ended == 0);
        if (c.ended == 0) {
            EXPECT_EQ(recorder.ups, ups) << "a gesture of another window was ended";
            EXPECT_TRUE(juce::ModifierKeys::currentModifiers.isLeftButtonDown());
            c.window->Release();
            EXPECT_EQ(recorder.ups, ups + 1);
            EXPECT_FALSE(recorder.goingAtUp);
            continue;
        }
        EXPECT_FALSE(juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());
        EXPECT_EQ(c.window->button.acts, acts) << "the release acted";
        if (!c.onButton) {
            EXPECT_EQ(recorder.ups, ups + 1);
            EXPECT_FALSE(recorder.upInside) << "the release came over the component";
            EXPECT_TRUE(recorder.goingAtUp);
        }
    }
}

// After the end, the next press in the other window goes there, not to the component that held
// the ended gesture; and with nothing held there is nothing to end.
TEST_F(MouseGesturesTest, TheNextPressGoesWhereItIsAimed) {
    going_.PressAndDrag(going_.recorder);
    ASSERT_EQ(gui::EndMouseGesturesWithin(going_), 1);
    const int goingDrags = going_.recorder.drags;

    staying_.PressAndDrag(staying_.recorder);
    EXPECT_EQ(staying_.recorder.downs, 1);
    EXPECT_GT(staying_.recorder.drags, 0);
    EXPECT_EQ(going_.recorder.drags, goingDrags) << "the press went on the ended drag";
    staying_.Release();
    EXPECT_EQ(staying_.recorder.ups, 1);
    EXPECT_EQ(gui::EndMouseGesturesWithin(going_), 0);
    EXPECT_EQ(gui::EndMouseGesturesWithin(staying_), 0);
}

// The editor root in a framework window of this process, as the standalone program shows it: a
// press held in the editor ends as that window is hidden (minimised), and as the root closes.
TEST_F(MouseGesturesTest, TheEditorsGestureEndsAsItsParentWindowHidesOrTheEditorCloses) {
    ASSERT_EQ("", Run("package.preload.app = function() end"));
    for (const bool hideParent : {true, false}) {
        SCOPED_TRACE(hideParent ? "the parent window hidden" : "the editor closed");
        staying_.setVisible(true);
        KivGUIImp* root = KivGUIImp::Create(nullptr, nullptr, L_, lock_, 150, 80, 1.0f,
                                            staying_.getPeer()->getNativeHandle());
        ASSERT_NE(root, nullptr);
        juce::ComponentPeer* peer = root->Wrapper()->getPeer();
        ASSERT_NE(peer, nullptr);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {20.0f, 20.0f},
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
        ASSERT_TRUE(Dragging());
        ASSERT_EQ(juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), root->MainComponent());

        if (hideParent)
            staying_.setVisible(false);
        else
            KivGUIImp::CloseSafely(root);
        EXPECT_FALSE(Dragging());
        EXPECT_FALSE(juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());

        KivGUIImp::CloseSafely(root);
        DeleteGUIImpSafely(root);
        PumpPending();
    }
}

}  // namespace
}  // namespace kiv::test
