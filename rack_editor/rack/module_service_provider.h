// What module panels reach of the editor around them without knowing the rack system: the
// registry of panels by module, the periodic tick of every page's control timer, the queue of work
// for the message thread, mouse-listener registration, the scripts' modal text entry, the undo
// manager, and the update group every panel control reports its edits to (it marks the patch as
// edited by the user and wakes the voice being played). The rack system is its implementation.
//
// Threads: everything runs on the message thread except RunOnMessageThread (and
// AddMouseListenerSafely, which goes through it), callable from any thread. The work queue is the
// only state shared across threads; its lock is held only to add work or to take the whole queue
// over, never while work runs, so the audio and worker threads never wait on the editor.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/kiv_owned_lock.h"
#include "platform/kiv_threads.h"
#include "rack_editor/widgets/update_group.h"

struct lua_State;

namespace juce {
class Component;
class MouseListener;
}  // namespace juce

namespace Quorvelander {
class Module;
class UndoRedoManager;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class ConnectionHandler;
class ControlTimer;
class EffectRack;
class ModuleGUIPanel;
class ModuleMover;

class ModuleServiceProvider : public kiv::UpdateGroup {
public:
    /** Work for the message thread. */
    using Work = std::function<void()>;
    /** Receives the text the user entered. */
    using TextEntryCallback = std::function<void(const std::string& text)>;
    /** Panels by their module (voice 0). */
    using PanelRegistry = std::map<Quorvelander::Module*, ModuleGUIPanel*>;

    /** An update group that does not broadcast, with empty registries and queue. */
    ModuleServiceProvider();

    /** A control was edited: sets controlChanged and wakes the voice the user hears. */
    void NotifyValueChanged(kiv::UpdateGroupMember* sender, bool includeSender) override;
    /** Nothing. */
    void NotifyChangeBegins(kiv::UpdateGroupMember* sender, bool includeSender) override;
    /** Nothing. */
    void NotifyChangeEnds(kiv::UpdateGroupMember* sender, bool includeSender) override;
    /** Destroys queued work without running it. */
    ~ModuleServiceProvider() override;

    /** After a panel was registered; nothing here. */
    virtual void PanelAdded(ModuleGUIPanel* panel);
    /** After a panel was unregistered; nothing here (the rack system forgets its jacks). */
    virtual void PanelRemoved(ModuleGUIPanel* panel);
    /** The cables' handler, or null. */
    virtual ConnectionHandler* GetConnectionHandler();
    /** The drag-and-drop mover of panels, or null. */
    virtual ModuleMover* GetModuleMover();
    /** The floating effect rack, or null. */
    virtual EffectRack* GetEffectRack();
    /** The component above the racks that open command trays live in, or null. */
    virtual juce::Component* GetOverlay();
    /** The undo manager of user operations, or null. */
    virtual Quorvelander::UndoRedoManager* GetUndoRedoManager();

    /** Records module -> panel unless the module has an entry already, then PanelAdded (panel constructor). */
    void RegisterPanel(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Erases the module's entry when it is this panel's, then PanelRemoved (panel destructor). */
    void UnregisterPanel(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** The panel registered for the module, or null. */
    ModuleGUIPanel* GetPanelForModule(Quorvelander::Module* module) const;
    /** Every registered panel, ordered by module. */
    const PanelRegistry& GetRegisteredPanels() const { return panels_; }

    /** Ticks the timer from the next pass on until it is destroyed (it reports its destruction itself). */
    void RegisterControlTimer(ControlTimer* timer);
    /** True while the timer is registered and alive. */
    bool IsControlTimerRegistered(ControlTimer* timer) const;

    /** The timer's pass (message thread, every 33 ms): ticks the live timers, then runs the work queued before it. */
    void ProcessPendingWork();

    /** Runs the work at once when asked and on the message thread, else queues it for the next pass. Any thread. */
    void RunOnMessageThread(Work work, bool runNowIfOnMessageThread);
    /** Makes the component add the listener (nested children too when asked), on the message thread. Any thread. */
    void AddMouseListenerSafely(juce::Component* component, juce::MouseListener* listener,
                                bool wantsEventsForAllNestedChildComponents);
    /** Number of queued work items not yet run. Any thread. */
    size_t GetQueuedWorkCount() const;

    /** Asks the scripts for a line of text in a modal dialog; returns at once, the callback gets the text later. */
    void ShowModalTextEntry(TextEntryCallback callback, const std::string& title, const std::string& prompt,
                            const std::string& initialText, int width);
    /** The instance's Lua state and lock, for ShowModalTextEntry (the engine hands them over). */
    void SetEngineContext(lua_State* luaState, kiv::Lock luaLock);
    /** The instance's Lua state (null until the engine hands it over). */
    lua_State* GetLuaState() const { return luaState_; }
    /** The lock every caller of the instance's Lua state takes. */
    kiv::Lock GetLuaLock() const { return luaLock_; }

    /** Wakes the CPU-time saver's current voice without marking a control edit (after cable changes). */
    void WakeCurrentVoice();

    /** Reads and clears controlChanged (the scripts poll it to learn that the user edited a control). */
    bool TakeControlChanged();

    /** Set on the effect build's rack system: panels choose their effect-build definitions. */
    bool effectTopology = false;
    /** Set by every control edit; read and cleared through TakeControlChanged. */
    bool controlChanged = false;

private:
    void TickLiveTimers();
    void RunQueuedWork();

    PanelRegistry panels_;
    std::unordered_set<ControlTimer*> liveTimers_;
    std::function<void(ControlTimer*)> unregisterCallback_;
    std::vector<ControlTimer*> tickOrder_;   // this pass's timers, so registrations cannot disturb it
    bool processing_ = false;
    kiv::OwnedLock queueLock_;
    std::vector<Work> workQueue_;
    lua_State* luaState_ = nullptr;
    kiv::Lock luaLock_ = nullptr;
};

}  // namespace QuorvelanderGUI
