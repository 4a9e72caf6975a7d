// The synth's AAX library over an install whose scripts cannot run: the chunk the host restores
// comes back with the same data (a host saves it over its session), and the synth plays silence.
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
#include "tests/aax/aax_test_support.h"
#include "tests/aax/host/aax_test_host.h"
#include "tests/vst3/vst3_test_support.h"

using namespace aaxtest;

namespace {

constexpr double kRate = 44100.0;

TEST(AaxInstallFaults, ScriptsThatCannotRunKeepTheHostsChunkAndPlaySilence) {
    namespace fs = std::filesystem;
    std::string patch;
    {
        testsupport::StderrCapture quiet;
        patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    }
    for (const testsupport::InstallFaultCase& c : testsupport::BrokenInstalls()) {
        SCOPED_TRACE(c.name);
        testsupport::StderrCapture capture;
        {
            const vst3test::ScopedProgramFiles programs(vst3test::kSynthEngine, vst3test::kEffectEngine, c.fault);
            // A registry stand-in with no record of an install.
            const testsupport::ScopedEnvVar registry("KIV_REGISTRY_FILE", (programs.Root() + "/registry").c_str());
            const testsupport::ScopedEnvVar noDevelopmentTree("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
            // A library file of its own: it loads its own copy of the installed engine, which
            // reads this install's scripts.
            const fs::path library = fs::path(programs.Root()) / "host" / fs::path(kSynthLibrary).filename();
            fs::create_directories(library.parent_path());
            fs::copy_file(kSynthLibrary, library);
            AaxLibrary synthLibrary(library.string());
            ASSERT_TRUE(synthLibrary.Loaded()) << synthLibrary.Error();
            AaxInstance synth(synthLibrary, kStereoID, kRate, AAX_eStemFormat_None, AAX_eStemFormat_Stereo);
            ASSERT_TRUE(synth.Made());
            ASSERT_EQ(synth.RestoreChunk(MakeChunk(patch, int32_t(patch.size()), 0)), AAX_SUCCESS);
            const std::vector<char> saved = synth.SaveChunk();
            ASSERT_EQ(synth.LastResult(), AAX_SUCCESS);
            EXPECT_EQ(ReadChunk(saved).data, patch);

            float peak = 0.0f;
            for (int block = 0; block < 16; ++block) {
                MidiNode midi;
                if (block == 0) midi.Add(10, 0x90, 69, 100);
                std::vector<std::vector<float>> in, out;
                synth.Render(512, in, out, &midi);
                for (const std::vector<float>& channel : out)
                    for (float v : channel) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
            }
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(synth.SaveChunk(), saved);
        }
        const std::string text = capture.Text();
        EXPECT_EQ(testsupport::CountOccurrences(text, "The synth's scripts cannot run"), 1u) << text;
        EXPECT_NE(text.find(c.namedFile), std::string::npos) << text;
    }
}

}  // namespace
