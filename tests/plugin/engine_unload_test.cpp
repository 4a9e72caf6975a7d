// The engine libraries unloaded by a host, again and again: each round loads both, makes an
// instance of each, plays through it, opens both editors and closes them (the synth's first, so
// the effect's library outlives the one that started its window system later), closes the
// instances and unloads both libraries, the synth first. The libraries are linked to stay mapped
// (product_common/vst2/CMakeLists.txt says why): each round finds them where the first left them,
// one copy each, and ends with the threads the process had before the first load and the
// descriptors it had after the first round; under the address sanitizer nothing the libraries
// allocated is left unreachable.
// A process of its own, with no copy of the plug-in object linked in (the engine libraries are
// the only code of ours the host runs).
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_support.h"
#include "tests/support/process_census.h"
#include "tests/support/test_support.h"
#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

float Peak(const AudioBuffer& audio) {
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (float s : channel) peak = std::max(peak, std::fabs(s));
    return peak;
}

// Opens the instance's editor in `window`, waits until the scripts have drawn into it, and
// closes it again.
void OpenAndCloseEditor(Vst2Host& host, EditorWindow& window, int x) {
    ERect* rect = nullptr;
    ASSERT_EQ(host.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    std::string error;
    ASSERT_TRUE(window.Create(rect->right, rect->bottom, &error, x, 0)) << error;
    ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    unsigned rgb = 0;
    EXPECT_TRUE(testsupport::PollUntil([&] {
        window.Pump();
        host.Dispatch(effEditIdle);
        return window.Pixel(5, 5, &rgb) && rgb != 0;
    })) << "the editor never drew";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both libraries through one host's life; the synth plays `voice`.
void OneRound(const std::string& voice) {
    Vst2Host synth, effect;
    ASSERT_TRUE(synth.Load(plugintest::kSynthLibrary)) << synth.LastError();
    ASSERT_TRUE(effect.Load(plugintest::kEffectLibrary)) << effect.LastError();
    ASSERT_TRUE(synth.Open(44100.0, 256)) << synth.LastError();
    ASSERT_TRUE(effect.Open(44100.0, 256)) << effect.LastError();
    ASSERT_GT(synth.SetChunk(plugintest::Bytes(voice)), 0);
    ASSERT_GT(effect.SetChunk(plugintest::Bytes(plugintest::kWiredEffectPatch)), 0);

    AudioBuffer played, passed;
    ASSERT_TRUE(synth.Render({}, 8192, 256, {MidiMessage::NoteOn(0, 0, 57, 100)}, &played)) << synth.LastError();
    EXPECT_GT(Peak(played), 0.01f) << "the synth plays";
    ASSERT_TRUE(effect.Render(plugintest::TestSignal(8192), 8192, 256, {}, &passed)) << effect.LastError();
    EXPECT_GT(Peak(passed), 0.01f) << "the effect passes its input";

    {
        EditorWindow synthWindow, effectWindow;
        OpenAndCloseEditor(synth, synthWindow, 0);
        OpenAndCloseEditor(effect, effectWindow, 640);
        synth.Dispatch(effEditClose);
        synthWindow.Pump();
        effect.Dispatch(effEditClose);
        effectWindow.Pump();
    }
    synth.Unload();
    effect.Unload();
    EXPECT_TRUE(synth.Errors().empty()) << synth.LastError();
    EXPECT_TRUE(effect.Errors().empty()) << effect.LastError();
}

TEST(EngineUnload, FiftyHostUnloadsWithEditorsEndEveryThreadAndKeepOneCopyOfEachLibrary) {
    if (!kiv::vst2host::HasDisplay()) GTEST_SKIP() << "no display";
    // Connected before the first load and kept: the libraries' toolkit looks at the server as it
    // starts, and a bare server resets when its last client leaves.
    EditorWindow keeper;
    std::string error;
    ASSERT_TRUE(keeper.Connect(&error)) << error;
    const std::string voice = ReadFile(std::string(QV_RESOURCES_DIR) + "/patches/visualizers-demo.qvpatch");
    ASSERT_FALSE(voice.empty());

    const std::string libraries[] = {RealPath(plugintest::kSynthLibrary), RealPath(plugintest::kEffectLibrary)};
    const int threads = testsupport::Threads();
    int descriptors = 0;
    std::vector<std::string> mappings[2];
    long residentAfterFirst = 0;
    constexpr int kRounds = 50;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OneRound(voice);
        if (HasFatalFailure()) return;
        ASSERT_EQ(testsupport::Threads(), threads) << "a thread of the libraries outlived their last instance";
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::string> now = testsupport::MappingsOfFile(libraries[i]);
            if (round == 1) mappings[i] = now;
            ASSERT_FALSE(now.empty()) << libraries[i] << " was unmapped";
            ASSERT_EQ(now, mappings[i]) << libraries[i] << " was mapped again elsewhere";
        }
        if (round == 1) {
            descriptors = testsupport::OpenDescriptors();
            residentAfterFirst = testsupport::ResidentKiB();
        }
        ASSERT_EQ(testsupport::OpenDescriptors(), descriptors) << "a round left a descriptor open";
    }
    // Figures for the log, not a pass mark: the resident size also follows the allocator.
    std::printf("resident after round 1: %ld KiB, after round %d: %ld KiB\n", residentAfterFirst, kRounds,
                testsupport::ResidentKiB());
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory the libraries allocated is left unreachable";
#endif
}

}  // namespace
