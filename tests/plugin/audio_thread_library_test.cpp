// The engine libraries' audio callback as a host calls it: the libraries opened with dlopen, and
// processReplacing called from a thread that has never called into them before, as a host does
// whenever it starts a new audio thread. Nothing may reach malloc on that thread, not even the
// C library making room for the libraries' thread-local data.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/malloc_counter.h"
#include "support/syscall_watch.h"
#include "support/test_support.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_object_rig.h"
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

// Host MIDI at its edges on the audio thread: events far past their block and ten thousand
// shuffled notes in one event block of a 4096-frame block, which the plug-in trims to what its
// lists hold and reports. Neither the plug-in's event call nor the blocks after it reach malloc
// or make a system call (no print, no wait on a lock, no wake-up): the report is printed later,
// from another thread.
TEST(EngineLibraryAudioThread, HostMidiPastTheBlockAndInBurstsReachesNoMallocNorSystemCall) {
    constexpr VstInt32 kBlock = 4096;
    std::string patch;
    {
        testsupport::StderrCapture quiet;
        patch = testsupport::BuildVoicePatch(48000.0, true, 6.0f, -4.0f);
    }
    testsupport::StderrCapture capture;
    Vst2Host host;
    ASSERT_TRUE(host.Load(kSynthLibrary)) << host.LastError();
    ASSERT_TRUE(host.Open(48000.0, kBlock)) << host.LastError();
    ASSERT_GT(host.SetChunk(Bytes(patch)), 0);
    std::vector<plugintest::HostMidi> burst = {{5000000, 0x90, 30, 100}, {INT_MAX, 0xB0, 1, 10}, {-9, 0xE0, 0, 90}};
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        const auto channel = uint8_t(random() % 16), key = uint8_t(random() % 128);
        const auto a = VstInt32(random() % kBlock), b = VstInt32(random() % kBlock);
        burst.push_back({std::min(a, b), uint8_t(0x90 | channel), key, 100});
        burst.push_back({std::max(a, b), uint8_t(0x80 | channel), key, 64});
    }
    for (size_t i = burst.size(); i > 1; --i) std::swap(burst[i - 1], burst[random() % i]);
    plugintest::HostEventBlock events(burst);

    std::vector<float> outLeft(kBlock), outRight(kBlock);
    float* outputs[] = {outLeft.data(), outRight.data()};
    AEffect* effect = host.Effect();
    // The host's first audio thread does what a first block does once per instance.
    std::thread first([&] {
        for (int i = 0; i < 4; ++i) effect->processReplacing(effect, nullptr, outputs, kBlock);
    });
    first.join();

    std::string refused;
    std::uint64_t mallocs = ~std::uint64_t(0);
    testsupport::SyscallCount calls;
    float peak = 0.0f;
    std::thread audio([&] {
        if (!testsupport::WatchSyscallsOfThisThread(&refused)) return;
#if QV_COUNTS_MALLOC
        testsupport::StartCountingMalloc();
#endif
        testsupport::StartCountingSyscalls();
        effect->dispatcher(effect, effProcessEvents, 0, 0, events.Events(), 0.0f);
        for (int i = 0; i < 8; ++i) {
            effect->processReplacing(effect, nullptr, outputs, kBlock);
            for (float v : outLeft) peak = std::max(peak, std::fabs(v));
        }
        calls = testsupport::StopCountingSyscalls();
#if QV_COUNTS_MALLOC
        mallocs = testsupport::StopCountingMalloc();
#endif
    });
    audio.join();
    if (!refused.empty()) GTEST_SKIP() << "no system call watch here: " << refused;
    EXPECT_EQ(calls.calls, 0u) << calls.Text();
#if QV_COUNTS_MALLOC
    EXPECT_EQ(mallocs, 0u) << "malloc calls on the audio thread";
#endif
    EXPECT_GT(peak, 1e-2f) << "the notes kept sound";
    host.Close();
    EXPECT_NE(capture.Text().find("More host MIDI arrived at once"), std::string::npos) << "said from elsewhere";
    EXPECT_TRUE(host.Errors().empty()) << host.LastError();
}

}  // namespace
