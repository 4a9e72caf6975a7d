/*
 * Shows script-built items as a tree and reports clicks, selection changes and drags to one Lua
 * function. Scripts fill shared ItemImp records; SetRoot builds a parallel tree of
 * CustomTreeViewItem nodes, which share those records but copy the text, font and colours, so
 * later edits to these need another SetRoot. Events run between BeginEvent and EndEvent, which
 * hold the Lua lock and count nesting. A root replaced during an event waits in retiredRoots_
 * until the count is zero and the message loop runs, because the event may still be using its
 * nodes.
 */
#include "gui/kiv_lua_tree_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_message_thread_deleter.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"

namespace kiv {

namespace {

using Item = TreeView::ItemImp;

constexpr const char* kItemClass = "QuorvelanderTreeViewItem";
constexpr const char* kTreeClass = "QuorvelanderTreeView";
constexpr const char* kMissingLockMessage =
    "TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state. Expect unexpected behaviour.\n";

// Items a cycle check of one assignment visits at most.
constexpr int kMaxContainsVisits = 1 << 18;
// Bytes of an item's text that a row shows at most; a longer text ends in an ellipsis anyway.
constexpr size_t kMaxDisplayTextBytes = 16384;
// Sizes a style may give; beyond them rows would overflow the layout's integers.
constexpr int kMaxStyleSize = 4096;
constexpr float kMaxStyleOffset = 4096.0f;
constexpr float kMinFontHeight = 1.0f;
constexpr float kMaxFontHeight = 1000.0f;

constexpr float kTickStrokeWidth = 1.5f;
constexpr float kEllipsisLinePerDiameter = 0.07692308f;   // 1/13
constexpr float kEllipsisDotPerDiameter = 0.15384616f;    // 2/13
constexpr int kLeftJustification = 1;

// The style keys, in the order they are read.
constexpr const char* kStyleKeys[] = {
    "itemHeight",     "itemTextYOffset",   "itemTextVerticalAlignmentFix", "interSectionSpacing",
    "itemTextColor",  "itemTextSelectedColor", "itemTextFontName",         "itemTextFontHeight",
    "titleTextColor", "titleTextSelectedColor", "titleTextFontName",       "titleTextFontHeight",
    "titleIsUpperCase", "selectionColor",  "backgroundColor",              "arrowXOffset",
    "arrowYOffset",   "arrowWidth",        "gutterWidth",                  "indentWidth",
    "scrollBarColor", "scrollBarWidth",    "ellipsisCircleDiameter",       "ellipsisCircleDistanceFromRight",
};

// Copies the style keys into a plain table (the style table's metamethods run here, protected).
int CopyStyleFields(lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(std::size(kStyleKeys)));
    for (const char* key : kStyleKeys) {
        // lua_getfield honours __index, so a style may inherit keys from another table. The copy
        // holds the resulting values, and the later reads can be raw.
        lua_getfield(L, 1, key);
        lua_setfield(L, -2, key);
    }
    return 1;
}

// Reads of one plain style table.
class StyleFields {
public:
    // The table must stay at this stack index for as long as the object is used.
    StyleFields(lua_State* L, int table) : L_(L), table_(table) {}

    // Leaves out unchanged when the key is missing or is not a finite number, which is how the
    // defaults of Style survive. Clamping comes before the cast, so the cast cannot overflow: with
    // limits 0 and 4096, 7.9 gives 7, -3 gives 0 and 9000 gives 4096.
    void Integer(const char* key, int& out, int low, int high) const {
        lua_Number n;
        if (Number(key, &n)) out = static_cast<int>(std::trunc(std::clamp<lua_Number>(n, low, high)));
    }
    void Float(const char* key, float& out, float low, float high) const {
        lua_Number n;
        if (Number(key, &n)) out = static_cast<float>(std::clamp<lua_Number>(n, low, high));
    }
    void Text(const char* key, std::string& out) const {
        Push(key);
        // The type is tested first because lua_tolstring would also convert a number. Taking the
        // length keeps text after an embedded zero byte.
        if (lua_type(L_, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* s = lua_tolstring(L_, -1, &length);
            out.assign(s, length);
        }
        lua_pop(L_, 1);
    }
    // A 0xRRGGBBAA number (modulo 2^32) turned into ARGB, or the word itself when asARGB.
    void Colour(const char* key, juce::Colour& out, bool asARGB) const {
        lua_Number n;
        if (!Number(key, &n)) return;
        // The floor form also brings negative numbers into range: -1 becomes 4294967295, the word
        // 0xFFFFFFFF.
        const lua_Number wrapped = n - std::floor(n / 4294967296.0) * 4294967296.0;
        // The cap matters for tiny negative numbers: -1e-10 plus 2^32 rounds to exactly 2^32 in a
        // double, one more than the word can hold.
        const auto word = static_cast<juce::uint32>(std::min<lua_Number>(std::trunc(wrapped), 4294967295.0));
        // Moves the alpha byte from the low end to the high end: 0x11223344 gives 0x00112233 |
        // 0x44000000, which is 0x44112233.
        out = juce::Colour(asARGB ? word : (word >> 8) | (word << 24));
    }
    bool Truth(const char* key) const {
        Push(key);
        const bool truth = lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return truth;
    }
    // Tests for nil alone, so a key set to false counts as present, unlike in Truth.
    bool Present(const char* key) const {
        Push(key);
        const bool present = !lua_isnil(L_, -1);
        lua_pop(L_, 1);
        return present;
    }

private:
    void Push(const char* key) const {
        lua_pushstring(L_, key);
        // The key has been pushed above the table by now, so table_ has to be an absolute index; a
        // relative one would point one slot too high.
        lua_rawget(L_, table_);
    }
    // A finite Lua number (strings do not count).
    bool Number(const char* key, lua_Number* out) const {
        Push(key);
        // lua_tonumber would accept a string such as "12", so the type decides. The value is set
        // to 0 for other types, which keeps the isfinite test below from reading an unset
        // variable.
        const bool isNumber = lua_type(L_, -1) == LUA_TNUMBER;
        *out = isNumber ? lua_tonumber(L_, -1) : 0;
        lua_pop(L_, 1);
        return isNumber && std::isfinite(*out);
    }

    lua_State* L_;
    int table_;
};

// The first bytes of a text, cut at a character boundary.
juce::String DisplayTextOf(const std::string& text) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character. If a three-byte character starts
    // at 16383, the byte at 16384 is a continuation, so the length steps back to 16383 and the
    // whole character is dropped.
    size_t length = text.size();
    if (length > kMaxDisplayTextBytes) {
        length = kMaxDisplayTextBytes;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    return JuceText(std::string_view(text).substr(0, length));
}

// Whether item is start or among its descendants down to the depth a tree shows, within a
// budget of visits (items shared by several lists are met once per list). Levels or items beyond
// these are never built either, so a cycle through them cannot make a build recurse; the limits
// keep each assignment cheap when deep or shared data are put together from the bottom up.
bool Contains(const Item* start, const Item* item) {
    // An explicit stack of items and depths replaces recursion, so deep data cannot exhaust the
    // call stack. The start itself is compared at depth 0, which catches an item placed directly
    // in its own list.
    std::vector<std::pair<const Item*, int>> pending{{start, 0}};
    int budget = kMaxContainsVisits;
    while (!pending.empty() && budget-- > 0) {
        const auto [next, depth] = pending.back();
        pending.pop_back();
        if (next == item) return true;
        if (depth >= TreeView::kMaxBuiltDepth) continue;
        for (const auto& sub : next->sub)
            if (sub) pending.emplace_back(sub.get(), depth + 1);
    }
    return false;
}

// item.sub = list: nil empties it; otherwise a table of items, none of which may contain item.
void SetSub(Item* self, lua_State* L) {
    if (lua_isnoneornil(L, 2)) {
        self->sub.clear();
        return;
    }
    auto list = lua::Stack<std::vector<std::shared_ptr<Item>>>::Get(L, 2);
    // The whole list is checked before it is moved in, so a rejected entry leaves the item's
    // previous sub-items untouched.
    for (const auto& entry : list) {
        if (!entry) throw lua::ArgumentError(2, "is not shared object");
        if (Contains(entry.get(), self)) throw lua::ArgumentError(2, "an item cannot contain itself");
    }
    self->sub = std::move(list);
}

// Trees are components: scripts on another thread (an idle or state callback) get an error
// instead of touching them under the message loop's feet.
void RequireMessageThread() {
    if (!gui::IsMessageThread()) throw std::runtime_error("QuorvelanderTreeView: use trees on the GUI thread only");
}

// While a script method runs, events go to the calling script's thread.
class CallingStateScope {
public:
    // Remembers the state that was set before, so that a script method called from within an event
    // hands the outer call's thread back when it returns.
    CallingStateScope(TreeView* tree, lua_State* L) : tree_(tree), previous_(tree->CallingState()) {
        tree_->SetCallingState(L);
    }
    ~CallingStateScope() { tree_->SetCallingState(previous_); }
    CallingStateScope(const CallingStateScope&) = delete;
    CallingStateScope& operator=(const CallingStateScope&) = delete;

private:
    TreeView* tree_;
    lua_State* previous_;
};

int NewItem(lua_State* L) {
    lua::Stack<std::shared_ptr<Item>>::Push(L, std::make_shared<Item>());
    return 1;
}

// platformGUI.QuorvelanderTreeView([style]): argument 1 is the class table being called.
int NewTree(lua_State* L) {
    RequireMessageThread();
    TreeView::Style style;
    // Without a style table the defaults of Style apply; another type of argument is ignored.
    if (lua_istable(L, 2)) style = TreeView::ReadStyle(L, 2);
    lua::Stack<std::shared_ptr<TreeView>>::Push(L, TreeView::Create(style));
    return 1;
}


}  // namespace

// Takes a chain of items apart in a loop. Letting each shared pointer destroy its own sub-items
// would nest one destructor call per level, and a chain of 100000 items could overflow the call
// stack. An item that has other owners just loses this share and keeps its list.
TreeView::ItemImp::~ItemImp() {
    std::vector<std::shared_ptr<ItemImp>> pending = std::move(sub);
    while (!pending.empty()) {
        std::shared_ptr<ItemImp> last = std::move(pending.back());
        pending.pop_back();
        // The last owner takes the sub-items over before the item goes: its destructor then
        // finds its list empty. Nobody can take a new share of an item whose count is 1.
        if (last && last.use_count() == 1) {
            for (auto& entry : last->sub) pending.push_back(std::move(entry));
            last->sub.clear();
        }
    }
}

void PushItemForEvent(lua_State* L, const std::shared_ptr<TreeView::ItemImp>& item) {
    lua::Stack<std::shared_ptr<TreeView::ItemImp>>::Push(L, item);
}

// ---------------------------------------------------------------------------------------------

TreeView::Style TreeView::ReadStyle(lua_State* L, int index) {
    // Turns a relative index into an absolute one before anything is pushed: with three values on
    // the stack, -1 becomes 3. Pseudo-indices, at or below LUA_REGISTRYINDEX, do not depend on the
    // top and are left alone.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (!lua_checkstack(L, 4)) throw std::runtime_error("Lua stack overflow");
    // The copy runs under lua_pcall because a metamethod of the script's table may raise an error.
    // Here that becomes a C++ exception instead of a jump past this function's objects.
    lua_pushcfunction(L, CopyStyleFields);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        std::string message = lua::ErrorText(L, -1);
        lua_pop(L, 1);
        throw std::runtime_error(message);
    }
    // The plain copy is on top of the stack and stays there until the pop at the end. Keys that
    // cannot be used leave the defaults of s in place.
    const StyleFields f(L, lua_gettop(L));
    Style s;
    f.Integer("itemHeight", s.itemHeight, 0, kMaxStyleSize);
    f.Float("itemTextYOffset", s.itemTextYOffset, -kMaxStyleOffset, kMaxStyleOffset);
    s.itemTextVerticalAlignmentFix = f.Truth("itemTextVerticalAlignmentFix");
    f.Integer("interSectionSpacing", s.interSectionSpacing, 0, kMaxStyleSize);
    f.Colour("itemTextColor", s.itemTextColor, false);
    f.Colour("itemTextSelectedColor", s.itemTextSelectedColor, false);
    f.Text("itemTextFontName", s.itemTextFontName);
    f.Float("itemTextFontHeight", s.itemTextFontHeight, kMinFontHeight, kMaxFontHeight);
    f.Colour("titleTextColor", s.titleTextColor, false);
    // Scripts have always given this one as an ARGB word.
    f.Colour("titleTextSelectedColor", s.titleTextSelectedColor, true);
    f.Text("titleTextFontName", s.titleTextFontName);
    f.Float("titleTextFontHeight", s.titleTextFontHeight, kMinFontHeight, kMaxFontHeight);
    s.titleIsUpperCase = f.Present("titleIsUpperCase");
    f.Colour("selectionColor", s.selectionColor, false);
    f.Colour("backgroundColor", s.backgroundColor, false);
    f.Float("arrowXOffset", s.arrowXOffset, -kMaxStyleOffset, kMaxStyleOffset);
    f.Float("arrowYOffset", s.arrowYOffset, -kMaxStyleOffset, kMaxStyleOffset);
    f.Integer("arrowWidth", s.arrowWidth, 0, kMaxStyleSize);
    f.Integer("gutterWidth", s.gutterWidth, 0, kMaxStyleSize);
    f.Integer("indentWidth", s.indentWidth, 0, kMaxStyleSize);
    f.Colour("scrollBarColor", s.scrollBarColor, false);
    f.Integer("scrollBarWidth", s.scrollBarWidth, 0, kMaxStyleSize);
    f.Integer("ellipsisCircleDiameter", s.ellipsisCircleDiameter, -kMaxStyleSize, kMaxStyleSize);
    f.Integer("ellipsisCircleDistanceFromRight", s.ellipsisCircleDistanceFromRight, -kMaxStyleSize, kMaxStyleSize);
    lua_pop(L, 1);
    return s;
}

// The last share may be dropped by the Lua collector, on whichever thread that runs. The deleter
// gives up the Lua function at once but leaves the destruction of the component to
// DeleteOnMessageThread, which is also told whether an event of this tree is still running.
std::shared_ptr<TreeView> TreeView::Create(const Style& style) {
    return std::shared_ptr<TreeView>(new TreeView(style), [](TreeView* tree) {
        tree->ReleaseCallback();
        gui::DeleteOnMessageThread(tree, tree->InCallback());
    });
}

TreeView::TreeView() : TreeView(Style()) {}

TreeView::TreeView(const Style& style) : KivTreeView(juce::String()), style_(style) {
    scrollBarLook_ = std::make_unique<ScrollBarLook>();
    // The look gets the address of the member, not a colour. ApplyStyle assigns into style_ in
    // place, so this pointer, like the one the nodes hold, remains valid and sees new values.
    scrollBarLook_->SetThumbColourSource(&style_.scrollBarColor);
    ApplyStyle(style);
}

// The base lets go of the root before the nodes are deleted, so it is not left pointing at one.
// The scroll bars belong to the base and outlive scrollBarLook_, so they must drop it here.
TreeView::~TreeView() {
    setRootItem(nullptr);
    root_.reset();
    retiredRoots_.clear();
    ReleaseCallback();
    getViewport()->getVerticalScrollBar().setLookAndFeel(nullptr);
    getViewport()->getHorizontalScrollBar().setLookAndFeel(nullptr);
}

// Nodes already built read their sizes through the pointer to style_ and so follow a new style,
// while their fonts and text colours were copied when they were built and stay.
void TreeView::ApplyStyle(const Style& style) {
    style_ = style;
    setColour(backgroundColourId, style_.backgroundColor);
    setColour(selectedItemBackgroundColourId, style_.selectionColor);
    setGutterWidth(style_.gutterWidth);
    setIndentSize(style_.indentWidth);
    juce::Viewport* viewport = getViewport();
    viewport->getVerticalScrollBar().setLookAndFeel(scrollBarLook_.get());
    viewport->getHorizontalScrollBar().setLookAndFeel(scrollBarLook_.get());
    viewport->setScrollBarThickness(style_.scrollBarWidth);
}

void TreeView::SetRoot(const std::shared_ptr<ItemImp>& item, bool rootVisible) {
    setRootItemVisible(rootVisible);
    std::unique_ptr<CustomTreeViewItem> newRoot;
    // A null item leaves newRoot empty, and the code below then clears the tree.
    if (item) {
        BuildTally tally;
        // The root is built as a first child, so no section spacing is put above it.
        newRoot = std::make_unique<CustomTreeViewItem>(item, &style_, true, tally);
        if (tally.itemsCut)
            std::fprintf(stderr, "QuorvelanderTreeView:SetRoot: more than %d items; the rest are not shown\n",
                         kMaxBuiltItems);
        if (tally.levelsCut)
            std::fprintf(stderr, "QuorvelanderTreeView:SetRoot: items deeper than %d levels are not shown\n",
                         kMaxBuiltDepth);
    }
    // The new tree is complete before the base switches to it, and the base switches before the
    // old nodes can be deleted. Another order could leave the view with a deleted root.
    setRootItem(newRoot.get());
    std::unique_ptr<CustomTreeViewItem> previous = std::move(root_);
    root_ = std::move(newRoot);
    if (!previous) return;
    if (!InCallback()) return;   // previous goes here
    // An event of one of the previous items is still running: they go from the message loop
    // once every callback of this tree has returned (EndEvent asks for that).
    retiredRoots_.push_back(std::move(previous));
}

void TreeView::RetirePreviousRoots() {
    // Cleared before the early return: otherwise EndEvent would believe a clean-up was still
    // pending and would not schedule the next one.
    retireScheduled_ = false;
    if (InCallback()) return;   // the callback's end schedules this again
    retiredRoots_.clear();
}

void TreeView::RefreshContents() {
    if (root_) root_->treeHasChanged();
}

void TreeView::SetTreeViewCallback(lua_State* L, int index) {
    // The old reference goes first, so passing nil or another value that is not a function just
    // removes the callback.
    ReleaseCallback();
    if (lua_type(L, index) != LUA_TFUNCTION) return;
    // The main thread is stored rather than L, since L may be a coroutine that is collected long
    // before the next event.
    lua_State* main = lua::MainThread(L);
    // luaL_ref pops what it stores, so it is given a copy and the caller's argument stays on the
    // stack.
    lua_pushvalue(L, index);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    callbackState_ = main;
    callbackLock_ = LuaGetLock(main);
    if (callbackLock_ == nullptr) std::fputs(kMissingLockMessage, stderr);
}

// Resetting the fields makes a repeated call do nothing. That is needed because both the deleter
// from Create and the destructor call this.
void TreeView::ReleaseCallback() {
    if (callbackState_ != nullptr && callbackRef_ >= 0) luaL_unref(callbackState_, LUA_REGISTRYINDEX, callbackRef_);
    callbackState_ = nullptr;
    callbackRef_ = LUA_NOREF;
    callbackLock_ = nullptr;
}

// On success the lock is held, the traceback handler is at top + 1 and the function at top + 2,
// and the caller must push its arguments and finish with EndEvent. On false nothing is held or
// counted, and EndEvent must not be called.
bool TreeView::BeginEvent(lua_State** L, int* top, Lock* entered) {
    if (!HasCallback()) return false;
    ++callbackDepth_;
    *entered = callbackLock_;
    CriticalSectionEnter(callbackLock_);
    // While a script method is running, its own thread is used; otherwise the main thread stored
    // with the callback.
    lua_State* state = callingState_ != nullptr ? callingState_ : callbackState_;
    // The event is dropped when the Lua stack cannot grow, and the lock and the count are undone
    // in reverse order.
    if (!lua_checkstack(state, 8)) {
        CriticalSectionLeave(callbackLock_);
        --callbackDepth_;
        return false;
    }
    *L = state;
    *top = lua_gettop(state);
    lua_pushcfunction(state, lua::TracebackHandler);
    lua_rawgeti(state, LUA_REGISTRYINDEX, callbackRef_);
    return true;
}

void TreeView::EndEvent(lua_State* L, int top, int nargs, Lock entered) {
    // With a top of 5, the handler is at 6, the function at 7 and the arguments start at 8. A
    // negative nargs skips the call but still restores the stack, the lock and the count.
    if (nargs >= 0 && lua_pcall(L, nargs, 0, top + 1) != 0) {
        std::printf("Error calling tree view callback: %s\n", lua::ErrorText(L, -1).c_str());
        std::fflush(stdout);
    }
    // Removes the handler, any error message and anything pushed for a call that was skipped, so
    // the script's stack is as it was before the event.
    lua_settop(L, top);
    // The lock entered, even when the callback replaced or cleared itself meanwhile.
    CriticalSectionLeave(entered);
    --callbackDepth_;
    // Items replaced during the callback may still be in use by the event that raised it.
    if (callbackDepth_ == 0 && !retiredRoots_.empty() && !retireScheduled_) {
        retireScheduled_ = true;
        // The message may arrive after the tree has been deleted; the SafePointer is null by then
        // and the clean-up is skipped.
        juce::MessageManager::callAsync([tree = juce::Component::SafePointer<TreeView>(this)] {
            if (tree != nullptr) tree->RetirePreviousRoots();
        });
    }
}

// Looks at the first selected item alone, even when multiple selection is enabled, and returns
// null when nothing is selected.
std::shared_ptr<TreeView::ItemImp> TreeView::GetSelectedItemData() const {
    if (auto* item = dynamic_cast<CustomTreeViewItem*>(getSelectedItem(0))) return item->Data();
    return nullptr;
}

void TreeView::SelectItemWithData(const std::string& data, bool openAndScroll, bool clearIfNotFound) {
    CustomTreeViewItem* found = root_ ? root_->FindItemWithData(data) : nullptr;
    if (found == nullptr) {
        if (clearIfNotFound) clearSelectedItems();
        return;
    }
    // Selecting may run the script's callback, which may replace the root. The node found is still
    // alive in the lines below, because SetRoot retires the old root during an event and the
    // message loop deletes it later.
    found->setSelected(true, true, false);
    if (!openAndScroll) return;
    // Ancestors are opened before scrolling, since an item under a closed parent has no visible
    // row to scroll to.
    for (KivTreeViewItem* parent = found->getParentItem(); parent != nullptr; parent = parent->getParentItem())
        if (!parent->isOpen()) parent->setOpen(true);
    scrollToKeepItemVisible(found);
}

void TreeView::CheckItemWithData(const std::string& data) {
    if (CustomTreeViewItem* found = root_ ? root_->FindItemWithData(data) : nullptr) {
        // Writes to the shared record, so the script reads the same value from its item's
        // isChecked. If several items carry the same data, just the first one found is checked.
        found->Data()->isChecked = true;
        found->repaintItem();
    }
}

void TreeView::UncheckAllItems() {
    if (root_) root_->UncheckAll();
}

juce::Point<int> TreeView::GetContentsSize() const {
    const juce::Component* contents = getViewport()->getViewedComponent();
    if (contents == nullptr) return {};
    // The layout may be out of date after items were opened or replaced, so it is brought up to
    // date before measuring. The cast is there because that changes the view's cached layout
    // inside a const method.
    const_cast<TreeView*>(this)->recalculateIfNeeded();
    return {contents->getWidth(), contents->getHeight()};
}

// ---------------------------------------------------------------------------------------------

CustomTreeViewItem::CustomTreeViewItem(std::shared_ptr<TreeView::ItemImp> data, const TreeView::Style* style,
                                       bool firstChild, TreeView::BuildTally& tally)
    : data_(std::move(data)), style_(style), firstChild_(firstChild) {
    // The node counts itself before building its sub-items, and the whole build shares one tally,
    // so kMaxBuiltItems limits the entire tree rather than one list.
    ++tally.items;
    displayText_ = DisplayTextOf(data_->text);
    if (data_->isTitle) {
        if (style_->titleIsUpperCase) displayText_ = displayText_.toUpperCase();
        font_ = *FontFactory::GetFont(style_->titleTextFontName, style_->titleTextFontHeight, 0);
        textColour_ = style_->titleTextColor;
        selectedTextColour_ = style_->titleTextSelectedColor;
    } else {
        font_ = *FontFactory::GetFont(style_->itemTextFontName, style_->itemTextFontHeight, 0);
        textColour_ = style_->itemTextColor;
        selectedTextColour_ = style_->itemTextSelectedColor;
    }
    // Sub-items of a record that is not a container are not built, whatever its sub list holds.
    if (data_->isContainer) {
        // Depth of the build under way on this thread: each level of sub-items is one deeper.
        static thread_local int depth = 0;
        // Lowers the depth again even when building a sub-item throws; a count left too high would
        // cut levels from later builds on this thread.
        struct Level {
            Level() { ++depth; }
            ~Level() { --depth; }
        };
        const auto& sub = data_->sub;
        // Null entries are skipped by the build as well, so a remainder made up of nulls is not
        // reported as cut.
        const auto holdsItemsFrom = [&sub](size_t first) {
            return std::any_of(sub.begin() + static_cast<std::ptrdiff_t>(first), sub.end(),
                               [](const auto& entry) { return entry != nullptr; });
        };
        if (depth < TreeView::kMaxBuiltDepth) {
            const Level level;
            size_t i = 0;
            // The limit is tested again before each entry because the previous one may have added
            // a whole branch to the tally. A large first branch can therefore use up the budget of
            // its later siblings.
            for (; i < sub.size() && tally.items < TreeView::kMaxBuiltItems; ++i)
                if (sub[i]) addSubItem(new CustomTreeViewItem(sub[i], style_, i == 0, tally), -1);
            if (holdsItemsFrom(i)) tally.itemsCut = true;
        } else if (holdsItemsFrom(0)) {
            tally.levelsCut = true;
        }
        setOpen(data_->initialOpen);
    }
    if (data_->initialSelected) setSelected(true, false, true);
}

CustomTreeViewItem::~CustomTreeViewItem() = default;

// Null while the node is not part of a tree, as during the build in SetRoot, so callers have to
// test the result.
TreeView* CustomTreeViewItem::Tree() const { return dynamic_cast<TreeView*>(getOwnerView()); }

// Space above a title that is a container, unless it is the first child. With an itemHeight of 20
// and a spacing of 10, such a row is 30 tall and its text box starts at 10.
int CustomTreeViewItem::SectionSpacing() const {
    return data_->isContainer && data_->isTitle && !firstChild_ ? style_->interSectionSpacing : 0;
}

// At depth 2, with an indent of 10 and a gutter of 15, the text starts at 35.
int CustomTreeViewItem::TextLeft() const { return getDepth() * style_->indentWidth + style_->gutterWidth; }

bool CustomTreeViewItem::mightContainSubItems() { return data_->isContainer; }

int CustomTreeViewItem::getItemHeight() const { return style_->itemHeight + SectionSpacing(); }

bool CustomTreeViewItem::canBeSelected() const { return !data_->isTitle; }

juce::Rectangle<int> CustomTreeViewItem::GetEllipsisCircleArea(bool contentCoordinates) const {
    const juce::Rectangle<int> p = getItemPosition(false);
    const int d = style_->ellipsisCircleDiameter;
    // In a row 200 wide and 20 high, a diameter of 16 and a distance of 10 from the right give x =
    // 200 - 10 - 16 = 174 and y = 2.
    juce::Rectangle<int> area(p.getWidth() - style_->ellipsisCircleDistanceFromRight - d, (p.getHeight() - d) / 2, d, d);
    // Painting needs the area relative to the row. Hit tests compare it with a press in the tree's
    // content, so they ask for the row's position to be added.
    return contentCoordinates ? area + p.getPosition() : area;
}

void CustomTreeViewItem::paintItem(juce::Graphics& g, int width, int height) {
    TreeView* tree = Tree();
    const int s = SectionSpacing();
    const int left = TextLeft();
    const juce::Colour colour = isSelected() ? selectedTextColour_ : textColour_;
    g.setColour(colour);
    g.setFont(font_);
    int boxWidth = width - left;
    // A row as wide as the tree extends under the scroll bar, so the bar's width is taken off and
    // long text ends before it.
    if (tree != nullptr && width == tree->getWidth()) boxWidth -= style_->scrollBarWidth;
    const int boxHeight = height - s - (style_->itemTextVerticalAlignmentFix ? 1 : 0);
    g.drawText(displayText_,
               juce::Rectangle<float>(static_cast<float>(left), static_cast<float>(s) + style_->itemTextYOffset,
                                      static_cast<float>(boxWidth), static_cast<float>(boxHeight)),
               juce::Justification(kLeftJustification), true);

    const float x = static_cast<float>(left);
    // Drawn from 10 to 4 pixels left of the text. The flag is read from the record at paint time,
    // so checking an item needs a repaint and no rebuild.
    if (data_->isChecked) {
        juce::Path tick;
        tick.startNewSubPath(x - 10.0f, 9.5f);
        tick.lineTo(x - 8.5f, 11.0f);
        tick.lineTo(x - 4.0f, 6.5f);
        g.strokePath(tick, juce::PathStrokeType(kTickStrokeWidth, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::square));
    }
    if (data_->isContainer && tree != nullptr) {
        const float arrowWidth = static_cast<float>(style_->arrowWidth);
        // The offsets shrink the box from both sides: an arrowWidth of 16 with an arrowXOffset of
        // 3 gives a box 10 wide that ends 3 pixels before the text. An offset above half the size
        // would make it negative, hence the floor of 0.
        const juce::Rectangle<float> area(x - arrowWidth + style_->arrowXOffset, static_cast<float>(s) + style_->arrowYOffset,
                                          std::max(0.0f, arrowWidth - 2.0f * style_->arrowXOffset),
                                          std::max(0.0f, static_cast<float>(style_->itemHeight) - 2.0f * style_->arrowYOffset));
        tree->getLookAndFeel().drawTreeviewPlusMinusBox(g, area, juce::Colours::transparentBlack, isOpen(), false);
    }
    const int d = style_->ellipsisCircleDiameter;
    if (isSelected() && data_->needsEllipsisCircle && d >= 1 && tree != nullptr) {
        const juce::Rectangle<float> square = GetEllipsisCircleArea(false).toFloat();
        const float diameter = static_cast<float>(d);
        // The line is one thirteenth of the diameter but at least one pixel, so small circles keep
        // a visible outline.
        const float w = std::max(1.0f, diameter * kEllipsisLinePerDiameter);
        g.setColour(tree->findColour(KivTreeView::selectedItemBackgroundColourId, false));
        const float inner = std::max(0.0f, diameter - 2.0f * w);
        g.fillEllipse(square.getX() + w, square.getY() + w, inner, inner);
        g.setColour(selectedTextColour_);
        // The stroke is centred on the ellipse, so the path is moved in by half the line width and
        // the outer edge stays inside the square.
        const float outline = std::max(0.0f, diameter - w);
        g.drawEllipse(square.getX() + w / 2.0f, square.getY() + w / 2.0f, outline, outline, w);
        const float dot = std::max(1.0f, diameter * kEllipsisDotPerDiameter);
        // Shares the space left inside the outline among four gaps around three dots. For a
        // diameter of 13 the line is 1 and a dot is 2, so the gap is (13 - 2 - 6) / 4 = 1.25 and
        // the dots start at 2.25, 5.5 and 8.75.
        const float gap = (diameter - 2.0f * w - 3.0f * dot) / 4.0f;
        float dotX = square.getX() + w + gap;
        const float dotY = square.getY() + (diameter - dot) / 2.0f;
        for (int i = 0; i < 3; ++i, dotX += gap + dot) g.fillEllipse(dotX, dotY, dot, dot);
    }
}

// Tests where the button went down, not where it was released. The spacing above a section title
// is cut off first, so a press in that gap does not count as one on the title. The position is
// written to press even when the result is false.
bool CustomTreeViewItem::PressInside(const juce::MouseEvent& e, juce::Point<int>* press) const {
    juce::Rectangle<int> area = getItemPosition(false);
    const int s = std::min(SectionSpacing(), area.getHeight());
    area.removeFromTop(s);
    *press = e.getMouseDownPosition();
    return area.contains(*press);
}

void CustomTreeViewItem::Send(const char* name) {
    // The function passed along pushes the event's extra arguments and returns how many there are;
    // here there are none.
    if (TreeView* tree = Tree()) tree->SendEvent(name, data_, [](lua_State*) { return 0; });
}

void CustomTreeViewItem::itemClicked(const juce::MouseEvent& e, bool wasNotSelected) {
    // The second click of a double click is ignored here; it would otherwise close a container
    // that the first click had just opened.
    if (e.getNumberOfClicks() != 1) return;
    juce::Point<int> press;
    if (!PressInside(e, &press)) return;
    TreeView* tree = Tree();
    const auto sendPopup = [&] {
        if (tree != nullptr)
            tree->SendEvent("PopupMenu", data_, [press](lua_State* L) {
                lua_pushnumber(L, press.x);
                lua_pushnumber(L, press.y);
                return 2;
            });
    };
    const bool right = e.mods.isRightButtonDown();
    // Containers open and close without any callback, so this branch comes before the test for
    // one.
    if (data_->isContainer) {
        if (right) sendPopup();
        else setOpen(!isOpen());
        return;
    }
    if (tree == nullptr || !tree->HasCallback()) return;
    if (right) {
        sendPopup();
        return;
    }
    const juce::Rectangle<int> circle = GetEllipsisCircleArea(true);
    // Allows one pixel of tolerance around the circle: 174 to 190 becomes 173 to 191, with the
    // left and top held at 0 or above.
    const juce::Rectangle<int> grown = juce::Rectangle<int>::leftTopRightBottom(
        std::max(0, circle.getX() - 1), std::max(0, circle.getY() - 1), circle.getRight() + 1, circle.getBottom() + 1);
    // The circle is painted on selected rows, so the click that first selects a row counts as an
    // ordinary click even if it lands where the circle will appear. Clicking there once the row is
    // selected asks for the popup menu.
    if (wasNotSelected || !data_->needsEllipsisCircle || !grown.contains(press)) Send("ItemClicked");
    else sendPopup();
}

void CustomTreeViewItem::itemDoubleClicked(const juce::MouseEvent& e) {
    juce::Point<int> press;
    if (!PressInside(e, &press)) return;
    if (!data_->isContainer) Send("DoItemAction");
}

bool CustomTreeViewItem::performItemAction() {
    // Containers have no action to perform, so the event is not sent and false reports that
    // nothing was done.
    if (data_->isContainer) return false;
    Send("DoItemAction");
    return true;
}

// Reports both directions: the item that loses the selection sends false and the one that gains it
// sends true.
void CustomTreeViewItem::itemSelectionChanged(bool isNowSelected) {
    if (TreeView* tree = Tree())
        tree->SendEvent("ItemSelectionChanged", data_, [isNowSelected](lua_State* L) {
            lua_pushboolean(L, isNowSelected ? 1 : 0);
            return 1;
        });
}

// The request for a drag description serves as the notice that a drag has begun. The returned
// value is empty, so the description itself carries nothing.
juce::var CustomTreeViewItem::getDragSourceDescription() {
    Send("DragStarted");
    return {};
}

CustomTreeViewItem* CustomTreeViewItem::FindItemWithData(const std::string& data) {
    // Empty data matches nothing, so items that were given no data cannot be picked up by an empty
    // search.
    if (data.empty()) return nullptr;
    // A node is compared before its sub-items, and these in list order, so with duplicate data the
    // topmost row wins.
    if (data_->data == data) return this;
    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto* found = static_cast<CustomTreeViewItem*>(getSubItem(i))->FindItemWithData(data)) return found;
    return nullptr;
}

void CustomTreeViewItem::UncheckAll() {
    if (data_->isChecked) {
        data_->isChecked = false;
        repaintItem();
    }
    // The static_cast relies on the constructor, which adds CustomTreeViewItem objects as
    // sub-items.
    for (int i = 0; i < getNumSubItems(); ++i) static_cast<CustomTreeViewItem*>(getSubItem(i))->UncheckAll();
}

// ---------------------------------------------------------------------------------------------

void TreeView::AddLuaBinding(lua_State* L, const char* libraryName) {
    {
        lua::Binding binding(L);
        binding.beginModule(libraryName);
        // These properties change the record and do not notify a tree. A row already built keeps
        // its copied text until SetRoot builds it again.
        binding.beginClass<Item>(kItemClass)
            .addProperty("text", [](Item* self) { return self->text; },
                         [](Item* self, std::string value) { self->text = std::move(value); })
            .addProperty("data", [](Item* self) { return self->data; },
                         [](Item* self, std::string value) { self->data = std::move(value); })
            .addProperty("isContainer", [](Item* self) { return self->isContainer; },
                         [](Item* self, bool value) { self->isContainer = value; })
            .addProperty("needsEllipsisCircle", [](Item* self) { return self->needsEllipsisCircle; },
                         [](Item* self, bool value) { self->needsEllipsisCircle = value; })
            .addProperty("isTitle", [](Item* self) { return self->isTitle; },
                         [](Item* self, bool value) { self->isTitle = value; })
            .addProperty("isChecked", [](Item* self) { return self->isChecked; },
                         [](Item* self, bool value) { self->isChecked = value; })
            .addProperty("sub", [](Item* self) { return self->sub; }, &SetSub)
            .addProperty("initialOpen", [](Item* self) { return self->initialOpen; },
                         [](Item* self, bool value) { self->initialOpen = value; })
            .addProperty("initialSelected", [](Item* self) { return self->initialSelected; },
                         [](Item* self, bool value) { self->initialSelected = value; })
            .endClass();
        auto tree = binding.beginClass<TreeView>(kTreeClass);
        tree.addBase<juce::Component>();
        tree.addMethod("SetRoot",
                       [](TreeView* self, std::shared_ptr<Item> item, lua_State* L) {
                           RequireMessageThread();
                           // Used in the methods that can change the selection and so raise events
                           // while the script is waiting for them to return.
                           CallingStateScope scope(self, L);
                           self->SetRoot(item, lua_toboolean(L, 3) != 0);
                       })
            .addMethod("RefreshContents",
                       [](TreeView* self) {
                           RequireMessageThread();
                           self->RefreshContents();
                       })
            .addMethod("SetMultiSelectEnabled",
                       [](TreeView* self, bool enabled) {
                           RequireMessageThread();
                           self->setMultiSelectEnabled(enabled);
                       })
            .addMethod("SetTreeViewCallback",
                       [](TreeView* self, lua_State* L) {
                           RequireMessageThread();
                           self->SetTreeViewCallback(L, 2);
                       })
            .addMethod("GetSelectedItem",
                       [](TreeView* self) {
                           RequireMessageThread();
                           return self->GetSelectedItemData();
                       })
            .addMethod("SelectItemWithData",
                       [](TreeView* self, std::string data, lua_State* L) {
                           RequireMessageThread();
                           CallingStateScope scope(self, L);
                           // Flags that the script leaves out read as false, so the item is
                           // selected without scrolling, and an unsuccessful search keeps the
                           // current selection.
                           self->SelectItemWithData(data, lua_toboolean(L, 3) != 0, lua_toboolean(L, 4) != 0);
                       })
            .addMethod("ClearSelection",
                       [](TreeView* self, lua_State* L) {
                           RequireMessageThread();
                           CallingStateScope scope(self, L);
                           // Clearing can send ItemSelectionChanged for items that were selected,
                           // hence the scope above.
                           self->clearSelectedItems();
                       })
            .addMethod("ScrollToTop",
                       [](TreeView* self) {
                           RequireMessageThread();
                           self->scrollToTop();
                       })
            .addMethod("SetScrollX",
                       [](TreeView* self, int x) {
                           RequireMessageThread();
                           self->setScrollX(x);
                       })
            .addMethod("SetScrollY",
                       [](TreeView* self, int y) {
                           RequireMessageThread();
                           self->setScrollY(y);
                       })
            .addMethod("GetScrollX",
                       [](TreeView* self) {
                           RequireMessageThread();
                           return self->getScrollX();
                       })
            .addMethod("GetScrollY",
                       [](TreeView* self) {
                           RequireMessageThread();
                           return self->getScrollY();
                       })
            .addMethod("CheckItemWithData",
                       [](TreeView* self, std::string data) {
                           RequireMessageThread();
                           self->CheckItemWithData(data);
                       })
            .addMethod("UncheckAllItems",
                       [](TreeView* self) {
                           RequireMessageThread();
                           self->UncheckAllItems();
                       })
            .addMethod("GetContentsSize",
                       [](TreeView* self) {
                           RequireMessageThread();
                           const juce::Point<int> size = self->GetContentsSize();
                           return std::make_tuple(size.x, size.y);
                       })
            .addMethod("NewItem", [](TreeView*) { return std::make_shared<Item>(); });
        tree.endClass();
        binding.endModule();
    }
    // Makes both class tables callable, so that calling one creates an object. This follows the
    // inner block, when the binding object has already been destroyed and both classes are
    // registered.
    lua::SetClassCall(L, libraryName, kItemClass, lua::Guarded<NewItem>);
    lua::SetClassCall(L, libraryName, kTreeClass, lua::Guarded<NewTree>);
}

}  // namespace kiv
