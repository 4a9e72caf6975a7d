// The scripts' tree views: items and their properties, styles read from tables, the events a
// press, a double click or a key sends to the callback (the ellipsis circle's two presses among
// them), data that would contain themselves, callback errors, a root replaced from inside its own
// callback, and trees collected on another thread.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_lua_tree_view.h"
#include "lua/kiv_lua_bind.h"
#include "scripted_gui_fixture.h"
#include "widget_test_support.h"

namespace kiv::test {
namespace {

// A browser: a title, a folder with two leaves (the second with an ellipsis circle), a second
// title container and a leaf. The callback logs every event as one line.
constexpr const char* kBrowser = R"(
log = {}
local function item(text, data, flags)
  local i = platformGUI.QuorvelanderTreeViewItem()
  i.text = text; i.data = data
  for k, v in pairs(flags or {}) do i[k] = v end
  return i
end
root = item('root', 'root', { isContainer = true })
folder = item('Folder', 'folder', { isContainer = true })
folder.sub = { item('Leaf A', 'a'), item('Leaf B', 'b', { needsEllipsisCircle = true }) }
root.sub = { item('Presets', 'title1', { isTitle = true }), folder,
             item('More', 'title2', { isTitle = true, isContainer = true }), item('Leaf C', 'c') }
tree = platformGUI.QuorvelanderTreeView(STYLE)
tree:SetBounds(0, 0, 200, 200)
tree:SetTreeViewCallback(function(event, it, x, y)
  log[#log + 1] = event .. ' ' .. it.data .. (x ~= nil and (' ' .. tostring(x)) or '') .. (y ~= nil and (' ' .. tostring(y)) or '')
end)
tree:SetRoot(root)
)";

class LuaTreeViewTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
#ifdef QV_GUI_DATA_DIR
        FontFactory::SetFontPath(QV_GUI_DATA_DIR "/Fonts");
#endif
    }
    std::shared_ptr<TreeView> Tree(const char* global = "tree") {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        auto t = lua::Stack<std::shared_ptr<TreeView>>::Get(L_, -1);
        lua_pop(L_, 1);
        return t;
    }
    std::string MakeBrowser(const std::string& style = "nil") {
        std::string chunk = kBrowser;
        chunk.replace(chunk.find("STYLE"), 5, style);
        return Run(chunk);
    }
    std::string Log() { return Eval("table.concat(log, ', ')"); }
    void ClearLog() { Run("log = {}"); }
    juce::Component& Content() { return *Tree()->getViewport()->getViewedComponent(); }
    void Drag(juce::Point<float> from, juce::Point<float> to) {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), to, LeftButton(), 0, 0, 0, 0, 0,
                                 &Content(), &Content(), now, from, now, 1, true);
        Content().mouseDrag(e);
        Content().mouseDrag(e);   // once per press
    }
    void Press(juce::Point<float> at, juce::ModifierKeys mods = LeftButton(), int clicks = 1) {
        auto e = MouseAt(Content(), at, mods, clicks);
        if (clicks == 2) Content().mouseDoubleClick(e);
        Content().mouseDown(e);
        Content().mouseUp(e);
    }
};

TEST_F(LuaTreeViewTest, ItemsStartWithTheirDefaultsAndKeepCopiesOfTheirLists) {
    ASSERT_EQ("", Run("i = platformGUI.QuorvelanderTreeViewItem(); t = platformGUI.QuorvelanderTreeView()\n"
                      "j = t:NewItem()"));
    for (const char* item : {"i", "j"}) {
        const std::string flags = std::string("table.concat({tostring(") + item + ".initialOpen), tostring(" + item +
                                  ".isContainer), tostring(" + item + ".isTitle), tostring(" + item +
                                  ".isChecked), tostring(" + item + ".needsEllipsisCircle), tostring(" + item +
                                  ".initialSelected), '[' .. " + item + ".text .. ']'}, ' ')";
        EXPECT_EQ("true false false false false false []", Eval(flags)) << item;
    }
    ASSERT_EQ("", Run("i.sub = { j }; s = i.sub; s[2] = j; i.text = 12; i.isTitle = 0"));
    EXPECT_EQ("1 12 true", Eval("table.concat({#i.sub, i.text, tostring(i.isTitle)}, ' ')"));
    EXPECT_EQ("false", Eval("rawequal(i.sub[1], j)"));   // a new reference each time
    ASSERT_EQ("", Run("i.sub = nil"));
    EXPECT_EQ("0", Eval("#i.sub"));
}

TEST_F(LuaTreeViewTest, DataThatWouldContainThemselvesAreRefusedAndDeepDataStayBounded) {
    ASSERT_EQ("", Run("a = platformGUI.QuorvelanderTreeViewItem(); b = platformGUI.QuorvelanderTreeViewItem()\n"
                      "c = platformGUI.QuorvelanderTreeViewItem(); a.isContainer = true; b.isContainer = true\n"
                      "a.sub = { b }; b.sub = { c, c }"));
    for (const char* cycle : {"a.sub = { a }", "b.sub = { a }", "c.sub = { b }", "c.sub = { c }"})
        EXPECT_NE(std::string::npos, Run(cycle).find("an item cannot contain itself")) << cycle;
    EXPECT_EQ("1 2 0", Eval("table.concat({#a.sub, #b.sub, #c.sub}, ' ')"));
    // The same item twice under one parent is no cycle: it shows twice.
    ASSERT_EQ("", Run("t = platformGUI.QuorvelanderTreeView(); t:SetRoot(a, true)"));
    EXPECT_EQ(4, Tree("t")->getNumRowsInTree());
    // A chain 100,000 levels deep, built from the bottom up: the tree shows its first 257 levels,
    // and freeing it does not recurse through every level.
    ASSERT_EQ("", Run("local below = nil\n"
                      "for i = 1, 100000 do local it = platformGUI.QuorvelanderTreeViewItem(); it.isContainer = true\n"
                      "  it.sub = { below }; below = it end\n"
                      "deep = below; t:SetRoot(deep, true)"));
    EXPECT_EQ(257, Tree("t")->getNumRowsInTree());
    ASSERT_EQ("", Run("t = nil; collectgarbage('collect')"));
    PumpPending();
    // The script lets go of the data on a thread with a small stack, as a host's may be.
    struct Collector : juce::Thread {
        explicit Collector(std::function<void()> work) : juce::Thread("collector", 256 * 1024), work(std::move(work)) {}
        void run() override { work(); }
        std::function<void()> work;
    };
    std::string error = "not run";
    Collector collector([&] { error = Run("deep = nil; collectgarbage('collect')"); });
    ASSERT_TRUE(collector.startThread());
    ASSERT_TRUE(collector.waitForThreadToExit(60000));
    EXPECT_EQ("", error);
}

TEST_F(LuaTreeViewTest, StylesTakeWhatHasTheRightTypeAndColoursTheirLowThirtyTwoBits) {
    struct Case {
        const char* style;
        juce::uint32 itemText, titleSelected, selection;
        int itemHeight;
        bool upperCase;
    };
    const Case cases[] = {
        {"nil", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF1F4B6A, 18, true},
        {"5", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF1F4B6A, 18, true},
        {"{}", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF1F4B6A, 18, false},
        {"{ titleIsUpperCase = false }", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF1F4B6A, 18, true},
        // RGBA for items, ARGB as given for selected titles
        {"{ itemTextColor = 0xFF0000FF, titleTextSelectedColor = 0xFF0000FF }", 0xFFFF0000, 0xFF0000FF, 0xFF1F4B6A,
         18, false},
        {"{ selectionColor = 0x100FF00FF, itemHeight = '30' }", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF00FF00, 18, false},
        {"{ selectionColor = -1, itemHeight = 24.9 }", 0xFFDFDFDF, 0xFFFFFFFF, 0xFFFFFFFF, 24, false},
        {"{ itemTextColor = 0/0, itemHeight = 1e300, itemTextFontHeight = 1/0 }", 0xFFDFDFDF, 0xFFFFFFFF, 0xFF1F4B6A,
         4096, false},
        {"{ itemTextColor = 'red', selectionColor = true, titleTextSelectedColor = {} }", 0xFFDFDFDF, 0xFFFFFFFF,
         0xFF1F4B6A, 18, false},
        {"setmetatable({}, { __index = function(_, k) if k == 'itemHeight' then return 22 end end })", 0xFFDFDFDF,
         0xFFFFFFFF, 0xFF1F4B6A, 22, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", Run(std::string("t = platformGUI.QuorvelanderTreeView(") + c.style + ")")) << c.style;
        const TreeView::Style& s = Tree("t")->GetStyle();
        EXPECT_EQ(c.itemText, s.itemTextColor.getARGB()) << c.style;
        EXPECT_EQ(c.titleSelected, s.titleTextSelectedColor.getARGB()) << c.style;
        EXPECT_EQ(c.selection, s.selectionColor.getARGB()) << c.style;
        EXPECT_EQ(c.itemHeight, s.itemHeight) << c.style;
        EXPECT_EQ(c.upperCase, s.titleIsUpperCase) << c.style;
        EXPECT_FLOAT_EQ(12.0f, s.itemTextFontHeight) << c.style;
    }
    EXPECT_NE(std::string::npos,
              Run("platformGUI.QuorvelanderTreeView(setmetatable({}, { __index = function() error('no style') end }))")
                  .find("no style"));
}

TEST_F(LuaTreeViewTest, ItemTextPaintsInTheStyleColourAndTitlesSitBelowTheirSpacing) {
    ASSERT_EQ("", MakeBrowser("{ itemTextColor = 0xFF0000FF, itemTextFontHeight = 16, backgroundColor = 0x000000FF }"));
    auto tree = Tree();
    tree->setSize(200, 160);
    juce::Image image = tree->createComponentSnapshot(tree->getLocalBounds(), true, 1.0f);
    LeaveScreenshot(image, "tree-red-items");
    // Row 1 "Folder" (y 18 to 36) holds red text; row 0, a title, does not.
    int red = 0, redInTitle = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 190; ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            if (c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60) (y < 18 ? redInTitle : red) += 1;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(0, redInTitle);
    // "More" is a title container after the first entry: 18 + 18 high, its text below the spacing.
    tree->recalculateIfNeeded();
    EXPECT_EQ(juce::Rectangle<int>(0, 72, 200, 36), tree->getItemOnRow(4)->getItemPosition(false).withWidth(200));
    EXPECT_EQ(18, tree->getItemOnRow(0)->getItemPosition(false).getHeight());
    // A style table without titleIsUpperCase shows titles as written.
    EXPECT_EQ("Presets", static_cast<CustomTreeViewItem*>(tree->getItemOnRow(0))->DisplayText().toStdString());
}

TEST_F(LuaTreeViewTest, PressesAndKeysSendTheirEvents) {
    ASSERT_EQ("", MakeBrowser());
    auto tree = Tree();
    // Rows (18 high): 0 PRESETS, 1 Folder, 2 Leaf A, 3 Leaf B, 4 More (36 high), 5 Leaf C.
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* log;
    };
    const Case cases[] = {
        {"press on a leaf", [&] { Press({50, 45}); }, "ItemSelectionChanged a true, ItemClicked a"},
        {"right press on a leaf", [&] { Press({50, 45}, RightButton()); }, "PopupMenu a 50 45"},
        // the press closes the folder, Return opens it again: no events of their own
        {"press on a container", [&] { Press({50, 27}); }, "ItemSelectionChanged a false, ItemSelectionChanged folder true"},
        {"Return on a container", [&] { EXPECT_TRUE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey))); }, ""},
        {"down to a leaf", [&] { tree->keyPressed(juce::KeyPress(juce::KeyPress::downKey)); },
         "ItemSelectionChanged folder false, ItemSelectionChanged a true"},
        {"Return on a leaf", [&] { EXPECT_TRUE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey))); },
         "DoItemAction a"},
        {"double click on a leaf", [&] { Press({50, 45}, LeftButton(), 2); }, "DoItemAction a"},
        {"drag from a leaf", [&] { Drag({50, 45}, {50, 80}); }, "DragStarted a"},
        {"press in a title's spacing", [&] { Press({50, 95}); }, ""},
        // a title leaf is never selected, but a press on it is a press on a leaf
        {"press on a title", [&] { Press({50, 5}); }, "ItemClicked title1"},
        {"right press on a container", [&] { Press({50, 27}, RightButton()); }, "ItemSelectionChanged a false, ItemSelectionChanged folder true, PopupMenu folder 50 27"},
    };
    for (const Case& c : cases) {
        ClearLog();
        c.act();
        EXPECT_EQ(c.log, Log()) << c.what;
    }
    EXPECT_TRUE(tree->getItemOnRow(1)->isOpen());
    // Without a callback no event is sent: a press on a container still toggles it.
    ASSERT_EQ("", Run("tree:SetTreeViewCallback(nil); log = {}"));
    Press({50, 27});
    EXPECT_FALSE(tree->getItemOnRow(1)->isOpen());
    EXPECT_EQ("", Log());
}

TEST_F(LuaTreeViewTest, TheEllipsisCircleOpensTheMenuOnlyOnTheSecondPress) {
    ASSERT_EQ("", MakeBrowser());
    auto tree = Tree();
    tree->recalculateIfNeeded();
    auto* leafB = static_cast<CustomTreeViewItem*>(tree->getItemOnRow(3));
    const juce::Rectangle<int> circle = leafB->GetEllipsisCircleArea(true);
    EXPECT_EQ(juce::Rectangle<int>(200 - 5 - 14, 54 + 2, 14, 14), circle);
    const juce::Point<float> onCircle = circle.getCentre().toFloat();
    Press(onCircle);
    EXPECT_EQ("ItemSelectionChanged b true, ItemClicked b", Log());
    ClearLog();
    Press(onCircle);
    EXPECT_EQ("PopupMenu b " + std::to_string(circle.getCentreX()) + " " + std::to_string(circle.getCentreY()), Log());
    // One pixel outside the square still counts; two do not.
    ClearLog();
    Press({static_cast<float>(circle.getX() - 1), onCircle.y});
    Press({static_cast<float>(circle.getX() - 2), onCircle.y});
    EXPECT_EQ("PopupMenu b " + std::to_string(circle.getX() - 1) + " " + std::to_string(circle.getCentreY()) +
                  ", ItemClicked b",
              Log());
    tree->setSize(200, 160);
    LeaveScreenshot(tree->createComponentSnapshot(tree->getLocalBounds(), true, 1.0f), "tree");
}

TEST_F(LuaTreeViewTest, SelectionByDataOpensScrollsAndClears) {
    ASSERT_EQ("", MakeBrowser());
    auto tree = Tree();
    tree->setSize(200, 40);
    ASSERT_EQ("", Run("folder.initialOpen = false; tree:SetRoot(root); tree:SelectItemWithData('b', true, false)"));
    EXPECT_EQ("", Log());   // no event for the item it selects
    EXPECT_EQ("b", Eval("tree:GetSelectedItem().data"));
    EXPECT_TRUE(tree->getItemOnRow(1)->isOpen());
    EXPECT_EQ(54 + 18 - 40, tree->getScrollY());
    for (const char* data : {"", "nothing", "title1"}) {
        ASSERT_EQ("", Run(std::string("tree:SelectItemWithData('") + data + "', false, false)"));
        EXPECT_EQ("b", Eval("tree:GetSelectedItem().data")) << data;
    }
    ASSERT_EQ("", Run("tree:SelectItemWithData('', false, true)"));
    EXPECT_EQ("nil", Eval("tree:GetSelectedItem()"));
    EXPECT_EQ("ItemSelectionChanged b false", Log());
    ASSERT_EQ("", Run("tree:CheckItemWithData('c'); tree:CheckItemWithData('a')"));
    EXPECT_EQ("true true", Eval("tostring(folder.sub[1].isChecked) .. ' ' .. tostring(root.sub[4].isChecked)"));
    ASSERT_EQ("", Run("tree:UncheckAllItems()"));
    EXPECT_EQ("false", Eval("folder.sub[1].isChecked"));
    // Multiple selection: clearing two sends two notices.
    ASSERT_EQ("", Run("log = {}; tree:SetMultiSelectEnabled(true)"));
    tree->getItemOnRow(2)->setSelected(true, false, false);
    tree->getItemOnRow(3)->setSelected(true, false, false);
    ASSERT_EQ("", Run("tree:ClearSelection()"));
    EXPECT_EQ("ItemSelectionChanged a false, ItemSelectionChanged b false", Log());
}

TEST_F(LuaTreeViewTest, CallbackErrorsArePrintedWithTheirTracebackAndTheTreeGoesOn) {
    ASSERT_EQ("", MakeBrowser());
    ASSERT_EQ("", Run("tree:SetTreeViewCallback(function(event, it) if event == 'ItemClicked' then\n"
                      "  local t = nil; return t.field end end)"));
    testing::internal::CaptureStdout();
    Press({50, 45});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("attempt to index local 't'")) << printed;
    EXPECT_NE(std::string::npos, printed.find("stack traceback")) << printed;
    EXPECT_EQ("a", Eval("tree:GetSelectedItem().data"));
    // The lock was left: another thread takes it at once.
    std::thread other([this] { ScopedLock guard(lock_); });
    other.join();
    // Replacing the root from inside a callback: the press goes on with the old items.
    ASSERT_EQ("", Run("tree:SetTreeViewCallback(function(event) tree:SetRoot(root) end)"));
    std::shared_ptr<TreeView::ItemImp> rootData;
    {
        ScopedLock guard(lock_);
        lua_getglobal(L_, "root");
        rootData = lua::Stack<std::shared_ptr<TreeView::ItemImp>>::Get(L_, -1);
        lua_pop(L_, 1);
    }
    // The press selects Leaf A of the new items; its notice replaces them, and the press goes on
    // with the replaced item, which is kept until the message loop runs.
    Press({50, 45});
    EXPECT_EQ(4, rootData.use_count());   // Lua, this test, the shown root and the replaced one
    PumpPending();
    EXPECT_EQ(3, rootData.use_count());
    EXPECT_EQ(6, Tree()->getNumRowsInTree());
    ASSERT_EQ("", Run("tree:SetTreeViewCallback(nil)"));
    Press({50, 45});
}

TEST_F(LuaTreeViewTest, BadArgumentsAreLuaErrorsAndLongTextsShowCut) {
    ASSERT_EQ("", MakeBrowser());
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"tree:SetRoot(nil)", "expect userdata, got nil"},
        {"tree:SetRoot(5)", "expect userdata, got number"},
        {"tree:SetRoot(tree)", "expect QuorvelanderTreeViewItem, got QuorvelanderTreeView"},
        {"tree.SetRoot(root, root)", "expect QuorvelanderTreeView, got QuorvelanderTreeViewItem"},
        {"root.sub = 5", "table expected, got number"},
        {"root.sub = { root.sub[1], 'x' }", "expect userdata, got string"},
        {"root.text = {}", "string expected, got table"},
        {"tree:SelectItemWithData({})", "string expected, got table"},
        {"tree:SetScrollY('down')", "number expected, got string"},
        {"tree:SetBounds(0, 0, 'wide', 5)", "number expected, got string"},
        {"root.colour = 1", "unknown member 'colour'"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.call);
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.call << " -> " << error;
    }
    // Scripts on another thread get an error instead of a tree touched off the message loop.
    std::string methodError, makeError;
    std::thread other([&] {
        methodError = Run("tree:RefreshContents()");
        makeError = Run("platformGUI.QuorvelanderTreeView()");
    });
    other.join();
    EXPECT_NE(std::string::npos, methodError.find("use trees on the GUI thread only")) << methodError;
    EXPECT_NE(std::string::npos, makeError.find("use trees on the GUI thread only")) << makeError;
    // Any number is a scroll position; the view keeps within its contents.
    ASSERT_EQ("", Run("tree:SetScrollY(0/0); tree:SetScrollX(1e300); tree:SetScrollY(-1e300)"));
    EXPECT_EQ("0 0", Eval("tree:GetScrollX() .. ' ' .. tree:GetScrollY()"));
    // A text of a megabyte shows the start of it.
    ASSERT_EQ("", Run("root.sub[4].text = string.rep('x', 1000000) .. 'end'; tree:SetRoot(root)"));
    auto tree = Tree();
    const juce::String shown = static_cast<CustomTreeViewItem*>(tree->getItemOnRow(5))->DisplayText();
    EXPECT_EQ(16384, shown.length());
    tree->createComponentSnapshot(tree->getLocalBounds(), true, 1.0f);
    EXPECT_EQ("200 126", Eval("table.concat({tree:GetContentsSize()}, ' ')"));   // six rows and one spacing
}

TEST_F(LuaTreeViewTest, TreesCollectedOnAnotherThreadGoOnTheMessageThread) {
    ASSERT_EQ("", MakeBrowser());
    struct Watch : juce::ComponentListener {
        void componentBeingDeleted(juce::Component&) override {
            deleted = true;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        }
        bool deleted = false, onMessageThread = false;
    } watch;
    Tree()->addComponentListener(&watch);
    // Placed with the Component methods: on the scripted component, and a viewport inside it.
    ASSERT_EQ("", Run("tree:SetParentUnsafe(platformGUI.getMainComponentRef()); v = platformGUI.Viewport()\n"
                      "v:SetParent(tree); v = nil"));
    EXPECT_EQ(main_.get(), Tree()->getParentComponent());
    EXPECT_EQ(2, Tree()->getNumChildComponents());   // its own viewport and the script's
    std::thread collector([this] { Run("tree = nil; collectgarbage('collect'); collectgarbage('collect')"); });
    collector.join();
    EXPECT_FALSE(watch.deleted);
    PumpPending();
    EXPECT_TRUE(watch.deleted);
    EXPECT_TRUE(watch.onMessageThread);
    EXPECT_EQ(0, main_->getNumChildComponents());
    // The root data outlive the tree while the script holds them.
    EXPECT_EQ("Folder", Eval("root.sub[2].text"));
}

}  // namespace
}  // namespace kiv::test
