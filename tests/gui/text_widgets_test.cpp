// The widgets scripts create as objects: NGTextEditor, popup values and their editors, the text
// editor and the text-box dialog. Driven through their own key, focus and button handling, with
// the window on the (virtual) screen where focus matters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gui/kiv_lua_text_editor.h"
#include "gui/kiv_ng_text_editor.h"
#include "gui/kiv_popup_value.h"
#include "gui/kiv_textbox_dialog.h"
#include "gui/kiv_widget_support.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Creates widgets from Lua, finds the C++ objects behind them, and checks both the state of those
// objects and what the scripts are told. SetUp provides the log, a font and the callback
// NGTextEditor reports to. Tests get at a widget through its UniqueId, its place among the main
// component's children, the desktop's window list or the list of open dialogs. They then press
// keys, move focus or click, run the message loop so that posted work is done, and read the log,
// which empties it. Tests that need real focus or a window are skipped without a display.
class TextWidgetsTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        // note is global here so that callbacks written in later chunks can use it.
        // heavyControlCallback compares the id it gets with the global ed, so a test that expects
        // reports must keep its editor under that name; a match is logged as a leading "true".
        ASSERT_EQ("", Run("log = {}\n"
                          "function note(...) local t = {} for i = 1, select('#', ...) do\n"
                          "  t[#t + 1] = tostring((select(i, ...))) end log[#log + 1] = table.concat(t, ' ') end\n"
                          "function Log() local s = table.concat(log, '|') log = {} return s end\n"
                          "font = platformGUI.createFont(1, 0, 14)\n"
                          "callbacks = {heavyControlCallback = function(id, name, reason, text)\n"
                          "  note(id == ed:UniqueId(), name, reason, text) end}"));
    }

    // Puts the main component on the screen (focus needs a window); false without a display.
    bool ShowOnScreen() {
        if (!HasDisplay()) return false;
        main_->setTopLeftPosition(100, 200);
        main_->addToDesktop(0);
        main_->setVisible(true);
        // Waits for the window to be showing, so a test can ask for focus as soon as this returns
        // true.
        return PumpUntil([&] { return main_->isShowing(); });
    }

    std::string Log() { return Eval("Log()"); }

    // The error text of the chunk, or "" (for tables of bad calls).
    std::string ErrorOf(const std::string& chunk) { return Run(chunk); }
};

// ---- NGTextEditor ----

TEST_F(TextWidgetsTest, NGTextEditorStartsHiddenAndCentresOneLineInItsFrame) {
    // The constructor takes stray arguments without an error.
    ASSERT_EQ("", Run("ed = NGTextEditor(1, 2, 3)"));
    EXPECT_EQ("false", Eval("ed:UniqueId() == nil"));
    NGTextEditor* editor = nullptr;
    {
        // UniqueId is the address of the C++ editor, which lets the test reach the object itself.
        // The state is used under its lock, and the result is taken off the stack before the lock
        // is let go.
        ScopedLock guard(lock_);
        luaL_dostring(L_, "return ed:UniqueId()");
        editor = static_cast<NGTextEditor*>(lua_touserdata(L_, -1));
        lua_settop(L_, 0);
    }
    ASSERT_NE(nullptr, editor);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(nullptr, editor->getParentComponent());
    // Taking the parent from an editor that has none is accepted.
    ASSERT_EQ("", Run("ed:SetParent(nil)"));
    ASSERT_EQ("", Run("ed:SetParent(platformGUI.getComponentRef()) ed:SetFont(font) ed:SetFrame(0, 0, 100, 25)"));
    EXPECT_EQ(main_.get(), editor->getParentComponent());
    ASSERT_FLOAT_EQ(14.0f, editor->getFont().getHeight());
    // The line is centred by the border: 25 - 14 leaves 11 pixels, 5 above and 6 below, so the odd
    // pixel goes under the text. BorderSize takes top, left, bottom, right.
    EXPECT_EQ(juce::BorderSize<int>(5, 0, 6, 0), editor->getBorder());
    ASSERT_EQ("", Run("ed:SetMargins(3, 4) ed:SetFrame(0, 0, 100, 30)"));
    // 30 - 14 leaves 16, so 8 above and 8 below; the margins 3 and 4 become the left and right
    // borders.
    EXPECT_EQ(juce::BorderSize<int>(8, 3, 8, 4), editor->getBorder());
    // Lua reads \195\169 as the two bytes C3 A9, the UTF-8 form of one accented letter, so the
    // editor must decode the text as UTF-8.
    ASSERT_EQ("", Run("ed:SetText('caf\\195\\169') ed:SetTextColor(0xFF000080)"));
    EXPECT_EQ(juce::String(juce::CharPointer_UTF8("caf\xc3\xa9")), editor->getText());
    ASSERT_EQ("", Run("ed:SetParent(nil)"));
    EXPECT_EQ(nullptr, editor->getParentComponent());
}

TEST_F(TextWidgetsTest, NGTextEditorReportsEachEndOfAnEditOnce) {
    if (!ShowOnScreen()) GTEST_SKIP() << "needs a display";
    ASSERT_EQ("", Run("ed = NGTextEditor() ed:SetParent(platformGUI.getComponentRef()) ed:SetFont(font)\n"
                      "ed:SetFrame(10, 10, 100, 25) ed:SetVisible(true) ed:SetText('abc')"));
    NGTextEditor* editor = nullptr;
    {
        ScopedLock guard(lock_);
        luaL_dostring(L_, "return ed:UniqueId()");
        editor = static_cast<NGTextEditor*>(lua_touserdata(L_, -1));
        lua_settop(L_, 0);
    }
    enum class End { kReturn, kEscape, kFocusAway };
    struct Case {
        End end;
        const char* heard;
    };
    // The reason tells how the edit ended, and the text is "abc" in each case: Escape reports the
    // text too and does not empty the field, so the next case starts with the same three
    // characters.
    const Case cases[] = {
        {End::kReturn, "true _OnStoppedEditing Enter abc"},
        {End::kEscape, "true _OnStoppedEditing Escape abc"},
        {End::kFocusAway, "true _OnStoppedEditing FocusLost abc"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", Run("ed:GrabKeyboardFocus()"));
        // The focus may arrive later than the call that asks for it, so the loop runs until the
        // editor counts itself as editing.
        ASSERT_TRUE(PumpUntil([&] { return editor->IsEditing(); }));
        // Gaining the focus selects the whole text, characters 0 to 3.
        EXPECT_EQ(juce::Range<int>(0, 3), editor->getHighlightedRegion());
        switch (c.end) {
            case End::kReturn: editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); break;
            case End::kEscape: editor->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); break;
            case End::kFocusAway: main_->grabKeyboardFocus(); break;
        }
        // One run handles what was posted before it; the second handles what those messages posted
        // in turn. A late second report, such as FocusLost after Enter, would therefore show up in
        // the log below.
        PumpPending();
        PumpPending();
        EXPECT_EQ(c.heard, Log());
        EXPECT_FALSE(editor->IsEditing());
        EXPECT_TRUE(editor->getHighlightedRegion().isEmpty()) << "the selection is cleared on focus loss";
    }
    // Tab neither moves the focus nor types.
    ASSERT_EQ("", Run("ed:GrabKeyboardFocus()"));
    ASSERT_TRUE(PumpUntil([&] { return editor->IsEditing(); }));
    // True means the editor used the key up, so it is not passed on to anything that would move
    // the focus.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ("abc", editor->getText().toStdString());
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    // A failing script callback is printed and the next edit still reports.
    ASSERT_EQ("", Run("callbacks.heavyControlCallback = function() error('no') end"));
    // The capture starts before the key is pressed and ends after the loop has run, so the error
    // is caught whether the callback runs at once or from a message.
    testing::internal::CaptureStdout();
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    PumpPending();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("no")) << printed;
    EXPECT_NE(std::string::npos, printed.find("stack traceback")) << printed;
}

TEST_F(TextWidgetsTest, NGTextEditorMethodsRefuseBadArguments) {
    ASSERT_EQ("", Run("ed = NGTextEditor()"));
    struct Case {
        const char* call;
        const char* error;
    };
    // 1e9 is finite but too large, while 0/0 and 1/0 are not finite and get their own message. The
    // last case uses a dot in place of the colon, so 5 arrives as the editor itself and is refused
    // as argument 1.
    const Case cases[] = {
        {"ed:SetFrame(0, 0, -1, 10)", "size out of range"},
        {"ed:SetFrame(0, 0, 1e9, 10)", "size out of range"},
        {"ed:SetFrame(0/0, 0, 1, 10)", "finite number expected"},
        {"ed:SetFrame(0, 0, 1)", "number expected, got no value"},
        {"ed:SetParent(5)", "component reference expected, got number"},
        {"ed:SetTextColor('red')", "number expected, got string"},
        {"ed:SetBackgroundColor(1/0)", "finite number expected"},
        {"ed:SetFont(1)", "LuaComponent.font expected, got number"},
        {"ed:SetText({})", "string expected, got table"},
        {"ed.SetText(5, 'a')", "bad argument #1"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.call);
        // Looks for a part of the text, since Lua puts the chunk's name and line before the
        // message.
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.call << ": " << error;
    }
    // A reference to a component that is gone is refused.
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 50, 50, 1.0f, L_, false, lock_);
    {
        ScopedLock guard(lock_);
        // The reference is kept in a global and so outlives the component: using it must end in a
        // Lua error and not in a read of freed memory.
        PushLuaComponentRef(L_, other.get());
        lua_setglobal(L_, "otherRef");
    }
    other.reset();
    EXPECT_NE(std::string::npos, ErrorOf("ed:SetParent(otherRef)").find("deleted object"));
}

TEST_F(TextWidgetsTest, WidgetsCollectedOffTheMessageThreadAreDestroyedOnIt) {
    // The message thread is this test's thread; Lua's collector runs on another one.
    struct Watch : juce::ComponentListener {
        // Noted in the listener call, which JUCE makes from the component's destructor, on the
        // thread that deletes it.
        std::thread::id deletedOn;
        bool deleted = false;
        void componentBeingDeleted(juce::Component&) override {
            deleted = true;
            deletedOn = std::this_thread::get_id();
        }
    };
    ASSERT_EQ("", Run("ed = NGTextEditor() ed:SetParent(platformGUI.getComponentRef())"));
    juce::Component* editor = nullptr;
    {
        ScopedLock guard(lock_);
        luaL_dostring(L_, "return ed:UniqueId()");
        editor = static_cast<NGTextEditor*>(lua_touserdata(L_, -1));
        lua_settop(L_, 0);
    }
    ASSERT_EQ("", Run("te = platformGUI.createTextEditor{x = 0, y = 0, width = 50, height = 20, font = font}"));
    // The text editor was created after ed got its parent, so it is the last child; the cast below
    // confirms it.
    juce::Component* textEditor = main_->getChildComponent(main_->getNumChildComponents() - 1);
    ASSERT_NE(nullptr, dynamic_cast<ui::TextEditor*>(textEditor));
    Watch watchEditor, watchText;
    editor->addComponentListener(&watchEditor);
    textEditor->addComponentListener(&watchText);
    // Drops the scripts' references, without which the collector would find nothing to free.
    ASSERT_EQ("", Run("ed = nil te = nil"));
    // The collector thread needs the lock, so this thread must not hold it while it waits in join,
    // or neither would go on.
    std::thread collector([&] {
        ScopedLock guard(lock_);
        lua_gc(L_, LUA_GCCOLLECT, 0);
    });
    collector.join();
    // The collection is over but no message has been handled yet, so deletion on the collecting
    // thread would already show here.
    EXPECT_FALSE(watchEditor.deleted);
    EXPECT_FALSE(watchText.deleted);
    // Running the loop on this thread is what lets the deletions happen.
    ASSERT_TRUE(PumpUntil([&] { return watchEditor.deleted && watchText.deleted; }));
    EXPECT_EQ(std::this_thread::get_id(), watchEditor.deletedOn);
    EXPECT_EQ(std::this_thread::get_id(), watchText.deletedOn);
}

// Widgets outlive the component they were placed on: their methods keep working on the orphan.
TEST_F(TextWidgetsTest, WidgetsWhoseComponentIsGoneStillAnswerTheirMethods) {
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 200, 100, 1.0f, L_, false, lock_);
    {
        ScopedLock guard(lock_);
        // Makes other the current component, so that the widgets made next are placed on it and
        // getComponentRef answers with it.
        lua_pushlightuserdata(L_, const_cast<void*>(other->Reference()));
        lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    }
    ASSERT_EQ("", Run("otherRef = platformGUI.getComponentRef()\n"
                      "te = platformGUI.createTextEditor{x = 0, y = 0, width = 50, height = 20, font = font}\n"
                      "ed = NGTextEditor() ed:SetParent(otherRef) ed:SetFrame(0, 0, 50, 20)\n"
                      "p = platformGUI.createPopupValue{x = 1, y = 2, font = font}"));
    {
        ScopedLock guard(lock_);
        // Makes main_ current again before other is destroyed, so the registry does not keep the
        // reference of a component that is gone.
        lua_pushlightuserdata(L_, const_cast<void*>(main_->Reference()));
        lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    }
    // The text editor and the NGTextEditor are children of other; the popup is not.
    EXPECT_EQ(2, other->getNumChildComponents());
    // JUCE does not delete a component's children with it, so the two widgets live on without a
    // parent.
    other.reset();
    PumpPending();
    // Calls the methods on widgets with no parent and no window; a method that took either for
    // granted would fail here.
    EXPECT_EQ("", Run("te:SetText('still here') assert(te:GetText() == 'still here') te:SetScrollPosition(5)\n"
                      "te:SetCursorAtMousePosition(3, 3) te:Hide() te:CleanUp()\n"
                      "ed:SetFrame(1, 1, 40, 18) ed:SetText('x') ed:GrabKeyboardFocus() ed:SetParent(nil)\n"
                      "p:SetText('1 V') p:Close()"));
    EXPECT_NE(std::string::npos, ErrorOf("ed:SetParent(otherRef)").find("deleted object"));
    // Collects the widgets after their component is gone, and the loop run after it carries out
    // any deletion put off until then.
    EXPECT_EQ("", Run("te = nil ed = nil p = nil collectgarbage()"));
    PumpPending();
}

// ---- popup values ----

TEST(PopupValueGeometry, WidthAndPlacementFollowTheOptions) {
    struct WidthCase {
        double textWidth, width;
        bool widthGiven;
        int expected;
    };
    // A text width of 50 gives 50 + 18 = 68, and nothing given gives 65. A given width wins over
    // the text width, as 100 does over 50. A width given as 0 makes 18 and not the default 65,
    // which is why the function needs the flag besides the number.
    const WidthCase widths[] = {
        {50, 0, false, 68}, {0, 40, true, 40}, {0, 0, false, 65}, {50, 100, true, 100}, {0, 0, true, 18},
    };
    for (const WidthCase& c : widths)
        EXPECT_EQ(c.expected, ui::PopupValueWidth(c.textWidth, c.width, c.widthGiven)) << c.textWidth << " " << c.width;
    // The point is scaled, then the popup is centred on it vertically: x is 100 + 10 * 2 = 120,
    // and y is 200 + 20 * 2 - 50 / 2 = 215. At scale 1, y is 220 - 12.5 = 207.5, which ends as
    // 207.
    EXPECT_EQ(juce::Point<int>(120, 215), ui::PopupValuePosition({100, 200}, 10, 20, 2.0f, 50));
    EXPECT_EQ(juce::Point<int>(110, 207), ui::PopupValuePosition({100, 200}, 10, 20, 1.0f, 25));
}

TEST_F(TextWidgetsTest, APopupValueOpensScaledWithItsArrowOnThePoint) {
    if (!ShowOnScreen()) GTEST_SKIP() << "needs a display";
    // Set before the popup is created, as the popup is expected to open at its component's scale.
    main_->SetScale(2.0f);
    ASSERT_EQ("", Run("p = platformGUI.createPopupValue{x = 10, y = 20, font = font} p:SetText('0.5 V')"));
    ui::ScalerWrapper<ui::PopupValue>* window = nullptr;
    // The scripts get no pointer to the window, so it is looked up by its type among the desktop's
    // windows.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<ui::ScalerWrapper<ui::PopupValue>*>(juce::Desktop::getInstance().getComponent(i)))
            window = w;
    ASSERT_NE(nullptr, window);
    const juce::Point<int> at = ui::PopupValuePosition(main_->getScreenPosition(), 10, 20, 2.0f, 50);
    // The default bubble is 65 by 25, so at scale 2 its window is 130 by 50.
    EXPECT_EQ(juce::Rectangle<int>(at.x, at.y, 130, 50), window->getBounds());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_EQ("0.5 V", window->content.GetText().toStdString());
    ASSERT_EQ("", Run("p:Close() p:SetText('still works')"));
    // The window is read after Close, so closing must take it off the desktop without destroying
    // it while p still refers to it.
    EXPECT_FALSE(window->isOnDesktop());
}

// The bubble's window is its width times the scale: the widest bubble at the largest scale
// narrows to fit the window bound instead of being cut off at its right.
TEST_F(TextWidgetsTest, AWidePopupValueAtALargeScaleFitsItsWindow) {
    if (!ShowOnScreen()) GTEST_SKIP() << "needs a display";
    struct Case {
        float scale;
        const char* width;
        int contentWidth;
    };
    // At scale 4 a width of 3000 would need a window of 12000 pixels; it is narrowed to 2048,
    // whose window is 8192. A width of 2000 needs 8000 and is left as it is.
    const Case cases[] = {
        {ui::kMaxScale, "16384", ui::kMaxWindowExtent / 16},
        {4.0f, "3000", 2048},
        {4.0f, "2000", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " " + c.width);
        main_->SetScale(c.scale);
        ASSERT_EQ("", Run(std::string("p = platformGUI.createPopupValue{x = 10, y = 20, font = font, width = ") + c.width +
                          "}"));
        ui::ScalerWrapper<ui::PopupValue>* window = nullptr;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<ui::ScalerWrapper<ui::PopupValue>*>(juce::Desktop::getInstance().getComponent(i)))
                window = w;
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(c.contentWidth, window->content.getWidth());
        // The content keeps its unscaled width and the window has the scaled one: 2000 * 4 = 8000.
        EXPECT_EQ(int(float(c.contentWidth) * c.scale), window->getWidth());
        EXPECT_LE(window->getWidth(), ui::kMaxWindowExtent);
        // Closes and frees this popup before the next case, whose search goes by type and could
        // otherwise come upon the old window.
        ASSERT_EQ("", Run("p:Close() p = nil collectgarbage('collect')"));
        PumpPending();
    }
}

TEST_F(TextWidgetsTest, APopupValueEditorReportsReturnEscapeAndFocusUntilClosed) {
    if (!ShowOnScreen()) GTEST_SKIP() << "needs a display";
    // The callback reads the global pe when it runs, by which time the assignment has been made.
    ASSERT_EQ("", Run("pe = platformGUI.createPopupValueEditor{x = 10, y = 20, font = font, textWidth = 50,\n"
                      "  callback = function(e) note(e, pe:GetText()) end} pe:SetText('1.25')"));
    ui::ScalerWrapper<ui::PopupValueEditor>* window = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<ui::ScalerWrapper<ui::PopupValueEditor>*>(juce::Desktop::getInstance().getComponent(i)))
            window = w;
    ASSERT_NE(nullptr, window);
    // The text width 50 plus 18, at scale 1.
    EXPECT_EQ(68, window->getWidth());
    juce::TextEditor& field = window->content.Editor();
    EXPECT_EQ(juce::Range<int>(0, 4), field.getHighlightedRegion()) << "SetText selects what it set";
    // Return must leave the popup usable, since Escape is pressed on the same field next and has
    // to be reported as well. The loop runs after each key, in case the report is posted.
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    PumpPending();
    field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    PumpPending();
    EXPECT_EQ("returnPressed 1.25|escapePressed 1.25", Log());
    EXPECT_TRUE(window->isOnDesktop()) << "the popup does not close itself";
    ASSERT_EQ("", Run("pe:Close()"));
    // The field is still there after Close because pe refers to it; its keys are no longer
    // reported, but its text can still be read.
    field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    PumpPending();
    EXPECT_EQ("", Log());
    EXPECT_EQ("1.25", Eval("pe:GetText()"));
}

TEST_F(TextWidgetsTest, PopupOptionsAreCheckedBeforeAnythingIsShown) {
    struct Case {
        const char* call;
        const char* error;
    };
    // Several cases have valid positions and fonts and go wrong in a later option, such as the
    // colour or the width. A popup shown before all its options were read would be left behind by
    // them.
    const Case cases[] = {
        {"platformGUI.createPopupValue{y = 1, font = font}", "x, y are required."},
        {"platformGUI.createPopupValue{x = 1, y = 1}", "Field 'font' is required to be a 'LuaComponent.font'."},
        {"platformGUI.createPopupValue{x = 1, y = 1, font = 3}", "LuaComponent.font expected, got number"},
        {"platformGUI.createPopupValue{x = 1, y = 1, font = font, textColor = 'red'}", "number expected, got string"},
        {"platformGUI.createPopupValue{x = 1, y = 1, font = font, width = -5}", "size out of range"},
        {"platformGUI.createPopupValue{x = 1, y = 1, font = font, textWidth = 1/0}", "finite number expected"},
        {"platformGUI.createPopupValue{x = 0/0, y = 1, font = font}", "finite number expected"},
        {"platformGUI.createPopupValue{x = 'a', y = 1, font = font}", "number expected, got string"},
        {"platformGUI.createPopupValue(5)", "table expected, got number"},
        {"platformGUI.createPopupValueEditor{x = 1, y = 1, font = font, cursorColor = {}}", "number expected, got table"},
    };
    // Counted before the bad calls and compared after them, because windows that have nothing to
    // do with the test may be on the desktop.
    const int before = juce::Desktop::getInstance().getNumComponents();
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.call);
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.call << ": " << error;
    }
    EXPECT_EQ(before, juce::Desktop::getInstance().getNumComponents());
}

// ---- text editor ----

TEST_F(TextWidgetsTest, TheTextEditorRefusesFaultyOptionsAndLeavesNoChildBehind) {
    struct Case {
        const char* options;
        const char* error;
    };
    // A width of false is a value of the wrong type, while a missing width counts as not given,
    // and the two have different messages. The check must therefore tell false from nil.
    const Case cases[] = {
        {"{x = 0, y = 0, width = 10, height = 10}", "Field 'font' is required to be a 'LuaComponent.font'."},
        {"{x = 0, y = 0, width = false, height = 10, font = font}", "number expected, got boolean"},
        {"{x = 0, y = 0, height = 10, font = font}", "x, y, width and height are required."},
        {"{x = 0, y = 0, width = 10, height = 10, font = 'Arial'}", "LuaComponent.font expected, got string"},
        {"{x = 0, y = 0, width = 10, height = 10, font = font, borderColor = true}", "number expected, got boolean"},
        {"{x = 0, y = 0, width = 10, height = 10, font = font, cornerRadius = 'round'}", "number expected, got string"},
        {"{x = 0, y = 0, width = -10, height = 10, font = font}", "size out of range"},
        {"{x = 0, y = 0, width = 10, height = 1/0, font = font}", "finite number expected"},
        {"nil", "table expected, got nil"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(std::string("platformGUI.createTextEditor(") + c.options + ")");
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.options << ": " << error;
        // Looked at before the loop runs, so a child that would be removed later by a message
        // still fails the case.
        EXPECT_EQ(0, main_->getNumChildComponents()) << c.options;
        PumpPending();
    }
}

TEST_F(TextWidgetsTest, TheTextEditorTakesItsStyleAndReportsFocusLossUntilCleanedUp) {
    // The style and scrolling checks work without a display; just the focus part below depends on
    // this.
    const bool screen = ShowOnScreen();
    ASSERT_EQ("", Run("te = platformGUI.createTextEditor{x = 5, y = 6, width = 120, height = 60, font = font,\n"
                      "  textColor = 0xFF000080, backgroundColor = -1, cornerRadius = 4,\n"
                      "  focusLostCallback = function() note('lost', te:GetText()) end}\n"
                      "te:SetText('one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven')"));
    ASSERT_EQ(1, main_->getNumChildComponents());
    auto* editor = dynamic_cast<ui::TextEditor*>(main_->getChildComponent(0));
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(juce::Rectangle<int>(5, 6, 120, 60), editor->getBounds());
    // Scripts write colours as RGBA and JUCE as ARGB: 0xFF000080 is full red with alpha 80, so it
    // becomes 0x80FF0000.
    EXPECT_EQ(0x80FF0000u, editor->findColour(juce::TextEditor::textColourId).getARGB());
    EXPECT_EQ(0xFFFFFFFFu, editor->findColour(juce::TextEditor::backgroundColourId).getARGB()) << "-1 wraps";
    EXPECT_FLOAT_EQ(4.0f, editor->Look().cornerRadius);
    ASSERT_EQ("", Run("te:SetScrollPosition(20)"));
    EXPECT_EQ("20", Eval("te:GetScrollPosition()"));
    // Seven lines are taller than the view: the bar lies over the text's right edge, and the
    // text keeps the view's full width.
    juce::Viewport* view = nullptr;
    for (int i = 0; i < editor->getNumChildComponents() && view == nullptr; ++i)
        view = dynamic_cast<juce::Viewport*>(editor->getChildComponent(i));
    ASSERT_NE(nullptr, view);
    juce::ScrollBar& bar = editor->OverlayBar();
    // The overlay bar stands in for the viewport's own, which stays hidden because it would take
    // width from the text. The checks below tie the two together: the same right edge and height
    // as the view, its start at the scroll position, and its limit at the height of the whole
    // text.
    EXPECT_TRUE(bar.isVisible());
    EXPECT_FALSE(view->getVerticalScrollBar().isVisible());
    EXPECT_EQ(view->getWidth(), view->getMaximumVisibleWidth());
    EXPECT_EQ(view->getRight(), bar.getRight());
    EXPECT_EQ(view->getBounds().getVerticalRange(), bar.getBounds().getVerticalRange());
    EXPECT_EQ(20.0, bar.getCurrentRangeStart());
    EXPECT_EQ(double(view->getViewedComponent()->getHeight()), bar.getMaximumRangeLimit());
    bar.setCurrentRangeStart(5.0);   // as when dragged: told from the message loop
    PumpPending();
    EXPECT_EQ("5", Eval("te:GetScrollPosition()"));
    {
        // The wheel scrolls through the bar (the framework's viewport will not without its own).
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 20.0f},
                                 juce::ModifierKeys(), 0, 0, 0, 0, 0, editor, editor, now, {20.0f, 20.0f}, now, 0, false);
        juce::MouseWheelDetails down{};
        // A negative delta turns the wheel down, so the position must grow from the 5 set above;
        // how far is left open.
        down.deltaY = -0.5f;
        editor->mouseWheelMove(e, down);
        PumpPending();
        EXPECT_LT(5, std::stoi(Eval("te:GetScrollPosition()")));
    }
    // The bar must follow the length of the text both ways: hidden when one line fits, back when
    // seven do not.
    ASSERT_EQ("", Run("te:SetText('one')"));
    EXPECT_FALSE(bar.isVisible()) << "one line fits";
    ASSERT_EQ("", Run("te:SetText('one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven')"));
    EXPECT_TRUE(bar.isVisible());
    ASSERT_EQ("", Run("te:SetCursorAtMousePosition(0, 0)"));
    EXPECT_TRUE(editor->getHighlightedRegion().isEmpty());
    if (screen) {
        // The script never asked for the focus, so the editor must have taken it when it was
        // created.
        ASSERT_TRUE(PumpUntil([&] { return editor->hasKeyboardFocus(true); }));
        main_->grabKeyboardFocus();
        // Asks for the length of the log, which leaves the entries in place; Log() would empty it
        // on each try.
        ASSERT_TRUE(PumpUntil([&] { return Eval("#log") == "1"; }));
        EXPECT_EQ("lost one\ntwo\nthree\nfour\nfive\nsix\nseven", Log());
        ASSERT_EQ("", Run("te:CleanUp()"));
        // Gives the editor the focus and takes it away again: after CleanUp the same loss must not
        // reach the script.
        editor->grabKeyboardFocus();
        main_->grabKeyboardFocus();
        PumpPending();
        EXPECT_EQ("", Log());
    }
    // Hiding leaves the editor in existence, so the pointer is still good for the check after it.
    ASSERT_EQ("", Run("te:Hide()"));
    EXPECT_FALSE(editor->isVisible());
}

// ---- text-box dialog ----

class TextboxDialogTest : public TextWidgetsTest {
protected:
    // Closes dialogs that a test left open, also after a failed assertion, and runs the loop so
    // that they are gone before the base TearDown closes the Lua state their callbacks belong to.
    void TearDown() override {
        for (ui::TextboxDialog* d : ui::TextboxDialog::OpenDialogs())
            if (auto* w = d->findParentComponentOfClass<juce::DialogWindow>()) w->exitModalState(0);
        PumpPending();
        TextWidgetsTest::TearDown();
    }
    // Null when no dialog is open and also when there are several, so a non-null answer proves
    // that exactly one is.
    ui::TextboxDialog* Only() {
        const auto dialogs = ui::TextboxDialog::OpenDialogs();
        return dialogs.size() == 1 ? dialogs[0] : nullptr;
    }
    // Closing may finish in a later message, so this runs the loop until the list is empty; false
    // means that a dialog stayed open.
    bool Closed() {
        return PumpUntil([&] { return ui::TextboxDialog::OpenDialogs().isEmpty(); });
    }
};

TEST_F(TextboxDialogTest, WithOnlyFontsItIsARenameDialogThatAcceptAndReturnClose) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    const char* open = "platformGUI.showTextboxDialog{labelFont = font, buttonFont = font, textFont = font}";
    ASSERT_EQ("", Run(open));
    ui::TextboxDialog* dialog = Only();
    ASSERT_NE(nullptr, dialog);
    auto* window = dialog->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("Rename", window->getName().toStdString());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_EQ("Name", dialog->Label().getText().toStdString());
    EXPECT_EQ("", dialog->Field().getText().toStdString());
    EXPECT_EQ("Accept", dialog->AcceptButton().getButtonText().toStdString());
    // Both buttons are 94 by 18 on the same row: Cancel covers x 51 to 145 and Accept starts at
    // 155, which leaves 10 pixels between them.
    EXPECT_EQ(juce::Rectangle<int>(155, 70, 94, 18), dialog->AcceptButton().getBounds());
    EXPECT_EQ("Cancel", dialog->CancelButton().getButtonText().toStdString());
    EXPECT_EQ(juce::Rectangle<int>(51, 70, 94, 18), dialog->CancelButton().getBounds());
    // JUCE posts the click as a message, so nothing happens until Closed runs the loop.
    dialog->AcceptButton().triggerClick();
    EXPECT_TRUE(Closed());
    ASSERT_EQ("", Run(open));
    // The first dialog is gone with its pointer, so the new one is looked up again.
    Only()->Field().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(Closed());
}

TEST_F(TextboxDialogTest, TheCallbacksDecideWhetherItCloses) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    // The accept callback returns what the global answer holds, so a case can choose the reply
    // before it opens the dialog. The cancel callback returns false in order to show that this
    // does not keep the dialog open.
    ASSERT_EQ("", Run("answer = {}\n"
                      "function openDialog() platformGUI.showTextboxDialog{labelFont = font, buttonFont = font,\n"
                      "  textFont = font, title = 'Label', label = 'Enter new label:', defaultText = 'Osc 1',\n"
                      "  acceptLabel = 'OK', maximumTextLength = 4,\n"
                      "  callback = function(t) note('accept', t) return table.unpack and table.unpack(answer) or unpack(answer) end,\n"
                      "  cancelCallback = function() note('cancel') return false end} end"));
    struct Case {
        const char* answer;
        bool cancel;
        bool closes;
        const char* heard;
    };
    // An accept callback that returns false keeps the dialog open; nil or true lets it close.
    // Cancelling closes it whatever its callback returns.
    const Case cases[] = {
        {"{}", false, true, "accept Osc 1"},
        {"{nil}", false, true, "accept Osc 1"},
        {"{true}", false, true, "accept Osc 1"},
        {"{false}", false, false, "accept Osc 1"},
        {"{}", true, true, "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ("", Run(std::string("answer = ") + c.answer + " openDialog()"));
        ui::TextboxDialog* dialog = Only();
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ("Label", dialog->findParentComponentOfClass<juce::DialogWindow>()->getName().toStdString());
        EXPECT_EQ("OK", dialog->AcceptButton().getButtonText().toStdString());
        // Escape typed in the text field counts as Cancel.
        if (c.cancel) dialog->Field().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        else dialog->AcceptButton().triggerClick();
        PumpPending();
        EXPECT_EQ(c.heard, Log());
        if (c.closes) {
            EXPECT_TRUE(Closed());
        } else {
            EXPECT_EQ(dialog, Only());
            // Ends the dialog that was kept open, by its title bar's close box; otherwise the next
            // case would find two and Only would answer null.
            dialog->findParentComponentOfClass<juce::DialogWindow>()->closeButtonPressed();
            EXPECT_TRUE(Closed());
            EXPECT_EQ("", Log()) << "the close box calls nothing";
        }
    }
    // The limit holds for typing, not for the text the script gave.
    ASSERT_EQ("", Run("answer = {} openDialog()"));
    juce::TextEditor& field = Only()->Field();
    EXPECT_EQ("Osc 1", field.getText().toStdString());
    // "Osc 1" has five characters and was accepted with a limit of 4. The field is emptied first
    // so that the limit is counted from nothing: of "abcdefg" it lets in "abcd".
    field.setText("");
    field.insertTextAtCaret("abcdefg");
    EXPECT_EQ("abcd", field.getText().toStdString());
}

TEST_F(TextboxDialogTest, ARefusedNameShowsAWarningTitledWithTheMessage) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    // The second result next to false is the message that the warning shows as its title.
    ASSERT_EQ("", Run("platformGUI.showTextboxDialog{labelFont = font, buttonFont = font, textFont = font,\n"
                      "  callback = function(t) note('accept', t) return false, 'Bad name' end}"));
    ui::TextboxDialog* dialog = Only();
    ASSERT_NE(nullptr, dialog);
    dialog->Field().setText("x/y");
    // The warning box runs its own modal loop: a timer reads and dismisses it from inside.
    struct Dismiss : juce::Timer {
        juce::String title;
        // Does nothing until the warning box is the modal component, then keeps its title before
        // dismissing it, as the box may not outlive that.
        void timerCallback() override {
            if (auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent())) {
                title = box->getName();
                box->exitModalState(0);
                stopTimer();
            }
        }
    } dismiss;
    // Started before the click, because the box's own loop holds up the code that opened it until
    // the box is dismissed, and the test could not step in from outside.
    dismiss.startTimer(20);
    dialog->AcceptButton().triggerClick();
    ASSERT_TRUE(PumpUntil([&] { return dismiss.title.isNotEmpty(); }));
    EXPECT_EQ("Bad name", dismiss.title.toStdString());
    // Lets whatever the dismissal posted finish before the test checks that the dialog is still
    // open.
    PumpPending();
    EXPECT_EQ(dialog, Only()) << "the dialog stays open";
    EXPECT_EQ("x/y", dialog->Field().getText().toStdString());
    EXPECT_EQ("accept x/y", Log());
}

TEST_F(TextboxDialogTest, FaultyOptionsShowNothingAndAFailingCallbackLeavesItUsable) {
    struct Case {
        const char* options;
        const char* error;
    };
    // The required fonts are looked for in the order label, button, text, so each of the first
    // three cases names the next one missing.
    const Case cases[] = {
        {"{}", "Field 'labelFont' is required to be a 'LuaComponent.font'."},
        {"{labelFont = font}", "Field 'buttonFont' is required"},
        {"{labelFont = font, buttonFont = font}", "Field 'textFont' is required"},
        {"{labelFont = 1, buttonFont = font, textFont = font}", "LuaComponent.font expected, got number"},
        {"{labelFont = font, buttonFont = font, textFont = font, buttonColor = 'red'}", "number expected, got string"},
        {"{labelFont = font, buttonFont = font, textFont = font, maximumTextLength = {}}", "number expected, got table"},
        {"nil", "table expected, got nil"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(std::string("platformGUI.showTextboxDialog(") + c.options + ")");
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.options << ": " << error;
    }
    EXPECT_TRUE(ui::TextboxDialog::OpenDialogs().isEmpty());
    // Returns and does not skip, because the checks of the faulty options above have run and count
    // without a display.
    if (!HasDisplay()) return;
    // The title of 5000 characters must not stop the dialog from opening, and the number 12 is
    // taken as a label and shown as text.
    ASSERT_EQ("", Run("platformGUI.showTextboxDialog{labelFont = font, buttonFont = font, textFont = font,\n"
                      "  title = string.rep('T', 5000), label = 12, callback = function() error('broken') end}"));
    ui::TextboxDialog* dialog = Only();
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("12", dialog->Label().getText().toStdString());
    testing::internal::CaptureStdout();
    dialog->AcceptButton().triggerClick();
    PumpPending();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("broken")) << printed;
    EXPECT_NE(std::string::npos, printed.find("stack traceback")) << printed;
    // A callback that raises an error counts neither as a yes nor as an end: the dialog stays, and
    // Cancel still closes it, with no cancel callback given.
    EXPECT_EQ(dialog, Only());
    dialog->CancelButton().triggerClick();
    EXPECT_TRUE(Closed());
}

}  // namespace
}  // namespace kiv::test
