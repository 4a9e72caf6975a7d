// Mouse gestures delivered through a window's peer, as the display would deliver a user's mouse:
// the components hear them through every listener they registered.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "rack_editor/rack/connection_handler.h"

namespace QuorvelanderGUI::test {

// Delivers mouse events to a window as its peer would get them from the display. Event times are
// its own: a press counts as a double click only when the test says so.
class Mouse {
public:
    explicit Mouse(juce::Component& window) : window_(window) {}

    void Press(juce::Component& c, juce::Point<float> at, juce::ModifierKeys keys = {}) {
        time_ += 2000;   // far from the previous press: a single click
        Send(c, at, keys.withFlags(juce::ModifierKeys::leftButtonModifier));
    }
    void DoubleClick(juce::Component& c, juce::Point<float> at) {
        Press(c, at);
        Release(c, at);
        time_ += 50;
        Send(c, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        Release(c, at);
    }
    void Drag(juce::Component& c, juce::Point<float> at, juce::ModifierKeys keys = {}) {
        time_ += 20;
        Send(c, at, keys.withFlags(juce::ModifierKeys::leftButtonModifier));
    }
    void Release(juce::Component& c, juce::Point<float> at, juce::ModifierKeys keys = {}) {
        time_ += 20;
        Send(c, at, keys.withoutMouseButtons());
    }
    void RightClick(juce::Component& c, juce::Point<float> at) {
        time_ += 2000;
        Send(c, at, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
        time_ += 20;
        Send(c, at, {});
    }
    // Press on one jack's centre, drag over the way, release on another component's point.
    void Pull(ConnectionHandler::IOControl* from, juce::Component& to, juce::Point<float> at, juce::ModifierKeys keys = {}) {
        juce::Component& start = *from->GetComponent();
        const juce::Point<float> centre = from->GetJackCentre();
        Press(start, centre, keys);
        Drag(start, centre + juce::Point<float>(6, 6), keys);
        Drag(to, at + juce::Point<float>(1, 0), keys);
        Drag(to, at, keys);
        Release(to, at, keys);
    }

private:
    void Send(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods) {
        juce::ComponentPeer* peer = window_.getPeer();
        ASSERT_NE(peer, nullptr);
        // The keyboard part, as the peer's key handling would have left it.
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        const juce::Point<float> p = window_.getLocalPoint(&c, at);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure, 0.0f, time_);
    }
    juce::Component& window_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

}  // namespace QuorvelanderGUI::test
