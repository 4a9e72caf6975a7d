// The effect engine behind the VST2 proxy: found through the registry value "VST64Folder", loaded
// through the user's private copy at the first VSTPluginMain call (never while the dynamic loader
// runs the proxy's initialisers), and given back when the host unloads the proxy. An engine that
// can be unloaded goes then, so that the proxy loaded again runs the installed engine as it is
// then; the real engines stay mapped, and the proxy loaded again runs the one already loaded. At
// the process's exit nothing is freed.
#pragma once

#include <atomic>
#include <mutex>

#include "adapters/common/kiv_engine_library_copy.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {

/** Registry key and value that name the folder of the installed effect engine. */
inline constexpr char kProxyRegistryPath[] = "HKLM\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5";
/** Value of kProxyRegistryPath holding the folder. */
inline constexpr char kProxyRegistryValue[] = "VST64Folder";
/** The proxy's name in what it reports. */
inline constexpr char kProxyLibraryName[] = "quorvelander_zo5_effect_vst_proxy";
/** The installed effect engine's file name. */
inline constexpr char kProxyEngineFileName[] = "Quorvelander DT-5 Effect Shared.bin";

class Vst2ProxyEngine {
public:
    Vst2ProxyEngine() = default;
    Vst2ProxyEngine(const Vst2ProxyEngine&) = delete;
    Vst2ProxyEngine& operator=(const Vst2ProxyEngine&) = delete;

    /** The engine's VSTPluginMain, loading the engine first when it is not loaded; null when the
     *  registry names no folder, the engine does not load or lacks the entry point (each says why
     *  on standard error; the next call tries again). Any thread; a first load in progress makes
     *  others wait for it. */
    VstPluginMainProc Entry();
    /** Gives the reference to the engine library back (every instance of it must be closed) and
     *  deletes what is left of its copy; the next Entry loads again (an engine linked to stay
     *  mapped comes back as it was). For the host's unload of the proxy, never at exit. */
    void Unload();
    /** The library behind Entry, for tests. */
    const EngineLibraryCopy& Library() const { return library_; }

private:
    VstPluginMainProc Load();

    std::mutex loadMutex_;
    EngineLibraryCopy library_{kProxyEngineFileName};
    std::atomic<VstPluginMainProc> entry_{nullptr};
};

}  // namespace kiv
