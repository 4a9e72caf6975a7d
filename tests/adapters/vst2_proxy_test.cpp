// The VST2 proxy in a host: it loads nothing while the host loads it, finds the effect engine
// through the registry value at the first VSTPluginMain call (null while it cannot), and then
// hands out the engine's own instances, run from the user's private copy.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "adapters/vst2_proxy/kiv_vst2_proxy_engine.h"
#include "platform/kiv_registry.h"
#include "tests/adapters/adapters_test_support.h"
#include "tests/support/library_symbols.h"

using namespace adaptertest;
namespace fs = std::filesystem;

namespace {

void SetEngineFolder(const std::string& folder) {
    ASSERT_TRUE(kiv::WriteRegistryValue(kiv::RegistryRoot::LocalMachine,
                                        "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5", "VST64Folder", folder));
}

}  // namespace

// A host's own copies of common libraries cannot serve the proxy: it needs only the versioned C
// and C++ runtimes, and shows the host nothing but its entry point.
TEST(Vst2Proxy, ExportsOnlyVstPluginMainAndNeedsOnlyTheVersionedRuntime) {
    EXPECT_EQ(testsupport::ExportedNames(kProxyLibrary), (std::set<std::string>{"VSTPluginMain"}));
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

    // Each of these leaves the proxy without an engine, and the next call tries again.
    fs::remove(install.RegistryFile());
    EXPECT_EQ(entry(&PlainHost), nullptr) << "no registry file";
    ASSERT_TRUE(kiv::WriteRegistryValue(kiv::RegistryRoot::LocalMachine,
                                        "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5", "Other", engines));
    EXPECT_EQ(entry(&PlainHost), nullptr) << "no value";
    SetEngineFolder("");
    EXPECT_EQ(entry(&PlainHost), nullptr) << "empty value";
    SetEngineFolder(install.Root() + "/no engine here");
    EXPECT_EQ(entry(&PlainHost), nullptr) << "no engine in the folder";

    SetEngineFolder(engines);
    AEffect* first = entry(&PlainHost);
    ASSERT_NE(first, nullptr);
    AEffect* second = entry(&PlainHost);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (AEffect* effect : {first, second}) {
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(ProductString(effect), "Quorvelander DT-5 Effect");
    }
    // The engine runs from its private copy, which is gone already: the proxy never unloads, so
    // nothing would ever delete it later.
    EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(first->dispatcher)), install.CopyPath(kEffectFile));
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));

    for (AEffect* effect : {first, second}) {
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(proxy);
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
    EXPECT_EQ(engine.Entry(), nullptr);
    EXPECT_EQ(engine.Library().Handle(), nullptr);
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
}
