// The registry stand-in (a text file of keys and values) and the proxy's registry paths.
#include <gtest/gtest.h>

#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "adapters/vst2_proxy/kiv_registry_path.h"
#include "platform/kiv_registry.h"
#include "tests/adapters/adapters_test_support.h"

using namespace adaptertest;
using kiv::RegistryRoot;

namespace {

const std::string kKey = "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5";

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

TEST(RegistryStandIn, ReadsTheFileAnInstallerWritesWithoutRegardToCase) {
    ScopedInstallRoot scratch;
    std::ofstream(scratch.RegistryFile()) << "; written by the installer\n"
                                             "[HKEY_CURRENT_USER\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5]\n"
                                             "VST64Folder=/home/user/wrong root\n"
                                             "\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5]\r\n"
                                             "# a comment=not a value\r\n"
                                             "Other=1\r\n"
                                             "VST64Folder=/opt/Program Files/a=b/bin64\r\n";
    struct Case {
        RegistryRoot root;
        std::string key;
        std::string name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {RegistryRoot::LocalMachine, kKey, "VST64Folder", "/opt/Program Files/a=b/bin64"},
        {RegistryRoot::LocalMachine, "software\\velkor audio works\\QUORVELANDER DT-5", "vst64folder",
         "/opt/Program Files/a=b/bin64"},
        {RegistryRoot::CurrentUser, kKey, "VST64Folder", "/home/user/wrong root"},
        {RegistryRoot::LocalMachine, kKey, "Other", "1"},
        {RegistryRoot::LocalMachine, kKey, "# a comment", std::nullopt},
        {RegistryRoot::LocalMachine, kKey, "Missing", std::nullopt},
        {RegistryRoot::LocalMachine, "SOFTWARE\\Velkor Audio Works", "VST64Folder", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.name);
        EXPECT_EQ(kiv::ReadRegistryValue(c.root, c.key, c.name), c.expected);
    }
}

TEST(RegistryStandIn, WritingSetsOneValueAndKeepsEverythingElse) {
    ScopedInstallRoot scratch;
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder"), std::nullopt);
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder", "/first"));
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::CurrentUser, kKey, "VST64Folder", "/user"));
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "Version", "5"));
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "vst64folder", "/second"));
    EXPECT_FALSE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "Broken", "two\nlines"));
    EXPECT_FALSE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "a=b", "x"));

    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder"), "/second");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::CurrentUser, kKey, "VST64Folder"), "/user");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "Version"), "5");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "Broken"), std::nullopt);
    EXPECT_EQ(ReadFile(scratch.RegistryFile()),
              "[HKEY_LOCAL_MACHINE\\" + kKey + "]\nvst64folder=/second\nVersion=5\n\n"
              "[HKEY_CURRENT_USER\\" + kKey + "]\nVST64Folder=/user\n");
}

TEST(RegistryStandIn, LivesUnderTheXdgConfigurationFolderUnlessTheTestsNameAFile) {
    ScopedInstallRoot scratch;
    EXPECT_EQ(kiv::RegistryFilePath(), scratch.RegistryFile());
    ScopedEnv noOverride("KIV_REGISTRY_FILE", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", (scratch.Root() + "/config").c_str());
    EXPECT_EQ(kiv::RegistryFilePath(), scratch.Root() + "/config/kiv/registry");
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::CurrentUser, "Key", "Name", "value"));
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::CurrentUser, "Key", "Name"), "value");
    ScopedEnv relativeConfig("XDG_CONFIG_HOME", "relative");   // not absolute: ignored
    {
        ScopedEnv home("HOME", (scratch.Root() + "/home").c_str());
        EXPECT_EQ(kiv::RegistryFilePath(), scratch.Root() + "/home/.config/kiv/registry");
    }
    // Without either, the home folder is the one the password database names.
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(kiv::RegistryFilePath(), std::string(user->pw_dir) + "/.config/kiv/registry");
}

TEST(RegistryPath, OnlyTheTwoSpellingsOfEachRootOpenAKey) {
    struct Case {
        const char* path;
        std::optional<RegistryRoot> root;
        const char* key;
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5", RegistryRoot::LocalMachine,
         "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5"},
        {"hklm\\Software", RegistryRoot::LocalMachine, "Software"},
        {"HKCU\\Software", RegistryRoot::CurrentUser, "Software"},
        {"hkcu\\S", RegistryRoot::CurrentUser, "S"},
        {"HkLm\\Software", std::nullopt, ""},
        {"hkLM\\Software", std::nullopt, ""},
        {"HKCR\\Software", std::nullopt, ""},
        {"HKLM\\", std::nullopt, ""},
        {"HKLM", std::nullopt, ""},
        {"HKLM/Software", std::nullopt, ""},
        {"HKLMSoftware", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto key = kiv::OpenRegistryPath(c.path);
        ASSERT_EQ(key.has_value(), c.root.has_value());
        if (!key) continue;
        EXPECT_EQ(key->root, *c.root);
        EXPECT_EQ(key->key, c.key);
    }
}

TEST(RegistryPath, AStringIsEmptyWithoutKeyOrValue) {
    ScopedInstallRoot scratch;
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", "Folder", "/x"));
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKLM\\SOFTWARE\\X"), "Folder"), "/x");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKLM\\SOFTWARE\\X"), "Other"), "");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKCU\\SOFTWARE\\X"), "Folder"), "");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HkLm\\SOFTWARE\\X"), "Folder"), "");
}
