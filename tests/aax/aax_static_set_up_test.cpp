// An AAX library whose static initialiser throws as it loads: the host's dlopen returns normally
// and the library refuses its start-up and registration as a failed call; in a fresh process it
// loads whole. Each load runs in a child process, as a host of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include "adapters/aax/model/aax_acf_exports.h"
#include "tests/support/child_process.h"
#include "tests/support/static_set_up_fault.h"
#include "tests/vst3/vst3_test_support.h"

TEST(AaxStaticSetUp, ALibraryWhoseSetUpFailedLoadsAndRefusesStartUpAndRegistration) {
    const struct {
        const char* what;
        bool fail;
        AAX_Result answer;   // of ACFStartup and ACFRegisterPlugin
    } cases[] = {{"a whole set-up", false, AAX_SUCCESS}, {"a failed set-up", true, AAX_ERROR_CALL_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            if (c.fail) setenv(testsupport::kFailStaticSetUpVariable, "1", 1);
            vst3test::ScopedProgramFiles programs{vst3test::kFakeSynthEngine, vst3test::kFakeEffectEngine};
            void* library = dlopen(QV_AAX_FAILED_SET_UP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            auto startup = reinterpret_cast<ACFStartupProc>(dlsym(library, "ACFStartup"));
            auto shutdown = reinterpret_cast<ACFShutdownProc>(dlsym(library, "ACFShutdown"));
            auto registerPlugin = reinterpret_cast<ACFRegisterPluginProc>(dlsym(library, "ACFRegisterPlugin"));
            ASSERT_TRUE(startup && shutdown && registerPlugin);
            EXPECT_EQ(startup(nullptr), c.answer);
            const AAX_CCollection* collection = nullptr;
            EXPECT_EQ(registerPlugin(nullptr, &collection), c.answer);
            EXPECT_EQ(collection != nullptr, !c.fail);
            if (!c.fail) {
                EXPECT_EQ(shutdown(nullptr), AAX_SUCCESS);
            }
            dlclose(library);
        });
        EXPECT_TRUE(end.exited) << "the host died of signal " << end.signal;
        EXPECT_EQ(end.status, 0) << "the child says why above";
    }
}
