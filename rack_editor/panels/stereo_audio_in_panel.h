// The Input module's panel: the host's stereo input with its gain in decibels and its level lights.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class StereoAudioInGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    StereoAudioInGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** Registers the panel for "StereoAudioIn". */
void RegisterStereoAudioInPanel();

}  // namespace QuorvelanderGUI
