// The engine libraries' audio callback as a host calls it: the libraries opened with dlopen, and
// processReplacing called from a thread that has never called into them before, as a host does
// whenever it starts a new audio thread. Nothing may reach malloc on that thread, not even the
// C library making room for the libraries' thread-local data.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/malloc_counter.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using namespace kiv::vst2host;
using namespace plugintest;

constexpr double kRate = 44100.0;
constexpr VstInt32 kFrames = 512;

TEST(EngineLibraryAudioThread, FirstBlockOnANewAudioThreadReachesNoMalloc) {
#if !QV_COUNTS_MALLOC
    GTEST_SKIP() << "the sanitizers replace malloc";
#else
    for (const std::string* library : {&kSynthLibrary, &kEffectLibrary}) {
        SCOPED_TRACE(*library);
        Vst2Host host;
        ASSERT_TRUE(host.Load(*library)) << host.LastError();
        ASSERT_TRUE(host.Open(kRate, kFrames)) << host.LastError();
        if (library == &kEffectLibrary) {
            ASSERT_GT(host.SetChunk(Bytes(kWiredEffectPatch)), 0);
        }
        std::vector<float> inLeft(kFrames, 0.25f), inRight(kFrames, 0.25f), outLeft(kFrames), outRight(kFrames);
        float* inputs[] = {inLeft.data(), inRight.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        AEffect* effect = host.Effect();
        // The host's first audio thread: whatever a first block does once per instance is done.
        std::thread first([&] {
            for (int i = 0; i < 8; ++i) effect->processReplacing(effect, inputs, outputs, kFrames);
        });
        first.join();

        std::uint64_t calls = ~std::uint64_t(0);
        std::thread second([&] {
            testsupport::StartCountingMalloc();
            effect->processReplacing(effect, inputs, outputs, kFrames);
            calls = testsupport::StopCountingMalloc();
        });
        second.join();
        EXPECT_EQ(calls, 0u) << "malloc calls in the first block of a new audio thread";
        if (library == &kEffectLibrary) {
            EXPECT_NEAR(outLeft[kFrames - 1], 0.25f, 1e-4f) << "the block was processed";
        }
        EXPECT_TRUE(host.Errors().empty()) << host.LastError();
    }
#endif
}

// A held chord of the voice patch through the default output effects, block after block: the
// voices and everything an instance runs beside them reach no malloc either.
TEST(EngineLibraryAudioThread, HeldChordThroughTheOutputEffectsReachesNoMalloc) {
#if !QV_COUNTS_MALLOC
    GTEST_SKIP() << "the sanitizers replace malloc";
#else
    std::string patch;
    {
        testsupport::StderrCapture quiet;
        patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    }
    Vst2Host host;
    ASSERT_TRUE(host.Load(kSynthLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(kRate, kFrames)) << host.LastError();
    ASSERT_GT(host.SetChunk(Bytes(patch)), 0);
    std::vector<float> in(kFrames, 0.0f), outLeft(kFrames), outRight(kFrames);
    std::vector<MidiMessage> chord;
    for (int key : {48, 52, 55, 60}) chord.push_back(MidiMessage::NoteOn(0, 0, key, 100));
    ASSERT_TRUE(host.ProcessBlock({in.data(), in.data()}, {outLeft.data(), outRight.data()}, kFrames, chord));
    float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    AEffect* effect = host.Effect();
    // Past the attack, where the effects' tails and meters run on sound.
    for (int i = 0; i < 40; ++i) effect->processReplacing(effect, inputs, outputs, kFrames);
    testsupport::StartCountingMalloc();
    for (int i = 0; i < 100; ++i) effect->processReplacing(effect, inputs, outputs, kFrames);
    const std::uint64_t calls = testsupport::StopCountingMalloc();
    EXPECT_EQ(calls, 0u) << "malloc calls while a chord is held";
    double energy = 0;
    for (float v : outLeft) energy += double(v) * v;
    EXPECT_GT(energy, 1e-3) << "the chord sounds";
    EXPECT_TRUE(host.Errors().empty()) << host.LastError();
#endif
}

}  // namespace
