// The keyboard back to the editor when one of its menus or dialogs closes.
//
// While a menu or a dialog is open its window has the keyboard; when it closes, what had the
// keyboard in the editor may be gone (a removed panel, a deleted field), and the window system's
// focus may be left on no window of ours. The editor's own keys (undo, redo, save) then did
// nothing until the user clicked into the window. The editor's main component takes the keyboard
// back, unless something in the editor's window has it or another menu or dialog is still open.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::gui {

/** Gives the keyboard to the editor's main component `main` (see above); null does nothing. */
inline void GiveKeyboardBackToEditor(juce::Component* main) {
    if (main == nullptr || !main->isShowing()) return;
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) return;
    juce::Component* window = main->getTopLevelComponent();
    juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && focused->isShowing() && (focused == window || window->isParentOf(focused))) return;
    main->grabKeyboardFocus();
}

}  // namespace kiv::gui
