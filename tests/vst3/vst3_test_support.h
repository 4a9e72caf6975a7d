// What the VST3 tests share: the built bundles and engine libraries, and a "<Program Files>"
// folder of the test's own in which the engine libraries are installed (as links) where the
// bundles look for them. The bundles load private copies of them, made in a temporary folder of
// the test's own ($TMPDIR), so no two tests share a copy's name.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/product_install.h"
#include "tests/vst3/engine/fake_engine_log.h"

namespace vst3test {

inline const std::string kSynthBundle = QV_VST3_SYNTH_BUNDLE;
inline const std::string kEffectBundle = QV_VST3_EFFECT_BUNDLE;
inline const std::string kFakeSynthEngine = QV_FAKE_SYNTH_ENGINE;
inline const std::string kFakeEffectEngine = QV_FAKE_EFFECT_ENGINE;
inline const std::string kSynthEngine = QV_SYNTH_LIBRARY;
inline const std::string kEffectEngine = QV_EFFECT_LIBRARY;

/** A temporary "<Program Files>" with the two engine libraries installed under their shared
 *  names, named by $PROGRAMFILES while the object lives. With `withData`, each engine's data
 *  folder (beside the built library) is linked beside its installed name too, and the synth's
 *  data into the product folder as the installed support files. $TMPDIR names a folder inside. */
class ScopedProgramFiles {
public:
    ScopedProgramFiles(const std::string& synthEngine, const std::string& effectEngine, bool withData = false)
        : ScopedProgramFiles(synthEngine, effectEngine, withData, std::nullopt) {}
    /** The engines installed with the synth's data as the installed support files, with `fault`;
     *  nothing beside the installed engines. */
    ScopedProgramFiles(const std::string& synthEngine, const std::string& effectEngine, testsupport::InstallFault fault)
        : ScopedProgramFiles(synthEngine, effectEngine, false, fault) {}
    ~ScopedProgramFiles() {
        if (hadSaved_)
            setenv("PROGRAMFILES", saved_.c_str(), 1);
        else
            unsetenv("PROGRAMFILES");
        if (hadSavedTemporary_)
            setenv("TMPDIR", savedTemporary_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScopedProgramFiles(const ScopedProgramFiles&) = delete;
    ScopedProgramFiles& operator=(const ScopedProgramFiles&) = delete;
    /** The folder named by $PROGRAMFILES. */
    const std::string& Root() const { return root_; }

private:
    ScopedProgramFiles(const std::string& synthEngine, const std::string& effectEngine, bool withData,
                       std::optional<testsupport::InstallFault> fault) {
        char pattern[] = "/tmp/qv-vst3-programs-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
        namespace fs = std::filesystem;
        const fs::path bin = fs::path(root_) / "Velkor Audio Works" / "Quorvelander DT-5" / "bin64";
        fs::create_directories(bin);
        Install(synthEngine, bin / "Quorvelander DT-5 Synth Shared.bin", withData);
        Install(effectEngine, bin / "Quorvelander DT-5 Effect Shared.bin", withData);
        if (withData) InstallData(synthEngine, bin.parent_path());
        if (fault) {
            const fs::path library(synthEngine);
            testsupport::WriteProductData(library.parent_path() / (library.stem().string() + " Data"),
                                          bin.parent_path(), *fault);
        }
        const fs::path temporary = fs::path(root_) / "tmp";
        fs::create_directory(temporary);
        if (const char* old = getenv("PROGRAMFILES")) saved_ = old, hadSaved_ = true;
        if (const char* old = getenv("TMPDIR")) savedTemporary_ = old, hadSavedTemporary_ = true;
        setenv("PROGRAMFILES", root_.c_str(), 1);
        setenv("TMPDIR", temporary.c_str(), 1);
    }
    static void Install(const std::string& built, const std::filesystem::path& installed, bool withData) {
        namespace fs = std::filesystem;
        fs::create_symlink(built, installed);
        if (!withData) return;
        const fs::path library(built);
        const fs::path data = library.parent_path() / (library.stem().string() + " Data");
        const fs::path installedData = installed.parent_path() / (installed.stem().string() + " Data");
        fs::create_directory_symlink(data, installedData);
    }
    /** The loaded copy has no data folder beside it: the engine then reads the installed support
     *  files of "<Program Files>/.../<product>", linked here from the built data folder. */
    static void InstallData(const std::string& built, const std::filesystem::path& product) {
        namespace fs = std::filesystem;
        const fs::path library(built);
        const fs::path data = library.parent_path() / (library.stem().string() + " Data");
        std::error_code missing;
        for (const fs::directory_entry& entry : fs::directory_iterator(data, missing))
            fs::create_symlink(entry.path(), product / entry.path().filename());
    }
    std::string root_;
    std::string saved_;
    bool hadSaved_ = false;
    std::string savedTemporary_;
    bool hadSavedTemporary_ = false;
};

/** The private copy the bundles load of `engine` (installed under its topology's shared name),
 *  in the temporary folder of the ScopedProgramFiles alive now. */
inline std::string LoadedEngineCopy(const std::string& engine) {
    const bool synth = engine == kFakeSynthEngine || engine == kSynthEngine;
    const std::string name = synth ? "Quorvelander DT-5 Synth Shared.bin" : "Quorvelander DT-5 Effect Shared.bin";
    const char* temporary = getenv("TMPDIR");
    return std::string(temporary ? temporary : "/tmp") + "/kiv-" + std::to_string(geteuid()) + "/" + name + " 64/" + name;
}

/** A handle of `engine` as the bundle loaded it (its copy, or the file itself), or null. */
inline void* LoadedEngineHandle(const std::string& engine) {
    if (void* copy = dlopen(LoadedEngineCopy(engine).c_str(), RTLD_NOW | RTLD_NOLOAD)) return copy;
    return dlopen(engine.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

/** The log of a fake engine library that the bundle has loaded; null while it is not loaded. */
inline FakeEngineLog* LoadedFakeEngineLog(const std::string& engine) {
    void* handle = LoadedEngineHandle(engine);
    if (!handle) return nullptr;
    auto log = reinterpret_cast<FakeEngineLog* (*)()>(dlsym(handle, "qvFakeEngineLog"));
    FakeEngineLog* result = log ? log() : nullptr;
    dlclose(handle);   // drops only the reference taken here
    return result;
}

/** A function the loaded fake engine exports. */
template <class Function>
Function FakeEngineFunction(const std::string& engine, const char* name) {
    void* handle = LoadedEngineHandle(engine);
    if (!handle) return nullptr;
    auto f = reinterpret_cast<Function>(dlsym(handle, name));
    dlclose(handle);
    return f;
}

}  // namespace vst3test
