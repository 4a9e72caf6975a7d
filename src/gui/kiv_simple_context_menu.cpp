/*
 * Opens a popup menu on a right click and turns the number chosen in it back into an action.
 * BuildMenu and RunChosen both count entries from 1 in section order, so a change to one walk must
 * be made in the other. The completion holds the shared section list and not the owner.
 */
#include "gui/kiv_simple_context_menu.h"

#include "gui/kiv_menu_items.h"

namespace kiv::ui {

class SimpleComponentContextMenu::Listener : public juce::MouseListener {
public:
    explicit Listener(SimpleComponentContextMenu& owner) : owner_(owner) {}
    void mouseDown(const juce::MouseEvent& e) override {
        if (!e.mods.isRightButtonDown() || owner_.sections_->empty()) return;
        QuorvelanderGUI::StyledPopupMenu menu;
        juce::PopupMenu built = owner_.BuildMenu();
        for (juce::PopupMenu::MenuItemIterator it(built); it.next();) menu.addItem(it.getItem());
        const juce::Point<int> at = e.getScreenPosition();
        ShowPopupMenuAt(menu, nullptr, at.x, at.y, juce::PopupMenu::Options(),
                        [sections = owner_.sections_](int result) { RunChosen(*sections, result); });
    }

private:
    SimpleComponentContextMenu& owner_;
};

SimpleComponentContextMenu::SimpleComponentContextMenu(juce::Component& component)
    : component_(component), sections_(std::make_shared<std::vector<Section>>()) {}

SimpleComponentContextMenu::~SimpleComponentContextMenu() {
    // component_ must still be alive here: bases are destroyed in reverse order, so a class mixing
    // this in has to name its Component base first.
    if (listener_) component_.removeMouseListener(listener_.get());
}

void SimpleComponentContextMenu::AddMenuItems(const Section& section) {
    if (sections_->empty() && !listener_) {
        listener_ = std::make_unique<Listener>(*this);
        component_.addMouseListener(listener_.get(), false);
    }
    sections_->push_back(section);
}

juce::PopupMenu SimpleComponentContextMenu::BuildMenu() const {
    juce::PopupMenu menu;
    int number = 1;
    for (size_t s = 0; s < sections_->size(); ++s) {
        if (s > 0) AddCustomSeparatorItem(menu, kDefaultSeparatorHeight);
        for (const ContextMenuEntry& entry : (*sections_)[s]) {
            // The queries run at each build, so every right click shows their current answers.
            menu.addItem(number++, entry.text, entry.enabled ? entry.enabled() : true,
                         entry.ticked ? entry.ticked() : false);
        }
    }
    return menu;
}

void SimpleComponentContextMenu::RunChosen(const std::vector<Section>& sections, int itemNumber) {
    int number = 1;
    for (const Section& section : sections) {
        for (const ContextMenuEntry& entry : section) {
            // Disabled entries are counted, separators are not: after a section of two entries,
            // item 4 is the second entry of the next.
            if (number++ == itemNumber) {
                if (entry.action) entry.action();
                return;
            }
        }
    }
}

}  // namespace kiv::ui
