// A bundle whose installed engine cannot be had: missing, or cut short by an update that stopped
// half way (a file the dynamic loader would map past its end, ending the host with SIGBUS). The
// host gets a failed initialize and the user one line on standard error that names the file and
// says why, however many instances the host tries. Each case runs in a child process, so that a
// crash is a failed case rather than the end of the test run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/cut_library.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace Steinberg;
using namespace vst3test;
namespace fs = std::filesystem;

TEST(Vst3AdapterWithoutEngine, AMissingOrCutEngineFailsInitializeAndIsNamedOnce) {
    char pattern[] = "/tmp/qv-vst3-cut-engines-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string built = pattern;
    const size_t whole = fs::file_size(kSynthEngine);
    const size_t headers = testsupport::ElfHeadersEnd(kSynthEngine);
    ASSERT_GT(headers, 64u);
    // What ends first depends on the build: its loadable segments, or its debugging sections and
    // then its section headers.
    const auto cutShort = [](size_t size) {
        return "the file is cut short: it has " + std::to_string(size) + " bytes, while its ";
    };
    struct Case {
        const char* what;
        size_t size;          // the bytes of the built engine installed; 0: nothing installed
        std::string reason;   // how the reason starts
    };
    const Case cases[] = {
        {"missing", 0, "cannot open shared object file: No such file or directory"},
        {"cut at half", whole / 2, cutShort(whole / 2)},
        {"cut just past its headers", headers + 64, cutShort(headers + 64) + "loadable segments end at byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string engine = built + "/" + c.what;
        if (c.size) testsupport::WriteFirstBytes(kSynthEngine, engine, c.size);
        ScopedProgramFiles programs{engine, kEffectEngine};
        const std::string installed =
            programs.Root() + "/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Synth Shared.bin";
        const testsupport::ChildEnd end = testsupport::RunInChild([&] {
            Vst3Bundle bundle(kSynthBundle);
            ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
            HostApplication application;
            testsupport::StderrCapture printed;
            for (int attempt = 0; attempt < 3; ++attempt) {
                Vst3Instance instance(bundle, &application);
                EXPECT_EQ(instance.InitResult(), kInternalError);
            }
            const std::string said = printed.Text();
            const std::string start =
                "Quorvelander DT-5 Synth Shared.bin: no engine: \"" + installed + "\" does not load: " + c.reason;
            EXPECT_EQ(said.rfind(start, 0), 0u) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        });
        EXPECT_TRUE(end.exited) << "the host died of signal " << end.signal;
        EXPECT_EQ(end.status, 0) << "the child says why above";
    }
    fs::remove_all(built);
}
