// The module service provider: the control-timer pass, the message-thread work queue (fed from
// any thread, never holding its lock while work runs), the panel registry, the user-edit flag
// with the wake of the voice being played, and the scripts' modal text entry.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lua/kiv_lua_runtime.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::ControlTimer;
using QuorvelanderGUI::ModuleGUIPanel;
using QuorvelanderGUI::ModuleServiceProvider;

// Exercises a ModuleServiceProvider with no running clock: a test calls ProcessPendingWork itself,
// and each call is one pass that runs the queued work and ticks the registered timers. Tests
// therefore set up timers or work, make a pass, and compare counters or recorded order before
// making the next. Work comes from the test's own thread, which counts as the message thread, or
// from a worker that is joined before its results are read. The later tests leave the pass aside
// and check the panel registry, the user-edit flag with voice waking, and text entry through a Lua
// state.
class ServiceProviderTest : public QuorvelanderGUI::test::RackEditorFixture {
protected:
    // Belongs to the fixture, so it outlives the locals of a test body: a timer destroyed at the
    // end of a test still reports to a live provider.
    ModuleServiceProvider provider;
};

// A timer that counts its ticks and may act on its tick.
class CountingTimer : public ControlTimer {
public:
    // The count goes up before the action runs, so a tick whose action throws or deletes another
    // timer is still counted.
    void Tick() override {
        ++ticks;
        if (onTick) onTick();
    }
    int ticks = 0;
    // Empty by default, in which case a tick only counts.
    std::function<void()> onTick;
};

// A page that ticks the controls it holds, as panel pages do (controls get no callback).
class Page : public ControlTimer {
public:
    void Tick() override {
        ++ticks;
        for (auto& c : controls) c->Tick();
    }
    int ticks = 0;
    // Owned by the page and never registered with the provider, so they get ticks only through it
    // and die with it.
    std::vector<std::unique_ptr<CountingTimer>> controls;
};

// Stand-ins for panel frames: the registry only keeps their addresses.
ModuleGUIPanel* FakePanel(int n) { return reinterpret_cast<ModuleGUIPanel*>(static_cast<uintptr_t>(0x1000 * n)); }

TEST_F(ServiceProviderTest, ATimerWithoutRegistrarDestroysCleanlyAndRegisteredOnesReportTheirDeath) {
    { CountingTimer unregistered; }
    auto timer = std::make_unique<CountingTimer>();
    provider.RegisterControlTimer(timer.get());
    // Registration installs this callback in the timer; it is how the timer's destruction reaches
    // the provider.
    EXPECT_TRUE(static_cast<bool>(timer->unregisterCallback));
    EXPECT_TRUE(provider.IsControlTimerRegistered(timer.get()));
    // Kept only as a key for the lookup after the timer is gone; it must not be dereferenced.
    ControlTimer* address = timer.get();
    timer.reset();
    // The death counts at once, without waiting for a pass.
    EXPECT_FALSE(provider.IsControlTimerRegistered(address));
    provider.ProcessPendingWork();   // drops it from the live set without touching it
}

TEST_F(ServiceProviderTest, EveryLiveTimerTicksOncePerPassAndDeletedPagesAndTheirControlsNeverAgain) {
    auto kept = std::make_unique<Page>();
    auto deleted = std::make_unique<Page>();
    deleted->controls.push_back(std::make_unique<CountingTimer>());
    provider.RegisterControlTimer(kept.get());
    provider.RegisterControlTimer(deleted.get());
    provider.RegisterControlTimer(kept.get());   // twice: still one tick a pass
    provider.ProcessPendingWork();
    provider.ProcessPendingWork();
    // Two passes give two ticks; if the second registration had made a second entry, this would be
    // 4.
    EXPECT_EQ(kept->ticks, 2);
    EXPECT_EQ(deleted->ticks, 2);
    EXPECT_EQ(deleted->controls[0]->ticks, 2);

    deleted.reset();   // between passes; ASan sees any later tick
    provider.ProcessPendingWork();
    provider.ProcessPendingWork();
    EXPECT_EQ(kept->ticks, 4);
}

TEST_F(ServiceProviderTest, ATimerDeletedDuringAPassIsNotTickedAfterwards) {
    // Whichever of the two ticks first deletes the other (the pass order is unspecified).
    auto a = std::make_unique<CountingTimer>();
    auto b = std::make_unique<CountingTimer>();
    // Each action deletes the other timer, never its own, so the function being run stays alive
    // until it returns.
    a->onTick = [&] { b.reset(); };
    b->onTick = [&] { a.reset(); };
    provider.RegisterControlTimer(a.get());
    provider.RegisterControlTimer(b.get());
    provider.ProcessPendingWork();
    // Exactly one must remain. Both left would mean that neither action ran, and with none left
    // the survivor below would be null, hence the ASSERT.
    ASSERT_TRUE((a == nullptr) != (b == nullptr));
    CountingTimer* survivor = a ? a.get() : b.get();
    // The survivor is the one that ticked first, and it did so once.
    EXPECT_EQ(survivor->ticks, 1);
    survivor->onTick = nullptr;
    provider.ProcessPendingWork();
    EXPECT_EQ(survivor->ticks, 2);
}

// Pages register while the pass walks the live set (a panel created by a page's tick); the walk
// must not be disturbed, and the new pages tick from the next pass on.
TEST_F(ServiceProviderTest, PagesRegisteredDuringAPassTickFromTheNextPass) {
    std::vector<std::unique_ptr<CountingTimer>> born;
    auto parent = std::make_unique<CountingTimer>();
    parent->onTick = [&] {
        // Without this guard the second pass would add another 200 timers, and the counts below
        // would no longer hold.
        if (!born.empty()) return;
        // So many insertions in one tick make a growing container reallocate or rehash, which
        // would upset a walk done directly over it.
        for (int i = 0; i < 200; ++i) {
            born.push_back(std::make_unique<CountingTimer>());
            provider.RegisterControlTimer(born.back().get());
        }
    };
    provider.RegisterControlTimer(parent.get());
    provider.ProcessPendingWork();
    ASSERT_EQ(born.size(), 200u);
    // Zero shows that the pass did not pick up timers added while it was under way.
    for (auto& t : born) EXPECT_EQ(t->ticks, 0);
    provider.ProcessPendingWork();
    for (auto& t : born) EXPECT_EQ(t->ticks, 1);
    EXPECT_EQ(parent->ticks, 2);
}

TEST_F(ServiceProviderTest, TimersThatOutliveTheProviderDoNotReportIntoIt) {
    // Declared outside the block so that it outlives the provider it is registered with.
    auto timer = std::make_unique<CountingTimer>();
    {
        ModuleServiceProvider shortLived;
        shortLived.RegisterControlTimer(timer.get());
    }
    timer.reset();   // ASan sees a report into the dead provider
}

TEST_F(ServiceProviderTest, WorkQueuedFromOtherThreadsRunsAtTheNextPassInArrivalOrder) {
    std::vector<int> ran;
    std::thread worker([&] {
        // The index is captured by value, since the lambda runs long after the loop has moved on.
        // The list needs no lock: only the later pass touches it, after the join.
        for (int i = 0; i < 50; ++i) provider.RunOnMessageThread([&ran, i] { ran.push_back(i); }, true);
    });
    worker.join();
    EXPECT_TRUE(ran.empty());   // run-now only applies on the message thread
    EXPECT_EQ(provider.GetQueuedWorkCount(), 50u);
    provider.ProcessPendingWork();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(provider.GetQueuedWorkCount(), 0u);
}

TEST_F(ServiceProviderTest, RunNowOnTheMessageThreadRunsBeforeReturningAndOtherwiseWaitsForThePass) {
    int ran = 0;
    provider.RunOnMessageThread([&] { ++ran; }, true);
    EXPECT_EQ(ran, 1);
    // Without run-now, work waits even when queued on the message thread itself. Adding 10 instead
    // of 1 lets the sum show which item has run: 1, then 11.
    provider.RunOnMessageThread([&] { ran += 10; }, false);
    EXPECT_EQ(ran, 1);
    provider.ProcessPendingWork();
    EXPECT_EQ(ran, 11);
}

TEST_F(ServiceProviderTest, WorkQueuedWhileTheQueueRunsWaitsForTheNextPassAndIsNotLost) {
    std::vector<std::string> ran;
    provider.RunOnMessageThread(
        [&] {
            ran.push_back("first");
            // Queued from inside a running item, so the queue changes while the pass is working
            // through it.
            provider.RunOnMessageThread([&] { ran.push_back("queued by first"); }, false);
        },
        false);
    provider.RunOnMessageThread([&] { ran.push_back("second"); }, false);
    provider.ProcessPendingWork();
    // The nested item is absent although the pass still had "second" to run after it was queued: a
    // pass handles only what was waiting when it began.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    provider.ProcessPendingWork();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "queued by first"}));
    // A third pass with an empty queue shows that finished items are not run again.
    provider.ProcessPendingWork();
    EXPECT_EQ(ran.size(), 3u);
}

// The audio and worker threads queue work while the message thread runs earlier work: they must
// not wait for it. Here the work itself waits for another thread's queueing, which only finishes
// when the queue's lock is free while work runs.
TEST_F(ServiceProviderTest, QueueingFromAnotherThreadNeverWaitsForRunningWork) {
    std::promise<void> queued;
    std::future<void> done = queued.get_future();
    // Declared outside the work item, because the thread may still be running when that item
    // returns and is joined only after the pass.
    std::thread worker;
    bool queuedInTime = false;
    int later = 0;
    provider.RunOnMessageThread(
        [&] {
            worker = std::thread([&] {
                provider.RunOnMessageThread([&] { ++later; }, true);
                // Reached only once the queueing call has returned, so the signal proves that the
                // call did not block.
                queued.set_value();
            });
            // A deadline only, so that a broken build fails instead of hanging.
            queuedInTime = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        },
        false);
    provider.ProcessPendingWork();
    // The join ends even when the check fails: after the deadline the work item returns, a lock
    // held around it would be released, and the worker could finish.
    worker.join();
    EXPECT_TRUE(queuedInTime);
    // Run-now was requested, but off the message thread it only queues, and the pass already under
    // way leaves the item for the next one.
    EXPECT_EQ(later, 0);
    provider.ProcessPendingWork();
    EXPECT_EQ(later, 1);
}

TEST_F(ServiceProviderTest, AThrowingOrEmptyWorkItemIsReportedAndTheRestStillRuns) {
    std::vector<int> ran;
    provider.RunOnMessageThread([&] { ran.push_back(1); }, false);
    provider.RunOnMessageThread([] { throw std::runtime_error("boom"); }, false);
    // Calling an empty std::function throws std::bad_function_call, so this item takes the same
    // error path as the one above.
    provider.RunOnMessageThread(ModuleServiceProvider::Work(), false);
    provider.RunOnMessageThread([&] { ran.push_back(2); }, false);
    // Ticks need the same protection as queued work, so one timer throws in the same pass.
    auto thrower = std::make_unique<CountingTimer>();
    thrower->onTick = [] { throw std::runtime_error("tick"); };
    provider.RegisterControlTimer(thrower.get());
    testsupport::StderrCapture capture;
    provider.ProcessPendingWork();
    const std::string text = capture.Text();
    // Both good items ran, the second after the two failures, so each item's exception is caught
    // separately.
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // The report names the stage in brackets, queued work or timer tick, followed by the
    // exception's own text.
    EXPECT_NE(text.find("ModuleServiceProvider::ProcessPendingWork (queued work): boom\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ModuleServiceProvider::ProcessPendingWork (control timer tick): tick\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("bad_function_call"), std::string::npos) << text;
}

TEST_F(ServiceProviderTest, QueuedWorkDiesUnrunWithTheProvider) {
    // The reference count shows whether the queued lambda is alive, as the lambda holds its own
    // copy of the pointer.
    auto counter = std::make_shared<int>(0);
    {
        ModuleServiceProvider shortLived;
        shortLived.RunOnMessageThread([counter] { ++*counter; }, false);
        // One reference here and one in the queue; a leftover second copy of the lambda would make
        // it 3.
        EXPECT_EQ(counter.use_count(), 2);
    }
    EXPECT_EQ(*counter, 0);
    // Back to 1: the provider's end also destroyed the lambda and released what it had captured.
    EXPECT_EQ(counter.use_count(), 1);
}

// Listeners reach the message thread through the queue when added from another thread; the
// nested flag decides whether the children's events reach them.
TEST_F(ServiceProviderTest, MouseListenersAddedFromAnotherThreadArriveAtThePassWithTheirNestedFlag) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    struct Listener : juce::MouseListener {
        std::vector<juce::Component*> moves;
        void mouseMove(const juce::MouseEvent& e) override { moves.push_back(e.eventComponent); }
    };
    juce::Component outer, inner;
    outer.setBounds(0, 0, 200, 100);
    // The child covers the right half of the parent, x from 100 to 199, so x = 150 falls on the
    // child and x = 50 on the parent alone.
    inner.setBounds(100, 0, 100, 100);
    outer.addAndMakeVisible(inner);
    outer.addToDesktop(0);
    outer.setVisible(true);
    Listener direct, nested;
    std::thread worker([&] {
        provider.AddMouseListenerSafely(&outer, &direct, false);
        provider.AddMouseListenerSafely(&outer, &nested, true);
    });
    worker.join();
    EXPECT_EQ(provider.GetQueuedWorkCount(), 2u);
    provider.ProcessPendingWork();
    EXPECT_EQ(provider.GetQueuedWorkCount(), 0u);

    juce::ComponentPeer* peer = outer.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto move = [&](float x, float y) {
        // Events enter at the window's peer, so JUCE itself finds the component under the pointer
        // and decides which listeners hear of it.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y}, {},
                               juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    };
    move(150, 50);   // over the child
    move(151, 51);
    move(50, 50);    // over the parent itself
    move(51, 51);
    PumpPending();
    // These checks look for a component among the recorded moves rather than counting them, so
    // extra move events do no harm. The two listeners should differ only over the child.
    EXPECT_TRUE(std::find(nested.moves.begin(), nested.moves.end(), &inner) != nested.moves.end());
    EXPECT_TRUE(std::find(nested.moves.begin(), nested.moves.end(), &outer) != nested.moves.end());
    EXPECT_TRUE(std::find(direct.moves.begin(), direct.moves.end(), &inner) == direct.moves.end());
    EXPECT_TRUE(std::find(direct.moves.begin(), direct.moves.end(), &outer) != direct.moves.end());
    // The listeners are declared after the component and so are destroyed before it; they have to
    // be removed first, or it would keep pointers to dead objects.
    outer.removeMouseListener(&direct);
    outer.removeMouseListener(&nested);
    outer.removeFromDesktop();
}

TEST_F(ServiceProviderTest, ASecondPanelForAModuleKeepsTheFirstEntryAndItsGoingLeavesIt) {
    struct Recording : ModuleServiceProvider {
        std::vector<std::string> calls;
        void PanelAdded(ModuleGUIPanel* p) override { calls.push_back("added " + Name(p)); }
        void PanelRemoved(ModuleGUIPanel* p) override { calls.push_back("removed " + Name(p)); }
        // Turns a fake address back into its number, for example 0x2000 / 0x1000 = 2, without
        // touching what it points to.
        static std::string Name(ModuleGUIPanel* p) { return std::to_string(reinterpret_cast<uintptr_t>(p) / 0x1000); }
    } recording;
    Quorvelander::Module* vco = patch.Add("ClassicVCO");
    Quorvelander::Module* lfo = patch.Add("LFO");
    recording.RegisterPanel(FakePanel(1), vco);
    recording.RegisterPanel(FakePanel(2), vco);
    recording.RegisterPanel(FakePanel(3), lfo);
    EXPECT_EQ(recording.GetPanelForModule(vco), FakePanel(1));
    // Three registrations give two entries, because the registry holds one panel per module.
    EXPECT_EQ(recording.GetRegisteredPanels().size(), 2u);
    // This panel never became the module's entry, so its removal must compare panels and not
    // simply erase by module.
    recording.UnregisterPanel(FakePanel(2), vco);
    EXPECT_EQ(recording.GetPanelForModule(vco), FakePanel(1));
    recording.UnregisterPanel(FakePanel(1), vco);
    EXPECT_EQ(recording.GetPanelForModule(vco), nullptr);
    EXPECT_EQ(recording.GetPanelForModule(lfo), FakePanel(3));
    // The hooks run for the second panel of a module too, both when it comes and when it goes,
    // though the registry's entry does not change.
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"added 1", "added 2", "added 3", "removed 2", "removed 1"}));
}

// A control edit marks the patch as edited by the user and wakes the voice being played, so a
// sleeping voice is heard at once; cable changes wake it without marking an edit.
TEST_F(ServiceProviderTest, ControlEditsMarkTheUserEditAndWakeTheCurrentVoiceWhenTheSaverIsOn) {
    // A bare group member, enough to send a value change the way a knob would.
    struct Control : kiv::UpdateGroupMember {
        void OnValueChanged(kiv::UpdateGroupMember*) override {}
    };
    struct Case {
        const char* label;
        bool saverOn;
        bool panelRegistered;
        bool byControl;   // else a cable change (WakeCurrentVoice)
        bool woken;
        bool marked;
    };
    // Marking follows from the edit alone, while waking needs both the saver and a registered
    // panel. The third row separates the two: marked but not woken.
    const Case cases[] = {
        {"edit, saver on", true, true, true, true, true},
        {"edit, saver off", false, true, true, false, true},
        {"edit, no panel", true, false, true, false, true},
        {"cable, saver on", true, true, false, true, false},
        {"cable, saver off", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh patch for each row, so that no saver setting or awake flag carries over.
        QuorvelanderGUI::test::RackEditorPatch local;
        Quorvelander::Module* vco = local.Add("ClassicVCO", 4);
        local.State().SetCpuTimeSaverEnabled(true, 4);
        // The saver is switched on first and then off, so the four voice records exist in the off
        // case too and can be checked for staying asleep.
        if (!c.saverOn) local.State().SetCpuTimeSaverEnabled(false, 4);
        const uint64_t voice = local.State().GetCpuTimeSaverVoice();
        auto& records = local.State().CpuTimeSaverVoices();
        ASSERT_EQ(records.size(), 4u);
        // All voices are put to sleep, so a flag found set afterwards can only come from the edit
        // or wake below.
        for (auto& r : records) r.awake = false;

        ModuleServiceProvider sp;
        Control control;
        sp.AddMember(&control);
        if (c.panelRegistered) sp.RegisterPanel(FakePanel(1), vco);
        if (c.byControl)
            control.SendValueChanged(false);
        else
            sp.WakeCurrentVoice();
        EXPECT_EQ(records[voice].awake, c.woken);
        EXPECT_EQ(sp.TakeControlChanged(), c.marked);
        // Taking the flag also clears it, so one edit is reported once.
        EXPECT_FALSE(sp.TakeControlChanged());
        // The control is declared after the provider and so is destroyed first; leaving the group
        // beforehand keeps the provider from holding a dead member.
        sp.RemoveMember(&control);
    }
}

// The scripts' dialogs module, as a preloaded module of the test's own.
class TextEntryTest : public ServiceProviderTest {
protected:
    void SetUp() override {
        // The lock has to exist before the state, which is given it ahead of opening the
        // libraries.
        lock_ = kiv::CriticalSectionNew();
        L_ = NewLuaState(nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
    }
    void TearDown() override {
        // The reverse of the set-up: the state uses the lock, so it is closed before the lock is
        // deleted.
        CloseLuaState(L_);
        kiv::CriticalSectionDelete(lock_);
        ServiceProviderTest::TearDown();
    }
    // Runs a chunk with the engine lock held, so callbacks the chunk makes into C++ run under it
    // as well. A failed ASSERT leaves only this helper, not the calling test.
    void Run(const std::string& chunk) {
        kiv::ScopedLock guard(lock_);
        ASSERT_EQ(luaL_dostring(L_, chunk.c_str()), 0) << lua_tostring(L_, -1);
    }
    std::string Global(const char* name) {
        kiv::ScopedLock guard(lock_);
        lua_getglobal(L_, name);
        const char* s = lua_tostring(L_, -1);
        // Copied before the pop, since Lua guarantees the pointer only while the value stays on
        // the stack. Anything but a string or number reads as "<nil>".
        std::string out = s ? s : "<nil>";
        lua_pop(L_, 1);
        return out;
    }
    lua_State* L_ = nullptr;
    kiv::Lock lock_ = nullptr;
};

TEST_F(TextEntryTest, WithoutALuaStateNothingHappens) {
    bool called = false;
    testsupport::StderrCapture capture;
    // The provider has been given no engine context, so the request is dropped silently, with
    // neither a message nor a callback.
    provider.ShowModalTextEntry([&](const std::string&) { called = true; }, "Label", "Enter new label:", "A", 200);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(called);
}

TEST_F(TextEntryTest, TheScriptsGetTheOptionsAndTheCallbackGetsTheTextWheneverTheyAnswer) {
    // Stands in for the scripts' dialog: it writes the received options into one string and keeps
    // the callback in a global, so the test chooses when the user "answers".
    Run(R"(
        package.preload['quorvelander.quorvelander_dialogs'] = function()
          return { showModal = function(kind, options, done)
            seen = kind .. '|' .. options.title .. '|' .. options.prompt .. '|' .. options.initialText .. '|' ..
                   tostring(options.width)
            pending = done
          end }
        end)");
    provider.SetEngineContext(L_, lock_);
    std::vector<std::string> texts;
    provider.ShowModalTextEntry([&](const std::string& t) { texts.push_back(t); }, "Label", "Enter new label:", "Osc 1",
                                240);
    EXPECT_EQ(Global("seen"), "TextEntry|Label|Enter new label:|Osc 1|240");
    EXPECT_TRUE(texts.empty());   // modal in the scripts, but the call returned
    // The answer comes in a later chunk, after ShowModalTextEntry has returned, so the callback
    // must have been kept beyond that call.
    Run("pending('Lead')");
    EXPECT_EQ(texts, (std::vector<std::string>{"Lead"}));
    // Anything but a string is the caller's argument error, inside the script.
    Run("ok, message = pcall(pending, {})");
    EXPECT_NE(Global("message").find("bad argument #1"), std::string::npos) << Global("message");
    // The rejected argument did not reach the C++ callback, so the single answer from before is
    // still the only one.
    EXPECT_EQ(texts.size(), 1u);
    // Drops the script's reference and collects it, so the callback object is destroyed here,
    // while the list it refers to still exists.
    Run("pending = nil; collectgarbage()");
}

TEST_F(TextEntryTest, ScriptFailuresArePrintedAndTheCallbackIsNeverCalled) {
    struct Case {
        const char* label;
        const char* setup;
        const char* expectedStart;
    };
    // The rows share one Lua state and their order matters. The first needs the module not to be
    // loaded yet, since an entry in package.loaded from a later row would satisfy the lookup. A
    // missing showModal counts as a calling error, because the module is found and the nil fails
    // only when called.
    const Case cases[] = {
        {"no dialogs module", "package.preload['quorvelander.quorvelander_dialogs'] = nil",
         "ModuleServiceProvider::ShowModalTextEntry: error getting quorvelanderDialogs.showModal:\n"},
        {"showModal raises",
         "package.loaded['quorvelander.quorvelander_dialogs'] = { showModal = function() error('no dialog') end }",
         "ModuleServiceProvider::ShowModalTextEntry: error calling quorvelanderDialogs.showModal:\n"},
        {"showModal missing", "package.loaded['quorvelander.quorvelander_dialogs'] = {}",
         "ModuleServiceProvider::ShowModalTextEntry: error calling quorvelanderDialogs.showModal:\n"},
    };
    provider.SetEngineContext(L_, lock_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Run(c.setup);
        bool called = false;
        testsupport::StderrCapture capture;
        provider.ShowModalTextEntry([&](const std::string&) { called = true; }, "T", "P", "I", 100);
        const std::string text = capture.Text();
        // Finding the text at position 0 means it is a prefix; what follows is Lua's own message
        // and is left open.
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
        EXPECT_FALSE(called);
        kiv::ScopedLock guard(lock_);
        // An empty stack shows that the failure path popped everything it pushed, the error
        // message included; leftovers would pile up with each failed request.
        EXPECT_EQ(lua_gettop(L_), 0);
    }
}

}  // namespace
