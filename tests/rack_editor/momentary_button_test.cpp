// Push buttons: stepping through a value list (wrap, reverse, the end of the list), gates that
// fall two ticks after release, image pairs, the frame that takes clicks, glide groups and
// linked pushes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor_fixture.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Plays mouse and key events straight into buttons and checks the float each one drives, the undo
// names and the reported events. Button() binds a new button to the fixture's `value`, as a gate
// or as a stepper. Press and Release call its mouse handlers directly, and a test stands in for
// the timer by calling Tick itself. The buttons of a test share `value`, so it must hold the
// wanted start before a press; glide groups and linked buttons need several values at once and
// bind floats of their own.
class MomentaryButtonTest : public RackEditorFixture {
protected:
    // A visible button (the framework only presses visible buttons) bound to `value`.
    std::unique_ptr<MomentaryButton> Button(const std::vector<float>& list, bool wrap = true, bool reverse = false) {
        // An empty list binds the word alone, which makes a gate; any other list makes a stepper
        // through its entries. Undo steps go to the fixture's patch unless a test sets another
        // manager.
        auto button = std::make_unique<MomentaryButton>();
        button->setVisible(true);
        button->SetUndoRedoManager(&patch.Undo());
        if (list.empty())
            button->SetValueWord(Word(&value));
        else
            button->SetValueList(Word(&value), list);
        button->SetStepMode(wrap, reverse);
        return button;
    }
    static void Press(MomentaryButton& button) { button.mouseDown(MouseAt(button, 5, 5)); }
    static void Release(MomentaryButton& button) { button.mouseUp(MouseAt(button, 5, 5)); }
    float value = 0.0f;
};

struct StepCase {
    std::vector<float> list;
    float start;
    bool wrap;
    bool reverse;
    float after;
};

TEST_F(MomentaryButtonTest, EachPressStepsThroughTheListAsOneButtonPush) {
    const StepCase cases[] = {
        {{0, 1, 2}, 0, true, false, 1},
        {{0, 1, 2}, 2, true, false, 0},     // wraps to the start
        {{0, 1, 2}, 2, false, false, 2},    // stays at the end
        {{0, 1, 2}, 0, true, true, 2},      // reverse wraps to the last entry
        {{0, 1, 2}, 0, false, true, 0},
        {{0, 1, 2}, 2, true, true, 1},
        {{0, 1, 2}, 7, true, false, 0},     // not in the list: the first entry with wrap
        {{0, 1, 2}, 7, false, false, 7},    // and stays without
        {{0, 1, 2}, 7, true, true, 2},
        {{0, 5, 10}, 5, true, false, 10},
        {{0, 5, 10}, 5, true, true, 0},
        {{3, 1, 3, 8}, 3, true, false, 1},  // the first match counts
        {{3, 1, 3, 8}, 3, true, true, 1},   // scanning from the end
    };
    // Two rows pin down which of two equal entries counts. In {3, 1, 3, 8} from 3, a forward press
    // takes index 0 and steps to the 1 at index 1; taking index 2 would give 8. A reverse press
    // scans from the end, takes index 2 and steps back to the same 1; taking index 0 would wrap to
    // 8.
    for (const StepCase& c : cases) {
        RackEditorPatch fresh;
        value = c.start;
        auto button = Button(c.list, c.wrap, c.reverse);
        // Replaces the manager Button() set, so each row starts with an empty undo list and can
        // expect exactly one name.
        button->SetUndoRedoManager(&fresh.Undo());
        EventRecorder recorder;
        recorder.Watch(*button);
        Press(*button);
        Release(*button);
        EXPECT_FLOAT_EQ(c.after, value) << "from " << c.start << " wrap " << c.wrap << " reverse " << c.reverse;
        EXPECT_EQ(std::vector<std::string>{"Button Push"}, fresh.UndoNames()) << "recorded even when nothing changed";
        // The three events come in this order even in rows that leave the value alone, such as 2
        // without wrap, so "changed" does not prove a different number.
        EXPECT_EQ((std::vector<std::string>{"begins", "changed", "ends"}), recorder.events);
    }
}

struct EndCase {
    std::vector<float> list;
    float value;
    bool wrap;
    bool reverse;
    bool atEnd;
};

// The end depends on the direction: without wrap, a forward button ends at its last entry and a
// reverse one at its first. The lists keep values and indices apart, so an answer based on the
// index fails here.
TEST_F(MomentaryButtonTest, TheEndOfTheListIsItsLastValueNotItsPosition) {
    const EndCase cases[] = {
        {{0, 1, 2}, 2, false, false, true},
        {{0, 1, 2}, 2, true, false, false},    // wrapping buttons have no end
        {{0, 5, 10}, 10, false, false, true},
        {{0, 5, 10}, 2, false, false, false},  // 2 is the last position, not the last value
        {{0, 5, 10}, 0, false, true, true},
        {{3, 5, 10}, 0, false, true, false},   // 0 is the first position, not the first value
        {{3, 5, 10}, 3, false, true, true},
    };
    for (const EndCase& c : cases) {
        value = c.value;
        auto button = Button(c.list, c.wrap, c.reverse);
        EXPECT_EQ(c.atEnd, button->IsAtEnd()) << c.value << " reverse " << c.reverse;
    }
}

TEST_F(MomentaryButtonTest, AButtonAtTheEndOfItsListIsDrawnDimmed) {
    auto button = Button({0, 5, 10}, false);
    value = 5.0f;
    const juce::Colour normal = Render(*button, 2.0f).getPixelAt(20, 20);
    value = 2.0f;
    EXPECT_EQ(normal, Render(*button, 2.0f).getPixelAt(20, 20)) << "a value that is only the end's position";
    value = 10.0f;
    const juce::Colour atEnd = Render(*button, 2.0f).getPixelAt(20, 20);
    EXPECT_LT(atEnd.getBrightness(), normal.getBrightness() * 0.6f);
    value = 5.0f;
    // The value is back in the middle of the list, so the dimming now comes from the flag alone,
    // and it must look exactly like the end of the list.
    button->SetDimmed(true);
    EXPECT_EQ(atEnd, Render(*button, 2.0f).getPixelAt(20, 20));
}

TEST_F(MomentaryButtonTest, AGateHoldsTenWhilePressedAndFallsTwoTicksAfterRelease) {
    auto button = Button({});
    ASSERT_TRUE(button->IsGate());
    EventRecorder recorder;
    recorder.Watch(*button);
    Press(*button);
    EXPECT_FLOAT_EQ(10.0f, value);
    // Three ticks, one more than the fall takes after a release, show that the countdown does not
    // run while the button is down.
    button->Tick();
    button->Tick();
    button->Tick();
    EXPECT_FLOAT_EQ(10.0f, value) << "held while pressed";
    // After a release the gate holds through one tick and falls on the second.
    const auto releaseAndFall = [&] {
        Release(*button);
        EXPECT_FLOAT_EQ(10.0f, value);
        button->Tick();
        EXPECT_FLOAT_EQ(10.0f, value);
        button->Tick();
        EXPECT_FLOAT_EQ(0.0f, value);
    };
    releaseAndFall();
    // One event for the rise to 10 and one for the fall to 0. Unlike a stepper's push, a gate
    // sends no "begins" or "ends".
    EXPECT_EQ((std::vector<std::string>{"changed", "changed"}), recorder.events);
    Press(*button);   // a click shorter than a tick
    releaseAndFall();
    EXPECT_TRUE(patch.UndoNames().empty()) << "a gate records no undo step";
}

// Return on a button the window never paints (scrolled away, or in a closed editor) gives the
// shortest click's gate and one step of a list, not a press held until the next paint.
TEST_F(MomentaryButtonTest, ReturnPressesAsTheShortestClickWithoutAPaint) {
    auto gate = Button({});
    // The key counts as press and release in one: the button is not left down, so the fall starts
    // at once and two ticks bring 10 back to 0.
    ASSERT_TRUE(gate->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FLOAT_EQ(10.0f, value);
    EXPECT_NE(gate->getState(), juce::Button::buttonDown);
    gate->Tick();
    EXPECT_FLOAT_EQ(10.0f, value);
    gate->Tick();
    EXPECT_FLOAT_EQ(0.0f, value) << "the gate waits for a paint";
    EXPECT_TRUE(patch.UndoNames().empty());
    EXPECT_FALSE(gate->keyPressed(juce::KeyPress('a'))) << "other keys go on to the window";

    value = 0.0f;
    auto stepper = Button({0, 1, 2});
    ASSERT_TRUE(stepper->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FLOAT_EQ(1.0f, value);
    EXPECT_EQ(std::vector<std::string>{"Button Push"}, patch.UndoNames());
}

TEST_F(MomentaryButtonTest, APressLooksPressedForFourTicks) {
    auto button = Button({0, 1});
    Press(*button);
    Release(*button);
    for (int tick = 1; tick <= MomentaryButton::kLitTicks; ++tick) {
        EXPECT_TRUE(button->IsLit()) << "before tick " << tick;
        button->Tick();
    }
    EXPECT_FALSE(button->IsLit());
}

TEST_F(MomentaryButtonTest, AnImagePairSizesTheButtonAndOnlyItsFrameTakesClicks) {
    const juce::Image up = LoadImage("sketch-push-button-blue-modern-up");
    ASSERT_TRUE(up.isValid());
    auto button = Button({0, 1});
    button->SetImage("sketch-push-button-blue-modern", 12, 12, 16, 16);
    ASSERT_TRUE(button->HasImages());
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 16, 16), button->getBounds());
    button->setBounds(100, 100, 16, 16);
    // Grows the button from the 16 by 16 frame to the full picture, at half its pixel size, and
    // moves it by the frame's offset so that the frame stays where the button was: 100 - 12 = 88.
    button->AdjustBounds();
    EXPECT_EQ(juce::Rectangle<int>(88, 88, up.getWidth() / 2, up.getHeight() / 2), button->getBounds());
    EXPECT_EQ(juce::Rectangle<int>(12, 12, 16, 16), button->GetRecordedFrame());
    // Hits are in the button's own coordinates. The frame covers 12 to 27 both ways, so (5, 5)
    // lies before it, (20, 20) inside, and (30, 20) is past its right edge though its y fits.
    EXPECT_FALSE(button->hitTest(5, 5));
    EXPECT_TRUE(button->hitTest(20, 20));
    EXPECT_FALSE(button->hitTest(30, 20));
}

TEST_F(MomentaryButtonTest, AMissingOrUnequalImageIsReportedAndTheButtonDrawsCircles) {
    PrivateBitmaps bitmaps;
    bitmaps.Write("button-test-lonely-up", 20);
    bitmaps.Write("button-test-uneven-up", 20);
    bitmaps.Write("button-test-uneven-down", 22);
    struct Case {
        const char* name;
        std::string printed;
    };
    const Case cases[] = {
        {"button-test-lonely", "MomentaryButton::SetImage: failed to load button-test-lonely-down\n"},
        {"button-test-absent", "MomentaryButton::SetImage: failed to load button-test-absent-up\n"
                               "MomentaryButton::SetImage: failed to load button-test-absent-down\n"},
        {"button-test-uneven",
         "MomentaryButton::SetImage: button-test-uneven-up and button-test-uneven-down don't have the same size.\n"},
    };
    for (const Case& c : cases) {
        auto button = Button({0, 1});
        ::testing::internal::CaptureStderr();
        // Width 0 is below 1, so the button keeps its 20, while the height of 14 is taken although
        // no image pair loads.
        button->SetImage(c.name, 0, 0, 0, 14);
        std::string printed = ::testing::internal::GetCapturedStderr();
        // The image factory has its own line for a file it cannot find.
        std::string ours;
        for (const juce::String& line : juce::StringArray::fromLines(printed))
            if (line.startsWith("MomentaryButton::")) ours += line.toStdString() + "\n";
        EXPECT_EQ(c.printed, ours) << c.name;
        EXPECT_FALSE(button->HasImages());
        EXPECT_EQ(juce::Rectangle<int>(0, 0, 20, 14), button->getBounds()) << "width below 1 keeps the width";
        EXPECT_GT(Render(*button, 2.0f).getPixelAt(20, 20).getAlpha(), 0) << "drawn as circles";
    }
}

TEST_F(MomentaryButtonTest, ASlidingPressMovesTheGateAcrossTheGlideGroup) {
    juce::Component keyboard;
    keyboard.setSize(100, 20);
    float values[3] = {0, 0, 0};
    std::vector<std::unique_ptr<MomentaryButton>> keys;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(std::make_unique<MomentaryButton>());
        keys.back()->SetValueWord(Word(&values[i]));
        keys.back()->setBounds(i * 20, 0, 20, 20);
        keyboard.addAndMakeVisible(*keys.back());
    }
    const std::vector<MomentaryButton*> group = {keys[0].get(), keys[1].get(), keys[2].get()};
    for (auto& key : keys) key->SetGlideGroup(group);
    MomentaryButton& first = *keys[0];
    first.mouseDown(MouseAt(first, 5, 5));
    EXPECT_FLOAT_EQ(10.0f, values[0]);
    // The framework keeps sending a drag to the component that took the press, so the whole
    // gesture goes to the first key, in that key's coordinates. The keys are 20 wide, which puts x
    // 45 on the third one, covering 40 to 59.
    first.mouseDrag(MouseAt(first, 45, 5));   // over the third key
    EXPECT_FLOAT_EQ(10.0f, values[2]);
    EXPECT_EQ(juce::Button::buttonNormal, first.getState());
    EXPECT_FLOAT_EQ(0.0f, values[1]) << "skipped keys are not played";
    first.mouseDrag(MouseAt(first, 47, 25));   // off every key: the last one holds
    EXPECT_EQ(juce::Button::buttonDown, keys[2]->getState());
    first.mouseUp(MouseAt(first, 47, 25));
    EXPECT_EQ(juce::Button::buttonNormal, keys[2]->getState());
    // Two ticks let a released gate fall. The first key was let go when the press slid on, the
    // third at the mouse release, so both are back at 0 after this.
    for (auto& key : keys) {
        key->Tick();
        key->Tick();
    }
    for (const float v : values) EXPECT_FLOAT_EQ(0.0f, v);
}

// A page whose Alt key is held and whose only linked control is the twin.
class AltPage : public MMPCSource {
public:
    bool IsLinkedChangeRequested() override { return true; }
    std::vector<MMPCControl*> GetLinkedControls(MMPCControl*) override { return {twin}; }
    MMPCControl* twin = nullptr;
};

TEST_F(MomentaryButtonTest, AnAltPushGivesTheLinkedButtonsTheSameValue) {
    float twinValue = 5.0f;
    MomentaryButton twin;
    twin.SetValueList(Word(&twinValue), {0, 5, 10});
    AltPage page;
    page.twin = &twin;
    value = 0.0f;
    auto button = Button({0, 5, 10});
    button->SetMMPCSource(&page);
    // The twin starts at 5, so this press tells copying from stepping: the button goes from 0 to 5
    // and the twin must get that 5, where a step of its own would have taken it to 10.
    Press(*button);
    EXPECT_FLOAT_EQ(5.0f, value);
    EXPECT_FLOAT_EQ(5.0f, twinValue) << "the same value, not one step";
    Press(*button);
    EXPECT_FLOAT_EQ(10.0f, twinValue);
    EXPECT_TRUE(twin.IsLit()) << "a linked press above 0 lights the twin";
    EXPECT_EQ((std::vector<std::string>{"Button Push", "Button Push"}), patch.UndoNames());
    // With no word bound there is nothing to store: setting 3 is ignored and reading gives 0.
    MomentaryButton unbound;
    unbound.MMPCSetValue(3.0);
    EXPECT_DOUBLE_EQ(0.0, unbound.MMPCGetValue());
}

}  // namespace
}  // namespace QuorvelanderGUI::test
