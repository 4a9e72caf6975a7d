// The pluck envelope's panel: pluck times in seconds, curve and velocity amounts in percent, and
// the balance of the two plucks as a mix.
//
// Message thread only.
#pragma once

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class PluckEnvelopeGUI : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    PluckEnvelopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
};

/** Registers the panel for "PluckEnvelope". */
void RegisterPluckEnvelopePanel();

}  // namespace QuorvelanderGUI
