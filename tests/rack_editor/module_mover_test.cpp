// The module mover: the drop targets a move offers, the reorder a drop makes, and how a move ends
// (dropped, cancelled, a new module abandoned, a rack that is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rack_editor/rack/module_mover.h"
#include "rack_test_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class ModuleMoverTest : public RackSystemFixture {
protected:
    // Looked up on every call, because a test may call MakeRacks() again and get new racks with a
    // new mover.
    ModuleMover& Mover() { return *racks->GetModuleMover(); }

    // Picks the components of one kind from those the mover shows during a move. The pointers are
    // good until the move ends, when the mover drops its temporaries.
    template <class T>
    std::vector<T*> Temporaries() {
        std::vector<T*> found;
        for (juce::Component* c : Mover().GetTemporaryComponents())
            if (auto* t = dynamic_cast<T*>(c)) found.push_back(t);
        return found;
    }

    // Starts moving a frame; the completion records each call.
    void Start(ModuleGUIPanel* frame, bool deleteOnCancel = false) {
        Mover().StartMoving({frame}, deleteOnCancel, [this](bool dropped) { endings.push_back(dropped); });
    }

    // True stands for a drop and false for a cancel. Comparing the whole list also catches a
    // completion that runs twice or not at all. Tests that loop over cases clear it each time.
    std::vector<bool> endings;
};

TEST_F(ModuleMoverTest, ADropPutsTheFrameBeforeTheFrameAtTheTarget) {
    struct Case {
        int target;
        std::vector<int> order;   // indexes into {X0, A, X2, X3}
    };
    // A target counts places with the moved frame still in its old spot. A starts at index 1, so
    // targets 1 and 2, just before and just after itself, change nothing. Target 3 means before X3
    // and gives X0, X2, A, X3; target 4 appends.
    const Case cases[] = {
        {0, {1, 0, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}, {3, {0, 2, 1, 3}}, {4, {0, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target));
        MakeRacks();
        endings.clear();
        std::vector<ModuleGUIPanel*> frames;
        // The widths differ (100, 110, 120, 130), so a layout that was not redone after the
        // reorder shows up in the x positions.
        for (int i = 0; i < 4; ++i) frames.push_back(PlaceFrame(1, 100 + 10 * i));
        Start(frames[1]);
        ASSERT_TRUE(Mover().IsMoving());
        Mover().Drop(1, c.target);
        std::vector<ModuleGUIPanel*> expected;
        for (int i : c.order) expected.push_back(frames[size_t(i)]);
        EXPECT_EQ(racks->GetRackPanels(1), expected);
        // Frames start at 2 with gaps of 2. For target 0, A lies at 2, X0 at 2 + 110 + 2 = 114, X2
        // at 216 and X3 at 338.
        int x = 2;
        for (ModuleGUIPanel* p : racks->GetRackPanels(1)) {
            EXPECT_EQ(p->getX(), x);
            x = p->getRight() + 2;
        }
        EXPECT_FALSE(Mover().IsMoving());
        EXPECT_TRUE(Mover().GetTemporaryComponents().empty());
        EXPECT_EQ(endings, std::vector<bool>{true});
        // The framework's end-of-drag notification follows every drop: it ends nothing more.
        Mover().CancelMove();
        EXPECT_EQ(endings, std::vector<bool>{true});
    }
}

TEST_F(ModuleMoverTest, RacksWithRoomOfferATargetPerPlaceAndTheOthersOnlyScroll) {
    MakeRacks(4, 1000);
    ModuleGUIPanel* a = PlaceFrame(1, 300);
    ModuleGUIPanel* b = PlaceFrame(1, 200);
    PlaceFrame(2, 900);   // 2 + 900 leaves 96: no room for a 300-wide frame and its gap
    // This rack has ample width left, yet it is expected to offer no target, so free width alone
    // does not decide.
    PlaceFrame(0, 100, 130);
    Start(a);

    std::vector<ModuleMover::DropTarget*> targets = Temporaries<ModuleMover::DropTarget>();
    std::vector<std::pair<int, int>> places;
    for (auto* t : targets) places.push_back({t->GetRackIndex(), t->GetPosition()});
    // Sorted because the order in which the mover creates its targets is not part of what is
    // tested.
    std::sort(places.begin(), places.end());
    // Rack 1 holds two frames and so has three places; the empty rack 3 has one.
    EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {3, 0}}));
    EXPECT_EQ(Temporaries<ModuleMover::FullRackAutoScrollHandler>().size(), 2u);   // racks 0 and 2
    ASSERT_EQ(Temporaries<ModuleMover::MovedModuleOverlay>().size(), 1u);
    // A frame's bounds are relative to its rack, while the overlay lies in the coordinates that
    // racks are placed in, hence the added rack position.
    EXPECT_EQ(Temporaries<ModuleMover::MovedModuleOverlay>()[0]->getBounds(), a->getBounds() + racks->GetRack(1)->getPosition());

    const int rackY = racks->GetRack(1)->getY();
    for (auto* t : targets) {
        if (t->GetRackIndex() == 1 && t->GetPosition() == 1)
            EXPECT_EQ(t->getBounds(), juce::Rectangle<int>(b->getX() - 4, rackY + 2, b->getWidth() + 4, b->getHeight()));
        if (t->GetRackIndex() == 1 && t->GetPosition() == 2)
            EXPECT_EQ(t->getBounds(), juce::Rectangle<int>(b->getRight() - 4, rackY, 1000 - b->getRight() + 4, 347));
        if (t->GetRackIndex() == 3)
            EXPECT_EQ(t->getBounds(), juce::Rectangle<int>(-4, racks->GetRack(3)->getY(), 1004, 347));
    }
    Mover().CancelMove();
    EXPECT_EQ(endings, std::vector<bool>{false});
    EXPECT_EQ(racks->GetRackPanels(1), (std::vector<ModuleGUIPanel*>{a, b}));
}

TEST_F(ModuleMoverTest, AHoveredTargetShowsTheInsertionBar) {
    MakeRacks();
    ModuleGUIPanel* a = PlaceFrame(1, 100);
    Start(a);
    ModuleMover::DropTarget* target = Temporaries<ModuleMover::DropTarget>().front();
    juce::DragAndDropTarget::SourceDetails details(juce::var(ModuleMover::kDragDescription), a, {});
    // Same source component, different description: the description alone must decide whether a
    // target reacts.
    juce::DragAndDropTarget::SourceDetails other(juce::var("something else"), a, {});
    EXPECT_TRUE(target->isInterestedInDragSource(details));
    EXPECT_FALSE(target->isInterestedInDragSource(other));
    target->itemDragEnter(details);
    juce::Image hovered = Render(*target);
    // Column 3 lies inside the bar and column 9 beyond it, so the rest of the target must stay
    // transparent.
    EXPECT_EQ(hovered.getPixelAt(3, 10).getARGB(), ModuleMover::kInsertionBarArgb);
    EXPECT_EQ(hovered.getPixelAt(9, 10).getAlpha(), 0);
    target->itemDragExit(details);
    EXPECT_EQ(Render(*target).getPixelAt(3, 10).getAlpha(), 0);
    Mover().CancelMove();
}

TEST_F(ModuleMoverTest, AnAbandonedNewModuleIsDeletedAndAMovedOneStays) {
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new module" : "existing module");
        MakeRacks();
        endings.clear();
        Quorvelander::Module* module = nullptr;
        ModuleGUIPanel* frame = NewFrame(100, 300, &module);
        // A new module waits in the apart rack until it is dropped, while an existing one starts
        // from rack 1.
        ASSERT_TRUE(racks->AddToRack(frame, isNew ? DocumentRacks::kApartRack : 1, -1, false));
        // The safe pointer turns null when the frame is deleted, so the test can tell without
        // touching a dead frame.
        juce::Component::SafePointer<ModuleGUIPanel> alive(frame);
        Start(frame, isNew);
        Mover().CancelMove();
        EXPECT_EQ(endings, std::vector<bool>{false});
        EXPECT_EQ(alive.getComponent() == nullptr, isNew);
        // The module pointer serves purely as a lookup key, since the module may be gone along
        // with its frame.
        EXPECT_EQ(racks->GetPanelForModule(module) == nullptr, isNew);
        if (!isNew) EXPECT_EQ(racks->GetRackPanels(1), std::vector<ModuleGUIPanel*>{frame});
    }
}

TEST_F(ModuleMoverTest, ANewModuleDroppedInARackStays) {
    MakeRacks();
    ModuleGUIPanel* frame = NewFrame(100, 300);
    ASSERT_TRUE(racks->AddToRack(frame, DocumentRacks::kApartRack, -1, false));
    // Goes through the racks' own entry point for new panels instead of the mover. The drop has to
    // take the frame out of the apart rack and keep it.
    ASSERT_TRUE(racks->StartMovingNewPanel(frame, [this](bool dropped) { endings.push_back(dropped); }));
    Mover().Drop(2, 0);
    EXPECT_EQ(racks->GetRackPanels(2), std::vector<ModuleGUIPanel*>{frame});
    EXPECT_EQ(racks->GetRackIndexOfPanel(frame), 2);
    EXPECT_EQ(endings, std::vector<bool>{true});
}

TEST_F(ModuleMoverTest, RefusedStartsAndDropsOnARackThatIsGone) {
    MakeRacks();
    ModuleGUIPanel* a = PlaceFrame(1, 100);
    ModuleGUIPanel* b = PlaceFrame(1, 100);
    {
        // The block ends this capture before the second one starts, so the two messages are
        // checked separately.
        testsupport::StderrCapture capture;
        Mover().StartMoving({a, b}, false, [this](bool dropped) { endings.push_back(dropped); });
        EXPECT_EQ(capture.Text(), "ModuleMover::StartMoving: Only supports moving one module for now...\n");
    }
    EXPECT_FALSE(Mover().IsMoving());
    // A refused start never calls the completion, so a caller must not wait for it.
    EXPECT_TRUE(endings.empty());

    Start(a);
    testsupport::StderrCapture capture;
    Mover().Drop(4, 0);
    EXPECT_EQ(capture.Text(), "ModuleMover::Drop: rack index doesn't exist: 4\n");
    // The completion reports that a drop took place, not that the frame moved: it gets true
    // although the rack does not exist and the order stays as it was.
    EXPECT_EQ(endings, std::vector<bool>{true});
    EXPECT_EQ(racks->GetRackPanels(1), (std::vector<ModuleGUIPanel*>{a, b}));
}

TEST_F(ModuleMoverTest, AFrameDeletedDuringAMoveIsForgotten) {
    MakeRacks();
    ModuleGUIPanel* a = PlaceFrame(1, 100);
    // Started with deletion on cancel, so the cancel below would delete the frame if the mover
    // still held it.
    Start(a, true);
    racks->DeleteModule(a, false);
    Mover().CancelMove();   // must not delete the frame a second time
    // Losing the frame does not end the move by itself; the cancel still reports exactly once.
    EXPECT_EQ(endings, std::vector<bool>{false});
}

}  // namespace
}  // namespace QuorvelanderGUI::test
