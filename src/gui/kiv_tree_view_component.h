// The program's own tree view: one viewport whose viewed component paints every visible row by
// walking the item tree, with items that are plain objects. Every row starts at x = 0 and runs
// across the view (no indentation, no connecting lines); the Return key reaches an item's
// performItemAction when it cannot be opened; a press on an item that is already selected leaves
// a single selection as it is. Message thread only.
//
// Trees may hold hundreds of thousands of rows, so nothing done per frame walks them all: each
// item keeps its index among its siblings, the row count of its sub-items and the number of
// selected items below it (kept as items are added, opened or closed and selected), and each
// parent the row offsets of its sub-items (refreshed when asked after a change); the layout's row
// positions find the rows in view by a binary search per level.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kiv {

class KivTreeViewItem;

/// A scrolling tree of KivTreeViewItem rows.
class KivTreeView : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::FileDragAndDropTarget,
                    public juce::DragAndDropTarget {
public:
    /// Colour identifiers, the same numbers as the framework's tree view uses.
    enum ColourIds {
        backgroundColourId = 0x1000500,             ///< the tree's background
        linesColourId = 0x1000501,                  ///< connecting lines (never drawn here)
        dragAndDropIndicatorColourId = 0x1000502,   ///< insert marker and target frame of a drag
        selectedItemBackgroundColourId = 0x1000503, ///< background of selected rows
        oddItemsColourId = 0x1000504,               ///< background of rows 0, 2, 4, ...
        evenItemsColourId = 0x1000505               ///< background of rows 1, 3, 5, ...
    };
    /// Sentinel row delta of Home and End: far enough to reach either end of any tree.
    static constexpr int kRowsToEnd = 1073741823;

    /// Creates the viewport and its content component; the tree wants the keyboard focus.
    explicit KivTreeView(const juce::String& componentName = {});
    /// Detaches the root (without deleting it) and deletes the highlights and the viewport.
    ~KivTreeView() override;

    /// Makes the item the root (the caller keeps ownership and sets null before deleting it).
    void setRootItem(KivTreeViewItem* newRootItem);
    /// The root item, or null.
    KivTreeViewItem* getRootItem() const noexcept { return rootItem_; }
    /// Whether the root has a row of its own; a hidden root is kept open.
    void setRootItemVisible(bool shouldBeVisible);
    /// True when the root has a row of its own.
    bool isRootItemVisible() const noexcept { return rootItemVisible_; }
    /// Stored only; layout does not use it.
    void setIndentSize(int newIndentSize);
    /// The stored indent size.
    int getIndentSize() const noexcept { return indentSize_; }
    /// Stored only; layout does not use it.
    void setGutterWidth(int newWidth);
    /// The stored gutter width.
    int getGutterWidth() const noexcept { return gutterWidth_; }
    /// Switches between single and multiple selection.
    void setMultiSelectEnabled(bool canMultiSelect) { multiSelectEnabled_ = canMultiSelect; }
    /// True in multiple-selection mode.
    bool isMultiSelectEnabled() const noexcept { return multiSelectEnabled_; }
    /// The viewport that scrolls the rows.
    juce::Viewport* getViewport() const noexcept;

    /// Deselects every item, notifying each one deselected.
    void clearSelectedItems();
    /// Number of selected items down to the depth (-1: all).
    int getNumSelectedItems(int maximumDepthToSearchTo = -1) const noexcept;
    /// The index-th selected item in tree order (parents before children), or null.
    KivTreeViewItem* getSelectedItem(int index) const noexcept;
    /// Rows shown: the root's rows, less the root's own when it is hidden.
    int getNumRowsInTree() const;
    /// The item on a shown row, or null.
    KivTreeViewItem* getItemOnRow(int index) const;
    /// The item whose row holds y (tree coordinates), or null.
    KivTreeViewItem* getItemAt(int yPosition) const;
    /// Scrolls vertically so that the item, or its outermost closed ancestor, is in view.
    void scrollToKeepItemVisible(KivTreeViewItem* item);
    /// Sets the horizontal view position (negative: 0) and keeps the vertical one.
    void setScrollX(int x);
    /// Sets the vertical view position (negative: 0) and keeps the horizontal one.
    void setScrollY(int y);
    /// The horizontal view position.
    int getScrollX() const;
    /// The vertical view position.
    int getScrollY() const;
    /// Scrolls to (0, 0).
    void scrollToTop();

    /// Up, Down, Home, End, Page Up, Page Down, Return, Left and Right, without modifiers.
    bool keyPressed(const juce::KeyPress& key) override;
    /// Fills with the background colour.
    void paint(juce::Graphics& g) override;
    /// The viewport fills the tree; the rows are laid out again.
    void resized() override;
    /// Repaints.
    void enablementChanged() override;
    /// Opaque exactly when the background is.
    void colourChanged() override;

    /// Every file drag is welcome; the items decide where it lands.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    /// As fileDragMove.
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    /// Shows where the files would land.
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    /// Hides the highlights.
    void fileDragExit(const juce::StringArray& files) override;
    /// Hands the files to the target item.
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    /// Every drag source is welcome; the items decide where it lands.
    bool isInterestedInDragSource(const SourceDetails&) override;
    /// As itemDragMove.
    void itemDragEnter(const SourceDetails& details) override;
    /// Shows where the source would land.
    void itemDragMove(const SourceDetails& details) override;
    /// Hides the highlights.
    void itemDragExit(const SourceDetails& details) override;
    /// Hands the source to the target item.
    void itemDropped(const SourceDetails& details) override;

    /// The layout now, when it is due (paints and hit tests do this themselves).
    void recalculateIfNeeded();

protected:
    /// Moves the selection by delta rows, skipping rows that cannot be selected.
    void moveSelectedRow(int delta);
    /// Moves the selection by whole views.
    void moveByPages(int numPages);
    /// Opens or closes the first selected item; false when it cannot hold sub-items.
    bool toggleOpenSelectedItem();
    /// The first selected item's performItemAction; false when nothing is selected.
    bool performSelectedItemAction();
    /// Closes the first selected item, or selects its parent.
    void moveOutOfSelectedItem();
    /// Opens the first selected item, or moves down one row.
    void moveIntoSelectedItem();

private:
    class ContentComponent;
    class TreeViewport;
    class InsertPointHighlight;
    class TargetGroupHighlight;
    struct InsertPoint;
    friend class KivTreeViewItem;

    void itemsChanged() noexcept;
    // True when the recorded row positions are current and in y order.
    bool isLayoutSearchable() const noexcept { return !needsRecalculating_ && rowsInYOrder_; }
    ContentComponent* content() const noexcept;
    void handleDrag(const juce::StringArray& files, const SourceDetails& details);
    void handleDrop(const juce::StringArray& files, const SourceDetails& details);
    void showDragHighlight(const InsertPoint& insertPos) noexcept;
    void hideDragHighlight() noexcept;

    std::unique_ptr<TreeViewport> viewport_;
    juce::CriticalSection nodeLock_;
    KivTreeViewItem* rootItem_ = nullptr;
    std::unique_ptr<InsertPointHighlight> dragInsertPointHighlight_;
    std::unique_ptr<TargetGroupHighlight> dragTargetGroupHighlight_;
    int indentSize_ = 5;
    int gutterWidth_ = 14;
    bool defaultOpenness_ = false;
    bool needsRecalculating_ = true;
    // The last layout gave no row a negative height, so rows lie in y order and may be searched.
    bool rowsInYOrder_ = true;
    bool rootItemVisible_ = true;
    bool multiSelectEnabled_ = false;
    bool openCloseButtonsVisible_ = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivTreeView)
};

/// One row of a KivTreeView and the rows under it. Not a component: the tree paints it.
class KivTreeViewItem {
public:
    /// Takes the next uid of the process.
    KivTreeViewItem();
    /// Deletes the sub-items, the last first.
    virtual ~KivTreeViewItem();

    /// Whether the item may have sub-items (shows an open/close control).
    virtual bool mightContainSubItems() = 0;
    /// A name for saving openness; empty by default.
    virtual juce::String getUniqueName() const;
    /// Told after the openness changed.
    virtual void itemOpennessChanged(bool isNowOpen);
    /// Width of the row; negative: the view's width.
    virtual int getItemWidth() const { return -1; }
    /// Height of the row.
    virtual int getItemHeight() const { return 20; }
    /// Whether the item may be selected.
    virtual bool canBeSelected() const { return true; }
    /// A component laid over the row while it is visible; none by default.
    virtual std::unique_ptr<juce::Component> createItemComponent() { return nullptr; }
    /// Draws the row's contents (its background is filled already).
    virtual void paintItem(juce::Graphics& g, int width, int height);
    /// Draws the open/close control.
    virtual void paintOpenCloseButton(juce::Graphics& g, const juce::Rectangle<float>& area,
                                      juce::Colour backgroundColour, bool isMouseOver);
    /// Draws a horizontal connecting line (the tree never asks).
    virtual void paintHorizontalConnectingLine(juce::Graphics& g, const juce::Line<float>& line);
    /// Draws a vertical connecting line (the tree never asks).
    virtual void paintVerticalConnectingLine(juce::Graphics& g, const juce::Line<float>& line);
    /// A press on the row; wasNotSelected when the press selected it in single-selection mode.
    virtual void itemClicked(const juce::MouseEvent& e, bool wasNotSelected);
    /// A double click on the row; toggles the openness by default.
    virtual void itemDoubleClicked(const juce::MouseEvent& e);
    /// The Return key on an item that cannot be opened; true when it was used.
    virtual bool performItemAction();
    /// Told after the selection changed with notification.
    virtual void itemSelectionChanged(bool isNowSelected);
    /// Told when the item joins or leaves a tree.
    virtual void ownerViewChanged(KivTreeView* newOwner);
    /// The row's tooltip.
    virtual juce::String getTooltip();
    /// What a drag of the row carries; void: not draggable.
    virtual juce::var getDragSourceDescription();
    /// Whether files may be dropped into the item.
    virtual bool isInterestedInFileDrag(const juce::StringArray& files);
    /// Files dropped into the item at a sub-item index.
    virtual void filesDropped(const juce::StringArray& files, int insertIndex);
    /// Whether the drag source may be dropped into the item.
    virtual bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details);
    /// A drag source dropped into the item at a sub-item index.
    virtual void itemDropped(const juce::DragAndDropTarget::SourceDetails& details, int insertIndex);

    /// Appends (insertPosition -1 or past the end) or inserts the item, taking ownership.
    void addSubItem(KivTreeViewItem* newItem, int insertPosition = -1);
    /// Number of sub-items.
    int getNumSubItems() const noexcept { return static_cast<int>(subItems_.size()); }
    /// A sub-item, or null.
    KivTreeViewItem* getSubItem(int index) const noexcept;
    /// The parent, or null for a root.
    KivTreeViewItem* getParentItem() const noexcept { return parentItem_; }
    /// The tree the item belongs to, or null.
    KivTreeView* getOwnerView() const noexcept { return ownerView_; }
    /// True when open.
    bool isOpen() const noexcept;
    /// Opens or closes the item when that changes its state.
    void setOpen(bool shouldBeOpen);
    /// True when selected.
    bool isSelected() const noexcept { return selected_; }
    /// Selects or deselects, optionally deselecting every other item first.
    void setSelected(bool shouldBeSelected, bool deselectOtherItemsFirst, bool shouldNotify = true);
    /// The row's rectangle in content coordinates (or relative to the view), with the total height.
    juce::Rectangle<int> getItemPosition(bool relativeToTreeViewTopLeft) const noexcept;
    /// Repaints the item's rows.
    void repaintItem() const;
    /// Lays out and repaints the tree.
    void treeHasChanged() const noexcept;
    /// The item's row number among the shown rows.
    int getRowNumberInTree() const noexcept;
    /// Number of ancestors.
    int getDepth() const noexcept;

private:
    enum class Openness : unsigned char { opennessDefault = 0, opennessClosed = 1, opennessOpen = 2 };
    friend class KivTreeView;

    void setOpenness(Openness newOpenness);
    int getNumRows() const noexcept;
    KivTreeViewItem* getItemOnRow(int index) noexcept;
    KivTreeViewItem* getSelectedItemWithIndex(int& index) noexcept;
    int countSelectedItemsRecursively(int depth) const noexcept;
    void deselectAllRecursively(KivTreeViewItem* itemToIgnore);
    bool updatePositions(int newY);
    void paintRecursively(juce::Graphics& g, int width);
    void noteRowCountChanged(int delta) noexcept;
    void refreshSubRowOffsets() const noexcept;
    KivTreeViewItem* findFirstRowEndingAtOrBelow(int top) noexcept;
    void setOwnerView(KivTreeView* newOwner) noexcept;
    bool areAllParentsOpen() const noexcept;
    KivTreeViewItem* findItemRecursively(int targetY) noexcept;
    int getIndexInParent() const noexcept;
    bool isLastOfSiblings() const noexcept;
    int getEffectiveWidth() const noexcept;

    KivTreeView* ownerView_ = nullptr;
    KivTreeViewItem* parentItem_ = nullptr;
    std::vector<std::unique_ptr<KivTreeViewItem>> subItems_;
    int y_ = 0;
    int itemHeight_ = 0;
    int totalHeight_ = 0;
    int itemWidth_ = 0;
    int totalWidth_ = 0;
    int uid_ = 0;
    // Position among the parent's sub-items; kept by addSubItem.
    int indexInParent_ = 0;
    // Rows of the sub-items (each with its open descendants), counted whether or not this is open.
    int subRows_ = 0;
    // First row of this item relative to its parent's row; valid while the parent's offsets are.
    mutable int rowInParent_ = 0;
    // A sub-item's row count changed or one was added since the offsets were last handed out.
    mutable bool subRowOffsetsStale_ = false;
    // Selected items among this one and its descendants; a search for selected items skips the
    // subtrees where it is 0.
    int selectedInSubtree_ = 0;
    bool selected_ = false;
    Openness openness_ = Openness::opennessDefault;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivTreeViewItem)
};

}  // namespace kiv
