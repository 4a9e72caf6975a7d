/*
 * Shows a scrollable tree of rows, turns mouse and keyboard input into selection and opening, and
 * works out where dragged things would be inserted. The view does not own the root item it shows,
 * while each item owns its sub-items. An edit marks the layout stale and posts an async update;
 * recalculateIfNeeded then positions the open items, places their components and sizes the
 * content. Code that needs positions sooner calls it first, so y_ and totalHeight_ may lag behind
 * an edit until then. Row and selection counts are instead corrected at the edit itself, along the
 * chain of parents. nodeLock_ is held during a layout and while a sub-item is inserted into a
 * shown tree.
 */
#include "gui/kiv_tree_view_component.h"

#include <algorithm>
#include <atomic>

namespace kiv {

namespace {

// Items are matched to their row components by this number, never reused in a process.
std::atomic<int> gNextItemUid{0};

// Pixels the pointer must travel from the press before a drag of an item starts.
constexpr int kDragDistance = 5;
constexpr int kAutoScrollEdge = 20;
constexpr int kAutoScrollSpeed = 10;
// Interval at which drag events are repeated while the pointer rests, so that scrolling near an
// edge goes on without mouse movement.
constexpr int kDragAutoRepeatMs = 100;
constexpr int kHighlightSize = 12;
constexpr float kDragImageAlpha = 0.6f;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The viewed component: paints the rows, hosts item components, and turns mouse events into
// selection and item calls.

class KivTreeView::ContentComponent final : public juce::Component,
                                            public juce::TooltipClient,
                                            public juce::AsyncUpdater {
public:
    explicit ContentComponent(KivTreeView& tree) : owner_(tree) {}

    // Settles the selection first and then tells the item, so itemClicked already sees the new
    // state. The event is handed over relative to the item's top left corner. A press below the
    // last row only clears the two flags.
    void mouseDown(const juce::MouseEvent& e) override {
        isDragging_ = false;
        needSelectionOnMouseUp_ = false;
        juce::Rectangle<int> pos;
        KivTreeViewItem* item = findItemAt(e.y, pos);
        if (item == nullptr || !owner_.isEnabled()) return;
        bool wasNotSelected = false;
        if (owner_.isMultiSelectEnabled()) {
            // A press on an already selected item leaves the selection alone until the button is
            // released, so a drag can start with several items still selected. A popup press does
            // not change it even then.
            if (item->isSelected()) needSelectionOnMouseUp_ = !e.mods.isPopupMenu();
            else selectBasedOnModifiers(item, e.mods);
        } else if (!item->isSelected()) {
            // Set whether or not the item accepts the selection, and only in single-selection
            // mode; with multi-selection itemClicked gets false.
            wasNotSelected = true;
            if (item->canBeSelected()) item->setSelected(true, true);
        }
        item->itemClicked(e.withNewPosition(e.position - pos.getPosition().toFloat()), wasNotSelected);
    }

    void mouseUp(const juce::MouseEvent& e) override {
        // Carries out the selection that mouseDown put off, unless the pointer was dragged in
        // between.
        if (!needSelectionOnMouseUp_ || !e.mouseWasClicked() || !owner_.isEnabled()) return;
        juce::Rectangle<int> pos;
        if (KivTreeViewItem* item = findItemAt(e.y, pos)) selectBasedOnModifiers(item, e.mods);
    }

    void mouseDoubleClick(const juce::MouseEvent& e) override {
        // The third click of a quick series arrives here as well. Ignoring it keeps a triple click
        // from toggling an item open and closed again.
        if (e.getNumberOfClicks() == 3 || !owner_.isEnabled()) return;
        juce::Rectangle<int> pos;
        if (KivTreeViewItem* item = findItemAt(e.y, pos))
            item->itemDoubleClicked(e.withNewPosition(e.position - pos.getPosition().toFloat()));
    }

    void mouseDrag(const juce::MouseEvent& e) override {
        if (isDragging_ || !owner_.isEnabled() || e.mouseWasClicked() || e.getDistanceFromDragStart() < kDragDistance ||
            e.mods.isPopupMenu())
            return;
        // Set before anything is looked up: a press that finds no item or nothing to drag is not
        // tried again on each further move, only after the next mouseDown.
        isDragging_ = true;
        juce::Rectangle<int> pos;
        // The row is looked up where the button went down, not where the pointer is now, which may
        // already be over a neighbouring row.
        KivTreeViewItem* item = findItemAt(e.getMouseDownY(), pos);
        if (item == nullptr) return;
        const juce::var description = item->getDragSourceDescription();
        // A void description, which is the default of an item, or an empty string means that the
        // item cannot be dragged.
        if (description.isVoid() || (description.isString() && description.toString().isEmpty())) return;
        auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        if (container == nullptr) return;
        // The position covers the open sub-items too; the drag image shows just the item's own
        // row.
        pos.setSize(pos.getWidth(), item->itemHeight_);
        juce::Image dragImage = createComponentSnapshot(pos, true, 1.0f);
        dragImage.multiplyAllAlphas(kDragImageAlpha);
        // Offset from the pointer to the top left of the image, so the image starts exactly over
        // its row. With a row at y 40 and the pointer at y 52, the vertical part is -12.
        const juce::Point<int> imageOffset(pos.getPosition() - e.getPosition());
        container->startDragging(description, &owner_, juce::ScaledImage(dragImage), true, &imageOffset, &e.source);
    }

    void mouseMove(const juce::MouseEvent& e) override { updateHover(e); }
    void mouseExit(const juce::MouseEvent& e) override { updateHover(e); }

    void paint(juce::Graphics& g) override {
        KivTreeViewItem* root = owner_.rootItem_;
        if (root == nullptr) return;
        owner_.recalculateIfNeeded();
        // The root is painted at the origin, so a hidden one is pushed up by its own height. With
        // a root 20 high at y -20, its first sub-item at y 0 is drawn 20 below the root and thus
        // at 0.
        if (!owner_.rootItemVisible_) g.setOrigin(0, -root->itemHeight_);
        root->paintRecursively(g, getWidth());
    }

    // recalculateIfNeeded itself ends in setSize, so a changed size marks the layout stale once
    // more and another pass follows. A pass that leaves the size as it was does not come here,
    // which ends the cycle.
    void resized() override { owner_.itemsChanged(); }

    juce::String getTooltip() override {
        const auto mouse = getMouseXYRelative();
        juce::Rectangle<int> pos;
        if (KivTreeViewItem* item = findItemAt(mouse.y, pos)) {
            const juce::String tip = item->getTooltip();
            if (tip.isNotEmpty()) return tip;
        }
        // Used when there is no row under the pointer or the item has no tip of its own.
        return owner_.getTooltip();
    }

    // Several edits made before the message loop runs are answered by one layout here. If someone
    // has already asked for positions, the layout is current and nothing is done.
    void handleAsyncUpdate() override { owner_.recalculateIfNeeded(); }

    // The item whose row holds y (content coordinates), with its position.
    KivTreeViewItem* findItemAt(int y, juce::Rectangle<int>& itemPosition) const {
        KivTreeViewItem* root = owner_.rootItem_;
        if (root == nullptr) return nullptr;
        // Hit tests compare against y_ and totalHeight_, which an edit leaves outdated until the
        // next layout.
        owner_.recalculateIfNeeded();
        // Rows are laid out in content coordinates already: a hidden root's row lies above 0.
        KivTreeViewItem* found = root->findItemRecursively(y);
        // Written on a hit only; with no item found the caller's rectangle stays as it was.
        if (found != nullptr) itemPosition = found->getItemPosition(false);
        return found;
    }

    // Keeps one record per item component in the visible band; deletes those out of it.
    void updateComponents() {
        // The viewport scrolls by moving this component up: at a y of -120 the visible band starts
        // at content coordinate 120 and is as high as the parent.
        const int visibleTop = -getY();
        const int visibleBottom = visibleTop + getParentHeight();
        for (auto& row : rows_) row->shouldKeep = false;
        if (KivTreeViewItem* item = owner_.rootItem_) {
            int y = owner_.rootItemVisible_ ? 0 : -item->itemHeight_;
            // Rows ending above the band are skipped by a search of the layout when it is current;
            // an edit not yet laid out is walked from the root, with the heights it has.
            if (owner_.isLayoutSearchable()) {
                item = item->findFirstRowEndingAtOrBelow(visibleTop);
                if (item != nullptr) y = item->y_;
            }
            while (item != nullptr && y < visibleBottom) {
                y += item->itemHeight_;
                // The height has just been added, so y is the bottom of this row and the top of
                // the next one.
                if (y >= visibleTop) {
                    // Records are matched by uid and not by address, because a new item may be
                    // allocated where a deleted one was.
                    if (RowItem* existing = findRow(item->uid_)) {
                        existing->shouldKeep = true;
                    } else if (auto component = item->createItemComponent()) {
                        addAndMakeVisible(*component);
                        rows_.push_back(std::make_unique<RowItem>(item, std::move(component)));
                    }
                }
                item = nextVisibleItem(item);
            }
        }
        // Runs backwards so that erasing a record does not shift those still to be visited.
        for (int i = static_cast<int>(rows_.size()); --i >= 0;) {
            RowItem& row = *rows_[static_cast<size_t>(i)];
            juce::Component* component = row.component.get();
            // A component deleted elsewhere reads as null through the weak reference, and one
            // moved to another parent no longer belongs to this list. Both cases drop the record.
            bool keep = component != nullptr && component->getParentComponent() == this;
            if (keep) {
                if (row.shouldKeep) {
                    // row.item is followed only if the walk above met its uid in this pass, so it
                    // points to an item still in the tree. Records whose items are gone have
                    // shouldKeep false and do not reach this line.
                    const juce::Rectangle<int> pos = row.item->getItemPosition(false);
                    const juce::Rectangle<int> rowArea(0, pos.getY(), pos.getWidth(), row.item->itemHeight_);
                    if (rowArea.getBottom() > visibleTop && rowArea.getY() < visibleBottom) {
                        component->setBounds(rowArea);
                    } else {
                        keep = false;
                    }
                } else if (isMouseDraggingInChildComp(*component)) {
                    // Deleting a component in the middle of a mouse drag would cut the drag short.
                    // It is shrunk to nothing instead and dropped by a later pass, once the drag
                    // is over.
                    component->setSize(0, 0);
                } else {
                    keep = false;
                }
            }
            if (!keep) rows_.erase(rows_.begin() + i);
        }
    }

    // Selection of a press by its modifiers: a range with shift, a toggle with ctrl/command.
    void selectBasedOnModifiers(KivTreeViewItem* item, juce::ModifierKeys modifiers) {
        // With shift but nothing selected yet there is no range to extend, and the press is
        // handled as a plain or toggling one below.
        if (modifiers.isShiftDown() && owner_.getNumSelectedItems() > 0) {
            KivTreeViewItem* first = owner_.getSelectedItem(0);
            KivTreeViewItem* last = owner_.getSelectedItem(owner_.getNumSelectedItems() - 1);
            if (first == nullptr || last == nullptr) return;
            int start = first->getRowNumberInTree();
            int end = last->getRowNumberInTree();
            if (start > end) std::swap(start, end);
            const int row = item->getRowNumberInTree();
            // The range runs from the pressed row to one end of the present selection. With rows 3
            // to 7 selected, a press on 10 selects 7 to 10, and a press on 1 or 5 uses row 3 as
            // the other end. Rows selected before stay selected, since nothing is deselected here.
            const int otherEnd = row < end ? start : end;
            for (int r = std::min(row, otherEnd), high = std::max(row, otherEnd); r <= high; ++r) {
                if (KivTreeViewItem* onRow = owner_.getItemOnRow(r))
                    if (onRow->canBeSelected()) onRow->setSelected(true, false);
            }
        } else {
            const bool toggle = modifiers.isCommandDown();
            // A toggle flips this item and leaves the others as they are; a plain press selects it
            // and deselects the rest.
            item->setSelected(!toggle || !item->isSelected(), !toggle);
        }
    }

private:
    // Owns the component although it holds it weakly: the destructor deletes it if it still
    // exists, and does nothing if someone else has deleted it already. The item is not owned and
    // may be gone before its record is.
    struct RowItem {
        RowItem(KivTreeViewItem* i, std::unique_ptr<juce::Component> c)
            : component(c.release()), item(i), uid(i->uid_) {}
        ~RowItem() { delete component.get(); }
        juce::WeakReference<juce::Component> component;
        KivTreeViewItem* item;
        int uid;
        bool shouldKeep = true;
    };

    // A linear search is enough, since the list holds records for the visible band and for
    // components kept alive by a drag, not for the whole tree.
    RowItem* findRow(int uid) const {
        for (auto& row : rows_)
            if (row->uid == uid) return row.get();
        return nullptr;
    }

    // The next row in tree order among the shown ones.
    static KivTreeViewItem* nextVisibleItem(KivTreeViewItem* item) {
        // An open item is followed by its first sub-item. Otherwise the walk climbs until some
        // ancestor has a next sibling, and ends at the root.
        if (item->isOpen() && item->getNumSubItems() > 0) return item->getSubItem(0);
        while (item != nullptr) {
            KivTreeViewItem* parent = item->getParentItem();
            if (parent == nullptr) return nullptr;
            const int index = item->getIndexInParent();
            if (index + 1 < parent->getNumSubItems()) return parent->getSubItem(index + 1);
            item = parent;
        }
        return nullptr;
    }

    // Looks at all mouse sources, touches included, and also counts a drag on a child nested
    // inside the component.
    bool isMouseDraggingInChildComp(const juce::Component& component) const {
        for (auto& source : juce::Desktop::getInstance().getMouseSources())
            if (source.isDragging())
                if (juce::Component* under = source.getComponentUnderMouse())
                    if (&component == under || component.isParentOf(under)) return true;
        return false;
    }

    void updateHover(const juce::MouseEvent& e) {
        // No hover state: the hit test only keeps the layout current.
        juce::Rectangle<int> pos;
        findItemAt(e.y, pos);
    }

    KivTreeView& owner_;
    std::vector<std::unique_ptr<RowItem>> rows_;
    // True once the current press has tried to start a drag, whether or not one began.
    bool isDragging_ = false;
    // Set by a press on a selected item in multi-selection mode; mouseUp then applies the
    // selection.
    bool needSelectionOnMouseUp_ = false;
};

// ---------------------------------------------------------------------------------------------

class KivTreeView::TreeViewport final : public juce::Viewport {
public:
    // Vertical scrolling only changes which item components are needed. Sideways scrolling goes
    // through resized(), which marks the whole layout stale.
    void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override {
        const bool hasScrolledSideways = newVisibleArea.getX() != lastX_;
        lastX_ = newVisibleArea.getX();
        if (auto* content = dynamic_cast<ContentComponent*>(getViewedComponent())) {
            if (hasScrolledSideways) content->resized();
            else content->updateComponents();
        }
        repaint();
    }

private:
    // Starts at a value no view position has, so the first call counts as a sideways scroll.
    int lastX_ = -1;
};

// ---------------------------------------------------------------------------------------------

struct KivTreeView::InsertPoint {
    // Where the mark is drawn, relative to the top left of the tree view and so with the scroll
    // position already taken off.
    juce::Point<int> pos;
    // The item that would receive the drop, that is the parent of the new entry and not its
    // neighbour. Null means there is no target.
    KivTreeViewItem* item = nullptr;
    // Position among the sub-items of that item before which the drop would go; their number means
    // the end.
    int insertIndex = 0;
};

// The mark between two rows: a small circle with a line to the right edge. It lets mouse clicks
// through, and remembers its last target so that handleDrag can tell whether anything has changed.
class KivTreeView::InsertPointHighlight final : public juce::Component {
public:
    InsertPointHighlight() {
        setSize(100, kHighlightSize);
        setAlwaysOnTop(true);
        setInterceptsMouseClicks(false, false);
    }
    void setTargetPosition(const InsertPoint& insertPos, int width) noexcept {
        lastItem = insertPos.item;
        lastIndex = insertPos.insertIndex;
        const int offset = kHighlightSize / 2;
        // Centres the mark on the insert position and ends it at the given width. For x 0, y 40
        // and width 200 the bounds are x -6, y 34, 206 wide and 12 high, so the right edge lies at
        // 200.
        setBounds(insertPos.pos.x - offset, insertPos.pos.y - offset, width - (insertPos.pos.x - offset), kHighlightSize);
    }
    void paint(juce::Graphics& g) override {
        juce::Path p;
        const float h = static_cast<float>(getHeight());
        p.addEllipse(2.0f, 2.0f, h - 4.0f, h - 4.0f);
        p.startNewSubPath(h - 2.0f, h / 2.0f);
        p.lineTo(static_cast<float>(getWidth()), h / 2.0f);
        g.setColour(findColour(KivTreeView::dragAndDropIndicatorColourId, true));
        g.strokePath(p, juce::PathStrokeType(2.0f));
    }
    KivTreeViewItem* lastItem = nullptr;
    int lastIndex = 0;
};

// The frame around the row of the item that would receive the drop.
class KivTreeView::TargetGroupHighlight final : public juce::Component {
public:
    TargetGroupHighlight() {
        setAlwaysOnTop(true);
        setInterceptsMouseClicks(false, false);
    }
    void setTargetPosition(KivTreeViewItem* item) noexcept {
        // The position's height includes open sub-items, so it is replaced by the height of the
        // row alone.
        setBounds(item->getItemPosition(true).withHeight(item->getItemHeight()));
    }
    void paint(juce::Graphics& g) override {
        g.setColour(findColour(KivTreeView::dragAndDropIndicatorColourId, true));
        g.drawRoundedRectangle(1.0f, 1.0f, static_cast<float>(getWidth()) - 2.0f, static_cast<float>(getHeight()) - 2.0f,
                               3.0f, 2.0f);
    }
};

// ---------------------------------------------------------------------------------------------

KivTreeView::KivTreeView(const juce::String& componentName) : juce::Component(componentName) {
    viewport_ = std::make_unique<TreeViewport>();
    addAndMakeVisible(*viewport_);
    // The viewport takes ownership of the content and deletes it with itself. No other kind of
    // component is set here, which is what the static_cast in content() relies on.
    viewport_->setViewedComponent(new ContentComponent(*this));
    setWantsKeyboardFocus(true);
}

KivTreeView::~KivTreeView() {
    // The items outlive the view, so they must lose their pointers to it before it goes.
    if (rootItem_ != nullptr) rootItem_->setOwnerView(nullptr);
    dragInsertPointHighlight_.reset();
    dragTargetGroupHighlight_.reset();
    viewport_.reset();
}

KivTreeView::ContentComponent* KivTreeView::content() const noexcept {
    return viewport_ ? static_cast<ContentComponent*>(viewport_->getViewedComponent()) : nullptr;
}

juce::Viewport* KivTreeView::getViewport() const noexcept { return viewport_.get(); }

void KivTreeView::setRootItem(KivTreeViewItem* newRootItem) {
    if (rootItem_ == newRootItem) return;
    // An item can be shown by one view at a time. The other view lets go first, because its
    // setRootItem(nullptr) clears the owner pointers that are set below.
    if (newRootItem != nullptr && newRootItem->ownerView_ != nullptr) newRootItem->ownerView_->setRootItem(nullptr);
    if (rootItem_ != nullptr) rootItem_->setOwnerView(nullptr);
    rootItem_ = newRootItem;
    if (newRootItem != nullptr) newRootItem->setOwnerView(this);
    needsRecalculating_ = true;
    recalculateIfNeeded();
    if (rootItem_ != nullptr && !rootItemVisible_) {
        // A hidden root shows its children: it is always open.
        rootItem_->setOpen(false);
        // Closing first turns the opening into a real change, so itemOpennessChanged(true) is
        // called even for a root that was open already.
        rootItem_->setOpen(true);
    }
}

void KivTreeView::setRootItemVisible(bool shouldBeVisible) {
    rootItemVisible_ = shouldBeVisible;
    if (rootItem_ != nullptr && !shouldBeVisible) {
        rootItem_->setOpen(false);
        rootItem_->setOpen(true);
    }
    itemsChanged();
}

void KivTreeView::setIndentSize(int newIndentSize) {
    if (indentSize_ == newIndentSize) return;
    indentSize_ = newIndentSize;
    // resized() brings the layout up to date at once, without waiting for the async update.
    resized();
}

void KivTreeView::setGutterWidth(int newWidth) {
    if (gutterWidth_ == newWidth) return;
    gutterWidth_ = newWidth;
    resized();
}

void KivTreeView::clearSelectedItems() {
    if (rootItem_ != nullptr) rootItem_->deselectAllRecursively(nullptr);
}

int KivTreeView::getNumSelectedItems(int maximumDepthToSearchTo) const noexcept {
    return rootItem_ != nullptr ? rootItem_->countSelectedItemsRecursively(maximumDepthToSearchTo) : 0;
}

// Counts selected items in tree order from 0, including those under closed parents. An index out
// of range gives null.
KivTreeViewItem* KivTreeView::getSelectedItem(int index) const noexcept {
    return rootItem_ != nullptr && index >= 0 ? rootItem_->getSelectedItemWithIndex(index) : nullptr;
}

int KivTreeView::getNumRowsInTree() const {
    return rootItem_ != nullptr ? rootItem_->getNumRows() - (rootItemVisible_ ? 0 : 1) : 0;
}

// Rows are counted as the user sees them. With a hidden root, row 0 is its first sub-item, which
// is row 1 counted from the root.
KivTreeViewItem* KivTreeView::getItemOnRow(int index) const {
    if (rootItem_ == nullptr || index < 0) return nullptr;
    return rootItem_->getItemOnRow(index + (rootItemVisible_ ? 0 : 1));
}

KivTreeViewItem* KivTreeView::getItemAt(int y) const {
    juce::Rectangle<int> pos;
    // y is relative to the tree view; the conversion adds the scroll position, since rows are laid
    // out in content coordinates.
    return content()->findItemAt(content()->getLocalPoint(this, juce::Point<int>(0, y)).y, pos);
}

void KivTreeView::scrollToKeepItemVisible(KivTreeViewItem* item) {
    if (item == nullptr || item->ownerView_ != this) return;
    recalculateIfNeeded();
    // An item under a closed parent has no row of its own. The loop goes all the way up, so the
    // outermost closed ancestor is the one scrolled to.
    for (KivTreeViewItem* parent = item->parentItem_; parent != nullptr; parent = parent->parentItem_)
        if (!parent->isOpen()) item = parent;
    const int y = item->y_;
    const int viewTop = viewport_->getViewPositionY();
    const int viewHeight = viewport_->getViewHeight();
    // Scrolls no further than needed: a row above the view goes to its top, one below it to its
    // bottom. In a view 100 high at position 0, a row at y 120 and 20 high gives position 40.
    if (y < viewTop) viewport_->setViewPosition(viewport_->getViewPositionX(), y);
    else if (y + item->itemHeight_ > viewTop + viewHeight)
        viewport_->setViewPosition(viewport_->getViewPositionX(), y + item->itemHeight_ - viewHeight);
}

// The viewport shows a negative position as 0 but negates it first, which the most negative
// integer cannot take: it is handed over as 0 here.
void KivTreeView::setScrollX(int x) { viewport_->setViewPosition(juce::jmax(0, x), viewport_->getViewPositionY()); }
void KivTreeView::setScrollY(int y) { viewport_->setViewPosition(viewport_->getViewPositionX(), juce::jmax(0, y)); }
int KivTreeView::getScrollX() const { return viewport_->getViewPositionX(); }
int KivTreeView::getScrollY() const { return viewport_->getViewPositionY(); }
void KivTreeView::scrollToTop() { viewport_->setViewPosition(0, 0); }

void KivTreeView::paint(juce::Graphics& g) { g.fillAll(findColour(backgroundColourId)); }

void KivTreeView::resized() {
    viewport_->setBounds(getLocalBounds());
    itemsChanged();
    recalculateIfNeeded();
}

void KivTreeView::enablementChanged() { repaint(); }

void KivTreeView::colourChanged() {
    // An opaque component spares painting what lies behind it, which is right only while the
    // background colour has no transparency.
    setOpaque(findColour(backgroundColourId).isOpaque());
    repaint();
}

// Cheap enough to call for each edit: it sets the flag, asks for a repaint and triggers the
// update, and repeated triggers before delivery count as one.
void KivTreeView::itemsChanged() noexcept {
    needsRecalculating_ = true;
    repaint();
    if (auto* c = content()) c->triggerAsyncUpdate();
}

void KivTreeView::recalculateIfNeeded() {
    if (!needsRecalculating_) return;
    // Cleared before the work starts. Creating item components or resizing the content can lead
    // back here, which must not start a nested layout, and a change made during the pass must be
    // able to set the flag again.
    needsRecalculating_ = false;
    const juce::ScopedLock guard(nodeLock_);
    ContentComponent* c = content();
    // The root's height is asked afresh: before the first layout its row has none recorded.
    if (rootItem_ != nullptr)
        rowsInYOrder_ = rootItem_->updatePositions(rootItemVisible_ ? 0 : -rootItem_->getItemHeight());
    // Needs the positions just computed. It comes before setSize, whose resized() marks the layout
    // stale again.
    c->updateComponents();
    viewport_->repaint();
    if (rootItem_ != nullptr) {
        // At least fills the view, otherwise leaves 50 pixels beyond the widest item: a widest
        // item of 300 in a view 200 wide gives 350. A hidden root's row is taken off the height,
        // as it lies above 0.
        c->setSize(juce::jmax(viewport_->getMaximumVisibleWidth(), rootItem_->totalWidth_ + 50),
                   rootItem_->totalHeight_ - (rootItemVisible_ ? 0 : rootItem_->itemHeight_));
    } else {
        c->setSize(0, 0);
    }
}

// ---- keyboard ----

bool KivTreeView::keyPressed(const juce::KeyPress& key) {
    if (rootItem_ == nullptr) return false;
    // Returning false for combinations with a modifier lets them travel on to other key handlers.
    if (key.getModifiers().isAnyModifierKeyDown()) return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey) { moveSelectedRow(-1); return true; }
    if (code == juce::KeyPress::downKey) { moveSelectedRow(1); return true; }
    // The step may be far larger than the tree, as moveSelectedRow limits the target to the first
    // or last row.
    if (code == juce::KeyPress::homeKey) { moveSelectedRow(-kRowsToEnd); return true; }
    if (code == juce::KeyPress::endKey) { moveSelectedRow(kRowsToEnd); return true; }
    if (code == juce::KeyPress::pageUpKey) { moveByPages(-1); return true; }
    if (code == juce::KeyPress::pageDownKey) { moveByPages(1); return true; }
    // Opening or closing comes first. The item's action runs only if the selected item cannot have
    // sub-items, and if that declines too the key counts as unused.
    if (code == juce::KeyPress::returnKey) return toggleOpenSelectedItem() || performSelectedItemAction();
    if (code == juce::KeyPress::leftKey) { moveOutOfSelectedItem(); return true; }
    if (code == juce::KeyPress::rightKey) { moveIntoSelectedItem(); return true; }
    return false;
}

// Selects the row delta away from the first selected one, passing over rows that cannot be
// selected. With nothing selected, the count starts from row 0.
void KivTreeView::moveSelectedRow(int delta) {
    const int numRows = getNumRowsInTree();
    if (numRows <= 0) return;
    KivTreeViewItem* first = getSelectedItem(0);
    int rowSelected = first != nullptr ? first->getRowNumberInTree() : 0;
    // Added in 64 bits, since a very large delta could overflow an int before the limits apply.
    rowSelected = static_cast<int>(
        juce::jlimit<juce::int64>(0, numRows - 1, static_cast<juce::int64>(rowSelected) + delta));
    int step = delta >= 0 ? 1 : -1;
    bool reversed = false;
    for (;;) {
        KivTreeViewItem* item = getItemOnRow(rowSelected);
        if (item == nullptr) return;
        if (item->canBeSelected()) {
            item->setSelected(true, true);
            scrollToKeepItemVisible(item);
            return;
        }
        int next = juce::jlimit(0, numRows - 1, rowSelected + step);
        if (next == rowSelected) {
            // At an end of the tree: the nearest selectable row lies inward.
            if (reversed) return;
            // The direction turns round once at most, so the loop ends even if no row can be
            // selected. In rows 0 to 4 with 4 not selectable, a step down from 3 tries 4, turns
            // back and settles on 3 again.
            reversed = true;
            step = -step;
            next = juce::jlimit(0, numRows - 1, rowSelected + step);
            if (next == rowSelected) return;
        }
        rowSelected = next;
    }
}

void KivTreeView::moveByPages(int numPages) {
    KivTreeViewItem* current = getSelectedItem(0);
    if (current == nullptr) return;
    const juce::Rectangle<int> pos = current->getItemPosition(false);
    // A page is the height of the view less that of the current item, which keeps some overlap. A
    // closed row 20 high at y 40 in a view 200 high aims for y 220.
    const int targetY = pos.getY() + numPages * (getHeight() - pos.getHeight());
    int currentRow = current->getRowNumberInTree();
    for (;;) {
        // numPages is 1 or -1 here, so this goes one selectable row at a time until the target
        // height is reached.
        moveSelectedRow(numPages);
        current = getSelectedItem(0);
        if (current == nullptr) return;
        const int y = current->getItemPosition(false).getY();
        if ((numPages < 0 && y <= targetY) || (numPages > 0 && y >= targetY)) return;
        const int newRow = current->getRowNumberInTree();
        // The selection did not move, so the end of the tree is reached; without this test the
        // loop would not finish.
        if (newRow == currentRow) return;
        currentRow = newRow;
    }
}

bool KivTreeView::toggleOpenSelectedItem() {
    KivTreeViewItem* first = getSelectedItem(0);
    if (first == nullptr || !first->mightContainSubItems()) return false;
    first->setOpen(!first->isOpen());
    return true;
}

bool KivTreeView::performSelectedItemAction() {
    KivTreeViewItem* first = getSelectedItem(0);
    return first != nullptr && first->performItemAction();
}

// Closes an open item; for a closed one the selection moves to its parent, unless that is the
// hidden root, which has no row to show.
void KivTreeView::moveOutOfSelectedItem() {
    KivTreeViewItem* first = getSelectedItem(0);
    if (first == nullptr) return;
    if (first->isOpen()) {
        first->setOpen(false);
        return;
    }
    KivTreeViewItem* parent = first->parentItem_;
    if (parent == nullptr || (!rootItemVisible_ && parent == rootItem_)) return;
    parent->setSelected(true, true);
    scrollToKeepItemVisible(parent);
}

void KivTreeView::moveIntoSelectedItem() {
    KivTreeViewItem* first = getSelectedItem(0);
    if (first == nullptr) return;
    // The row after an open item is its first sub-item, so repeated presses first open an item and
    // then step into it.
    if (first->isOpen() || !first->mightContainSubItems()) moveSelectedRow(1);
    else first->setOpen(true);
}

// ---- drag and drop over the tree ----

bool KivTreeView::isInterestedInFileDrag(const juce::StringArray&) { return true; }
void KivTreeView::fileDragEnter(const juce::StringArray& files, int x, int y) { fileDragMove(files, x, y); }
void KivTreeView::fileDragMove(const juce::StringArray& files, int x, int y) {
    // Files are wrapped in source details with a void description, so both kinds of drag share one
    // path. A non-empty file list is what tells them apart later.
    handleDrag(files, SourceDetails(juce::var(), this, {x, y}));
}
void KivTreeView::fileDragExit(const juce::StringArray&) { hideDragHighlight(); }
void KivTreeView::filesDropped(const juce::StringArray& files, int x, int y) {
    handleDrop(files, SourceDetails(juce::var(), this, {x, y}));
}
bool KivTreeView::isInterestedInDragSource(const SourceDetails&) { return true; }
void KivTreeView::itemDragEnter(const SourceDetails& details) { itemDragMove(details); }
void KivTreeView::itemDragMove(const SourceDetails& details) { handleDrag(juce::StringArray(), details); }
void KivTreeView::itemDragExit(const SourceDetails&) { hideDragHighlight(); }
void KivTreeView::itemDropped(const SourceDetails& details) { handleDrop(juce::StringArray(), details); }

namespace {

bool IsInterested(KivTreeViewItem* item, const juce::StringArray& files,
                  const juce::DragAndDropTarget::SourceDetails& details) {
    if (files.size() > 0) return item->isInterestedInFileDrag(files);
    return item->isInterestedInDragSource(details);
}

}  // namespace

// Finds the item that would receive the drop and the index in it, then shows or hides the marks.
// It scrolls first, because the item under the pointer depends on the scroll position.
void KivTreeView::handleDrag(const juce::StringArray& files, const SourceDetails& details) {
    const bool scrolled = viewport_->autoScroll(details.localPosition.x, details.localPosition.y, kAutoScrollEdge,
                                                kAutoScrollSpeed);
    InsertPoint insertPos;
    const juce::Point<int> p = details.localPosition;
    KivTreeViewItem* item = getItemAt(p.y);
    if (item != nullptr) {
        juce::Rectangle<int> r = item->getItemPosition(true);
        insertPos.insertIndex = item->getIndexInParent();
        insertPos.pos = {r.getX(), r.getY()};
        const int h = r.getHeight();
        // The middle half of a row means dropping into the item, if it shows no sub-items and
        // wants the drag. For a row at y 40 and 20 high that is y 46 to 54; anywhere else on the
        // row means beside it.
        if ((item->getNumSubItems() == 0 || !item->isOpen()) && IsInterested(item, files, details) &&
            r.getY() + h / 4 < p.y && p.y < r.getY() + h - h / 4) {
            insertPos.item = item;
            insertPos.insertIndex = 0;
            insertPos.pos = {r.getX(), r.getY() + h};
        } else {
            if (p.y > r.getY() + h / 2) {
                // Set before the climb below, so the mark stays under the row at the pointer even
                // if the target moves further out.
                insertPos.pos.y += item->getItemHeight();
                // At the left edge, a drop after the last sub-item can mean after its parent. If B
                // is the last sub-item of A, the target becomes the place behind A. The climb
                // stops at a direct sub-item of the root, so there is still a parent to insert
                // into.
                while (item->isLastOfSiblings() && item->parentItem_ != nullptr &&
                       item->parentItem_->parentItem_ != nullptr && p.x <= r.getX()) {
                    item = item->parentItem_;
                    r = item->getItemPosition(true);
                    insertPos.insertIndex = item->getIndexInParent();
                }
                ++insertPos.insertIndex;
            }
            insertPos.pos.x = r.getX();
            // The root has no parent, so pointing beside its row leaves no target and the marks
            // are hidden.
            insertPos.item = item->parentItem_;
        }
    } else if (rootItem_ != nullptr) {
        // Below the last row the drop goes to the end of the root's sub-items.
        insertPos.item = rootItem_;
        insertPos.insertIndex = rootItem_->getNumSubItems();
        insertPos.pos = rootItem_->getItemPosition(true).getBottomLeft();
    }
    if (insertPos.item == nullptr) {
        hideDragHighlight();
        return;
    }
    // Nothing to redo while the insert point stays the same, except after scrolling, when the
    // marks must follow the rows.
    if (!scrolled && dragInsertPointHighlight_ != nullptr && dragInsertPointHighlight_->isVisible() &&
        dragInsertPointHighlight_->lastItem == insertPos.item && dragInsertPointHighlight_->lastIndex == insertPos.insertIndex)
        return;
    if (IsInterested(insertPos.item, files, details)) showDragHighlight(insertPos);
    else hideDragHighlight();
}

void KivTreeView::handleDrop(const juce::StringArray& files, const SourceDetails& details) {
    // Done first, so the marks are gone whether or not a target takes the drop.
    hideDragHighlight();
    // The insert point as handleDrag finds it, with the root as the fallback target.
    KivTreeViewItem* target = rootItem_;
    int index = rootItem_ != nullptr ? rootItem_->getNumSubItems() : 0;
    if (KivTreeViewItem* item = getItemAt(details.localPosition.y)) {
        const juce::Rectangle<int> r = item->getItemPosition(true);
        const int h = r.getHeight();
        if ((item->getNumSubItems() == 0 || !item->isOpen()) && IsInterested(item, files, details) &&
            r.getY() + h / 4 < details.localPosition.y && details.localPosition.y < r.getY() + h - h / 4) {
            target = item;
            index = 0;
        } else {
            index = item->getIndexInParent();
            if (details.localPosition.y > r.getY() + h / 2) {
                while (item->isLastOfSiblings() && item->parentItem_ != nullptr &&
                       item->parentItem_->parentItem_ != nullptr &&
                       details.localPosition.x <= item->getItemPosition(true).getX()) {
                    item = item->parentItem_;
                    index = item->getIndexInParent();
                }
                ++index;
            }
            if (item->parentItem_ != nullptr) target = item->parentItem_;
        }
    }
    if (target == nullptr) return;
    if (files.size() > 0) {
        // Interest is asked again here: the fallback to the root and the places between rows have
        // not been checked above.
        if (target->isInterestedInFileDrag(files)) target->filesDropped(files, index);
    } else if (target->isInterestedInDragSource(details)) {
        target->itemDropped(details, index);
    }
}

void KivTreeView::showDragHighlight(const InsertPoint& insertPos) noexcept {
    // Keeps drag events coming while the pointer rests, and with them the scrolling in handleDrag.
    beginDragAutoRepeat(kDragAutoRepeatMs);
    // Both marks are created and deleted together, so testing one of them is enough.
    if (dragInsertPointHighlight_ == nullptr) {
        dragInsertPointHighlight_ = std::make_unique<InsertPointHighlight>();
        dragTargetGroupHighlight_ = std::make_unique<TargetGroupHighlight>();
        addAndMakeVisible(*dragInsertPointHighlight_);
        addAndMakeVisible(*dragTargetGroupHighlight_);
    }
    dragInsertPointHighlight_->setTargetPosition(insertPos, viewport_->getViewWidth());
    dragTargetGroupHighlight_->setTargetPosition(insertPos.item);
}

void KivTreeView::hideDragHighlight() noexcept {
    dragInsertPointHighlight_.reset();
    dragTargetGroupHighlight_.reset();
}

// ---------------------------------------------------------------------------------------------

KivTreeViewItem::KivTreeViewItem() : uid_(gNextItemUid.fetch_add(1)) {}

KivTreeViewItem::~KivTreeViewItem() {
    while (!subItems_.empty()) subItems_.pop_back();
}

juce::String KivTreeViewItem::getUniqueName() const { return {}; }
void KivTreeViewItem::itemOpennessChanged(bool) {}
void KivTreeViewItem::paintItem(juce::Graphics&, int, int) {}

void KivTreeViewItem::paintOpenCloseButton(juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isMouseOver) {
    if (ownerView_ != nullptr)
        ownerView_->getLookAndFeel().drawTreeviewPlusMinusBox(g, area, backgroundColour, isOpen(), isMouseOver);
}

void KivTreeViewItem::paintHorizontalConnectingLine(juce::Graphics& g, const juce::Line<float>& line) {
    if (ownerView_ != nullptr) g.setColour(ownerView_->findColour(KivTreeView::linesColourId));
    g.drawLine(line);
}

void KivTreeViewItem::paintVerticalConnectingLine(juce::Graphics& g, const juce::Line<float>& line) {
    paintHorizontalConnectingLine(g, line);
}

void KivTreeViewItem::itemClicked(const juce::MouseEvent&, bool) {}

void KivTreeViewItem::itemDoubleClicked(const juce::MouseEvent&) {
    // Subclasses that override this lose the opening by double click unless they call it.
    if (mightContainSubItems()) setOpen(!isOpen());
}

bool KivTreeViewItem::performItemAction() { return false; }
void KivTreeViewItem::itemSelectionChanged(bool) {}
void KivTreeViewItem::ownerViewChanged(KivTreeView*) {}
juce::String KivTreeViewItem::getTooltip() { return {}; }
juce::var KivTreeViewItem::getDragSourceDescription() { return {}; }
// Items refuse drags by default; one that overrides the handler of a drop must override the
// matching question too.
bool KivTreeViewItem::isInterestedInFileDrag(const juce::StringArray&) { return false; }
void KivTreeViewItem::filesDropped(const juce::StringArray&, int) {}
bool KivTreeViewItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails&) { return false; }
void KivTreeViewItem::itemDropped(const juce::DragAndDropTarget::SourceDetails&, int) {}

// Takes ownership of the item. A negative position or one past the end appends: with three
// sub-items, -1, 3 and 7 all become 3.
void KivTreeViewItem::addSubItem(KivTreeViewItem* newItem, int insertPosition) {
    if (newItem == nullptr) return;
    newItem->parentItem_ = nullptr;
    newItem->setOwnerView(ownerView_);
    newItem->y_ = 0;
    // Recorded right away, since updateComponents may walk the rows before the next layout and
    // adds up these heights.
    newItem->itemHeight_ = newItem->getItemHeight();
    newItem->totalHeight_ = 0;
    newItem->itemWidth_ = newItem->getItemWidth();
    newItem->totalWidth_ = 0;
    newItem->parentItem_ = this;
    const int index = insertPosition < 0 || insertPosition >= getNumSubItems() ? getNumSubItems() : insertPosition;
    const auto insert = [&] {
        subItems_.insert(subItems_.begin() + index, std::unique_ptr<KivTreeViewItem>(newItem));
        // Sub-items from the insert position on have moved by one; getIndexInParent relies on the
        // recorded number and does not search.
        for (size_t i = static_cast<size_t>(index); i < subItems_.size(); ++i)
            subItems_[i]->indexInParent_ = static_cast<int>(i);
        // An item may arrive with an open subtree: with two closed sub-items shown it brings 3
        // rows. The sum is kept in subRows_ even while this item is closed, but the ancestors hear
        // of it only if the rows are visible from here.
        const int rows = newItem->getNumRows();
        subRows_ += rows;
        subRowOffsetsStale_ = true;
        if (isOpen()) noteRowCountChanged(rows);
        // Items already selected in the new subtree must be counted in every ancestor, or lookups
        // by selection index would miss them.
        if (const int selected = newItem->selectedInSubtree_; selected != 0)
            for (KivTreeViewItem* item = this; item != nullptr; item = item->parentItem_)
                item->selectedInSubtree_ += selected;
    };
    if (ownerView_ != nullptr) {
        const juce::ScopedLock guard(ownerView_->nodeLock_);
        insert();
        treeHasChanged();
    } else {
        insert();
    }
    // Called after the insertion and outside the lock, so the handler finds the finished tree and
    // may add further items.
    if (newItem->isOpen()) newItem->itemOpennessChanged(true);
}

KivTreeViewItem* KivTreeViewItem::getSubItem(int index) const noexcept {
    return index >= 0 && index < getNumSubItems() ? subItems_[static_cast<size_t>(index)].get() : nullptr;
}

bool KivTreeViewItem::isOpen() const noexcept { return openness_ == Openness::opennessOpen; }

void KivTreeViewItem::setOpen(bool shouldBeOpen) {
    if (isOpen() != shouldBeOpen) setOpenness(shouldBeOpen ? Openness::opennessOpen : Openness::opennessClosed);
}

void KivTreeViewItem::setOpenness(Openness newOpenness) {
    const bool wasOpen = isOpen();
    openness_ = newOpenness;
    const bool nowOpen = isOpen();
    if (wasOpen == nowOpen) return;
    // subRows_ is kept current while the item is closed, so opening an item with 5 rows below it
    // just adds 5 to its parent, and closing takes them off.
    noteRowCountChanged(nowOpen ? subRows_ : -subRows_);
    treeHasChanged();
    // Comes last, when counts and the stale mark are already in place, because the handler may
    // change the tree.
    itemOpennessChanged(nowOpen);
}

void KivTreeViewItem::setSelected(bool shouldBeSelected, bool deselectOtherItemsFirst, bool shouldNotify) {
    // Refused before anything is deselected, so trying to select such an item leaves the present
    // selection intact.
    if (shouldBeSelected && !canBeSelected()) return;
    if (deselectOtherItemsFirst) {
        KivTreeViewItem* top = this;
        while (top->parentItem_ != nullptr) top = top->parentItem_;
        top->deselectAllRecursively(this);
    }
    if (shouldBeSelected == selected_) return;
    selected_ = shouldBeSelected;
    const int change = shouldBeSelected ? 1 : -1;
    // Each item counts the selected ones in its subtree, itself included, so the change goes to
    // this item and all its ancestors.
    for (KivTreeViewItem* item = this; item != nullptr; item = item->parentItem_) item->selectedInSubtree_ += change;
    if (ownerView_ != nullptr) ownerView_->repaint();
    if (shouldNotify) itemSelectionChanged(shouldBeSelected);
}

// A negative width stands for the width of the view; without a view it becomes 0.
int KivTreeViewItem::getEffectiveWidth() const noexcept {
    int width = itemWidth_;
    if (width < 0 && ownerView_ != nullptr) width = ownerView_->viewport_->getViewWidth();
    return juce::jmax(0, width);
}

juce::Rectangle<int> KivTreeViewItem::getItemPosition(bool relativeToTreeViewTopLeft) const noexcept {
    // Comes from the last layout and does not renew it. The height includes open sub-items, so
    // callers that want the row alone replace it.
    juce::Rectangle<int> r(0, y_, getEffectiveWidth(), totalHeight_);
    if (relativeToTreeViewTopLeft && ownerView_ != nullptr)
        r -= ownerView_->viewport_->getViewPosition();
    return r;
}

bool KivTreeViewItem::areAllParentsOpen() const noexcept {
    for (const KivTreeViewItem* p = parentItem_; p != nullptr; p = p->parentItem_)
        if (!p->isOpen()) return false;
    return true;
}

void KivTreeViewItem::repaintItem() const {
    if (ownerView_ == nullptr || !areAllParentsOpen()) return;
    juce::Viewport* vp = ownerView_->viewport_.get();
    const int width = getEffectiveWidth();
    vp->repaint(0, y_ - vp->getViewPositionY(), juce::jmax(0, width - vp->getViewPositionX()), totalHeight_);
}

void KivTreeViewItem::treeHasChanged() const noexcept {
    if (ownerView_ != nullptr) ownerView_->itemsChanged();
}

int KivTreeViewItem::getIndexInParent() const noexcept { return parentItem_ != nullptr ? indexInParent_ : 0; }

bool KivTreeViewItem::isLastOfSiblings() const noexcept {
    return parentItem_ == nullptr || parentItem_->subItems_.back().get() == this;
}

int KivTreeViewItem::getDepth() const noexcept {
    int depth = 0;
    for (const KivTreeViewItem* p = parentItem_; p != nullptr; p = p->parentItem_) ++depth;
    return depth;
}

int KivTreeViewItem::getRowNumberInTree() const noexcept {
    // An item under a closed parent shares its parent's row; otherwise it lies its offset below.
    int row = 0;
    const KivTreeViewItem* item = this;
    // Adds up the offsets along the open parents. If A is the root's first sub-item and C the
    // second in A after a closed one, C gives 2 + 1 = 3, or 2 with a hidden root. An item without
    // a view gives 0.
    for (; item->parentItem_ != nullptr && item->ownerView_ != nullptr; item = item->parentItem_) {
        if (!item->parentItem_->isOpen()) continue;
        item->parentItem_->refreshSubRowOffsets();
        row += item->rowInParent_;
    }
    if (item->ownerView_ != nullptr && !item->ownerView_->isRootItemVisible()) return row - 1;
    return row;
}

int KivTreeViewItem::getNumRows() const noexcept { return 1 + (isOpen() ? subRows_ : 0); }

void KivTreeViewItem::noteRowCountChanged(int delta) noexcept {
    if (delta == 0) return;
    for (KivTreeViewItem* parent = parentItem_; parent != nullptr; parent = parent->parentItem_) {
        // A closed parent takes the change too, before the walk stops at it; otherwise opening it
        // later would report an old number.
        parent->subRows_ += delta;
        parent->subRowOffsetsStale_ = true;
        if (!parent->isOpen()) return;   // its own row count stays 1
    }
}

void KivTreeViewItem::refreshSubRowOffsets() const noexcept {
    if (!subRowOffsetsStale_) return;
    subRowOffsetsStale_ = false;
    // Starts at 1, because row 0 of the range is the parent itself. Sub-items with 1, 3 and 1 rows
    // get the offsets 1, 2 and 5.
    int row = 1;
    for (const auto& sub : subItems_) {
        sub->rowInParent_ = row;
        row += sub->getNumRows();
    }
}

// Goes down one level per round, with index always relative to the current item. For sub-items at
// offsets 1, 2 and 5, index 4 leads to the second one with 2 left.
KivTreeViewItem* KivTreeViewItem::getItemOnRow(int index) noexcept {
    KivTreeViewItem* item = this;
    for (;;) {
        if (index == 0) return item;
        if (index < 0 || !item->isOpen()) return nullptr;
        item->refreshSubRowOffsets();
        // The last sub-item starting at or above the row; offsets rise by at least one per item.
        const auto& subs = item->subItems_;
        auto it = std::upper_bound(subs.begin(), subs.end(), index,
                                   [](int row, const std::unique_ptr<KivTreeViewItem>& s) { return row < s->rowInParent_; });
        if (it == subs.begin()) return nullptr;
        KivTreeViewItem* sub = std::prev(it)->get();
        index -= sub->rowInParent_;
        if (index >= sub->getNumRows()) return nullptr;
        item = sub;
    }
}

KivTreeViewItem* KivTreeViewItem::getSelectedItemWithIndex(int& index) noexcept {
    if (index >= selectedInSubtree_) {
        // Skips the subtree without entering it and passes the rest on through the reference. With
        // index 3 and 2 selected items here, the next sibling is searched for index 1.
        index -= selectedInSubtree_;
        return nullptr;
    }
    if (selected_) {
        if (index == 0) return this;
        --index;
    }
    for (const auto& sub : subItems_)
        if (KivTreeViewItem* found = sub->getSelectedItemWithIndex(index)) return found;
    return nullptr;
}

int KivTreeViewItem::countSelectedItemsRecursively(int depth) const noexcept {
    // A negative depth means the whole subtree, which the kept count answers at once. Depth 0
    // counts this item alone, depth 1 also its direct sub-items.
    if (depth < 0 || selectedInSubtree_ == 0) return selectedInSubtree_;
    int total = selected_ ? 1 : 0;
    if (depth != 0)
        for (const auto& sub : subItems_) total += sub->countSelectedItemsRecursively(depth - 1);
    return total;
}

void KivTreeViewItem::deselectAllRecursively(KivTreeViewItem* itemToIgnore) {
    if (this != itemToIgnore) setSelected(false, false);
    // The walk ends once no item of the subtree is left to deselect (the notices may select more).
    const auto leftToDeselect = [this, itemToIgnore] {
        // Becomes 1 only if the item to keep is selected and lies in this subtree, so that its own
        // selection does not keep the walk going.
        int ignored = 0;
        if (itemToIgnore != nullptr && itemToIgnore->selected_)
            for (const KivTreeViewItem* p = itemToIgnore; p != nullptr; p = p->parentItem_)
                if (p == this) ignored = 1;
        return selectedInSubtree_ - ignored;
    };
    // The size is read afresh in each round, since handlers called on the way may change the list.
    for (size_t i = 0; i < subItems_.size() && leftToDeselect() > 0; ++i)
        subItems_[i]->deselectAllRecursively(itemToIgnore);
}

// Lays out this item and its open descendants from newY down. Returns whether no row has a
// negative height, which the binary searches over y need.
bool KivTreeViewItem::updatePositions(int newY) {
    y_ = newY;
    itemHeight_ = getItemHeight();
    totalHeight_ = itemHeight_;
    itemWidth_ = getItemWidth();
    totalWidth_ = juce::jmax(itemWidth_, 0);
    bool inYOrder = itemHeight_ >= 0;
    if (isOpen()) {
        newY += totalHeight_;
        for (const auto& sub : subItems_) {
            // The call stands before the && on purpose: the other way round, one negative height
            // would leave all later sub-items without a layout.
            inYOrder = sub->updatePositions(newY) && inYOrder;
            newY += sub->totalHeight_;
            totalHeight_ += sub->totalHeight_;
            totalWidth_ = juce::jmax(totalWidth_, sub->totalWidth_);
        }
    }
    return inYOrder;
}

KivTreeViewItem* KivTreeViewItem::findFirstRowEndingAtOrBelow(int top) noexcept {
    // Row bottoms rise in tree order, and a subtree's last row ends where the subtree does.
    KivTreeViewItem* item = this;
    for (;;) {
        // Compares the bottom of the item's own row; if that is above top, only its sub-items can
        // qualify.
        if (item->y_ + item->itemHeight_ >= top) return item;
        if (!item->isOpen()) return nullptr;
        const auto& subs = item->subItems_;
        // Finds the first sub-item whose subtree ends at or below top. With subtrees ending at 40,
        // 80 and 120, a top of 50 leads into the second.
        auto it = std::lower_bound(subs.begin(), subs.end(), top, [](const std::unique_ptr<KivTreeViewItem>& s, int t) {
            return s->y_ + s->totalHeight_ < t;
        });
        if (it == subs.end()) return nullptr;
        item = it->get();
    }
}

KivTreeViewItem* KivTreeViewItem::findItemRecursively(int targetY) noexcept {
    KivTreeViewItem* item = this;
    for (;;) {
        // The upper edge belongs to a row and the lower one to the next: with rows 20 high from 0,
        // y 20 hits the second.
        if (targetY < item->y_ || targetY >= item->y_ + item->totalHeight_) return nullptr;
        if (targetY < item->y_ + item->itemHeight_ || !item->isOpen()) return item;
        // Sub-items lie in y order: find the last one starting at or above targetY.
        auto& subs = item->subItems_;
        auto it = std::upper_bound(subs.begin(), subs.end(), targetY,
                                   [](int y, const std::unique_ptr<KivTreeViewItem>& s) { return y < s->y_; });
        if (it == subs.begin()) return nullptr;
        item = std::prev(it)->get();
    }
}

// Sub-items are told of the change, the deepest first; the item this is called on is not.
void KivTreeViewItem::setOwnerView(KivTreeView* newOwner) noexcept {
    ownerView_ = newOwner;
    for (const auto& sub : subItems_) {
        sub->setOwnerView(newOwner);
        sub->ownerViewChanged(newOwner);
    }
}

void KivTreeViewItem::paintRecursively(juce::Graphics& g, int width) {
    if (ownerView_ == nullptr) return;
    {
        // The clip to this row must not remain in force for the sub-items painted below it.
        juce::Graphics::ScopedSaveState save(g);
        const int w = itemWidth_ < 0 ? width : itemWidth_;
        if (g.reduceClipRegion(0, 0, w, itemHeight_)) {
            const int row = getRowNumberInTree();
            // Rows count from 0, so row 0 takes the odd colour and row 1 the even one. A selected
            // row ignores the alternation.
            if (selected_) g.fillAll(ownerView_->findColour(KivTreeView::selectedItemBackgroundColourId));
            else g.fillAll(ownerView_->findColour((row % 2) != 0 ? KivTreeView::evenItemsColourId
                                                                 : KivTreeView::oddItemsColourId));
            paintItem(g, w, itemHeight_);
        }
    }
    // A hidden root comes out at -1 and gets no open or close button.
    const int depth = getDepth() - (ownerView_->isRootItemVisible() ? 0 : 1);
    if (depth >= 0 && mightContainSubItems()) {
        juce::Colour background = ownerView_->findColour(KivTreeView::backgroundColourId);
        if (background.isTransparent()) background = juce::Colours::white;
        paintOpenCloseButton(g, juce::Rectangle<float>(0.0f, 0.0f, 0.0f, static_cast<float>(itemHeight_)), background,
                             false);
    }
    if (!isOpen()) return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    // Sub-items wholly above the clip are skipped by a search when their bottoms are in order.
    auto first = subItems_.begin();
    // The clip is relative to this item while y_ is in content coordinates, hence the sum: a clip
    // starting at 30 in an item at y 100 searches for 130.
    if (ownerView_->rowsInYOrder_)
        first = std::lower_bound(subItems_.begin(), subItems_.end(), clip.getY() + y_,
                                 [](const std::unique_ptr<KivTreeViewItem>& s, int t) { return s->y_ + s->totalHeight_ < t; });
    for (auto it = first; it != subItems_.end(); ++it) {
        const auto& sub = *it;
        const int relativeY = sub->y_ - y_;
        if (relativeY >= clip.getBottom()) break;
        if (relativeY + sub->totalHeight_ < clip.getY()) continue;
        juce::Graphics::ScopedSaveState save(g);
        // Moves the origin to the sub-item's top left, where its own paintRecursively expects it.
        g.setOrigin(0, relativeY);
        if (g.reduceClipRegion(0, 0, width, sub->totalHeight_)) sub->paintRecursively(g, width);
    }
}

}  // namespace kiv
