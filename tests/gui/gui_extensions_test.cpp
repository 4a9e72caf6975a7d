// Component and Viewport objects of the scripts: geometry, colours, contents the viewport owns,
// and references to components that are gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/kiv_gui_extensions.h"
#include "lua/kiv_lua_bind.h"
#include "scripted_gui_fixture.h"
#include "widget_test_support.h"

namespace kiv::test {
namespace {

// Runs Lua snippets in the fixture's state and checks what they did, both through the getters
// scripts see and on the C++ objects behind the Lua globals. Scripts leave their objects in
// globals such as v and c, and the two lookup helpers fetch these by name under lock_, restoring
// the Lua stack before they return. Run gives back an empty string on success and the error text
// otherwise, so refusals are tested by searching that text. Effects that come through the message
// loop are checked only after PumpPending.
class GuiExtensionsTest : public ScriptedGuiFixture {
protected:
    // The result shares ownership, so a test that stores it keeps the viewport alive even after
    // Lua has collected its own reference. Tests that set v to nil and expect it to go therefore
    // use the result only as a temporary.
    std::shared_ptr<CustomViewport> Viewport(const char* global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        auto v = lua::Stack<std::shared_ptr<CustomViewport>>::Get(L_, -1);
        lua_pop(L_, 1);
        return v;
    }
    // Returns a plain pointer without ownership. It is null once the component behind the userdata
    // has been deleted, even though the Lua global still holds that userdata, and the ownership
    // test uses this to see deletions.
    LuaComponent* Component(const char* global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        LuaComponent* c = FindLiveLuaComponent(lua_touserdata(L_, -1));
        lua_pop(L_, 1);
        return c;
    }
};

TEST_F(GuiExtensionsTest, AViewportStartsEmptyWithFlatBarsAndAnswersLikeAnyComponent) {
    ASSERT_EQ("", Run("v = platformGUI.Viewport(); v:SetBounds(5, 6, 70, 80)"));
    EXPECT_EQ("0 0", Eval("table.concat({v:GetContentPosition()}, ' ')"));
    EXPECT_EQ("5 6 70 80", Eval("table.concat({v:GetX(), v:GetY(), v:GetWidth(), v:GetHeight()}, ' ')"));
    auto v = Viewport("v");
    EXPECT_EQ(10, v->getScrollBarThickness());
    struct Case {
        const char* call;
        int colourId;
        juce::uint32 argb;
    };
    // The rows share one viewport and run in order: the two empty calls read the default colours
    // before the setters change them. Scripts pass colours as RRGGBBAA while getARGB returns
    // AARRGGBB, so 0x00ff0080 comes back as 0x8000ff00, green at half opacity.
    const Case cases[] = {
        {"", juce::ScrollBar::thumbColourId, 0xff1f4b6a},
        {"", juce::ScrollBar::backgroundColourId, 0xff2d2d2d},
        {"v:SetThumbColor(0xff0000ff)", juce::ScrollBar::thumbColourId, 0xffff0000},
        {"v:SetBackgroundColor(0x00ff0080)", juce::ScrollBar::backgroundColourId, 0x8000ff00},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", Run(c.call));
        EXPECT_EQ(c.argb, v->getVerticalScrollBar().findColour(c.colourId).getARGB()) << c.call;
        EXPECT_EQ(c.argb, v->getHorizontalScrollBar().findColour(c.colourId).getARGB()) << c.call;
    }
    // Each call must leave the other half of the bounds alone: the size set first has to survive
    // the move from (5, 6) to (1, 2).
    ASSERT_EQ("", Run("v:SetSize(20, 30); v:SetTopLeftPosition(1, 2)"));
    EXPECT_EQ(juce::Rectangle<int>(1, 2, 20, 30), v->getBounds());
}

TEST_F(GuiExtensionsTest, ContentsAreOwnedReplacedContentsGoAndStaleReferencesAreRefused) {
    ASSERT_EQ("", Run("v = platformGUI.Viewport()\n"
                      "a = platformGUI.createRawLuaComponent(0, 0, 100, 50)\n"
                      "b = platformGUI.createRawLuaComponent(0, 0, 100, 50)\n"
                      "v:SetLuaComponentContents(a)"));
    ASSERT_NE(nullptr, Component("a"));
    EXPECT_EQ(Component("a"), Viewport("v")->getViewedComponent());
    ASSERT_EQ("", Run("v:SetLuaComponentContents(a)"));   // the same contents again stay
    ASSERT_NE(nullptr, Component("a"));
    ASSERT_EQ("", Run("v:SetLuaComponentContents(b)"));
    // There is no PumpPending before this check, so the replaced contents must be gone by the time
    // the setter returns.
    EXPECT_EQ(nullptr, Component("a"));
    EXPECT_EQ(Component("b"), Viewport("v")->getViewedComponent());
    // The global a still holds its userdata, but the component it stood for is deleted. Both calls
    // must end in a Lua error with the deleted-reference message and not reach the old object.
    EXPECT_NE(std::string::npos, Run("v:SetLuaComponentContents(a)").find(kDeletedReferenceMessage));
    EXPECT_NE(std::string::npos, Run("v:SetParentUnsafe(a)").find(kDeletedReferenceMessage));
    // The global b is left set, so it is the end of the viewport, not the collection of b itself,
    // that has to delete the component.
    ASSERT_EQ("", Run("v = nil; collectgarbage('collect')"));
    PumpPending();
    EXPECT_EQ(nullptr, Component("b"));
}

TEST_F(GuiExtensionsTest, ParentsAreViewportsWithoutOwnershipOrComponentsThatShowTheChild) {
    ASSERT_EQ("", Run("v = platformGUI.Viewport(); w = platformGUI.Viewport(); w:SetParent(v)"));
    EXPECT_EQ(Viewport("w").get(), Viewport("v")->getViewedComponent());
    // A component has one parent at a time, so this also takes w out of v. SetParentUnsafe(false)
    // then detaches it altogether, whereas SetParent refuses nil with an error.
    ASSERT_EQ("", Run("w:SetParentUnsafe(platformGUI.getMainComponentRef())"));
    EXPECT_EQ(main_.get(), Viewport("w")->getParentComponent());
    EXPECT_TRUE(Viewport("w")->isVisible());
    ASSERT_EQ("", Run("w:SetParentUnsafe(false)"));
    EXPECT_EQ(nullptr, Viewport("w")->getParentComponent());
    EXPECT_NE(std::string::npos, Run("w:SetParent(nil)").find("expect Component, got nil"));
    ASSERT_EQ("", Run("v = nil; collectgarbage('collect')"));
    // Had v owned w, collecting v could have taken w along. Eval is given an expression, so the
    // statement is wrapped in a function that is called at once.
    EXPECT_EQ("5", Eval("(function() w:SetBounds(5, 6, 7, 8) return w:GetX() end)()"));
}

TEST_F(GuiExtensionsTest, OverlappingBarsLieOverTheContentsWhichKeepTheFullView) {
    // Contents of 400 x 300 in a viewport of 200 x 100 with bars 10 thick; rows of coloured
    // stripes, so a screenshot shows what lies under the bars.
    ASSERT_EQ("", Run("v = platformGUI.Viewport(); v:SetBounds(0, 0, 200, 100)\n"
                      "c = platformGUI.createRawLuaComponent(0, 0, 400, 300); v:SetLuaComponentContents(c)\n"
                      "callbacks = { onPaint = function() local l, n = {}, 0\n"
                      "  for i = 0, 29 do for _, x in ipairs({ 250, 0, i * 10, 400, 10, 60 + (i % 2) * 80, 90, 120, 255 }) do\n"
                      "    n = n + 1; l[n] = x end end\n"
                      "  l.n = n; return l end }"));
    auto v = Viewport("v");
    struct Case {
        const char* call;
        int viewWidth, viewHeight;
        bool frameworkBars, overlayVertical, overlayHorizontal;
        juce::Rectangle<int> vertical, horizontal;   // of the overlaid bars, when shown
    };
    // Each row starts from the state the rows before it left. Framework bars take room from the
    // view: 200 - 10 = 190 by 100 - 10 = 90. Overlaid bars leave it at 200 x 100 and stop short of
    // the shared corner, so at thickness 16 the vertical one is at x = 184 and is 84 high, or 100
    // when it is shown alone. In the last row the contents fit, so no bar shows and the view
    // shrinks to their 100 x 50.
    const Case cases[] = {
        {"", 190, 90, true, false, false, {}, {}},
        {"v:SetScrollBarsCanOverlapContent(true)", 200, 100, false, true, true, {190, 0, 10, 90}, {0, 90, 190, 10}},
        {"v:SetScrollBarThickness(16)", 200, 100, false, true, true, {184, 0, 16, 84}, {0, 84, 184, 16}},
        {"v:SetScrollBarsShown(true, false)", 200, 100, false, true, false, {184, 0, 16, 100}, {}},
        {"v:SetScrollBarsShown(true, true); v:SetScrollBarThickness(10); v:SetScrollBarsCanOverlapContent(false)",
         190, 90, true, false, false, {}, {}},
        {"v:SetScrollBarsCanOverlapContent(true); c2 = platformGUI.createRawLuaComponent(0, 0, 100, 50);"
         "v:SetLuaComponentContents(c2)", 100, 50, false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", Run(c.call)) << c.call;
        EXPECT_EQ(c.viewWidth, v->getViewWidth()) << c.call;
        EXPECT_EQ(c.viewHeight, v->getViewHeight()) << c.call;
        EXPECT_EQ(c.frameworkBars, v->getVerticalScrollBar().isVisible()) << c.call;
        EXPECT_EQ(c.overlayVertical, v->OverlayBar(true).isVisible()) << c.call;
        EXPECT_EQ(c.overlayHorizontal, v->OverlayBar(false).isVisible()) << c.call;
        if (c.overlayVertical) {
            EXPECT_EQ(c.vertical, v->OverlayBar(true).getBounds()) << c.call;
        }
        if (c.overlayHorizontal) {
            EXPECT_EQ(c.horizontal, v->OverlayBar(false).getBounds()) << c.call;
        }
    }
    // The overlaid bars scroll the view and follow it.
    ASSERT_EQ("", Run("c = platformGUI.createRawLuaComponent(0, 0, 400, 300); v:SetLuaComponentContents(c)\n"
                      "v:SetContentPosition(30, 120)"));
    // The contents were created anew because c2 had displaced the first c. The vertical bar works
    // in content pixels: it starts at 120, spans the 100 visible rows and ends at the contents'
    // height of 300.
    EXPECT_EQ(120.0, v->OverlayBar(true).getCurrentRangeStart());
    EXPECT_EQ(100.0, v->OverlayBar(true).getCurrentRangeSize());
    EXPECT_EQ(300.0, v->OverlayBar(true).getMaximumRangeLimit());
    // A bar tells its listeners from the message loop, as when dragged.
    v->OverlayBar(true).setCurrentRangeStart(50.0);
    PumpPending();
    v->OverlayBar(false).setCurrentRangeStart(200.0);
    PumpPending();
    // The first change moves the view from (30, 120) to (30, 50), the second to (200, 50). 200 is
    // the furthest x possible, 400 of contents less 200 of view.
    EXPECT_EQ("200 50", Eval("table.concat({v:GetContentPosition()}, ' ')"));
    // Contents that grow update the bars' ranges.
    Component("c")->setSize(400, 600);
    EXPECT_EQ(600.0, v->OverlayBar(true).getMaximumRangeLimit());
    ASSERT_EQ("", Run("v:SetThumbColor(0xd8d8d8ff)"));
    LeaveScreenshot(v->createComponentSnapshot(v->getLocalBounds(), true, 1.0f), "viewport-overlapping-bars");
}

TEST_F(GuiExtensionsTest, RegisteringAgainInTheSameStateAddsNothing) {
    // Overwriting the entry with a string makes a repeated registration visible: if it filled the
    // table again, the string would be replaced.
    ASSERT_EQ("", Run("platformGUI.Viewport = 'kept'"));
    {
        ScopedLock guard(lock_);
        RegisterLuaPlatformGUIExtensions(L_, "platformGUI");
    }
    EXPECT_EQ("kept", Eval("platformGUI.Viewport"));
    EXPECT_EQ("true", Eval("__lua_platform_gui_extensions_initialized"));
}

TEST_F(GuiExtensionsTest, TheScrollBarLookDrawsOnlyAnInsetRoundedThumb) {
    ScrollBarLook look;
    juce::ScrollBar bar(true);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colours::blue);
    struct Case {
        juce::uint32 fixed;
        bool source;
        juce::Colour expected;
    };
    const juce::Colour sourceColour = juce::Colours::green;
    // The rows give the order of precedence: a fixed colour of 0 leaves the bar's own blue, any
    // other value overrides it, and a colour source, when not null, wins over both.
    const Case cases[] = {{0, false, juce::Colours::blue}, {0xffff0000, false, juce::Colours::red},
                          {0xffff0000, true, sourceColour}};
    for (const Case& c : cases) {
        look.SetFixedThumbColour(c.fixed);
        look.SetThumbColourSource(c.source ? &sourceColour : nullptr);
        // The image starts fully transparent, so an alpha of 0 later means that nothing was drawn
        // there.
        juce::Image image(juce::Image::ARGB, 10, 100, true);
        {
            juce::Graphics g(image);
            look.drawScrollbar(g, bar, 0, 0, 10, 100, true, 20, 40, false, false);
        }
        // The thumb starts at 20 and is 40 long, so it covers y from 20 to 60. Row 40 is its
        // middle, away from the rounded ends, and row 10 lies above it.
        EXPECT_EQ(c.expected, image.getPixelAt(5, 40));
        EXPECT_EQ(0, image.getPixelAt(5, 10).getAlpha());   // no track
        EXPECT_EQ(0, image.getPixelAt(1, 40).getAlpha());   // inset from the edge
    }
}

}  // namespace
}  // namespace kiv::test
