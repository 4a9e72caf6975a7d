// What the script-made widgets (text editors, popup values, the text-box dialog) share: reading
// their options and arguments with checks, script colours, script callbacks kept with their lock,
// and ownership that always ends on the message thread.
// The readers throw kiv::lua::ArgumentError or std::runtime_error: call them behind
// kiv::lua::Guarded or a bound callable.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <type_traits>

#include "lua/kiv_lua_bind.h"
#include "platform/kiv_threads.h"

namespace kiv::ui {

/// Largest width or height a script may give a widget, in unscaled pixels.
constexpr int kMaxWidgetExtent = 16384;
/// Largest distance from the origin a script may place a widget at.
constexpr int kMaxWidgetCoordinate = 1000000;

/// Largest width or height of a window a script opens or sizes, in screen pixels. The server
/// takes up to 32767, but the framework paints a window's damaged area into one image of four
/// bytes a pixel: 8192 (wider than an 8K screen) keeps that image within 256 MiB.
constexpr int kMaxWindowExtent = 8192;

/// Smallest and largest scale a component is drawn at. A window's size is its component's times
/// the scale, so the largest scale keeps even a one-pixel component's window within
/// kMaxWindowExtent, and the smallest keeps the scaled drawing from collapsing.
constexpr float kMinScale = 1.0f / 16.0f;
constexpr float kMaxScale = 16.0f;

/// A scale from a script or a host: not a finite number above 0 is 1 (the scripts' "no scale"),
/// the rest is kept within kMinScale .. kMaxScale.
float BoundedScale(double scale);
/// The largest width or height a component drawn at `scale` (bounded as BoundedScale) may have
/// for its window to stay within kMaxWindowExtent screen pixels; at least 1.
int LargestWindowExtent(double scale);

/// A script's position that is not checked but bounded: not a finite number is 0, the rest is
/// kept within +-kMaxWidgetCoordinate and truncated.
int BoundedCoordinate(double v);
/// A script's size, bounded: not a finite number is 0, the rest is kept within 0 ..
/// kMaxWidgetExtent and truncated.
int BoundedExtent(double v);
/// A script's size for a component whose size, times `scale`, becomes a window's: as
/// BoundedExtent, and then within 1 .. LargestWindowExtent(scale) (a window cannot be empty).
int BoundedWindowExtent(double v, float scale = 1.0f);

/// A position argument: a finite number within +-kMaxWidgetCoordinate, truncated.
int CoordinateAt(lua_State* L, int index, int argumentIndex);
/// A size argument: a finite number in 0 .. kMaxWidgetExtent, truncated.
int ExtentAt(lua_State* L, int index, int argumentIndex);
/// A finite number (no range).
double FiniteNumberAt(lua_State* L, int index, int argumentIndex);
/// A script colour 0xRRGGBBAA (finite number, wrapped modulo 2^32) as a framework colour.
juce::Colour ScriptColourAt(lua_State* L, int index, int argumentIndex);

/// Throws the argument error "table expected, got <type>" unless the value is a table.
void CheckOptionsTable(lua_State* L, int index);
/// Pushes options[key] (raw: options tables are plain data) and returns its type.
int PushOption(lua_State* L, int tableIndex, const char* key);
/// True when the option is neither absent nor nil.
bool HasOption(lua_State* L, int tableIndex, const char* key);
/// Optional colour option (default when absent or nil); other non-numbers are argument errors.
juce::Colour ColourOption(lua_State* L, int tableIndex, const char* key, juce::Colour fallback);
/// Optional finite number option.
double NumberOption(lua_State* L, int tableIndex, const char* key, double fallback);
/// The font of a "LuaComponent.font" option: "Field '<key>' is required to be a
/// 'LuaComponent.font'." when missing or empty, an argument error for another kind of value.
juce::Font FontOption(lua_State* L, int tableIndex, const char* key);
/// Optional text option: strings and numbers as text, other present values as "".
std::string TextOption(lua_State* L, int tableIndex, const char* key, const std::string& fallback);

/// Text argument as a framework string (UTF-8 in, any length).
juce::String TextAt(lua_State* L, int index, int argumentIndex);
/// Pushes a framework string as UTF-8.
void PushText(lua_State* L, const juce::String& text);

/// A widget that calls into Lua. When Lua collects its object the widget is told at once (under
/// the state's lock, the state still open) and must never touch Lua again.
class LuaBoundWidget {
public:
    virtual ~LuaBoundWidget() = default;
    /// Drops every reference into the state and stops delivering events.
    virtual void DetachFromLua() = 0;
};

/// Deletes a widget on the message thread, after the event being handled: Lua's collector may
/// finalise an object on any thread that runs Lua, or from inside the widget's own handler.
template <class T>
struct MessageThreadDeleter {
    void operator()(T* p) const {
        if (p == nullptr) return;
        if constexpr (std::is_base_of_v<LuaBoundWidget, T>) p->DetachFromLua();
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if constexpr (std::is_base_of_v<juce::Component, T>) {
            // Off the screen at once; the object itself goes after the event being handled.
            if (mm != nullptr && mm->isThisTheMessageThread()) {
                if (juce::Component* parent = p->getParentComponent()) parent->removeChildComponent(p);
                if (p->isOnDesktop()) p->removeFromDesktop();
            }
        }
        if (mm != nullptr && juce::MessageManager::callAsync([p] { delete p; })) return;
        // No message loop left (process end): nothing paints or handles events any more.
        if (mm == nullptr || mm->isThisTheMessageThread()) delete p;
    }
};

/// A new widget held for Lua: the last share deletes it on the message thread.
template <class T, class... A>
std::shared_ptr<T> MakeWidget(A&&... args) {
    return std::shared_ptr<T>(new T(std::forward<A>(args)...), MessageThreadDeleter<T>());
}

/// A script function kept by a widget with its state's lock. Store, call and release it on the
/// message thread; calls and the release take the lock.
class LockedLuaCallback {
public:
    LockedLuaCallback() = default;
    ~LockedLuaCallback();
    LockedLuaCallback(const LockedLuaCallback&) = delete;
    LockedLuaCallback& operator=(const LockedLuaCallback&) = delete;

    /// Keeps the value at index (any value; only functions are ever called). Caller holds the lock.
    void Store(lua_State* L, int index, Lock lock);
    /// True while a reference is held (even to a non-function).
    bool IsSet() const { return ref_ != nullptr; }
    /// True when the referenced value is a function. Caller holds the lock.
    bool IsFunction() const { return ref_ != nullptr && ref_->IsFunction(); }
    /// Releases the reference under the lock.
    void Release();
    /// Releases without the lock (the owner is being destroyed by a holder of the lock).
    void ReleaseUnlocked() { ref_.reset(); }
    /// The state and lock (null when empty).
    lua_State* State() const { return ref_ ? ref_->State() : nullptr; }
    Lock GetLock() const { return lock_; }
    /// Pushes the function; the caller holds the lock.
    void Push() const;

    /// Calls it with the arguments under the lock, in protected mode with a traceback; an error is
    /// printed (with `what` naming the callback) and the widget carries on. False when not called
    /// or failed.
    template <class... A>
    bool Call(const char* what, const A&... args);

private:
    std::unique_ptr<lua::LuaRef> ref_;
    Lock lock_ = nullptr;
};

/// Prints a script error of a widget callback with its traceback; the widget carries on.
void ReportCallbackError(const char* what, const std::string& error);

template <class... A>
bool LockedLuaCallback::Call(const char* what, const A&... args) {
    ScopedLock guard(lock_);
    if (!ref_ || !ref_->IsFunction()) return false;
    const lua::LuaRef keep = *ref_;   // the callback may replace or release itself
    std::string error;
    bool ok = false;
    try {
        ok = keep.Call(&error, args...);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) ReportCallbackError(what, error);
    return ok;
}

}  // namespace kiv::ui
