// The patch state: saved and restored by the scripts, and the host's chunks made of it.
#include "product_common/controller/kiv_synth_controller.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/kiv_dsp_requests.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_printable_text.h"

using kiv::ScopedLock;

namespace {

// Script messages usually end with a full stop of their own.
std::string WithFullStop(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

}  // namespace

// ---- State ---------------------------------------------------------------------------------

std::string KivSynthController::SaveState() {
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock lua(luaLock_.Get());
    lua_State* L = luaState_.Get();
    if (!L) return std::string();
    // Nothing could have changed the patch the host set: it goes back to the host byte for byte,
    // never an empty state that the host would save over its project.
    if (scriptsCannotRun_.load()) return lastState_;
    // Nor may a refusal lose it: the host's project would hold the patch that plays instead.
    if (KeptStateHolds()) return keptState_;
    // Values the host set since the last slice (or while no slices come at all) reach the engine
    // only with a push: the engine's patch is what the scripts save.
    PushParameters();
    const int top = lua_gettop(L);
    std::string result;
    if (!LuaGetFunction(L, "saveState", "callbacks")) {
        lua_settop(L, top);
        return result;
    }
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::fprintf(stderr, "Error in callbacks.saveState: %s\n", kiv::lua::ErrorText(L, -1).c_str());
        lua_settop(L, top);
        return result;
    }
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        result.assign(s, strnlen(s, n));
    } else {
        std::fprintf(stderr, "Error in callbacks.saveState: it returned a value of type %s instead of a string.\n",
                     luaL_typename(L, -1));
    }
    lua_settop(L, top);
    return result;
}

size_t KivSynthController::GetChunk(void* buffer, size_t capacity) {
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock lua(luaLock_.Get());
    if (!buffer || capacity == 0) {
        chunkCache_ = SaveState();
        chunkCached_ = true;
        chunkCacheTime_ = kiv::GetTimeInSeconds();
        return chunkCache_.size();
    }
    // The copy that follows a size request gives the same text: a second save could differ in
    // length and lose the preset.
    std::string chunk;
    if (chunkCached_ && capacity == chunkCache_.size() && kiv::GetTimeInSeconds() - chunkCacheTime_ < 1.0)
        chunk.swap(chunkCache_);
    else
        chunk = SaveState();
    chunkCached_ = false;
    chunkCache_.clear();
    if (capacity < chunk.size()) return 0;
    std::memcpy(buffer, chunk.data(), chunk.size());
    return chunk.size();
}

bool KivSynthController::SetChunk(const void* data, size_t length) {
    if (!data || length == 0) return false;
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock lua(luaLock_.Get());
    std::string given;
    try {
        given.assign(static_cast<const char*>(data), length);
        lastState_ = given;
    } catch (const std::bad_alloc&) {
        // Nothing was taken: the patch and any chunk kept before stay as they were.
        std::fprintf(stderr, "KivSynthController::SetChunk: not enough memory to take the state (%zu bytes); the "
                             "patch stays as it was.\n",
                     length);
        return false;
    }
    chunkCached_ = false;
    chunkCache_.clear();
    // Kept for the next save; there are no scripts to restore it.
    if (scriptsCannotRun_.load()) return true;
    if (RestoreState(given)) {
        hasKeptState_ = false;
        keptState_.clear();
        keptStateWhy_.clear();
        return true;
    }
    KeepRefusedState(given);
    return false;
}

std::string KivSynthController::KeptStateNotice() {
    ScopedLock lua(luaLock_.Get());
    if (!KeptStateHolds()) return std::string();
    return "The patch the host restored does not play; it is kept as it was for the host's next save. " +
           (keptStateWhy_.empty() ? std::string("Its restore was refused.") : keptStateWhy_);
}

int64_t KivSynthController::PatchChangeCount() {
    int64_t count = 0;
    if (engine_) engine_->DoSpecialRequest(kSpecialRequestPatchChangeCount, nullptr, &count);
    return count;
}

bool KivSynthController::KeptStateHolds() {
    if (!hasKeptState_) return false;
    if (PatchChangeCount() == keptAtChange_) return true;
    // A patch was loaded or the user changed the one that plays: that is the state now.
    hasKeptState_ = false;
    keptState_.clear();
    keptStateWhy_.clear();
    return false;
}

void KivSynthController::KeepRefusedState(std::string& state) {
    keptState_.swap(state);   // no allocation: a refusal for want of memory keeps it too
    hasKeptState_ = true;
    keptAtChange_ = PatchChangeCount();
    keptStateWhy_.clear();
    try {
        keptStateWhy_ = restoreRefusal_;
    } catch (const std::bad_alloc&) {
        // The notice says less; the state is kept whole.
    }
}

void KivSynthController::RetryKeptState() {
    ScopedLock lua(luaLock_.Get());
    if (!KeptStateHolds()) return;
    std::string state;
    state.swap(keptState_);
    hasKeptState_ = false;
    if (RestoreState(state)) return;
    KeepRefusedState(state);
}

bool KivSynthController::RestoreState(const std::string& state) {
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock lua(luaLock_.Get());
    chunkCached_ = false;
    chunkCache_.clear();
    // Never without the engine: a restore beside a slice would swap the patch under it.
    if (!TakeEngineForScripts()) {
        std::fprintf(stderr, "KivSynthController::RestoreState: the engine was not handed over within %.2f s; the "
                             "state was not restored.\n",
                     restoreWaitLimit_);
        restoreRefusal_.clear();
        return false;
    }
    // Given back on every way out; the idle pass below gives it back first as a rule.
    EngineWordHold hold(*this, kEngineHeldByScripts, true);
    bool restored;
    {
        SafeContext safe(safeContextCount_);
        restored = RunRestoreCallback(state);
    }
    // The patch is in or refused by now: what the idle pass fails to do afterwards says nothing
    // about the restore.
    try {
        Idle();   // the scripts hold the engine: callbacks.safe, a push, and the word given back
    } catch (const std::exception& e) {
        std::fprintf(stderr, "KivSynthController::RestoreState: the idle pass after the restore stopped (%s).\n",
                     e.what());
    }
    return restored;
}

bool KivSynthController::TakeEngineForScripts() {
    // A hand-over already made waits for the next idle pass, which needs the Lua lock held here.
    if (exclusion_.load() == kEngineHeldByScripts) return true;
    const double start = kiv::GetTimeInSeconds();
    const float remembered = LoadSlot(kSlotHandOver);
    // Asked of the audio thread even while stopped: a host may go on processing after a suspend,
    // and slices back to back leave the word free too briefly to be taken between them.
    SetMonitorSlot(kSlotHandOver, 1.0f);
    // Before the host's first Process call (a patch restored as the instance opens) no slice can
    // come to hand over, nor while stopped, as a rule: the engine is taken between slices at once.
    if (running_.load() && processCalled_.load())
        while (exclusion_.load() != kEngineHeldByScripts && kiv::GetTimeInSeconds() - start < kHandOverWait)
            kiv::SleepMilliseconds(1);
    // No slice came to hand over: take it between slices, or from the slice that hands it over.
    // Every other holder gives it back without the Lua lock (the audio thread) or takes the Lua
    // lock first.
    for (;;) {
        int32_t expected = kEngineFree;
        if (exclusion_.compare_exchange_strong(expected, kEngineHeldByScripts) || expected == kEngineHeldByScripts)
            break;
        // A slice inside the engine after the hand-over wait plays a patch slower than real time:
        // it leaves its block at the next module, silent, and hands the engine over as it ends.
        // So a slow patch can always be replaced, however long its whole block would take.
        const double waited = kiv::GetTimeInSeconds() - start;
        if (expected == kEngineHeldByAudio && waited >= kHandOverWait) leaveSlice_.store(1);
        if (waited >= restoreWaitLimit_) break;
        kiv::SleepMilliseconds(1);
    }
    leaveSlice_.store(0);
    SetMonitorSlot(kSlotHandOver, remembered);
    return exclusion_.load() == kEngineHeldByScripts;
}

bool KivSynthController::RunRestoreCallback(const std::string& state) {
    lua_State* L = luaState_.Get();
    if (!L) return true;
    bool restored = true;
    const int top = lua_gettop(L);
    restoreRefusal_.clear();
    // Memory that runs out before the callback runs leaves the patch as it was: a refusal.
    try {
        if (LuaGetFunction(L, "restoreState", "callbacks")) {
            lua_pushlstring(L, state.data(), state.size());
            if (lua_pcall(L, 1, 0, 0) != 0) {
                restored = false;
                const std::string why = kiv::PrintableText(WithFullStop(kiv::lua::ErrorText(L, -1)));
                std::fprintf(stderr, "Error in callbacks.restoreState: %s\n", why.c_str());
                restoreRefusal_ = why;
            }
        }
    } catch (const std::exception& e) {
        restored = false;
        std::fprintf(stderr, "callbacks.restoreState was not called: %s\n", e.what());
    }
    lua_settop(L, top);
    return restored;
}
