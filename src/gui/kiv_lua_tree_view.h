// Tree views that scripts build: the Lua classes QuorvelanderTreeViewItem (the script's
// description of one entry) and QuorvelanderTreeView (a styled KivTreeView that turns presses,
// keys and selection changes into calls of one Lua function). Message thread only; the scripts
// call in under their state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/kiv_gui_extensions.h"
#include "gui/kiv_tree_view_component.h"
#include "platform/kiv_threads.h"

namespace kiv {

class CustomTreeViewItem;

/// The scripts' tree view.
class TreeView : public KivTreeView {
public:
    /// One entry as the script describes it; shared by Lua, its parent's list and native items.
    struct ItemImp {
        std::string text;                           ///< shown in the row (UTF-8)
        std::string data;                           ///< the script's key of the item
        bool isContainer = false;                   ///< has sub-items and an open/close arrow
        bool isTitle = false;                       ///< section title: cannot be selected
        std::vector<std::shared_ptr<ItemImp>> sub;  ///< sub-items in display order
        bool initialOpen = true;                    ///< openness of a container when built
        bool initialSelected = false;               ///< selected when built
        bool isChecked = false;                     ///< a tick left of the text
        bool needsEllipsisCircle = false;           ///< a menu circle on the selected row

        ItemImp() = default;
        ItemImp(const ItemImp&) = delete;
        ItemImp& operator=(const ItemImp&) = delete;
        /// Lets go of the sub-items level by level, so data nested however deep never exhaust the
        /// stack of the thread that frees them.
        ~ItemImp();
    };

    /// The look of a tree; items point to the tree's copy.
    struct Style {
        int itemHeight = 18;                                     ///< row height
        float itemTextYOffset = 0.0f;                            ///< added to the text box top
        bool itemTextVerticalAlignmentFix = false;               ///< text box one pixel shorter
        int interSectionSpacing = 18;                            ///< space above later titles
        juce::Colour itemTextColor{0xFFDFDFDFu};                 ///< text of items
        juce::Colour itemTextSelectedColor{0xFFFFFFFFu};         ///< text of selected items
        std::string itemTextFontName = "Roboto-Droid-Regular.ttf";  ///< font file of items
        float itemTextFontHeight = 12.0f;                        ///< its height
        juce::Colour titleTextColor{0xFFDFDFDFu};                ///< text of titles
        juce::Colour titleTextSelectedColor{0xFFFFFFFFu};        ///< text of selected titles
        std::string titleTextFontName = "Roboto-Droid-Medium.ttf";  ///< font file of titles
        bool titleIsUpperCase = true;                            ///< titles shown upper-cased
        float titleTextFontHeight = 12.0f;                       ///< title font height
        juce::Colour selectionColor{0xFF1F4B6Au};                ///< selected row background
        juce::Colour backgroundColor{0xFF3F3F3Du};               ///< tree background
        float arrowXOffset = 0.5f;                               ///< arrow inset left and right
        float arrowYOffset = 0.5f;                               ///< arrow inset top and bottom
        int arrowWidth = 10;                                     ///< arrow area width
        int gutterWidth = 18;                                    ///< text margin at depth 0
        int indentWidth = 5;                                     ///< extra margin per level
        int scrollBarWidth = 10;                                 ///< scroll-bar thickness
        int ellipsisCircleDiameter = 14;                         ///< menu circle diameter
        int ellipsisCircleDistanceFromRight = 5;                 ///< menu circle gap to the right
        juce::Colour scrollBarColor{0xFF626060u};                ///< scroll-bar thumbs
    };

    /// Most native items one SetRoot builds; data that would need more are shown cut short.
    static constexpr int kMaxBuiltItems = 1 << 18;
    /// Deepest level of native items one SetRoot builds (the root is level 0); layout and paint
    /// walk the levels recursively.
    static constexpr int kMaxBuiltDepth = 256;

    /// What one SetRoot built, and what it left out.
    struct BuildTally {
        int items = 0;             ///< native items built
        bool itemsCut = false;     ///< data beyond kMaxBuiltItems were left out
        bool levelsCut = false;    ///< data deeper than kMaxBuiltDepth were left out
    };

    /// Registers QuorvelanderTreeViewItem and QuorvelanderTreeView (extending Component, which
    /// must be registered already) in the library table libraryName.
    static void AddLuaBinding(lua_State* L, const char* libraryName);
    /// A style from the table at index (the defaults where a key is absent or mistyped). Lua errors
    /// of the table's metamethods are thrown as std::runtime_error.
    static Style ReadStyle(lua_State* L, int index);
    /// A tree whose last owner, on whatever thread it lets go, has it deleted on the message
    /// thread and never inside one of its own callbacks. Let go under the Lua state's lock.
    static std::shared_ptr<TreeView> Create(const Style& style);

    /// A tree with the default style.
    TreeView();
    /// A tree styled as given.
    explicit TreeView(const Style& style);
    /// Deletes every native item; the callback must be released already (ReleaseCallback).
    ~TreeView() override;

    /// Copies the style in and sets colours, gutter, indent and the scroll bars from it.
    void ApplyStyle(const Style& style);
    /// The tree's copy of its style.
    const Style& GetStyle() const noexcept { return style_; }
    /// Builds native items from the data and shows them; the previous ones go once no event of
    /// theirs is running.
    void SetRoot(const std::shared_ptr<ItemImp>& item, bool rootVisible);
    /// Lays out and repaints without rebuilding.
    void RefreshContents();
    /// The function at index becomes the callback (any other value clears it). Lua lock held.
    void SetTreeViewCallback(lua_State* L, int index);
    /// Releases the callback's reference. Under the Lua state's lock, while the state is open.
    void ReleaseCallback();
    /// True while a function is set.
    bool HasCallback() const noexcept { return callbackRef_ >= 0 && callbackState_ != nullptr; }
    /// The data of the first selected item, or null.
    std::shared_ptr<ItemImp> GetSelectedItemData() const;
    /// Selects the first item holding the data; optionally opens its ancestors and scrolls to it.
    void SelectItemWithData(const std::string& data, bool openAndScroll, bool clearIfNotFound);
    /// Ticks the first item holding the data.
    void CheckItemWithData(const std::string& data);
    /// Unticks every item.
    void UncheckAllItems();
    /// Size of the laid-out rows.
    juce::Point<int> GetContentsSize() const;

    /// Sends an event to the callback with the item and what pushExtras(L) pushes (it returns
    /// the count). Nothing without a callback. A script error is printed with its traceback.
    template <class PushExtras>
    void SendEvent(const char* name, const std::shared_ptr<ItemImp>& item, PushExtras pushExtras);
    /// True while a callback of this tree runs.
    bool InCallback() const noexcept { return callbackDepth_ > 0; }
    /// The calling script's thread for events raised while a script method runs; null after.
    void SetCallingState(lua_State* L) noexcept { callingState_ = L; }
    /// The calling script's thread, or null.
    lua_State* CallingState() const noexcept { return callingState_; }

private:
    bool BeginEvent(lua_State** L, int* top, Lock* entered);
    void EndEvent(lua_State* L, int top, int nargs, Lock entered);
    void RetirePreviousRoots();

    Style style_;
    std::unique_ptr<ScrollBarLook> scrollBarLook_;
    lua_State* callbackState_ = nullptr;
    int callbackRef_ = LUA_NOREF;
    Lock callbackLock_ = nullptr;
    lua_State* callingState_ = nullptr;
    std::unique_ptr<CustomTreeViewItem> root_;
    std::vector<std::unique_ptr<CustomTreeViewItem>> retiredRoots_;
    int callbackDepth_ = 0;
    bool retireScheduled_ = false;
};

/// A native row built from an ItemImp.
class CustomTreeViewItem final : public KivTreeViewItem {
public:
    /// Builds the item and, for a container, its sub-items; tally counts every item built, stops
    /// the build at TreeView::kMaxBuiltItems and TreeView::kMaxBuiltDepth and records what that
    /// left out.
    CustomTreeViewItem(std::shared_ptr<TreeView::ItemImp> data, const TreeView::Style* style, bool firstChild,
                       TreeView::BuildTally& tally);
    ~CustomTreeViewItem() override;

    /// The script's description.
    const std::shared_ptr<TreeView::ItemImp>& Data() const noexcept { return data_; }
    /// The first item of the subtree holding the data (parents first); null for an empty string.
    CustomTreeViewItem* FindItemWithData(const std::string& data);
    /// Unticks every ticked item of the subtree.
    void UncheckAll();
    /// The ellipsis circle's square, in content coordinates when asked.
    juce::Rectangle<int> GetEllipsisCircleArea(bool contentCoordinates) const;
    /// The text shown.
    const juce::String& DisplayText() const noexcept { return displayText_; }

    bool mightContainSubItems() override;
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override;
    bool canBeSelected() const override;
    std::unique_ptr<juce::Component> createItemComponent() override { return nullptr; }
    void paintItem(juce::Graphics& g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics&, const juce::Rectangle<float>&, juce::Colour, bool) override {}
    void itemClicked(const juce::MouseEvent& e, bool wasNotSelected) override;
    void itemDoubleClicked(const juce::MouseEvent& e) override;
    bool performItemAction() override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;

private:
    int SectionSpacing() const;
    int TextLeft() const;
    TreeView* Tree() const;
    void Send(const char* name);
    bool PressInside(const juce::MouseEvent& e, juce::Point<int>* press) const;

    std::shared_ptr<TreeView::ItemImp> data_;
    juce::String displayText_;
    const TreeView::Style* style_;
    juce::Font font_;
    juce::Colour textColour_;
    juce::Colour selectedTextColour_;
    bool firstChild_;
};

/// Pushes a new reference to the item (throws when the class is not registered in L).
void PushItemForEvent(lua_State* L, const std::shared_ptr<TreeView::ItemImp>& item);

// ---------------------------------------------------------------------------------------------

template <class PushExtras>
void TreeView::SendEvent(const char* name, const std::shared_ptr<ItemImp>& item, PushExtras pushExtras) {
    lua_State* L = nullptr;
    int top = 0;
    Lock entered = nullptr;
    if (!BeginEvent(&L, &top, &entered)) return;
    int nargs = 0;
    try {
        lua_pushstring(L, name);
        PushItemForEvent(L, item);
        nargs = 2 + pushExtras(L);
    } catch (...) {
        nargs = -1;
    }
    EndEvent(L, top, nargs, entered);
}

}  // namespace kiv
