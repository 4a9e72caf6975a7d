// The framework's window-system object, to ask which window lies inside which: defined before
// the framework's header is first read, by this file's own header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/kiv_editor_keyboard.h"

namespace kiv::standalone {

juce::Component* EmbeddedWindowIn(juce::Component& window) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    juce::ComponentPeer* outer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (outer == nullptr || windowSystem == nullptr) return nullptr;
    const auto outerWindow = reinterpret_cast<::Window>(outer->getNativeHandle());
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        juce::Component* candidate = desktop.getComponent(i);
        juce::ComponentPeer* peer = candidate != nullptr ? candidate->getPeer() : nullptr;
        if (peer == nullptr || peer == outer) continue;
        const auto inner = reinterpret_cast<::Window>(peer->getNativeHandle());
        if (inner != 0 && inner != outerWindow && windowSystem->isParentWindowOf(outerWindow, inner)) return candidate;
    }
    return nullptr;
}

EditorKeyboardHandOn::EditorKeyboardHandOn(juce::Component& content) : content_(content) {
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

EditorKeyboardHandOn::~EditorKeyboardHandOn() { juce::Desktop::getInstance().removeFocusChangeListener(this); }

void EditorKeyboardHandOn::HandOn() {
    if (!content_.isShowing()) return;
    // A dialog open over the window keeps the keyboard; the window gets it again as it closes.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) return;
    juce::Component* window = content_.getTopLevelComponent();
    juce::Component* editor = EmbeddedWindowIn(*window);
    if (editor == nullptr || !editor->isShowing()) return;
    juce::ComponentPeer* outer = window->getPeer();
    juce::ComponentPeer* inner = editor->getPeer();
    // The window system's focus decides, not the framework's record of it: a window manager that
    // moves the keyboard from the editor's window to the program's leaves the framework with no
    // focused component and, its record of the program's window being focused already, nothing
    // to report, and the keyboard stayed with the program's window.
    if (outer == nullptr || inner == nullptr || !outer->isFocused() || inner->isFocused()) return;
    inner->grabFocus();
    editor->grabKeyboardFocus();
}

void EditorKeyboardHandOn::globalFocusChanged(juce::Component*) { HandOn(); }

}  // namespace kiv::standalone
