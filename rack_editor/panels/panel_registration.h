// The panel creators of every module type: the panel classes first, then the base page for every
// type left without one. Once per process, after the module catalogue is registered.
#pragma once

namespace QuorvelanderGUI {

/** Registers every module type's panel creator with the module factory. */
void RegisterModulePanels();

}  // namespace QuorvelanderGUI
