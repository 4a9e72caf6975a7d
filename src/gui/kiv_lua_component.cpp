#include "gui/kiv_lua_component.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <set>
#include <vector>

#include "gui/kiv_draw_list.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_image_factory.h"
#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_platform_gui_table.h"
#include "gui/kiv_widget_support.h"
#include "gui/kiv_window_frames.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_thread_locale.h"

namespace kiv {

const char* const kNoGUIMessage = "No GUI is associated to this Lua state.";
const char* const kNoMainComponentMessage = "No main component is associated to this Lua state.";
const char* const kDeletedReferenceMessage =
    "Trying to use component reference for a deleted object (cleanup bug in Lua)";
const char* const kLuaComponentInitializedKey = "LuaComponentInitialized";
const char* const kLuaMainComponentKey = "LuaMainComponent";
const char* const kLuaCurrentComponentKey = "LuaCurrentComponent";

namespace {

constexpr int kDefaultSize = 200;
constexpr int kCornerSize = 20;
constexpr int kNoLimit = 1073741823;
constexpr int kFitToDisplayBottomMargin = 50;
constexpr float kWheelLineFactor = 128.0f / 3.0f;
constexpr int kDefaultWheelLines = 3;
constexpr int kFastestTimerPollMs = 10;
// Script intervals at least this long tick on the window frames while the component is shown in
// a window: frames come every 100 ms or sooner, so a tick is never later than one frame; shorter
// intervals keep the poll, whose pace follows the script's own.
constexpr double kFrameTickedIntervalMs = 1000.0 / kiv::gui::WindowFrames::kQuietFramesPerSecond;

// Live components by reference token (message thread only). Tokens are never reused, so a
// reference outlives its component only as an unknown token.
std::map<const void*, LuaComponent*>& LiveComponents() {
    // Left to the process's exit, where components of open editors may still go.
    using Live = std::map<const void*, LuaComponent*>;
    static kiv::FreedWithLibrary<Live> live(new Live());
    return *live;
}
uintptr_t gNextToken = 0;

void (*gUnboundedDragEnd)(LuaComponent&) = nullptr;

double NowMs() { return juce::Time::getMillisecondCounterHiRes(); }

const void* RegistryPointer(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

void SetRegistryPointer(lua_State* L, const char* key, const void* value) {
    lua_pushstring(L, key);
    lua_pushlightuserdata(L, const_cast<void*>(value));
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool RegistryFlag(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool set = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return set;
}

// Pushes callbacks[name] (protected: the table may have metamethods); a function or nothing.
int PushCallbackFunction(lua_State* L) {
    const char* name = lua_tostring(L, 1);
    lua_getglobal(L, "callbacks");
    if (!lua_istable(L, -1)) return 0;
    lua_getfield(L, -1, name);
    return lua_isfunction(L, -1) ? 1 : 0;
}

// What a component's teardown pushes is made with the component (KeepTeardownPushesMade) and
// kept in the registry: the lookup's C closure, and the names of the teardown's callbacks, which
// a string kept there keeps in the state's string table. The teardown then only reads them and
// takes nothing from the heap (an instance's close comes there, where memory may have run out).
char kCallbackLookupKey;
char kTeardownNamesKey;
constexpr const char* kTeardownCallbacks[] = {"onComponentDeleted", "willClose", "willCloseGUI"};

void KeepTeardownPushesMade(lua_State* L) {
    const int top = lua_gettop(L);
    try {
        lua_pushlightuserdata(L, &kCallbackLookupKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        const bool made = lua_isfunction(L, -1);
        lua_settop(L, top);
        if (made) return;
        lua_pushlightuserdata(L, &kTeardownNamesKey);
        lua_createtable(L, int(std::size(kTeardownCallbacks)), 0);
        for (size_t i = 0; i < std::size(kTeardownCallbacks); ++i) {
            lua_pushstring(L, kTeardownCallbacks[i]);
            lua_rawseti(L, -2, int(i + 1));
        }
        lua_rawset(L, LUA_REGISTRYINDEX);
        // The closure last: its presence says that both are there.
        lua_pushlightuserdata(L, &kCallbackLookupKey);
        lua_pushcfunction(L, PushCallbackFunction);
        lua_rawset(L, LUA_REGISTRYINDEX);
    } catch (...) {
        // Out of memory as the component is made: its callbacks push what they need each time.
    }
    lua_settop(L, top);
}

// Leaves the callback on the stack and returns true when callbacks[name] is a function;
// otherwise the stack is as it was.
bool PushCallback(lua_State* L, const char* name) {
    const int top = lua_gettop(L);
    try {
        lua_pushlightuserdata(L, &kCallbackLookupKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            lua_pushcfunction(L, PushCallbackFunction);
        }
        lua_pushstring(L, name);
    } catch (...) {
        // Memory ran out outside every protected call (a component's teardown comes here from
        // its destructor): no callback, and nothing thrown where nothing may pass.
        lua_settop(L, top);
        return false;
    }
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0 || lua_gettop(L) != top + 1) {
        lua_settop(L, top);
        return false;
    }
    return true;
}

void PrintLine(lua_State* L, int index) {
    std::printf("%s\n", lua::ErrorText(L, index).c_str());
    std::fflush(stdout);
}

// Enters the lock and, when current, names the component as the current one; undoes both.
class CallbackFrame {
public:
    CallbackFrame(LuaComponent& component, bool current)
        : L_(component.GetLuaState()), lock_(component.GetLock()), current_(current) {
        CriticalSectionEnter(lock_);
        if (current_ && L_) {
            held_ = RegistryPointer(L_, kLuaCurrentComponentKey);
            SetRegistryPointer(L_, kLuaCurrentComponentKey, component.Reference());
        }
    }
    ~CallbackFrame() {
        if (current_ && L_) SetRegistryPointer(L_, kLuaCurrentComponentKey, held_);
        CriticalSectionLeave(lock_);
    }
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;

private:
    lua_State* L_;
    Lock lock_;
    bool current_;
    const void* held_ = nullptr;
};

// Keeps a flag set for a scope and restores its old value.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

// The window a component is shown in: every ancestor visible and the top one on the desktop
// (null otherwise). Asks the window system nothing.
juce::ComponentPeer* ShownWindow(const juce::Component& component) {
    for (const juce::Component* c = &component; c; c = c->getParentComponent()) {
        if (!c->isVisible()) return nullptr;
        if (!c->getParentComponent()) return c->isOnDesktop() ? c->getPeer() : nullptr;
    }
    return nullptr;
}

std::uint64_t gScriptTimerPollCalls = 0;

// One poll for the script timers of every component that runs one and is not ticked by the
// frames of its window.
class ScriptTimerHub : private juce::Timer {
public:
    static bool Running() { return hub_ && hub_->isTimerRunning(); }
    static void Add(LuaComponent* component) {
        if (!hub_) hub_ = new ScriptTimerHub();
        hub_->components_.insert(component);
        hub_->due_.reserve(hub_->components_.size());
        hub_->Retune();
    }
    static void Remove(LuaComponent* component) {
        if (!hub_) return;
        hub_->components_.erase(component);
        if (hub_->components_.empty()) {
            delete hub_;
            hub_ = nullptr;
        }
    }

private:
    ~ScriptTimerHub() override { stopTimer(); }

    // Polls as often as the fastest script asks (33 ms for the default interval), never more often
    // than every 10 ms, and not at all while no script wants its timer: every poll wakes the
    // framework's timer thread and the message thread, which is most of an idle editor's cost.
    void Retune() {
        double fastest = 0.0;
        for (LuaComponent* c : components_) {
            const double interval = c->TimerSchedule().interval;
            if (interval > 0.0) fastest = fastest > 0.0 ? std::min(fastest, interval) : interval;
        }
        if (fastest <= 0.0) {
            stopTimer();
            return;
        }
        const int period = std::max(kFastestTimerPollMs, int(std::min(fastest, 3600000.0)));
        if (getTimerInterval() != period) startTimer(period);
    }

    void timerCallback() override {
        ++gScriptTimerPollCalls;
        // A callback may destroy components (and the hub): walk a copy, check each is still in.
        // The copy's room is the hub's, made as components were added: a poll takes nothing from
        // the heap by itself (polls go on while an instance closes, where memory may have run out).
        std::vector<LuaComponent*> due = std::move(due_);
        due.assign(components_.begin(), components_.end());
        for (LuaComponent* c : due) {
            if (!hub_ || hub_->components_.count(c) == 0) continue;
            c->TimerTick(NowMs());
        }
        if (hub_ == this && due_.capacity() < due.capacity()) {
            due.clear();
            due_ = std::move(due);
        }
    }

    std::set<LuaComponent*> components_;
    std::vector<LuaComponent*> due_;
    static ScriptTimerHub* hub_;
};
ScriptTimerHub* ScriptTimerHub::hub_ = nullptr;

}  // namespace

// The script timer of a component shown in a window ticks on the window frames: they come
// anyway while a window is open, so a poll of its own would wake the message thread a second
// time, out of step with the frames, for nothing (an open editor's script polls every 200 ms).
// Off screen, or for a script interval shorter than frames may be apart, the shared poll ticks
// it as before.
//
// The clock listens to the component's own moves in the hierarchy and to the visibility of each
// of its ancestors.
class LuaComponent::FrameClock : private kiv::gui::FrameListener, private juce::ComponentListener {
public:
    explicit FrameClock(LuaComponent& owner) : owner_(owner) { owner_.addComponentListener(this); }
    ~FrameClock() override {
        Follow(false);
        WatchAncestors(false);
        owner_.removeComponentListener(this);
    }
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    /** True while the frames tick the timer. */
    bool OnFrames() const { return onFrames_; }

    /** Ticks on the window frames, or stops. */
    void Follow(bool onFrames) {
        if (onFrames) kiv::gui::WindowFrames::Add(this);
        else if (onFrames_) kiv::gui::WindowFrames::Remove(this);
        onFrames_ = onFrames;
    }

    /** Listens to the visibility of every ancestor now (or of none). */
    void WatchAncestors(bool watch) {
        for (auto& ancestor : ancestors_)
            if (ancestor) ancestor->removeComponentListener(this);
        ancestors_.clear();
        if (!watch) return;
        for (juce::Component* c = owner_.getParentComponent(); c; c = c->getParentComponent()) {
            c->addComponentListener(this);
            ancestors_.emplace_back(c);
        }
    }

private:
    void OnWindowFrame() override { owner_.TimerTick(NowMs()); }
    void componentVisibilityChanged(juce::Component&) override { owner_.ChooseScriptTimerSource(); }
    void componentParentHierarchyChanged(juce::Component& component) override {
        if (&component != &owner_) return;
        WatchAncestors(true);
        owner_.ChooseScriptTimerSource();
    }

    LuaComponent& owner_;
    bool onFrames_ = false;
    std::vector<juce::Component::SafePointer<juce::Component>> ancestors_;
};

namespace {

const char* KeyName(int code) {
    using K = juce::KeyPress;
    struct Named {
        int code;
        const char* name;
    };
    static const Named kNames[] = {
        {K::backspaceKey, "backspace"}, {K::tabKey, "tab"}, {K::returnKey, "return"},
        {K::escapeKey, "escape"}, {K::spaceKey, "space"}, {K::pageUpKey, "pageUp"},
        {K::pageDownKey, "pageDown"}, {K::endKey, "end"}, {K::homeKey, "home"}, {K::leftKey, "left"},
        {K::upKey, "up"}, {K::rightKey, "right"}, {K::downKey, "down"}, {K::insertKey, "insert"},
        {K::deleteKey, "delete"}, {K::numberPad0, "numberPad0"}, {K::numberPad1, "numberPad1"},
        {K::numberPad2, "numberPad2"}, {K::numberPad3, "numberPad3"}, {K::numberPad4, "numberPad4"},
        {K::numberPad5, "numberPad5"}, {K::numberPad6, "numberPad6"}, {K::numberPad7, "numberPad7"},
        {K::numberPad8, "numberPad8"}, {K::numberPad9, "numberPad9"},
        {K::numberPadMultiply, "numberPadMultiply"}, {K::numberPadAdd, "numberPadAdd"},
        {K::numberPadSeparator, "numberPadSeparator"}, {K::numberPadSubtract, "numberPadSubtract"},
        {K::numberPadDecimalPoint, "numberPadDecimalPoint"}, {K::numberPadDivide, "numberPadDivide"},
        {K::numberPadEquals, "numberPadEquals"}, {K::F1Key, "F1"}, {K::F2Key, "F2"}, {K::F3Key, "F3"},
        {K::F4Key, "F4"}, {K::F5Key, "F5"}, {K::F6Key, "F6"}, {K::F7Key, "F7"}, {K::F8Key, "F8"},
        {K::F9Key, "F9"}, {K::F10Key, "F10"}, {K::F11Key, "F11"}, {K::F12Key, "F12"}, {K::F13Key, "F13"},
        {K::F14Key, "F14"}, {K::F15Key, "F15"}, {K::F16Key, "F16"},
    };
    for (const Named& n : kNames)
        if (n.code == code) return n.name;
    return nullptr;
}

void PushModifiers(lua_State* L, const juce::ModifierKeys& m) {
    lua_pushboolean(L, m.isShiftDown());
    lua_pushboolean(L, m.isCtrlDown());
    lua_pushboolean(L, m.isAltDown());
    lua_pushboolean(L, m.isCtrlDown());   // command is control here
}

}  // namespace

// ---- schedule ----

bool LuaTimerSchedule::IsDue(double now) const { return interval > 0.0 && now >= lastTick - lag + interval; }

int LuaTimerSchedule::Advance(double now) {
    if (!IsDue(now)) return 0;
    const double due = lastTick - lag + interval;
    // Whole intervals missed, compared exactly (one rounding, in fma): both 100 / 33.333333333333336
    // and 3 x 33.333333333333336 round to 3 and 100, although three intervals are a little more
    // than 100 ms.
    const double late = now - due;
    int k = 0;
    while (k < kMaxCatchUp && std::fma(interval, double(k + 1), -late) <= 0.0) ++k;
    lag = late - interval * k;
    lastTick = now;
    return k + 1;
}

void LuaTimerSchedule::Restart(double newInterval, double now) {
    interval = newInterval > 0.0 ? newInterval : 0.0;
    lag = 0.0;
    lastTick = now;
}

// ---- lookups ----

LuaComponent* FindLiveLuaComponent(const void* reference) {
    if (!reference) return nullptr;
    auto& live = LiveComponents();
    const auto it = live.find(reference);
    return it == live.end() ? nullptr : it->second;
}

void PushLuaComponentRef(lua_State* L, const LuaComponent* component) {
    lua_pushlightuserdata(L, const_cast<void*>(component ? component->Reference() : nullptr));
}

LuaComponent* GetCurrentLuaComponent(lua_State* L, bool required) {
    LuaComponent* c = FindLiveLuaComponent(RegistryPointer(L, kLuaCurrentComponentKey));
    if (!c) c = FindLiveLuaComponent(RegistryPointer(L, kLuaMainComponentKey));
    if (!c && required) throw LuaComponentLookupError(kNoGUIMessage);
    return c;
}

LuaComponent* GetMainLuaComponent(lua_State* L, bool required) {
    LuaComponent* c = FindLiveLuaComponent(RegistryPointer(L, kLuaMainComponentKey));
    if (!c && required) throw LuaComponentLookupError(kNoMainComponentMessage);
    return c;
}

LuaComponent* GetTopLuaComponent(juce::Component* component) {
    LuaComponent* top = nullptr;
    for (juce::Component* c = component; c; c = c->getParentComponent())
        if (auto* lc = dynamic_cast<LuaComponent*>(c)) top = lc;
    return top;
}

LuaComponent* LuaComponentArgument(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA) {
        const void* reference = lua_touserdata(L, index);
        if (reference) {
            LuaComponent* c = FindLiveLuaComponent(reference);
            if (!c) throw LuaComponentLookupError(kDeletedReferenceMessage);
            return c;
        }
    }
    return GetCurrentLuaComponent(L, true);
}

void LuaComponent::SetUnboundedDragEnd(void (*end)(LuaComponent&)) { gUnboundedDragEnd = end; }

// ---- construction ----

LuaComponent::LuaComponent(const char* supportScriptPath, const char* prelude, const char* initialChunk, int width,
                           int height, float scale, lua_State* state, bool raw, Lock lock)
    : reference_(reinterpret_cast<const void*>(++gNextToken)), state_(state), ownsState_(state == nullptr) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    getProperties().set("kiv_is_lua_component", true);
    LiveComponents()[reference_] = this;
    PrepareComponentBitmapData();
    constrainer_.setSizeLimits(0, 0, kNoLimit, kNoLimit);

    if (!state) {
        if (lock)
            std::fputs("ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n",
                       stderr);
        lock_ = CriticalSectionNew();
        ownsLock_ = true;
    } else {
        lock_ = lock ? lock : LuaGetLock(state);
        if (!lock_)
            std::fputs("ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n",
                       stderr);
    }
    // Every callback into the scripts holds this lock: its holders convert numbers as "C" does
    // (a lock the state recorded is marked already).
    MarkScriptsLock(lock_);

    if (!raw) {
        timerSchedule_.Restart(LuaTimerSchedule::kDefaultInterval, NowMs());
        getLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, juce::Colours::black);
        ScopedLock guard(lock_);
        if (prelude) prelude_ = prelude;
        if (supportScriptPath) supportScriptPath_ = supportScriptPath;
        wheelFactor_ = float(kDefaultWheelLines) * kWheelLineFactor;
        const int w = width > 0 ? width : kDefaultSize;
        const int h = height > 0 ? height : kDefaultSize;
        canonicalSize_ = {float(w), float(h)};
        setSize(w, h);

        if (!state_) {
            state_ = NewLuaState(this);
            LuaSetLock(state_, lock_);
            OpenLuaLibraries(state_);
        } else if (!LuaGetLock(state_) && lock_) {
            LuaSetLock(state_, lock_);
        }

        KeepTeardownPushesMade(state_);
        const bool first = !RegistryFlag(state_, kLuaComponentInitializedKey);
        if (first) {
            lua_pushstring(state_, kLuaComponentInitializedKey);
            lua_pushboolean(state_, 1);
            lua_rawset(state_, LUA_REGISTRYINDEX);
            SetRegistryPointer(state_, kLuaMainComponentKey, reference_);
            SetRegistryPointer(state_, kLuaCurrentComponentKey, reference_);
            InstallPlatformGUI(state_);
        }
        if (ownsState_) LoadLuaSupportScript(state_, supportScriptPath, prelude);
        lua_settop(state_, 0);
        if (initialChunk) {
            int status = luaL_loadstring(state_, initialChunk);
            if (status == 0) status = lua_pcall(state_, 0, 0, 0);
            if (status != 0) initialChunkError_ = lua::ErrorText(state_, -1);
            lua_settop(state_, 0);
        }
        if ((width == 0 || height == 0) && getWidth() == kDefaultSize && getHeight() == kDefaultSize) AskInitialSize();
        if (first) {
            timerSchedule_.lastTick = NowMs();
            runsScriptTimer_ = true;
            frameClock_ = std::make_unique<FrameClock>(*this);
            frameClock_->WatchAncestors(true);
            ChooseScriptTimerSource();
        }
    }

    SetScale(scale);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    if (state_ && !raw) {
        {
            ScopedLock guard(lock_);
            if (PushCallback(state_, "onComponentCreated")) {
                PushLuaComponentRef(state_, this);
                if (lua_pcall(state_, 1, 0, 0) != 0) lua_pop(state_, 1);
            }
        }
        SetUpFactoryPaths();
    }
    constructing_ = false;
}

void LuaComponent::AskInitialSize() {
    lua_State* L = state_;
    const int top = lua_gettop(L);
    if (!PushCallback(L, "getInitialWindowSize")) return;
    if (lua_pcall(L, 0, 2, 0) == 0) {
        // The scripts' numbers may be any double: below one pixel, or not finite, is the default;
        // the rest is a window's size at the scale so far. A larger scale given later shrinks it
        // again (KivGUIImp keeps the editor's window within its bound).
        auto edge = [this](lua_State* S, int index) {
            const double v = lua_isnumber(S, index) ? lua_tonumber(S, index) : 0.0;
            return std::isfinite(v) && v >= 1.0 ? ui::BoundedWindowExtent(v, scale_) : kDefaultSize;
        };
        const int w = edge(L, -2);
        const int h = edge(L, -1);
        lua_settop(L, top);
        canonicalSize_ = {float(w), float(h)};
        setSize(w, h);
        if (PushCallback(L, "getScaleFactor")) {
            if (lua_pcall(L, 0, 1, 0) == 0) SetScale(ui::BoundedScale(lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 1.0));
        }
    }
    lua_settop(L, top);
}

// Font and image folders from callbacks.getDataPath. A script error here is the scripts' fault,
// not the editor's: it is reported and the folders stay as they were.
void LuaComponent::SetUpFactoryPaths() {
    std::string fonts, bitmaps;
    bool ok = false;
    {
        ScopedLock guard(lock_);
        lua_State* L = state_;
        const int top = lua_gettop(L);
        LuaPushGlobalByPath(L, "callbacks.getDataPath");
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return;
        }
        const int fn = lua_gettop(L);
        auto call = [&](const char* folder, std::string* out) {
            lua_pushvalue(L, fn);
            lua_pushstring(L, folder);
            std::string error;
            if (!lua::PCallWithTraceback(L, 1, 1, &error)) {
                std::printf("Error calling callbacks.getDataPath: %s\n", error.c_str());
                std::fflush(stdout);
                return false;
            }
            *out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return true;
        };
        ok = call("Fonts", &fonts) && call("Bitmaps", &bitmaps);
        lua_settop(L, top);
    }
    if (!ok) return;
    FontFactory::SetFontPath(fonts);
    ImageFactory::SetImagePath(bitmaps);
}

// ---- destruction ----

LuaComponent::~LuaComponent() { TearDown(); }

void LuaComponent::TearDown() {
    CriticalSectionEnter(lock_);
    lua_State* L = state_;
    bool wasMain = false;
    if (L) {
        wasMain = RegistryPointer(L, kLuaMainComponentKey) == reference_;
        const int top = lua_gettop(L);
        try {
            if (PushCallback(L, "onComponentDeleted")) {
                PushLuaComponentRef(L, this);
                if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
            }
        } catch (...) {
            // Out of memory outside a protected call: the scripts are not told, the teardown goes on.
            lua_settop(L, top);
        }
    }
    stopTimer();
    if (runsScriptTimer_) ScriptTimerHub::Remove(this);
    runsScriptTimer_ = false;
    frameClock_.reset();
    if (L) {
        for (auto& part : parts_) part.second->OnOwnerClosing(*this);
        if (ownsState_ && !deferredFn_) {
            CallbackFrame frame(*this, true);
            if (PushCallback(L, "willClose") && lua_pcall(L, 0, 0, 0) != 0) {
                std::printf("Error calling callbacks.willClose: %s", lua::ErrorText(L, -1).c_str());
                std::fflush(stdout);
                lua_pop(L, 1);
            }
        }
        if (wasMain) {
            SetRegistryPointer(L, kLuaMainComponentKey, nullptr);
            CallbackFrame frame(*this, true);
            const int top = lua_gettop(L);
            try {
                LuaCallFunction(L, "cm2CloseModalWindows", "callbacks", 0);
                lua_settop(L, top);
                if (!ownsState_ && PushCallback(L, "willCloseGUI") && lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
                LuaCallFunction(L, "cm2CloseModalWindows", "callbacks", 0);
            } catch (...) {
                // As above: the teardown goes on without the scripts' part.
            }
            lua_settop(L, top);
        }
        if (ownsState_) {
            CloseLuaState(L);
            state_ = nullptr;
        }
    }
    parts_.clear();
    ReleaseComponentBitmapData(reference_);
    LiveComponents().erase(reference_);
    if (state_ && RegistryPointer(state_, kLuaCurrentComponentKey) == reference_)
        SetRegistryPointer(state_, kLuaCurrentComponentKey, nullptr);
    CriticalSectionLeave(lock_);
    if (ownsLock_) CriticalSectionDeleteAndClear(lock_);
    corner_.reset();
}

// ---- scale and size ----

void LuaComponent::SetScale(float scale) {
    scale_ = ui::BoundedScale(scale);
    ApplyEffectiveScale();
}

void LuaComponent::ApplyEffectiveScale() {
    const float w = float(getWidth()), h = float(getHeight());
    if (w > 0.0f && h > 0.0f) {
        effectiveScale_ = {float(int(scale_ * w + 0.5f)) / w, float(int(scale_ * h + 0.5f)) / h};
    } else {
        effectiveScale_ = {scale_, scale_};
    }
    setTransform(juce::AffineTransform::scale(effectiveScale_.x, effectiveScale_.y));
}

juce::Rectangle<int> LuaComponent::GetScaledBounds() const {
    return {getX(), getY(), int(effectiveScale_.x * canonicalSize_.x + 0.5f),
            int(effectiveScale_.y * canonicalSize_.y + 0.5f)};
}

void LuaComponent::SetScriptTexts(const std::string& supportScriptPath, const std::string& prelude) {
    supportScriptPath_ = supportScriptPath;
    prelude_ = prelude;
}

void LuaComponent::SetSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (!enabled) {
        if (corner_) removeChildComponent(corner_.get());
        return;
    }
    constrainer_.setSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    if (!corner_) corner_ = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer_);
    corner_->setBounds(getWidth() - kCornerSize, getHeight() - kCornerSize, kCornerSize, kCornerSize);
    addAndMakeVisible(corner_.get());
    corner_->setAlwaysOnTop(true);
    corner_->toFront(false);
    fitToDisplayPending_ = true;
}

void LuaComponent::resized() {
    {
        ScopedLock guard(lock_);
        canonicalSize_ = {float(getWidth()), float(getHeight())};
        if (state_) {
            CallbackFrame frame(*this, true);
            // Scripts without the callback still get the transform for the new size below.
            if (PushCallback(state_, "windowSizeChanged")) {
                lua_pushinteger(state_, getWidth());
                lua_pushinteger(state_, getHeight());
                lua_pcall(state_, 2, 1, 0);
                lua_pop(state_, 1);
            }
        }
    }
    ApplyEffectiveScale();
    if (corner_) corner_->setBounds(getWidth() - kCornerSize, getHeight() - kCornerSize, kCornerSize, kCornerSize);
}

void LuaComponent::FitToDisplay() {
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    if (!display || scale_ <= 0.0f) return;
    const int maxW = int(float(display->totalArea.getWidth()) / scale_);
    const int maxH = int(float(display->totalArea.getHeight() - kFitToDisplayBottomMargin) / scale_);
    if (getWidth() > maxW || getHeight() > maxH) setSize(std::min(getWidth(), maxW), std::min(getHeight(), maxH));
}

// ---- deferred call, parts ----

void LuaComponent::DeferCall(void (*fn)(void*), void* data) {
    deferredFn_ = fn;
    deferredData_ = data;
    if (runningModalDialog_) runningModalDialog_->exitModalState(0);
}

LuaComponentPart* LuaComponent::FindPart(const void* key) const {
    const auto it = parts_.find(key);
    return it == parts_.end() ? nullptr : it->second.get();
}

void LuaComponent::AttachPart(const void* key, std::unique_ptr<LuaComponentPart> part) {
    parts_[key] = std::move(part);
}

// ---- timer ----

void LuaComponent::SetTimerIntervalSeconds(double seconds) {
    timerSchedule_.Restart(seconds > 0.0 ? seconds * 1000.0 : 0.0, NowMs());
    ChooseScriptTimerSource();
}

void LuaComponent::ChooseScriptTimerSource() {
    if (!runsScriptTimer_ || !frameClock_) return;
    juce::ComponentPeer* window = ShownWindow(*this);
    const bool onFrames = window != nullptr && timerSchedule_.interval >= kFrameTickedIntervalMs;
    frameClock_->Follow(onFrames);
    if (onFrames)
        ScriptTimerHub::Remove(this);
    else
        ScriptTimerHub::Add(this);
}

bool LuaComponent::ScriptTimerRidesFrames() const { return frameClock_ && frameClock_->OnFrames(); }

std::uint64_t LuaComponent::ScriptTimerPollCalls() { return gScriptTimerPollCalls; }

bool LuaComponent::ScriptTimerPollRunning() { return ScriptTimerHub::Running(); }

void LuaComponent::timerCallback() { TimerTick(NowMs()); }

void LuaComponent::TimerTick(double nowMs) {
    FlagScope inside(insideEvent_);
    if (fitToDisplayPending_) {
        fitToDisplayPending_ = false;
        FitToDisplay();
    }
    if (!state_ || tickInProgress_ || runningModalDialog_) return;
    // Most frames come between two due times: they take neither the state's lock nor the frame.
    if (!timerSchedule_.IsDue(nowMs)) return;
    CallbackFrame frame(*this, true);
    const int calls = timerSchedule_.Advance(nowMs);
    if (calls == 0) return;
    FlagScope ticking(tickInProgress_);
    juce::Component::SafePointer<LuaComponent> self(this);
    for (int i = 0; i < calls && self; ++i) {
        ScopedLock guard(lock_);
        if (!PushCallback(state_, "onTimer")) break;
        if (lua_pcall(state_, 0, 0, 0) != 0) {
            PrintLine(state_, -1);
            lua_pop(state_, 1);
        }
    }
}

// ---- paint ----

void LuaComponent::paint(juce::Graphics& g) {
    if (!state_) return;
    CallbackFrame frame(*this, true);
    lua_State* L = state_;
    const int top = lua_gettop(L);
    if (PushCallback(L, "onPaint")) {
        const auto clip = g.getClipBounds();
        lua_pushinteger(L, clip.getX());
        lua_pushinteger(L, clip.getY());
        lua_pushinteger(L, clip.getWidth());
        lua_pushinteger(L, clip.getHeight());
        if (lua_pcall(L, 4, 1, 0) == 0) RenderGCOperations(this, L, g);
        else PrintLine(L, -1);
    }
    lua_settop(L, top);
}

// ---- mouse ----

// The modifiers a script sees are the event's own. Asking the window system for them now would
// also read its buttons as they are now and put them in the framework's state: a press and its
// release already made at the server while the jump before them is handled would then count as
// a press at the jump and another at the press's own event, so that one click acted twice.
void LuaComponent::DispatchMouse(const juce::MouseEvent& e, const char* name, MouseKind kind, float dx, float dy) {
    FlagScope inside(insideEvent_);
    if (!state_) return;
    mouse_.currentEvent = &e;
    mouse_.lastScreenPosition = e.getScreenPosition();
    const bool right = e.mods.isRightButtonDown();
    if (kind != MouseKind::kButton || e.mods.isLeftButtonDown() || right) {
        CallbackFrame frame(*this, true);
        lua_State* L = state_;
        const int top = lua_gettop(L);
        if (PushCallback(L, name)) {
            lua_pushinteger(L, int(e.position.x));
            lua_pushinteger(L, int(e.position.y));
            if (kind == MouseKind::kButton) {
                lua_pushinteger(L, right ? 2 : 1);
                lua_pushinteger(L, e.getNumberOfClicks());
            } else if (kind == MouseKind::kWheel) {
                lua_pushnumber(L, dx);
                lua_pushnumber(L, dy);
                lua_pushboolean(L, 0);
            }
            PushModifiers(L, e.mods);
            const int nargs = lua_gettop(L) - top - 1;
            if (lua_pcall(L, nargs, 4, 0) == 0) {
                wheelHandled_ = lua_toboolean(L, top + 1) != 0;
            } else {
                wheelHandled_ = false;
                PrintLine(L, -1);
            }
        }
        lua_settop(L, top);
    }
    mouse_.currentEvent = nullptr;
}

void LuaComponent::mouseMove(const juce::MouseEvent& e) { DispatchMouse(e, "onMouseMove", MouseKind::kMove, 0, 0); }
void LuaComponent::mouseEnter(const juce::MouseEvent& e) { DispatchMouse(e, "onMouseMove", MouseKind::kMove, 0, 0); }
void LuaComponent::mouseExit(const juce::MouseEvent& e) { DispatchMouse(e, "onMouseMove", MouseKind::kMove, 0, 0); }

void LuaComponent::mouseDown(const juce::MouseEvent& e) {
    const juce::MouseEvent copy(e);
    DispatchMouse(copy, "onMouseDown", MouseKind::kButton, 0, 0);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& e) {
    if (!e.mouseWasDraggedSinceMouseDown()) return;
    if (mouse_.dragForwardTarget) {
        mouse_.dragForwardTarget->mouseDrag(e);
        return;
    }
    DispatchMouse(e, "onMouseDrag", MouseKind::kMove, 0, 0);
}

void LuaComponent::mouseUp(const juce::MouseEvent& e) {
    const bool wasUnbounded = mouse_.unboundedDragActive;
    mouse_.unboundedDragActive = false;
    if (auto* target = mouse_.dragForwardTarget) {
        mouse_.dragForwardTarget = nullptr;
        target->mouseUp(e);
    }
    juce::Component::SafePointer<LuaComponent> self(this);
    DispatchMouse(e, "onMouseUp", MouseKind::kButton, 0, 0);
    if (!self) return;
    if (deferredFn_) {
        deferredFn_(deferredData_);   // may delete this component
        if (!self) return;
    }
    if (wasUnbounded && gUnboundedDragEnd) {
        mouse_.unboundedDragActive = true;   // what the end reads, as the drag was
        gUnboundedDragEnd(*this);
        mouse_.unboundedDragActive = false;
    }
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    wheelHandled_ = false;
    DispatchMouse(e, "onMouseWheel", MouseKind::kWheel, wheel.deltaX * wheelFactor_, wheel.deltaY * wheelFactor_);
    if (!wheelHandled_) juce::Component::mouseWheelMove(e, wheel);
}

// ---- keys and focus ----

bool LuaComponent::keyPressed(const juce::KeyPress& key) {
    if (!state_) return false;
    FlagScope inside(insideEvent_);
    CallbackFrame frame(*this, true);
    lua_State* L = state_;
    const int top = lua_gettop(L);
    bool used = false;
    if (PushCallback(L, "onKeyPressed")) {
        const juce::juce_wchar c = key.getTextCharacter();
        if (c != 0) lua_pushstring(L, juce::String::charToString(c).toRawUTF8());
        else lua_pushnil(L);
        const int code = key.getKeyCode();
        if (const char* name = KeyName(code)) {
            lua_pushstring(L, name);
        } else if (code >= 0 && code <= 255) {
            const char byte = char(code);
            lua_pushlstring(L, &byte, 1);
        } else {
            lua_pushnil(L);
        }
        PushModifiers(L, key.getModifiers());
        if (lua_pcall(L, 6, 1, 0) == 0) used = lua_toboolean(L, -1) != 0;
        else PrintLine(L, -1);
    }
    lua_settop(L, top);
    return used;
}

void LuaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers) {
    if (!state_) return;
    CallbackFrame frame(*this, false);
    lua_State* L = state_;
    const int top = lua_gettop(L);
    if (PushCallback(L, "onModKeyPressed")) {
        lua_pushnil(L);
        lua_pushnil(L);
        PushModifiers(L, modifiers);
        if (lua_pcall(L, 6, 1, 0) != 0) PrintLine(L, -1);
    }
    lua_settop(L, top);
}

// A callback without arguments whose results and errors nobody wants (focus changes).
void LuaComponent::CallQuietly(const char* name) {
    if (!state_) return;
    CallbackFrame frame(*this, true);
    const int top = lua_gettop(state_);
    if (PushCallback(state_, name)) lua_pcall(state_, 0, 0, 0);
    lua_settop(state_, top);
}

void LuaComponent::focusGained(FocusChangeType) { CallQuietly("onFocusGained"); }

void LuaComponent::focusLost(FocusChangeType) { CallQuietly("onFocusLost"); }

}  // namespace kiv
