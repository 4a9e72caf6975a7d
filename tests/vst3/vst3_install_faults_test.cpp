// The synth bundle over an install whose scripts cannot run: the component state the host sets
// comes back byte for byte (a host saves it over its project), and the synth plays silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/product_install.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;

namespace {

constexpr double kRate = 44100.0;
constexpr int32 kBlock = 512;

// Built from iterators, so a zero byte inside a state does not end it early in either direction.
std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
std::string Text(const std::vector<char>& b) { return std::string(b.begin(), b.end()); }

TEST(Vst3InstallFaults, ScriptsThatCannotRunKeepTheHostsStateAndPlaySilence) {
    namespace fs = std::filesystem;
    std::string patch;
    {
        // The patch is built once, before any broken install exists, and under a capture of its
        // own, so that nothing printed here is counted in a case's message check.
        testsupport::StderrCapture quiet;
        patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    }
    for (const testsupport::InstallFaultCase& c : testsupport::BrokenInstalls()) {
        SCOPED_TRACE(c.name);
        // Outlives the inner block, so the text read below also holds what the synth and the
        // bundle print while they are torn down.
        testsupport::StderrCapture capture;
        {
            // Declared first and so destroyed last: the instance and the bundle are gone before
            // the folder they were loaded from is removed.
            const ScopedProgramFiles programs(kSynthEngine, kEffectEngine, c.fault);
            // A registry stand-in with no record of an install.
            const testsupport::ScopedEnvVar registry("KIV_REGISTRY_FILE", (programs.Root() + "/registry").c_str());
            const testsupport::ScopedEnvVar noDevelopmentTree("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
            // A bundle file of its own: it loads its own copy of the installed engine, which
            // reads this install's scripts.
            const fs::path built(kSynthBundle);
            // Three parents up from the built binary is the bundle folder, so the copy keeps the
            // layout <bundle>/Contents/x86_64-linux/<binary>.
            const fs::path bundleFile = fs::path(programs.Root()) / "host" /
                                        built.parent_path().parent_path().parent_path().filename() / "Contents" /
                                        "x86_64-linux" / built.filename();
            fs::create_directories(bundleFile.parent_path());
            fs::copy_file(built, bundleFile);
            Vst3Bundle bundle(bundleFile.string());
            ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
            HostApplication application("KIV Install Faults Host");
            Vst3Instance synth(bundle, &application);
            ASSERT_EQ(synth.InitResult(), kResultOk);
            ASSERT_EQ(synth.SetState(Bytes(patch)), kResultOk);
            EXPECT_EQ(Text(synth.GetState()), patch);
            ASSERT_TRUE(synth.Activate(kRate, kBlock));
            // No input bus, and one output bus of two channels.
            std::vector<std::vector<std::vector<float>>> in, out{std::vector<std::vector<float>>(2)};
            float peak = 0.0f;
            for (int block = 0; block < 16; ++block) {
                EventList events;
                // The note is never released, so it is held for all 16 blocks: 8192 frames, about
                // 186 ms at 44100 Hz.
                if (block == 0) events.NoteOn(0, 0, 69, 0.8f);
                ASSERT_EQ(synth.Process(kBlock, in, out, &events), kResultOk);
                // std::max(peak, NaN) would return peak and hide the NaN. A sample that is not
                // finite therefore sets the peak to infinity, which later samples cannot lower.
                for (const std::vector<float>& channel : out[0])
                    for (float v : channel) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
            }
            EXPECT_EQ(peak, 0.0f);
            synth.Deactivate();
            // Compared a second time because playing and deactivating must not alter the kept
            // state either.
            EXPECT_EQ(Text(synth.GetState()), patch);
        }
        const std::string text = capture.Text();
        // Exactly one message per install, although the state is set, read twice and 16 blocks are
        // played.
        EXPECT_EQ(testsupport::CountOccurrences(text, "The synth's scripts cannot run"), 1u) << text;
        EXPECT_NE(text.find(c.namedFile), std::string::npos) << text;
    }
}

}  // namespace
