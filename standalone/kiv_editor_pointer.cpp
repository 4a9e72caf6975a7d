/*
 * Listens to the content and to the window it sits in: a change of parents moves the window
 * listener, and either one coming to the front restores the order.
 */
#include "standalone/kiv_editor_pointer.h"

#include "standalone/kiv_editor_keyboard.h"

namespace kiv::standalone {

namespace {

int DesktopIndexOf(const juce::Component* c) {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == c) return i;
    return -1;
}

}  // namespace

EditorPointerOrder::EditorPointerOrder(juce::Component& content) : content_(content) {
    content_.addComponentListener(this);
    Watch();
    Restore();
}

EditorPointerOrder::~EditorPointerOrder() {
    content_.removeComponentListener(this);
    if (window_ != nullptr) window_->removeComponentListener(this);
}

void EditorPointerOrder::Watch() {
    juce::Component* window = content_.getTopLevelComponent();
    if (window == window_.getComponent()) return;
    // The safe pointer reads null once the old window is deleted, so a dead window is not touched
    // here.
    if (window_ != nullptr) window_->removeComponentListener(this);
    window_ = window;
    // A content that is itself the top level already has the constructor's listener.
    if (window != &content_) window->addComponentListener(this);
}

void EditorPointerOrder::Restore() {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) return;
    juce::Component* window = content_.getTopLevelComponent();
    if (!window->isOnDesktop()) return;
    juce::Component* editor = EmbeddedWindowIn(*window);
    juce::ComponentPeer* peer = editor != nullptr ? editor->getPeer() : nullptr;
    // A higher index is further in front: editor 2 and window 1 need nothing, editor 0 and window
    // 1 go on.
    if (peer == nullptr || DesktopIndexOf(editor) > DesktopIndexOf(window)) return;
    // The framework's own account of a window brought up, without asking the window manager to
    // raise or activate anything: the editor's window already lies inside the program's.
    peer->handleBroughtToFront();
}

}  // namespace kiv::standalone
