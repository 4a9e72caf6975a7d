// The plug-in kernel: the part of one plug-in instance that does not depend on the plug-in
// format. It owns the engine, the synth controller (with the instance's Lua state), the
// parameter controller with a private parameter storage, the kernel lock and the host's MIDI
// list. The format object creates it (CreatePlugInKernel), initialises it with what only the
// format knows, drives it from the host's threads and releases it.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "product_common/controller/kiv_engine_interface.h"
#include "core/midi_event_list.h"
#include "platform/kiv_gui_system.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_threads.h"
#include "product_common/params/kiv_parameter_storage.h"

class KivSynthController;
class KivMultiParameterController;

namespace kiv {
class PlugInKernel;
}

// Product factories (one set per build): a new engine, owned by the kernel that asked; a new
// product kernel with one reference.
KivDSPInterface* CreateSynthEngine();
kiv::PlugInKernel* CreatePlugInKernel();

namespace kiv {

class PlugInHostInstance;

// What the kernel needs of the GUI layer, installed by it once per process. Steps whose hook
// is missing are skipped.
struct KernelGUIHooks {
    // Tells the font and image factories the scripts' folders; does nothing after its first
    // complete run in the process. May throw with the Lua message.
    std::function<void(lua_State*)> setUpFactoryFolders;
    // First search folder of panel-definition files.
    std::function<void(const std::string&)> setDefinitionFolder;
};
void SetKernelGUIHooks(KernelGUIHooks hooks);
// The hooks installed so far.
KernelGUIHooks GetKernelGUIHooks();
// Sets only the hook that receives the panel-definition folder (the rack editor's loader).
void SetDefinitionFolderHook(std::function<void(const std::string&)> hook);

// Adds a step to the process set-up that the first instance runs once, after the module
// catalogue is registered (layers above this one register themselves this way, from a static
// object of theirs). Steps added after that set-up ran are run at once.
void AddProcessSetUpStep(void (*step)());

class PlugInKernel {
public:
    PlugInKernel();
    PlugInKernel(const PlugInKernel&) = delete;
    PlugInKernel& operator=(const PlugInKernel&) = delete;

    // Called in Initialize after the engine exists, before the synth controller is made.
    virtual void PreCreateSynthController() {}
    // Called in Initialize once the Lua state and the `host` library exist, Lua lock held.
    virtual void PostCreateSynthController() {}
    // Called at the end of SetupParameters, Lua lock held.
    virtual void PostSetupParameters() {}
    // Whether the product scripts declare MPE support; false on every failure.
    virtual bool SupportsMPE();
    virtual ~PlugInKernel();

    // Before Initialize only: where the support script is looked for instead of the build's path.
    void SetSupportScriptPath(const std::string& path) { supportScriptPath_ = path; }

    // hostLibrary: the rows of the `host` library (null: none); hostInstance: the format object,
    // kept in the Lua registry as "HostInstance"; hostText: lines of Lua naming the host and the
    // format; hostStorage: the format object's host-visible storage (borrowed; may be null).
    void Initialize(const luaL_Reg* hostLibrary, PlugInHostInstance* hostInstance, const std::string& hostText,
                    MultiParameterStorage* hostStorage);
    void SetupParameters();

    // Audio thread: one slice of at most 512 frames (inputs may be null when inputCount is 0;
    // timeInfo may be null). Returns the synth controller's result.
    int Process(float* const* inputs, float* const* outputs, size_t frames, size_t inputCount, size_t outputCount,
                const KivTimeInfo* timeInfo, bool realtime);
    // Audio thread, before the slices of one host block of `frames`: MIDI at or past the block's
    // end plays at its last frame, so no event waits for a later block.
    void BeginHostBlock(size_t frames);
    // The thread that delivers the host's MIDI. An offset is kept in 24 bits: one beyond them is
    // taken as the largest, which BeginHostBlock then brings to its block's last frame.
    void AddMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t sampleOffset);
    size_t GetLatency();

    // Drops one reference; the last one destroys the kernel. Only the format object holds one.
    void Release();

    KivDSPInterface* GetEngine() const { return engine_.get(); }
    KivSynthController* GetSynthController() const { return synthController_.get(); }
    KivMultiParameterController* GetParameterController() const { return parameterController_.get(); }
    lua_State* GetLuaState() const { return luaState_; }
    Lock GetLuaLock() const { return luaLock_; }
    const std::string& GetSupportScriptPath() const { return supportScriptPath_; }
    const std::string& GetPrelude() const { return prelude_; }
    MultiParameterStoragePrivate& GetPrivateStorage() { return privateStorage_; }

protected:
    // The engine of this instance: CreateSynthEngine (another engine in tests).
    virtual KivDSPInterface* CreateEngine() { return CreateSynthEngine(); }

    // Members go in the reverse order of these lines: the engine first, then the parameter
    // controller, then the synth controller with the Lua state they both used, and the GUI
    // library is let go last.
    KivGUISystemUser guiLibrary_;
    OwnedLock kernelLock_;
    std::atomic<int32_t> referenceCount_{1};
    MidiEventList midi_{MidiEventList::kHostBurstEvents};   // filled on the audio thread: never grows
    std::string supportScriptPath_;
    std::string prelude_;
    MultiParameterStorage* hostStorage_ = nullptr;  // borrowed from the format object
    MultiParameterStoragePrivate privateStorage_;
    std::unique_ptr<KivSynthController> synthController_;
    lua_State* luaState_ = nullptr;  // the synth controller's
    Lock luaLock_ = nullptr;         // the synth controller's
    std::unique_ptr<KivMultiParameterController> parameterController_;
    std::unique_ptr<KivDSPInterface> engine_;
};

}  // namespace kiv

// The product's kernel: once the scripts run it sets up the panel-definition folder, the
// engine's Lua classes.
class QuorvelanderPlugInKernel : public kiv::PlugInKernel {
public:
    QuorvelanderPlugInKernel() = default;
    void PostCreateSynthController() override;
};
