// Which control of a module panel the keyboard may reach: only one the player can see.
//
// The racks scroll panels out of view and the framework's keyboard traversal does not care:
// Tab walked into controls off screen and a click on a control that takes no keys (a knob)
// handed the keyboard to the first field of the racks, wherever it was. A panel page is a
// keyboard focus container with this traverser: Tab from outside never enters it, a click never
// lands the keyboard on one of its fields by default, and Tab inside the page moves only among
// its fields wholly in view.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace QuorvelanderGUI {

/** True when every pixel of the component is inside each of its parents' bounds, up to its window
 *  (a viewport shows it whole), and the component is showing. */
bool IsWhollyInView(const juce::Component& component);

/** The traverser of a panel page (see the file's comment). */
class PanelFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    /// The next field in view after `current`, or null.
    juce::Component* getNextComponent(juce::Component* current) override;
    /// The field in view before `current`, or null.
    juce::Component* getPreviousComponent(juce::Component* current) override;
    /// None: a click on a control that takes no keys leaves the keyboard to the window.
    juce::Component* getDefaultComponent(juce::Component* parent) override;
    /// The fields of `parent` that are in view, in the framework's order.
    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override;
};

}  // namespace QuorvelanderGUI
