/*
 * Keeps a popup menu, a list of named values and a display formatter in step with one bound module
 * word. A click recomputes the ticks from the word and opens the menu; the choice arrives through
 * a callback that writes the word and sends the change notifications. Item ids are list positions
 * plus one, so an id of 0 never names an item.
 */
#include "rack_editor/widgets/drop_down_menu.h"

#include "gui/kiv_juce_text.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

DropDownMenu::DropDownFormatter::DropDownFormatter(std::vector<Item> items) : items_(std::move(items)) {}

std::string DropDownMenu::DropDownFormatter::Format(double value, double) const {
    // The float is widened, not rounded: an item of 0.1f matches a double that came from 0.1f, but
    // not the double literal 0.1.
    for (const Item& item : items_)
        if (static_cast<double>(item.value) == value) return item.text;
    return {};
}

DropDownMenu::MenuCallback::MenuCallback(DropDownMenu* dropDown) : dropDown_(dropDown) {}

void DropDownMenu::MenuCallback::operator()(int itemId) const {
    DropDownMenu* dropDown = dropDown_.getComponent();
    if (dropDown == nullptr) return;
    RunGuarded("QuorvelanderGUI::DropDownMenu: menu choice failed", [&] { dropDown->OnItemChosen(itemId); });
}

DropDownMenu::DropDownMenu(const TextStyle& style) : Text(TextStyle()), dropDownStyle_(style) {
    setSize(dropDownStyle_.width, dropDownStyle_.height);
    setMinimumHorizontalScale(1.0f);
    setBorderSize(juce::BorderSize<int>(0));
}

DropDownMenu::~DropDownMenu() = default;

void DropDownMenu::SetValueWord(const Quorvelander::ModuleWord& value) { value_ = value; }

void DropDownMenu::SetItems(const std::vector<Item>& items, int index) {
    auto formatter = std::make_unique<DropDownFormatter>(items);
    // The old formatter is destroyed only by the next statement, after the new one has been handed
    // over.
    AssignFormatter(formatter.get());
    formatter_ = std::move(formatter);
    items_ = items;
    // A fresh menu starts with the top spacer and gets its bottom one when it is next shown.
    menu_ = StyledPopupMenu();
    for (size_t i = 0; i < items_.size(); ++i)
        menu_.addItem(static_cast<int>(i) + 1, kiv::JuceText(items_[i].text), true,
                      static_cast<int>(i) == index);
    TickFromValue();
    repaint();
}

void DropDownMenu::TickFromValue() {
    const float value = value_.Load();
    for (juce::PopupMenu::MenuItemIterator it(menu_); it.next();) {
        juce::PopupMenu::Item& item = it.getItem();
        const int id = item.itemID;
        // An unbound word ticks nothing, and items that share the bound value are all ticked.
        item.isTicked = id >= 1 && static_cast<size_t>(id) <= items_.size() && value_ &&
                        items_[static_cast<size_t>(id - 1)].value == value;
    }
}

void DropDownMenu::OnItemChosen(int itemId) {
    if (itemId <= 0 || static_cast<size_t>(itemId) > items_.size() || !value_) return;
    const float chosen = items_[static_cast<size_t>(itemId - 1)].value;
    // Returns before the undo step is opened, so choosing the current value records nothing.
    if (chosen == value_.Load()) return;
    // Lives until the function returns, so the write and its notifications all fall within the
    // step.
    UndoStep step(GetUndoRedoManager(), "Menu Change");
    value_.Store(chosen);
    SendChangeBegins(false);
    SendValueChanged(false);
    SendChangeEnds(false);
    repaint();
}

void DropDownMenu::mouseDown(const juce::MouseEvent&) {
    RunGuarded("QuorvelanderGUI::DropDownMenu::mouseDown", [&] {
        juce::Component::unfocusAllComponents();
        TickFromValue();
        kiv::ui::ShowPopupMenuAt(menu_, this, 0, getHeight(), juce::PopupMenu::Options().withMinimumWidth(getWidth()),
                                 MenuCallback(this));
    });
}

}  // namespace QuorvelanderGUI
