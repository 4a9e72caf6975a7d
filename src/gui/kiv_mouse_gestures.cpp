#include "gui/kiv_mouse_gestures.h"

#include <new>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::gui {

namespace {

// A point of the window's own coordinates far outside it, and outside every window of the screen
// whatever the window's place: no component finds itself under a release delivered there.
constexpr float kAway = -100000.0f;

bool gWindowGoing = false;

struct WindowGoingScope {
    WindowGoingScope() : was(gWindowGoing) { gWindowGoing = true; }
    ~WindowGoingScope() { gWindowGoing = was; }
    bool was;
};

bool Inside(const juce::Component& window, const juce::Component* c) {
    return c != nullptr && (c == &window || window.isParentOf(c));
}

void CollectWaitingReleases(juce::Component& c, std::vector<juce::Component::SafePointer<juce::Component>>& out) {
    // Only those with a release waiting: a window that goes with none (an editor's root deleted as
    // its instance closes, where memory may have run out) takes nothing from the heap here.
    if (auto* ends = dynamic_cast<EndsWithItsWindow*>(&c); ends != nullptr && ends->WaitsForItsWindow())
        out.emplace_back(&c);
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        if (juce::Component* child = c.getChildComponent(i)) CollectWaitingReleases(*child, out);
}

}  // namespace

int EndMouseGesturesWithin(juce::Component& window) {
    JUCE_ASSERT_MESSAGE_THREAD
    auto& desktop = juce::Desktop::getInstance();
    WindowGoingScope going;
    int ended = 0;
    // A release may run anything (a script, a component deleted): each source is looked at afresh.
    for (int i = 0; i < desktop.getNumMouseSources(); ++i) {
        juce::MouseInputSource* source = desktop.getMouseSource(i);
        if (source == nullptr || !source->isDragging()) continue;
        juce::Component* held = source->getComponentUnderMouse();
        if (!Inside(window, held)) continue;
        juce::ComponentPeer* peer = held->getPeer();
        if (peer == nullptr) continue;
        peer->handleMouseEvent(source->getType(), {kAway, kAway},
                               juce::ModifierKeys::currentModifiers.withoutMouseButtons(), source->getCurrentPressure(),
                               source->getCurrentOrientation(), juce::Time::currentTimeMillis(), {},
                               source->getIndex());
        ++ended;
    }
    if (ended > 0 && desktop.getNumDraggingMouseSources() == 0)
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
    // Releases made before the window started going (a key let go just before the host closed
    // the editor) still wait for ticks that will not come. Collected first: finishing one may run
    // the scripts, which may delete components.
    std::vector<juce::Component::SafePointer<juce::Component>> waiting;
    try {
        CollectWaitingReleases(window, waiting);
    } catch (const std::bad_alloc&) {
        // Memory ran out as the window goes (an instance closing): the releases collected so far
        // are finished, the others go with their components. The framework's own arrays would
        // have written through the null instead.
    }
    for (auto& c : waiting)
        if (auto* ends = dynamic_cast<EndsWithItsWindow*>(c.getComponent())) ends->FinishAsWindowGoes();
    return ended;
}

bool WindowGoing() { return gWindowGoing; }

}  // namespace kiv::gui
