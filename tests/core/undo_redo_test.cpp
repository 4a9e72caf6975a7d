// Tests of Quorvelander::UndoRedoManager.
#include "core/undo_redo_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

using Quorvelander::UndoRedoManager;

namespace {

// A manager whose "patch" is one counter; a snapshot is {counter = N} in a Llon table.
class CounterManager : public UndoRedoManager {
public:
    int state = 0;
    std::vector<std::weak_ptr<kiv::Llon>> taken;   // every snapshot taken, in order
    std::vector<int> restored;                     // counters restored, in order

    CounterManager() {
        SetUndoRedoStackListener([this] {
            ++listenerCalls;
            restoresAtListenerCall.push_back(restored.size());
        });
    }

    Snapshot TakeSnapshot() override {
        auto s = std::make_shared<kiv::Llon>(kiv::Llon::Table());
        s->IndexByKey("counter") = kiv::Llon(state);
        taken.push_back(s);
        return s;
    }

    void RestoreSnapshot(const Snapshot& s) override {
        state = static_cast<int>(s->keyed.at("counter").number);
        restored.push_back(state);
    }

    // One finished user edit: the counter goes up by one.
    void Step(const std::string& description, const std::string& data = "") {
        BeginFullPatchCommand(description);
        ++state;
        FinalizeFullPatchCommand("", data);
    }

    int listenerCalls = 0;
    std::vector<std::size_t> restoresAtListenerCall;

    using UndoRedoManager::GetPendingDescription;
    using UndoRedoManager::GetPendingSnapshot;
};

int Counter(const std::weak_ptr<kiv::Llon>& w) {
    auto s = w.lock();
    return s ? static_cast<int>(s->keyed.at("counter").number) : -1;
}

}  // namespace

TEST(UndoRedoManager, OneStep) {
    CounterManager m;
    m.BeginFullPatchCommand("Disconnect Wire");
    m.state = 7;
    m.FinalizeFullPatchCommand("", "wire data");
    EXPECT_EQ(m.GetUndoItemList(), std::vector<std::string>{"Disconnect Wire"});
    EXPECT_TRUE(m.GetRedoItemList().empty());
    EXPECT_TRUE(m.HasUndoItems());
    EXPECT_FALSE(m.HasRedoItems());
    EXPECT_TRUE(m.UndoNeedsToStopAudio());
    EXPECT_FALSE(m.RedoNeedsToStopAudio());
    EXPECT_EQ(m.listenerCalls, 1);
    ASSERT_EQ(m.taken.size(), 2u);
    EXPECT_EQ(Counter(m.taken[0]), 0);
    EXPECT_EQ(Counter(m.taken[1]), 7);
    EXPECT_FALSE(m.GetPendingSnapshot());
    // The pending description stays until the next begin or cancel.
    EXPECT_EQ(m.GetPendingDescription(), "Disconnect Wire");
}

TEST(UndoRedoManager, SecondBeginReusesTheAfterSnapshot) {
    CounterManager m;
    m.Step("First");
    ASSERT_EQ(m.taken.size(), 2u);
    m.BeginFullPatchCommand("Second");
    EXPECT_EQ(m.taken.size(), 2u);   // no new snapshot
    EXPECT_EQ(m.GetPendingSnapshot(), m.taken[1].lock());
    ++m.state;
    m.FinalizeFullPatchCommand("", "");
    EXPECT_EQ(m.taken.size(), 3u);
    EXPECT_EQ(m.GetUndoItemList(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(m.listenerCalls, 1);   // the undo stack was not empty and the redo stack was
}

TEST(UndoRedoManager, Descriptions) {
    CounterManager m;
    m.BeginFullPatchCommand("");
    m.FinalizeFullPatchCommand("", "");
    m.BeginFullPatchCommand("Move Module");
    m.FinalizeFullPatchCommand("", "");
    m.BeginFullPatchCommand("Move Module");
    m.FinalizeFullPatchCommand("Move 3 Modules", "");
    EXPECT_EQ(m.GetUndoItemList(),
              (std::vector<std::string>{"Unknown Command", "Move Module", "Move 3 Modules"}));
}

TEST(UndoRedoManager, HundredAndOneStepsKeepTheLastHundred) {
    CounterManager m;
    for (int i = 1; i <= 101; ++i) m.Step("Step " + std::to_string(i), "data " + std::to_string(i));
    std::vector<std::string> list = m.GetUndoItemList();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.front(), "Step 2");
    EXPECT_EQ(list.back(), "Step 101");
    EXPECT_EQ(m.listenerCalls, 1);

    // Snapshot k holds counter k. The first step is destroyed: its before snapshot (0) is
    // released, its after snapshot (1) lives on as the second step's before snapshot.
    ASSERT_EQ(m.taken.size(), 102u);
    EXPECT_TRUE(m.taken[0].expired());
    for (int k = 1; k <= 101; ++k) EXPECT_EQ(Counter(m.taken[k]), k) << k;

    // Undoing all of it restores 100, 99, ..., 1 and hands back each step's data.
    for (int i = 101; i >= 2; --i) EXPECT_EQ(m.Undo(), "data " + std::to_string(i));
    ASSERT_EQ(m.restored.size(), 100u);
    for (int j = 0; j < 100; ++j) EXPECT_EQ(m.restored[j], 100 - j) << j;
    EXPECT_EQ(m.state, 1);
    EXPECT_FALSE(m.HasUndoItems());
    EXPECT_EQ(m.GetRedoItemList().size(), 100u);
    EXPECT_EQ(m.GetRedoItemList().front(), "Step 101");   // bottom of the redo stack
    EXPECT_EQ(m.GetRedoItemList().back(), "Step 2");      // next to redo
    // Listener: 1 (first push), +1 (first undo: redo was empty), +1 (undo became empty).
    EXPECT_EQ(m.listenerCalls, 3);

    {
        testsupport::StderrCapture capture;
        EXPECT_EQ(m.Undo(), "");
        EXPECT_EQ(capture.Text(), "UndoRedoManager::Undo: called with empty undo stack\n");
    }
    EXPECT_EQ(m.restored.size(), 100u);

    // Redoing all of it restores 2, ..., 101; the stacks together stay at 100.
    for (int i = 2; i <= 101; ++i) EXPECT_EQ(m.Redo(), "data " + std::to_string(i));
    for (int j = 0; j < 100; ++j) EXPECT_EQ(m.restored[100 + j], j + 2) << j;
    EXPECT_EQ(m.GetUndoItemList(), list);
    EXPECT_FALSE(m.HasRedoItems());
    EXPECT_EQ(m.listenerCalls, 5);   // +1 (undo was empty), +1 (redo became empty)
}

TEST(UndoRedoManager, NewStepAfterUndoDestroysTheRedoStack) {
    CounterManager m;
    m.Step("A");
    m.Step("B");
    m.Step("C");
    EXPECT_EQ(m.Undo(), "");
    EXPECT_EQ(m.Undo(), "");
    EXPECT_EQ(m.state, 1);
    EXPECT_EQ(m.GetRedoItemList(), (std::vector<std::string>{"C", "B"}));
    const int callsBefore = m.listenerCalls;

    // The new step starts from the state after A: A's after snapshot, no new one.
    m.BeginFullPatchCommand("D");
    EXPECT_EQ(m.GetPendingSnapshot(), m.taken[1].lock());
    m.state = 42;
    m.FinalizeFullPatchCommand("", "");
    EXPECT_FALSE(m.HasRedoItems());
    EXPECT_EQ(m.GetUndoItemList(), (std::vector<std::string>{"A", "D"}));
    EXPECT_EQ(m.listenerCalls, callsBefore + 1);   // the redo stack was not empty
    // B's and C's after snapshots were only held by the destroyed commands.
    EXPECT_TRUE(m.taken[2].expired());
    EXPECT_TRUE(m.taken[3].expired());
    EXPECT_EQ(Counter(m.taken[1]), 1);

    EXPECT_EQ(m.Undo(), "");
    EXPECT_EQ(m.restored.back(), 1);
    EXPECT_EQ(m.Redo(), "");
    EXPECT_EQ(m.restored.back(), 42);
}

TEST(UndoRedoManager, UndoOfTheOnlyStepCallsTheListenerOnceBeforeRestoring) {
    CounterManager m;
    m.Step("Only", "payload");
    m.listenerCalls = 0;
    m.restoresAtListenerCall.clear();
    EXPECT_EQ(m.Undo(), "payload");
    EXPECT_EQ(m.listenerCalls, 1);
    ASSERT_EQ(m.restoresAtListenerCall.size(), 1u);
    EXPECT_EQ(m.restoresAtListenerCall[0], 0u);   // before the snapshot was restored
    EXPECT_EQ(m.restored, std::vector<int>{0});
    EXPECT_TRUE(m.RedoNeedsToStopAudio());
    EXPECT_FALSE(m.UndoNeedsToStopAudio());

    EXPECT_EQ(m.Redo(), "payload");
    EXPECT_EQ(m.listenerCalls, 2);
    EXPECT_EQ(m.restoresAtListenerCall[1], 1u);
    EXPECT_EQ(m.restored, (std::vector<int>{0, 1}));
}

TEST(UndoRedoManager, ListenerCallsWhenStacksChangeEmptiness) {
    CounterManager m;
    m.Step("A");        // undo was empty
    m.Step("B");        // no change
    EXPECT_EQ(m.listenerCalls, 1);
    m.Undo();           // redo was empty
    EXPECT_EQ(m.listenerCalls, 2);
    m.Undo();           // undo became empty
    EXPECT_EQ(m.listenerCalls, 3);
    m.Redo();           // undo was empty
    EXPECT_EQ(m.listenerCalls, 4);
    m.Redo();           // redo became empty
    EXPECT_EQ(m.listenerCalls, 5);
    m.Undo();           // redo was empty
    EXPECT_EQ(m.listenerCalls, 6);
    m.Undo();           // undo became empty
    m.Redo();           // undo was empty
    EXPECT_EQ(m.listenerCalls, 8);
    m.Step("C");        // redo was not empty
    EXPECT_EQ(m.listenerCalls, 9);
    m.Step("D");
    EXPECT_EQ(m.listenerCalls, 9);

    // Misordered calls do not call it.
    {
        testsupport::StderrCapture capture;
        m.FinalizeFullPatchCommand("x", "");
        m.Redo();
        capture.Text();
    }
    EXPECT_EQ(m.listenerCalls, 9);

    // A replaced listener is the one called.
    int other = 0;
    m.SetUndoRedoStackListener([&other] { ++other; });
    m.ClearUndoStack();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(m.listenerCalls, 9);
    // An empty listener is simply not called.
    m.SetUndoRedoStackListener(nullptr);
    m.Step("E");
    EXPECT_EQ(other, 1);
}

TEST(UndoRedoManager, ClearUndoStack) {
    CounterManager m;
    m.ClearUndoStack();
    EXPECT_EQ(m.listenerCalls, 0);   // both stacks empty: nothing

    m.Step("A");
    m.Step("B");
    m.Undo();
    m.listenerCalls = 0;
    m.ClearUndoStack();
    EXPECT_EQ(m.listenerCalls, 1);
    EXPECT_FALSE(m.HasUndoItems());
    EXPECT_FALSE(m.HasRedoItems());
    for (const auto& w : m.taken) EXPECT_TRUE(w.expired());
    m.ClearUndoStack();
    EXPECT_EQ(m.listenerCalls, 1);

    // After clearing, a new step takes a fresh before snapshot.
    const std::size_t takenBefore = m.taken.size();
    m.Step("C");
    EXPECT_EQ(m.taken.size(), takenBefore + 2);
}

TEST(UndoRedoManager, BeginTwicePrintsAndReplacesThePendingStep) {
    CounterManager m;
    m.BeginFullPatchCommand("First");
    std::string printed;
    {
        testsupport::StderrCapture capture;
        m.BeginFullPatchCommand("Second");
        printed = capture.Text();
    }
    EXPECT_EQ(printed,
              "UndoRedoManager::BeginFullPatchCommand: called while another undo command was "
              "being prepared (pending command description is \"First\")\n");
    EXPECT_EQ(m.taken.size(), 2u);   // the undo stack is empty: a new snapshot each time
    EXPECT_TRUE(m.taken[0].expired());
    ++m.state;
    m.FinalizeFullPatchCommand("", "");
    EXPECT_EQ(m.GetUndoItemList(), std::vector<std::string>{"Second"});
}

TEST(UndoRedoManager, FinalizeWithoutBeginPrintsAndDoesNothing) {
    CounterManager m;
    std::string printed;
    {
        testsupport::StderrCapture capture;
        m.FinalizeFullPatchCommand("Orphan", "data");
        printed = capture.Text();
    }
    EXPECT_EQ(printed,
              "UndoRedoManager::FinalizeFullPatchCommand: called without matching "
              "BeginFullPatchCommand\n");
    EXPECT_FALSE(m.HasUndoItems());
    EXPECT_TRUE(m.taken.empty());
    EXPECT_EQ(m.listenerCalls, 0);

    // A finalize after a finished step is unmatched too.
    m.Step("A");
    {
        testsupport::StderrCapture capture;
        m.FinalizeFullPatchCommand("Again", "");
        printed = capture.Text();
    }
    EXPECT_NE(printed.find("without matching"), std::string::npos);
    EXPECT_EQ(m.GetUndoItemList(), std::vector<std::string>{"A"});
}

TEST(UndoRedoManager, CancelDropsThePendingStep) {
    CounterManager m;
    m.BeginFullPatchCommand("Abandoned");
    ASSERT_TRUE(m.GetPendingSnapshot());
    m.CancelFullPatchCommand();
    EXPECT_FALSE(m.GetPendingSnapshot());
    EXPECT_EQ(m.GetPendingDescription(), "");
    EXPECT_TRUE(m.taken[0].expired());
    std::string printed;
    {
        testsupport::StderrCapture capture;
        m.FinalizeFullPatchCommand("", "");
        m.BeginFullPatchCommand("Next");   // no warning: nothing pending
        printed = capture.Text();
    }
    EXPECT_EQ(printed,
              "UndoRedoManager::FinalizeFullPatchCommand: called without matching "
              "BeginFullPatchCommand\n");
    m.FinalizeFullPatchCommand("", "");
    EXPECT_EQ(m.GetUndoItemList(), std::vector<std::string>{"Next"});
}

TEST(UndoRedoManager, EmptyStackMessages) {
    CounterManager m;
    testsupport::StderrCapture capture;
    EXPECT_EQ(m.Undo(), "");
    EXPECT_EQ(m.Redo(), "");
    EXPECT_EQ(capture.Text(),
              "UndoRedoManager::Undo: called with empty undo stack\n"
              "UndoRedoManager::Redo: called with empty redo stack\n");
    EXPECT_FALSE(m.UndoNeedsToStopAudio());
    EXPECT_FALSE(m.RedoNeedsToStopAudio());
    EXPECT_TRUE(m.restored.empty());
    EXPECT_EQ(m.listenerCalls, 0);
}

TEST(UndoRedoManager, DestructionReleasesEverything) {
    std::vector<std::weak_ptr<kiv::Llon>> taken;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> listenerCapture = alive;
    {
        CounterManager m;
        m.SetUndoRedoStackListener([keep = std::move(alive)] {});
        m.Step("A");
        m.Step("B");
        m.Undo();
        m.BeginFullPatchCommand("Pending");
        taken = m.taken;
        for (const auto& w : taken) EXPECT_FALSE(w.expired());
    }
    for (const auto& w : taken) EXPECT_TRUE(w.expired());
    EXPECT_TRUE(listenerCapture.expired());
}

TEST(UndoRedoManager, BaseManagerDefaults) {
    UndoRedoManager base;
    EXPECT_EQ(base.TakeSnapshot(), nullptr);
    base.RestoreSnapshot(std::make_shared<kiv::Llon>(kiv::Llon::Table()));   // does nothing
    EXPECT_FALSE(base.HasUndoItems());
    EXPECT_TRUE(base.GetUndoItemList().empty());
    EXPECT_TRUE(base.GetRedoItemList().empty());
}

TEST(UndoRedoManager, CommandFullPatchRestoresItsSnapshots) {
    CounterManager m;
    auto before = std::make_shared<kiv::Llon>(kiv::Llon::Table());
    before->IndexByKey("counter") = kiv::Llon(5);
    auto after = std::make_shared<kiv::Llon>(kiv::Llon::Table());
    after->IndexByKey("counter") = kiv::Llon(6);
    UndoRedoManager::CommandFullPatch c(m, "Edit", "d", before, after);
    EXPECT_TRUE(c.needsToStopAudio);
    EXPECT_EQ(c.description, "Edit");
    EXPECT_EQ(c.data, "d");
    UndoRedoManager::Command& base = c;
    base.Undo();
    EXPECT_EQ(m.state, 5);
    base.Redo();
    EXPECT_EQ(m.state, 6);
}

namespace {

// The clean state (the patch as loaded or last saved) is found again by undo and redo, is lost
// for good once a new step replaces the redo that led back to it, and survives the bottom of a
// full stack falling off only while it can still be reached.
TEST(UndoRedoManager, TheCleanStateFollowsUndoRedoAndNewSteps) {
    CounterManager m;
    EXPECT_TRUE(m.IsClean()) << "a new manager stands at its loaded patch";
    struct Move {
        const char* what;
        std::function<void()> act;
        bool clean;
    } moves[] = {
        {"a step", [&] { m.Step("A"); }, false},
        {"undone", [&] { m.Undo(); }, true},
        {"redone", [&] { m.Redo(); }, false},
        {"saved", [&] { m.MarkClean(); }, true},
        {"another step", [&] { m.Step("B"); }, false},
        {"undone to the save", [&] { m.Undo(); }, true},
        {"undone below the save", [&] { m.Undo(); }, false},
        {"a new step where the save's redo was", [&] { m.Step("C"); }, false},
        {"undone: the save cannot come back", [&] { m.Undo(); }, false},
        {"cleared by a load", [&] { m.ClearUndoStack(); }, true},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        move.act();
        EXPECT_EQ(m.IsClean(), move.clean);
    }

    // Clean at the empty stack: once the first step falls off the bottom, no undo reaches it.
    CounterManager full;
    for (std::size_t i = 0; i <= UndoRedoManager::kMaxUndoSteps; ++i) full.Step("S");
    while (full.HasUndoItems()) full.Undo();
    EXPECT_FALSE(full.IsClean());
    // Saved after the first step: when that step falls off, the empty stack stands for it.
    CounterManager saved;
    saved.Step("S");
    saved.MarkClean();
    for (std::size_t i = 0; i < UndoRedoManager::kMaxUndoSteps; ++i) saved.Step("S");
    while (saved.HasUndoItems()) saved.Undo();
    EXPECT_TRUE(saved.IsClean());
}

}  // namespace
