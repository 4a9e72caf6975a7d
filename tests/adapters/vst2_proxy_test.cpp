// The VST2 proxy in a host: it loads nothing while the host loads it, finds the effect engine
// through the registry value at the first VSTPluginMain call (null while it cannot), and then
// hands out the engine's own instances, run from the user's private copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"
#include "platform/kiv_registry.h"
#include "tests/adapters/adapters_test_support.h"
#include "tests/plugin/wired_effect_patch.h"
#include "tests/support/child_process.h"
#include "tests/support/cut_library.h"
#include "tests/support/library_symbols.h"
#include "tests/support/noexec_folder.h"
#include "tests/support/process_census.h"
#include "tests/support/test_support.h"
#include "tools/vst2_host/vst2_host.h"

using namespace adaptertest;
namespace fs = std::filesystem;

namespace {

void SetEngineFolder(const std::string& folder) {
    ASSERT_TRUE(kiv::WriteRegistryValue(kiv::RegistryRoot::LocalMachine,
                                        "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5", "VST64Folder", folder));
}

constexpr double kProxyRate = 44100.0;
constexpr VstInt32 kProxyBlock = 512;

// The proxy's engine, opened at kProxyRate and kProxyBlock, takes the wired effect patch and gives
// back its input, one engine block late.
void ExpectTheWiredPatchPassesItsInput(kiv::vst2host::Vst2Host& host) {
    constexpr size_t kFrames = 8192;
    const std::string patch = plugintest::kWiredEffectPatch;
    ASSERT_GT(host.SetChunk(std::vector<std::uint8_t>(patch.begin(), patch.end())), 0);
    const VstInt32 delay = host.Effect()->initialDelay;
    ASSERT_GT(delay, 0);
    kiv::vst2host::AudioBuffer in(2, std::vector<float>(kFrames)), out;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < kFrames; ++i) in[c][i] = 0.1f * float(std::sin(0.01 * double(i) * double(c + 1)));
    ASSERT_TRUE(host.Render(in, kFrames, kProxyBlock, {}, &out)) << host.LastError();
    ASSERT_EQ(out.size(), 2u);
    // The loaded patch ramps its controls in over its first blocks.
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 2048; i < kFrames; ++i)
            ASSERT_NEAR(out[c][i], in[c][i - size_t(delay)], 1e-6) << "channel " << c << " frame " << i;
}

}  // namespace

// A host's own copies of common libraries cannot serve the proxy: it needs only the versioned C
// and C++ runtimes, and shows the host nothing but its entry point, under both its names.
TEST(Vst2Proxy, ExportsOnlyItsEntryPointAndNeedsOnlyTheVersionedRuntime) {
    EXPECT_EQ(testsupport::ExportedNames(kProxyLibrary), (std::set<std::string>{"VSTPluginMain", "main"}));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)   // their runtimes are unversioned
    const std::set<std::string> allowed = {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"};
    for (const std::string& library : testsupport::NeededLibraries(kProxyLibrary))
        EXPECT_TRUE(allowed.count(library)) << library;
    EXPECT_EQ(testsupport::UnversionedUndefinedNames(kProxyLibrary), std::vector<std::string>{});
#endif
}

TEST(Vst2Proxy, LoadsTheEngineTheRegistryNamesAtTheFirstCallThatFindsIt) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    ScopedInstallRoot::Install(kEffectEngine, engines, kEffectFile);
    install.InstallSupportFiles(kEffectEngine);

    // The dynamic loader runs the proxy's initialisers under its own lock: no engine is loaded
    // there, though the registry names it.
    SetEngineFolder(engines);
    void* proxy = dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(proxy, nullptr) << dlerror();
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(proxy, kVstPluginMainName));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(fs::exists(install.PrivateTemp())) << "loading the proxy touched the engine";

    // Each of these leaves the proxy without an engine, says why on standard error (a host shows
    // only a plug-in that failed), and the next call tries again.
    const std::string noValue = "quorvelander_zo5_effect_vst_proxy: no effect engine: the registry value \"VST64Folder\" "
                                "of \"HKLM\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5\" is missing or empty in " +
                                install.RegistryFile();
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string said;   // the start of what standard error shows
    } cases[] = {
        {"no registry file", [&] { fs::remove(install.RegistryFile()); }, noValue},
        {"no value",
         [&] {
             ASSERT_TRUE(kiv::WriteRegistryValue(kiv::RegistryRoot::LocalMachine,
                                                 "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5", "Other", engines));
         },
         noValue},
        {"empty value", [&] { SetEngineFolder(""); }, noValue},
        {"no engine in the folder", [&] { SetEngineFolder(install.Root() + "/no engine here"); },
         "quorvelander_zo5_effect_vst_proxy: no effect engine: \"" + install.Root() +
             "/no engine here/Quorvelander DT-5 Effect Shared.bin\" does not load: cannot open shared object file"},
        // An update that stopped half way: loading it would end the host with SIGBUS.
        {"engine cut short",
         [&] {
             const std::string cut = install.Root() + "/cut engine";
             fs::create_directories(cut);
             testsupport::WriteFirstBytes(kEffectEngine, cut + "/" + kEffectFile, fs::file_size(kEffectEngine) / 2);
             SetEngineFolder(cut);
         },
         "quorvelander_zo5_effect_vst_proxy: no effect engine: \"" + install.Root() + "/cut engine/" + kEffectFile +
             "\" does not load: the file is cut short: it has " + std::to_string(fs::file_size(kEffectEngine) / 2) +
             " bytes, while its "},
        // Read at the host's first call: no wait for a writer, no read without end.
        {"the registry file a FIFO",
         [&] {
             fs::remove(install.RegistryFile());
             ASSERT_EQ(::mkfifo(install.RegistryFile().c_str(), 0600), 0);
         },
         "Could not read the registry file " + install.RegistryFile() + ": not a regular file (a FIFO)\n" + noValue},
        {"the registry file a link to /dev/zero",
         [&] {
             fs::remove(install.RegistryFile());
             fs::create_symlink("/dev/zero", install.RegistryFile());
         },
         "Could not read the registry file " + install.RegistryFile() +
             ": not a regular file (a character device)\n" + noValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        testsupport::StderrCapture printed;
        EXPECT_EQ(entry(&PlainHost), nullptr);
        EXPECT_EQ(printed.Text().rfind(c.said, 0), 0u) << printed.Text();
    }

    fs::remove(install.RegistryFile());
    SetEngineFolder(engines);
    AEffect* first = entry(&PlainHost);
    ASSERT_NE(first, nullptr);
    // Older hosts call the entry point by its other name.
    auto oldEntry = reinterpret_cast<VstPluginMainProc>(dlsym(proxy, "main"));
    ASSERT_NE(oldEntry, nullptr);
    AEffect* second = oldEntry(&PlainHost);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (AEffect* effect : {first, second}) {
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(ProductString(effect), "Quorvelander DT-5 Effect");
    }
    // The engine runs from its private copy, which is gone already: nothing is left behind, not
    // even by a process that ends with the proxy loaded.
    EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(first->dispatcher)), install.CopyPath(kEffectFile));
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));

    for (AEffect* effect : {first, second}) {
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(proxy);
}

// The host unloads the proxy once it has closed the engine's instances: an engine that can be
// unloaded (the stand-ins here; the real ones stay mapped, see below) goes with it, so the proxy
// loaded again runs the installed engine as it is then, an update included. Whether
// the engine ran from its private copy or, with no private folder to be had, from the registry
// folder in place, nothing is left in the temporary folder, and nothing else is deleted.
TEST(Vst2Proxy, UnloadingTheProxyFreesAnUnloadableEngineSoTheNextLoadRunsAnUpdate) {
    struct Case {
        const char* what;
        bool privateFolder;   // else a file has the private temporary folder's name
    } cases[] = {{"copy in the private folder", true}, {"temporary folder impossible to create", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedInstallRoot install;
        const std::string engines = install.Root() + "/engines";
        const std::string installed = engines + "/" + kEffectFile;
        SetEngineFolder(engines);
        if (!c.privateFolder) std::ofstream(install.PrivateTemp()) << "not a folder";
        const std::string loaded = c.privateFolder ? install.CopyPath(kEffectFile) : installed;

        const std::pair<std::string, std::string> releases[] = {{kFakeEngine, "Loader Test Engine"},
                                                                {kUpdatedEngine, "Loader Test Engine, updated"}};
        for (const auto& [engine, product] : releases) {
            SCOPED_TRACE(product);
            fs::remove(installed);
            ScopedInstallRoot::Install(engine, engines, kEffectFile);
            void* proxy = dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(proxy, nullptr) << dlerror();
            auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(proxy, kVstPluginMainName));
            ASSERT_NE(entry, nullptr);
            AEffect* effect = entry(&PlainHost);
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(ProductString(effect), product);
            EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(effect->dispatcher)), loaded);
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

            dlclose(proxy);
            EXPECT_EQ(dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the proxy stayed loaded";
            EXPECT_EQ(dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the engine stayed loaded";
            EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
            EXPECT_EQ(FileIdOf(installed), FileIdOf(engine)) << "the installed engine was touched";
            if (!c.privateFolder) {
                EXPECT_EQ(testsupport::FileBytes(install.PrivateTemp()), "not a folder");
            }
        }
    }
}

// The real engines stay mapped (product_common/vst2/CMakeLists.txt says why): the installed
// effect engine replaced by the synth's while the proxy is unloaded, the proxy loaded again in the
// same process still runs the effect engine it loaded first, from the same mapping.
TEST(Vst2Proxy, LoadedAgainAfterTheRealEngineWasReplacedItRunsTheEngineAlreadyLoaded) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    const std::string installed = engines + "/" + kEffectFile;
    install.InstallSupportFiles(kEffectEngine);
    SetEngineFolder(engines);
    void* firstDispatcher = nullptr;
    for (const std::string& engine : {kEffectEngine, kSynthEngine}) {
        SCOPED_TRACE(engine);
        fs::remove(installed);
        ScopedInstallRoot::Install(engine, engines, kEffectFile);
        void* proxy = dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(proxy, nullptr) << dlerror();
        auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(proxy, kVstPluginMainName));
        ASSERT_NE(entry, nullptr);
        AEffect* effect = entry(&PlainHost);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(ProductString(effect), "Quorvelander DT-5 Effect");
        EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(effect->dispatcher)), install.CopyPath(kEffectFile));
        if (!firstDispatcher) firstDispatcher = reinterpret_cast<void*>(effect->dispatcher);
        EXPECT_EQ(reinterpret_cast<void*>(effect->dispatcher), firstDispatcher) << "another copy of the engine runs";
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

        dlclose(proxy);
        EXPECT_EQ(dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the proxy stayed loaded";
        EXPECT_FALSE(testsupport::MappingsOfFile(install.CopyPath(kEffectFile)).empty()) << "the engine was unmapped";
        EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
    }
}

// A host that ends with the proxy loaded and an engine instance open frees nothing on the way
// out (the instance may still run): the process ends as it should, with nothing left behind.
TEST(Vst2Proxy, AHostThatExitsWithTheProxyLoadedEndsCleanly) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    ScopedInstallRoot::Install(kFakeEngine, engines, kEffectFile);
    SetEngineFolder(engines);
    const testsupport::ChildEnd end = testsupport::RunInChild([&] {
        void* proxy = dlopen(kProxyLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = proxy ? reinterpret_cast<VstPluginMainProc>(dlsym(proxy, kVstPluginMainName)) : nullptr;
        static AEffect* open = nullptr;   // held where the leak checker sees it
        open = entry ? entry(&PlainHost) : nullptr;
        std::exit(open ? 0 : 3);
    });
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal;
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
    EXPECT_TRUE(fs::exists(engines + "/" + kEffectFile));
}

TEST(Vst2Proxy, AnEngineWithoutTheEntryPointIsLetGo) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    // A shared object that loads but has no VSTPluginMain: the math library this test runs with.
    const std::string libm = LoadedFileOf(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)));
    ASSERT_FALSE(libm.empty());
    ScopedInstallRoot::Install(libm, engines, kEffectFile);
    SetEngineFolder(engines);
    kiv::Vst2ProxyEngine engine;
    testsupport::StderrCapture printed;
    EXPECT_EQ(engine.Entry(), nullptr);
    EXPECT_NE(printed.Text().find("Quorvelander DT-5 Effect Shared.bin\" has no VSTPluginMain"), std::string::npos)
        << printed.Text();
    EXPECT_EQ(engine.Library().Handle(), nullptr);
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
}

// A temporary folder mounted noexec takes the copy but maps no code from it: the proxy loads the
// installed engine from the registry folder in place, deletes the copy, says so once, and a host
// gets an instance that passes its input.
TEST(Vst2Proxy, WithATemporaryFolderThatRunsNoCodeTheEngineInTheRegistryFolderServes) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    ScopedInstallRoot::Install(kEffectEngine, engines, kEffectFile);
    install.InstallSupportFiles(kEffectEngine);
    SetEngineFolder(engines);
    // A proxy file of its own, so that no proxy this process loaded before (with its engine) is
    // handed out again.
    const std::string proxy = install.Root() + "/host/" + fs::path(kProxyLibrary).filename().string();
    fs::create_directories(fs::path(proxy).parent_path());
    fs::copy_file(kProxyLibrary, proxy);

    const testsupport::NoexecRun run = testsupport::RunOverNoexecFolder(install.Root() + "/tmp", [&] {
        kiv::vst2host::Vst2Host host;
        testsupport::StderrCapture printed;
        ASSERT_TRUE(host.Load(proxy)) << host.LastError();
        ASSERT_TRUE(host.Open(kProxyRate, kProxyBlock)) << host.LastError();
        const std::string said = printed.Text();
        const std::string installed = engines + "/" + kEffectFile;
        EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(host.Effect()->dispatcher)), installed);
        EXPECT_EQ(FileIdOf(installed), FileIdOf(kEffectEngine));
        EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile))) << "the copy that does not load was left";
        // Said once, after the installed engine loaded (whose debug build prints a banner line of
        // its framework first).
        const size_t at = said.find(kEffectFile + ": the private copy \"" + install.CopyPath(kEffectFile) + "\" does not load (");
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_TRUE(at == 0 || said[at - 1] == '\n') << said;
        EXPECT_NE(said.find("; loading the installed file \"" + installed + "\" in place\n", at), std::string::npos) << said;
        const std::string message = kEffectFile + ": the private copy \"";
        EXPECT_EQ(said.find(message, said.find(message) + 1), std::string::npos) << said;

        ExpectTheWiredPatchPassesItsInput(host);
        host.Close();
    });
    if (run == testsupport::NoexecRun::Unavailable) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(run, testsupport::NoexecRun::Passed) << "the child process says why above";
}

// An install made with scripts/install.sh --build-dir lies where the installer put it, not under
// the install root compiled into that build, and a host started without $PROGRAMFILES looks for
// no install root. The proxy's engine runs from its private copy, with nothing beside it: the
// installer's record of the engine folder leads it to the data folder beside the installed file.
TEST(Vst2Proxy, WithoutProgramFilesTheEngineReadsTheScriptsBesideTheFileTheRegistryNames) {
    ScopedInstallRoot install;
    const ScopedEnv noProgramFiles("PROGRAMFILES", nullptr);
    const ScopedEnv noDevelopmentTree("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    const std::string engines = install.Root() + "/installed; elsewhere?/Velkor Audio Works/" + kProduct + "/bin64";
    ScopedInstallRoot::Install(kEffectEngine, engines, kEffectFile);
    const fs::path built(kEffectEngine);
    fs::create_directory_symlink(built.parent_path() / (built.stem().string() + " Data"),
                                 engines + "/" + fs::path(kEffectFile).stem().string() + " Data");
    SetEngineFolder(engines);
    const std::string proxy = install.Root() + "/host/" + fs::path(kProxyLibrary).filename().string();
    fs::create_directories(fs::path(proxy).parent_path());
    fs::copy_file(kProxyLibrary, proxy);

    testsupport::StderrCapture printed;
    kiv::vst2host::Vst2Host host;
    ASSERT_TRUE(host.Load(proxy)) << host.LastError();
    ASSERT_TRUE(host.Open(kProxyRate, kProxyBlock)) << host.LastError();
    ExpectTheWiredPatchPassesItsInput(host);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::uint8_t> saved = host.GetChunk();
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("connections"), std::string::npos);
    host.Close();
    EXPECT_EQ(printed.Text().find("cannot run"), std::string::npos) << printed.Text();
}

namespace {

// The wired effect patch with `delays` Delays in a second rack: 40 of them fit the budget at
// 44.1 kHz (294 MiB of lines) and at 192 kHz, not at 384 kHz (2.5 GiB).
std::string WiredEffectPatchWithDelays(size_t delays) {
    std::string patch = plugintest::kWiredEffectPatch;
    const std::string firstRackEnd = "      size = 0,\n    },\n";
    std::string rack = "    {contents = {\n";
    for (size_t i = 0; i < delays; ++i)
        rack += "{\"Module\", \"Delay2ChV2\", 1, " + std::to_string(100000003 + i) + ", \"Delay\", {}, {}, {}},\n";
    rack += "    }, size = 1},\n";
    const size_t at = patch.find(firstRackEnd);
    return at == std::string::npos ? std::string() : patch.insert(at + firstRackEnd.size(), rack);
}

// The loudest output sample of a second of a sine at the input.
float PeakOfASecond(kiv::vst2host::Vst2Host& host) {
    const size_t frames = size_t(host.SampleRate());
    kiv::vst2host::AudioBuffer in(2, std::vector<float>(frames)), out;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < frames; ++i) in[c][i] = 0.1f * float(std::sin(0.01 * double(i) * double(c + 1)));
    if (!host.Render(in, std::int64_t(frames), kProxyBlock, {}, &out)) return -1.0f;
    float peak = 0.0f;
    for (const auto& channel : out)
        for (float v : channel) peak = std::max(peak, std::fabs(v));
    return peak;
}

void ChangeRate(kiv::vst2host::Vst2Host& host, float rate) {
    host.Suspend();
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    host.Resume();
}

}  // namespace

// A rate the running patch is over the budget at keeps the patch, silent: what the host saves
// through the proxy is that patch (also after it set the same state again, refused at that rate),
// and back at a rate where it fits the patch plays on.
TEST(Vst2Proxy, APatchKeptSilentAtARateOverTheBudgetIsWhatTheHostSavesThroughTheProxy) {
    ScopedInstallRoot install;
    const std::string engines = install.Root() + "/engines";
    ScopedInstallRoot::Install(kEffectEngine, engines, kEffectFile);
    install.InstallSupportFiles(kEffectEngine);
    SetEngineFolder(engines);

    testsupport::StderrCapture said;
    kiv::vst2host::Vst2Host host;
    ASSERT_TRUE(host.Load(kProxyLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(kProxyRate, kProxyBlock)) << host.LastError();
    const std::string patch = WiredEffectPatchWithDelays(40);
    ASSERT_FALSE(patch.empty());
    ASSERT_GT(host.SetChunk(std::vector<std::uint8_t>(patch.begin(), patch.end())), 0);
    EXPECT_GT(PeakOfASecond(host), 0.05f);
    const std::vector<std::uint8_t> saved = host.GetChunk();
    ASSERT_NE(std::string(saved.begin(), saved.end()).find("Delay2ChV2"), std::string::npos);

    ChangeRate(host, 384000.0f);
    EXPECT_EQ(PeakOfASecond(host), 0.0f);
    EXPECT_EQ(host.GetChunk(), saved);
    EXPECT_EQ(host.SetChunk(saved), 0) << "refused at 384 kHz";
    EXPECT_EQ(host.GetChunk(), saved);
    EXPECT_NE(said.Text().find("The patch is kept but does not play at 384000 Hz."), std::string::npos) << said.Text();
    EXPECT_NE(said.Text().find("It fits at 192000 Hz."), std::string::npos) << said.Text();

    ChangeRate(host, float(kProxyRate));
    EXPECT_GT(PeakOfASecond(host), 0.05f);
    EXPECT_EQ(host.GetChunk(), saved);
    host.Close();
}
