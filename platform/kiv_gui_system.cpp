#include "platform/kiv_gui_system.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/kiv_entry_guard.h"

namespace kiv {

namespace {
std::atomic<int> gUses{0};
std::atomic<bool> gStandalone{false};
std::mutex gMutex;   // framework start and stop, the hooks and the factor
GUIFrameworkHooks gHooks;
float gFactor = 0.0f;

// The density every factor is measured against.
constexpr float kReferenceDpi = 96.0f;
// A factor up to this is drawn at 1: a screen barely denser than the reference reads as it.
constexpr float kLeastFactor = 1.2f;
// The largest scale the GUI keeps anywhere; a desktop stating more is taken at this.
constexpr float kMaxFactor = 16.0f;

// GDK_SCALE as the desktop's toolkits read it: a whole number from 1; 0 when unset or not one.
float GdkScale() {
    const char* text = std::getenv("GDK_SCALE");
    if (text == nullptr || *text == '\0') return 0.0f;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1) return 0.0f;
    return value > long(kMaxFactor) ? kMaxFactor : float(value);
}

float ComputeFactorLocked() {
    if (gFactor == 0.0f) {
        // A desktop states its scale for its programs (Xft.dpi, then GDK_SCALE); the server's own
        // density counts only where it states none, since many servers report 96 whatever the scale.
        // The screen is read first even where the statement wins: that read makes the framework's
        // desktop and its display connection, through which the statement is then read.
        float x = kReferenceDpi, y = kReferenceDpi;
        if (gHooks.pixelDensity) gHooks.pixelDensity(&x, &y);
        float f = 0.0f;
        const float desktop = gHooks.desktopDensity ? gHooks.desktopDensity() : 0.0f;
        if (std::isfinite(desktop) && desktop > 0.0f) f = desktop / kReferenceDpi;
        if (f == 0.0f) f = GdkScale();
        if (f == 0.0f) f = (x + y) * 0.5f * 0.010416667f;
        if (!std::isfinite(f) || f <= kLeastFactor) f = 1.0f;
        gFactor = f > kMaxFactor ? kMaxFactor : f;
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
