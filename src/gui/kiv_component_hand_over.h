// The one check every script binding makes before it hands a component to a new owner or a new
// parent. A script names components by reference, and a reference may name one that something
// else owns (the editor's main component, a dialog's component, contents already held by a
// viewport or shown in a window): giving it a second owner deletes it twice, and placing a
// component inside itself loops for ever. Message thread, under the state's lock.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

/// What the receiver takes over.
enum class ComponentHandOver {
    kOwnership,   ///< the receiver deletes the component (viewport contents)
    kParentOnly,  ///< the receiver shows the component as a child; the owner stays
};

/// Throws kiv::lua::ArgumentError for the script's argument `argumentIndex` unless `component`
/// may go to `receiver` this way: never into itself or one of its own children; the main
/// component and a component that owns its state never move; for ownership, only a component
/// that nothing holds yet (no parent, not a window).
void CheckComponentHandOver(const juce::Component& component, const juce::Component& receiver,
                            ComponentHandOver kind, int argumentIndex);

}  // namespace kiv
