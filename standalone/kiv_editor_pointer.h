// The pointer over the editor inside the program's window.
//
// The framework finds the component under the pointer by asking its windows in the order it last
// brought them to the front: a window counted in front of another that covers the point hides it.
// The program's window comes to the front as it is mapped (after the editor's window inside it was
// made) and whenever the window manager raises it, and it covers the editor's window: the editor
// then had no hover and no wheel until a click into it brought its window to the front (keys,
// handed on by EditorKeyboardHandOn, worked). The editor's window is put back in front of the
// program's each time that comes up.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::standalone {

/** Keeps the editor's window in front of the program's window that holds `content`. */
class EditorPointerOrder : private juce::ComponentListener {
public:
    /** `content` (the component in the program's window) outlives this object. */
    explicit EditorPointerOrder(juce::Component& content);
    ~EditorPointerOrder() override;
    EditorPointerOrder(const EditorPointerOrder&) = delete;
    EditorPointerOrder& operator=(const EditorPointerOrder&) = delete;

    /** Puts the editor's window in front of the program's in the framework's order when it is
     *  behind. Nothing while a dialog is modal: the framework brings the dialog up instead, and
     *  the order is put right once it has closed. */
    void Restore();

private:
    void componentBroughtToFront(juce::Component&) override { Restore(); }
    void componentParentHierarchyChanged(juce::Component&) override { Watch(); }
    // Listens to the window the content is in now.
    void Watch();

    juce::Component& content_;
    juce::Component::SafePointer<juce::Component> window_;
};

}  // namespace kiv::standalone
