// What the loader and proxy tests share: the built libraries, and a scratch install in which
// "<Program Files>" ($PROGRAMFILES), the temporary folder ($TMPDIR) and the registry stand-in
// ($KIV_REGISTRY_FILE) are the test's own.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/vst2/kiv_vst2_abi.h"
#include "tests/support/scoped_env.h"

namespace adaptertest {

inline const std::string kEffectEngine = QV_EFFECT_LIBRARY;
inline const std::string kSynthEngine = QV_SYNTH_LIBRARY;
inline const std::string kFakeEngine = QV_LOADER_FAKE_ENGINE;
/** The fake engine as an update: its product string is "Loader Test Engine, updated". */
inline const std::string kUpdatedEngine = QV_LOADER_UPDATED_ENGINE;
/** The fake engine that needs the library kNeighbour beside it. */
inline const std::string kNeighbourEngine = QV_LOADER_NEIGHBOUR_ENGINE;
/** The library kNeighbourEngine finds only in its own folder. */
inline const std::string kNeighbour = QV_LOADER_NEIGHBOUR;
inline const std::string kProxyLibrary = QV_VST2_PROXY_LIBRARY;
inline const std::string kEffectFile = "Quorvelander DT-5 Effect Shared.bin";
inline const std::string kProduct = "Quorvelander DT-5";

/** Sets (or with null, unsets) an environment variable while it lives. */
using ScopedEnv = testsupport::ScopedEnvVar;

/** A scratch root holding "Program Files/", "tmp/" and the file "registry", named by the
 *  environment while it lives; removed afterwards. */
class ScopedInstallRoot {
public:
    ScopedInstallRoot() : root_(MakeRoot()) {
        std::filesystem::create_directories(Bin());
        std::filesystem::create_directories(root_ + "/tmp");
    }
    ~ScopedInstallRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScopedInstallRoot(const ScopedInstallRoot&) = delete;
    ScopedInstallRoot& operator=(const ScopedInstallRoot&) = delete;

    /** The scratch root. */
    const std::string& Root() const { return root_; }
    /** Where the loader looks: "<Program Files>/Velkor Audio Works/<product>/bin64". */
    std::string Bin() const { return root_ + "/Program Files/Velkor Audio Works/" + kProduct + "/bin64"; }
    /** Installs `built` as `folder`/`fileName` (a link); the folder is made when missing. */
    static void Install(const std::string& built, const std::string& folder, const std::string& fileName) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(built, folder + "/" + fileName);
    }
    /** The built engine's data folder linked in as the installed support files, which an engine
     *  loaded from its copy reads. */
    void InstallSupportFiles(const std::string& builtEngine) const {
        namespace fs = std::filesystem;
        const fs::path library(builtEngine);
        const fs::path data = library.parent_path() / (library.stem().string() + " Data");
        const fs::path product = fs::path(Bin()).parent_path();
        for (const fs::directory_entry& entry : fs::directory_iterator(data))
            fs::create_symlink(entry.path(), product / entry.path().filename());
    }
    /** The user's private temporary folder under this root. */
    std::string PrivateTemp() const { return root_ + "/tmp/kiv-" + std::to_string(geteuid()); }
    /** The private folder of one engine file. */
    std::string EngineFolder(const std::string& fileName) const { return PrivateTemp() + "/" + fileName + " 64"; }
    /** The private copy of one engine file. */
    std::string CopyPath(const std::string& fileName) const { return EngineFolder(fileName) + "/" + fileName; }
    /** The registry stand-in's file. */
    std::string RegistryFile() const { return root_ + "/registry"; }

private:
    static std::string MakeRoot() {
        char pattern[] = "/tmp/qv-adapters-XXXXXX";
        return mkdtemp(pattern) ? pattern : "";
    }
    std::string root_;
    ScopedEnv programFiles_{"PROGRAMFILES", (root_ + "/Program Files").c_str()};
    ScopedEnv temporary_{"TMPDIR", (root_ + "/tmp").c_str()};
    ScopedEnv registry_{"KIV_REGISTRY_FILE", (root_ + "/registry").c_str()};
};

/** The file a function of a loaded library was loaded from, as the dynamic loader knows it. */
inline std::string LoadedFileOf(const void* function) {
    Dl_info info{};
    return dladdr(function, &info) && info.dli_fname ? info.dli_fname : "";
}

/** Device and inode of a file (links followed); none when it is missing. */
inline std::optional<std::pair<dev_t, ino_t>> FileIdOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

/** A host callback that answers only the VST version. */
inline VstIntPtr PlainHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

/** The effect's product string. */
inline std::string ProductString(AEffect* effect) {
    char text[kVstMaxProductStrLen + 1] = {};
    effect->dispatcher(effect, effGetProductString, 0, 0, text, 0.0f);
    return text;
}

}  // namespace adaptertest
