// The ring through which the audio thread has things said: texts arrive whole and in order,
// a full ring drops rather than blocks, once-only kinds are said once per patch, and the audio
// side never allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_diagnostics.h"
#include "quillcore4/qc4_audio_notices.h"
#include "platform/kiv_threads.h"
#include "support/syscall_watch.h"
#include "support/test_support.h"

namespace {

using Quorvelander::AudioDiagnostics;
using Quorvelander::AudioNoticeKind;

std::vector<std::string> Drain(AudioDiagnostics& d) {
    std::vector<std::string> texts;
    d.DrainOnMessageThread([&](const char* text) { texts.emplace_back(text); });
    return texts;
}

TEST(AudioDiagnostics, TextsArriveInOrderAndAFullRingDropsAndCounts) {
    AudioDiagnostics d;
    const size_t n = AudioDiagnostics::kCapacity;
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(d.PostFromAudioThread(("line " + std::to_string(i) + "\n").c_str()));
    EXPECT_FALSE(d.PostFromAudioThread("one too many\n"));
    EXPECT_EQ(d.DroppedCount(), 1u);

    const std::vector<std::string> texts = Drain(d);
    ASSERT_EQ(texts.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(texts[i], "line " + std::to_string(i) + "\n");
    EXPECT_TRUE(Drain(d).empty());

    // Room again after the drain; a text longer than a record is cut, not spilled.
    const std::string longText(AudioDiagnostics::kTextBytes * 2, 'x');
    EXPECT_TRUE(d.PostFromAudioThread(longText.c_str()));
    EXPECT_EQ(Drain(d), std::vector<std::string>{longText.substr(0, AudioDiagnostics::kTextBytes - 1)});

    testsupport::StderrCapture capture;
    d.PostFromAudioThread("to stderr\n");
    EXPECT_EQ(d.PrintOnMessageThread(), 1u);
    EXPECT_EQ(capture.Text(), "to stderr\n1 further notices from the audio thread were dropped.\n");
    EXPECT_EQ(d.DroppedCount(), 0u);
}

// Posting makes no system call (no wake-up of the consumer, no write), whether the ring takes
// the text or is full; the consumer finds the texts when it next looks.
TEST(AudioDiagnostics, PostsMakeNoSystemCall) {
    AudioDiagnostics d;
    std::string refused;
    testsupport::SyscallCount counted;
    std::thread audio([&] {
        if (!testsupport::WatchSyscallsOfThisThread(&refused)) return;
        testsupport::StartCountingSyscalls();
        d.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "not a number\n");
        d.PostFromAudioThread("plain\n");
        d.PostDspNoticesFromAudioThread(1u << uint32_t(qc4::AudioNotice::kMidiEventDropped), nullptr);
        for (size_t i = 0; i < AudioDiagnostics::kCapacity; ++i) d.PostFromAudioThread("filler\n");
        counted = testsupport::StopCountingSyscalls();
    });
    audio.join();
    if (!refused.empty()) GTEST_SKIP() << "no system call watch here: " << refused;
    EXPECT_EQ(counted.calls, 0u) << counted.Text();
    const std::vector<std::string> texts = Drain(d);
    ASSERT_EQ(texts.size(), AudioDiagnostics::kCapacity);
    EXPECT_EQ(texts[0], "not a number\n");
    EXPECT_EQ(texts[1], "plain\n");
    EXPECT_GT(d.DroppedCount(), 0u) << "the full ring dropped the rest";
}

TEST(AudioDiagnostics, OnceOnlyKindsAreSaidOnceUntilRearmed) {
    AudioDiagnostics d;
    for (int i = 0; i < 1000; ++i) {
        d.PostOnceFromAudioThread(AudioNoticeKind::kMidiEventDropped, "midi\n");
        d.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "nan\n");
    }
    EXPECT_EQ(Drain(d), (std::vector<std::string>{"midi\n", "nan\n"}));
    EXPECT_FALSE(d.PostOnceFromAudioThread(AudioNoticeKind::kMidiEventDropped, "midi\n"));
    EXPECT_TRUE(Drain(d).empty());

    d.RearmOnMessageThread();
    EXPECT_TRUE(d.PostOnceFromAudioThread(AudioNoticeKind::kMidiEventDropped, "midi again\n"));
    EXPECT_EQ(Drain(d), std::vector<std::string>{"midi again\n"});

    // A once-only notice that met a full ring is not counted as said.
    d.RearmOnMessageThread();
    for (size_t i = 0; i < AudioDiagnostics::kCapacity; ++i) d.PostFromAudioThread("filler\n");
    EXPECT_FALSE(d.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "nan\n"));
    Drain(d);
    EXPECT_TRUE(d.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "nan\n"));
}

struct Race {
    AudioDiagnostics ring;
    std::atomic<bool> done{false};
    uint64_t allocations = 0;
    int posted = 0;
    static constexpr int kTexts = 20000;
};

void Producer(void* arg) {
    auto* r = static_cast<Race*>(arg);
    char text[32];
    testsupport::StartCountingAllocations();
    r->ring.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "once\n");   // into an empty ring
    for (int i = 0; i < Race::kTexts; ++i) {
        // Fixed-width text, so a torn record would show as a wrong digit or length.
        std::snprintf(text, sizeof text, "notice %08d\n", i);
        if (r->ring.PostFromAudioThread(text)) ++r->posted;
        r->ring.PostOnceFromAudioThread(AudioNoticeKind::kNonFiniteOutput, "once\n");
    }
    r->allocations = testsupport::StopCountingAllocations();
    r->done.store(true);
}

TEST(AudioDiagnostics, AudioSideNeverAllocatesAndTheDrainSeesWholeRecordsInOrder) {
    Race race;
    std::vector<std::string> seen;
    seen.reserve(Race::kTexts + 1);
    kiv::ThreadHandle producer = kiv::StartThread(Producer, &race);
    // Drain until the producer is done and the ring is empty.
    for (;;) {
        const bool finished = race.done.load();
        race.ring.DrainOnMessageThread([&](const char* text) { seen.emplace_back(text); });
        if (finished) break;
    }
    kiv::JoinOrKillThread(producer);

    EXPECT_EQ(race.allocations, 0u);
    int last = -1, onceCount = 0;
    size_t numbered = 0;
    for (const std::string& s : seen) {
        if (s == "once\n") {
            ++onceCount;
            continue;
        }
        ASSERT_EQ(s.size(), 16u) << s;
        ASSERT_EQ(s.compare(0, 7, "notice "), 0) << s;
        const int i = std::stoi(s.substr(7, 8));
        EXPECT_GT(i, last);
        last = i;
        ++numbered;
    }
    EXPECT_EQ(onceCount, 1);
    EXPECT_EQ(numbered, size_t(race.posted));
    EXPECT_EQ(race.ring.DroppedCount(), uint64_t(Race::kTexts - race.posted));
}

// Several engines' audio threads raise the same DSP notice while one takes them: the numbers
// taken always belong to one raise, never half of one and half of another.
struct RaiseRace {
    std::atomic<int> running{0};
    static constexpr int kRaises = 200000;
};

void Raiser(void* arg) {
    auto* r = static_cast<RaiseRace*>(arg);
    const int64_t base = int64_t(r->running.fetch_add(1) + 1) * 1000000;
    for (int64_t i = 0; i < RaiseRace::kRaises; ++i)
        qc4::RaiseAudioNotice(qc4::AudioNotice::kMixWrongSize, base + i, (base + i) * 7 + 1);
    r->running.fetch_sub(1);
}

TEST(AudioDiagnostics, DspNoticeNumbersArriveWholeWhileSeveralThreadsRaise) {
    constexpr auto kNotice = qc4::AudioNotice::kMixWrongSize;
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    RaiseRace race;
    kiv::ThreadHandle a = kiv::StartThread(Raiser, &race);
    kiv::ThreadHandle b = kiv::StartThread(Raiser, &race);
    qc4::AudioNoticeArgs args[size_t(qc4::AudioNotice::kNoticeCount)];
    int taken = 0;
    auto take = [&] {
        if (!(qc4::TakeAudioNotices(args) & (1u << uint32_t(kNotice)))) return;
        ++taken;
        const qc4::AudioNoticeArgs& got = args[size_t(kNotice)];
        ASSERT_EQ(got.second, got.first * 7 + 1) << "numbers of two raises mixed";
        ASSERT_GE(got.first, 1000000);
    };
    // Take until both raisers have started and finished, then once more.
    while (race.running.load() == 0 && taken == 0) take();
    while (race.running.load() != 0) take();
    kiv::JoinOrKillThread(a);
    kiv::JoinOrKillThread(b);
    take();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(qc4::TakeAudioNotices(), 0u) << "nothing is left raised after the last take";
    // The notice is not stuck claimed: a later raise is taken with its own numbers.
    qc4::RaiseAudioNotice(kNotice, 5, 36);
    ASSERT_EQ(qc4::TakeAudioNotices(args), 1u << uint32_t(kNotice));
    EXPECT_EQ(args[size_t(kNotice)].first, 5);
    EXPECT_EQ(args[size_t(kNotice)].second, 36);
}

}  // namespace
