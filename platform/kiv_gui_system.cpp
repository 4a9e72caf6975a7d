#include "platform/kiv_gui_system.h"

#include <atomic>
#include <mutex>

#include "platform/kiv_entry_guard.h"

namespace kiv {

namespace {
std::atomic<int> gUses{0};
std::atomic<bool> gStandalone{false};
std::mutex gMutex;   // framework start and stop, the hooks and the factor
GUIFrameworkHooks gHooks;
float gFactor = 0.0f;

float ComputeFactorLocked() {
    if (gFactor == 0.0f) {
        float x = 96.0f, y = 96.0f;
        if (gHooks.pixelDensity) gHooks.pixelDensity(&x, &y);
        const float f = (x + y) * 0.5f * 0.010416667f;
        gFactor = f > 1.2f ? f : 1.0f;
    }
    return gFactor;
}
}  // namespace

void SetGUIFrameworkHooks(GUIFrameworkHooks hooks) {
    std::lock_guard<std::mutex> guard(gMutex);
    gHooks = std::move(hooks);
}

void StartGUILibrary() {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gUses.load() != 0) {
        gUses.fetch_add(1);
        return;
    }
    // Counted only once the framework is up: a start that throws leaves the next user to try again.
    if (gHooks.initialise) gHooks.initialise();
    try {
        if (!gStandalone.load() && gHooks.setDesktopScale) gHooks.setDesktopScale(ComputeFactorLocked());
    } catch (...) {
        if (gHooks.shutdown) gHooks.shutdown();
        throw;
    }
    gUses.fetch_add(1);
}

void StopGUILibrary() noexcept {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gUses.fetch_sub(1) != 1) return;
    // Called from destructors: a stop that fails for memory leaves the framework running.
    if (gHooks.shutdown) GuardEntryVoid("the GUI framework's stop", [] { gHooks.shutdown(); });
}

int GUILibraryUseCount() { return gUses.load(); }

float DisplayFactor() {
    std::lock_guard<std::mutex> guard(gMutex);
    return ComputeFactorLocked();
}

int ScaleForDisplay(int size, float scale) {
    const float factor = gStandalone.load() ? 1.0f : DisplayFactor();
    return int(scale * factor * float(size) + 0.5f);
}

void ResetDisplayFactorForTesting() {
    std::lock_guard<std::mutex> guard(gMutex);
    gFactor = 0.0f;
}

bool IsRunningStandalone() { return gStandalone.load(); }
void SetRunningStandalone(bool standalone) { gStandalone.store(standalone); }

}  // namespace kiv
