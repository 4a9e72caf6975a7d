// The panels of the four output effects in the effect rack. Reverb, chorus and distortion are
// wholly described by their definitions; the delay's panel also empties the delay lines while its
// delay-time knob moves, so a time change never replays the old contents at the new speed.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** A grey output-effect page built from one definition and one help page. */
class OutputEffectGUI : public ModuleGUI {
public:
    /** Builds the page of `module` in `panel` from the definition `definition`. */
    OutputEffectGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const char* definition, const char* helpPage);
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
};

/** The output reverb's page. */
class OutputEffectReverbGUI : public OutputEffectGUI {
public:
    /** Builds the page of `module` in `panel`. */
    OutputEffectReverbGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

/** The output chorus's page. */
class OutputEffectChorusGUI : public OutputEffectGUI {
public:
    /** Builds the page of `module` in `panel`. */
    OutputEffectChorusGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

/** The output distortion's page. */
class OutputEffectDistortionGUI : public OutputEffectGUI {
public:
    /** Builds the page of `module` in `panel`. */
    OutputEffectDistortionGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

/** The output delay's page: moving "inDelay" asks the delay to empty its lines. */
class OutputEffectDelayGUI : public OutputEffectGUI {
public:
    /** Builds the page of `module` in `panel`. */
    OutputEffectDelayGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
};

/** Registers the four pages for "OutputEffectReverb", "OutputEffectChorus", "OutputEffectDelay"
    and "OutputEffectDistortion". */
void RegisterOutputEffectPanels();

}  // namespace QuorvelanderGUI
