// A bundle whose static initialiser throws as it loads: the host's dlopen returns normally and the
// bundle refuses ModuleEntry and its factory; in a fresh process it loads whole. Each load runs in
// a child process, as a host of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include "tests/support/child_process.h"
#include "tests/support/static_set_up_fault.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace Steinberg;
using namespace vst3test;

TEST(Vst3StaticSetUp, ABundleWhoseSetUpFailedLoadsAndRefusesItsEntryAndFactory) {
    const struct {
        const char* what;
        bool fail;
    } cases[] = {{"a whole set-up", false}, {"a failed set-up", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            if (c.fail) setenv(testsupport::kFailStaticSetUpVariable, "1", 1);
            ScopedProgramFiles programs{kFakeSynthEngine, kFakeEffectEngine};
            Vst3Bundle bundle(QV_VST3_FAILED_SET_UP_BUNDLE);
            ASSERT_NE(bundle.Handle(), nullptr) << bundle.Error();
            EXPECT_EQ(bundle.Loaded(), !c.fail) << bundle.Error();
            using GetFactory = IPluginFactory* (*)();
            auto getFactory = reinterpret_cast<GetFactory>(dlsym(bundle.Handle(), "GetPluginFactory"));
            ASSERT_NE(getFactory, nullptr);
            IPluginFactory* factory = getFactory();
            EXPECT_EQ(factory != nullptr, !c.fail);
            if (factory) {
                EXPECT_GE(factory->countClasses(), 1);
                factory->release();
            }
        });
        EXPECT_TRUE(end.exited) << "the host died of signal " << end.signal;
        EXPECT_EQ(end.status, 0) << "the child says why above";
    }
}
