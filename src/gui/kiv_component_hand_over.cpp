/*
 * Runs the refusals in order and throws at the first that applies; returning normally means the
 * hand-over may go ahead. The tests change nothing, so a refused component stays where it was.
 */
#include "gui/kiv_component_hand_over.h"

#include <string>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {

void CheckComponentHandOver(const juce::Component& component, const juce::Component& receiver,
                            ComponentHandOver kind, int argumentIndex) {
    auto refuse = [argumentIndex](const char* why) { throw lua::ArgumentError(argumentIndex, why); };
    if (&component == &receiver || component.isParentOf(&receiver))
        refuse("a component cannot be placed inside itself or one of its own children");
    // Only scripted components have these two owners; a plain JUCE component fails the cast and
    // skips both tests.
    if (const auto* scripted = dynamic_cast<const LuaComponent*>(&component)) {
        // The editor root and a dialog delete these themselves.
        if (scripted->RunsScriptTimer()) refuse("the main component belongs to the editor and cannot be handed over");
        if (scripted->OwnsState()) refuse("a dialog's component belongs to its dialog and cannot be handed over");
    }
    // A parent-only hand-over may take a component out of another parent, because JUCE detaches a
    // child when it is added elsewhere.
    if (kind != ComponentHandOver::kOwnership) return;
    if (component.getParentComponent() != nullptr)
        refuse("the component is already inside another component; take it out first");
    if (component.isOnDesktop()) refuse("the component is a window and cannot be handed over");
}

}  // namespace kiv
