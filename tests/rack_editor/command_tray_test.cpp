// The command tray: buttons laid out from their pictures, clicks and descriptions, one open tray
// and one shown toggle button per process, the toggle button keeping off the jacks, and trays
// living in the rack's overlay.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_image_factory.h"
#include "rack_editor/widgets/command_tray.h"
#include "rack_editor/widgets/value_bubble.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::CommandTray;
using QuorvelanderGUI::CommandTrayButton;
using QuorvelanderGUI::test::BitmapsDir;

// Pictures only these tests use (the image cache is keyed by name, so the names are unique): a
// button with both pictures, one without "-off", one of the wrong size, a toggle pair of
// different sizes and one without "-down".
// The folder goes with the process: every run makes one of its own.
struct PictureFolder {
    juce::File dir;
    // The error_code overload reports a failed removal instead of throwing, which matters in a
    // destructor that runs while the process is ending.
    ~PictureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir.getFullPathName().toStdString(), ignored);
    }
};

juce::File TestPictureFolder() {
    // The lambda runs once, on the first call; later calls return the same folder. The static
    // object's destructor removes the folder at process exit.
    static const PictureFolder folder{[] {
        juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("qv-tray-test-" + juce::String(juce::Time::currentTimeMillis()));
        dir.createDirectory();
        // Sizes are in pixels of an "@2x" file, so they are halved in points: 50x50 becomes the
        // 25x25 that a tray button expects, and 64x32 becomes a 32x16 tab.
        const auto write = [&](const char* name, int w, int h) {
            juce::Image image(juce::Image::ARGB, w, h, true);
            image.clear(image.getBounds(), juce::Colours::white);
            juce::File file = dir.getChildFile(juce::String(name) + "@2x.png");
            // The stream closes when the lambda returns, so every picture is on disk before the
            // image factory looks for it.
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        };
        write("tray-test-a-on", 50, 50);
        write("tray-test-a-off", 50, 50);
        write("tray-test-b-on", 50, 50);
        write("tray-test-c-on", 50, 50);
        write("tray-test-c-off", 50, 50);
        // Each picture is wrong in one direction only: 30 points wide for "-on" and 30 points high
        // for "-off". This gives one report for the width and one for the height.
        write("tray-test-big-on", 60, 50);
        write("tray-test-big-off", 50, 60);
        // One point of height apart, 16 against 15, which is enough for the toggle button to
        // refuse the pair.
        write("tray-test-tab-up", 64, 32);
        write("tray-test-tab-down", 64, 30);
        write("tray-test-half-up", 64, 32);
        write("tray-test-ok-up", 64, 32);
        write("tray-test-ok-down", 64, 32);
        return dir;
    }()};
    return folder.dir;
}

// The image factory says what it could not find first; the tray's own line comes last.
bool EndsWith(const std::string& text, const std::string& end) {
    // The length test has to come first: with a shorter text the subtraction would wrap around and
    // compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds a single click without modifiers at a point in the component's own coordinates. The tests
// hand it straight to the mouse handlers, so no real pointer or window is involved.
juce::MouseEvent MouseAt(juce::Component& c, juce::Point<int> p) {
    const juce::Point<float> f = p.toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), f, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                            &c, juce::Time::getCurrentTime(), f, juce::Time::getCurrentTime(), 1, false);
}

// A frame stand-in: a component with a tray, as the panel frame holds one.
struct Frame : juce::Component {
    // The size is set before the tray is built on this frame. The expected rectangles in the tests
    // derive from it: the tray is centred across the width and ends at the bottom edge.
    explicit Frame(int w = 100, int h = 347) {
        setSize(w, h);
        tray = std::make_unique<CommandTray>(*this);
    }
    // Drops the tray in the destructor body, while the frame it refers to is still a complete
    // object.
    ~Frame() override { tray.reset(); }
    std::unique_ptr<CommandTray> tray;
};

// A jack stand-in: the toggle button keeps its top edge off it.
struct Protected : juce::Component, CommandTray::ProtectedComponent {};

class CommandTrayTest : public QuorvelanderGUI::test::RackEditorFixture {
protected:
    // Points the process-wide image path at the generated pictures. Tests that need the product's
    // pictures switch it again in their own body, and TearDown puts it back for other fixtures.
    void SetUp() override { kiv::ImageFactory::SetImagePath(TestPictureFolder().getFullPathName().toStdString()); }
    void TearDown() override {
        CommandTray::DismissActive(nullptr);
        kiv::ImageFactory::SetImagePath(BitmapsDir());
        RackEditorFixture::TearDown();
    }

    // Leaves the enabled callback and the closing flags at their defaults; tests that need them
    // set them on the returned info.
    static CommandTray::ButtonInfo Button(const std::string& image, std::string text = {},
                                          std::function<void(CommandTray&, juce::Rectangle<int>)> action = {}) {
        CommandTray::ButtonInfo info;
        info.image = image;
        info.text = std::move(text);
        info.action = std::move(action);
        return info;
    }

    // Waits for the tray's slide to reach its open or closed place.
    bool SettlesAt(CommandTray& tray, juce::Rectangle<int> bounds) {
        // The slide advances only while messages are handled, so the bounds are polled from a
        // pumped loop instead of being read once.
        return PumpUntil([&] { return tray.getBounds() == bounds; });
    }
};

TEST_F(CommandTrayTest, AButtonWithoutBothPicturesTakesNoRoom) {
    Frame frame;
    testsupport::StderrCapture capture;
    frame.tray->SetButtons({Button("tray-test-a"), Button("tray-test-b"), Button("tray-test-c")});
    // Only the end of the output is compared, because the image factory writes its own lines about
    // the missing file first.
    EXPECT_TRUE(EndsWith(capture.Text(), "CommandTray failed to load image tray-test-b-off\n")) << capture.Text();
    const auto& entries = frame.tray->GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rectangle, juce::Rectangle<int>(11, 12, 25, 25));
    // The third button moves up into the place of the dropped one. Rows are 28 points apart, a 25
    // point picture plus a gap of 3, so the second row starts at 12 + 28 = 40.
    EXPECT_EQ(entries[1].rectangle, juce::Rectangle<int>(11, 40, 25, 25));
    // The height is 12 + 2 * 28 + 11 = 79 and the width 11 + 25 + 11 = 47. Centring in 100 gives
    // 26.5, which becomes 26.
    EXPECT_EQ(frame.tray->GetOpenRectangle(), juce::Rectangle<int>(26, 347 - 79, 47, 79));
    // Closed means zero height at the frame's bottom edge with the same x and width. The tray
    // stays visible as a component, so its height is what tells open from closed.
    EXPECT_EQ(frame.tray->GetClosedRectangle(), juce::Rectangle<int>(26, 347, 47, 0));
    EXPECT_EQ(frame.tray->getParentComponent(), &frame);
    EXPECT_TRUE(frame.tray->isVisible());
    EXPECT_EQ(frame.tray->getHeight(), 0);
}

TEST_F(CommandTrayTest, PicturesOfTheWrongSizeAreReportedAndStillUsed) {
    Frame frame(101, 200);
    testsupport::StderrCapture capture;
    frame.tray->SetButtons({Button("tray-test-big")});
    EXPECT_EQ(capture.Text(),
              "CommandTray image tray-test-big-on has a width of 30.000000 instead of 25\n"
              "CommandTray image tray-test-big-off has a height of 30.000000 instead of 25\n");
    ASSERT_EQ(frame.tray->GetEntries().size(), 1u);
    // The layout keeps its fixed 25 point cells despite the larger pictures: 12 + 28 + 11 = 51.
    // With a width of 101 the centred x is exactly 27.
    EXPECT_EQ(frame.tray->GetOpenRectangle(), juce::Rectangle<int>(27, 200 - 51, 47, 51));
}

// The build's own tray and tab pictures are of the sizes the tray lays out.
TEST_F(CommandTrayTest, TheProductsTrayPicturesLoadWithoutComplaint) {
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    Frame frame;
    testsupport::StderrCapture capture;
    frame.tray->SetButtons({Button("menu-icon-remove"), Button("menu-icon-duplicate-with-inputs"),
                            Button("menu-icon-duplicate"), Button("menu-icon-sync"), Button("menu-icon-help")});
    for (const char* family : {"beige", "blue", "green", "grey", "red", "teal"}) {
        Frame other;
        other.tray->GetToggleButton().SetImageName(std::string("menu-arrow-") + family);
        // The pictures are loaded when the button is first shown, so without this call a missing
        // tab picture would go unnoticed.
        other.tray->GetToggleButton().FadeIn();
        EXPECT_TRUE(other.tray->GetToggleButton().IsButtonEnabled()) << family;
        EXPECT_TRUE(other.tray->GetToggleButton().IsShown()) << family;
    }
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(frame.tray->GetEntries().size(), 5u);
    EXPECT_EQ(frame.tray->GetOpenRectangle().getHeight(), 12 + 5 * 28 + 11);
}

TEST_F(CommandTrayTest, ClicksRunEnabledButtonsAndCloseTheTrayAsTheyAsk) {
    // The first three flags configure the button, the last three are the expected results. The
    // disabled row asks for both ways of closing, to show that neither takes effect when the
    // action does not run.
    struct Case {
        const char* label;
        bool enabled;
        bool closesTray;
        bool closesAtOnce;
        bool runs;
        bool staysOpen;
        bool keepsToggle;
    };
    const Case cases[] = {
        {"plain button", true, false, false, true, true, true},
        {"closes the tray", true, true, false, true, false, true},
        {"closes at once (the panel goes)", true, true, true, true, false, false},
        {"disabled", false, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Frame frame;
        std::vector<juce::Rectangle<int>> clicked;
        auto info = Button("tray-test-a", "Duplicate", [&](CommandTray& tray, juce::Rectangle<int> r) {
            EXPECT_EQ(&tray, frame.tray.get());
            clicked.push_back(r);
        });
        // The state is given as a callback; after Open, the entry's enabledNow holds its answer.
        info.enabled = [&] { return c.enabled; };
        info.closesTray = c.closesTray;
        info.closesAtOnce = c.closesAtOnce;
        // The button under test comes second, so its index is 1 and its rectangle is (11, 40, 25,
        // 25), which contains the click at (20, 50).
        frame.tray->SetButtons({Button("tray-test-c"), info});
        frame.tray->GetToggleButton().SetImageName("tray-test-ok");
        // The toggle button must be showing beforehand, otherwise its disappearance in the
        // closes-at-once row could not be seen.
        frame.tray->GetToggleButton().FadeIn();
        frame.tray->Open();
        ASSERT_EQ(CommandTray::GetOpenTray(), frame.tray.get());
        EXPECT_EQ(frame.tray->GetEntries()[1].enabledNow, c.enabled);
        frame.tray->mouseDown(MouseAt(*frame.tray, {20, 50}));
        EXPECT_EQ(clicked.size(), c.runs ? 1u : 0u);
        if (c.runs) { EXPECT_EQ(clicked[0], juce::Rectangle<int>(11, 40, 25, 25)); }
        EXPECT_EQ(frame.tray->GetHighlightedEntry(), c.runs ? 1 : -1);
        EXPECT_EQ(CommandTray::GetOpenTray() == frame.tray.get(), c.staysOpen);
        if (c.closesAtOnce && c.runs) { EXPECT_EQ(frame.tray->getHeight(), 0); }   // no slide
        EXPECT_EQ(CommandTrayButton::GetShownButton() == &frame.tray->GetToggleButton(), c.keepsToggle);
        // A click between the buttons does nothing.
        frame.tray->mouseDown(MouseAt(*frame.tray, {20, 38}));
        EXPECT_EQ(clicked.size(), c.runs ? 1u : 0u);
    }
}

TEST_F(CommandTrayTest, HoveringShowsTheDescriptionAlsoOfADisabledButton) {
    juce::Component rackArea;
    rackArea.setSize(600, 400);
    Frame frame;
    rackArea.addAndMakeVisible(frame);
    auto disabled = Button("tray-test-a", "Duplicate (with input connections)");
    disabled.enabled = [] { return false; };
    frame.tray->SetButtons({disabled, Button("tray-test-c")});
    frame.tray->Open();
    // Waits for the full height, so that the points used below lie inside the tray as a user would
    // see it.
    ASSERT_TRUE(SettlesAt(*frame.tray, frame.tray->GetOpenRectangle()));
    QuorvelanderGUI::ValueBubble& bubble = frame.tray->GetBubble();
    frame.tray->mouseMove(MouseAt(*frame.tray, {20, 20}));
    EXPECT_TRUE(bubble.isVisible());
    EXPECT_EQ(bubble.getParentComponent(), &frame);
    EXPECT_EQ(bubble.GetText(), "Duplicate (with input connections)");
    frame.tray->mouseMove(MouseAt(*frame.tray, {20, 50}));   // a button without a description
    EXPECT_FALSE(bubble.isVisible());
    // Shows the bubble again first, so that the following check really tests leaving the tray and
    // not a bubble that was already hidden.
    frame.tray->mouseMove(MouseAt(*frame.tray, {20, 20}));
    frame.tray->mouseExit(MouseAt(*frame.tray, {60, 20}));
    EXPECT_FALSE(bubble.isVisible());
    frame.tray->mouseDown(MouseAt(*frame.tray, {20, 20}));   // disabled: no highlight
    EXPECT_EQ(frame.tray->GetHighlightedEntry(), -1);
}

TEST_F(CommandTrayTest, OpeningASecondTrayClosesTheFirstWithItsSlide) {
    Frame a, b;
    a.tray->SetButtons({Button("tray-test-a")});
    b.tray->SetButtons({Button("tray-test-a"), Button("tray-test-c")});
    a.tray->Open();
    ASSERT_TRUE(SettlesAt(*a.tray, a.tray->GetOpenRectangle()));
    b.tray->Open();
    EXPECT_EQ(CommandTray::GetOpenTray(), b.tray.get());
    // Read without pumping messages in between: a tray closed at once would already have zero
    // height here.
    EXPECT_GT(a.tray->getHeight(), 0);   // still sliding closed
    EXPECT_TRUE(SettlesAt(*a.tray, a.tray->GetClosedRectangle()));
    EXPECT_TRUE(SettlesAt(*b.tray, b.tray->GetOpenRectangle()));
    b.tray->Open();   // already open: nothing
    EXPECT_EQ(CommandTray::GetOpenTray(), b.tray.get());
}

TEST_F(CommandTrayTest, DismissClosesTheOpenTrayOnlyForItsOwnWindowOrForNone) {
    // Neither window has a parent, so each is the top of its own component tree. The frame and
    // inWindow are siblings under the first one.
    juce::Component window, otherWindow, inWindow;
    window.setSize(800, 600);
    otherWindow.setSize(800, 600);
    Frame frame;
    window.addAndMakeVisible(frame);
    window.addAndMakeVisible(inWindow);
    frame.tray->SetButtons({Button("tray-test-a")});
    struct Case {
        const char* label;
        juce::Component* pressed;
        bool closes;
    };
    const Case cases[] = {
        {"press in another window", &otherWindow, false},
        {"press elsewhere in the same window", &inWindow, true},
        {"press with no component", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        frame.tray->Open();
        CommandTray::DismissActive(c.pressed);
        EXPECT_EQ(CommandTray::GetOpenTray() == nullptr, c.closes);
        if (c.closes) { EXPECT_EQ(frame.tray->getBounds(), frame.tray->GetClosedRectangle()); }   // at once
        // The press in the other window leaves the tray open, so it is closed here to let the next
        // row start from a closed tray.
        CommandTray::DismissActive(nullptr);
    }
}

TEST_F(CommandTrayTest, TheToggleButtonKeepsItsTopEdgeOffJacksButNotBelowTenPoints) {
    struct Case {
        const char* label;
        juce::Rectangle<int> child;
        bool isJack;
        juce::Rectangle<int> expected;   // tab 32 x 16 on a 100 x 100 frame: (34, 84, 32, 16) when free
        // The visible height minus the full 16: a jack ending at y = 88 leaves 12 points and gives
        // -4. The lowest possible value is -6, at the minimum height of 10.
        int offset;
    };
    // The corner row's jack spans x 20 to 34 and so overlaps the tab, which starts at 34, by a
    // single column; that is enough to push the top edge down to 86. The last row repeats the
    // geometry of the second with a plain component, so only the type makes the difference.
    const Case cases[] = {
        {"nothing below", {0, 0, 10, 10}, true, {34, 84, 32, 16}, 0},
        {"jack under the centre", {40, 80, 14, 8}, true, {34, 88, 32, 12}, -4},
        {"jack under the left corner", {20, 82, 15, 4}, true, {34, 86, 32, 14}, -2},
        {"jack reaching the bottom: stops at 10", {40, 70, 14, 30}, true, {34, 90, 32, 10}, -6},
        {"another kind of child is ignored", {40, 80, 14, 8}, false, {34, 84, 32, 16}, 0},
    };
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Frame frame(100, 100);
        std::unique_ptr<juce::Component> child =
            c.isJack ? std::unique_ptr<juce::Component>(new Protected) : std::make_unique<juce::Component>();
        // The child is placed and added before the button is shown, so the button already finds it
        // when it works out its top edge.
        child->setBounds(c.child);
        frame.addAndMakeVisible(*child);
        CommandTrayButton& toggle = frame.tray->GetToggleButton();
        toggle.SetImageName("menu-arrow-grey");
        toggle.FadeIn();
        EXPECT_EQ(toggle.getBounds(), c.expected);
        EXPECT_EQ(toggle.GetImageOffset(), c.offset);
        EXPECT_EQ(toggle.getParentComponent(), &frame);
        toggle.FadeOut();
    }
}

TEST_F(CommandTrayTest, AToggleButtonWithBadPicturesIsDisabledForGood) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"tray-test-none", "CommandTrayButton: couldn't load image tray-test-none-up:\n"},
        {"tray-test-half", "CommandTrayButton: couldn't load image tray-test-half-down:\n"},
        {"tray-test-tab", "CommandTrayButton: images tray-test-tab-up and tray-test-tab-down don't have the same size\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(100, 100);
        CommandTrayButton& toggle = frame.tray->GetToggleButton();
        toggle.SetImageName(c.name);
        // Capturing starts after the name is set, so the expected message has to come from FadeIn.
        testsupport::StderrCapture capture;
        toggle.FadeIn();
        toggle.FadeOut();
        // A second attempt must neither report again nor bring the button back; the count of
        // messages below relies on this call.
        toggle.FadeIn();
        const std::string text = capture.Text();
        EXPECT_TRUE(EndsWith(text, c.message)) << text;
        // Equal first and last positions mean a single mention. The check before it has already
        // ruled out that there is none.
        EXPECT_EQ(text.find("CommandTrayButton"), text.rfind("CommandTrayButton")) << text;   // once
        EXPECT_FALSE(toggle.IsButtonEnabled());
        EXPECT_FALSE(toggle.IsShown());
        EXPECT_EQ(CommandTrayButton::GetShownButton(), nullptr);
        // A disabled button paints nothing, so the rendered picture stays transparent.
        EXPECT_EQ(Render(toggle).getPixelAt(0, 0).getAlpha(), 0);
    }
}

TEST_F(CommandTrayTest, OneToggleButtonIsShownPerProcessAndTheClickOpensAndClosesItsTray) {
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    Frame a, b;
    for (Frame* f : {&a, &b}) {
        f->tray->SetButtons({Button("menu-icon-remove")});
        f->tray->GetToggleButton().SetImageName("menu-arrow-blue");
    }
    CommandTrayButton& ta = a.tray->GetToggleButton();
    CommandTrayButton& tb = b.tray->GetToggleButton();
    ta.FadeIn();
    EXPECT_EQ(CommandTrayButton::GetShownButton(), &ta);
    // The fade is gradual, so full opacity has to be waited for; the process slot checked above is
    // taken at once.
    EXPECT_TRUE(PumpUntil([&] { return ta.getAlpha() == 1.0f; }));
    tb.FadeIn();
    EXPECT_EQ(CommandTrayButton::GetShownButton(), &tb);
    // The first button gives up its shown state immediately, even though its fade to zero is only
    // awaited on the next step.
    EXPECT_FALSE(ta.IsShown());
    EXPECT_TRUE(PumpUntil([&] { return ta.getAlpha() == 0.0f && tb.getAlpha() == 1.0f; }));

    const juce::Image up = Render(tb);
    tb.mouseDown(MouseAt(tb, {5, 5}));
    EXPECT_EQ(CommandTray::GetOpenTray(), b.tray.get());
    EXPECT_NE(Render(tb).getPixelAt(16, 5), up.getPixelAt(16, 5));   // the "-down" picture
    // The same click handler closes the tray when it is open, so the second press undoes the
    // first. The slot is emptied at once, while the slide still has to settle.
    tb.mouseDown(MouseAt(tb, {5, 5}));
    EXPECT_EQ(CommandTray::GetOpenTray(), nullptr);
    EXPECT_TRUE(SettlesAt(*b.tray, b.tray->GetClosedRectangle()));
}

TEST_F(CommandTrayTest, DestroyingATrayEmptiesTheProcessSlotsItHeld) {
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    // Held on the heap so that the tray can be destroyed in the middle of the test, while both
    // process slots still point at it and its toggle button.
    auto frame = std::make_unique<Frame>();
    frame->tray->SetButtons({Button("menu-icon-remove")});
    frame->tray->GetToggleButton().SetImageName("menu-arrow-red");
    frame->tray->GetToggleButton().FadeIn();
    frame->tray->Open();
    frame.reset();
    EXPECT_EQ(CommandTray::GetOpenTray(), nullptr);
    EXPECT_EQ(CommandTrayButton::GetShownButton(), nullptr);
    // With the slots empty, a dismissal has to pass without touching the destroyed tray.
    CommandTray::DismissActive(nullptr);
}

// A tray in the rack's overlay is drawn above the neighbouring panels: it and its toggle button
// live there, at the frame's place.
TEST_F(CommandTrayTest, WithAHostTrayAndToggleLiveThereAtTheFramesPlace) {
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    juce::Component racks, overlay;
    racks.setSize(800, 800);
    overlay.setBounds(0, 0, 800, 800);
    Frame frame(120, 347);
    juce::Component rack;
    rack.setBounds(0, 140, 800, 347);
    racks.addAndMakeVisible(rack);
    rack.addAndMakeVisible(frame);
    // The frame sits at (200, 2) in a rack whose top is at 140, so its place in the overlay is
    // (200, 142). The overlay starts at the racks' origin and needs no further shift.
    frame.setTopLeftPosition(200, 2);
    racks.addAndMakeVisible(overlay);
    // The host is set before anything is shown, so the toggle button and the tray are expected in
    // the overlay from their first appearance.
    frame.tray->SetHost(&overlay);
    frame.tray->SetButtons({Button("menu-icon-remove"), Button("menu-icon-duplicate")});
    frame.tray->GetToggleButton().SetImageName("menu-arrow-teal");
    frame.tray->GetToggleButton().FadeIn();
    EXPECT_EQ(frame.tray->GetToggleButton().getParentComponent(), &overlay);
    EXPECT_EQ(frame.tray->GetToggleButton().getBounds(),
              frame.tray->GetToggleButton().GetFrameRectangle() + juce::Point<int>(200, 142));
    frame.tray->Open();
    EXPECT_EQ(frame.tray->getParentComponent(), &overlay);
    EXPECT_TRUE(SettlesAt(*frame.tray, frame.tray->GetOpenRectangle() + juce::Point<int>(200, 142)));
    // Behind its toggle button.
    EXPECT_LT(overlay.getIndexOfChildComponent(frame.tray.get()),
              overlay.getIndexOfChildComponent(&frame.tray->GetToggleButton()));
}

TEST_F(CommandTrayTest, TheOpenTrayPaintsItsRoundedColumnAndDimsDisabledButtons) {
    kiv::ImageFactory::SetImagePath(BitmapsDir());
    Frame frame;
    auto disabled = Button("menu-icon-duplicate");
    disabled.enabled = [] { return false; };
    frame.tray->SetButtons({Button("menu-icon-remove"), disabled});
    frame.tray->Open();
    ASSERT_TRUE(SettlesAt(*frame.tray, frame.tray->GetOpenRectangle()));
    const juce::Image shot = Render(*frame.tray);
    EXPECT_EQ(shot.getPixelAt(0, 0).getAlpha(), 0);   // rounded top corner
    EXPECT_EQ(shot.getPixelAt(23, shot.getHeight() - 1).getARGB(), CommandTray::kBackgroundArgb);   // square bottom
    EXPECT_EQ(shot.getPixelAt(1, shot.getHeight() - 1).getARGB(), CommandTray::kBackgroundArgb);
    // The brightest pixel of each button: the dimmed one is far darker.
    const auto brightest = [&](juce::Rectangle<int> r) {
        float best = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x) best = std::max(best, shot.getPixelAt(x, y).getBrightness());
        return best;
    };
    const float lit = brightest(frame.tray->GetEntries()[0].rectangle);
    const float dim = brightest(frame.tray->GetEntries()[1].rectangle);
    // Makes sure the enabled picture was really drawn before its brightness serves as the measure
    // for the dimmed one.
    EXPECT_GT(lit, 0.4f);
    EXPECT_LT(dim, lit * 0.6f);
}

}  // namespace
