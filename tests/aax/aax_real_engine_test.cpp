// The AAX libraries over the real engine libraries, in our own AAX host: how each build describes
// itself, both in one process; a patch restored through the chunk that comes back byte for byte
// and plays a note; the effect passing its input in stereo and in mono blocks longer than the fold
// buffer, and its bypass.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "support/noexec_folder.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/aax/aax_test_support.h"
#include "tests/aax/host/aax_test_host.h"
#include "tests/plugin/wired_effect_patch.h"
#include "tests/vst3/vst3_test_support.h"

using namespace aaxtest;

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 44100.0;

// The mean is taken over the half-open range from `from` up to but not including `to`, so `to`
// must be greater than `from` or the division is by zero. The samples 3 and 4 give sqrt((9 + 16) /
// 2), about 3.54. Squares are summed in double, so thousands of small float samples lose little
// precision.
double Rms(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(to - from));
}

// Frames before zero are silent, which lets a caller ask for the input `delay` frames ago without
// treating the start apart. Channel 1 runs at twice the rate of channel 0, so swapped or mixed
// channels show up as a difference. The peak is 0.1.
float Signal(int64_t frame, int channel) {
    return frame < 0 ? 0.0f : 0.1f * float(std::sin(0.01 * double(frame) * (channel + 1)));
}

// The two engine libraries installed where the libraries look, data included; one folder for the
// suite (an engine library stays loaded once loaded, as in every host).
class RealEngineAax : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        programs_ = new vst3test::ScopedProgramFiles(vst3test::kSynthEngine, vst3test::kEffectEngine, true);
    }
    static void TearDownTestSuite() {
        delete programs_;
        programs_ = nullptr;
    }
    // Owned by the suite: set up before its first test and deleted after its last. It is static
    // because gtest's suite hooks are static and every test gets a new fixture object.
    static vst3test::ScopedProgramFiles* programs_;
};
vst3test::ScopedProgramFiles* RealEngineAax::programs_ = nullptr;

// The size field matches the data exactly and the product ID is left at zero. The tests expect
// such a chunk to be accepted, so a restore does not depend on the product ID in the header.
std::vector<char> PatchChunk(const std::string& patch) {
    return MakeChunk(patch, int32_t(patch.size()), 0);
}

// Renders `blocks` blocks of `frames` of the test signal (channel 0 only in mono) and returns the
// largest difference from the input `delay` frames earlier, after the first `settle` blocks.
double PassError(AaxInstance& effect, int blocks, int32_t frames, int settle, int32_t delay) {
    // The output stem sets the channel count for the input as well, so the effect must have been
    // made with the same stem on both sides.
    const int channels = AAX_STEM_FORMAT_CHANNEL_COUNT(effect.controller.output);
    double error = 0.0;
    for (int block = 0; block < blocks; ++block) {
        Channels in(size_t(channels), std::vector<float>(static_cast<size_t>(frames)));
        Channels out;
        // Frames are numbered on across blocks, so the signal has no jump at a block edge: with
        // blocks of 512, frame 0 of block 1 is signal frame 512. Each call starts again at signal
        // frame 0.
        for (int c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i) in[size_t(c)][size_t(i)] = Signal(int64_t(block) * frames + i, c);
        effect.Render(frames, in, out);
        // The settling blocks are still rendered and only their comparison is left out, so the
        // effect moves on through a continuous signal.
        if (block < settle) continue;
        // With a delay of 22, output frame 22 is held against input frame 0, and the 22 frames
        // before it against silence.
        for (int c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i)
                error = std::max(error, std::abs(double(out[size_t(c)][size_t(i)]) -
                                                 Signal(int64_t(block) * frames + i - delay, c)));
    }
    return error;
}

}  // namespace

TEST_F(RealEngineAax, EachBuildDescribesItsConfigurationsFromItsEngineBothInOneProcess) {
    // Both libraries stay loaded through both rows, so a name or an ID leaking from one build into
    // the other would fail the checks.
    AaxLibrary synth(kSynthLibrary), effect(kEffectLibrary);
    ASSERT_TRUE(synth.Loaded()) << synth.Error();
    ASSERT_TRUE(effect.Loaded()) << effect.Error();
    // The two vectors run in parallel, and entry i is held against component i of the description,
    // so the order in which a build lists its configurations counts too.
    struct Row {
        AaxLibrary* library;
        const char* product;
        std::vector<AAX_CTypeID> configurations;
        std::vector<AAX_EStemFormat> stems;
    };
    for (const Row& row : {Row{&synth, "Quorvelander DT-5 Synth", {kStereoID}, {AAX_eStemFormat_Stereo}},
                           Row{&effect, "Quorvelander DT-5 Effect", {kStereoID, kMonoID},
                               {AAX_eStemFormat_Stereo, AAX_eStemFormat_Mono}}}) {
        SCOPED_TRACE(row.product);
        const AAX_CCollection* collection = nullptr;
        ASSERT_EQ(row.library->Register(&collection), AAX_SUCCESS);
        ASSERT_NE(collection, nullptr);
        ASSERT_EQ(collection->effects.size(), 1u);
        const auto& [bundleID, description] = collection->effects[0];
        EXPECT_EQ(bundleID, std::string("com.velkoraudioworks.") + row.product + " AAX");
        ASSERT_FALSE(description.names.empty());
        EXPECT_EQ(description.names[0], row.product);
        EXPECT_EQ(description.categories, uint32_t(AAX_ePlugInCategory_Effect));
        // This stops the test on a mismatch because the loop below indexes the components by the
        // row's own count.
        ASSERT_EQ(description.components.size(), row.configurations.size());
        for (size_t i = 0; i < row.configurations.size(); ++i) {
            const AAX_SInstrumentSetupInfo& c = description.components[i];
            EXPECT_EQ(c.mPluginID, row.configurations[i]);
            EXPECT_EQ(c.mInputStemFormat, row.stems[i]);
            EXPECT_EQ(c.mOutputStemFormat, row.stems[i]);
            EXPECT_EQ(c.mManufacturerID, AAX_FourCC("KIV "));
            // The configurations of one build share a product ID and differ in their plug-in ID.
            EXPECT_EQ(c.mProductID, description.components[0].mProductID);
            EXPECT_NE(c.mProductID, 0u);
            EXPECT_TRUE(c.mCanBypass);
            EXPECT_TRUE(c.mNeedsTransport);
            EXPECT_FALSE(c.mNeedsGlobalMIDI);
            // Both engines take MIDI.
            EXPECT_TRUE(c.mNeedsInputMIDI);
            EXPECT_EQ(c.mInputMIDINodeName, std::string(row.product) + " MIDI In");
            EXPECT_EQ(c.mInputMIDIChannelMask, 0xFFFFu);
            EXPECT_FALSE(c.mUseHostGeneratedGUI) << "the engine has its own editor";
        }
        EXPECT_NE(description.procs.createEffectParameters, nullptr);
        EXPECT_NE(description.procs.createEffectGUI, nullptr);
        EXPECT_FALSE(collection->manufacturerName.empty());
        // The count is asserted first because both names are then read by index. The second must
        // fit in 16 characters.
        ASSERT_EQ(collection->packageNames.size(), 2u);
        EXPECT_EQ(collection->packageNames[0], row.product);
        EXPECT_FALSE(collection->packageNames[1].empty());
        EXPECT_LE(collection->packageNames[1].size(), 16u);
        EXPECT_EQ(collection->packageVersion, 1u);

        // The stereo ID exists in both builds, so one line makes an instance of either. The synth
        // gets a stereo input here, as its description states, while the tests that play it give
        // it none.
        AaxInstance instance(*row.library, kStereoID, kRate, AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo);
        ASSERT_TRUE(instance.Made());
        // Starting from zero means a call that leaves the count untouched fails the comparison
        // below.
        int32_t parameters = 0;
        instance.effect->GetNumberOfParameters(&parameters);
        EXPECT_EQ(parameters, 1 + 40) << "the master bypass and the engine's";
        EXPECT_EQ(instance.effect->GetParameter("0")->Name(), "Macro 1");
        // The latency is not asked for: the plug-in reports it by calling the controller, which
        // keeps the last value.
        EXPECT_EQ(instance.controller.latency, 22);
    }
}

TEST_F(RealEngineAax, APatchRestoredThroughTheChunkPlaysANoteAndComesBackByteForByte) {
    AaxLibrary library(kSynthLibrary);
    ASSERT_TRUE(library.Loaded()) << library.Error();
    // Instances are declared after the library so that they are destroyed first, while the code
    // they run is still loaded.
    auto first = std::make_unique<AaxInstance>(library, kStereoID, kRate, AAX_eStemFormat_None, AAX_eStemFormat_Stereo);
    ASSERT_TRUE(first->Made());
    ASSERT_EQ(first->RestoreChunk(PatchChunk(testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f))), AAX_SUCCESS);

    std::vector<float> left;
    for (int block = 0; block < 32; ++block) {
        MidiNode midi;
        // A note-on for key 69 at velocity 100, ten frames into the first block. No note-off
        // follows, so the key stays held for the whole render.
        if (block == 0) midi.Add(10, 0x90, 69, 100);
        Channels in, out;
        first->Render(512, in, out, &midi);
        left.insert(left.end(), out[0].begin(), out[0].end());
        for (float s : out[1]) ASSERT_TRUE(std::isfinite(s));
    }
    // The 32 blocks give 16384 frames, and only the last 8192 are measured, so a click at the
    // note's start is not enough to pass. A NaN in that half fails as well, since it compares
    // false.
    EXPECT_GT(Rms(left, left.size() / 2, left.size()), 0.01) << "the note sounds";

    const std::vector<char> saved = first->SaveChunk();
    // A failed save returns no bytes, so the result is checked before the bytes are used as the
    // reference for the second instance.
    ASSERT_EQ(first->LastResult(), AAX_SUCCESS);
    const ChunkView view = ReadChunk(saved);
    EXPECT_EQ(view.version, 1);
    EXPECT_EQ(view.manufacturer, AAX_FourCC("KIV "));
    EXPECT_EQ(view.plugIn, AAX_FourCC("KIVN"));
    EXPECT_EQ(view.chunkID, kChunkID);
    EXPECT_EQ(view.name, "VST data");
    // The size field counts the data alone, without the header.
    EXPECT_EQ(size_t(view.size), view.data.size());
    EXPECT_NE(view.data.find("ClassicVCO"), std::string::npos);
    const AAX_CCollection* collection = nullptr;
    ASSERT_EQ(library.Register(&collection), AAX_SUCCESS);
    // The chunk restored above carried product ID zero, so this value comes from the plug-in when
    // it saves and is not an echo of the restored header.
    EXPECT_EQ(view.product, collection->effects[0].second.components[0].mProductID);

    auto second = std::make_unique<AaxInstance>(library, kStereoID, kRate, AAX_eStemFormat_None, AAX_eStemFormat_Stereo);
    ASSERT_EQ(second->RestoreChunk(saved), AAX_SUCCESS);
    // The comparison covers header and data, while the first instance is still alive.
    EXPECT_EQ(second->SaveChunk(), saved);
}

// A chunk the host restores is the host's own doing: no automation request comes back to it, and
// the parameters then hold the restored patch's values.
TEST_F(RealEngineAax, AChunkTheHostRestoresPostsNoRequestAndTheParametersTakeItsValues) {
    const std::string kOutputGain1 = "4";
    AaxLibrary library(kSynthLibrary);
    ASSERT_TRUE(library.Loaded()) << library.Error();
    AaxInstance synth(library, kStereoID, kRate, AAX_eStemFormat_None, AAX_eStemFormat_Stereo);
    ASSERT_TRUE(synth.Made());
    const std::vector<char> opened = synth.SaveChunk();
    const double openedGain = synth.effect->GetParameter(kOutputGain1)->GetNormalizedValue();
    // If the opening value were already 0.25, neither the automation nor the restores below could
    // be told from doing nothing.
    ASSERT_NE(openedGain, 0.25);
    // The host's automation: the patch plays it and saves it, and nothing is posted back.
    synth.SetParameter(kOutputGain1, 0.25);
    Channels in, out;
    synth.Render(512, in, out);
    EXPECT_TRUE(synth.automation.requests.empty());
    const std::vector<char> automated = synth.SaveChunk();
    // Only the data is compared. The two chunks must differ, or restoring one after the other
    // would prove nothing.
    ASSERT_NE(ReadChunk(automated).data, ReadChunk(opened).data);

    struct Row {
        const char* what;
        // A reference to a chunk held by the test, which outlives the rows.
        const std::vector<char>& chunk;
        double gain;
    };
    // The order matters: the synth stands at 0.25 when the loop starts, so the first row has to
    // move the gain back and the second has to move it to 0.25 again.
    for (const Row& row : {Row{"the opening patch", opened, openedGain}, Row{"the automated patch", automated, 0.25}}) {
        SCOPED_TRACE(row.what);
        synth.automation.requests.clear();
        ASSERT_EQ(synth.RestoreChunk(row.chunk), AAX_SUCCESS);
        EXPECT_EQ(synth.effect->GetParameter(kOutputGain1)->GetNormalizedValue(), row.gain);
        // The front request is read only when the check fails, which is when the list has an
        // entry.
        EXPECT_TRUE(synth.automation.requests.empty()) << synth.automation.requests.front().kind << " "
                                                       << synth.automation.requests.front().id;
    }
}

TEST_F(RealEngineAax, TheEffectPassesItsInputInStereoAndInLongMonoBlocksAndBypassedOutputsItExactly) {
    AaxLibrary library(kEffectLibrary);
    ASSERT_TRUE(library.Loaded()) << library.Error();
    struct Case {
        const char* what;
        AAX_CTypeID id;
        AAX_EStemFormat stem;
        // The block counts below follow from this. 512 frames give 24 + 2 = 26 blocks with the
        // first 5 skipped; 5000 frames give 12288 / 5000 + 2 = 4 blocks with the first 1 skipped,
        // as integer division rounds down.
        int32_t frames;
    };
    for (const Case& c : {Case{"stereo", kStereoID, AAX_eStemFormat_Stereo, 512},
                          Case{"mono, blocks past the fold buffer", kMonoID, AAX_eStemFormat_Mono, 5000}}) {
        SCOPED_TRACE(c.what);
        AaxInstance effect(library, c.id, kRate, c.stem, c.stem);
        ASSERT_TRUE(effect.Made());
        ASSERT_EQ(effect.RestoreChunk(PatchChunk(plugintest::kWiredEffectPatch)), AAX_SUCCESS);
        const int32_t delay = effect.controller.latency;
        // A delay above zero keeps the two checks below apart: the first expects the input late,
        // the second expects it with no delay at all.
        ASSERT_GT(delay, 0);
        // The loaded patch ramps its controls in over the first blocks.
        EXPECT_LT(PassError(effect, 24 * 512 / c.frames + 2, c.frames, 4 * 512 / c.frames + 1, delay), 1e-6)
            << "the input comes back " << delay << " frames late";

        // No block is skipped after this, so the bypass has to hold from the first frame of the
        // next block.
        effect.SetParameter("MasterBypassID", 1.0);
        EXPECT_EQ(PassError(effect, 2, c.frames, 0, 0), 0.0) << "bypassed: the input itself";
    }
}

// A temporary folder mounted noexec takes the engine's copy but maps no code from it: the library
// describes itself and plays from the installed engine, loaded in place, and says so once.
TEST_F(RealEngineAax, WithATemporaryFolderThatRunsNoCodeTheInstalledEngineServesInPlace) {
    namespace fs = std::filesystem;
    // An install of this test's own, apart from the suite's, so the engine file looked for below
    // has a path that no earlier test has loaded.
    const vst3test::ScopedProgramFiles programs(vst3test::kSynthEngine, vst3test::kEffectEngine, true);
    const std::string installed =
        programs.Root() + "/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Effect Shared.bin";
    // A library file of its own, so that no library this process loaded before is handed out again.
    const std::string libraryFile = programs.Root() + "/host/" + fs::path(kEffectLibrary).filename().string();
    fs::create_directories(fs::path(libraryFile).parent_path());
    fs::copy_file(kEffectLibrary, libraryFile);

    // The body runs in a child process. A failed ASSERT leaves only the lambda, so the outcome
    // reaches the test through `run`.
    const testsupport::NoexecRun run = testsupport::RunOverNoexecFolder(programs.Root() + "/tmp", [&] {
        // Taken before the library opens. The path serves twice: to check that the copy's folder
        // is gone, and to build the message looked for in the output.
        const std::string copy = vst3test::LoadedEngineCopy(vst3test::kEffectEngine);
        // Capturing starts before the library loads, so the message is caught whether loading,
        // registering or making the instance prints it.
        testsupport::StderrCapture printed;
        AaxLibrary library(libraryFile);
        ASSERT_TRUE(library.Loaded()) << library.Error();
        const AAX_CCollection* collection = nullptr;
        ASSERT_EQ(library.Register(&collection), AAX_SUCCESS);
        AaxInstance effect(library, kStereoID, kRate, AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo);
        const std::string said = printed.Text();
        ASSERT_TRUE(effect.Made()) << said;
        // RTLD_NOLOAD opens nothing new: it gives a handle only if this very file is already
        // loaded, which shows that the engine runs from the install.
        void* inPlace = dlopen(installed.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(inPlace, nullptr) << "the installed engine is not the one loaded";
        if (inPlace) dlclose(inPlace);   // the reference taken here
        EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << "the copy that does not load was left";
        const std::string start = "Quorvelander DT-5 Effect Shared.bin: the private copy \"" + copy + "\" does not load (";
        const size_t at = said.find(start);
        // This must stop the test, because npos + 1 wraps to 0 and the search for a second message
        // would start from the beginning.
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(start, at + 1), std::string::npos) << said;

        ASSERT_EQ(effect.RestoreChunk(PatchChunk(plugintest::kWiredEffectPatch)), AAX_SUCCESS);
        const int32_t delay = effect.controller.latency;
        ASSERT_GT(delay, 0);
        EXPECT_LT(PassError(effect, 24, 512, 5, delay), 1e-6) << "the input comes back " << delay << " frames late";
    });
    // The skip returns from the test, so the line after it sees only runs that took place.
    if (run == testsupport::NoexecRun::Unavailable) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(run, testsupport::NoexecRun::Passed) << "the child process says why above";
}
