#include "rack_editor/rack_editor_registration.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

#include "core/document_racks.h"
#include "core/module_factory.h"
#include "gui/kiv_display_flush.h"
#include "rack_editor/rack/message_thread_calls.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"

namespace QuorvelanderGUI {

void RegisterRackEditor() {
    DocumentRacks::SetFactory([](Quorvelander::SynthState* state, int rackCount, int rackWidth,
                                 Quorvelander::UndoRedoManager* undo) -> std::unique_ptr<DocumentRacks> {
        // Widgets are made on the message thread only; a patch loaded elsewhere gets bare racks,
        // and the engine builds it again there when it is to be seen.
        if (!MessageThreadCalls::IsMessageThread()) return nullptr;
        return std::make_unique<RackSystem>(state, rackCount, rackWidth, undo);
    });
    DocumentRacks::SetWidgetThreadPoster([](std::function<void()> fn) {
        // These jobs are long (a patch's racks built, old racks freed) and often follow a paint at
        // once: the frame painted goes to the screen first instead of waiting for the job.
        return juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
               juce::MessageManager::callAsync([fn = std::move(fn)] {
                   kiv::gui::SendPendingDrawing();
                   fn();
               });
    });
    Quorvelander::ModuleFactory::GetInstance().SetPanelFrameBuilder(
        [](DocumentRacks* racks, Quorvelander::Module* module,
           const Quorvelander::ModuleFactory::PanelCreator& creator) -> DocumentPanel* {
            // Frames of another kind of racks (the bare model) have no service provider.
            ModuleServiceProvider* provider = dynamic_cast<RackSystem*>(racks);
            auto frame = std::make_unique<ModuleGUIPanel>(provider, module, creator);
            frame->FinishLoadingPages();
            return frame.release();
        });
}

}  // namespace QuorvelanderGUI
