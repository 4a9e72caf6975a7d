// The adapters' engine loader: the engine runs from the user's private copy, made once per load
// and deleted at unload or process exit; folders that are not ours alone are never used, and a
// copy that failed is never loaded, whatever lies under its name: the installed file serves.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "adapters/common/kiv_shared_engine_library.h"
#include "platform/kiv_file_copy.h"
#include "platform/kiv_private_folder.h"
#include "tests/adapters/adapters_test_support.h"
#include "tests/support/cut_library.h"
#include "tests/support/noexec_folder.h"
#include "tests/support/test_support.h"

using namespace adaptertest;
namespace fs = std::filesystem;
using kiv::EngineLoadResult;
using kiv::SharedEngineLibrary;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool IsEmptyFolder(const std::string& path) { return fs::is_directory(path) && fs::is_empty(path); }

/** The file the library's VSTPluginMain came from. */
std::string LoadedFileOfEngine(void* handle) { return LoadedFileOf(dlsym(handle, kVstPluginMainName)); }

/** The small fake engine installed as the effect engine in a scratch install. */
class FakeEngineInstalled : public ::testing::Test {
protected:
    FakeEngineInstalled() { ScopedInstallRoot::Install(kFakeEngine, install_.Bin(), kEffectFile); }
    ScopedInstallRoot install_;
    const std::string copy_ = install_.CopyPath(kEffectFile);
};

}  // namespace

TEST(SharedEngineLibrary, TwoInstancesRunFromOneCopyThatUnloadingDeletes) {
    ScopedInstallRoot install;
    ScopedInstallRoot::Install(kEffectEngine, install.Bin(), kEffectFile);
    install.InstallSupportFiles(kEffectEngine);
    SharedEngineLibrary library(kEffectFile, kProduct);
    const std::string copy = install.CopyPath(kEffectFile);
    ASSERT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));

    AEffect* first = library.createEngineInstance(&PlainHost);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedCopy);
    EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(first->dispatcher)), copy);
    EXPECT_EQ(ModeOf(install.PrivateTemp()) & 07777, 0700u);
    EXPECT_EQ(ModeOf(install.EngineFolder(kEffectFile)) & 07777, 0700u);
    const auto copied = FileIdOf(copy);
    ASSERT_TRUE(copied);

    AEffect* second = library.createEngineInstance(&PlainHost);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(FileIdOf(copy), copied) << "the second instance copied the engine again";
    for (AEffect* effect : {first, second}) {
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(ProductString(effect), "Quorvelander DT-5 Effect");
    }

    for (AEffect* effect : {first, second}) {
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    library.unloadSharedEngine();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
    EXPECT_TRUE(fs::is_directory(install.PrivateTemp())) << "the user's temporary folder is shared: it stays";
}

TEST_F(FakeEngineInstalled, AnOldCopyInOurOwnFolderIsReplacedAndAReloadCopiesAfresh) {
    ASSERT_EQ(kiv::MakePrivateFolder(install_.PrivateTemp()), kiv::PrivateFolderStatus::Ready);
    ASSERT_EQ(kiv::MakePrivateFolder(install_.EngineFolder(kEffectFile)), kiv::PrivateFolderStatus::Ready);
    std::ofstream(copy_) << "left over from an older version";

    SharedEngineLibrary library(kEffectFile, kProduct);
    void* handle = library.loadSharedEngine();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(LoadedFileOfEngine(handle), copy_);
    EXPECT_EQ(testsupport::FileBytes(copy_), testsupport::FileBytes(kFakeEngine));
    EXPECT_EQ(library.loadSharedEngine(), handle);

    library.unloadSharedEngine();
    EXPECT_FALSE(fs::exists(install_.EngineFolder(kEffectFile)));
    handle = library.loadSharedEngine();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(LoadedFileOfEngine(handle), copy_);
    EXPECT_EQ(testsupport::FileBytes(copy_), testsupport::FileBytes(kFakeEngine));
    library.unloadSharedEngine();
}

// Whatever has the private folders' names without being ours alone could hold a planted library:
// it is left untouched and the installed file is loaded where it is.
TEST(SharedEngineLibrary, AFolderThatIsNotOursAloneIsNeverUsed) {
    struct Case {
        const char* name;
        bool engineFolder;   // planted as the engine's own folder (else as the user's temporary folder)
        std::function<void(const std::string& path, const std::string& elsewhere)> plant;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"temporary folder others can read", false,
         [](const std::string& path, const std::string&) { fs::create_directory(path); chmod(path.c_str(), 0755); }},
        {"temporary folder others can write", false,
         [](const std::string& path, const std::string&) { fs::create_directory(path); chmod(path.c_str(), 0777); }},
        {"temporary folder is a link to a private folder", false,
         [](const std::string& path, const std::string& elsewhere) { fs::create_directory_symlink(elsewhere, path); }},
        {"temporary folder is a file", false, [](const std::string& path, const std::string&) { std::ofstream(path) << "x"; }},
        {"temporary folder of another user", false,
         [](const std::string& path, const std::string&) {
             fs::create_directory(path);
             chmod(path.c_str(), 0700);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         true},
        {"engine folder others can read", true,
         [](const std::string& path, const std::string&) { fs::create_directory(path); chmod(path.c_str(), 0755); }},
        {"engine folder is a link to a private folder", true,
         [](const std::string& path, const std::string& elsewhere) { fs::create_directory_symlink(elsewhere, path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;   // only root can make a folder of another user
        ScopedInstallRoot install;
        ScopedInstallRoot::Install(kFakeEngine, install.Bin(), kEffectFile);
        const std::string elsewhere = install.Root() + "/elsewhere";
        fs::create_directory(elsewhere);
        chmod(elsewhere.c_str(), 0700);
        if (c.engineFolder) {
            ASSERT_EQ(kiv::MakePrivateFolder(install.PrivateTemp()), kiv::PrivateFolderStatus::Ready);
        }
        const std::string planted = c.engineFolder ? install.EngineFolder(kEffectFile) : install.PrivateTemp();
        c.plant(planted, elsewhere);
        const mode_t plantedMode = ModeOf(planted);

        SharedEngineLibrary library(kEffectFile, kProduct);
        void* handle = library.loadSharedEngine();
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedInPlace);
        EXPECT_EQ(FileIdOf(LoadedFileOfEngine(handle)), FileIdOf(kFakeEngine));
        EXPECT_EQ(LoadedFileOfEngine(handle), install.Bin() + "/" + kEffectFile);
        EXPECT_TRUE(IsEmptyFolder(elsewhere)) << "something was written through the link";

        library.unloadSharedEngine();
        EXPECT_EQ(ModeOf(planted), plantedMode) << "the planted entry was changed or removed";
        if (fs::is_directory(planted)) {
            EXPECT_TRUE(IsEmptyFolder(planted));
        }
    }
}

// A copy that fails (a full or read-only private folder, its name taken) leaves the engine usable:
// the installed file is loaded where it is. Whatever stands under the copy's name is never loaded.
TEST(SharedEngineLibrary, AFailedCopyLoadsTheInstalledFileInPlace) {
    struct Case {
        const char* name;
        bool installed;   // whether the engine is installed at all
        std::function<void(const std::string& copy)> plant;
        bool needsNonRoot = false;   // root writes into a read-only folder all the same
    };
    const Case cases[] = {
        {"engine not installed, a library planted under the copy's name", false,
         [](const std::string& copy) { fs::copy_file(kFakeEngine, copy); }},
        {"copy's name taken by a folder", true,
         [](const std::string& copy) { fs::create_directory(copy); std::ofstream(copy + "/keep") << "x"; }},
        {"read-only engine folder", true,
         [](const std::string& copy) { chmod(fs::path(copy).parent_path().c_str(), 0500); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) continue;
        ScopedInstallRoot install;
        if (c.installed) ScopedInstallRoot::Install(kFakeEngine, install.Bin(), kEffectFile);
        ASSERT_EQ(kiv::MakePrivateFolder(install.PrivateTemp()), kiv::PrivateFolderStatus::Ready);
        ASSERT_EQ(kiv::MakePrivateFolder(install.EngineFolder(kEffectFile)), kiv::PrivateFolderStatus::Ready);
        const std::string copy = install.CopyPath(kEffectFile);
        c.plant(copy);

        SharedEngineLibrary library(kEffectFile, kProduct);
        AEffect* effect = library.createEngineInstance(&PlainHost);
        EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the planted file was loaded";
        if (!c.installed) {
            EXPECT_EQ(effect, nullptr);
            EXPECT_FALSE(library.IsLoaded());
            EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadFailed);
        } else {
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedInPlace);
            EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(effect->dispatcher)), install.Bin() + "/" + kEffectFile);
            EXPECT_EQ(ProductString(effect), "Loader Test Engine");
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
            library.unloadSharedEngine();
            EXPECT_EQ(dlopen(kFakeEngine.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloading left it loaded";
        }
        chmod(install.EngineFolder(kEffectFile).c_str(), 0700);
        if (fs::exists(install.EngineFolder(kEffectFile))) {
            for (const fs::directory_entry& entry : fs::directory_iterator(install.EngineFolder(kEffectFile)))
                EXPECT_EQ(entry.path(), copy) << "a half-made copy was left behind";
        }

        // Once the copy can be made, the next load runs from it.
        fs::remove_all(copy);
        ASSERT_EQ(kiv::MakePrivateFolder(install.EngineFolder(kEffectFile)), kiv::PrivateFolderStatus::Ready);
        if (!c.installed) ScopedInstallRoot::Install(kFakeEngine, install.Bin(), kEffectFile);
        effect = library.createEngineInstance(&PlainHost);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedCopy);
        EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(effect->dispatcher)), copy);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        library.unloadSharedEngine();
    }
}

// A copy that is made but does not load (no code maps from a temporary folder mounted noexec; an
// engine that finds a library only beside its installed file) leaves the engine usable: the
// installed file is loaded in place, the copy is deleted, and standard error says why, once.
TEST(SharedEngineLibrary, ACopyThatDoesNotLoadGivesWayToTheInstalledFileInPlace) {
    struct Case {
        const char* name;
        bool noexecTemporary;            // the temporary folder maps no code
        const std::string* engine;       // installed as the effect engine
        const std::string* neighbour;    // installed beside it, or null
    };
    const Case cases[] = {
        {"temporary folder mounted noexec", true, &kFakeEngine, nullptr},
        {"engine needs a library beside its installed file", false, &kNeighbourEngine, &kNeighbour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedInstallRoot install;
        ScopedInstallRoot::Install(*c.engine, install.Bin(), kEffectFile);
        if (c.neighbour) ScopedInstallRoot::Install(*c.neighbour, install.Bin(), fs::path(*c.neighbour).filename());
        const std::string installed = install.Bin() + "/" + kEffectFile;
        const std::string copy = install.CopyPath(kEffectFile);
        const auto body = [&] {
            SharedEngineLibrary library(kEffectFile, kProduct);
            testsupport::StderrCapture printed;
            AEffect* first = library.createEngineInstance(&PlainHost);
            AEffect* second = library.createEngineInstance(&PlainHost);
            const std::string said = printed.Text();
            ASSERT_NE(first, nullptr) << said;
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedInPlace);
            EXPECT_EQ(LoadedFileOf(reinterpret_cast<void*>(first->dispatcher)), installed);
            EXPECT_EQ(ProductString(first), "Loader Test Engine");
            EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile))) << "the copy that does not load was left";
            const std::string start = kEffectFile + ": the private copy \"" + copy + "\" does not load (";
            const std::string end = "); loading the installed file \"" + installed + "\" in place\n";
            EXPECT_EQ(said.rfind(start, 0), 0u) << said;
            ASSERT_GE(said.size(), start.size() + end.size()) << said;
            EXPECT_EQ(said.substr(said.size() - end.size()), end) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            for (AEffect* effect : {first, second}) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

            // The next load tries the copy again, falls back as quietly as it now may, and
            // unloading then has nothing in the temporary folder to delete.
            library.unloadSharedEngine();
            testsupport::StderrCapture again;
            AEffect* third = library.createEngineInstance(&PlainHost);
            ASSERT_NE(third, nullptr);
            EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadedInPlace);
            EXPECT_EQ(again.Text(), "");
            third->dispatcher(third, effClose, 0, 0, nullptr, 0.0f);
            library.unloadSharedEngine();
            EXPECT_EQ(dlopen(installed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloading left it loaded";
            EXPECT_TRUE(IsEmptyFolder(install.PrivateTemp()));
        };
        if (!c.noexecTemporary) {
            body();
            continue;
        }
        const testsupport::NoexecRun run = testsupport::RunOverNoexecFolder(install.Root() + "/tmp", body);
        if (run == testsupport::NoexecRun::Unavailable) {
            std::printf("no mount namespace here: \"%s\" not tried\n", c.name);
            continue;
        }
        EXPECT_EQ(run, testsupport::NoexecRun::Passed) << "the child process says why above";
    }
}

// A host shows an engine that did not load as a plug-in that failed, and no more: standard error
// names the installed file and why, once however often the host asks. An engine file shorter
// than its headers promise is never handed to the dynamic loader, which would end the host with
// SIGBUS: it is refused with the reason, and nothing is copied. What the loader refuses safely by
// itself (no file, not a library) is said in its words.
TEST(SharedEngineLibrary, AnEngineThatDoesNotLoadIsNamedOnceWithTheReason) {
    const std::string whole = testsupport::FileBytes(kFakeEngine);
    ASSERT_GT(whole.size(), 4096u);
    const size_t headers = testsupport::ElfHeadersEnd(kFakeEngine);
    ASSERT_GT(headers, 64u);
    // Where its loadable segments end in the file (the debugging sections and section headers
    // follow).
    size_t loadEnd = 0;
    Elf64_Ehdr elf{};
    std::memcpy(&elf, whole.data(), sizeof elf);
    for (size_t i = 0; i < elf.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, whole.data() + elf.e_phoff + i * elf.e_phentsize, sizeof segment);
        if (segment.p_type == PT_LOAD) loadEnd = std::max<size_t>(loadEnd, segment.p_offset + segment.p_filesz);
    }
    ASSERT_GT(loadEnd, headers + 2);
    const auto cut = [](size_t size) {
        return [size](const std::string& installed) { testsupport::WriteFirstBytes(kFakeEngine, installed, size); };
    };
    const auto cutShort = [](size_t size, const std::string& headersThatEnd) {
        return "the file is cut short: it has " + std::to_string(size) + " bytes, while its " + headersThatEnd + " at byte ";
    };
    // The whole file with its program header table said to start at `offset`.
    const auto phoffAt = [&whole](uint64_t offset) {
        return [&whole, offset](const std::string& installed) {
            std::string bytes = whole;
            std::memcpy(&bytes[offsetof(Elf64_Ehdr, e_phoff)], &offset, sizeof offset);
            std::ofstream(installed, std::ios::binary) << bytes;
        };
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& installed)> install;
        std::string reason;   // how the reason starts
    };
    const Case cases[] = {
        {"not installed", [](const std::string&) {}, "cannot open shared object file: No such file or directory"},
        {"not a library",
         [](const std::string& installed) { std::ofstream(installed) << "#!/bin/sh\n" << std::string(100, '#') << "\n"; },
         "invalid ELF header"},
        {"only the start of its ELF header", cut(20), cutShort(20, "ELF header ends") + "64 "},
        {"cut just past its headers", cut(headers + 16), cutShort(headers + 16, "loadable segments end")},
        {"cut inside its loadable segments", cut((headers + loadEnd) / 2),
         cutShort((headers + loadEnd) / 2, "loadable segments end")},
        {"cut by its last byte", cut(whole.size() - 1),
         cutShort(whole.size() - 1, "section headers end") + std::to_string(whole.size()) + " "},
        {"program headers said to lie past its end", phoffAt(whole.size() - 8), cutShort(whole.size(), "program headers end")},
        {"program headers said to lie past any file", phoffAt(UINT64_MAX - 8),
         cutShort(whole.size(), "program headers end") + std::to_string(UINT64_MAX) + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedInstallRoot install;
        const std::string installed = install.Bin() + "/" + kEffectFile;
        c.install(installed);
        SharedEngineLibrary library(kEffectFile, kProduct);
        testsupport::StderrCapture printed;
        EXPECT_EQ(library.createEngineInstance(&PlainHost), nullptr);
        EXPECT_EQ(library.createEngineInstance(&PlainHost), nullptr);
        EXPECT_EQ(library.loadSharedEngine(), nullptr);
        const std::string said = printed.Text();
        EXPECT_FALSE(library.IsLoaded());
        EXPECT_EQ(library.Library().LastResult(), EngineLoadResult::LoadFailed);
        const std::string start = kEffectFile + ": no engine: \"" + installed + "\" does not load: " + c.reason;
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(fs::exists(install.CopyPath(kEffectFile))) << "a copy was left";
        library.unloadSharedEngine();
    }

    // The reason is news again once an engine was had in between.
    ScopedInstallRoot install;
    SharedEngineLibrary library(kEffectFile, kProduct);
    const std::string installed = install.Bin() + "/" + kEffectFile;
    testsupport::StderrCapture printed;
    EXPECT_EQ(library.createEngineInstance(&PlainHost), nullptr);
    ScopedInstallRoot::Install(kFakeEngine, install.Bin(), kEffectFile);
    AEffect* effect = library.createEngineInstance(&PlainHost);
    ASSERT_NE(effect, nullptr);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    library.unloadSharedEngine();
    fs::remove(installed);
    EXPECT_EQ(library.createEngineInstance(&PlainHost), nullptr);
    const std::string said = printed.Text();
    const std::string line = kEffectFile + ": no engine: \"" + installed +
                             "\" does not load: cannot open shared object file: No such file or directory\n";
    EXPECT_EQ(said, line + line);
}

TEST(SharedEngineLibrary, WithoutAnInstalledEngineNothingLoadsAndUnloadingIsHarmless) {
    ScopedInstallRoot install;
    SharedEngineLibrary library(kEffectFile, kProduct);
    library.unloadSharedEngine();   // nothing loaded, no folder known: nothing to delete
    EXPECT_EQ(library.createEngineInstance(&PlainHost), nullptr);
    library.unloadSharedEngine();
    EXPECT_FALSE(fs::exists(install.EngineFolder(kEffectFile)));
}

// Hosts unload adapter libraries through their module exit, which frees the engine and deletes
// the copy. Destroying the record (static destruction at process exit, or an unload without a
// module exit) deletes the copy as well but leaves the engine loaded for what still runs on it;
// after a module exit it deletes nothing more, not even a copy another process made since.
TEST_F(FakeEngineInstalled, DestroyingTheRecordDeletesTheCopyOnceAndKeepsTheEngineLoaded) {
    {
        SharedEngineLibrary library(kEffectFile, kProduct);
        ASSERT_NE(library.loadSharedEngine(), nullptr);
        ASSERT_TRUE(fs::exists(copy_));
    }
    EXPECT_FALSE(fs::exists(install_.EngineFolder(kEffectFile)));
    void* stillLoaded = dlopen(copy_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillLoaded, nullptr);
    if (stillLoaded) {
        dlclose(stillLoaded);   // the reference taken here
        dlclose(stillLoaded);   // the record's, which it left loaded on purpose
    }

    {
        SharedEngineLibrary library(kEffectFile, kProduct);
        ASSERT_NE(library.loadSharedEngine(), nullptr);
        library.unloadSharedEngine();   // the module exit
        ASSERT_FALSE(fs::exists(copy_));
        ASSERT_EQ(kiv::MakePrivateFolder(install_.EngineFolder(kEffectFile)), kiv::PrivateFolderStatus::Ready);
        ASSERT_TRUE(kiv::CopyFileReplacing(kFakeEngine, copy_));   // another process's copy
    }
    EXPECT_TRUE(fs::exists(copy_)) << "the record deleted a copy that was not its own";
}

// A process that ends with the engine loaded leaves no copy behind.
TEST_F(FakeEngineInstalled, AProcessThatEndsWithTheEngineLoadedLeavesNoCopy) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static SharedEngineLibrary library(kEffectFile, kProduct);   // as an adapter library holds it
        AEffect* effect = library.createEngineInstance(&PlainHost);
        std::exit(effect && fs::exists(copy_) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not run from its copy";
    EXPECT_FALSE(fs::exists(copy_));
    EXPECT_FALSE(fs::exists(install_.EngineFolder(kEffectFile)));
}

// Every process of the user shares the engine's private folder: an unload deletes only the copy
// it loaded, not one that another process has put in its place since (and is about to load).
TEST_F(FakeEngineInstalled, UnloadingLeavesACopyAnotherProcessMadeSince) {
    SharedEngineLibrary library(kEffectFile, kProduct);
    ASSERT_NE(library.loadSharedEngine(), nullptr);
    const auto ours = FileIdOf(copy_);
    ASSERT_TRUE(kiv::CopyFileReplacing(kFakeEngine, copy_));   // the other process's fresh copy_
    ASSERT_NE(FileIdOf(copy_), ours);
    library.unloadSharedEngine();
    EXPECT_TRUE(fs::exists(copy_));

    // The other process's own unload then removes it, and the folder with it.
    SharedEngineLibrary other(kEffectFile, kProduct);
    ASSERT_NE(other.loadSharedEngine(), nullptr);
    other.unloadSharedEngine();
    EXPECT_FALSE(fs::exists(install_.EngineFolder(kEffectFile)));
}
