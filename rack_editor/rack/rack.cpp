/*
 * Keeps a row of frames in a list whose order is their order on screen, and derives their x
 * positions from it. Insert shifts just the frames from the insertion point on, while Place and
 * Remove have LayOut recompute the whole row. ReleaseAll empties the list in one go, and the
 * destructor uses it before deleting what was left.
 */
#include "rack_editor/rack/rack.h"

#include <algorithm>

#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/widgets/command_tray.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

Rack::Rack(RackSystem* rackSystem_, int width, int height) : rackSystem(rackSystem_) { setSize(width, height); }

Rack::~Rack() {
    // Frames delete their pages, which may look for their rack: empty the list first.
    for (ModuleGUIPanel* panel : ReleaseAll()) delete panel;
}

int Rack::IndexOfPanel(const ModuleGUIPanel* panel) const {
    const auto it = std::find(panels.begin(), panels.end(), panel);
    return it == panels.end() ? -1 : int(it - panels.begin());
}

int Rack::GetFreeWidth() const {
    const int d = getWidth() - (panels.empty() ? 0 : panels.back()->getRight());
    // Under 3 pixels nothing would remain once the gap is taken off. In a rack 700 wide whose last
    // frame ends at 500, d is 200 and 198 is free.
    return d < 3 ? 0 : d - kPanelGap;
}

bool Rack::HasSpaceFor(const ModuleGUIPanel* panel) const {
    return panel && getHeight() >= panel->getHeight() && GetFreeWidth() >= panel->getWidth();
}

void Rack::Insert(ModuleGUIPanel* panel, int position) {
    int x = kPanelGap;
    if (position >= 0 && size_t(position) < panels.size()) {
        x = panels[size_t(position)]->getX();
        // Runs before the list grows, so it moves only the displaced frames, after x has been read
        // from the first of them. With a new frame 100 wide, one at x 202 goes to 304.
        for (size_t i = size_t(position); i < panels.size(); ++i)
            panels[i]->setTopLeftPosition(panels[i]->getX() + panel->getWidth() + kPanelGap, kPanelTop);
        panels.insert(panels.begin() + position, panel);
    } else {
        if (!panels.empty()) x = panels.back()->getRight() + kPanelGap;
        panels.push_back(panel);
    }
    panel->setTopLeftPosition(x, kPanelTop);
    addAndMakeVisible(panel);
}

void Rack::Place(ModuleGUIPanel* panel, int position) {
    if (position >= 0 && size_t(position) < panels.size())
        panels.insert(panels.begin() + position, panel);
    else
        panels.push_back(panel);
    LayOut();
}

bool Rack::Remove(ModuleGUIPanel* panel) {
    const auto it = std::find(panels.begin(), panels.end(), panel);
    if (it == panels.end()) return false;
    removeChildComponent(panel);
    panels.erase(it);
    LayOut();
    return true;
}

std::vector<ModuleGUIPanel*> Rack::ReleaseAll() {
    std::vector<ModuleGUIPanel*> released;
    released.swap(panels);
    for (ModuleGUIPanel* panel : released) removeChildComponent(panel);
    return released;
}

void Rack::LayOut() {
    int x = kPanelGap;
    for (ModuleGUIPanel* panel : panels) {
        panel->setTopLeftPosition(x, panel->getY());
        // Place only lists its frame; it becomes a child here, while frames already in the rack
        // are just moved.
        if (panel->getParentComponent() != this) addAndMakeVisible(panel);
        x = panel->getRight() + kPanelGap;
    }
}

void Rack::mouseDown(const juce::MouseEvent&) {
    RunGuarded("Rack::mouseDown", [this] { CommandTray::DismissActive(this); });
}

}  // namespace QuorvelanderGUI
