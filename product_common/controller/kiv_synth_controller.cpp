// Construction, the instance's Lua state and initialisation, and requests passed on to the
// engine. The controller's other parts have files of their own, kiv_synth_controller_*.cpp:
// worker (the idle pass), parameters (the push), process (the audio thread), state (save and
// restore), hand_over (who holds the engine; resume, suspend, close) and monitor (slots,
// meters, MIDI links, input volume).
#include "product_common/controller/kiv_synth_controller.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "gui/kiv_gui_thread.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_entry_guard.h"
#include "product_common/controller/kiv_midi_link_map.h"
#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/lua_libs/kiv_synth_lua.h"
#include "product_common/params/kiv_multi_parameter_controller.h"
#include "product_common/params/kiv_multi_parameter_controller_lua.h"

using kiv::ScopedLock;

KivSynthController::KivSynthController(const char* supportScriptPath, const char* prelude)
    : held_(kHeldEvents) {
    lastProcessTime_.store(kiv::GetTimeInSeconds());
    // Filled on the audio thread: a full list drops rather than grows there.
    held_.SetGrowable(false);
    supportScriptPath_ = supportScriptPath ? supportScriptPath : "";
    prelude_ = prelude ? prelude : "";
    automaticMonitor_.store(true);
    startupTime_ = kiv::GetTimeInSeconds();
    for (size_t i = 0; i < kMonitorSlots; ++i) slots_[i].store(i <= kSlotProgram ? -1.0f : 0.0f);
    slots_[kSlotTempo].store(120.0f);
    slots_[kSlotVelocity].store(64.0f);
    slots_[kSlotReleaseVelocity].store(64.0f);
    for (auto& channel : controllerMemory_)
        for (auto& c : channel) c.store(0);
    for (auto& b : pitchBendMemory_) b.store(0);
    // Stopped until the first resume: the scripts may use the engine directly.
    safeContextCount_.fetch_add(1);
}

KivSynthController::~KivSynthController() {
    // The worker must end while every member is still there; the members then go in the
    // reverse order of their declaration.
    StopWorker();
    // A destructor throws nothing: memory that runs out here costs the last notices only.
    kiv::GuardEntryVoid("the synth controller's end", [this] { audioNotices_.PrintOnMessageThread(); });
    // The scripts may keep components (a viewport and its contents) until the state closes.
    // Collected on another thread, they would be deleted later on the message thread and call
    // into the closed state and the freed lock as they go; closed on the message thread, they
    // are deleted at once, while both are still there. The call was made ready with the
    // controller: asking the message thread allocates nothing. Without a message thread, the
    // state closes here.
    if (!closeLuaState_.Run()) luaState_.Close();
}

void KivSynthController::CloseLuaStateOf(void* controller) {
    static_cast<KivSynthController*>(controller)->luaState_.Close();
}

// ---- Lua state and initialisation ---------------------------------------------------------

lua_State* KivSynthController::GetLuaState() {
    if (lua_State* L = luaState_.Get()) return L;
    ScopedLock lua(luaLock_.Get());
    if (lua_State* L = luaState_.Get()) return L;
    lua_State* L = NewLuaState(this);
    if (!L) return nullptr;
    LuaSetLock(L, luaLock_.Get());
    const bool hadMemory = LoadLuaSupportScript(L, supportScriptPath_.c_str(), prelude_.c_str());
    luaState_.Set(L);
    // Scripts cut short for want of memory are no broken install to play silence over: the
    // instance being made is refused, as any other failed allocation in its making refuses it.
    if (!hadMemory) throw std::bad_alloc();
    kiv::RegisterSynthLuaLibrary(L);
    RequireControllerScript(L);
    return L;
}

void KivSynthController::RequireControllerScript(lua_State* L) {
    const int top = lua_gettop(L);
    // Called as a function rather than run as a chunk, whose name would lead the message.
    lua_getglobal(L, "require");
    lua_pushliteral(L, "synth_controller");
    if (lua_pcall(L, 1, 0, 0) != 0) {
        const std::string why = kiv::lua::ErrorText(L, -1);
        const std::string support = LuaSupportScriptThatRan(L);
        // The support script's own failure, when it had one, was recorded first: it is the cause.
        SetLuaScriptsError(L, support.empty() ? why : why + "\n(after the support script " + support + ")");
    }
    lua_settop(L, top);
    const std::string reason = LuaScriptsError(L);
    if (reason.empty()) return;
    scriptsCannotRun_.store(true);
    // Said once, as the first state that meets it is made: the host calls on, each call finds the
    // same, and every instance (a format adapter makes one to describe the plug-in) meets it too.
    static std::mutex saidLock;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> guard(saidLock);
        if (!said.insert(reason).second) return;
    }
    std::fprintf(stderr,
                 "The synth's scripts cannot run: it plays silence and keeps the patch the host sets as it is, "
                 "to hand it back unchanged. %s\n",
                 reason.c_str());
}

bool KivSynthController::CallCallback(const char* name) {
    lua_State* L = luaState_.Get();
    if (!L) return false;
    const int top = lua_gettop(L);
    const bool ok = LuaCallFunction(L, name, "callbacks", 0);
    lua_settop(L, top);
    return ok;
}

void KivSynthController::Initialize(KivDSPInterface* engine, KivParameterControllerInterface* controller,
                                    KivGUICommunicationInterface* gui) {
    lua_State* L = GetLuaState();
    ScopedLock lua(luaLock_.Get());
    engine_ = engine;
    gui_ = gui;
    controller_ = controller;
    if (!engine_) return;
    engine_->DoSpecialRequest(kSpecialRequestAdoptParameterController, controller, nullptr);
    engine_->DoSpecialRequest(kSpecialRequestWatchLeaveRequest, &leaveSlice_, nullptr);
    extension_ = dynamic_cast<SetParametersExtension*>(engine_);

    hostCount_ = engine_->GetNumHostParameters();
    parameterCount_ = engine_->GetNumParameters();
    lastValues_.reset(new (std::nothrow) std::atomic<float>[parameterCount_ ? parameterCount_ : 1]);
    changed_.reset(new (std::nothrow) std::atomic<uint8_t>[parameterCount_ ? parameterCount_ : 1]);
    if (!lastValues_ || !changed_) parameterCount_ = 0;
    for (size_t i = 0; i < parameterCount_; ++i) {
        lastValues_[i].store(0.0f);
        changed_[i].store(0);
    }
    outputFloatCount_ = engine_->GetNumOutputFloats();
    outputFloats_.reset(new (std::nothrow) std::atomic<float>[outputFloatCount_ ? outputFloatCount_ : 1]);
    outputFloatChanged_.reset(new (std::nothrow) std::atomic<uint8_t>[outputFloatCount_ ? outputFloatCount_ : 1]);
    if (!outputFloats_ || !outputFloatChanged_) outputFloatCount_ = 0;
    for (size_t i = 0; i < outputFloatCount_; ++i) {
        outputFloats_[i].store(0.0f);
        outputFloatChanged_[i].store(0);
    }

    engineRate_ = samplingRate_.load();
    engine_->Initialize(engineRate_);

    if (L) {
        lua_pushstring(L, "KivDSPInterfaceInstance");
        lua_pushlightuserdata(L, engine_);
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, "KivParameterControllerInterfaceInstance");
        lua_pushlightuserdata(L, controller_);
        lua_rawset(L, LUA_REGISTRYINDEX);
        if (gui_) {
            lua_pushstring(L, "KivGUICommunicationInterfaceInstance");
            lua_pushlightuserdata(L, gui_);
            lua_rawset(L, LUA_REGISTRYINDEX);
            kiv::OpenGUIMessageChannel(L, luaLock_.Get(), gui_);
        }
    }

    multiController_ = dynamic_cast<KivMultiParameterController*>(controller_);
    if (multiController_) {
        if (L) RegisterMultiParameterControllerLibrary(L, multiController_);
        hasPrivateStorage_ = multiController_->GetSecondStorage() != nullptr;
    }
    handledCount_ = controller_ ? (hasPrivateStorage_ ? parameterCount_ : std::min(hostCount_, parameterCount_)) : 0;

    pushSteady_ = false;
    {
        ScopedAutomationSuppression quiet(controller_);
        for (size_t i = 0; i < parameterCount_; ++i) {
            const float v = engine_->GetParameter(i);
            if (i < handledCount_) controller_->SetParameter(i, v);
            lastValues_[i].store(v);
            changed_[i].store(0);
        }
    }
    CallCallback("initialize");
    StopWorker();   // a second Initialize replaces the worker rather than adding one
    stopWorker_.store(0);
    worker_.Start(&KivSynthController::WorkerMain, this);
}

intptr_t KivSynthController::DoSpecialRequest(int code, void* first, void* second) {
    if (!engine_) return 0;
    try {
        return engine_->DoSpecialRequest(code, first, second);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in KivSynthController - DoSpecialRequest: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception in KivSynthController - DoSpecialRequest.\n");
    }
    return 0;
}
