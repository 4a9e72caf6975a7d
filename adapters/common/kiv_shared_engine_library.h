// The engine library of an adapter library's topology, loaded at run time: the VST3 and AAX
// adapters contain no engine of their own and drive the installed VST2 engine library as a VST2
// host. One record per adapter library; the library is loaded, through the user's private copy
// of the installed file, at the first instance and released (the copy deleted) when the adapter
// library is told it is being unloaded (its module exit). The record's static destruction (the
// process ends, or a host unloads the library without a module exit) deletes the copy too, but
// leaves the library loaded: engine instances may still run on it. When no engine can be had, the
// file and the reason go to standard error once (a host tells its user nothing but a failure).
//
// No lock: hosts create instances and unload adapter libraries on their main thread.
#pragma once

#include <string>

#include "adapters/common/kiv_engine_library_copy.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {

/** "<Program Files>": $PROGRAMFILES when set and not empty, else the install root compiled in. */
std::string AdapterProgramFilesFolder();

/** Installed engine libraries of the product: "<Program Files>/Velkor Audio Works/<product>/bin64". */
std::string EngineInstallFolder(const std::string& productName);

class SharedEngineLibrary {
public:
    /** A record for the engine file of this adapter build (nothing is loaded yet). */
    SharedEngineLibrary(std::string fileName, std::string productName);
    /** Deletes the copy (unless the module exit did already) but leaves a loaded library loaded:
     *  freeing it is the module exit's work. */
    ~SharedEngineLibrary();
    SharedEngineLibrary(const SharedEngineLibrary&) = delete;
    SharedEngineLibrary& operator=(const SharedEngineLibrary&) = delete;

    /** Makes sure the engine library is loaded; its handle, or null (then the next call tries
     *  again, and standard error names the file and why, unless it said so last time). */
    void* loadSharedEngine();
    /** A new engine instance made with the adapter's host callback; null without library or entry
     *  point (said on standard error as loadSharedEngine says it). */
    AEffect* createEngineInstance(audioMasterCallback hostCallback);
    /** Releases the library and deletes the copy; instances made from it must all be closed. Main thread. */
    void unloadSharedEngine();

    /** Full path of the installed engine file, as the install root reads now. */
    std::string InstalledPath() const;
    /** Whether the library is loaded. */
    bool IsLoaded() const { return library_.Handle() != nullptr; }
    /** The loaded file, its private folder and how the last load went. */
    const EngineLibraryCopy& Library() const { return library_; }

private:
    void ReportNoEngine(const std::string& why);

    std::string productName_;
    EngineLibraryCopy library_;
    std::string reported_;   // the reason last said, so that it is said once
};

}  // namespace kiv
