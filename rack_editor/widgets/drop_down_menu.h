// A drop-down of a module panel: a text display showing the name of the item that matches a
// module value; a click opens a popup menu of named values, and choosing an item writes its value
// as one undo step "Menu Change". Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "core/module_word.h"
#include "gui/kiv_menu_items.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

class DropDownMenu : public Text {
public:
    /// One named value of the menu.
    struct Item {
        std::string text;   ///< shown in the menu and in the display
        float value = 0;    ///< written to the bound value when chosen
    };

    /// Gives the text of the item whose value equals the value exactly (empty for none).
    class DropDownFormatter : public VoltFormatter {
    public:
        /// Keeps a copy of the items.
        explicit DropDownFormatter(std::vector<Item> items);
        /// The first matching item's text, or the empty string.
        std::string Format(double value, double position = 0.0) const override;
        /// Ten characters.
        float GetMaxCharWidthHint() const override { return kCharWidthHint; }

    private:
        static constexpr float kCharWidthHint = 10.0f;
        std::vector<Item> items_;
    };

    /// The popup's completion: passes the chosen item id to the drop-down, unless the drop-down
    /// is gone by then (an undo or a load rebuilt the panel while the menu was open).
    class MenuCallback {
    public:
        explicit MenuCallback(DropDownMenu* dropDown);
        /// OnItemChosen(id) on the drop-down when it still exists.
        void operator()(int itemId) const;

    private:
        juce::Component::SafePointer<DropDownMenu> dropDown_;
    };

    /// A text display in the default text style, sized by the given style.
    explicit DropDownMenu(const TextStyle& style);
    ~DropDownMenu() override;

    /// The module word the menu edits and the ticks follow.
    void SetValueWord(const Quorvelander::ModuleWord& value);
    /// The bound word, to read only (empty when unbound).
    Quorvelander::ModuleWordView GetValueWord() const { return value_.View(); }
    /// Replaces the items and the formatter; the ticks follow the bound value (bind it first).
    /// index ticks an item only until the ticks are recomputed from the value.
    void SetItems(const std::vector<Item>& items, int index);
    /// The items.
    const std::vector<Item>& GetItems() const { return items_; }
    /// The popup menu as it will be shown.
    const StyledPopupMenu& GetMenu() const { return menu_; }
    /// Writes the value of item id - 1 as one "Menu Change"; nothing for a dismissed menu (id <= 0)
    /// or an item whose value is already the bound value.
    void OnItemChosen(int itemId);

    /// Takes keyboard focus away, ticks the item of the bound value and opens the menu below.
    void mouseDown(const juce::MouseEvent& event) override;

private:
    void TickFromValue();

    TextStyle dropDownStyle_;
    std::unique_ptr<DropDownFormatter> formatter_;
    Quorvelander::ModuleWord value_;
    StyledPopupMenu menu_;
    std::vector<Item> items_;
};

}  // namespace QuorvelanderGUI
