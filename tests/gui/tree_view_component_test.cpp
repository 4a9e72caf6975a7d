// The program's own tree view over plain test items: rows with a hidden root, the keys (Return
// on containers and leaves, Home and End past rows that cannot be selected), presses in single
// and multiple selection, drops below the last row, and the layout of a large tree.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_tree_view_component.h"
#include "scripted_gui_fixture.h"
#include "widget_test_support.h"

namespace kiv::test {
namespace {

// An item that records what the tree tells it.
class Row : public KivTreeViewItem {
public:
    Row(std::string name, bool container, bool selectable = true, bool action = false)
        : name(std::move(name)), container(container), selectable(selectable), action(action) {}
    bool mightContainSubItems() override { return container; }
    bool canBeSelected() const override { return selectable; }
    int getItemHeight() const override { return 10; }
    void itemClicked(const juce::MouseEvent&, bool notSelected) override { clicks.push_back(notSelected); }
    bool performItemAction() override {
        ++actions;
        return action;
    }
    void itemOpennessChanged(bool open) override { openness.push_back(open); }
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&) override { return true; }
    void itemDropped(const juce::DragAndDropTarget::SourceDetails&, int index) override { drops.push_back(index); }
    Row* Add(Row* sub) {
        addSubItem(sub);
        return sub;
    }

    std::string name;
    bool container, selectable, action;
    std::vector<bool> clicks;
    std::vector<bool> openness;
    std::vector<int> drops;
    int actions = 0;
};

class TreeViewComponentTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        tree = std::make_unique<KivTreeView>();
        tree->setSize(200, 100);
    }
    void TearDown() override {
        tree->setRootItem(nullptr);
        root.reset();
        tree.reset();
        ScriptedGuiFixture::TearDown();
    }
    // root > [title "T" (not selectable)] [folder "F" > a, b] [leaf "c"] [title "U" (not selectable)]
    void MakeTree(bool rootVisible) {
        root = std::make_unique<Row>("root", true);
        root->Add(new Row("T", false, false));
        Row* folder = root->Add(new Row("F", true));
        folder->Add(new Row("a", false));
        folder->Add(new Row("b", false, true, true));
        folder->setOpen(true);
        root->Add(new Row("c", false));
        root->Add(new Row("U", false, false));
        tree->setRootItemVisible(rootVisible);
        tree->setRootItem(root.get());
    }
    std::string Selected() const {
        auto* item = static_cast<Row*>(tree->getSelectedItem(0));
        return item ? item->name : "-";
    }
    juce::Component& Content() { return *tree->getViewport()->getViewedComponent(); }
    void Press(int y, juce::ModifierKeys mods = LeftButton()) {
        auto e = MouseAt(Content(), {5.0f, static_cast<float>(y)}, mods, 1);
        Content().mouseDown(e);
        Content().mouseUp(e);
    }
    Row* Find(const std::string& name) {
        for (int r = 0; r < tree->getNumRowsInTree(); ++r)
            if (auto* row = static_cast<Row*>(tree->getItemOnRow(r)); row->name == name) return row;
        return nullptr;
    }

    std::unique_ptr<KivTreeView> tree;
    std::unique_ptr<Row> root;
};

TEST_F(TreeViewComponentTest, AHiddenRootIsOpenAndItsFirstChildIsRowZero) {
    MakeTree(false);
    EXPECT_TRUE(root->isOpen());
    EXPECT_EQ(std::vector<bool>{true}, root->openness);
    ASSERT_EQ(6, tree->getNumRowsInTree());
    EXPECT_EQ("T", static_cast<Row*>(tree->getItemOnRow(0))->name);
    EXPECT_EQ(0, tree->getItemOnRow(0)->getRowNumberInTree());
    tree->recalculateIfNeeded();
    EXPECT_EQ(60, Content().getHeight());   // six rows of 10, no root row
    tree->setRootItemVisible(true);
    tree->recalculateIfNeeded();
    EXPECT_EQ(70, Content().getHeight());
    EXPECT_EQ("root", static_cast<Row*>(tree->getItemOnRow(0))->name);
    // Every row starts at x = 0, whatever its depth.
    EXPECT_EQ(0, Find("a")->getItemPosition(false).getX());
}

TEST_F(TreeViewComponentTest, KeysMoveTheSelectionPastRowsThatCannotBeSelected) {
    MakeTree(false);
    struct Case {
        int key;
        const char* before;   // "-" for none
        const char* after;
        bool used;
    };
    const Case cases[] = {
        {juce::KeyPress::homeKey, "c", "F", true},   // row 0 is a title
        {juce::KeyPress::endKey, "F", "c", true},    // the last row is a title
        {juce::KeyPress::downKey, "F", "a", true},
        {juce::KeyPress::upKey, "a", "F", true},
        {juce::KeyPress::upKey, "F", "F", true},     // nothing selectable above
        {juce::KeyPress::leftKey, "a", "F", true},   // to the parent
        {juce::KeyPress::rightKey, "c", "c", true},  // a leaf: one row down, which is a title
        {juce::KeyPress::returnKey, "-", "-", false},
        {juce::KeyPress::escapeKey, "a", "a", false},
    };
    for (const Case& c : cases) {
        tree->clearSelectedItems();
        if (std::string(c.before) != "-") Find(c.before)->setSelected(true, true);
        EXPECT_EQ(c.used, tree->keyPressed(juce::KeyPress(c.key))) << c.key << " from " << c.before;
        EXPECT_EQ(c.after, Selected()) << c.key << " from " << c.before;
    }
    // Modifiers leave every key to the viewport.
    EXPECT_FALSE(tree->keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
}

TEST_F(TreeViewComponentTest, ReturnTogglesAContainerOrAsksALeafForItsAction) {
    MakeTree(false);
    Row* folder = Find("F");
    folder->setSelected(true, true);
    EXPECT_TRUE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(folder->isOpen());
    EXPECT_EQ(0, folder->actions);
    EXPECT_TRUE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(folder->isOpen());
    // A leaf answers what its action answers.
    for (const char* name : {"a", "b"}) {
        Row* leaf = Find(name);
        leaf->setSelected(true, true);
        EXPECT_EQ(leaf->action, tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey))) << name;
        EXPECT_EQ(1, leaf->actions) << name;
    }
}

TEST_F(TreeViewComponentTest, PressesInSingleSelectionKeepTheSelectionAndSayWhetherTheySelected) {
    MakeTree(false);
    Press(15);   // row 1, "F"
    EXPECT_EQ("F", Selected());
    EXPECT_EQ(std::vector<bool>{true}, Find("F")->clicks);
    Press(15);   // already selected: unchanged, not newly selected
    EXPECT_EQ("F", Selected());
    EXPECT_EQ((std::vector<bool>{true, false}), Find("F")->clicks);
    Press(5);    // the title cannot be selected: the press says so and selects nothing new
    EXPECT_EQ("F", Selected());
    EXPECT_EQ(std::vector<bool>{true}, Find("T")->clicks);
    Press(500);  // below the rows: nothing
    EXPECT_EQ("F", Selected());
}

TEST_F(TreeViewComponentTest, MultipleSelectionTakesRangesAndToggles) {
    MakeTree(false);
    tree->setMultiSelectEnabled(true);
    Press(15);                                                   // F
    Press(45, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));   // c
    EXPECT_EQ(4, tree->getNumSelectedItems());                   // F, a, b, c
    Press(25, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier));  // a
    EXPECT_EQ(3, tree->getNumSelectedItems());
    EXPECT_FALSE(Find("a")->isSelected());
    // A right press on a selected item does not reselect it on release.
    Press(15, RightButton());
    EXPECT_EQ(3, tree->getNumSelectedItems());
    Press(15);   // a left click on a selected item selects it alone on release
    EXPECT_EQ(1, tree->getNumSelectedItems());
}

TEST_F(TreeViewComponentTest, ADropBelowTheLastRowGoesToTheRootAtItsEnd) {
    MakeTree(false);
    juce::DragAndDropTarget::SourceDetails details(juce::var("x"), nullptr, {20, 95});
    tree->itemDropped(details);
    EXPECT_EQ(std::vector<int>{4}, root->drops);
}

TEST_F(TreeViewComponentTest, AWideFlatTreeLaysOutAndFindsItsRows) {
    root = std::make_unique<Row>("root", true);
    for (int i = 0; i < 10000; ++i) root->Add(new Row(std::to_string(i), false));
    tree->setRootItemVisible(false);
    tree->setRootItem(root.get());
    tree->recalculateIfNeeded();
    EXPECT_EQ(100000, Content().getHeight());
    EXPECT_EQ("0", static_cast<Row*>(tree->getItemAt(5))->name);
    tree->setScrollY(77770);
    EXPECT_EQ("7777", static_cast<Row*>(tree->getItemAt(5))->name);
    tree->keyPressed(juce::KeyPress(juce::KeyPress::endKey));
    EXPECT_EQ("9999", Selected());
    EXPECT_EQ(100000 - tree->getViewport()->getViewHeight(), tree->getScrollY());
}

}  // namespace
}  // namespace kiv::test
