// The scripts' number conversions in a host whose locale has a decimal comma: the scripts see
// the "C" conversions (tostring, tonumber, string.format, numbers in the source, os.date), their
// os.setlocale changes nothing, and the host's threads, the caller's among them once the
// scripts return, keep the host's locale, also while a script runs.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"
#include "support/comma_locale.h"
#include "support/lua_eval.h"

namespace {

using testsupport::HalfText;

// What another thread of the host prints while the calling script waits for it.
int HostThreadText(lua_State* L) {
    std::string text;
    std::thread([&] { text = HalfText(); }).join();
    lua_pushstring(L, text.c_str());
    return 1;
}

int ThisThreadText(lua_State* L) {
    lua_pushstring(L, HalfText().c_str());
    return 1;
}

// A state made as the synth controller makes it: the lock is held while it is recorded.
class ScriptsLocale : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(process_.Failure(), "") << "the test needs a locale with a decimal comma";
        SetLuaRuntimeOpeners({});
        kiv::ScopedLock held(lock_);
        L_ = NewLuaState(this);
        ASSERT_NE(L_, nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
        lua_register(L_, "hostThreadText", HostThreadText);
        lua_register(L_, "thisThreadText", ThisThreadText);
    }
    void TearDown() override {
        if (L_) {
            kiv::ScopedLock held(lock_);
            CloseLuaState(L_);
        }
        kiv::CriticalSectionDelete(lock_);
    }
    // Runs code under the state's lock, as every entry into the scripts does.
    std::string Run(const std::string& code) {
        kiv::ScopedLock held(lock_);
        return testsupport::EvalLua(L_, code);
    }

    testsupport::ScopedCommaProcessLocale process_;
    kiv::Lock lock_ = kiv::CriticalSectionNew();
    lua_State* L_ = nullptr;
};

TEST_F(ScriptsLocale, ScriptsConvertAsCAndTheHostKeepsItsLocaleAfterEveryCall) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return tostring(0.5)", "0.5"},
        {"return 0.5 .. ''", "0.5"},
        {"return tonumber('0.25') * 2", "0.5"},
        {"return tonumber('0,25')", "nil"},
        {"return string.format('%.2f|%g', 0.5, 1234.5)", "0.50|1234.5"},
        {"return 1.25 + 1", "2.25"},
        {"return os.date('!%A %B', 0)", "Thursday January"},
        {"return thisThreadText()", "0.5"},
        {"return hostThreadText()", "0,5"},   // another thread of the host, while the script runs
        // os.setlocale answers for the scripts and changes nothing.
        {"return os.setlocale()", "C"},
        {"return os.setlocale(nil, 'numeric')", "C"},
        {"return os.setlocale('C'), os.setlocale('POSIX', 'all')", "C,C"},
        {"return os.setlocale('de_DE.UTF-8')", "nil"},
        {"return os.setlocale('')", "nil"},
        {"return tostring(0.5)", "0.5"},
        {"return select(2, pcall(os.setlocale, 'C', 'everything')):match('bad argument #2') ~= nil", "true"},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(Run(c.code), c.expected);
            // After each call: this thread and another are back in (still in) the host's locale.
            EXPECT_EQ(HalfText(), "0,5");
            std::string other;
            std::thread([&] { other = HalfText(); }).join();
            EXPECT_EQ(other, "0,5");
            EXPECT_EQ(testsupport::ProcessLocale(), testsupport::kCommaLocale);
        }
}

TEST_F(ScriptsLocale, AChunkRunUnderTheStatesOwnLockConvertsAsC) {
    const LuaChunkResult result = LuaRunChunkLocked(LockedLuaState{L_, lock_}, "return tostring(0.5), thisThreadText()");
    ASSERT_FALSE(result.failed);
    ASSERT_EQ(result.values.size(), 2u);
    EXPECT_EQ(result.values[0].text, "0.5");
    EXPECT_EQ(result.values[1].text, "0.5");
    EXPECT_EQ(HalfText(), "0,5");
}

}  // namespace
