// What a patch document, the engine and the scripts' bindings use of the racks that show the
// document's modules. The rack editor (the layer above) implements both interfaces with its
// components (QuorvelanderGUI::RackSystem and QuorvelanderGUI::ModuleGUIPanel) and registers a
// factory for them at start-up; without it (core-only programs) a document gets the bare racks of
// core/bare_racks.h, which keep the same places and orders without drawing anything.
//
// Threads: racks made of widgets (the rack editor's) are made, shown and freed on the GUI
// framework's message thread only; a document loaded on another thread gets bare racks, and the
// running document trades them for racks of widgets on the message thread when its racks are to be
// seen (its modules untouched).
// Calls that reach widget racks from another thread are handed over by the implementation.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvelander {
class Module;
class SynthState;
class UndoRedoManager;
class AutomationHandler;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class DocumentRacks;

// One module's panel frame, as the document sees it.
class DocumentPanel {
public:
    virtual ~DocumentPanel() = default;
    /** The module (voice 0) the frame shows. */
    virtual Quorvelander::Module* GetPanelModule() const = 0;
    /** The racks the frame was created for. */
    virtual DocumentRacks* GetPanelRacks() const = 0;
    /** Width in pixels. */
    virtual int GetPanelWidth() const = 0;
    /** Height in pixels: 140 fits the small top rack, 347 a full rack. */
    virtual int GetPanelHeight() const = 0;
    /** Every page re-reads its controls from the module's values. */
    virtual void RefreshAllPages() = 0;
    /** Asks for the frame to be painted again. */
    virtual void Repaint() = 0;
    /** True while the frame stands in a rack (or the effect rack). */
    virtual bool HasParentRack() const = 0;
    /** Makes this frame's control ownName and target's control targetName show and edit one value (this
        module's); false when this frame takes over no controls. Message thread. */
    virtual bool TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) {
        (void)ownName;
        (void)target;
        (void)targetName;
        return false;
    }
};

// The racks of one document.
class DocumentRacks {
public:
    /** Height of rack 0, the small top rack. */
    static constexpr int kSmallRackHeight = 140;
    /** Height of every other rack. */
    static constexpr int kFullRackHeight = 347;
    /** Rack index of the rack kept apart, where a new panel waits while the user places it. */
    static constexpr int kApartRack = -2;
    /** Rack index that lets the racks pick rack 0 or rack 1 by the panel's height. */
    static constexpr int kAnyRack = -1;

    virtual ~DocumentRacks() = default;

    /** Places a panel: the racks own it from then on; a refused panel stays the caller's. */
    virtual bool AddToRack(DocumentPanel* panel, int rackIndex, int position, bool widenIfNeeded) = 0;
    /** Moves a placed panel to a rack and list position (no size test). */
    virtual void PlacePanel(DocumentPanel* panel, int rackIndex, int position) = 0;
    /** Removes the panel and its module from the patch; deferred deletes the panel later. */
    virtual void DeleteModule(DocumentPanel* panel, bool deferred) = 0;
    /** The panel registered for a module, or null. */
    virtual DocumentPanel* GetPanelForModule(Quorvelander::Module* module) = 0;
    /** A panel for a module whose type registered no panel of its own (the base panel). */
    virtual DocumentPanel* CreateDefaultPanel(Quorvelander::Module* module, bool topRackType) = 0;

    /** Number of listed racks (the rack kept apart is not one of them). */
    virtual size_t GetRackCount() const = 0;
    /** True for a listed rack of the small height. */
    virtual bool IsSmallRack(int index) const = 0;
    /** Height of a listed rack, 0 out of range. */
    virtual int GetRackHeight(int index) const = 0;
    /** The panels of a listed rack, left to right (empty out of range). */
    virtual std::vector<DocumentPanel*> GetRackPanelList(int index) const = 0;
    /** Index of the listed rack that holds the panel, kApartRack for the rack kept apart, -1 for none. */
    virtual int GetRackIndexOfPanel(const DocumentPanel* panel) const = 0;

    /** Reads and clears the flag that a user edit of any control sets. */
    virtual bool TakeControlChanged() = 0;
    /** Cable transparency 0..1; an equal value or NaN changes nothing. */
    virtual void SetWireAlpha(float alpha) = 0;
    /** Host-automation links the panels' controls join. */
    virtual void SetAutomationHandler(Quorvelander::AutomationHandler* handler) = 0;
    /** Set in the effect build: panels choose their effect-build definitions. */
    virtual void SetEffectTopology(bool effect) = 0;
    /** Whether the floating effect rack shows. */
    virtual bool IsEffectRackVisible() const = 0;
    /** Shows or hides the floating effect rack. */
    virtual void SetEffectRackVisible(bool visible) = 0;
    /** Puts an output effect's panel into the effect rack (owned by the caller). */
    virtual void AddToEffectRack(DocumentPanel* panel) = 0;
    /** Rebuilds the cables from the synth state's connections. */
    virtual void ReloadWiresFromPatch() = 0;
    /** While held, placing a panel draws no cables: panels placed one by one for modules whose
        connections are made already would look for jacks not yet placed. Releasing draws them all. */
    virtual void HoldCables(bool held) { (void)held; }
    /** Brings a module's panel into view in the scripts' viewport. */
    virtual void ScrollPanelIntoView(DocumentPanel* panel) = 0;
    /** Closes the command tray open anywhere in the process (a new module changes what it offered). */
    virtual void CloseOpenCommandTray() {}
    /** Scrolls the scripts' viewport to the modules when it shows none of them (a step took away
        what was in view). */
    virtual void ShowModulesIfNoneInView() {}

    /** Opens one full-patch undo step around a user's module operation. */
    virtual void UserModuleOperationBegin(const std::string& description) = 0;
    /** Records the open operation's step. */
    virtual void UserModuleOperationEnd() = 0;
    /** Drops the open operation's step. */
    virtual void UserModuleOperationCancel() = 0;
    /** Lets the user drag a new panel (in the rack kept apart) to its place; done(true) when dropped.
        False when these racks have no mover. */
    virtual bool StartMovingNewPanel(DocumentPanel* panel, std::function<void(bool)> done) = 0;

    /** The instance's Lua state and lock, for the text entries that panels ask the scripts for. */
    virtual void SetEngineContext(void* luaState, void* luaLock) = 0;
    /** Puts the rack view into a scripts' container (a juce::Component, or null to take it out). */
    virtual void SetRackContainer(void* container) = 0;
    /** Puts a special module's panel (owned by the document) into a scripts' container, as wide
        as the container (a juce::Component, or null to take it out). Racks without widgets have
        nothing to show. */
    virtual void PlaceSpecialPanel(DocumentPanel* /*panel*/, void* /*container*/) {}
    /** Takes the racks, and the special panel they placed, off screen for good: a call handed to
        the widget thread ends first (one under way is waited for, later ones are dropped), then the
        widget thread takes them out of their windows while the caller waits. What the document
        owns may then be freed on the calling thread. Any thread; nothing to do without widgets. */
    virtual void LeaveScreen() {}
    /** True for racks made of the GUI framework's widgets, which only its message thread may make,
        change while shown, or free. */
    virtual bool HasWidgets() const { return false; }

    /** Builds the racks a document owns: the registered factory's, else bare racks. */
    using Factory = std::function<std::unique_ptr<DocumentRacks>(Quorvelander::SynthState* state, int rackCount,
                                                                  int rackWidth, Quorvelander::UndoRedoManager* undo)>;
    /** Registers the rack editor's factory (start-up, before any document). */
    static void SetFactory(Factory factory);
    /** Racks for a new document: the factory's where it makes them (on its thread), else bare racks. */
    static std::unique_ptr<DocumentRacks> Make(Quorvelander::SynthState* state, int rackCount, int rackWidth,
                                               Quorvelander::UndoRedoManager* undo);

    /** Hands a call to the thread of widget racks, to run later; false when it was not taken. */
    using Poster = std::function<bool(std::function<void()>)>;
    /** Registers the rack editor's poster (start-up, before any document). */
    static void SetWidgetThreadPoster(Poster poster);
    /** Runs fn later on the thread of widget racks; false (fn dropped) without one. Any thread. */
    static bool PostToWidgetThread(std::function<void()> fn);
};

}  // namespace QuorvelanderGUI
