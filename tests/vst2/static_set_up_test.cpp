// A plug-in library whose static initialiser throws as it loads: the host's dlopen returns
// normally, the initialisers after the failed one do not run (they may depend on it), those before
// ran in the order the loader would have run them, and the library refuses every instance. A
// later load in a fresh process sets the library up whole. Each load runs in a child process, as
// a host of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "platform/vst2/kiv_vst2_abi.h"
#include "tests/support/child_process.h"
#include "tests/support/static_set_up_fault.h"
#include "tests/vst2/plugins/static_set_up_plugin.h"

namespace {

VstIntPtr QuietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(StaticSetUp, AThrowingInitialiserEndsTheSetUpAndTheLibraryRefusesItsInstances) {
    struct Case {
        const char* what;
        const char* fail;      // the fixture's variable, or null for none
        const char* trace;     // the initialisers that ran
        bool instances;        // whether VSTPluginMain makes instances
    };
    const Case cases[] = {
        {"a whole set-up", nullptr, "early first a b last", true},
        {"the middle file's initialiser throws", "1", "early first a b", false},
        {"asked for something else", "0", "early first a b last", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            if (c.fail) setenv(testsupport::kFailStaticSetUpVariable, c.fail, 1);
            else unsetenv(testsupport::kFailStaticSetUpVariable);
            unsetenv(testsupport::kFailGuardedStepsVariable);
            void* library = dlopen(QV_TEST_STATIC_SET_UP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            auto trace = reinterpret_cast<InitialiserTraceProc>(dlsym(library, "qvTestInitialiserTrace"));
            auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
            ASSERT_NE(trace, nullptr);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::string(trace()), c.trace);
            // Asked twice: a refusal stays a refusal.
            for (int attempt = 0; attempt < 2; ++attempt) {
                AEffect* effect = entry(&QuietHost);
                EXPECT_EQ(effect != nullptr, c.instances) << "attempt " << attempt;
                if (!effect) continue;
                EXPECT_EQ(effect->magic, kEffectMagic);
                effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
            }
            dlclose(library);
        });
        EXPECT_TRUE(end.exited) << "the host died of signal " << end.signal;
        EXPECT_EQ(end.status, 0) << "the child says why above";
    }
}

// A guarded step that fails as the library loads is no refusal for good: each VSTPluginMain runs
// the failed steps again, in their order, and stops at the first that fails again; the library
// makes instances once all have run. Both steps fail their first `failures` runs.
TEST(StaticSetUp, AGuardedStepThatFailedAsTheLibraryLoadedIsRunAgainByTheNextInstances) {
    struct Case {
        const char* failures;
        const char* traceAtLoad;
        const char* made;    // per VSTPluginMain call: '1' made, '0' refused
        const char* trace;   // after the calls
    };
    const Case cases[] = {
        {"1", "early first last", "11", "early first last a b"},
        // a fails again at the first call, and b waits behind it; at the second a runs and b
        // fails its second run; the third runs b.
        {"2", "early first last", "0011", "early first last a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("failures ") + c.failures);
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            unsetenv(testsupport::kFailStaticSetUpVariable);
            setenv(testsupport::kFailGuardedStepsVariable, c.failures, 1);
            void* library = dlopen(QV_TEST_STATIC_SET_UP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            auto trace = reinterpret_cast<InitialiserTraceProc>(dlsym(library, "qvTestInitialiserTrace"));
            auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
            ASSERT_NE(trace, nullptr);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::string(trace()), c.traceAtLoad);
            std::string made;
            for (size_t call = 0; c.made[call]; ++call) {
                AEffect* effect = entry(&QuietHost);
                made += effect ? '1' : '0';
                if (effect) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
            }
            EXPECT_EQ(made, c.made);
            EXPECT_EQ(std::string(trace()), c.trace);
            dlclose(library);
        });
        EXPECT_TRUE(end.exited) << "the host died of signal " << end.signal;
        EXPECT_EQ(end.status, 0) << "the child says why above";
    }
}

}  // namespace
