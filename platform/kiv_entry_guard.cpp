#include "platform/kiv_entry_guard.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kiv {

namespace {
std::atomic<unsigned> gStopped{0};
std::atomic<bool> gSaid{false};
std::atomic<const char*> gStaticSetUpFailure{nullptr};   // the first static set-up that failed for good

// The guarded steps of the set-up that failed and wait to be run again, in the order they first
// ran. A fixed table: it is filled while memory runs out, and a library has fewer guarded steps
// (one per module class among them) than it holds; a step that finds it full fails for good.
constexpr int kMostPendingSteps = 512;
struct PendingStep {
    const char* what;
    void (*step)(const void*);
    const void* argument;
};
PendingStep gPending[kMostPendingSteps];
int gPendingCount = 0;                        // under gPendingMutex (and the loader's lock at load)
std::atomic<bool> gAnyPending{false};
std::mutex gPendingMutex;

void RunPlainStep(const void* step) { reinterpret_cast<void (*)()>(const_cast<void*>(step))(); }

void KeepFailedStep(const char* what, void (*step)(const void*), const void* argument) noexcept {
    std::lock_guard<std::mutex> guard(gPendingMutex);
    if (gPendingCount == kMostPendingSteps) {
        NoteStaticSetUpFailed(what);
        return;
    }
    gPending[gPendingCount++] = {what ? what : "a static set-up", step, argument};
    gAnyPending.store(true);
}

}  // namespace

void ReportStoppedException(const char* where, const std::exception_ptr& error) noexcept {
    gStopped.fetch_add(1, std::memory_order_relaxed);
    if (!where || gSaid.exchange(true)) return;
    const char* what = "an exception of no standard type";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Quorvelander DT-5: %s failed: %s; the call was refused.\n", where, what);
}

unsigned StoppedExceptionCount() noexcept { return gStopped.load(std::memory_order_relaxed); }

void NoteStaticSetUpFailed(const char* what) noexcept {
    const char* none = nullptr;
    gStaticSetUpFailure.compare_exchange_strong(none, what ? what : "a static set-up");
}

bool StaticSetUpFailed() noexcept { return gStaticSetUpFailure.load() != nullptr || gAnyPending.load(); }

void GuardStaticSetUp(const char* what, void (*step)(const void* argument), const void* argument) noexcept {
    try {
        step(argument);
    } catch (...) {
        KeepFailedStep(what, step, argument);
    }
}

void GuardStaticSetUp(const char* what, void (*step)()) noexcept {
    GuardStaticSetUp(what, &RunPlainStep, reinterpret_cast<const void*>(step));
}

bool RetryStaticSetUp() noexcept {
    if (gAnyPending.load()) {
        std::lock_guard<std::mutex> guard(gPendingMutex);
        int done = 0;
        for (; done < gPendingCount; ++done) {
            const PendingStep& pending = gPending[done];
            try {
                pending.step(pending.argument);
            } catch (...) {
                break;
            }
        }
        for (int i = done; i < gPendingCount; ++i) gPending[i - done] = gPending[i];
        gPendingCount -= done;
        gAnyPending.store(gPendingCount > 0);
    }
    return !StaticSetUpFailed();
}

bool RefuseForFailedStaticSetUp(const char* where) noexcept {
    if (RetryStaticSetUp()) return false;
    const char* failure = gStaticSetUpFailure.load();
    if (!failure) {
        std::lock_guard<std::mutex> guard(gPendingMutex);
        failure = gPendingCount > 0 ? gPending[0].what : "a static set-up";
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "Quorvelander DT-5: %s refused: %s could not be set up as the library was loaded.\n",
                     where ? where : "a call", failure);
    return true;
}

}  // namespace kiv
