// Who holds the engine outside the audio thread's slices: the exclusion word the scripts and the
// host threads take and give back, and the host's resume, suspend, rate change and close. Host
// threads take their locks in the order kiv_synth_controller.h gives.
#include "product_common/controller/kiv_synth_controller.h"

#include <cstdio>
#include <exception>
#include <string>

#include "product_common/lua_libs/kiv_host_lua.h"

using kiv::ScopedLock;

// ---- The engine word -------------------------------------------------------------------------

void KivSynthController::RequestEngineReset() {
    if (!engine_) return;
    if (safeContextCount_.load() > 0) {
        pendingReset_.store(true);
        return;
    }
    // Running and outside a safe section: the audio thread may be inside the engine, so the
    // reset waits for the hand-over that this asks for.
    pendingReset_.store(true);
    SetMonitorSlot(kSlotHandOver, 1.0f);
}

bool KivSynthController::TakeEngineWord() {
    // An audio thread that processes block after block holds the word nearly all the time: it is
    // asked to hand the engine over at the end of its next slice (fading it out), as for a
    // restore, and the word is taken from the scripts' side, where nobody else can take it while
    // this thread holds the Lua lock.
    const float remembered = LoadSlot(kSlotHandOver);
    bool asked = false, taken = false;
    for (int attempt = 0;; ++attempt) {
        int32_t expected = kEngineFree;
        if (exclusion_.compare_exchange_strong(expected, kEngineHeldByHostThread)) {
            taken = true;
            break;
        }
        expected = kEngineHeldByScripts;
        if (exclusion_.compare_exchange_strong(expected, kEngineHeldByHostThread)) {
            taken = true;
            break;
        }
        if (attempt >= suspendTries_) break;
        if (!asked) {
            SetMonitorSlot(kSlotHandOver, 1.0f);
            asked = true;
        }
        // A slice that has not handed over within the restore's wait (a patch slower than real
        // time) leaves its block at the next module.
        if (attempt >= int(kHandOverWait / 0.005) && exclusion_.load() == kEngineHeldByAudio) leaveSlice_.store(1);
        kiv::SleepMilliseconds(5);
    }
    leaveSlice_.store(0);
    if (asked) SetMonitorSlot(kSlotHandOver, remembered);
    return taken;
}

// ---- Resume, suspend, close -------------------------------------------------------------------

bool KivSynthController::SamplingRateChanged(float rate) try {
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock state(stateLock_.Get());
    if (running_.load()) return true;
    const bool changed = rate != samplingRate_.load();
    {
        // The re-send below may refresh parameters, which calls listeners into the scripts.
        ScopedLock lua(luaLock_.Get());
        Idle();
        {
            // A host may resume while its audio thread is still inside processReplacing: the engine is
            // resized and reset only while this thread holds it, between two slices.
            EngineWordHold hold(*this, kEngineHeldByHostThread, TakeEngineWord());
            if (hold.Taken()) {
                pendingResume_.store(false);
                ResumeEngineHeld(rate);
            } else {
                std::fprintf(stderr, "KivSynthController::SamplingRateChanged: could not take the engine from the "
                                     "audio thread; the rate reaches it once the audio thread hands it over.\n");
                samplingRate_.store(rate);
                // The whole resume waits for the hand-over, not the engine's rate alone: the meters
                // and the parameters the resume hands over belong to it too.
                pendingResume_.store(true);
                SetMonitorSlot(kSlotHandOver, 1.0f);
            }
        }
        if (changed) CallCallback("samplingRateChanged");
        safeContextCount_.fetch_sub(1);
        // A host's state refused at the old rate may fit at the new one.
        if (changed) RetryKeptState();
    }
    resumeFailed_.store(false);
    ResendControllers();
    inputVolumeFirstCall_.store(true);
    running_.store(true);
    return true;
} catch (const std::exception& e) {
    // Every hold went with the scope. The instance stays stopped (its safe-context count raised)
    // and silent, since the engine may hold part of the resume; the next resume does it all again.
    resumeFailed_.store(true);
    std::fprintf(stderr, "KivSynthController::SamplingRateChanged: the resume failed (%s); the instance stays "
                         "suspended and silent until a resume succeeds.\n",
                 e.what());
    return false;
}

void KivSynthController::ResumeEngineHeld(float rate) {
    if (engine_) {
        PushTurn turn(*this);
        // First whatever changed since the last push, so that values a loaded patch published are
        // taken as the engine's own before everything is sent again.
        PushParametersUnguarded();
        pushSteady_ = false;
        for (size_t i = 0; i < parameterCount_; ++i) {
            float v;
            if (i < handledCount_) {
                v = controller_->GetParameter(i);
                engine_->SetParameter(i, v);
                lastValues_[i].store(SettleHostValue(i, v, engine_->GetParameter(i)));
                continue;
            }
            v = lastValues_[i].load();
            engine_->SetParameter(i, v);
        }
    }
    ChangeRateHeld(rate);
}

void KivSynthController::ChangeRateHeld(float rate) {
    std::string saved;
    if (engine_ && rate != engineRate_ && !engine_->CanChangeSamplingRateLive()) saved = SaveState();
    // The engine first: a rate it could not take part-way leaves the rate here as it was, so the
    // next resume or rate change sets it again whole.
    if (engine_) engine_->SetSamplingRate(rate);
    samplingRate_.store(rate);
    engineRate_ = rate;
    SetUpMeters(rate);
    if (!saved.empty()) {
        lastState_ = saved;
        RunRestoreCallback(saved);
    }
}

void KivSynthController::ResendControllers() {
    for (uint32_t c = 0; c < 16; ++c) {
        for (uint32_t n = 0; n < 128; ++n) {
            const uint32_t v = controllerMemory_[c][n].load();
            if (v) ring_.Write((0xB0u + c) | n << 8 | v << 16, 0.0, 0.0f);
        }
        const int32_t b = pitchBendMemory_[c].load();
        if (b) {
            const uint32_t data1 = uint32_t(b) & 0x7F;
            const uint32_t data2 = uint32_t((b >> 7) + 64) & 0x7F;
            ring_.Write((0xE0u + c) | data1 << 8 | data2 << 16, 0.0, 0.0f);
        }
    }
}

bool KivSynthController::SetSamplingRate(float rate) try {
    if (!(rate > 0.0f) || rate == samplingRate_.load()) return true;
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock state(stateLock_.Get());
    if (rate == samplingRate_.load()) return true;
    ScopedLock lua(luaLock_.Get());
    // Running or not, a host's audio thread may be inside a slice: the engine changes between
    // two of them, while this thread holds it, and the audio thread gives silence meanwhile.
    EngineWordHold hold(*this, kEngineHeldByHostThread, TakeEngineWord());
    if (!hold.Taken()) {
        std::fprintf(stderr, "KivSynthController::SetSamplingRate: could not take the engine from the audio thread; "
                             "the rate waits for the next resume.\n");
        return false;
    }
    SafeContext safe(safeContextCount_);
    ChangeRateHeld(rate);
    CallCallback("samplingRateChanged");
    return true;
} catch (const std::exception& e) {
    std::fprintf(stderr, "KivSynthController::SetSamplingRate: the rate could not be set (%s); it waits for the "
                         "next resume.\n",
                 e.what());
    return false;
}

void KivSynthController::Suspend() {
    kiv::ScopedTurn turn(HostTurn());
    ScopedLock state(stateLock_.Get());
    if (!running_.load()) return;
    ScopedLock lua(luaLock_.Get());   // before the engine word: see the lock order
    EngineWordHold hold(*this, kEngineHeldByHostThread, TakeEngineWord());
    if (!hold.Taken())
        std::fprintf(stderr, "KivSynthController::Suspend: could not take the engine from the audio thread; "
                             "stopping without it.\n");
    running_.store(false);
    safeContextCount_.fetch_add(1);
}

void KivSynthController::InstanceWillClose() {
    Suspend();
    {
        ScopedLock lua(luaLock_.Get());
        CallCallback("instanceWillClose");
    }
    StopWorker();
    {
        ScopedLock lua(luaLock_.Get());
        if (gui_) {
            if (lua_State* L = luaState_.Get()) kiv::CloseGUIMessageChannel(L, gui_);
            gui_ = nullptr;
        }
    }
    if (engine_) engine_->Shutdown();
}
