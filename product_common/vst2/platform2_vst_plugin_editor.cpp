/*
 * Answers the host's editor calls through an owned GUI kernel and keeps the rectangle the host
 * reads. The kernel's initial size, scaled for display, fills that rectangle at construction and
 * again on each size query until the first open; after that only SetExtent changes it. The stored
 * parent window marks the editor as open, from open until close clears it.
 */
#include "product_common/vst2/platform2_vst_plugin_editor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

#include "gui/kiv_gui_imp.h"
#include "gui/kiv_gui_thread.h"
#include "platform/kiv_gui_system.h"

namespace {

// ERect edges are 16-bit, so 40000 is held at 32767 instead of wrapping to a negative edge, and -5
// becomes 0.
VstInt16 RectEdge(int value) { return VstInt16(std::clamp(value, 0, 32767)); }

// A host that sends neither character nor virtual key leaves us to read the keyboard: the
// first of these keys that is down gives the character.
int CharacterFromKeyboard() {
    static const char kKeys[] = {'.', '-', '+', ',', ' '};
    int character = 0;
    kiv::gui::CallOnMessageThread([&] {
        for (char c : kKeys) {
            if (juce::KeyPress::isKeyCurrentlyDown(c)) {
                character = c;
                return;
            }
        }
    });
    return character;
}

}  // namespace

Platform2VSTPlugInEditor::Platform2VSTPlugInEditor(AudioEffect* effect, kiv::PlugInKernel* kernel)
    : AEffEditor(effect), guiKernel_(kiv::CreatePlugInGUIKernel(kernel)) {
    SetRectFromInitialSize();
}

Platform2VSTPlugInEditor::~Platform2VSTPlugInEditor() {
    // The kernel must still exist to close its window, so this comes before the reset.
    if (systemWindow) guiKernel_->Close();
    guiKernel_.reset();
}

void Platform2VSTPlugInEditor::SetRectFromInitialSize() {
    initial_ = guiKernel_->GetInitialWindowSize();
    rect_.top = 0;
    rect_.left = 0;
    rect_.bottom = RectEdge(kiv::ScaleForDisplay(initial_.height, initial_.scale));
    rect_.right = RectEdge(kiv::ScaleForDisplay(initial_.width, initial_.scale));
}

bool Platform2VSTPlugInEditor::getRect(ERect** rect) {
    if (!openedOnce_) SetRectFromInitialSize();
    *rect = &rect_;
    return true;
}

bool Platform2VSTPlugInEditor::open(void* parentWindow) {
    systemWindow = parentWindow;
    // Passes the unscaled initial size with its scale, not rect_, so an extent set through
    // SetExtent does not reach this call.
    const bool shown = guiKernel_->Open(parentWindow, initial_.width, initial_.height, initial_.scale) != nullptr;
    // Set even when Open returns null, so a failed attempt also ends the size refresh in getRect.
    openedOnce_ = true;
    return shown;
}

void Platform2VSTPlugInEditor::close() {
    guiKernel_->Close();
    systemWindow = nullptr;
}

bool Platform2VSTPlugInEditor::onKeyDown(VstKeyCode& keyCode) {
    KivHostKey key{keyCode.character, keyCode.virt, keyCode.modifier};
    if (key.character == 0 && key.virtualKey == 0) key.character = CharacterFromKeyboard();
    // A virtual key alone is enough to forward; without one the character must be positive.
    if (key.virtualKey == 0 && key.character <= 0) return false;
    return guiKernel_->ForwardKey(key);
}

void Platform2VSTPlugInEditor::GetExtent(int* right, int* bottom) const {
    *right = rect_.right;
    *bottom = rect_.bottom;
}

void Platform2VSTPlugInEditor::SetExtent(int right, int bottom) {
    // Stored as given, with no display scaling, unlike the initial size.
    rect_.right = RectEdge(right);
    rect_.bottom = RectEdge(bottom);
}

void Platform2VSTPlugInEditor::ResetPosition() { guiKernel_->ResetPosition(); }
