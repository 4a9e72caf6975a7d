// A right-click menu for native components: sections of entries, each with a text, an action
// and optional enabled and ticked queries, shown with the shared menu look. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kiv::ui {

/// One entry of a component's right-click menu.
struct ContextMenuEntry {
    juce::String text;                  ///< the item's text
    std::function<void()> action;       ///< run when chosen (may be empty)
    std::function<bool()> enabled;      ///< empty: enabled
    std::function<bool()> ticked;       ///< empty: not ticked
};

/// Mix-in of a component class that gives it a right-click menu.
class SimpleComponentContextMenu {
public:
    /// The entries of one section.
    using Section = std::vector<ContextMenuEntry>;

    /// component: the component that opens the menu (the class mixing this in).
    explicit SimpleComponentContextMenu(juce::Component& component);
    virtual ~SimpleComponentContextMenu();

    /// Appends a section; the first one makes the menu listen to the component's mouse.
    void AddMenuItems(const Section& section);
    /// The sections appended so far.
    const std::vector<Section>& Sections() const { return *sections_; }
    /// Builds the menu: sections parted by 9-pixel separators, items numbered from 1 across them.
    juce::PopupMenu BuildMenu() const;
    /// Runs the action of the entry with that item number (0 and unknown numbers: nothing).
    static void RunChosen(const std::vector<Section>& sections, int itemNumber);

private:
    class Listener;

    juce::Component& component_;
    // Shared with the menu's completion, which may outlive the component.
    std::shared_ptr<std::vector<Section>> sections_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace kiv::ui
