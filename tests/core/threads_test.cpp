#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kiv_owned_thread.h"
#include "platform/kiv_threads.h"
#include "platform/kiv_turn_queue.h"
#include "platform/kiv_wake_signal.h"
#include "support/test_support.h"

namespace {

TEST(Threads, NullLockIsAValidNoLock) {
    kiv::Lock none = nullptr;
    kiv::CriticalSectionEnter(none);
    kiv::CriticalSectionLeave(none);
    EXPECT_FALSE(kiv::CriticalSectionTryEnter(none));
    kiv::CriticalSectionDelete(none);
    kiv::ScopedLock scoped(none);
    kiv::ScopedTryLock tried(none);
    EXPECT_FALSE(tried.Taken());
}

TEST(Threads, LocksAreRecursiveAndTryEnterNeverWaits) {
    kiv::Lock lockAndResult[1] = {kiv::CriticalSectionNew()};
    kiv::CriticalSectionEnter(lockAndResult[0]);
    EXPECT_TRUE(kiv::CriticalSectionTryEnter(lockAndResult[0]));   // same thread again
    bool otherGotIt = true;
    struct Args {
        kiv::Lock lock;
        bool* result;
    } args{lockAndResult[0], &otherGotIt};
    kiv::ThreadHandle t = kiv::StartThread(
        [](void* a) {
            auto* p = static_cast<Args*>(a);
            *p->result = kiv::CriticalSectionTryEnter(p->lock);
            if (*p->result) kiv::CriticalSectionLeave(p->lock);
        },
        &args);
    EXPECT_TRUE(kiv::JoinOrKillThread(t));
    EXPECT_FALSE(otherGotIt);
    kiv::CriticalSectionLeave(lockAndResult[0]);
    kiv::CriticalSectionLeave(lockAndResult[0]);
    kiv::CriticalSectionDeleteAndClear(lockAndResult[0]);
    EXPECT_EQ(lockAndResult[0], nullptr);
}

// A lock knows which thread is inside it, however often it entered, and no other thread sees
// itself inside.
TEST(Threads, ALockTellsTheThreadInsideItThatItIs) {
    EXPECT_FALSE(kiv::CriticalSectionHeldByThisThread(nullptr));
    kiv::Lock lock = kiv::CriticalSectionNew();
    EXPECT_FALSE(kiv::CriticalSectionHeldByThisThread(lock));
    kiv::CriticalSectionEnter(lock);
    ASSERT_TRUE(kiv::CriticalSectionTryEnter(lock));
    EXPECT_TRUE(kiv::CriticalSectionHeldByThisThread(lock));
    bool otherSeesItself = true;
    std::thread other([&] { otherSeesItself = kiv::CriticalSectionHeldByThisThread(lock); });
    other.join();
    EXPECT_FALSE(otherSeesItself);
    kiv::CriticalSectionLeave(lock);
    EXPECT_TRUE(kiv::CriticalSectionHeldByThisThread(lock)) << "still inside once";
    kiv::CriticalSectionLeave(lock);
    EXPECT_FALSE(kiv::CriticalSectionHeldByThisThread(lock));
    kiv::CriticalSectionDelete(lock);
}

// One thread takes turn after turn, as a host that loads patch after patch; another asks for a
// turn while the first one's first turn lasts. It comes next, before the first thread's second
// turn, which a plain mutex would most often give the first thread again at once.
TEST(Threads, ATurnAskedForDuringAnotherComesBeforeEveryTurnAskedForLater) {
    kiv::TurnQueue turns;
    std::atomic<bool> firstTurnHeld{false}, release{false};
    std::string order;   // written only by the thread that holds the turn
    std::thread repeater([&] {
        for (int i = 0; i < 3; ++i) {
            kiv::ScopedTurn turn(&turns);
            order += 'L';
            if (i == 0) {
                firstTurnHeld.store(true);
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    ASSERT_TRUE(testsupport::PollUntil([&] { return firstTurnHeld.load(); }));
    EXPECT_EQ(turns.Waiting(), 0u);
    std::thread asker([&] {
        kiv::ScopedTurn turn(&turns);
        order += 'R';
    });
    ASSERT_TRUE(testsupport::PollUntil([&] { return turns.Waiting() == 1; }));
    release.store(true);
    repeater.join();
    asker.join();
    EXPECT_EQ(order, "LRLL");
    EXPECT_EQ(turns.Waiting(), 0u);
}

// The holder may take its turn again (a host calling back in); the turn passes on only when it
// has given back every one.
TEST(Threads, ATurnTakenTwiceByItsHolderPassesOnAfterTheSecondGive) {
    kiv::TurnQueue turns;
    turns.Take();
    turns.Take();
    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        kiv::ScopedTurn turn(&turns);
        otherHasIt.store(true);
    });
    ASSERT_TRUE(testsupport::PollUntil([&] { return turns.Waiting() == 1; }));
    turns.Give();
    EXPECT_EQ(turns.Waiting(), 1u) << "still held once";
    EXPECT_FALSE(otherHasIt.load());
    turns.Give();
    other.join();
    EXPECT_TRUE(otherHasIt.load());
    kiv::ScopedTurn none(nullptr);   // a null queue is no turn
}

TEST(Threads, JoinReturnsAtOnceForEndedThreadAndGivesUpOnAStuckOne) {
    EXPECT_TRUE(kiv::JoinOrKillThread(nullptr));
    kiv::ThreadHandle done = kiv::StartThread([](void*) {}, nullptr);
    kiv::SleepMilliseconds(20);
    double t0 = kiv::GetTimeInSeconds();
    EXPECT_TRUE(kiv::JoinOrKillThread(done));
    EXPECT_LT(kiv::GetTimeInSeconds() - t0, 1.0);

    static std::atomic<bool> release{false};
    kiv::ThreadHandle stuck = kiv::StartThread(
        [](void*) {
            while (!release.load()) kiv::SleepMilliseconds(1);
        },
        nullptr);
    testsupport::StderrCapture capture;
    EXPECT_FALSE(kiv::JoinOrKillThread(stuck, 50));
    EXPECT_NE(capture.Text().find("leaving it detached"), std::string::npos);
    release = true;
    kiv::SleepMilliseconds(20);
}

// The owner's end waits for the thread, and a second Start waits for the first thread: what a
// thread still writes as it ends stays alive until it has ended.
TEST(Threads, AnOwnedThreadEndsBeforeItsOwnerAndBeforeTheNextStart) {
    struct Work {
        std::atomic<bool> go{false};
        std::atomic<bool> finished{false};
        static void Run(void* argument) {
            auto* work = static_cast<Work*>(argument);
            while (!work->go.load()) kiv::SleepMilliseconds(1);
            kiv::SleepMilliseconds(5);  // a thread that is slow to end
            work->finished = true;
        }
    };
    Work first, second;
    {
        kiv::OwnedThread thread;
        EXPECT_FALSE(thread.Started());
        thread.Start(&Work::Run, &first);
        EXPECT_TRUE(thread.Started());
        first.go = true;
        thread.Start(&Work::Run, &second);
        EXPECT_TRUE(first.finished.load());
        EXPECT_FALSE(second.finished.load());
        second.go = true;
    }
    EXPECT_TRUE(second.finished.load());
}

TEST(Threads, ClockIsMonotonicAndMeasuresSleeps) {
    double a = kiv::GetTimeInSeconds();
    kiv::SleepMilliseconds(30);
    double b = kiv::GetTimeInSeconds();
    EXPECT_GE(b - a, 0.025);
    EXPECT_LT(b - a, 5.0);
}

TEST(Threads, AWakeSignalEndsASleepEarlyAndIsLoweredByIt) {
    kiv::WakeSignal signal;
    // Raised before the sleep: the sleep ends at once, and takes the raise with it.
    signal.Raise();
    signal.Raise();
    double t0 = kiv::GetTimeInSeconds();
    EXPECT_TRUE(signal.SleepUntil(t0 + 10.0));
    EXPECT_LT(kiv::GetTimeInSeconds() - t0, 5.0);
    t0 = kiv::GetTimeInSeconds();
    EXPECT_FALSE(signal.SleepUntil(t0 + 0.03));
    EXPECT_GE(kiv::GetTimeInSeconds() - t0, 0.03);
    EXPECT_FALSE(signal.SleepUntil(t0 - 1.0)) << "a deadline gone by";

    // Raised from another thread while the sleeper waits out a long deadline.
    std::atomic<bool> sleeping{false};
    bool woken = false;
    double slept = 0;
    std::thread sleeper([&] {
        const double start = kiv::GetTimeInSeconds();
        sleeping = true;
        woken = signal.SleepUntil(start + 30.0);
        slept = kiv::GetTimeInSeconds() - start;
    });
    while (!sleeping) kiv::SleepMilliseconds(1);
    kiv::SleepMilliseconds(20);
    signal.Raise();
    sleeper.join();
    EXPECT_TRUE(woken);
    EXPECT_LT(slept, 15.0);
}

}  // namespace
