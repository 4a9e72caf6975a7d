// QuorvelanderGUI::Rack: one shelf of the rack system, holding module frames side by side, left to
// right, 2 pixels apart and 2 pixels below its top. It owns the frames it holds (its destructor
// deletes those still in it) and paints nothing: the rack system paints rails and backgrounds in
// one pass for all racks.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace QuorvelanderGUI {

class ModuleGUIPanel;
class RackSystem;

class Rack : public juce::Component {
public:
    /** Height of the small top rack (rack 0). */
    static constexpr int kSmallHeight = 140;
    /** Height of every other rack, the rack kept apart included. */
    static constexpr int kFullHeight = 347;
    /** Space between frames, and left of the first. */
    static constexpr int kPanelGap = 2;
    /** Top of every frame in its rack. */
    static constexpr int kPanelTop = 2;

    /** An empty rack of that size belonging to a rack system. */
    Rack(RackSystem* rackSystem, int width, int height);
    /** Deletes every frame still in the rack. */
    ~Rack() override;

    /** The frames, left to right. */
    const std::vector<ModuleGUIPanel*>& GetPanels() const { return panels; }
    /** Index of a frame in the list, -1 when it is not here. */
    int IndexOfPanel(const ModuleGUIPanel* panel) const;
    /** True for the small (140-pixel) rack. */
    bool IsSmall() const { return getHeight() == kSmallHeight; }
    /** Width left right of the last frame for one more frame and its gap (0 when under 3 pixels). */
    int GetFreeWidth() const;
    /** The rack is at least as high as the frame and its free width takes the frame's width. */
    bool HasSpaceFor(const ModuleGUIPanel* panel) const;
    /** The rack system that owns the rack. */
    RackSystem* GetRackSystem() const { return rackSystem; }

    /** Inserts a frame before `position` (last when position is not below the count): it takes
        the x of the frame it displaces, which moves right with every following frame. */
    void Insert(ModuleGUIPanel* panel, int position);
    /** Inserts a frame before `position` (or last) and lays the whole rack out again. */
    void Place(ModuleGUIPanel* panel, int position);
    /** Takes a frame out of the list and its children and closes the gap; false when not here. */
    bool Remove(ModuleGUIPanel* panel);
    /** Lets go of every frame without deleting it (the caller owns them from then on). */
    std::vector<ModuleGUIPanel*> ReleaseAll();

    /** A press on a bare rack only closes the open command tray. */
    void mouseDown(const juce::MouseEvent& event) override;

private:
    // x from 2, each next frame at the previous right edge + 2, each keeping its y; every frame
    // becomes a visible child.
    void LayOut();

    RackSystem* rackSystem;
    std::vector<ModuleGUIPanel*> panels;
};

}  // namespace QuorvelanderGUI
