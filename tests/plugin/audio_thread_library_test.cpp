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

#include "tests/plugin/plugin_test_support.h"

// The sanitizers bring their own malloc; this program's would stand in their way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_COUNTS_MALLOC 0
#else
#define QV_COUNTS_MALLOC 1
#endif

#if QV_COUNTS_MALLOC
// The program's malloc comes first in the global scope, so it also sees the calls of the
// libraries and of the dynamic linker, which allocates thread-local blocks through it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {
thread_local bool tCountingMalloc = false;
thread_local std::uint64_t tMallocCalls = 0;
}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    if (tCountingMalloc) ++tMallocCalls;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    if (tCountingMalloc) ++tMallocCalls;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
    if (tCountingMalloc) ++tMallocCalls;
    return __libc_realloc(block, size);
}
#endif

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
            tCountingMalloc = true;
            tMallocCalls = 0;
            effect->processReplacing(effect, inputs, outputs, kFrames);
            tCountingMalloc = false;
            calls = tMallocCalls;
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

}  // namespace
