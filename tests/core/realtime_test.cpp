// The audio side carries out queued edits and evaluates the patch while the message thread
// keeps editing: it must never allocate, free or wait. Under ThreadSanitizer this is also the
// race check of edits against evaluation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/synth_state.h"
#include "platform/kiv_wake_signal.h"
#include "support/syscall_watch.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// I/O names long enough to live outside the string's inline storage.
class LongNames : public ModuleWrapper<PassDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.level, "inAVeryLongLevelInputNameForTheQueue", 0.0f, 1.0f);
        DeclareAudioInput(&dsp_.in, "inAVeryLongAudioInputNameForTheQueue");
        DeclareAudioOutput(&dsp_.out, "outAVeryLongAudioOutputNameForTheQueue");
        DeclareCVOutput(&dsp_.cvOut, "outAVeryLongLevelOutputNameForTheQueue");
    }
};

struct Shared {
    SynthState* state;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> rounds{0};   // edit rounds made by the message thread
    uint64_t audioAllocations = 0;
};

void AudioThread(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    float left[256] = {}, right[256] = {};
    float* outs[2] = {left, right};
    testsupport::StartCountingAllocations();
    // At least 10,000 blocks, and on until the editor has made enough rounds to overlap them.
    for (int i = 0; i < 10000 || s->rounds.load() < 50; ++i) {
        s->state->TryProcessOperations();
        if (s->state->SetIOBuffers(nullptr, 0, outs, 2)) s->state->ProcessBlock();
        s->blocks.store(i + 1, std::memory_order_relaxed);
    }
    s->audioAllocations = testsupport::StopCountingAllocations();
    s->stop = true;
}

TEST(Realtime, AudioSideNeverAllocatesWhileTheGraphIsEdited) {
    Shared shared;
    SynthState* state = new SynthState(44100.0f, 22, false);
    shared.state = state;
    state->SetCpuTimeSaverEnabled(true, 4);
    HostOutModule* out = MakeModule<HostOutModule>(state);
    state->InsertModule(out);
    LongNames* chain[3];
    for (auto& m : chain) {
        m = MakeModule<LongNames>(state, 4);
        state->InsertModule(m);
    }
    VoiceModule* voice = MakeModule<VoiceModule>(state, 4);
    state->InsertModule(voice);
    state->Connect(chain[2], "outAVeryLongAudioOutputNameForTheQueue", out, "inAudio");
    // Warm up: the first blocks may settle anything lazily built.
    for (int i = 0; i < 3; ++i) state->ProcessBlock();
    state->SetRunning(true);

    kiv::ThreadHandle audio = kiv::StartThread(AudioThread, &shared);
    const char* kOut = "outAVeryLongAudioOutputNameForTheQueue";
    const char* kIn = "inAVeryLongAudioInputNameForTheQueue";
    const char* kLevel = "inAVeryLongLevelInputNameForTheQueue";
    int round = 0;
    std::vector<Module*> extra;
    {
        testsupport::StderrCapture quiet;   // polyphony and not-found lines are expected here
        while (!shared.stop) {
            state->Connect(chain[0], kOut, chain[1], kIn);
            state->Connect(voice, "outGate", chain[1], kLevel, 1 + round % 4);
            state->Connect(chain[1], kOut, chain[2], kIn);
            qc4::MidiSettings settings;
            settings.polyphony = 1 + round % 8;
            state->SetMidiSettings(settings);
            if (round % 16 == 0) {
                Module* m = MakeModule<LongNames>(state, 4);
                state->InsertModule(m);
                state->Connect(m, kOut, chain[0], kIn);
                extra.push_back(m);
            }
            if (round % 16 == 8 && !extra.empty()) {
                state->RemoveModule(extra.back());
                extra.back()->Release();
                extra.pop_back();
                state->PurgeUnreferencedModules();
            }
            state->Disconnect(chain[0], kOut, chain[1], kIn);
            state->Disconnect(voice, "outGate", chain[1], kLevel, 1 + round % 4);
            ++round;
            shared.rounds.store(round);
            kiv::SleepMilliseconds(0);
        }
    }
    kiv::JoinOrKillThread(audio);
    EXPECT_GE(shared.blocks.load(), 10000);
    EXPECT_GE(round, 50);
    EXPECT_EQ(shared.audioAllocations, 0u);

    state->SetRunning(false);
    for (Module* m : extra) m->Release();
    for (auto* m : chain) m->Release();
    voice->Release();
    out->Release();
    state->Release();
}

// The watch the audio-path tests count system calls with: it sees a thread woken, a write and a
// sleep on the watched thread, each once, and nothing for a clock read; the calls it sees still
// take place (the byte arrives, the woken flag is down again).
TEST(Realtime, TheSyscallWatchSeesWakesWritesAndSleepsButNoClockRead) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    kiv::WakeSignal wake;
    const char byte = 'q';
    struct Row {
        const char* what;
        std::function<void()> call;
        uint64_t calls;
    };
    const Row rows[] = {
        {"clock read", [] { (void)std::chrono::steady_clock::now(); }, 0},
        {"arithmetic", [] {}, 0},
        {"wake-up", [&] { wake.Raise(); }, 1},
        {"write", [&] { (void)!write(pipeEnds[1], &byte, 1); }, 1},
        {"sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }, 1},
    };
    std::string refused;
    std::vector<testsupport::SyscallCount> counted;
    std::thread watched([&] {
        if (!testsupport::WatchSyscallsOfThisThread(&refused)) return;
        for (const Row& row : rows) {
            testsupport::StartCountingSyscalls();
            row.call();
            counted.push_back(testsupport::StopCountingSyscalls());
        }
    });
    watched.join();
    if (!refused.empty()) GTEST_SKIP() << "no system call watch here: " << refused;
    ASSERT_EQ(counted.size(), std::size(rows));
    for (size_t i = 0; i < counted.size(); ++i) EXPECT_EQ(counted[i].calls, rows[i].calls) << rows[i].what << ": " << counted[i].Text();
    char received = 0;
    EXPECT_EQ(read(pipeEnds[0], &received, 1), 1);
    EXPECT_EQ(received, byte);
    EXPECT_TRUE(wake.SleepUntil(0.0)) << "the raise took place";
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
