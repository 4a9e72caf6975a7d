#include "rack_editor/rack/message_thread_calls.h"

#include <juce_events/juce_events.h>

#include "gui/kiv_gui_thread.h"

namespace QuorvelanderGUI {

MessageThreadCalls::MessageThreadCalls() : alive_(std::make_shared<std::atomic<bool>>(true)) {}

MessageThreadCalls::~MessageThreadCalls() { End(); }

bool MessageThreadCalls::IsMessageThread() { return kiv::gui::IsMessageThread(); }

void MessageThreadCalls::Run(bool onScreen, std::function<void()> fn) {
    if (!alive_->load()) return;
    if (!onScreen || IsMessageThread()) {
        fn();
        return;
    }
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    // A message loop that is ending drops the call; the owner then goes off screen with it.
    juce::MessageManager::callAsync([alive, fn = std::move(fn)] {
        if (alive->load()) fn();
    });
}

void MessageThreadCalls::RunAndWait(bool onScreen, const std::function<void()>& fn) {
    if (!alive_->load()) return;
    if (!onScreen || IsMessageThread() || !kiv::gui::CallOnMessageThread(fn)) fn();
}

void MessageThreadCalls::End() {
    if (!alive_->load()) return;
    // Posted calls run on the message thread: clearing the flag there means none is running
    // now and none will run.
    if (IsMessageThread() || !kiv::gui::CallOnMessageThread([this] { alive_->store(false); })) alive_->store(false);
}

}  // namespace QuorvelanderGUI
