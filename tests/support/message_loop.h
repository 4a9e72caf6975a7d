// Running JUCE's message loop on the test's own thread (the tests make it the message thread).
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace testsupport {

// Runs the message loop until the condition holds; false when it never does (the deadline only
// keeps a broken build from hanging).
inline bool PumpMessagesUntil(const std::function<bool()>& condition) {
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while (!condition()) {
        if (juce::Time::getMillisecondCounterHiRes() > deadline) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs the loop until everything posted before this call has been handled.
inline void PumpPendingMessages() {
    auto done = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([done] { *done = true; });
    PumpMessagesUntil([done] { return *done; });
}

}  // namespace testsupport
