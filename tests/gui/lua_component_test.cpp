// The Lua component: its script timer's catch-up and what ticks it (the poll, or the frames of
// the window it is shown in), component references against live components,
// the lookups' messages, window sizes and the installation of platformGUI.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "gui/kiv_lua_component.h"
#include "gui/kiv_platform_gui_table.h"
#include "scripted_gui_fixture.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

constexpr double kInterval = LuaTimerSchedule::kDefaultInterval;

// One call is for the tick that was due, and one more for each whole interval it is late, up to
// three more. At 101 ms late, three intervals of about 33.3 ms fit, giving 4 calls and a lag of
// about 1 ms; at 1000 ms late it is still 4 calls, and about 900 ms stays as lag.
TEST(LuaTimerSchedule, LateTicksCatchUpAtMostThreeIntervalsAndCarryTheRestAsLag) {
    struct Row {
        const char* what;
        double late;         // ms after the tick was due
        int calls;
        double lag;
    };
    const Row rows[] = {
        {"on time", 0.0, 1, 0.0},
        {"a little late", 5.0, 1, 5.0},
        // 100 ms is just short of three intervals of 1000/30 ms.
        {"100 ms late", 100.0, 3, 100.0 - 2 * kInterval},
        {"two intervals late", 2 * kInterval + 1.0, 3, 1.0},
        {"101 ms late", 101.0, 4, 101.0 - 3 * kInterval},
        {"one second late", 1000.0, 4, 1000.0 - 3 * kInterval},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new schedule for each row, so that the lag left by one case does not reach the next.
        LuaTimerSchedule s;
        s.lastTick = 1000.0;
        const double due = s.lastTick + s.interval;
        EXPECT_EQ(s.Advance(due + row.late), row.calls);
        EXPECT_NEAR(s.lag, row.lag, 1e-9);
        // The last tick becomes the real time of the call, not the time it was due; the difference
        // is kept in the lag alone.
        EXPECT_EQ(s.lastTick, due + row.late);
    }
}

TEST(LuaTimerSchedule, NotYetDueOrStoppedCallsNothing) {
    LuaTimerSchedule s;
    s.lastTick = 1000.0;
    EXPECT_EQ(s.Advance(1000.0 + kInterval - 0.01), 0);
    EXPECT_EQ(s.lastTick, 1000.0) << "a tick that is not due leaves the schedule";
    // The lag a late tick left brings the next one forward.
    EXPECT_EQ(s.Advance(1000.0 + kInterval + 20.0), 1);
    // The previous tick came 20 ms late and left a lag of 20. This call comes 19.5 ms short of a
    // full interval after it, and the lag makes up for that with half a millisecond to spare.
    EXPECT_EQ(s.Advance(1000.0 + 2 * kInterval + 20.0 - 20.0 + 0.5), 1);
    s.Restart(0.0, 2000.0);
    EXPECT_EQ(s.Advance(1e9), 0) << "interval 0 stops the calls";
}

class LuaComponentTest : public ScriptedGuiFixture {};

TEST_F(LuaComponentTest, ATickHundredMillisecondsLateCallsOnTimerThreeTimes) {
    ASSERT_EQ(Run("ticks = 0; function callbacks_onTimer() ticks = ticks + 1 end\n"
                  "callbacks = callbacks or {}; callbacks.onTimer = callbacks_onTimer"),
              "");
    ASSERT_TRUE(main_->RunsScriptTimer());
    // One message-thread turn: the shared poll cannot tick in between.
    Run("ticks = 0");
    // The schedule is set by hand to a known moment, so the result does not depend on the real
    // clock or on ticks that ran while the component was made.
    LuaTimerSchedule& schedule = main_->TimerSchedule();
    schedule.lag = 0.0;
    schedule.lastTick = 5000.0;
    main_->TimerTick(5000.0 + kInterval + 100.0);
    EXPECT_EQ(Eval("ticks"), "3");
    EXPECT_NEAR(schedule.lag, 100.0 - 2 * kInterval, 1e-9);
}

TEST_F(LuaComponentTest, TheSharedPollRunsTheScriptTimer) {
    ASSERT_EQ(Run("ticks = 0; callbacks = callbacks or {}; callbacks.onTimer = function() ticks = ticks + 1 end"), "");
    EXPECT_TRUE(PumpUntil([&] { return std::stoi(Eval("ticks")) >= 3; }));
    // setTimerInterval(0) stops the calls.
    ASSERT_EQ(Run("platformGUI.setTimerInterval(0); ticks = 0"), "");
    // Messages already waiting are handled first, before the tick is sent by hand.
    PumpPending();
    // A time a thousand seconds ahead would make a running timer long overdue, so a count of 0
    // shows that it is stopped and not merely waiting.
    main_->TimerTick(juce::Time::getMillisecondCounterHiRes() + 1e6);
    EXPECT_EQ(Eval("ticks"), "0");
}

TEST_F(LuaComponentTest, AShownScriptTimerTicksOnTheWindowsFramesAndThePollTakesOverWhenHidden) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    ASSERT_EQ(Run("ticks = 0; callbacks = callbacks or {}; callbacks.onTimer = function() ticks = ticks + 1 end\n"
                  "platformGUI.setTimerInterval(0.12)"),
              "");
    EXPECT_TRUE(LuaComponent::ScriptTimerPollRunning()) << "off screen the poll ticks it";
    main_->setVisible(true);
    main_->addToDesktop(0);
    EXPECT_TRUE(main_->ScriptTimerRidesFrames());
    EXPECT_FALSE(LuaComponent::ScriptTimerPollRunning());
    // The count is taken once the window is shown. If it is unchanged after three more ticks, the
    // poll cannot have made them.
    const std::uint64_t polls = LuaComponent::ScriptTimerPollCalls();
    Run("ticks = 0");
    EXPECT_TRUE(PumpUntil([&] { return std::stoi(Eval("ticks")) >= 3; }));
    EXPECT_EQ(LuaComponent::ScriptTimerPollCalls(), polls) << "the frames ticked it, not the poll";

    // Hidden: the poll takes over at once and ticks go on.
    main_->setVisible(false);
    // Hiding is enough to end the riding on frames; the component has not been taken off the
    // desktop at this point.
    EXPECT_FALSE(main_->ScriptTimerRidesFrames());
    EXPECT_TRUE(LuaComponent::ScriptTimerPollRunning());
    Run("ticks = 0");
    EXPECT_TRUE(PumpUntil([&] { return std::stoi(Eval("ticks")) >= 3; }));
    EXPECT_GT(LuaComponent::ScriptTimerPollCalls(), polls);

    // Shown again, then an interval shorter than frames may be apart (quiet frames come every
    // 100 ms): the poll keeps that pace.
    main_->setVisible(true);
    EXPECT_TRUE(main_->ScriptTimerRidesFrames());
    for (const char* interval : {"0.06", "0.02"}) {
        // The script gives seconds, so these are 60 and 20 ms, both under the 100 ms that may pass
        // between quiet frames. The 0.12 used earlier is above it, which is why frames could serve
        // that one.
        ASSERT_EQ(Run(std::string("platformGUI.setTimerInterval(") + interval + ")"), "");
        EXPECT_FALSE(main_->ScriptTimerRidesFrames()) << interval;
        EXPECT_TRUE(LuaComponent::ScriptTimerPollRunning()) << interval;
    }
    // Stopped by the script: neither ticks it.
    ASSERT_EQ(Run("platformGUI.setTimerInterval(0)"), "");
    EXPECT_FALSE(main_->ScriptTimerRidesFrames());
    EXPECT_FALSE(LuaComponent::ScriptTimerPollRunning());
    main_->removeFromDesktop();
}

// Calls getComponentSize with the reference held in the global `ref`; the error or the size.
std::string SizeOfHeldReference(lua_State* L, Lock lock) {
    // The lock is held until the result has been copied and the stack emptied, since the Lua state
    // is shared with the component.
    ScopedLock guard(lock);
    const char* chunk = "local w, h = platformGUI.getComponentSize(ref); return w .. 'x' .. h";
    std::string out;
    // A chunk that fails to load is not called. Either failure leaves its message on top of the
    // stack, where a success leaves the size, so both branches read the same slot.
    if (luaL_loadstring(L, chunk) == 0 && lua_pcall(L, 0, 1, 0) == 0) out = lua_tostring(L, -1);
    else out = lua_tostring(L, -1);
    // The text is already copied into the string; after this, Lua may free its own.
    lua_settop(L, 0);
    return out;
}

TEST_F(LuaComponentTest, AReferenceToADestroyedComponentIsRefusedEvenWhenANewOneTakesItsAddress) {
    // Both components live in the same storage, so the second has the first one's address.
    alignas(LuaComponent) static unsigned char storage[sizeof(LuaComponent)];
    // The callback has to be in place before the components are made, because it is what hands
    // their references to the script.
    ASSERT_EQ(Run("callbacks = callbacks or {}; callbacks.onComponentCreated = function(r) created = r end"), "");
    auto* first = new (storage) LuaComponent(nullptr, nullptr, nullptr, 120, 80, 1.0f, L_, false, lock_);
    // The reference is copied to a second global, since making the next component overwrites
    // "created" and the old reference would be lost.
    ASSERT_EQ(Run("ref = created"), "");
    EXPECT_EQ(SizeOfHeldReference(L_, lock_), "120x80");
    // Placement new has no matching delete for static storage, so the destructor is called
    // directly and the same bytes can be used again.
    first->~LuaComponent();

    const std::string deleted = "Trying to use component reference for a deleted object (cleanup bug in Lua)";
    EXPECT_NE(SizeOfHeldReference(L_, lock_).find(deleted), std::string::npos);

    auto* second = new (storage) LuaComponent(nullptr, nullptr, nullptr, 60, 40, 1.0f, L_, false, lock_);
    // The next check depends on this: with equal addresses, a test of the address alone would take
    // the old reference for the new component.
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
    EXPECT_NE(SizeOfHeldReference(L_, lock_).find(deleted), std::string::npos)
        << "the old reference does not name the new component";
    ASSERT_EQ(Run("ref = created"), "");
    EXPECT_EQ(SizeOfHeldReference(L_, lock_), "60x40");
    second->~LuaComponent();
}

TEST_F(LuaComponentTest, LookupsWithoutAComponentRaiseTheirMessages) {
    struct Row {
        const char* chunk;
        const char* message;
    };
    const Row rows[] = {
        {"platformGUI.getCanonicalWindowSize()", "No GUI is associated to this Lua state."},
        {"platformGUI.setTimerInterval(0.1)", "No GUI is associated to this Lua state."},
        {"platformGUI.getComponentSize()", "No GUI is associated to this Lua state."},
        {"platformGUI.setJuceSizerEnabled(true)", "No main component is associated to this Lua state."},
    };
    main_.reset();   // the main and only component goes; the library stays in the state
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chunk);
        // The message is searched for within the error, so a chunk name and position in front of
        // it do no harm. The second Run is evaluated only when the check fails.
        EXPECT_NE(Run(row.chunk).find(row.message), std::string::npos) << Run(row.chunk);
    }
    EXPECT_EQ(Eval("platformGUI.getMainComponentRef() ~= nil"), "true") << "a null reference, not nil";
}

TEST_F(LuaComponentTest, AMainComponentMadeAgainIsNoMainComponentButServesItsOwnCallbacks) {
    // The first component is destroyed before the next one is made, so the two do not exist
    // together. The new one still does not become the main component of the state.
    main_.reset();
    main_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, L_, false, lock_);
    EXPECT_FALSE(main_->RunsScriptTimer());
    EXPECT_NE(Run("platformGUI.setJuceSizerEnabled(true)").find("No main component"), std::string::npos);
    ASSERT_EQ(Run("callbacks = callbacks or {}; callbacks.windowSizeChanged = function(w, h) "
                  "seen = select(1, platformGUI.getCanonicalWindowSize()) end"),
              "");
    // The size change calls windowSizeChanged, which asks for the window size without naming a
    // component. It gets an answer because this component is current during the call.
    main_->setSize(310, 210);
    EXPECT_EQ(Eval("seen"), "310") << "inside its callback the component is current";
}

TEST_F(LuaComponentTest, ComponentSizeIsClampedIntoTheSizerLimits) {
    struct Row {
        const char* chunk;
        int width, height;
    };
    // The rows build on one another. The first shows the default minimum of 200 by 100. The second
    // sets limits of 10 by 10 to 400 by 300, so 900 becomes 400 and 20 stays. The third turns the
    // sizer off, yet those limits still hold.
    const Row rows[] = {
        {"platformGUI.setJuceSizerEnabled(true); platformGUI.setComponentSize(50, 50)", 200, 100},
        {"platformGUI.setJuceSizerEnabled(true, 10, 10, 400, 300); platformGUI.setComponentSize(900, 20)", 400, 20},
        {"platformGUI.setJuceSizerEnabled(false); platformGUI.setComponentSize(900, 20)", 400, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chunk);
        ASSERT_EQ(Run(row.chunk), "");
        EXPECT_EQ(main_->getWidth(), row.width);
        EXPECT_EQ(main_->getHeight(), row.height);
    }
}

TEST_F(LuaComponentTest, AFailingGetDataPathIsReportedAndTheComponentIsMade) {
    ASSERT_EQ(Run("callbacks = callbacks or {}; callbacks.getDataPath = function(kind) error('no ' .. kind .. ' here') end"),
              "");
    // The capture begins before the component is made, because the failing callback is called
    // during construction and its error goes to standard output.
    testsupport::StdoutCapture capture;
    std::unique_ptr<LuaComponent> second;
    EXPECT_NO_THROW(second = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, L_, false, lock_));
    const std::string out = capture.Text();
    EXPECT_NE(out.find("Error calling callbacks.getDataPath: "), std::string::npos) << out;
    // The kind appears in the script's own error text, which shows that the callback was really
    // called, and with "Fonts" as its argument.
    EXPECT_NE(out.find("no Fonts here"), std::string::npos) << out;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getWidth(), 100);
}

TEST_F(LuaComponentTest, TheFirstComponentInstallsTheLibraryAndASecondChangesNothing) {
    // Entries are counted by walking the table, because its keys are names and Lua's length
    // operator counts only a numbered sequence.
    const std::string count = "(function() local n = 0; for _ in pairs(platformGUI) do n = n + 1 end; return n end)()";
    const int fixed = [] {
        int n = 0;
        PlatformGUIFixedNames(&n);
        return n;
    }();
    EXPECT_EQ(fixed, 84);
    const int installed = std::stoi(Eval(count));
    EXPECT_GT(installed, fixed) << "the fixed table and what the first component adds";
    for (const char* added : {"showContextMenu", "showAudioAndMidiSetup", "getTextWidth", "getMultiTextWidth"})
        EXPECT_EQ(Eval(std::string("type(platformGUI.") + added + ")"), "function") << added;
    // The marker stands for an entry of the scripts' own. If the second component replaced the
    // table, the marker would be gone and the count below would not be one higher than before.
    ASSERT_EQ(Run("platformGUI.marker = 1"), "");
    LuaComponent second(nullptr, nullptr, nullptr, 100, 100, 1.0f, L_, false, lock_);
    EXPECT_EQ(std::stoi(Eval(count)), installed + 1) << "nothing installed again over the scripts' own entries";
    EXPECT_FALSE(second.RunsScriptTimer());
}

}  // namespace
}  // namespace kiv::test
