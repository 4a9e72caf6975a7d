// Controls whose picture is larger than the frame a panel definition gives them (a knob face with
// a label below, an LED halo, a push-button image with a shadow) move and grow their component to
// fit the picture, and keep the definition's frame to draw into and to take clicks in.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvelanderGUI {

// Mix-in of components that fit themselves around the frame they were placed in.
class AdjustableBounds {
public:
    virtual ~AdjustableBounds() = default;

    // Fits the component (restoring a previous fit first, so fitting twice never accumulates)
    // and records the frame it was given. Throws std::runtime_error when the object is no
    // juce::Component.
    void AdjustBounds();
    // Puts the component back to the size it had before the fit, at its current position moved
    // by the shift of the fit. Throws std::runtime_error when the object is no juce::Component.
    void RestoreBounds();

    // True between AdjustBounds and RestoreBounds.
    bool IsAdjusted() const { return adjusted; }
    // The frame the definition gave, in the component's own coordinates after the fit: the shift
    // of the position and the size before the fit; empty before the first fit.
    juce::Rectangle<int> GetRecordedFrame() const { return {dx, dy, width, height}; }

protected:
    // Fits the component into its current bounds (move and resize it); nothing by default.
    virtual void AdjustBoundsImp() {}

private:
    // The object as a component; throws when it is none.
    juce::Component& AsComponent();

    bool adjusted = false;
    int dx = 0;
    int dy = 0;
    int width = 0;
    int height = 0;
};

}  // namespace QuorvelanderGUI
