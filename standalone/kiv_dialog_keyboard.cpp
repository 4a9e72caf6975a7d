#include "standalone/kiv_dialog_keyboard.h"

namespace kiv::standalone {

namespace {

class KeyboardOnceShown : private juce::ComponentListener {
public:
    KeyboardOnceShown(juce::Component& dialog, juce::Component& opener) : dialog_(dialog), opener_(&opener) {
        dialog_.addComponentListener(this);
    }

private:
    ~KeyboardOnceShown() override { dialog_.removeComponentListener(this); }

    // The framework reports the window's map (and each raise, its own included) as the window
    // being brought to front. Before the map a request is dropped: the next report asks again.
    void componentBroughtToFront(juce::Component&) override {
        if (done_ || asking_ || !dialog_.isShowing() || !dialog_.isCurrentlyModal(false)) return;
        juce::ComponentPeer* peer = dialog_.getPeer();
        if (peer == nullptr) return;
        if (!peer->isFocused()) {
            juce::Component* opener = opener_.getComponent();
            juce::ComponentPeer* openerPeer = opener != nullptr ? opener->getTopLevelComponent()->getPeer() : nullptr;
            if (openerPeer == nullptr || !openerPeer->isFocused()) return;
            asking_ = true;
            dialog_.toFront(true);
            asking_ = false;
        }
        done_ = peer->isFocused();
    }
    void componentBeingDeleted(juce::Component&) override { delete this; }

    juce::Component& dialog_;
    juce::Component::SafePointer<juce::Component> opener_;
    bool done_ = false;     // the dialog has had the keyboard
    bool asking_ = false;   // inside the dialog's own raise
};

}  // namespace

void TakeKeyboardOnceShown(juce::Component& dialog, juce::Component& opener) {
    JUCE_ASSERT_MESSAGE_THREAD
    new KeyboardOnceShown(dialog, opener);   // deletes itself with the dialog
}

}  // namespace kiv::standalone
