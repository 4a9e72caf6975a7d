#include "rack_editor/rack/module_service_provider.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <cstdio>
#include <utility>

#include "core/module.h"
#include "core/synth_state.h"
#include "lua/kiv_lua_bind.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

namespace {

bool OnMessageThread() { return juce::MessageManager::existsAndIsCurrentThread(); }

// Ticks and work run from the rack's timer: what they throw is printed and the pass goes on.
constexpr const char* kTickWhere = "ModuleServiceProvider::ProcessPendingWork (control timer tick)";
constexpr const char* kWorkWhere = "ModuleServiceProvider::ProcessPendingWork (queued work)";

}  // namespace

ModuleServiceProvider::ModuleServiceProvider()
    // A dying timer only leaves the set: an erase takes nothing from the heap, and timers die in
    // destructors (an instance's close among them) where memory may have run out.
    : kiv::UpdateGroup(false), unregisterCallback_([this](ControlTimer* timer) { liveTimers_.erase(timer); }) {}

ModuleServiceProvider::~ModuleServiceProvider() {
    // Timers that outlive the provider must not report into it.
    for (ControlTimer* timer : liveTimers_) timer->unregisterCallback = nullptr;
    std::vector<Work> dropped;
    {
        kiv::ScopedLock guard(queueLock_.Get());
        dropped.swap(workQueue_);
    }
}

void ModuleServiceProvider::NotifyValueChanged(kiv::UpdateGroupMember*, bool) {
    controlChanged = true;
    WakeCurrentVoice();
}

void ModuleServiceProvider::NotifyChangeBegins(kiv::UpdateGroupMember*, bool) {}

void ModuleServiceProvider::NotifyChangeEnds(kiv::UpdateGroupMember*, bool) {}

void ModuleServiceProvider::PanelAdded(ModuleGUIPanel*) {}

void ModuleServiceProvider::PanelRemoved(ModuleGUIPanel*) {}

ConnectionHandler* ModuleServiceProvider::GetConnectionHandler() { return nullptr; }

ModuleMover* ModuleServiceProvider::GetModuleMover() { return nullptr; }

EffectRack* ModuleServiceProvider::GetEffectRack() { return nullptr; }

juce::Component* ModuleServiceProvider::GetOverlay() { return nullptr; }

Quorvelander::UndoRedoManager* ModuleServiceProvider::GetUndoRedoManager() { return nullptr; }

void ModuleServiceProvider::RegisterPanel(ModuleGUIPanel* panel, Quorvelander::Module* module) {
    panels_.emplace(module, panel);
    PanelAdded(panel);
}

void ModuleServiceProvider::UnregisterPanel(ModuleGUIPanel* panel, Quorvelander::Module* module) {
    // A second panel made for a module never took the entry; its going must not drop the first's.
    const auto it = panels_.find(module);
    if (it != panels_.end() && it->second == panel) panels_.erase(it);
    PanelRemoved(panel);
}

ModuleGUIPanel* ModuleServiceProvider::GetPanelForModule(Quorvelander::Module* module) const {
    const auto it = panels_.find(module);
    return it == panels_.end() ? nullptr : it->second;
}

void ModuleServiceProvider::RegisterControlTimer(ControlTimer* timer) {
    jassert(OnMessageThread());
    if (!timer) return;
    liveTimers_.insert(timer);
    timer->unregisterCallback = unregisterCallback_;
}

bool ModuleServiceProvider::IsControlTimerRegistered(ControlTimer* timer) const { return liveTimers_.count(timer) != 0; }

void ModuleServiceProvider::ProcessPendingWork() {
    jassert(OnMessageThread());
    // A tick or a work item that runs a modal loop brings the rack's timer back in here; the
    // outer pass finishes what it started and the inner one does nothing.
    if (processing_) return;
    processing_ = true;
    TickLiveTimers();
    RunQueuedWork();
    processing_ = false;
}

void ModuleServiceProvider::TickLiveTimers() {
    // Ticks register and destroy pages (a panel built or deleted by a page's own tick): walk this
    // pass's timers from a copy; one destroyed meanwhile has left the set and is skipped, one
    // registered meanwhile gets its first tick in the next pass.
    tickOrder_.assign(liveTimers_.begin(), liveTimers_.end());
    for (ControlTimer* timer : tickOrder_)
        if (liveTimers_.count(timer)) RunGuarded(kTickWhere, [timer] { timer->Tick(); });
    tickOrder_.clear();
}

void ModuleServiceProvider::RunQueuedWork() {
    // Take the whole queue over and run it without the lock: the audio and worker threads that
    // queue work never wait for the editor's work, and work queued while it runs (by the work
    // itself or by another thread) waits in the fresh queue for the next pass.
    std::vector<Work> batch;
    {
        kiv::ScopedLock guard(queueLock_.Get());
        batch.swap(workQueue_);
    }
    for (Work& work : batch) RunGuarded(kWorkWhere, [&work] { work(); });
}

void ModuleServiceProvider::RunOnMessageThread(Work work, bool runNowIfOnMessageThread) {
    if (runNowIfOnMessageThread && OnMessageThread()) {
        work();
        return;
    }
    kiv::ScopedLock guard(queueLock_.Get());
    workQueue_.push_back(std::move(work));
}

size_t ModuleServiceProvider::GetQueuedWorkCount() const {
    kiv::ScopedLock guard(queueLock_.Get());
    return workQueue_.size();
}

void ModuleServiceProvider::AddMouseListenerSafely(juce::Component* component, juce::MouseListener* listener,
                                                   bool wantsEventsForAllNestedChildComponents) {
    RunOnMessageThread(
        [component, listener, wantsEventsForAllNestedChildComponents] {
            component->addMouseListener(listener, wantsEventsForAllNestedChildComponents);
        },
        true);
}

void ModuleServiceProvider::SetEngineContext(lua_State* luaState, kiv::Lock luaLock) {
    luaState_ = luaState;
    luaLock_ = luaLock;
}

void ModuleServiceProvider::ShowModalTextEntry(TextEntryCallback callback, const std::string& title,
                                               const std::string& prompt, const std::string& initialText, int width) {
    lua_State* L = luaState_;
    if (!L) return;
    kiv::ScopedLock guard(luaLock_);
    const int top = lua_gettop(L);
    std::string error;
    static const char kFetch[] = "return require('quorvelander.quorvelander_dialogs').showModal";
    if (luaL_loadstring(L, kFetch) != 0) {
        error = kiv::lua::ErrorText(L, -1);
        lua_settop(L, top);
    } else if (!kiv::lua::PCallWithTraceback(L, 0, 1, &error)) {
        lua_settop(L, top);
    }
    if (lua_gettop(L) == top) {
        std::fprintf(stderr, "ModuleServiceProvider::ShowModalTextEntry: error getting quorvelanderDialogs.showModal:\n%s\n",
                     error.c_str());
        return;
    }
    const kiv::lua::LuaRef showModal(L, -1);
    lua_settop(L, top);

    showModal.Push();
    lua_pushstring(L, "TextEntry");
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, title.data(), title.size());
    lua_setfield(L, -2, "title");
    lua_pushlstring(L, prompt.data(), prompt.size());
    lua_setfield(L, -2, "prompt");
    lua_pushlstring(L, initialText.data(), initialText.size());
    lua_setfield(L, -2, "initialText");
    lua_pushnumber(L, width);
    lua_setfield(L, -2, "width");
    // The closure owns its copy of the callback; Lua's collector destroys it.
    kiv::lua::PushFunction(L, [callback = std::move(callback)](const std::string& text) {
        if (callback) callback(text);
    });
    if (!kiv::lua::PCallWithTraceback(L, 3, 0, &error))
        std::fprintf(stderr, "ModuleServiceProvider::ShowModalTextEntry: error calling quorvelanderDialogs.showModal:\n%s\n",
                     error.c_str());
    lua_settop(L, top);
}

void ModuleServiceProvider::WakeCurrentVoice() {
    if (panels_.empty()) return;
    Quorvelander::Module* module = panels_.begin()->first;
    Quorvelander::SynthState* state = module ? module->GetSynthState() : nullptr;
    if (!state || !state->IsCpuTimeSaverEnabled()) return;
    std::vector<CpuTimeSaverVoice>& voices = state->CpuTimeSaverVoices();
    const uint64_t voice = state->GetCpuTimeSaverVoice();
    if (voice < voices.size()) voices[voice].Wake();
}

bool ModuleServiceProvider::TakeControlChanged() {
    const bool changed = controlChanged;
    controlChanged = false;
    return changed;
}

}  // namespace QuorvelanderGUI
