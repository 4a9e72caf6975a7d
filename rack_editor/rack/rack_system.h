// QuorvelanderGUI::RackSystem: the patch view of one document. A vertical stack of racks holds the
// module frames side by side (rack 0 is the small top rack); a transparent overlay above them
// draws the cables and carries the floating effect rack. It adds, duplicates, places and deletes
// modules with their undo steps, drags frames through its module mover, ticks every panel page
// at each frame of its window and switches the pages to the voice being played. It is the module service
// provider of its panels and the document's view of its racks (DocumentRacks).
//
// Message thread only; other threads hand work over with RunOnMessageThread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/document_racks.h"
#include "gui/kiv_gui_thread.h"
#include "gui/kiv_window_frames.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/message_thread_calls.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_overlay.h"

namespace Quorvelander {
class AutomationHandler;
class Module;
class SynthState;
class UndoRedoManager;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class ModuleGUIPanel;

class RackSystem : public ModuleServiceProvider,
                   public juce::Component,
                   public juce::DragAndDropContainer,
                   public DocumentRacks,
                   private juce::ComponentListener,
                   private kiv::gui::FrameListener {
public:
    /** Background of the rack view. */
    static constexpr juce::uint32 kBackgroundArgb = 0xff111111;
    /** Rails and ticks of every rack. */
    static constexpr juce::uint32 kRailArgb = 0xff1e1e1d;
    /** Drag description of a frame being moved. */
    static constexpr const char* kMoveModuleDescription = ModuleMover::kDragDescription;
    /** The transparent layer above the racks. */
    using Overlay = RackOverlay;

    /** Racks for a synth state: rack 0 small, racks 1..n-1 full, all `rackWidth` wide; the undo
        manager (may be null) receives the user operations' steps. */
    RackSystem(Quorvelander::SynthState* synthState, int rackCount, int rackWidth,
               Quorvelander::UndoRedoManager* undoManager);
    /** Freezes the cables, then deletes the racks with their frames, the overlay and the mover. */
    ~RackSystem() override;

    // ---- Racks ------------------------------------------------------------------------------------

    /** The synth state the panels edit. */
    Quorvelander::SynthState* GetSynthState() const { return synthState; }
    /** Listed rack i, or null. */
    Rack* GetRack(int index) const;
    /** The rack kept apart (rack index -2), where a new frame waits while the user places it. */
    Rack* GetSeparateRack() const { return separateRack.get(); }
    /** The frames of a listed rack (a shared empty list out of range). */
    const std::vector<ModuleGUIPanel*>& GetRackPanels(int index) const;
    /** The rack holding a frame: listed racks first, then the separate rack; null when in none. */
    Rack* FindRackOfPanel(const ModuleGUIPanel* panel) const;
    /** Index of a listed rack, -1 for any other. */
    int IndexOfRack(const Rack* rack) const;
    /** Takes a frame out of its rack and closes the gap; the frame stays alive. */
    void RemoveFromRack(ModuleGUIPanel* panel);
    /** Copies a module and its values next to its frame (with the cables into it when asked) in one
        "Duplicate <name>" step; where its own rack has no room, the copy goes where adding a module
        puts it. False, leaving the patch as it was, when the copy finds no place or the patch holds
        the most modules it can (core/patch_module_limit.h). */
    bool DuplicateModule(ModuleGUIPanel* panel, bool withInputConnections);
    /** True while the patch may take a copy of the panel's module: the module count of
        core/patch_module_limit.h and the memory of core/patch_memory_budget.h. `why` gets the
        message otherwise. */
    bool PatchHasRoomForCopyOf(const ModuleGUIPanel* panel, std::string* why = nullptr) const;
    /** True when a copy of the frame finds a place: in its own rack, else in any listed rack. */
    bool HasPlaceForCopyOf(const ModuleGUIPanel* panel) const;
    /** The voice page every frame shows. */
    size_t GetCurrentPage() const { return currentPage; }
    /** True while a user module operation is open. */
    bool IsUserModuleOperationOpen() const { return userOperationOpen; }
    /** The automation handler of the document (may be null). */
    Quorvelander::AutomationHandler* GetAutomationHandler() const { return automationHandler; }
    /** The overlay above the racks. */
    RackOverlay& GetRackOverlay() { return *overlay; }
    /** One tick: control ticks and queued work, then the switch to the voice being played. */
    void Tick();
    /** A frame of the window the rack view is in: ticks while the view is shown there; the first
        frame that finds it hidden runs the queued work once and stops the tick (message thread). */
    void OnWindowFrame() override;
    /** True while the tick runs, from the view shown in a window until a frame finds it hidden. */
    bool IsTickRunning() const { return tickRunning; }

    // ---- ModuleServiceProvider ------------------------------------------------------------------

    /** The cables lose the jacks of a frame that goes away. */
    void PanelRemoved(ModuleGUIPanel* panel) override;
    ConnectionHandler* GetConnectionHandler() override { return connectionHandler.get(); }
    ModuleMover* GetModuleMover() override { return moduleMover.get(); }
    EffectRack* GetEffectRack() override;
    juce::Component* GetOverlay() override;
    Quorvelander::UndoRedoManager* GetUndoRedoManager() override { return undoManager; }

    // ---- DocumentRacks --------------------------------------------------------------------------

    /** Places a frame (rack -1 picks rack 0 or 1 by height, -2 the rack kept apart); widen makes
        the racks wider when the chosen one is full. The racks own the frame from then on; a
        refused frame is deleted. */
    bool AddToRack(DocumentPanel* panel, int rackIndex, int position, bool widenIfNeeded) override;
    /** Moves a frame into a listed rack before `position` (last when not below the count). */
    void PlacePanel(DocumentPanel* panel, int rackIndex, int position) override;
    /** Removes the module from the patch and deletes its frame, at the next tick when deferred. */
    void DeleteModule(DocumentPanel* panel, bool deferred) override;
    DocumentPanel* GetPanelForModule(Quorvelander::Module* module) override;
    DocumentPanel* CreateDefaultPanel(Quorvelander::Module* module, bool topRackType) override;
    size_t GetRackCount() const override { return racks.size(); }
    bool IsSmallRack(int index) const override;
    int GetRackHeight(int index) const override;
    std::vector<DocumentPanel*> GetRackPanelList(int index) const override;
    int GetRackIndexOfPanel(const DocumentPanel* panel) const override;
    bool TakeControlChanged() override { return ModuleServiceProvider::TakeControlChanged(); }
    void SetWireAlpha(float alpha) override;
    void SetAutomationHandler(Quorvelander::AutomationHandler* handler) override { automationHandler = handler; }
    void SetEffectTopology(bool effect) override { effectTopology = effect; }
    bool IsEffectRackVisible() const override;
    void SetEffectRackVisible(bool visible) override;
    void AddToEffectRack(DocumentPanel* panel) override;
    void ReloadWiresFromPatch() override;
    void HoldCables(bool held) override;
    void ScrollPanelIntoView(DocumentPanel* panel) override;
    void CloseOpenCommandTray() override;
    void ShowModulesIfNoneInView() override;
    void UserModuleOperationBegin(const std::string& description) override;
    void UserModuleOperationEnd() override;
    void UserModuleOperationCancel() override;
    bool StartMovingNewPanel(DocumentPanel* panel, std::function<void(bool)> done) override;
    void SetEngineContext(void* luaState, void* luaLock) override;
    void SetRackContainer(void* container) override;
    /** Shows a special module's frame across the container's width (message thread, as the racks). */
    void PlaceSpecialPanel(DocumentPanel* panel, void* container) override;
    /** Racks of widgets: made, shown and freed on the message thread. */
    bool HasWidgets() const override { return true; }
    void LeaveScreen() override;

    // ---- juce ---------------------------------------------------------------------------------------

    void paint(juce::Graphics& g) override;
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;
    /** The tick runs while the rack view is on screen. */
    void visibilityChanged() override;
    /** The tick runs while the rack view is on screen. */
    void parentHierarchyChanged() override;
    /** The tick runs while the rack view is on screen: a parent shown again starts it. */
    void componentVisibilityChanged(juce::Component& parent) override;

private:
    // The frame as the rack editor's own type, or null.
    static ModuleGUIPanel* AsFrame(DocumentPanel* panel);
    // AddToRack's placement; the caller disposes of a refused frame.
    bool Place(ModuleGUIPanel* panel, int rackIndex, int position, bool widen);
    // Every listed rack, the component and the overlay become `width` wide.
    void SetRackWidth(int width);
    // Drops the module of a frame that never got a place from the synth state again.
    void RemoveUnplacedModule(Quorvelander::Module* module);
    // Deletes frames whose deletion was deferred, then lets the synth state free their modules.
    void DeleteDoomedPanels();
    // Takes a frame the racks refused: it goes at the next tick, or now when there is no memory
    // to queue it.
    void DisposeOfRefusedFrame(ModuleGUIPanel* frame) noexcept;
    // Moves the viewport the least that shows the whole frame (message thread).
    void ScrollFrameIntoView(ModuleGUIPanel* frame);
    // Moves the view the least that shows the whole area (its top left corner when larger).
    void ScrollAreaIntoView(juce::Viewport& viewport, juce::Rectangle<int> area);
    // When no module frame meets the view, brings as many of them into it as fit.
    void ShowModulesIfNoneInView(juce::Viewport& viewport);
    // The viewport the rack view sits in, or null.
    juce::Viewport* FindViewport() const;
    // Puts the rack view into a container (message thread).
    void PlaceIntoContainer(void* newContainer);
    // Puts a special frame into its container, or takes the one shown out (message thread).
    void PlaceSpecialFrame(ModuleGUIPanel* frame, void* newContainer);
    // The special frame as wide as its container, at its own height (message thread).
    void FitSpecialFrame();
    // The special frame's container was resized.
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    // Listens to the window frames while the view is in a window, and starts the tick while it is
    // shown there (stopping is the tick's own business). Message thread.
    void UpdateTick();
    // Listens to the window frames, or stops. Message thread (stopping: any thread, for a view
    // that is not listening).
    void FollowWindowFrames(bool follow);
    // Listens to the visibility of every parent of the rack view, and of those only: the
    // framework tells a component alone that it was shown, never its children.
    void WatchParents();
    // True while the rack view is inside a window on the desktop (any thread: it only reads).
    bool IsOnScreen() const { return getPeer() != nullptr; }
    // True while the rack view and every parent are visible in a window on the desktop, whether
    // or not that window is minimised (message thread; asks the window system nothing).
    bool IsShownInWindow() const;

    Quorvelander::UndoRedoManager* undoManager;
    // The parents whose visibility is listened to (WatchParents).
    std::vector<juce::Component::SafePointer<juce::Component>> watchedParents;
    std::unique_ptr<ConnectionHandler> connectionHandler;
    std::unique_ptr<ModuleMover> moduleMover;
    bool userOperationOpen = false;
    Quorvelander::SynthState* synthState;
    std::vector<std::unique_ptr<Rack>> racks;
    Quorvelander::AutomationHandler* automationHandler = nullptr;
    std::unique_ptr<Rack> separateRack;
    bool layoutChanged = true;
    // Placing a frame draws no cables while set (HoldCables).
    bool cablesHeld = false;
    size_t currentPage = 0;
    // The tick rides the window frames rather than a timer of its own: one wake-up of an idle
    // editor's threads per frame instead of two out of step.
    bool tickRunning = false;
    // True while the view listens to the window frames (set on the message thread only).
    std::atomic<bool> onWindowFrames{false};
    std::unique_ptr<RackOverlay> overlay;
    // Frames whose deletion waits for the next tick (deferred deletes and refused frames); a frame
    // deleted meanwhile by someone else leaves the list through PanelRemoved.
    std::vector<ModuleGUIPanel*> panelsToDelete;
    // The scripts' container the rack view was put into.
    juce::Component::SafePointer<juce::Component> container;
    // A special module's frame (the on-screen keyboard's) shown in a container of its own.
    juce::Component::SafePointer<ModuleGUIPanel> specialFrame;
    juce::Component::SafePointer<juce::Component> specialContainer;
    // The engine's calls from other threads, handed to the message thread once on screen.
    MessageThreadCalls calls;
    // Leaving the screen on the message thread, made ready with the view: a document goes as its
    // instance closes, where memory may have run out, and the framework's queue allocates.
    void LeaveScreenHere();
    kiv::gui::PreparedMessageThreadCall leaveScreenCall{[](void* self) { static_cast<RackSystem*>(self)->LeaveScreenHere(); },
                                                        this};
};

}  // namespace QuorvelanderGUI
