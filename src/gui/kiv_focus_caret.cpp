#include "gui/kiv_focus_caret.h"

namespace kiv::gui {

namespace {

// The framework keeps the editor's desktop listener private. An explicit instantiation may name a
// private member, and the friend defined in it hands the member's pointer out.
auto DesktopClickListener();

template <auto Member>
struct MemberHandOut {
    friend auto DesktopClickListener() { return Member; }
};

template struct MemberHandOut<&juce::TextEditor::globalMouseListener>;

}  // namespace

void StopListeningToDesktopClicks(juce::TextEditor& editor) {
    const auto& listener = editor.*DesktopClickListener();
    // The listener is a mouse listener through a private base: the old-style cast reaches it.
    juce::Desktop::getInstance().removeGlobalMouseListener((juce::MouseListener*)&listener);
}

}  // namespace kiv::gui
