// Rows of large trees: the row counts, row numbers, row positions and selection counts that the
// tree keeps between edits agree with a plain walk of the items after every edit of a table
// (items inserted, folders opened and closed, the root row shown and hidden, items selected);
// item components and painted row colours follow a scroll anywhere; and the scripts' trees say
// once on stderr when they leave out items beyond the item count or the depth they build.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_lua_tree_view.h"
#include "gui/kiv_tree_view_component.h"
#include "scripted_gui_fixture.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

// An item of a given height that logs its selection notices and may lay a component over its row.
class Node : public KivTreeViewItem {
public:
    // The notices pointer is borrowed and may be null; the list it points to has to outlive the
    // item.
    Node(int id, bool container, int height, bool withComponent, std::vector<int>* notices)
        : id(id), container(container), height(height), withComponent(withComponent), notices(notices) {}
    bool mightContainSubItems() override { return container; }
    int getItemHeight() const override { return height; }
    // The component is named after the item's id, which is how the scroll test tells which row a
    // child of the content belongs to. A plain juce::Component paints nothing, so it does not hide
    // the row colour that test samples.
    std::unique_ptr<juce::Component> createItemComponent() override {
        if (!withComponent) return nullptr;
        return std::make_unique<juce::Component>(juce::String(id));
    }
    // One signed list keeps both kinds of notice in the order they came: selecting item 7 logs 7,
    // deselecting it logs -7.
    void itemSelectionChanged(bool isNowSelected) override {
        if (notices != nullptr) notices->push_back(isNowSelected ? id : -id);
    }

    const int id;
    const bool container;
    const int height;
    const bool withComponent;
    std::vector<int>* notices;
};

// One shown row as a plain walk from the root finds it.
struct Shown {
    KivTreeViewItem* item;
    // Counted from the top of the first shown row, not from the top of the view, so it does not
    // change with scrolling.
    int y;
    int height;
};

// The shown rows in order, with their positions, from the items' own answers only.
std::vector<Shown> PlainRows(const KivTreeView& tree) {
    // The tree must have a root, as it is used without a null check. Nothing the tree keeps about
    // rows is asked here, only openness, heights and sub-items, so the result can serve as the
    // reference.
    std::vector<Shown> rows;
    KivTreeViewItem* root = tree.getRootItem();
    // A hidden root still passes through the walk and adds its height. With a root 17 high, y
    // starts at -17 and the first sub-item lands at 0.
    int y = tree.isRootItemVisible() ? 0 : -root->getItemHeight();
    std::function<void(KivTreeViewItem*)> walk = [&](KivTreeViewItem* item) {
        rows.push_back({item, y, item->getItemHeight()});
        y += item->getItemHeight();
        // Sub-items of a closed item are skipped with everything below them, even where folders
        // further down are open.
        if (item->isOpen())
            for (int i = 0; i < item->getNumSubItems(); ++i) walk(item->getSubItem(i));
    };
    walk(root);
    // The root was pushed first, so removing the front entry makes the root's first sub-item row
    // 0.
    if (!tree.isRootItemVisible()) rows.erase(rows.begin());
    return rows;
}

// Every item in tree order (parents first), shown or not.
std::vector<KivTreeViewItem*> AllItems(KivTreeViewItem* root) {
    std::vector<KivTreeViewItem*> items;
    std::function<void(KivTreeViewItem*)> walk = [&](KivTreeViewItem* item) {
        items.push_back(item);
        // Openness is ignored on purpose: closed folders hold items whose numbers and selection
        // are checked too.
        for (int i = 0; i < item->getNumSubItems(); ++i) walk(item->getSubItem(i));
    };
    walk(root);
    return items;
}

// Holds a tree and the items shown in it, built from a seeded generator. The items belong to root,
// while the tree is given only a plain pointer to them.
class TreeViewRowsTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        tree = std::make_unique<KivTreeView>();
        tree->setSize(200, 100);
    }
    void TearDown() override {
        // The tree lets go of the items before root frees them, so it is never left pointing at
        // deleted ones. Both are gone before the base fixture is torn down.
        tree->setRootItem(nullptr);
        root.reset();
        tree.reset();
        ScriptedGuiFixture::TearDown();
    }

    // The node comes back as a raw pointer, so the caller has to hand it on, either to root or to
    // a parent through addSubItem.
    Node* NewNode(bool container) {
        // Unequal heights keep a position from being right by accident, as it could be if y were
        // just the row number times one height.
        static constexpr int kHeights[] = {10, 17, 4};
        const int height = kHeights[std::uniform_int_distribution<int>(0, 2)(rng)];
        const int id = nextId++;
        // Every third id gets a component (3, 6, 9 and so on), so rows with and without one are
        // mixed.
        return new Node(id, container, height, id % 3 == 0, &notices);
    }
    // A folder of leaves and sub-folders, some of them closed, levels deep.
    Node* NewFolder(int levels, int width) {
        Node* folder = NewNode(true);
        // Every fourth entry, starting with the first, is a sub-folder of half the width while
        // levels remain; the last level has leaves only. NewFolder(3, 24) has 6 sub-folders of 31
        // items and 18 leaves, 205 items with itself.
        for (int i = 0; i < width; ++i)
            folder->addSubItem(levels > 1 && i % 4 == 0 ? NewFolder(levels - 1, width / 2) : NewNode(false));
        // Each folder draws its own state, whatever its parent's is, so open folders inside closed
        // ones occur; several edits below look for exactly those.
        folder->setOpen(std::bernoulli_distribution(0.7)(rng));
        return folder;
    }
    // A hidden root over about 13,000 items four levels deep.
    void MakeBigTree() {
        root.reset(NewNode(true));
        for (int i = 0; i < 60; ++i) root->addSubItem(NewFolder(3, 24));
        tree->setRootItemVisible(false);
        tree->setRootItem(root.get());
    }
    // A container picked at random among those the predicate takes, from the middle half of the tree.
    Node* PickFolder(const std::function<bool(Node*)>& wanted) {
        std::vector<Node*> candidates;
        const auto items = AllItems(root.get());
        // The range is over tree order, so with 12,301 items the indices run from 3075 to 9224.
        // The root is never picked, and a picked folder has many items before and after it that an
        // edit may shift.
        for (size_t i = items.size() / 4; i < items.size() * 3 / 4; ++i) {
            // The cast holds because the tree is filled with Node objects only.
            auto* node = static_cast<Node*>(items[i]);
            if (node->container && wanted(node)) candidates.push_back(node);
        }
        // Callers use the result at once, so an empty choice throws and fails the test with a
        // reason. Without this, size() - 1 would wrap round and the index drawn would lie outside
        // the list.
        if (candidates.empty()) throw std::runtime_error("no such folder in the middle of the tree");
        return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
    }
    // Looks at the ancestors only: a closed folder counts as shown when all its parents are open.
    // Callers that need the folder itself open test that separately.
    static bool ShownFolder(Node* n) {
        for (KivTreeViewItem* p = n->getParentItem(); p != nullptr; p = p->getParentItem())
            if (!p->isOpen()) return false;
        return true;
    }

    // Rows counted, found by number and numbered, then laid out and found by y, as a plain walk.
    void ExpectRowsAsAPlainWalk(const std::string& after) {
        SCOPED_TRACE("after " + after);
        const std::vector<Shown> rows = PlainRows(*tree);
        // A wrong count would put the row-by-row comparison out of step, so the helper stops here.
        // It ends only this call; the test goes on to its next edit.
        ASSERT_EQ(static_cast<int>(rows.size()), tree->getNumRowsInTree());
        // Mismatches are counted and reported once per kind, as a failure for each of thousands of
        // rows would bury the message.
        int wrongItemOnRow = 0, wrongRowOfItem = 0, wrongY = 0, wrongItemAt = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            // Row lookups come before recalculateIfNeeded below, so they have to be right straight
            // after an edit, without waiting for a layout.
            if (tree->getItemOnRow(static_cast<int>(r)) != rows[r].item) ++wrongItemOnRow;
            if (rows[r].item->getRowNumberInTree() != static_cast<int>(r)) ++wrongRowOfItem;
        }
        EXPECT_EQ(nullptr, tree->getItemOnRow(static_cast<int>(rows.size())));
        EXPECT_EQ(nullptr, tree->getItemOnRow(-1));
        // Every item, shown or not, numbered as the rows are defined: under a closed parent the
        // parent's row, else one below the parent's row and the rows of the earlier siblings.
        std::map<const KivTreeViewItem*, int> rowCount;
        // Counts the rows each item takes up, itself included, going into closed folders as well
        // because the numbering below needs a count for every item. An open folder with two leaves
        // and a closed folder takes 4 rows, a closed one takes 1.
        std::function<int(KivTreeViewItem*)> countRows = [&](KivTreeViewItem* item) {
            int below = 0;
            for (int i = 0; i < item->getNumSubItems(); ++i) below += countRows(item->getSubItem(i));
            return rowCount[item] = 1 + (item->isOpen() ? below : 0);
        };
        countRows(root.get());
        // Only the direct parent's state decides. If a closed folder is on row 7, an open folder
        // inside it is numbered 7 too, and that inner folder's first sub-item is numbered 8.
        std::function<void(KivTreeViewItem*, int)> expectNumbered = [&](KivTreeViewItem* item, int row) {
            if (item->getRowNumberInTree() != row) ++wrongRowOfItem;
            int next = row + 1;
            for (int i = 0; i < item->getNumSubItems(); ++i) {
                KivTreeViewItem* sub = item->getSubItem(i);
                expectNumbered(sub, item->isOpen() ? next : row);
                // A sibling moves on by all the rows of the one before it: after a first sub-item
                // on row 0 that takes 5 rows, the next is on row 5.
                next += rowCount[sub];
            }
        };
        // A hidden root is numbered -1, which puts its first sub-item on row 0.
        expectNumbered(root.get(), tree->isRootItemVisible() ? 0 : -1);
        // Positions come from the layout, so it is brought up to date before any y is asked for.
        tree->recalculateIfNeeded();
        // At scroll 0 the y passed to getItemAt is the same as the y in the plain rows.
        tree->setScrollY(0);
        for (const Shown& row : rows) {
            if (row.item->getItemPosition(false).getY() != row.y) ++wrongY;
            // Tests the first and last pixel of the row, so neighbours may neither overlap nor
            // leave a gap: a row at y 10 and 17 high owns 10 to 26.
            if (tree->getItemAt(row.y) != row.item || tree->getItemAt(row.y + row.height - 1) != row.item) ++wrongItemAt;
        }
        EXPECT_EQ(0, wrongItemOnRow);
        EXPECT_EQ(0, wrongRowOfItem);
        EXPECT_EQ(0, wrongY);
        EXPECT_EQ(0, wrongItemAt);
        EXPECT_EQ(nullptr, tree->getItemAt(rows.back().y + rows.back().height));
    }

    // A fixed seed repeats the same tree and picks on each run with the same standard library. All
    // draws share this generator, so one draw added early changes every later pick.
    std::mt19937 rng{20240611u};
    // Starts at 1 because notices use the sign of the id, and 0 has none.
    int nextId = 1;
    // Every node points here, so the list must live longer than the items.
    std::vector<int> notices;
    std::unique_ptr<KivTreeView> tree;
    std::unique_ptr<Node> root;
};

// The edits build on one another and nothing is restored between them, so their order matters: the
// root row stays shown from the edit that shows it until the one that hides it.
TEST_F(TreeViewRowsTest, RowsAgreeWithAPlainWalkAfterEveryEdit) {
    MakeBigTree();
    ExpectRowsAsAPlainWalk("building");
    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"a leaf inserted in the middle of a shown folder",
         [&] {
             Node* f = PickFolder([](Node* n) { return n->isOpen() && ShownFolder(n); });
             // The new leaf has rows of the same folder on both sides unless the folder is nearly
             // empty, so only the later ones may move.
             f->addSubItem(NewNode(false), f->getNumSubItems() / 2);
         }},
        {"an open folder with rows inserted first in a shown folder",
         [&] {
             Node* folder = NewFolder(2, 12);
             // Opened whatever state was drawn, so one insertion brings at least 13 rows, the
             // folder and its 12 entries.
             folder->setOpen(true);
             PickFolder([](Node* n) { return n->isOpen() && ShownFolder(n); })->addSubItem(folder, 0);
         }},
        {"a folder inserted into a closed folder",
         [&] {
             Node* folder = NewFolder(2, 12);
             folder->setOpen(true);
             // The closed folder keeps its row count, yet the rows of the new folder must be known
             // for the time it is opened.
             Node* f = PickFolder([](Node* n) { return !n->isOpen(); });
             f->addSubItem(folder, 1);
         }},
        {"a shown folder in the middle closed",
         [&] { PickFolder([](Node* n) { return n->isOpen() && n->getNumSubItems() > 0 && ShownFolder(n); })->setOpen(false); }},
        {"a folder inside a closed folder opened",
         [&] {
             // The null check comes first because the root has no parent. No shown row appears
             // here, but the numbers of the opened folder's sub-items change.
             PickFolder([](Node* n) { return !n->isOpen() && n->getParentItem() != nullptr && !n->getParentItem()->isOpen(); })
                 ->setOpen(true);
         }},
        {"a closed folder with open folders inside opened",
         [&] {
             PickFolder([](Node* n) {
                 // Wanted is a closed folder with a non-empty open one directly inside, so that
                 // opening it uncovers more than its own entries: 12 entries, one of them open
                 // with 6 leaves, make 18 rows.
                 if (n->isOpen()) return false;
                 for (int i = 0; i < n->getNumSubItems(); ++i)
                     if (n->getSubItem(i)->isOpen() && n->getSubItem(i)->getNumSubItems() > 0) return true;
                 return false;
             })->setOpen(true);
         }},
        {"the root's last folder closed", [&] { root->getSubItem(root->getNumSubItems() - 1)->setOpen(false); }},
        {"a leaf appended to the root", [&] { root->addSubItem(NewNode(false)); }},
        {"a leaf inserted past the end of a shown folder",
         [&] { PickFolder([](Node* n) { return n->isOpen() && ShownFolder(n); })->addSubItem(NewNode(false), 1000000); }},
        {"a leaf inserted first under the root", [&] { root->addSubItem(NewNode(false), 0); }},
        {"the root row shown", [&] { tree->setRootItemVisible(true); }},
        {"a folder closed with the root row shown",
         [&] { PickFolder([](Node* n) { return n->isOpen() && ShownFolder(n); })->setOpen(false); }},
        {"the root row hidden", [&] { tree->setRootItemVisible(false); }},
    };
    for (const Edit& edit : edits) {
        edit.apply();
        ExpectRowsAsAPlainWalk(edit.name);
    }
}

TEST_F(TreeViewRowsTest, SelectionCountsAndNoticesAgreeWithAPlainWalk) {
    MakeBigTree();
    tree->setMultiSelectEnabled(true);
    // Taken once, before the extra folder is made. No item is removed during the test, so the
    // pointers stay valid.
    const auto items = AllItems(root.get());
    // A negative depth means no limit; otherwise the limit itself is included.
    const auto plainSelected = [&](int maximumDepth) {
        std::vector<KivTreeViewItem*> selected;
        for (KivTreeViewItem* item : AllItems(root.get()))
            if (item->isSelected() && (maximumDepth < 0 || item->getDepth() <= maximumDepth)) selected.push_back(item);
        return selected;
    };
    const auto expectSelectionAsPlainWalk = [&](const char* after) {
        SCOPED_TRACE(after);
        const auto selected = plainSelected(-1);
        ASSERT_EQ(static_cast<int>(selected.size()), tree->getNumSelectedItems());
        // The tree lists selected items in tree order, not in the order they were selected.
        for (size_t i = 0; i < selected.size(); ++i) EXPECT_EQ(selected[i], tree->getSelectedItem(static_cast<int>(i)));
        EXPECT_EQ(nullptr, tree->getSelectedItem(static_cast<int>(selected.size())));
        for (int depth : {0, 1, 2, 3})
            EXPECT_EQ(static_cast<int>(plainSelected(depth).size()), tree->getNumSelectedItems(depth)) << depth;
    };
    // Ten items anywhere (shown or under closed folders), then one in the middle selected alone.
    std::vector<KivTreeViewItem*> picked;
    // Index 0, the root, is left out. The same item may be drawn twice, so the checks compare with
    // the plain walk and never with the number ten.
    for (int i = 0; i < 10; ++i)
        picked.push_back(items[std::uniform_int_distribution<size_t>(1, items.size() - 1)(rng)]);
    for (KivTreeViewItem* item : picked) item->setSelected(true, false);
    expectSelectionAsPlainWalk("ten selected");

    struct Case {
        const char* name;
        std::function<KivTreeViewItem*()> target;   // selected alone
    };
    const Case cases[] = {
        {"an item selected already, with others before and after it",
         [&] { return plainSelected(-1)[plainSelected(-1).size() / 2]; }},
        {"an item after every selected one", [&] { return items.back(); }},
        {"an item before every selected one", [&] { return items[1]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before left only its own target selected, so the picked items are selected
        // again, and only then is the target looked up.
        for (KivTreeViewItem* item : picked) item->setSelected(true, false);
        KivTreeViewItem* target = c.target();
        std::vector<int> expected;
        // An item that stays selected gets no notice. With 5, 9 and 12 selected, choosing 9 gives
        // -5, -12, while choosing 20 after them gives -5, -9, -12, 20.
        for (KivTreeViewItem* item : plainSelected(-1))
            if (item != target) expected.push_back(-static_cast<Node*>(item)->id);
        if (!target->isSelected()) expected.push_back(static_cast<Node*>(target)->id);
        // Selecting the picked items again has logged notices of its own, which must not count.
        notices.clear();
        target->setSelected(true, true);
        EXPECT_EQ(expected, notices);   // deselected in tree order, then the target
        expectSelectionAsPlainWalk(c.name);
    }
    // An item that comes selected, with a selected sub-item, joins the counts of its new parents.
    Node* folder = NewFolder(2, 6);
    folder->setSelected(true, false);
    // Entry 2 is a leaf, as only entries 0 and 4 of this folder are sub-folders. Both selections
    // are made while the folder is in no tree, so the counts must take them in when it is added.
    folder->getSubItem(2)->setSelected(true, false);
    static_cast<Node*>(items[items.size() / 2])->addSubItem(folder, 0);
    expectSelectionAsPlainWalk("a selected folder added");
    tree->clearSelectedItems();
    EXPECT_EQ(0, tree->getNumSelectedItems());
    // The count and the items' own flags are checked apart, since either could be cleared without
    // the other.
    EXPECT_TRUE(plainSelected(-1).empty());
}

TEST_F(TreeViewRowsTest, ItemComponentsAndRowColoursFollowAScrollAnywhere) {
    MakeBigTree();
    // Opaque and all different, so one pixel tells which colour a row was painted in.
    const juce::Colour odd(0xff102030), even(0xff405060), selected(0xff708090);
    tree->setColour(KivTreeView::oddItemsColourId, odd);
    tree->setColour(KivTreeView::evenItemsColourId, even);
    tree->setColour(KivTreeView::selectedItemBackgroundColourId, selected);
    // Stays valid throughout, because the test only selects and scrolls after this and never
    // changes which rows are shown.
    const auto rows = PlainRows(*tree);
    rows[rows.size() / 2].item->setSelected(true, true);
    tree->recalculateIfNeeded();
    juce::Component& content = *tree->getViewport()->getViewedComponent();
    // Far below any row: some 12,300 items of at most 17 pixels end near 210,000, so this scroll
    // must be held at the last full view.
    constexpr int kPastTheEnd = 1 << 30;
    juce::Image image(juce::Image::ARGB, tree->getWidth(), tree->getHeight(), true, juce::SoftwareImageType());
    // The last stop but one cuts 3 pixels off the middle row. The lowest rows are 4 high, so at
    // least one pixel of it remains and its component must still be there.
    for (const int wanted : {0, 1, rows[rows.size() / 2].y, rows[rows.size() / 2].y + 3, kPastTheEnd}) {
        SCOPED_TRACE("scrolled to " + std::to_string(wanted));
        tree->setScrollY(wanted);
        tree->recalculateIfNeeded();   // the first view move may only ask for a layout
        const int scroll = tree->getScrollY();
        const int viewHeight = tree->getViewport()->getViewHeight();
        if (wanted == kPastTheEnd) EXPECT_EQ(content.getHeight() - viewHeight, scroll);
        else ASSERT_EQ(wanted, scroll);
        // The components are those of the rows overlapping the view, over their rows.
        std::set<std::string> expected, actual;
        for (const Shown& row : rows) {
            const auto* node = static_cast<Node*>(row.item);
            // Rows that only touch the view are outside it: one at y 90 and 10 high ends at 100
            // and does not overlap a view scrolled to 100.
            if (node->withComponent && row.height > 0 && row.y + row.height > scroll && row.y < scroll + viewHeight)
                expected.insert(std::to_string(node->id) + "@" + std::to_string(row.y));
        }
        // Sets make the order of the children irrelevant, while a component left behind, missing
        // or at the wrong y still shows as a difference.
        for (juce::Component* child : content.getChildren())
            actual.insert(child->getName().toStdString() + "@" + std::to_string(child->getY()));
        EXPECT_EQ(expected, actual);
        // Every row wholly in view is painted in the colour of its row number.
        juce::Graphics g(image);
        tree->paintEntireComponent(g, true);
        int wrongColours = 0, checked = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int top = rows[r].y - scroll;
            if (top < 0 || top + rows[r].height > viewHeight) continue;
            // Row numbers start at 0, so row 0 has the odd colour and row 1 the even one;
            // selection overrides both.
            const juce::Colour want = rows[r].item->isSelected() ? selected : (r % 2 != 0 ? even : odd);
            if (image.getPixelAt(20, top + rows[r].height / 2) != want) ++wrongColours;
            ++checked;
        }
        // Makes sure the colour check looked at several rows and did not pass by skipping them
        // all.
        EXPECT_GT(checked, 4);
        EXPECT_EQ(0, wrongColours);
    }
}

// Scripts' trees built from data deeper or larger than they show.
class LuaTreeViewLimitsTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
#ifdef QV_GUI_DATA_DIR
        FontFactory::SetFontPath(QV_GUI_DATA_DIR "/Fonts");
#endif
    }
};

TEST_F(LuaTreeViewLimitsTest, ItemsLeftOutAreReportedOnceAndOnlyWhenLeftOut) {
    using Item = TreeView::ItemImp;
    const auto container = [] {
        auto item = std::make_shared<Item>();
        item->isContainer = true;
        return item;
    };
    // A chain of containers, levels deep.
    const auto chain = [&](int levels) {
        // The count includes the root: chain(1) is a single container and chain(3) has two below
        // it.
        auto root = container();
        for (auto* parent = root.get(); levels > 1; --levels) {
            auto next = container();
            parent->sub.push_back(next);
            parent = next.get();
        }
        return root;
    };
    const auto twoChains = [&](int levels) {
        auto root = container();
        // Each chain is one level shorter to make room for the shared root, so twoChains(300) is
        // 300 levels deep in both branches. Both are cut, but the message is expected once.
        root->sub = {chain(levels - 1), chain(levels - 1)};
        return root;
    };
    const auto flat = [&](int items) {
        auto root = container();
        // Starts at 1 because the root is counted, so flat(n) holds n items. The null entry after
        // them must not push the exact limit over.
        for (int i = 1; i < items; ++i) root->sub.push_back(std::make_shared<Item>());
        root->sub.push_back(nullptr);   // an empty entry is no item
        return root;
    };
    // The captured text is compared whole, line break included, so a repeated or additional
    // message fails as well.
    const std::string deep = "QuorvelanderTreeView:SetRoot: items deeper than 256 levels are not shown\n";
    const std::string many = "QuorvelanderTreeView:SetRoot: more than 262144 items; the rest are not shown\n";
    struct Case {
        const char* name;
        std::shared_ptr<Item> data;
        int rows;
        std::string message;
    };
    // The root stands above the 256 levels: 257 levels fit and print nothing, while 258 lose their
    // last one. Two chains then show the root and 256 rows each, 513 in all.
    const Case cases[] = {
        {"257 levels", chain(257), 257, ""},
        {"258 levels", chain(258), 257, deep},
        {"two chains too deep", twoChains(300), 1 + 2 * 256, deep},
        {"exactly the most items", flat(TreeView::kMaxBuiltItems), TreeView::kMaxBuiltItems, ""},
        {"one item more", flat(TreeView::kMaxBuiltItems + 1), TreeView::kMaxBuiltItems, many},
    };
    // One tree serves all cases, so a report must come again for new data and must not carry over
    // to data that fits.
    TreeView tree;
    for (const Case& c : cases) {
        // Set up afresh before each SetRoot, so it holds only what that call prints.
        testsupport::StderrCapture capture;
        tree.SetRoot(c.data, true);
        EXPECT_EQ(c.message, capture.Text()) << c.name;
        EXPECT_EQ(c.rows, tree.getNumRowsInTree()) << c.name;
    }
    tree.SetRoot(nullptr, true);
}

}  // namespace
}  // namespace kiv::test
