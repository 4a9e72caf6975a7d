// A host that runs in another rounding mode loads the synth or the effect, restores a patch,
// saves it, and restores and saves it again: what the plug-in hands it is byte for byte what a
// host in the default mode gets, round trips change nothing, and after every call the host's
// rounding mode and exception flags are as it left them. Each host runs in a forked child, in
// its mode from before the library is loaded, so every thread the plug-in starts starts from it.
#include <gtest/gtest.h>

#include <cfenv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using kiv::vst2host::Vst2Host;

struct RoundingMode {
    int mode;
    const char* name;
};
constexpr RoundingMode kToNearest = {FE_TONEAREST, "to nearest"};
constexpr RoundingMode kOtherModes[] = {
    {FE_DOWNWARD, "downward"}, {FE_UPWARD, "upward"}, {FE_TOWARDZERO, "toward zero"}};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The host's side of the environment that a call may change: its rounding mode and the flags it
// has raised.
std::string Environment() {
    return "rounding mode " + std::to_string(std::fegetround()) + ", flags " +
           std::to_string(std::fetestexcept(FE_ALL_EXCEPT));
}

// One host's life in `mode`: the first save after the restore, then the save after a few round
// trips, go to resultPath.
void RunHost(const std::string& library, int mode, const std::string& patch, const std::string& resultPath) {
    ASSERT_EQ(std::fesetround(mode), 0);
    // A flag of the host's own, which the plug-in must neither clear nor add to.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_DIVBYZERO);
    const std::string expected = Environment();
    auto check = [&](const std::string& step) { EXPECT_EQ(Environment(), expected) << step; };

    Vst2Host host;
    ASSERT_TRUE(host.Load(library)) << host.LastError();
    // Loading runs the library's static initialisers, outside any call of the plug-in's: they may
    // raise flags, but they leave the rounding mode as it was.
    EXPECT_EQ(std::fegetround(), mode) << "loaded";
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_DIVBYZERO);
    ASSERT_TRUE(host.Open(48000.0, 512)) << host.LastError();
    check("opened");
    ASSERT_EQ(host.SetChunk(plugintest::Bytes(patch)), VstIntPtr(patch.size()));
    check("restored");
    const std::vector<uint8_t> first = host.GetChunk();
    check("saved");
    ASSERT_FALSE(first.empty());
    std::vector<uint8_t> last = first;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host.SetChunk(last), VstIntPtr(last.size()));
        check("restored again, " + std::to_string(i));
        last = host.GetChunk();
        check("saved again, " + std::to_string(i));
    }
    const float value = host.GetParameter(0);
    check("read a parameter");
    host.SetParameter(0, value);
    check("set a parameter");
    host.Unload();
    check("unloaded");
    std::ofstream(resultPath, std::ios::binary) << plugintest::Text(first) << "\n-- after round trips --\n"
                                                << plugintest::Text(last);
}

TEST(HostRounding, EveryRoundingModeSavesWhatRoundingToNearestSaves) {
    struct Case {
        const char* name;
        std::string library;
        std::string patch;
    };
    const Case cases[] = {
        {"synth", plugintest::kSynthLibrary, ReadFile(std::string(QV_RESOURCES_DIR) + "/patches/visualizers-demo.qvpatch")},
        {"effect", plugintest::kEffectLibrary, plugintest::kWiredEffectPatch},
    };
    std::string folder = (std::filesystem::temp_directory_path() / "qv-host-rounding-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.patch.empty());
        auto run = [&](const RoundingMode& m, const std::string& patch) {
            SCOPED_TRACE(m.name);
            const std::string result = folder + "/" + c.name + "-" + std::to_string(m.mode);
            const testsupport::ChildEnd end = testsupport::RunInChild([&] { RunHost(c.library, m.mode, patch, result); });
            EXPECT_TRUE(end.exited) << "signal " << end.signal;
            EXPECT_EQ(end.status, 0);
            return ReadFile(result);
        };
        // The patch as the plug-in saves it: the modules a load adds get ids of their own, drawn at
        // random, so the hosts all start from one save with every id in it.
        const std::string saved = run(kToNearest, c.patch);
        const std::string patch = saved.substr(0, saved.find("\n-- after round trips --\n"));
        ASSERT_LT(patch.size(), saved.size());
        const std::string reference = run(kToNearest, patch);
        EXPECT_EQ(reference, patch + "\n-- after round trips --\n" + patch) << "round trips change nothing";
        for (const RoundingMode& m : kOtherModes) EXPECT_EQ(run(m, patch), reference) << m.name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
