// The scripts' idle pass and the worker thread that runs it: callbacks.idle, and callbacks.safe
// with a push whenever the scripts hold the engine.
#include "product_common/controller/kiv_synth_controller.h"

#include <cstdio>
#include <exception>

#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/params/kiv_multi_parameter_controller.h"

using kiv::ScopedLock;

// ---- Worker --------------------------------------------------------------------------------

void KivSynthController::WorkerMain(void* self) { static_cast<KivSynthController*>(self)->WorkerLoop(); }

void KivSynthController::StopWorker() {
    stopWorker_.store(1);
    workerWake_.Raise();
    worker_.Join();
}

void KivSynthController::WorkerLoop() {
    int pass = 4;
    while (stopWorker_.load() == 0) {
        pass = (pass + 1) % 4;
        bool work = pass == 0 || GetMonitorSlot(kSlotProgram) >= 0.0f;
        if (gui_ && gui_->HasPendingMessages()) work = true;
        if (work && automaticMonitor_.load()) {
            ScopedLock lua(luaLock_.Get());
            if (automaticMonitor_.load()) {
                if (gui_) gui_->DispatchPendingMessages();
                Idle();
            }
        }
        pass = SleepAfterPass(pass);
    }
}

int KivSynthController::SleepAfterPass(int pass) {
    // Passes follow each other kPassSeconds apart. Those before the next fourth one find nothing
    // to do unless a program change comes or the worker is to stop. A program change from another
    // thread and the stop request raise workerWake_; one in the host's MIDI is stored by the
    // audio thread, which makes no system call and so wakes nobody: the next fourth pass finds
    // it. Pending GUI messages raise nothing, so with a GUI object every pass looks for them.
    const double start = kiv::GetTimeInSeconds();
    const bool programWaiting = GetMonitorSlot(kSlotProgram) >= 0.0f;
    const int idleAhead = gui_ || programWaiting ? 0 : 3 - pass;
    if (!workerWake_.SleepUntil(start + kPassSeconds * (idleAhead + 1))) {
        workerPasses_.fetch_add(1, std::memory_order_relaxed);
        return (pass + idleAhead) % 4;
    }
    // Woken: the next pass comes where it would have come, on the same spacing.
    int slept = 1;
    while (slept <= idleAhead && start + kPassSeconds * slept < kiv::GetTimeInSeconds()) ++slept;
    if (stopWorker_.load() == 0) workerWake_.SleepUntil(start + kPassSeconds * slept);
    workerPasses_.fetch_add(1, std::memory_order_relaxed);
    return (pass + slept - 1) % 4;
}

// ---- Idle ----------------------------------------------------------------------------------

bool KivSynthController::IdleHeld() {
    // The scripts hold the engine: given back on every way out, so that a failure here never
    // keeps the audio thread out for good.
    EngineWordHold hold(*this, kEngineHeldByScripts, true);
    bool resuming = false;
    try {
        {
            SafeContext safe(safeContextCount_);
            SetMonitorSlot(kSlotHandOver, 0.0f);
            CallCallback("safe");
        }
        PushParameters();
        if (pendingResume_.exchange(false)) {
            pendingReset_.store(false);   // the rate set again resets the engine too
            resuming = true;
            ResumeEngineHeld(samplingRate_.load());
            resumeFailed_.store(false);
        } else if (pendingReset_.exchange(false) && engine_) {
            engine_->SetSamplingRate(samplingRate_.load());
        }
        return true;
    } catch (const std::exception& e) {
        if (!resuming) {
            std::fprintf(stderr, "KivSynthController::Idle: the pass stopped while the scripts held the engine (%s).\n",
                         e.what());
            return false;
        }
        // The host resumed already and will not again: silence, and the resume's work is tried
        // again at the next hand-over. Said once for a run of failures.
        pendingResume_.store(true);
        SetMonitorSlot(kSlotHandOver, 1.0f);
        if (!resumeFailed_.exchange(true))
            std::fprintf(stderr, "KivSynthController::Idle: the resume failed (%s); silence until it is done whole.\n",
                         e.what());
        return false;
    }
}

void KivSynthController::Idle() {
    ScopedLock lua(luaLock_.Get());
    CallCallback("idle");
    if (LoadSlot(kSlotHandOver) == 1.0f) {
        // The audio thread hands over at the end of its next slice; without slices, take it here.
        if (LoadSlot(kSlotHandOver) == 1.0f && TimeSinceLastProcess() > 0.5) {
            int32_t expected = kEngineFree;
            exclusion_.compare_exchange_strong(expected, kEngineHeldByScripts);
        }
    }
    if (exclusion_.load() == kEngineHeldByScripts) IdleHeld();
    // Listener calls the audio thread queued are made here, under the Lua lock.
    if (multiController_) multiController_->DeliverPendingNotifications();
    retire_.Collect();
    audioNotices_.PrintOnMessageThread();   // one consumer at a time: under the Lua lock
}
