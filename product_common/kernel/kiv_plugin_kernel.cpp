/*
 * Brings one plug-in instance up and runs it from the host's calls. Initialize performs the
 * process-wide set-up, then creates the engine and the synth controller with its Lua state;
 * SetupParameters must follow, because it wires those two to the parameter storages and does
 * nothing without them. While playing, AddMidiEvent fills midi_, BeginHostBlock pulls late events
 * into the block, and Process hands the list to the synth controller and consumes it, all three
 * under kernelLock_. Lua work goes under luaLock_, and the process-wide hooks and set-up steps
 * have mutexes of their own.
 */
#include "product_common/kernel/kiv_plugin_kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/kiv_dsp_requests.h"
#include "core/synth.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "lua/quorvelander_lua_bindings.h"
#include "modules/catalogue.h"
#include "platform/kiv_gui_system.h"
#include "product_common/controller/kiv_synth_controller.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/lua_modules/kiv_lua_platform_modules.h"
#include "product_common/params/kiv_multi_parameter_controller.h"

namespace kiv {

namespace {

std::mutex gHooksMutex;
KernelGUIHooks gHooks;

// Returns a copy taken under the mutex, so callers run the hooks without holding it and a hook may
// install other hooks without deadlocking.
KernelGUIHooks Hooks() {
    std::lock_guard<std::mutex> guard(gHooksMutex);
    return gHooks;
}

struct SetUpSteps {
    std::mutex mutex;
    std::vector<void (*)()> steps;
    size_t done = 0;   // the steps that ran whole, from the first
    bool ran = false;
};
// A function-local static is built at first use, so a static object in another source file can add
// its step before this file's own globals are initialised.
SetUpSteps& TheSetUpSteps() {
    static SetUpSteps steps;
    return steps;
}

// Everything a first instance needs of the process: the module catalogue, the platform Lua
// modules, the engines' Lua hand-over and the steps of the layers above. A failed allocation
// refuses the instance that met it, and the next instance goes on from where it stopped: the
// catalogue from its first row not registered, the steps from the first that did not run whole
// (each leaves nothing of itself when it fails); the rest only sets process-wide hooks again.
void SetUpProcessOnce() {
    static std::once_flag once;
    // An exception that leaves the lambda leaves the flag unset, so the next instance enters
    // again; instances created at the same moment wait here until the set-up is complete.
    std::call_once(once, [] {
        Quorvelander::RegisterModuleCatalogue();
        {
            SetUpSteps& s = TheSetUpSteps();
            std::lock_guard<std::mutex> guard(s.mutex);
            // The counter moves only after a step returns: if the second of three steps throws,
            // done stays 1 and the next attempt starts at steps[1]. The mutex is held meanwhile,
            // so a step must not call AddProcessSetUpStep.
            for (; s.done < s.steps.size(); ++s.done) s.steps[s.done]();
            s.ran = true;
        }
        lua::InstallPlatformLuaModules();
        Quorvelander::InstallEngineLuaHandOver();
        // The engine keeps its own controller over the host-visible storage, one that tells the host.
        Quorvelander::Synth::SetControllerFactory(
            [](KivParameterControllerInterface* given) -> KivParameterControllerInterface* {
                auto* multi = dynamic_cast<KivMultiParameterController*>(given);
                return multi ? new KivMultiParameterController(multi->GetFirstStorage(), true) : nullptr;
            });
    });
}

// Runs as a Lua C function under LuaProtectedCall because luaL_register can raise a Lua error, for
// example on a name conflict. The rows arrive as light userdata in argument 1.
int RegisterHostLibrary(lua_State* L) {
    const auto* rows = static_cast<const luaL_Reg*>(lua_touserdata(L, 1));
    luaL_register(L, "host", rows);
    return 0;
}

}  // namespace

void SetKernelGUIHooks(KernelGUIHooks hooks) {
    std::lock_guard<std::mutex> guard(gHooksMutex);
    gHooks = std::move(hooks);
}

KernelGUIHooks GetKernelGUIHooks() { return Hooks(); }

// Leaves setUpFactoryFolders as it is. SetKernelGUIHooks replaces both hooks, so a call to it
// after this one overwrites the folder hook too.
void SetDefinitionFolderHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(gHooksMutex);
    gHooks.setDefinitionFolder = std::move(hook);
}

void AddProcessSetUpStep(void (*step)()) {
    SetUpSteps& s = TheSetUpSteps();
    std::unique_lock<std::mutex> guard(s.mutex);
    // Testing ran and appending happen under one lock, so a step is either seen by the set-up loop
    // or run right here, and none falls between the two.
    if (!s.ran) {
        s.steps.push_back(step);
        return;
    }
    guard.unlock();
    step();
}

PlugInKernel::PlugInKernel() : supportScriptPath_(CurrentProductDescriptor().supportScriptPath) {
    midi_.SetGrowable(false);
}

PlugInKernel::~PlugInKernel() {
    // Members are destroyed after this body, so the engine and the parameter controller still
    // exist when the synth controller gets this notice.
    if (synthController_) synthController_->InstanceWillClose();
}

void PlugInKernel::Release() {
    // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and
    // deletes.
    if (referenceCount_.fetch_sub(1) == 1) delete this;
}

void PlugInKernel::Initialize(const luaL_Reg* hostLibrary, PlugInHostInstance* hostInstance,
                              const std::string& hostText, MultiParameterStorage* hostStorage) {
    SetUpProcessOnce();
    hostStorage_ = hostStorage;
    engine_.reset(CreateEngine());
    PreCreateSynthController();
    prelude_ = std::string(CurrentProductDescriptor().prelude) + "\n" + hostText;
    synthController_ = std::make_unique<KivSynthController>(supportScriptPath_.c_str(), prelude_.c_str());
    luaLock_ = synthController_->GetLuaLock();
    ScopedLock lua(luaLock_);
    luaState_ = synthController_->GetLuaState();
    // Without a Lua state the engine and controller remain, so SetupParameters can still wire
    // them, but PostCreateSynthController is skipped and SupportsMPE answers false.
    if (!luaState_) return;
    engine_->DoSpecialRequest(kSpecialRequestAdoptLuaState, luaState_, nullptr);
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    // The functions of the host library find the format object through this registry entry. It is
    // a bare pointer that Lua does not own, so the object must outlive the scripts' use of it.
    lua_pushstring(L, "HostInstance");
    lua_pushlightuserdata(L, hostInstance);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (hostLibrary) {
        lua_pushcfunction(L, RegisterHostLibrary);
        lua_pushlightuserdata(L, const_cast<luaL_Reg*>(hostLibrary));
        LuaProtectedCall(L, 1, 0);
    }
    lua_settop(L, top);
    PostCreateSynthController();
}

void PlugInKernel::SetupParameters() {
    if (!engine_ || !synthController_) return;
    ScopedLock lua(luaLock_);
    const size_t visible = engine_->GetNumHostParameters();
    if (hostStorage_) hostStorage_->Resize(visible);
    const size_t total = engine_->GetNumParameters();
    if (total <= visible) {
        parameterController_ = std::make_unique<KivMultiParameterController>(hostStorage_, false);
    } else {
        // The private storage takes what the host does not see: with 100 parameters of which 80
        // are visible, it gets 20.
        privateStorage_.Resize(total - visible);
        parameterController_ = std::make_unique<KivMultiParameterController>(hostStorage_, &privateStorage_, false);
    }
    synthController_->Initialize(engine_.get(), parameterController_.get(), nullptr);
    PostSetupParameters();
}

int PlugInKernel::Process(float* const* inputs, float* const* outputs, size_t frames, size_t inputCount,
                          size_t outputCount, const KivTimeInfo* timeInfo, bool realtime) {
    ScopedLock guard(kernelLock_.Get());
    int result = 0;
    if (synthController_)
        result = synthController_->Process(&midi_, 0, inputs, outputs, frames, realtime, inputCount, outputCount,
                                           timeInfo);
    // Consumed under the same lock as the rendering, so no event can be added between the two.
    // This also happens without a synth controller, which keeps old events from filling the
    // fixed-size list.
    midi_.ConsumeBlock(frames, 0xFFFFFFFFu);
    return result;
}

void PlugInKernel::BeginHostBlock(size_t frames) {
    // With zero frames, frames - 1 below would wrap to the largest size_t and limit nothing.
    if (frames == 0) return;
    ScopedLock guard(kernelLock_.Get());
    // A block of 512 frames gives the limit 511, so an event at offset 600 plays at 511.
    midi_.LimitOffsets(uint32_t(std::min<size_t>(frames - 1, UINT32_MAX)));
}

void PlugInKernel::AddMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t sampleOffset) {
    ScopedLock guard(kernelLock_.Get());
    constexpr uint32_t kLastOffset = 0xFFFFFFu;
    midi_.Add(std::min(sampleOffset, kLastOffset), status, data1, data2, 0, 0.0f);
}

size_t PlugInKernel::GetLatency() { return engine_ ? engine_->GetLatency() : 0; }

bool PlugInKernel::SupportsMPE() {
    if (!luaState_ || !luaLock_) return false;
    const LuaChunkResult r = LuaRunChunkLocked(LockedLuaState{luaState_, luaLock_},
                                               "return (require 'app_info').supportsMPE");
    return !r.failed && !r.values.empty() && r.values[0].kind == 1 && r.values[0].flag;
}

}  // namespace kiv

// ---- the product ---------------------------------------------------------------------------

void QuorvelanderPlugInKernel::PostCreateSynthController() {
    lua_State* L = luaState_;
    if (!L) {
        std::fputs("QuorvelanderPlugInKernel::PostCreateSynthController error: got a NULL Lua state.\n", stderr);
        return;
    }
    const kiv::KernelGUIHooks hooks = kiv::Hooks();
    if (hooks.setUpFactoryFolders) hooks.setUpFactoryFolders(L);

    const int top = lua_gettop(L);
    bool found = false;
    LuaPushGlobalByPath(L, "callbacks.getDataPath");
    if (lua_isfunction(L, -1)) {
        lua_pushliteral(L, "Modules");
        std::string error;
        // One argument and two results are asked for, so the folder lies at -2 and the second
        // result at -1.
        if (!kiv::lua::PCallWithTraceback(L, 1, 2, &error)) {
            // The stack is restored before throwing, because the exception skips the lua_settop
            // further down.
            lua_settop(L, top);
            throw std::runtime_error(error);
        }
        if (lua_type(L, -2) == LUA_TSTRING) {
            found = true;
            // Copied while the value is still on the stack; once lua_settop drops it, Lua may
            // collect the string.
            const std::string folder = lua_tostring(L, -2);
            if (hooks.setDefinitionFolder) hooks.setDefinitionFolder(folder);
        }
    }
    lua_settop(L, top);
    // Scripts that cannot run name no folder: their reason was said already, and is the cause.
    if (!found && LuaScriptsError(L).empty())
        std::fputs("QuorvelanderPlugInKernel::PostCreateSynthController: no Modules directory found.\n", stderr);

    LuaBindLook(L);
    Quorvelander::LuaBindUndoRedo(L);
}

// ---- factories -----------------------------------------------------------------------------

// The engine takes the topology of the library's build.
KivDSPInterface* CreateSynthEngine() { return new Quorvelander::Synth(kiv::CurrentProductDescriptor().effectTopology); }

kiv::PlugInKernel* CreatePlugInKernel() { return new QuorvelanderPlugInKernel; }
