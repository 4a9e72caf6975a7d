// Process-wide lifetime of the GUI framework: started by the first user, shut down by the last.
// The framework calls themselves are installed by the GUI layer; without them only the use count
// and the display factor are kept.
#pragma once

#include <functional>

namespace kiv {

struct GUIFrameworkHooks {
    std::function<void()> initialise;
    std::function<void()> shutdown;   // after resetting the default look
    std::function<void(float)> setDesktopScale;
    // Horizontal and vertical pixel densities of the screen, in dots per inch.
    std::function<void(float* x, float* y)> pixelDensity;
    // The density the desktop states for its programs (X resource Xft.dpi), in dots per inch;
    // 0 when it states none.
    std::function<float()> desktopDensity;
};

void SetGUIFrameworkHooks(GUIFrameworkHooks hooks);
void StartGUILibrary();
void StopGUILibrary() noexcept;
int GUILibraryUseCount();
// The display factor, from the first source that is set: the desktop's stated density
// (desktopDensity), the environment's GDK_SCALE (a whole number from 1), the screen's pixel density.
float DisplayFactor();
int ScaleForDisplay(int size, float scale);
// Tests compute the factor again from a new density.
void ResetDisplayFactorForTesting();

// Set when the host of the plug-in object is the standalone program itself.
bool IsRunningStandalone();
void SetRunningStandalone(bool standalone);

}  // namespace kiv

// Base of every object that needs the GUI framework up while it exists.
class KivGUISystemUser {
public:
    KivGUISystemUser() { kiv::StartGUILibrary(); }
    virtual ~KivGUISystemUser() { kiv::StopGUILibrary(); }
    KivGUISystemUser(const KivGUISystemUser&) = delete;
    KivGUISystemUser& operator=(const KivGUISystemUser&) = delete;
};
