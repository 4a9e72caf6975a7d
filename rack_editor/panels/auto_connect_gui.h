// Panel base of the display modules that tap the synth's output: a checker run on every tick of
// the page brings to the front of the module's frame the page whose display is live, voice 0
// while the module taps the output (only voice 0 taps), otherwise the voice the CPU-time saver
// keeps awake. It rides the rack view's tick rather than a timer of its own, which woke the
// framework's timer thread 30 times a second for each such module, on screen or not.
//
// Message thread only. The tap flag and the saver's voice are read without a lock; a stale value
// only delays the page switch by one tick.
#pragma once

#include "core/module.h"
#include "core/synth_state.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"

namespace QuorvelanderGUI {

template <class M>
class AutoConnectToOutputModuleGUI : public ModuleGUI {
public:
    /// Selects the live page of the frame on every tick.
    class VisibilityChecker {
    public:
        /// A checker for `page`, whose module is `module` (null when it is not an M).
        VisibilityChecker(ModuleGUI* page, M* module) : panel(page), module(module) {}
        /// One check (run by the page's tick).
        void Check() {
            if (module == nullptr || panel == nullptr) return;
            ModuleGUIPanel* frame = panel->GetPanel();
            if (frame == nullptr) return;
            auto* voice0 = static_cast<M*>(module->FirstVoice());
            if (voice0->IsConnectedToOutput()) {
                if (module->GetVoiceIndex() == 0) frame->SelectPage(0);
                return;
            }
            const Quorvelander::SynthState* state = module->GetSynthState();
            const size_t live = state != nullptr ? size_t(state->GetCpuTimeSaverVoice()) : 0;
            if (module->GetVoiceIndex() == live) frame->SelectPage(live);
        }

        /// The owning page.
        ModuleGUI* panel;
        /// The page's module as an M, or null.
        M* module;
    };

    /// Builds the base page with its checker.
    AutoConnectToOutputModuleGUI(ModuleGUIPanel* frame, Quorvelander::Module* module)
        : ModuleGUI(frame, module), checker_(this, dynamic_cast<M*>(module)) {}

    /// The page's tick, after a check of which page is live.
    void Tick() override {
        checker_.Check();
        ModuleGUI::Tick();
    }

    /// The checker (for tests).
    VisibilityChecker& GetVisibilityChecker() { return checker_; }

private:
    VisibilityChecker checker_;
};

}  // namespace QuorvelanderGUI
