// The editor root: a top-level wrapper placed into the host's window, holding the main Lua
// component, which shares the plug-in instance's Lua state and lock and loads the product's
// editor scripts ("require 'app'"). Closing the editor only detaches the wrapper's window, so
// reopening shows the same scripts' state. Message thread only.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/kiv_clicked_focus.h"
#include "platform/kiv_gui_system.h"
#include "platform/kiv_threads.h"

namespace kiv {
class LuaComponent;
namespace gui {
class ScriptErrorView;
}
}

// A key as the host hands it over: character, the host's virtual key and modifier bits.
struct KivHostKey {
    int character = 0;
    int virtualKey = 0;
    int modifiers = 0;
};

class KivGUIImp : public KivGUISystemUser {
public:
    // Paints black and always frames its Lua component at the component's scaled size. Keys
    // that reach its window while no component of ours has the keyboard go to the Lua component.
    class ScalableWrapperComponent : public juce::Component {
    public:
        void paint(juce::Graphics& g) override;
        void childBoundsChanged(juce::Component* child) override;
        bool keyPressed(const juce::KeyPress& key) override;
    };

    // Makes the root and its main component; with a parent window (the host's native window)
    // the wrapper becomes its child, else a titled window centred on the screen.
    static KivGUIImp* Create(const char* supportScriptPath, const char* prelude, lua_State* state, kiv::Lock lock,
                             int width, int height, float scale, void* parentWindow);
    // Ends every gesture the mouse holds in the window (kiv_mouse_gestures.h), closes the
    // scripts' modal windows and every framework modal component, then hides the wrapper's window
    // and detaches it from its parent. Null does nothing.
    static void CloseSafely(KivGUIImp* root);
    // Makes the parent window the parent of the wrapper's window and shows it. Null does nothing.
    static void AttachToParent(KivGUIImp* root, void* parentWindow);
    // Moves the wrapper back to (0, 0).
    static void ResetPosition(KivGUIImp* root);
    // Hands the host's key to the focused component; true when it was used.
    static bool ForwardKey(KivGUIImp* root, const KivHostKey& key);

    ~KivGUIImp() override;

    // The main component (owned).
    kiv::LuaComponent* MainComponent() const { return main_.get(); }
    // The wrapper (owned).
    ScalableWrapperComponent* Wrapper() const { return wrapper_.get(); }
    // What the window shows in place of the main component when the scripts cannot run (owned),
    // or null.
    kiv::gui::ScriptErrorView* ErrorView() const { return errorView_.get(); }
    // The native window the wrapper is attached to, or null.
    void* ParentWindow() const { return parent_; }

private:
    KivGUIImp(const char* supportScriptPath, const char* prelude, lua_State* state, kiv::Lock lock, int width,
              int height, float scale, void* parentWindow);
    void Close();
    // When the instance's or the editor's scripts could not run, the reason takes the main
    // component's place in the window.
    void ShowScriptErrorIfAny();

    std::unique_ptr<ScalableWrapperComponent> wrapper_;
    std::unique_ptr<kiv::LuaComponent> main_;
    std::unique_ptr<kiv::gui::ScriptErrorView> errorView_;
    std::unique_ptr<kiv::gui::ClickedFocusKeeper> focusKeeper_;   // watches the wrapper; goes first
    // A parent window that is a framework window of this process (the standalone program's):
    // when it is hidden or minimised, the gestures held in the editor end, as at a close.
    class ParentWatch;
    std::unique_ptr<ParentWatch> parentWatch_;
    lua_State* state_;
    kiv::Lock lock_;
    void* parent_ = nullptr;
};

// Deletes the root now, or, while a script's modal dialog runs over its main component, ends
// that dialog and deletes the root after the main component's next mouse-up. Null does nothing.
void DeleteGUIImpSafely(KivGUIImp* root);

// The framework key code of a host virtual key (0 for keys without one).
int FrameworkKeyCodeOfHostKey(int virtualKey);
