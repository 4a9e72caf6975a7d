// The synth library as a host loads it from a user's install: in a folder whose name holds any
// characters, and with an install whose scripts cannot run. A host saves whatever getChunk gives
// over its project, so a synth that cannot run its scripts hands back the patch it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/product_install.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

namespace fs = std::filesystem;
using kiv::vst2host::AudioBuffer;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;
using testsupport::InstallFault;

const std::string kCannotRun = "The synth's scripts cannot run";

// A folder of the test's own holding a copy of the built synth library and its data folder, and
// an empty folder for $PROGRAMFILES, so that no other install can stand in. The library is a copy,
// not a link: the dynamic loader would take a link to the built file for the library already
// loaded, whose data folder is the built one.
class SynthInstall {
public:
    SynthInstall(const std::string& folderName, InstallFault fault) {
        char pattern[] = "/tmp/qv-install-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
        const fs::path folder = root_ / folderName;
        fs::create_directories(folder);
        const fs::path built(plugintest::kSynthLibrary);
        library_ = folder / built.filename();
        fs::copy_file(built, library_);
        const std::string data = built.stem().string() + " Data";
        testsupport::WriteProductData(built.parent_path() / data, folder / data, fault);
        fs::create_directory(root_ / "Program Files");
    }
    ~SynthInstall() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    SynthInstall(const SynthInstall&) = delete;
    SynthInstall& operator=(const SynthInstall&) = delete;

    std::string Library() const { return library_.string(); }
    std::string ProgramFiles() const { return (root_ / "Program Files").string(); }
    // A registry stand-in with no record of an install.
    std::string RegistryFile() const { return (root_ / "registry").string(); }

private:
    fs::path root_;
    fs::path library_;
};

std::string VoicePatch() {
    testsupport::StderrCapture quiet;
    return testsupport::BuildVoicePatch(44100.0, true, 6.0f, -4.0f);
}

// Largest magnitude; infinity when any sample is not finite.
float Peak(const AudioBuffer& out) {
    float peak = 0.0f;
    for (const std::vector<float>& channel : out)
        for (float v : channel) {
            if (!std::isfinite(v)) return std::numeric_limits<float>::infinity();
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

TEST(InstallFaults, ScriptsThatCannotRunKeepTheHostsPatchPlaySilenceAndSayWhyOnce) {
    const std::string patch = VoicePatch();
    const std::string other = "-- another project's patch\n" + patch;
    for (const testsupport::InstallFaultCase& c : testsupport::BrokenInstalls()) {
        SCOPED_TRACE(c.name);
        SynthInstall install("plain", c.fault);
        testsupport::ScopedEnvVar programs("PROGRAMFILES", install.ProgramFiles().c_str());
        testsupport::ScopedEnvVar registry("KIV_REGISTRY_FILE", install.RegistryFile().c_str());
        testsupport::ScopedEnvVar noDevelopmentTree("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
        testsupport::StderrCapture capture;
        {
            Vst2Host host;
            ASSERT_TRUE(host.Load(install.Library())) << host.LastError();
            ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
            ASSERT_EQ(host.SetChunk(plugintest::Bytes(patch)), VstIntPtr(patch.size()));
            EXPECT_EQ(plugintest::Text(host.GetChunk()), patch);
            EXPECT_EQ(plugintest::Text(host.GetChunk(true)), patch);

            AudioBuffer out;
            ASSERT_TRUE(host.Render(AudioBuffer{}, 8192, 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out));
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(Peak(out), 0.0f);
            // A rate change saves and restores the patch where the engine cannot change it live.
            host.Suspend();
            host.Dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
            host.Resume();
            EXPECT_EQ(plugintest::Text(host.GetChunk()), patch);

            ASSERT_EQ(host.SetChunk(plugintest::Bytes(other)), VstIntPtr(other.size()));
            EXPECT_EQ(plugintest::Text(host.GetChunk()), other);
            ASSERT_TRUE(host.Render(AudioBuffer{}, 4096, 512, {MidiMessage::NoteOn(0, 0, 60, 100)}, &out));
            EXPECT_EQ(Peak(out), 0.0f);
            host.Close();
        }
        const std::string text = capture.Text();
        EXPECT_EQ(testsupport::CountOccurrences(text, kCannotRun), 1u) << text;
        const size_t said = text.find(kCannotRun);
        ASSERT_NE(said, std::string::npos) << text;
        EXPECT_NE(text.find(c.namedFile, said), std::string::npos) << text;
        // Nothing else the same cause brings about is said besides it.
        EXPECT_EQ(text.find("Caught exception"), std::string::npos) << text;
        EXPECT_EQ(text.find("no Modules directory"), std::string::npos) << text;
    }
}

// A library and its data folder in a folder whose name holds what a script search path gives a
// meaning (';' between templates, '?' for the module's name) and what shells and formats quote.
TEST(InstallFaults, AFolderNameWithAnyCharactersHoldsAWorkingInstall) {
    const std::string patch = VoicePatch();
    std::string reference;
    {
        Vst2Host host;
        ASSERT_TRUE(host.Load(plugintest::kSynthLibrary)) << host.LastError();
        ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
        ASSERT_NE(host.SetChunk(plugintest::Bytes(patch)), 0);
        reference = plugintest::Text(host.GetChunk());
        host.Close();
    }
    ASSERT_FALSE(reference.empty());

    SynthInstall install("semi;colon ?mark?.lua \"double\" 'single' $HOME %s \\ \xc3\xbcn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe2\x9c\x93",
                         InstallFault::Whole);
    testsupport::ScopedEnvVar programs("PROGRAMFILES", install.ProgramFiles().c_str());
    testsupport::ScopedEnvVar registry("KIV_REGISTRY_FILE", install.RegistryFile().c_str());
    testsupport::ScopedEnvVar noDevelopmentTree("KIV_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    testsupport::StderrCapture capture;
    Vst2Host host;
    ASSERT_TRUE(host.Load(install.Library())) << host.LastError();
    ASSERT_TRUE(host.Open(44100.0, 512)) << host.LastError();
    ASSERT_EQ(host.SetChunk(plugintest::Bytes(patch)), VstIntPtr(patch.size()));
    AudioBuffer out;
    ASSERT_TRUE(host.Render(AudioBuffer{}, 8192, 512, {MidiMessage::NoteOn(0, 0, 69, 100)}, &out));
    const float peak = Peak(out);
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 1e-3f);
    EXPECT_EQ(plugintest::Text(host.GetChunk()), reference);
    host.Close();
    EXPECT_EQ(capture.Text().find(kCannotRun), std::string::npos) << capture.Text();
}

}  // namespace
