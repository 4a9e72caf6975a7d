// The proxy library's entry point, under its two names (older hosts look for "main"). Hosts call
// it for every new plug-in instance; the engine's own VSTPluginMain makes the instance, so the
// host talks to the engine directly.
//
// When the host unloads the proxy (dlclose), the proxy gives its reference to the engine back; the
// host has closed the engine's instances by then. The engine libraries are linked to stay mapped
// (product_common/vst2/CMakeLists.txt says why), so a proxy loaded again in the same process runs
// the engine already loaded, and an update runs once the host starts again; an engine that can be
// unloaded goes with the proxy. When the process ends, nothing is freed: instances may still be
// open, and the system takes it all.
#include <cstdlib>

#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"
#include "platform/kiv_entry_guard.h"

namespace {

// Made while the proxy loads (its texts only: the engine is loaded at the first call); its static
// destruction frees only those texts.
kiv::Vst2ProxyEngine gEngine;

// Whether the exit handlers registered by this library have run: only a process's exit runs them
// before the library's destructor functions. Trivially destructible, so it is readable to the end.
bool gExitHandlersRan = false;

void NoteExitHandlersRan() { gExitHandlersRan = true; }

// glibc runs a destructor function (ReleaseEngineOnUnload, in the library's .fini_array) at both
// ends of the library's life, with the handlers it registered through atexit (atexit from a shared
// object registers with __cxa_atexit for that object) in a different order:
// - exit() runs every registered handler first, the last registered first; the dynamic loader's
//   _dl_fini, registered before any library was loaded, comes last and runs the .fini_array of
//   the libraries still loaded. So NoteExitHandlersRan has run when ReleaseEngineOnUnload runs.
// - dlclose() runs the library's .fini_array from its last entry to its first. The first is
//   crtbegin's __do_global_dtors_aux (crtbegin is linked ahead of our objects), which calls
//   __cxa_finalize for this library: only then do its atexit handlers and static destructors run.
//   So NoteExitHandlersRan has not run when ReleaseEngineOnUnload runs, and gEngine still lives.
// The engine library freed from here is unloaded by the dlclose in progress (glibc defers a
// dlclose made by a destructor to the one that runs it).
__attribute__((constructor)) void WatchForExit() { std::atexit(&NoteExitHandlersRan); }

// A library whose static set-up failed never loaded the engine, and gEngine may not be made.
__attribute__((destructor)) void ReleaseEngineOnUnload() {
    if (!gExitHandlersRan && !kiv::StaticSetUpFailed()) gEngine.Unload();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) try {
    if (kiv::RefuseForFailedStaticSetUp("VSTPluginMain")) return nullptr;
    VstPluginMainProc entry = gEngine.Entry();
    return entry ? entry(host) : nullptr;
} catch (...) {
    return kiv::RefuseEntry("VSTPluginMain", static_cast<AEffect*>(nullptr));
}

// A C++ function cannot be called main: the symbol is named by an assembler label.
extern "C" __attribute__((visibility("default"))) AEffect* kivProxyMainEntry(audioMasterCallback host) __asm__("main");
AEffect* kivProxyMainEntry(audioMasterCallback host) { return VSTPluginMain(host); }
