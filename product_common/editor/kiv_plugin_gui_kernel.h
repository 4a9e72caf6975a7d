// The format-independent editor of a plug-in instance: makes the editor root on the first
// opening, keeps it while the host closes and reopens its window, and asks the scripts for the
// initial window size.
//
// Thread rule: the operations are called on the host's GUI thread; everything that touches
// components runs on the GUI message thread (kiv_gui_thread.h), and no exception leaves them.
#pragma once

#include <lua.hpp>

#include "gui/kiv_gui_thread.h"

class KivGUIImp;
struct KivHostKey;

namespace kiv {

class PlugInKernel;

struct InitialWindowSize {
    int width = 200;
    int height = 200;
    float scale = 1.0f;
};

class PlugInGUIKernel {
public:
    // Throws std::runtime_error for a null kernel.
    explicit PlugInGUIKernel(PlugInKernel* kernel);
    virtual ~PlugInGUIKernel();
    PlugInGUIKernel(const PlugInGUIKernel&) = delete;
    PlugInGUIKernel& operator=(const PlugInGUIKernel&) = delete;

    // Shows the editor in the host's window (made on the first call, re-attached later); the
    // root, or null when it could not be made.
    KivGUIImp* Open(void* parentWindow, int width, int height, float scale);
    // Detaches the editor from the host's window; the root and its scripts stay.
    void Close();
    // callbacks.getInitialWindowSize and callbacks.getScaleFactor under the kernel's Lua lock;
    // 200 x 200 at scale 1 wherever the scripts give nothing usable. The scale is bounded as
    // ui::BoundedScale, and the size so that, times the scale, it stays within ui::kMaxWindowExtent.
    virtual InitialWindowSize GetInitialWindowSize();
    // Hands a host key to the editor; true when the scripts used it.
    bool ForwardKey(const KivHostKey& key);
    // Moves the editor back to the host window's top left.
    void ResetPosition();

    // The root (null until the first opening). Message thread.
    KivGUIImp* Root() const { return root_; }
    // The host window while the editor is open, else null.
    void* HostWindow() const { return hostWindow_; }

protected:
    // Called after the root is made / after every opening / before the root is detached.
    virtual void PostCreateEditor() {}
    virtual void PostOpenEditor() {}
    virtual void PreCloseEditor() {}

private:
    KivGUIImp* OpenOnMessageThread(void* parentWindow, int width, int height, float scale);

    // Message thread: deletes the root the kernel's destructor handed over (rootGoing_).
    static void DeleteRootOf(void* guiKernel);

    PlugInKernel* kernel_;
    void* hostWindow_ = nullptr;
    KivGUIImp* root_ = nullptr;
    // The root's deletion as the instance closes reaches the message thread through a call made
    // with the kernel: memory may have run out by then, and a post would need some.
    KivGUIImp* rootGoing_ = nullptr;
    gui::PreparedMessageThreadCall deleteRoot_{&DeleteRootOf, this};
};

// A new editor kernel for the instance's kernel; throws std::runtime_error
// ("Error: PlugInGUIKernel created with null kernel.") for null.
PlugInGUIKernel* CreatePlugInGUIKernel(PlugInKernel* kernel);

// Tells the font and image factories the scripts' folders (callbacks.getDataPath "Fonts" and
// "Bitmaps"); once per process. Throws std::runtime_error with the Lua message when a call
// fails, leaving the step to be done again. The caller holds the state's lock.
void SetUpFactoryFolders(lua_State* L);

// Installs the GUI framework's hooks and the kernel's GUI hooks; once per process, before the
// first kernel or engine is made.
void InstallEditorSupport();

}  // namespace kiv
