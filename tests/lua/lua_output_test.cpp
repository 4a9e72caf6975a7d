// A plug-in shares the host's standard output: what the bootstrap and the scripts print goes to
// standard error, and nothing to standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "lua/kiv_lua_bootstrap.h"
#include "lua/kiv_lua_runtime.h"
#include "support/test_support.h"

namespace {

TEST(LuaOutput, BootstrapAndScriptsWriteToStandardErrorOnly) {
    char pattern[] = "/tmp/qv_lua_output_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The resource folder is the module's base name plus " Data" beside the module: "Synth.so"
    // gives "Synth Data". The script there is found first, so the install path passed below need
    // not exist.
    ASSERT_EQ(mkdir((folder + "/Synth Data").c_str(), 0700), 0);
    std::ofstream(folder + "/Synth Data/support.lua")
        << "print('printed', 1) io.write('written', '\\n') io.stderr:write('direct\\n')";

    // With no handler set, debug text takes its default route, which is the one under test.
    SetDebugOutputHandler(nullptr);
    lua_State* L = NewLuaState(nullptr);
    ASSERT_NE(L, nullptr);
    SupportScriptSources sources;
    sources.module = ModulePathsOf(folder + "/Synth.so");
    std::string errors, out;
    {
        testsupport::StderrCapture capture;
        testing::internal::CaptureStdout();
        LoadLuaSupportScriptFrom(L, (folder + "/install/support.lua").c_str(), nullptr, sources);
        // A null argument flushes all C output streams, so text still buffered reaches the
        // captures before they are read.
        std::fflush(nullptr);
        out = testing::internal::GetCapturedStdout();
        errors = capture.Text();
    }
    CloseLuaState(L);
    std::system(("rm -rf '" + folder + "'").c_str());

    EXPECT_EQ(out, "");
    // print puts a tab after each value, io.write adds nothing, and the loading message follows
    // the script's own output.
    EXPECT_EQ(errors, "printed\t1\t\nwritten\ndirect\nLoading Lua code and assets from " + folder + "/Synth Data.\t\n");
}

}  // namespace
