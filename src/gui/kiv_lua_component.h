// A GUI component whose painting and behaviour are written in Lua: every event becomes a call of
// a function in the global table `callbacks` of its state, under the state's lock, while the
// registry names the component as the current one.
//
// Thread rule: components are made, used and destroyed on the GUI message thread only
// (kiv_gui_thread.h); so are the lookups below.
//
// Component references: scripts name a component by a light userdata holding its reference
// token, a number handed out once per component and never again. A reference resolves only
// while a live component carries that token, so a reference to a destroyed component is refused
// even when a new component was made at the same address.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"

namespace kiv {

class LuaComponent;

// Texts of the lookup failures; scripts see them as Lua errors.
extern const char* const kNoGUIMessage;             // "No GUI is associated to this Lua state."
extern const char* const kNoMainComponentMessage;   // "No main component is associated to this Lua state."
extern const char* const kDeletedReferenceMessage;  // "Trying to use component reference for a deleted object (cleanup bug in Lua)"

// A failed component lookup; the binding layer's boundary (kiv::lua::Guarded, bound callables)
// turns it into a Lua error with exactly this text.
class LuaComponentLookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registry keys of a state that concern its components.
extern const char* const kLuaComponentInitializedKey;   // "LuaComponentInitialized"
extern const char* const kLuaMainComponentKey;          // "LuaMainComponent"
extern const char* const kLuaCurrentComponentKey;       // "LuaCurrentComponent"

// The current component: the one named by "LuaCurrentComponent", else "LuaMainComponent".
// Throws LuaComponentLookupError(kNoGUIMessage) when neither names a live one and required.
LuaComponent* GetCurrentLuaComponent(lua_State* L, bool required);
// Throws LuaComponentLookupError(kNoMainComponentMessage) when there is none and required.
LuaComponent* GetMainLuaComponent(lua_State* L, bool required);
// The outermost LuaComponent among the component and its parents, or null.
LuaComponent* GetTopLuaComponent(juce::Component* component);

// The component argument at index: a reference (light or full userdata) names a live
// component or throws kDeletedReferenceMessage; a missing or non-userdata argument means the
// current component (required). Call inside kiv::lua::Guarded or a bound callable.
LuaComponent* LuaComponentArgument(lua_State* L, int index);
// The live component of a reference value, null for an unknown or stale one.
LuaComponent* FindLiveLuaComponent(const void* reference);
// Pushes the component's reference (a null light userdata for null).
void PushLuaComponentRef(lua_State* L, const LuaComponent* component);

// Something another part of the library keeps per component (bitmap data, text fields, ...).
// Parts are torn down in the component's destructor, before the state may close.
class LuaComponentPart {
public:
    virtual ~LuaComponentPart() = default;
    // Called once while the state is still open and the lock is held (e.g. commit a text field).
    virtual void OnOwnerClosing(LuaComponent& owner) {}
};

// Mouse bookkeeping that the mouse functions of the platformGUI library read and change.
struct LuaComponentMouse {
    const juce::MouseEvent* currentEvent = nullptr;   // set only while a mouse callback runs
    juce::Point<int> lastScreenPosition;              // of the last dispatched mouse event
    juce::Point<float> warpOffset{-1.0f, -1.0f};
    bool unboundedDragActive = false;
    bool warpBack = true;
    juce::MouseListener* dragForwardTarget = nullptr;   // receives drag and up after startDraggingWindow
};

// Catch-up schedule of a component's script timer (times in milliseconds).
struct LuaTimerSchedule {
    static constexpr double kDefaultInterval = 1000.0 / 30.0;
    static constexpr int kMaxCatchUp = 3;
    double interval = kDefaultInterval;
    double lastTick = 0.0;
    double lag = 0.0;

    // Whether an onTimer call is due at now (never while stopped).
    bool IsDue(double now) const;
    // How many onTimer calls are due at now (0 when not yet due or stopped); a late tick
    // catches up at most kMaxCatchUp missed intervals and carries the rest over as lag.
    int Advance(double now);
    // Sets a new interval (not above 0 stops the calls), clearing the lag.
    void Restart(double newInterval, double now);
};

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    // Null state: make and own one (a given lock is then refused with a message). raw: no Lua
    // set-up at all (the component of a modal window). Width or height 0 asks the scripts;
    // negative sizes give 200 by 200. No script error leaves the constructor: a failing
    // callbacks.getDataPath is reported on stdout and leaves the factory folders as they were.
    LuaComponent(const char* supportScriptPath, const char* prelude, const char* initialChunk, int width,
                 int height, float scale, lua_State* state, bool raw, Lock lock);
    ~LuaComponent() override;

    // The reference token scripts hold for this component.
    const void* Reference() const { return reference_; }
    // The state the component calls into (null for a raw component until given one).
    lua_State* GetLuaState() const { return state_; }
    // The state's recursive lock (may be null).
    Lock GetLock() const { return lock_; }
    // True when the component made its own state (a modal dialog's component).
    bool OwnsState() const { return ownsState_; }
    // True while a mouse, key or timer callback of this component runs.
    bool IsInsideEvent() const { return insideEvent_; }
    // True between the start and the end of the constructor.
    bool IsConstructing() const { return constructing_; }

    // Stores the scale, bounded as ui::BoundedScale (not a finite number above 0 is 1), and
    // applies the effective scale as the component's transform.
    void SetScale(float scale);
    // The scale given by SetScale (or the constructor).
    float GetScale() const { return scale_; }
    // Per-axis scale that turns the canonical size into whole pixels.
    juce::Point<float> GetEffectiveScale() const { return effectiveScale_; }
    // The unscaled size recorded at every resize.
    juce::Point<float> GetCanonicalSize() const { return canonicalSize_; }
    // Integer part of (effective scale x canonical size + 0.5) on each axis.
    juce::Rectangle<int> GetScaledBounds() const;

    // Runs fn(data) after the next mouse-up handling; ends a modal dialog running over this.
    void DeferCall(void (*fn)(void*), void* data);
    // True once a deferred call was registered.
    bool HasDeferredCall() const { return deferredFn_ != nullptr; }
    // Modal dialog running over this component (set by the dialog functions).
    void SetRunningModalDialog(juce::Component* dialog) { runningModalDialog_ = dialog; }
    // The modal dialog running over this component, or null.
    juce::Component* GetRunningModalDialog() const { return runningModalDialog_; }

    // Script timer: seconds not above 0 stop the calls.
    void SetTimerIntervalSeconds(double seconds);
    // The timer's schedule (tests and the timer functions).
    LuaTimerSchedule& TimerSchedule() { return timerSchedule_; }
    // One tick of the script timer at the given time (ms of the high-resolution clock).
    void TimerTick(double nowMs);
    // True for the first component of a state, whose script timer runs.
    bool RunsScriptTimer() const { return runsScriptTimer_; }
    // True while the script timer ticks on the frames of the window the component is shown in
    // rather than on the shared poll (message thread).
    bool ScriptTimerRidesFrames() const;
    // Calls of the shared poll of script timers so far, over every component (message thread).
    static std::uint64_t ScriptTimerPollCalls();
    // Whether the shared poll of script timers is running now (message thread).
    static bool ScriptTimerPollRunning();

    // Size limits and the resize corner (setJuceSizerEnabled).
    void SetSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight);
    // Limits as set by SetSizerEnabled (0..1073741823 without).
    const juce::ComponentBoundsConstrainer& SizeLimits() const { return constrainer_; }
    // Marks fit-to-display for the next timer tick.
    void RequestFitToDisplay() { fitToDisplayPending_ = true; }

    // Mouse bookkeeping of the mouse functions.
    LuaComponentMouse& Mouse() { return mouse_; }
    // Copies of the constructor's texts (raw and modal components copy them from their maker).
    const std::string& Prelude() const { return prelude_; }
    // The error the constructor's initial chunk raised (it names the script at fault); empty when
    // it ran or there was none.
    const std::string& InitialChunkError() const { return initialChunkError_; }
    const std::string& SupportScriptPath() const { return supportScriptPath_; }
    void SetScriptTexts(const std::string& supportScriptPath, const std::string& prelude);

    // Per-component parts of other library pieces, found by a key the piece owns.
    LuaComponentPart* FindPart(const void* key) const;
    void AttachPart(const void* key, std::unique_ptr<LuaComponentPart> part);
    /** The part of type P (found by its key P::kKey), or null while it has none. */
    template <class P>
    P* FoundPart() const { return static_cast<P*>(FindPart(&P::kKey)); }
    /** The part of type P, made from `args` and attached on first use. */
    template <class P, class... A>
    P& EnsurePart(A&&... args) {
        if (P* part = FoundPart<P>()) return *part;
        auto made = std::make_unique<P>(std::forward<A>(args)...);
        P* raw = made.get();
        AttachPart(&P::kKey, std::move(made));
        return *raw;
    }

    // Installs what ends an unbounded drag at mouse-up (the mouse functions' piece).
    static void SetUnboundedDragEnd(void (*end)(LuaComponent&));

    // juce::Component
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override {}
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool) override { return false; }
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;
    // juce::Timer
    void timerCallback() override;
    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
    void filesDropped(const juce::StringArray&, int, int) override {}

private:
    enum class MouseKind { kMove = 0, kButton = 1, kWheel = 2 };
    void AskInitialSize();
    void SetUpFactoryPaths();
    void DispatchMouse(const juce::MouseEvent& e, const char* name, MouseKind kind, float dx, float dy);
    void ApplyEffectiveScale();
    void CallQuietly(const char* name);
    void FitToDisplay();
    void TearDown();
    // Puts the script timer on the window's frames or on the shared poll, as fits now.
    void ChooseScriptTimerSource();

    class FrameClock;
    friend class FrameClock;

    const void* reference_ = nullptr;
    bool constructing_ = true;
    lua_State* state_ = nullptr;
    bool ownsState_ = false;
    juce::ComponentBoundsConstrainer constrainer_;
    std::unique_ptr<juce::ResizableCornerComponent> corner_;
    bool fitToDisplayPending_ = false;
    LuaTimerSchedule timerSchedule_;
    bool tickInProgress_ = false;
    bool runsScriptTimer_ = false;
    float wheelFactor_ = 128.0f;
    bool wheelHandled_ = false;
    LuaComponentMouse mouse_;
    Lock lock_ = nullptr;
    bool ownsLock_ = false;
    juce::Component* runningModalDialog_ = nullptr;
    void (*deferredFn_)(void*) = nullptr;
    void* deferredData_ = nullptr;
    std::string prelude_;
    std::string initialChunkError_;
    std::string supportScriptPath_;
    bool insideEvent_ = false;
    float scale_ = 1.0f;
    juce::Point<float> effectiveScale_{1.0f, 1.0f};
    juce::Point<float> canonicalSize_;
    std::map<const void*, std::unique_ptr<LuaComponentPart>> parts_;
    std::unique_ptr<FrameClock> frameClock_;   // only in a component whose script timer runs
};

}  // namespace kiv
