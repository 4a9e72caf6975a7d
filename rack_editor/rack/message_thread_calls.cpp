#include "rack_editor/rack/message_thread_calls.h"

#include <juce_events/juce_events.h>

#include "gui/kiv_gui_thread.h"

namespace QuorvelanderGUI {

MessageThreadCalls::MessageThreadCalls() : shared_(std::make_shared<Shared>()) {}

MessageThreadCalls::~MessageThreadCalls() { End(); }

bool MessageThreadCalls::IsMessageThread() { return kiv::gui::IsMessageThread(); }

void MessageThreadCalls::Run(bool onScreen, std::function<void()> fn) {
    if (!onScreen || IsMessageThread()) {
        fn();
        return;
    }
    std::shared_ptr<Shared> shared = shared_;
    // A message loop that is ending drops the call; the owner then goes off screen with it.
    juce::MessageManager::callAsync([shared, fn = std::move(fn)] {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->alive) fn();
    });
}

void MessageThreadCalls::End() {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->alive = false;
}

}  // namespace QuorvelanderGUI
