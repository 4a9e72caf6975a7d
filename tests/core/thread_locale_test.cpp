// The scripts' "C" locale, per thread: a thread holding the scripts' lock formats numbers as "C"
// does, every other thread (and the same one once it lets go, or while it calls out to the host)
// as the process's locale says, and the process's locale never changes. The process runs in a
// locale with a decimal comma here, as a host in Germany would.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/kiv_thread_locale.h"
#include "platform/kiv_threads.h"
#include "support/comma_locale.h"

namespace {

using testsupport::HalfText;

const char kHost[] = "0,5";
const char kScripts[] = "0.5";

// What a thread of the host that is not the caller prints meanwhile.
std::string OtherThreadText() {
    std::string text;
    std::thread([&] { text = HalfText(); }).join();
    return text;
}

class ThreadLocale : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(process_.Failure(), "") << "the test needs a locale with a decimal comma"; }
    void TearDown() override {
        EXPECT_EQ(testsupport::ProcessLocale(), testsupport::kCommaLocale) << "the process's locale changed";
        EXPECT_EQ(HalfText(), kHost);
        EXPECT_FALSE(kiv::InScriptsLocale());
    }
    testsupport::ScopedCommaProcessLocale process_;
};

TEST_F(ThreadLocale, OnlyHoldersOfTheScriptsLockFormatAsC) {
    kiv::Lock plain = kiv::CriticalSectionNew();
    kiv::Lock scripts = kiv::CriticalSectionNew();
    kiv::MarkScriptsLock(scripts);
    kiv::MarkScriptsLock(scripts);   // twice changes nothing
    EXPECT_FALSE(kiv::IsScriptsLock(plain));
    EXPECT_TRUE(kiv::IsScriptsLock(scripts));
    {
        kiv::ScopedLock held(plain);
        EXPECT_EQ(HalfText(), kHost) << "an ordinary lock";
    }
    {
        kiv::ScopedLock held(scripts);
        EXPECT_EQ(HalfText(), kScripts);
        EXPECT_EQ(testsupport::ProcessLocale(), testsupport::kCommaLocale);
        EXPECT_EQ(OtherThreadText(), kHost) << "another thread while the lock is held";
        {
            kiv::ScopedTryLock again(scripts);
            ASSERT_TRUE(again.Taken());
            EXPECT_EQ(HalfText(), kScripts);
        }
        EXPECT_EQ(HalfText(), kScripts) << "the inner hold gave the locale back too early";
    }
    EXPECT_EQ(HalfText(), kHost) << "after the last hold";
    kiv::CriticalSectionDelete(plain);
    kiv::CriticalSectionDelete(scripts);
}

TEST_F(ThreadLocale, ALockMarkedWhileHeldSwitchesAtOnceAndHoldsEndInAnyOrder) {
    kiv::Lock a = kiv::CriticalSectionNew();
    kiv::Lock b = kiv::CriticalSectionNew();
    kiv::MarkScriptsLock(b);
    // Held twice before the mark (a state's lock is recorded while it is held).
    kiv::CriticalSectionEnter(a);
    kiv::CriticalSectionEnter(a);
    EXPECT_EQ(HalfText(), kHost);
    kiv::MarkScriptsLock(a);
    EXPECT_EQ(HalfText(), kScripts) << "marked while held";
    kiv::CriticalSectionEnter(b);
    kiv::CriticalSectionLeave(a);
    kiv::CriticalSectionLeave(a);
    EXPECT_EQ(HalfText(), kScripts) << "b is still held";
    kiv::CriticalSectionLeave(b);
    EXPECT_EQ(HalfText(), kHost);
    // Another thread's hold from before the mark is its own: marking here does not switch it.
    kiv::Lock c = kiv::CriticalSectionNew();
    std::string before, after;
    std::thread other([&] {
        kiv::ScopedLock held(c);
        before = HalfText();
        kiv::MarkScriptsLock(c);   // this thread holds it: switches
        after = HalfText();
    });
    other.join();
    EXPECT_EQ(before, kHost);
    EXPECT_EQ(after, kScripts);
    kiv::CriticalSectionDelete(a);
    kiv::CriticalSectionDelete(b);
    kiv::CriticalSectionDelete(c);
}

TEST_F(ThreadLocale, CallsOutToTheHostRunInTheHostsLocaleAndMayReenter) {
    kiv::Lock scripts = kiv::CriticalSectionNew();
    kiv::MarkScriptsLock(scripts);
    {
        kiv::ScopedHostLocale nothing;   // outside any scope: changes nothing
        EXPECT_EQ(HalfText(), kHost);
    }
    {
        kiv::ScopedLock held(scripts);
        kiv::ScopedLock again(scripts);
        {
            kiv::ScopedHostLocale host;
            EXPECT_EQ(HalfText(), kHost) << "the host's callback";
            EXPECT_FALSE(kiv::InScriptsLocale());
            {
                kiv::ScopedLock reentered(scripts);   // the host calls the plug-in back
                EXPECT_EQ(HalfText(), kScripts);
            }
            EXPECT_EQ(HalfText(), kHost) << "back in the host's callback";
        }
        EXPECT_EQ(HalfText(), kScripts) << "back in the scripts";
        EXPECT_TRUE(kiv::InScriptsLocale());
    }
    EXPECT_EQ(HalfText(), kHost);
    kiv::CriticalSectionDelete(scripts);
}

}  // namespace
