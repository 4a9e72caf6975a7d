// The registry stand-in (a text file of keys and values) and the proxy's registry paths.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "adapters/vst2_proxy/kiv_registry_path.h"
#include "platform/kiv_registry.h"
#include "tests/adapters/adapters_test_support.h"

using namespace adaptertest;
using kiv::RegistryRoot;

namespace {

// The key without its root, which the calls take separately as a RegistryRoot.
const std::string kKey = "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5";

// An unopenable file reads as empty.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Files in the file's folder named after it other than itself: temporary files left behind.
int TemporaryFilesBeside(const std::string& path) {
    // The name is matched anywhere, so for a file called registry both registry.tmp and
    // .registry-1 would count. Only the folder itself is searched, not its subfolders.
    const std::filesystem::path file(path);
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename();
        if (name != file.filename() && name.find(file.filename().string()) != std::string::npos) ++found;
    }
    return found;
}

}  // namespace

TEST(RegistryStandIn, ReadsTheFileAnInstallerWritesWithoutRegardToCase) {
    ScopedInstallRoot scratch;
    // Both sections hold the same key and value name, the wrong root first, so a reader that
    // ignored the root would return the wrong folder. The second section ends its lines with CR
    // LF, and the CR must not become part of a value. Its folder contains an equals sign, so a
    // line has to be split at the first one only.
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
    // The comment line contains an equals sign and must still not be found as a value. The parent
    // key finds nothing: a value belongs to exactly the key it stands under.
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
    // No value has been written yet, which reads as no value and not as an error.
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder"), std::nullopt);
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder", "/first"));
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::CurrentUser, kKey, "VST64Folder", "/user"));
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "Version", "5"));
    // A name in another case is the same value: this replaces /first and adds no second line.
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "vst64folder", "/second"));
    // Both would spoil the line format. A line break would start a line of its own, and a=b with
    // the value x would be stored as a=b=x, which reads back as a name a with the value b=x.
    EXPECT_FALSE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "Broken", "two\nlines"));
    EXPECT_FALSE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "a=b", "x"));

    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder"), "/second");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::CurrentUser, kKey, "VST64Folder"), "/user");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "Version"), "5");
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "Broken"), std::nullopt);
    // The exact text pins the layout: Version joins its own section although the other root's
    // section was written before it, the replaced value keeps its place but takes the newest
    // spelling of its name, and a blank line parts the sections.
    EXPECT_EQ(ReadFile(scratch.RegistryFile()),
              "[HKEY_LOCAL_MACHINE\\" + kKey + "]\nvst64folder=/second\nVersion=5\n\n"
              "[HKEY_CURRENT_USER\\" + kKey + "]\nVST64Folder=/user\n");
}

// Whatever stands at the registry file's path, a read never waits on it and never grows without
// end: something other than a regular file of a sane size is said on stderr, reads as no value,
// and no write replaces it.
TEST(RegistryStandIn, AnythingButASmallRegularFileIsRefusedAtOnce) {
    ScopedInstallRoot scratch;
    const std::string path = scratch.RegistryFile();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
        bool tryWrite;   // never through a link to a device, whatever happens
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file (a FIFO)", true},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "not a regular file (a folder)", true},
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file (a character device)", false},
        {"a 2 MiB file", [&] {
             // The file begins with a valid section and is then extended with zero bytes to
             // 2097152, twice the limit. The value /x could be found, so getting none shows that
             // the size decides.
             std::ofstream(path) << "[HKEY_LOCAL_MACHINE\\" << kKey << "]\nVST64Folder=/x\n";
             ASSERT_EQ(::truncate(path.c_str(), off_t(2) << 20), 0);
         }, "larger than the 1 MiB a file may have here", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case made, a folder included; of a link only the link goes, not
        // the device behind it.
        std::filesystem::remove_all(path);
        // An ASSERT inside the lambda returns from the lambda alone; this wrapper makes the test
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(c.make());
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        ::testing::internal::CaptureStderr();
        // Nothing writes to the FIFO, so an ordinary blocking open for reading would hang here.
        EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder"), std::nullopt);
        if (c.tryWrite) EXPECT_FALSE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "VST64Folder", "/y"));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Could not read the registry file " + path + ": " + c.reason), std::string::npos) << said;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // A write that renamed a new file over the path would change the inode number. lstat looks
        // at the link itself, so the link case is covered too.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the thing at the path was replaced";
        EXPECT_EQ(TemporaryFilesBeside(path), 0);
    }
}

// Two processes (an installer and a host, say) writing the one registry file many times: every
// write succeeds and a reader always finds a file that parses, with a value no one rewrites.
TEST(RegistryStandIn, TwoProcessesWritingAtOnceNeverCollide) {
    constexpr int kWritesEach = 300;
    ScopedInstallRoot scratch;
    // Written before the children start, so each read below must find it, from the first one on.
    // The children write under the other root, yet into the same file, so any torn or lost rewrite
    // can hit this value.
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, kKey, "Fixed", "stays"));
    std::vector<pid_t> children;
    for (const char* name : {"First", "Second"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Failures are counted but reported as 0 or 1, because an exit status keeps only eight
            // bits: 256 failures would otherwise look like success. _exit skips the exit handlers
            // and stdio buffers inherited from the test process.
            int failed = 0;
            for (int i = 0; i < kWritesEach; ++i)
                failed += kiv::WriteRegistryValue(RegistryRoot::CurrentUser, kKey, name, std::to_string(i)) ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    int missed = 0;
    // -1 marks a child that has not been collected yet.
    std::vector<int> statuses(children.size(), -1);
    for (size_t ended = 0; ended < children.size();) {
        // Counted instead of asserted, so that the loop goes on until both children are collected.
        if (kiv::ReadRegistryValue(RegistryRoot::LocalMachine, kKey, "Fixed") != std::optional<std::string>("stays"))
            ++missed;
        for (size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            // WNOHANG returns at once while the child runs, which keeps the reads going alongside
            // the writes. The -1 check comes first so that a collected child is not waited for
            // again.
            if (statuses[i] == -1 && ::waitpid(children[i], &status, WNOHANG) == children[i]) {
                statuses[i] = status;
                ++ended;
            }
        }
    }
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(TemporaryFilesBeside(scratch.RegistryFile()), 0);
}

TEST(RegistryStandIn, LivesUnderTheXdgConfigurationFolderUnlessTheTestsNameAFile) {
    ScopedInstallRoot scratch;
    EXPECT_EQ(kiv::RegistryFilePath(), scratch.RegistryFile());
    // The override comes before all other places, so it has to go before the rest can be tested.
    // These guards end in reverse order, which matters for XDG_CONFIG_HOME, set three times here.
    ScopedEnv noOverride("KIV_REGISTRY_FILE", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", (scratch.Root() + "/config").c_str());
    EXPECT_EQ(kiv::RegistryFilePath(), scratch.Root() + "/config/kiv/registry");
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::CurrentUser, "Key", "Name", "value"));
    EXPECT_EQ(kiv::ReadRegistryValue(RegistryRoot::CurrentUser, "Key", "Name"), "value");
    ScopedEnv relativeConfig("XDG_CONFIG_HOME", "relative");   // not absolute: ignored
    {
        // In a block of its own, so that this HOME is over before the last part removes the
        // variable.
        ScopedEnv home("HOME", (scratch.Root() + "/home").c_str());
        EXPECT_EQ(kiv::RegistryFilePath(), scratch.Root() + "/home/.config/kiv/registry");
    }
    // Without either, the home folder is the one the password database names.
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    // The entry is storage of the C library and must not be freed.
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
    // A root counts in all capitals or all small letters, not mixed. The key is what follows the
    // first backslash, in the spelling given: hklm\Software gives Software. It may not be empty,
    // so HKLM with or without a final backslash opens nothing, and a slash is no separator.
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
        // Stops on a mismatch, so that c.root surely holds a value when it is dereferenced below.
        ASSERT_EQ(key.has_value(), c.root.has_value());
        if (!key) continue;
        EXPECT_EQ(key->root, *c.root);
        EXPECT_EQ(key->key, c.key);
    }
}

TEST(RegistryPath, AStringIsEmptyWithoutKeyOrValue) {
    ScopedInstallRoot scratch;
    ASSERT_TRUE(kiv::WriteRegistryValue(RegistryRoot::LocalMachine, "SOFTWARE\\X", "Folder", "/x"));
    // One hit, then three ways to miss: no such value, no such key under that root, and a path
    // that does not open at all. The last passes an empty optional straight on, so callers need no
    // check in between, but they cannot tell the three apart.
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKLM\\SOFTWARE\\X"), "Folder"), "/x");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKLM\\SOFTWARE\\X"), "Other"), "");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HKCU\\SOFTWARE\\X"), "Folder"), "");
    EXPECT_EQ(kiv::ReadRegistryString(kiv::OpenRegistryPath("HkLm\\SOFTWARE\\X"), "Folder"), "");
}
