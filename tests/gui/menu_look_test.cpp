// The popup-menu look drawn off-screen, the item sizes it asks for, the placement scale of a
// component, and the right-click menu of native components.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "gui/kiv_context_menu_look.h"
#include "gui/kiv_menu_items.h"
#include "gui/kiv_simple_context_menu.h"

namespace kiv::ui {
namespace {

// The framework is started once for the whole suite and shut down after its last test, so the
// looks, images and components here must be local to a test: one kept in a static would outlive
// the framework.
class MenuLookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    // Draws one item on a fully transparent image, so an alpha above 0 in the result marks a pixel
    // that the look painted. Tick, submenu arrow, shortcut, icon and the per-item text colour are
    // left off.
    juce::Image DrawItem(ContextMenuLook& look, int width, int height, bool separator, bool active, bool highlighted,
                         const juce::String& text = "Mmmm") {
        juce::Image image(juce::Image::ARGB, width, height, true);
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, {0, 0, width, height}, separator, active, highlighted, false, false, text, {},
                               nullptr, nullptr);
        return image;
    }
    // Gives the strongest alpha in the area, whose right and bottom edges are exclusive. Zero
    // therefore proves that nothing was drawn there, which a sample of single pixels could not.
    static int MaxAlpha(const juce::Image& image, juce::Rectangle<int> area) {
        int alpha = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) alpha = std::max<int>(alpha, image.getPixelAt(x, y).getAlpha());
        return alpha;
    }
};

TEST_F(MenuLookTest, ItemsShrinkTheFontOnlyWhenItDoesNotFitAndAskForCompactHeights) {
    struct Case {
        float fontHeight;
        int itemHeight;
        float drawnHeight;
        int idealHeight;
    };
    // The numbers follow a ratio of 1.3 between item and font height. A 17 pixel item has room for
    // 17 / 1.3 = 13.08, so font 12 stays and font 20 shrinks; a 40 pixel item does not enlarge
    // font 13. The ideal height goes the other way with a floor of 17: font 20 asks for 26, while
    // font 12 would need only 15.6 and gets 17.
    const Case cases[] = {{12.0f, 17, 12.0f, 17}, {12.0f, 12, 9.2307692f, 17}, {20.0f, 17, 13.076923f, 26},
                          {13.0f, 40, 13.0f, 17}};
    for (const Case& c : cases) {
        ContextMenuLook look;
        look.SetFont(juce::Font(c.fontHeight));
        EXPECT_NEAR(c.drawnHeight, look.FontForItemHeight(c.itemHeight).getHeight(), 1e-4) << c.fontHeight;
        int w = 0, h = 0;
        // The -1 gives no standard item height, so the height has to come from the font.
        look.getIdealPopupMenuItemSize("Item", false, -1, w, h);
        EXPECT_EQ(c.idealHeight, h) << c.fontHeight;
    }
    ContextMenuLook wide;
    wide.SetMinimumItemWidth(300);
    int w = 0, h = 0;
    wide.getIdealPopupMenuItemSize("x", false, -1, w, h);
    EXPECT_EQ(300, w);
    // The minimum width holds for separators too, but their height is a fixed 10, below the floor
    // of 17 that text items have.
    wide.getIdealPopupMenuItemSize("x", true, -1, w, h);
    EXPECT_EQ(300, w);
    EXPECT_EQ(10, h);
}

TEST_F(MenuLookTest, ASeparatorIsADarkRowAboveALightRowAtTheMiddle) {
    ContextMenuLook look;
    const juce::Image image = DrawItem(look, 40, 10, true, true, false);
    EXPECT_EQ(juce::Colour(0x33000000), image.getPixelAt(20, 4));
    EXPECT_EQ(0x66, image.getPixelAt(20, 5).getAlpha());
    EXPECT_EQ(0xff, image.getPixelAt(20, 5).getRed());
    // Rows 3 and 6 touch the two drawn rows 4 and 5, so their being empty shows that each line is
    // one pixel thick.
    for (int row : {0, 3, 6, 9}) EXPECT_EQ(0, MaxAlpha(image, {0, row, 40, 1})) << row;
    EXPECT_EQ(0, MaxAlpha(image, {0, 0, 5, 10}));   // inset 5 on the left
}

TEST_F(MenuLookTest, InactiveItemsDrawTheirTextFaintlyButKeepAFullHighlight) {
    struct Case {
        bool active;
        bool highlighted;
        int minTextAlpha;
        int maxTextAlpha;
    };
    // The strongest pixel is compared within a range because smoothed glyph edges vary. The upper
    // limit of 77 is 30% of 255, rounded up; the lower limit of 1 makes sure that inactive text is
    // still drawn at all.
    const Case cases[] = {{true, false, 200, 255}, {false, false, 1, 77}};
    for (const Case& c : cases) {
        ContextMenuLook look;
        look.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
        const juce::Image image = DrawItem(look, 120, 17, false, c.active, c.highlighted);
        const int alpha = MaxAlpha(image, {20, 0, 100, 17});
        EXPECT_GE(alpha, c.minTextAlpha) << c.active;
        EXPECT_LE(alpha, c.maxTextAlpha) << c.active;
    }
    ContextMenuLook look;
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3d78ac));
    // With an empty text, the highlight is all that can be painted, and the item is inactive to
    // show that its fill is not faded with the text.
    const juce::Image image = DrawItem(look, 120, 17, false, false, true, "");
    // Columns 2 and 117 of the 120 are the outermost filled ones with an inset of 2 on both sides;
    // column 1 is still clear.
    EXPECT_EQ(juce::Colour(0xff3d78ac), image.getPixelAt(2, 8));
    EXPECT_EQ(juce::Colour(0xff3d78ac), image.getPixelAt(117, 8));
    EXPECT_EQ(0, image.getPixelAt(1, 8).getAlpha());
}

TEST_F(MenuLookTest, ThePanelIsARoundedFillWithAnOutlineAndTheShadowIsAWindowFlag) {
    ContextMenuLook look;
    look.SetBackgroundColour(juce::Colour(0xff3b3d3e));
    juce::Image image(juce::Image::ARGB, 60, 40, true);
    {
        // The inner scope ends the drawing context before the pixels are read.
        juce::Graphics g(image);
        look.drawPopupMenuBackground(g, 60, 40);
    }
    EXPECT_EQ(juce::Colour(0xff3b3d3e), image.getPixelAt(30, 20));
    EXPECT_EQ(0, image.getPixelAt(0, 0).getAlpha());
    // The fill has a red of only 0x3b, so a value above 0x60 on the top edge must come from the
    // outline.
    EXPECT_GT(image.getPixelAt(30, 0).getRed(), 0x60);   // the grey outline
    EXPECT_EQ(juce::ComponentPeer::windowHasDropShadow, look.getMenuWindowFlags());
    look.SetDropShadow(false);
    EXPECT_EQ(0, look.getMenuWindowFlags());
}

TEST_F(MenuLookTest, APlacementPointFollowsTheScaleOfTheComponentAndItsParents) {
    juce::Component parent, child;
    parent.setBounds(0, 0, 400, 400);
    parent.addAndMakeVisible(child);
    child.setBounds(0, 0, 100, 100);
    struct Case {
        float childScale;
        float parentScale;
        float total;
        juce::Point<int> at;
    };
    // The scales multiply: 2.0 in a parent of 1.5 gives 3.0, which takes the point (10, 20) to
    // (30, 60). Both components sit at the origin, so no offset enters the result.
    const Case cases[] = {{1.0f, 1.0f, 1.0f, {10, 20}}, {2.0f, 1.0f, 2.0f, {20, 40}}, {2.0f, 1.5f, 3.0f, {30, 60}}};
    for (const Case& c : cases) {
        // setTransform replaces the previous transform, so the scales of one case do not build up
        // on those of the case before.
        child.setTransform(juce::AffineTransform::scale(c.childScale));
        parent.setTransform(juce::AffineTransform::scale(c.parentScale));
        EXPECT_FLOAT_EQ(c.total, GetComponentTotalScale(&child));
        EXPECT_EQ(c.at, ComponentScreenPoint(child, 10, 20));
    }
    EXPECT_FLOAT_EQ(1.0f, GetComponentTotalScale(nullptr));
}

TEST_F(MenuLookTest, ARightClickMenuNumbersItsEntriesAcrossSectionsAndRunsTheChosenOne) {
    juce::Component knob;
    SimpleComponentContextMenu menu(knob);
    std::vector<std::string> ran;
    auto entry = [&ran](const char* text, bool enabled) {
        return ContextMenuEntry{text, [&ran, text] { ran.push_back(text); }, [enabled] { return enabled; }, {}};
    };
    menu.AddMenuItems({entry("a1", true), entry("a2", false)});
    // b2 has neither an action nor an enabled check: without the check it counts as enabled, and
    // its last function ticks it.
    menu.AddMenuItems({entry("b1", true), ContextMenuEntry{"b2", {}, {}, [] { return true; }}});

    std::vector<std::string> kinds;
    const juce::PopupMenu built = menu.BuildMenu();
    for (juce::PopupMenu::MenuItemIterator it(built); it.next();) {
        const auto& item = it.getItem();
        // A separator is recognised by its component type. It takes no number, whereas the
        // disabled a2 keeps its own, so b1 after the separator is 3.
        if (dynamic_cast<CustomSeparatorItemComponent*>(item.customComponent.get()) != nullptr) kinds.push_back("sep");
        else kinds.push_back(item.text.toStdString() + "=" + std::to_string(item.itemID) + (item.isEnabled ? "" : " off") +
                             (item.isTicked ? " ticked" : ""));
    }
    EXPECT_EQ((std::vector<std::string>{"a1=1", "a2=2 off", "sep", "b1=3", "b2=4 ticked"}), kinds);

    struct Case {
        int chosen;
        std::vector<std::string> ran;
    };
    // Choice 3 passes the two entries of the first section and runs the first of the second. A 0
    // is what a menu returns when dismissed, 4 has no action to call, and 9 lies past the last
    // entry; these three must run nothing.
    const Case cases[] = {{3, {"b1"}}, {1, {"a1"}}, {0, {}}, {4, {}}, {9, {}}};
    for (const Case& c : cases) {
        ran.clear();
        SimpleComponentContextMenu::RunChosen(menu.Sections(), c.chosen);
        EXPECT_EQ(c.ran, ran) << c.chosen;
    }
}

}  // namespace
}  // namespace kiv::ui

namespace kiv::ui {
namespace {

// The current look goes with the framework, not at static destruction (a plug-in's unloading).
TEST(SharedMenuLook, IsReleasedWhenTheFrameworkShutsDown) {
    // A weak pointer sees whether the look still exists without keeping it alive itself.
    std::weak_ptr<ContextMenuLook> watch;
    {
        // Declared first in the scope, the framework is destroyed last, after the menu has given
        // up its share.
        juce::ScopedJuceInitialiser_GUI framework;
        auto look = std::make_shared<ContextMenuLook>();
        watch = look;
        SetSharedMenuLook(look);
        QuorvelanderGUI::StyledPopupMenu menu;   // takes a share while it exists
        // Without this reset the test's own share would keep the look alive and hide whether the
        // shared slot holds one.
        look.reset();
        EXPECT_EQ(watch.lock(), GetSharedMenuLook());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(nullptr, GetSharedMenuLook());
}

// The maker is a plain function without captures, so its count lives outside it; the test sets it
// to 0 before use.
int gLooksMade = 0;
std::shared_ptr<ContextMenuLook> MakeCountedLook() {
    ++gLooksMade;
    auto look = std::make_shared<ContextMenuLook>();
    // The radius of 9 is a mark by which the test knows a look from this maker.
    look->SetCornerRadius(9.0f);
    return look;
}

// The look is made when the first styled menu needs it, once for every menu after that, never
// over a look set by hand, and again after a framework shut-down let the last one go.
TEST(SharedMenuLook, TheMakerMakesItForTheFirstMenuThatNeedsIt) {
    gLooksMade = 0;
    SetSharedMenuLookMaker(MakeCountedLook);
    std::weak_ptr<ContextMenuLook> watch;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        EXPECT_EQ(gLooksMade, 0) << "installing the maker makes nothing";
        QuorvelanderGUI::StyledPopupMenu first, second;
        EXPECT_EQ(gLooksMade, 1);
        const std::shared_ptr<ContextMenuLook> look = GetSharedMenuLook();
        ASSERT_NE(nullptr, look);
        EXPECT_EQ(look->GetCornerRadius(), 9.0f);
        watch = look;

        // A look set by hand takes the slot from the made one, which then lives on only through
        // the menus and the local pointer, all gone at the end of this scope.
        auto byHand = std::make_shared<ContextMenuLook>();
        SetSharedMenuLook(byHand);
        EXPECT_EQ(byHand, GetSharedMenuLook());
        EXPECT_EQ(gLooksMade, 1);
    }
    EXPECT_TRUE(watch.expired()) << "the menus and the slot let go of the made look";
    {
        juce::ScopedJuceInitialiser_GUI framework;
        QuorvelanderGUI::StyledPopupMenu menu;
        EXPECT_EQ(gLooksMade, 2) << "a fresh look after the shut-down";
    }
    // The maker survives a framework shut-down, as the second look shows, so it is removed here to
    // keep it from serving menus of later tests.
    SetSharedMenuLookMaker(nullptr);
    EXPECT_EQ(nullptr, GetSharedMenuLook());
}

}  // namespace
}  // namespace kiv::ui
