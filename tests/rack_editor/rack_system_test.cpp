// The rack system: geometry, placing frames (rack choice, free width, widening, insertion),
// duplicating (values, cables in, and a duplicate that finds no place), deferred deleting, user
// operations and the undo names of a whole session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/undo_redo_manager.h"
#include "gui/kiv_menu_items.h"
#include "gui/kiv_window_frames.h"
#include "rack_editor/rack/module_menu.h"
#include "rack_test_support.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Exercises a RackSystem built on the fixture's patch: probe frames are made, added, moved,
// duplicated and deleted, and the racks, the patch and the undo manager are then asked what became
// of them. MakeRacks comes first in each test, because frames are built for the racks it creates,
// and it replaces the racks of an earlier round. The patch lives on through such rounds, so tables
// that check undo names clear the stack first. Tick and OnWindowFrame are called by hand where a
// test needs deferred work done at a known point.
class RackSystemTest : public RackSystemFixture {
protected:
    // Left edges of a rack's frames in rack order, so one comparison shows both spacing and
    // sequence; an empty rack gives an empty list.
    std::vector<int> Xs(int rack) {
        std::vector<int> xs;
        for (ModuleGUIPanel* p : racks->GetRackPanels(rack)) xs.push_back(p->getX());
        return xs;
    }
};

// Rack 0 is 140 high and the others 347, with no gap between them, so the tops are 0, 140, 140 +
// 347 = 487 and 487 + 347 = 834, and four racks make 834 + 347 = 1181. With no racks the height is
// 0 but the width is kept.
TEST_F(RackSystemTest, RacksStackSmallRackFirstAndSizeTheView) {
    struct Case {
        int racks, width;
        int height;
        std::vector<int> tops;
    };
    const Case cases[] = {
        {4, 1600, 1181, {0, 140, 487, 834}},
        {2, 1000, 487, {0, 140}},
        {1, 300, 140, {0}},
        {0, 500, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.racks) + " racks");
        MakeRacks(c.racks, c.width);
        EXPECT_EQ(racks->getWidth(), c.width);
        EXPECT_EQ(racks->getHeight(), c.height);
        // Asserted, not just expected, because the loop below asks for racks by index.
        ASSERT_EQ(racks->GetRackCount(), c.tops.size());
        for (size_t i = 0; i < c.tops.size(); ++i) {
            EXPECT_EQ(racks->GetRack(int(i))->getY(), c.tops[i]) << i;
            EXPECT_EQ(racks->GetRackHeight(int(i)), i == 0 ? 140 : 347) << i;
            EXPECT_EQ(racks->IsSmallRack(int(i)), i == 0) << i;
        }
        EXPECT_EQ(racks->GetRackOverlay().getBounds(), racks->getLocalBounds());
        // The separate rack is outside the count: it exists at full height even with no racks, and
        // having no parent it adds nothing to the view's height.
        EXPECT_EQ(racks->GetSeparateRack()->getHeight(), 347);
        EXPECT_EQ(racks->GetSeparateRack()->getParentComponent(), nullptr);
    }
}

TEST_F(RackSystemTest, RackChoiceBySizeAndIndex) {
    struct Case {
        const char* what;
        int height;
        int rackIndex;
        bool placed;
        int landsIn;        // GetRackIndexOfPanel
        bool permissions;   // may duplicate and move
        std::string error;
    };
    // The small rack takes frames up to 140 high, the limit included, and one of 150 goes on to
    // rack 1. Frames in the small rack may be neither duplicated nor moved. With four racks the
    // indexes are 0 to 3, plus -1 for any rack and -2 for the separate one, so 4 and -3 lie just
    // outside at either end. A named rack that is too low is no error: the frame moves on to the
    // next.
    const Case cases[] = {
        {"150 high to any rack", 150, -1, true, 1, true, ""},
        {"130 high to any rack", 130, -1, true, 0, false, ""},
        {"140 high to any rack", 140, -1, true, 0, false, ""},
        {"any size apart", 347, -2, true, DocumentRacks::kApartRack, true, ""},
        {"rack 4 of 4", 150, 4, false, -1, true, "Bad rack index in call to RackSystem::AddToRack: 4\n"},
        {"rack -3", 150, -3, false, -1, true, "Bad rack index in call to RackSystem::AddToRack: -3\n"},
        {"too high for rack 0 goes to rack 1", 300, 0, true, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeRacks();
        ModuleGUIPanel* frame = NewFrame(100, c.height);
        // A SafePointer turns null when its component is deleted, so the frame's end can be
        // checked without touching freed memory.
        juce::Component::SafePointer<ModuleGUIPanel> alive(frame);
        // Starts after the frame is built, so the text holds only what is written from AddToRack
        // on.
        testsupport::StderrCapture capture;
        EXPECT_EQ(racks->AddToRack(frame, c.rackIndex, -1, false), c.placed);
        EXPECT_EQ(capture.Text(), c.error);
        if (c.placed) {
            EXPECT_EQ(racks->GetRackIndexOfPanel(frame), c.landsIn);
            EXPECT_EQ(frame->CanDuplicate(), c.permissions);
            EXPECT_EQ(frame->CanMove(), c.permissions);
            EXPECT_FALSE(frame->PaintsOwnBackground());
        } else {
            for (int r = 0; r < 4; ++r) EXPECT_TRUE(racks->GetRackPanels(r).empty()) << r;
            // The racks own a frame they refused: it goes at the next tick.
            racks->Tick();
            EXPECT_EQ(alive.getComponent(), nullptr);
        }
    }
}

// A frame starts 2 after its neighbour and may end flush with the rack: after 1500 the next begins
// at 1502, so 98 fills a width of 1600 exactly and 99 is one too many. Without widening, the 99
// goes to rack 3; with it, the frame stays in rack 1 and the width becomes 1502 + 99 = 1601, or
// 1502 + 150 = 1652.
TEST_F(RackSystemTest, FreeWidthDecidesWhetherAFrameFitsAndWideningGrowsEveryRack) {
    struct Case {
        int width;
        bool widen;
        int landsIn;
        int rackWidth;
    };
    // Rack 1's last frame ends at 1500 (2 + 1498); rack 2 is full too, rack 3 takes anything.
    const Case cases[] = {
        {98, false, 1, 1600},
        {99, false, 3, 1600},
        {99, true, 1, 1601},
        {150, true, 1, 1652},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.widen ? " widened" : ""));
        MakeRacks();
        PlaceFrame(1, 1498);
        // Ends at 2 + 1596 = 1598, so a further frame would start at 1600 with no width left, and
        // rack 2 is passed over.
        PlaceFrame(2, 1596);
        ASSERT_EQ(racks->GetRackPanels(1).back()->getRight(), 1500);
        EXPECT_EQ(racks->GetRack(1)->GetFreeWidth(), 98);
        ModuleGUIPanel* frame = NewFrame(c.width, 300);
        // Asked before the frame is added, while the free width is still 98; the answer for 99 is
        // no even in the case where widening then makes room.
        EXPECT_EQ(racks->GetRack(1)->HasSpaceFor(frame), c.width <= 98);
        ASSERT_TRUE(racks->AddToRack(frame, 1, -1, c.widen));
        EXPECT_EQ(racks->GetRackIndexOfPanel(frame), c.landsIn);
        if (c.landsIn == 1) {
            EXPECT_EQ(frame->getX(), 1502);
        }
        // Racks 0, 2 and 3 must take the new width too, although the frame went into rack 1, and
        // the view and its overlay follow them.
        for (int r = 0; r < 4; ++r) EXPECT_EQ(racks->GetRack(r)->getWidth(), c.rackWidth) << r;
        EXPECT_EQ(racks->getWidth(), c.rackWidth);
        EXPECT_EQ(racks->GetRackOverlay().getWidth(), c.rackWidth);
    }
}

// The 390 frame ends at 392 and the next would start at 394, leaving 6 of 400, while rack 0 is too
// low for a height of 300. Unlike a bad index, a lack of room writes no message, so the caller
// learns of it from the return value alone.
TEST_F(RackSystemTest, AFrameNoRackHasRoomForIsRefusedSilently) {
    MakeRacks(2, 400);
    PlaceFrame(1, 390);
    ModuleGUIPanel* frame = NewFrame(100, 300);
    testsupport::StderrCapture capture;
    EXPECT_FALSE(racks->AddToRack(frame, 1, -1, false));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(racks->GetRackPanels(1).size(), 1u);
}

// The document deletes a frame the racks refused itself; the racks then must not delete it again.
TEST_F(RackSystemTest, ARefusedFrameItsMakerDeletesIsNotDeletedTwice) {
    MakeRacks(2, 400);
    PlaceFrame(1, 390);
    ModuleGUIPanel* frame = NewFrame(100, 300);
    ASSERT_FALSE(racks->AddToRack(frame, 1, -1, false));
    // Comes before the tick that disposes of refused frames, so that tick meets a frame already
    // gone.
    delete frame;
    racks->Tick();
    EXPECT_EQ(racks->GetRackPanels(1).size(), 1u);
}

TEST_F(RackSystemTest, InsertingShiftsTheFollowingFramesAndPlacingLaysTheRackOut) {
    MakeRacks();
    ModuleGUIPanel* a = PlaceFrame(1, 100);
    ModuleGUIPanel* b = PlaceFrame(1, 50);
    EXPECT_EQ(Xs(1), (std::vector<int>{2, 104}));
    ModuleGUIPanel* c = NewFrame(30, 300);
    // Position 0 puts c in front: it takes 2, a moves to 2 + 30 + 2 = 34 and b to 34 + 100 + 2 =
    // 136.
    ASSERT_TRUE(racks->AddToRack(c, 1, 0, false));
    EXPECT_EQ(racks->GetRackPanels(1), (std::vector<ModuleGUIPanel*>{c, a, b}));
    EXPECT_EQ(Xs(1), (std::vector<int>{2, 34, 136}));
    for (ModuleGUIPanel* p : racks->GetRackPanels(1)) EXPECT_EQ(p->getY(), 2);

    // Position 5 lies beyond the end of the empty rack 2, and c becomes its only frame. Rack 1
    // closes the gap, which brings a and b back to 2 and 104.
    racks->PlacePanel(c, 2, 5);
    EXPECT_EQ(racks->GetRackPanels(1), (std::vector<ModuleGUIPanel*>{a, b}));
    EXPECT_EQ(Xs(1), (std::vector<int>{2, 104}));
    EXPECT_EQ(racks->GetRackPanels(2), (std::vector<ModuleGUIPanel*>{c}));
    EXPECT_EQ(c->getParentComponent(), racks->GetRack(2));
    // Taking a frame out of its rack does not delete it, so the test deletes a itself after the
    // last question about it.
    racks->RemoveFromRack(a);
    EXPECT_EQ(Xs(1), (std::vector<int>{2}));
    EXPECT_EQ(racks->GetRackIndexOfPanel(a), -1);
    delete a;
}

TEST_F(RackSystemTest, DuplicateCopiesValuesAndOnlyTheCablesIntoTheModule) {
    struct Case {
        bool withInputs;
        std::vector<std::string> copyInputs;
    };
    for (const Case& c : {Case{false, {}}, Case{true, {"inLevel", "inRate"}}}) {
        SCOPED_TRACE(c.withInputs ? "with inputs" : "without inputs");
        MakeRacks();
        // Both rounds share the patch and the name check below expects exactly one entry, so the
        // first round's step must not remain.
        patch.Undo().ClearUndoStack();
        Quorvelander::Module* source = patch.Add(kProbeType);
        Quorvelander::Module* feeder = patch.Add(kProbeType);
        Quorvelander::Module* listener = patch.Add(kProbeType);
        ModuleGUIPanel* frame = FactoryFrame(source);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(racks->AddToRack(frame, 1, -1, false));
        // 1.5 differs from the input's default of 0, so a copy that merely started from defaults
        // would be caught.
        source->EditCVInputValue("inRate").Store(1.5f);
        patch.State().Connect(feeder, "outCV", source, "inLevel");
        // The 2 is the modulation index: this cable goes into a modulation slot of inRate, while
        // the one above goes straight into inLevel, so both kinds of cable are covered.
        patch.State().Connect(feeder, "outCV", source, "inRate", 2);
        patch.State().Connect(source, "outCV", listener, "inLevel");

        ASSERT_TRUE(racks->DuplicateModule(frame, c.withInputs));
        ASSERT_EQ(racks->GetRackPanels(1).size(), 2u);
        // The source was alone in the rack at position 0, so position 1 is the copy.
        ModuleGUIPanel* copyFrame = racks->GetRackPanels(1)[1];
        Quorvelander::Module* copy = copyFrame->GetModule();
        EXPECT_NE(copy, source);
        EXPECT_EQ(copy->ReadCVInputValue("inRate").Load(), 1.5f);
        std::vector<std::string> inputs;
        for (const auto& r : patch.State().GetIncomingConnections(copy)) {
            // The copy hangs on the same feeder as its source; the feeder is not duplicated with
            // it.
            EXPECT_EQ(r.producer, feeder);
            inputs.push_back(r.input);
        }
        // Sorted so that the check does not depend on the order in which the patch lists cables.
        std::sort(inputs.begin(), inputs.end());
        EXPECT_EQ(inputs, c.copyInputs);
        size_t fromCopy = 0;
        // Adds 1 for each cable that leaves the copy. The source feeds the listener, yet the sum
        // must be 0, because a second cable there would change what another module receives.
        for (const auto& r : patch.State().GetAllConnections()) fromCopy += r.producer == copy;
        EXPECT_EQ(fromCopy, 0u);
        // Module, values and cables together make one undo entry, with or without inputs.
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{std::string("Duplicate ") + kProbeDisplayName});
        racks.reset();
        // The cables belong to the patch and outlast the racks, so they are taken out by hand
        // before the next round.
        for (const auto& r : patch.State().GetAllConnections())
            patch.State().Disconnect(r.producer, r.output, r.consumer, r.input, r.modulationIndex);
    }
}

TEST_F(RackSystemTest, ADuplicateThatFindsNoPlaceLeavesNothingBehind) {
    for (bool withInputs : {false, true}) {
        SCOPED_TRACE(withInputs ? "with inputs" : "without inputs");
        // With two racks the only alternative to rack 1 is the small one, which is too low for a
        // copy 300 high.
        MakeRacks(2, 500);
        patch.Undo().ClearUndoStack();
        Quorvelander::Module* source = patch.Add(kProbeType);
        Quorvelander::Module* feeder = patch.Add(kProbeType);
        ModuleGUIPanel* frame = FactoryFrame(source);
        ASSERT_TRUE(racks->AddToRack(frame, 1, -1, false));
        PlaceFrame(1, 250);   // 2 + 200 + 2 + 250 = 454: no room for another 200
        patch.State().Connect(feeder, "outCV", source, "inLevel");
        // These snapshots are taken after the cable is made and before the attempt, so a
        // difference can only come from DuplicateModule.
        const std::set<Quorvelander::Module*> modulesBefore = patch.State().GetAllModules();
        const auto connectionsBefore = patch.State().GetAllConnections();
        const size_t registeredBefore = racks->GetRegisteredPanels().size();

        EXPECT_FALSE(racks->DuplicateModule(frame, withInputs));
        EXPECT_EQ(patch.State().GetAllModules(), modulesBefore);
        EXPECT_EQ(patch.State().GetAllConnections(), connectionsBefore);
        // No tick has run in between, so the copy's frame must be off the register by the time
        // DuplicateModule returns.
        EXPECT_EQ(racks->GetRegisteredPanels().size(), registeredBefore);
        EXPECT_EQ(racks->GetRackPanels(1).size(), 2u);
        // Neither a finished step nor an open one may remain after the failed attempt.
        EXPECT_TRUE(patch.UndoNames().empty());
        EXPECT_FALSE(patch.Undo().IsPending());
        racks.reset();
        patch.State().Disconnect(feeder, "outCV", source, "inLevel");
    }
}

// A full rack of its own does not stop a duplicate: the copy goes where adding a module would put
// it (the first rack with room), and the menu and the tray offer it.
TEST_F(RackSystemTest, ADuplicateWhoseRackIsFullGoesWhereAddingWould) {
    struct Case {
        const char* what;
        int fillerOfRack1;   // width of the frame beside the source in rack 1
        int fillerOfRack2;   // width of a frame in rack 2, 0 for none
        int copyRack;        // where the copy goes
        size_t copyPosition;
    };
    // Beside a 250 filler the next frame in rack 1 would start at 456, leaving 44 of 500 for a
    // copy 200 wide, so the copy goes to rack 2. There it takes position 0 if the rack is empty,
    // or position 1 behind the 150 filler, from 154 to 354.
    const Case cases[] = {
        {"room beside the source", 100, 0, 1, 1},
        {"own rack full, the next empty", 250, 0, 2, 0},
        {"own rack full, the next part full", 250, 150, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeRacks(3, 500);
        patch.Undo().ClearUndoStack();
        Quorvelander::Module* source = patch.Add(kProbeType);
        ModuleGUIPanel* frame = FactoryFrame(source);
        ASSERT_TRUE(racks->AddToRack(frame, 1, -1, false));
        PlaceFrame(1, c.fillerOfRack1);
        if (c.fillerOfRack2) PlaceFrame(2, c.fillerOfRack2);

        // This answer and the state of the menu item have to agree, or the menu would offer a
        // command that cannot be carried out.
        EXPECT_TRUE(racks->HasPlaceForCopyOf(frame));
        bool offered = false;
        // Kept in a named variable because the iterator reads from the menu for as long as the
        // loop runs.
        const StyledPopupMenu menu = frame->GetPage(0)->BuildModuleMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().itemID == kModuleMenuDuplicate) {
                // The flag stays false both when the item is missing and when it is disabled, so
                // the check after the loop covers either.
                offered = it.getItem().isEnabled;
                EXPECT_EQ(it.getItem().text, "Duplicate");
            }
        EXPECT_TRUE(offered);
        frame->GetPage(0)->HandleMenuOption(kModuleMenuDuplicate);
        const auto& target = racks->GetRackPanels(c.copyRack);
        // A rack with too few frames ends the test here instead of being indexed past its end.
        ASSERT_GT(target.size(), c.copyPosition);
        Quorvelander::Module* copy = target[c.copyPosition]->GetModule();
        EXPECT_NE(copy, source);
        EXPECT_EQ(copy->GetTypeName(), kProbeType);
        EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{std::string("Duplicate ") + kProbeDisplayName});
        racks.reset();
    }
}

// Both calls return false and name themselves in a message, so a null frame is reported where a
// full rack is not.
TEST_F(RackSystemTest, DuplicateOfNothingIsRefused) {
    MakeRacks();
    testsupport::StderrCapture capture;
    EXPECT_FALSE(racks->DuplicateModule(nullptr, false));
    EXPECT_FALSE(racks->AddToRack(nullptr, 1, -1, false));
    EXPECT_EQ(capture.Text(),
              "RackSystem::DuplicateModule called with null pointer.\nRackSystem::AddToRack called with null pointer.\n");
}

TEST_F(RackSystemTest, DeferredDeleteHidesAtOnceAndFreesTheFrameAtTheNextTick) {
    MakeRacks();
    Quorvelander::Module* feeder = patch.Add(kProbeType);
    Quorvelander::Module* module = nullptr;
    ModuleGUIPanel* keep = PlaceFrame(1, 100);
    ModuleGUIPanel* frame = NewFrame(120, 300, &module);
    // Goes in front of keep, which moves from 2 to 2 + 120 + 2 = 124; its return to 2 below shows
    // that the rack closes the gap without waiting for the tick.
    ASSERT_TRUE(racks->AddToRack(frame, 1, 0, false));
    patch.State().Connect(feeder, "outCV", module, "inLevel");
    juce::Component::SafePointer<ModuleGUIPanel> alive(frame);

    // The true defers only the freeing: the frame leaves its rack, is hidden and loses its
    // module's cables now, while the object itself lives on until the tick.
    racks->DeleteModule(frame, true);
    EXPECT_NE(alive.getComponent(), nullptr);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(racks->GetRackPanels(1), std::vector<ModuleGUIPanel*>{keep});
    EXPECT_EQ(keep->getX(), 2);
    EXPECT_TRUE(patch.State().GetIncomingConnections(module).empty());

    racks->Tick();
    EXPECT_EQ(alive.getComponent(), nullptr);
    EXPECT_EQ(racks->GetPanelForModule(module), nullptr);
}

TEST_F(RackSystemTest, UserOperationsOpenOneStepAtATime) {
    MakeRacks();
    {
        // The inner scope ends this capture before the later one starts, so each text holds only
        // the messages of its own calls.
        testsupport::StderrCapture capture;
        racks->UserModuleOperationBegin("First");
        racks->UserModuleOperationBegin("Second");
        EXPECT_EQ(capture.Text(),
                  "RackSystem::UserModuleOperationBegin called two times without matching "
                  "RackSystem::UserModuleOperationEnd or RackSystem::UserModuleOperationCancel\n");
    }
    racks->UserModuleOperationEnd();
    // Nothing was changed between Begin and End, yet the step is kept under its name. "First"
    // leaves no entry, because the second Begin took its place and a single End closes the
    // operation.
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Second"});
    EXPECT_FALSE(racks->IsUserModuleOperationOpen());

    racks->UserModuleOperationBegin("Dropped");
    // A cancelled operation adds no name and leaves no step pending.
    racks->UserModuleOperationCancel();
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Second"});
    EXPECT_FALSE(patch.Undo().IsPending());

    testsupport::StderrCapture capture;
    // With no operation open, End and Cancel only write their messages; the undo names stay as
    // they were.
    racks->UserModuleOperationEnd();
    racks->UserModuleOperationCancel();
    EXPECT_EQ(capture.Text(),
              "RackSystem::UserModuleOperationEnd called without matching RackSystem::UserModuleOperationBegin\n"
              "RackSystem::UserModuleOperationCancel called without matching RackSystem::UserModuleOperationBegin\n");
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Second"});
}

TEST_F(RackSystemTest, PagesFollowTheVoiceBeingPlayed) {
    MakeRacks();
    // Four voices, so that the frame has a page for each voice index woken below.
    Quorvelander::Module* module = patch.Add(kProbeType, 4);
    auto* frame = new ModuleGUIPanel(racks.get(), module, ProbeCreator(100, 300));
    frame->FinishLoadingPages();
    ASSERT_TRUE(racks->AddToRack(frame, 1, -1, false));
    patch.State().SetCpuTimeSaverEnabled(true, 4);
    // Ends with 0, so that the return to the first page is tested as a real switch.
    for (size_t voice : {2u, 3u, 0u}) {
        // Waking a voice does not turn the page by itself; the tick that follows notices the voice
        // and does so for the racks and the frame.
        patch.State().CpuTimeSaverVoices()[voice].Wake();
        racks->Tick();
        EXPECT_EQ(racks->GetCurrentPage(), voice);
        EXPECT_EQ(frame->GetCurrentPageIndex(), voice);
        EXPECT_TRUE(frame->GetPage(voice)->isVisible());
    }
}

TEST_F(RackSystemTest, TheRackViewGoesIntoAViewportOrAComponentAndOutAgain) {
    MakeRacks();
    juce::Viewport viewport;
    racks->SetRackContainer(&viewport);
    EXPECT_EQ(viewport.getViewedComponent(), racks.get());
    // The viewport is a local and is destroyed before TearDown releases the racks, so the view is
    // taken out of it first.
    racks->SetRackContainer(nullptr);
    EXPECT_EQ(viewport.getViewedComponent(), nullptr);

    juce::Component holder;
    // A plain component has no viewed component, so here the rack view becomes a direct child.
    racks->SetRackContainer(&holder);
    EXPECT_EQ(racks->getParentComponent(), &holder);
    EXPECT_TRUE(racks->isVisible());
    racks->SetRackContainer(nullptr);
    EXPECT_EQ(racks->getParentComponent(), nullptr);
}

// The page tick runs while the rack view stands visible in a window on the desktop, and a tick
// that finds it hidden or out of its window stops it; showing it or its window's return to the
// desktop starts it again.
TEST_F(RackSystemTest, TheTickRunsWhileTheRackViewIsInAWindowAndVisible) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    MakeRacks(2, 400);
    juce::Component window;
    window.setSize(300, 200);
    racks->SetRackContainer(&window);
    EXPECT_FALSE(racks->IsTickRunning()) << "not in a window yet";
    window.addToDesktop(0);
    window.setVisible(true);
    // JUCE ignores setVisible when the state stays the same, so the view is hidden first to make
    // the next line a real change.
    racks->setVisible(false);
    racks->setVisible(true);
    EXPECT_TRUE(racks->IsTickRunning());
    // The steps build on one another: each starts from the state the one before it left, and every
    // stop is followed by the change that undoes it.
    const struct {
        const char* change;
        std::function<void()> apply;
        bool running;
    } steps[] = {
        {"a tick on screen", [] {}, true},
        {"its window off the desktop", [&] { window.removeFromDesktop(); }, false},
        {"its window on the desktop again", [&] { window.addToDesktop(0); }, true},
        {"the rack view hidden", [&] { racks->setVisible(false); }, false},
        {"shown again", [&] { racks->setVisible(true); }, true},
        {"its window hidden", [&] { window.setVisible(false); }, false},
        {"its window shown again", [&] { window.setVisible(true); }, true},
    };
    for (const auto& step : steps) {
        step.apply();
        // Called by hand in place of a display frame, because hiding alone does not stop the tick;
        // the tick that finds the view hidden does.
        racks->OnWindowFrame();
        EXPECT_EQ(racks->IsTickRunning(), step.running) << step.change;
    }
    racks->SetRackContainer(nullptr);
}

// The editor's window holds the rack view through a viewport inside the scripts' component; it is
// hidden and taken off the desktop when the host closes the editor, and put back and shown when it
// opens it again. A parent shown again starts the tick that stopped while it was hidden, whichever
// parent it is; the rack view, never hidden itself, hears nothing else.
TEST_F(RackSystemTest, TheTickStartsAgainWhenAParentOfTheRackViewIsShownAgain) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    MakeRacks(2, 400);
    juce::Component window, scripts;
    juce::Viewport viewport;
    window.setSize(300, 200);
    scripts.setBounds(0, 0, 300, 200);
    viewport.setBounds(0, 0, 300, 200);
    // The nesting is window, scripts, viewport, rack view, so each parent hidden below takes the
    // view off the screen without changing its own visible flag.
    window.addAndMakeVisible(scripts);
    scripts.addAndMakeVisible(viewport);
    racks->SetRackContainer(&viewport);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(racks->IsTickRunning());
    struct Case {
        const char* parent;
        std::function<void(bool)> show;
    };
    const Case cases[] = {
        {"the viewport", [&](bool on) { viewport.setVisible(on); }},
        {"the scripts' component", [&](bool on) { scripts.setVisible(on); }},
        {"the window", [&](bool on) { window.setVisible(on); }},
        {"the window, closed and opened as the editor is",
         [&](bool on) {
             // Opening creates the desktop window before showing it and closing hides it before
             // removing it, so in both directions the visibility changes while the window is on
             // the desktop.
             if (on) {
                 window.addToDesktop(0);
                 window.setVisible(true);
             } else {
                 window.setVisible(false);
                 window.removeFromDesktop();
             }
         }},
    };
    // Each case ends with its parent shown and the tick running, which is the state the next case
    // starts from.
    for (const Case& c : cases) {
        c.show(false);
        racks->OnWindowFrame();   // the tick that finds the view hidden
        EXPECT_FALSE(racks->IsTickRunning()) << c.parent << " hidden";
        // No OnWindowFrame follows: with the tick stopped, the showing itself has to start it
        // again.
        c.show(true);
        EXPECT_TRUE(racks->IsTickRunning()) << c.parent << " shown again";
    }
    racks->SetRackContainer(nullptr);
    // Out of the window, the old parents start nothing.
    racks->OnWindowFrame();
    window.setVisible(false);
    window.setVisible(true);
    EXPECT_FALSE(racks->IsTickRunning());
}

// Counts the window frames.
struct FrameCounter : kiv::gui::FrameListener {
    int frames = 0;
    void OnWindowFrame() override { ++frames; }
};

// The tick rides the window frames while the rack view is in a window, with no timer of its own:
// work queued for the next tick runs while only the message loop turns, in the first window and
// in a second one after the first is deleted; once the rack view is gone, the frames go on
// without it (a listener left behind would be called on freed memory).
TEST_F(RackSystemTest, TheTickRidesTheFramesOfTheWindowTheRackViewIsIn) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    MakeRacks(2, 400);
    // Held on the heap so that it can be deleted in mid-test while the racks and the second window
    // live on.
    auto first = std::make_unique<juce::Component>();
    juce::Component second;
    for (juce::Component* window : {first.get(), &second}) {
        window->setSize(300, 200);
        window->addToDesktop(0);
        window->setVisible(true);
    }
    const auto nextTickRuns = [&](const char* where) {
        bool ran = false;
        racks->RunOnMessageThread([&ran] { ran = true; }, false);
        EXPECT_TRUE(PumpUntil([&] { return ran; })) << where;
    };
    racks->SetRackContainer(first.get());
    nextTickRuns("in the first window");
    // The rack view moves over before the first window is deleted, so it is no longer a child of
    // that window when it goes.
    racks->SetRackContainer(&second);
    first.reset();
    nextTickRuns("in the second window, the first deleted");

    FrameCounter counter;
    // Registered before the racks go, so the count covers frames delivered after the rack view has
    // left.
    kiv::gui::WindowFrames::Add(&counter);
    racks.reset();
    EXPECT_TRUE(PumpUntil([&] { return counter.frames >= 3; })) << "the window frames after the rack view";
    // The frames hold a pointer to this local, so it has to be taken off the list before the test
    // returns.
    kiv::gui::WindowFrames::Remove(&counter);
}

TEST_F(RackSystemTest, ScrollingAPanelIntoViewShowsIt) {
    MakeRacks();
    PlaceFrame(3, 1300);
    // Lies at x = 2 + 1300 + 2 = 1304 in the rack whose top is at 834, so it starts outside a 600
    // by 400 view both across and down.
    ModuleGUIPanel* far = PlaceFrame(3, 200);
    juce::Viewport viewport;
    viewport.setSize(600, 400);
    racks->SetRackContainer(&viewport);
    racks->ScrollPanelIntoView(far);
    racks->Tick();   // the view moves at the next pass, once a new frame has settled
    // Converted to the rack view's coordinates, because getViewArea reports its rectangle in those
    // of the viewed component.
    const juce::Rectangle<int> area = racks->getLocalArea(far, far->getLocalBounds());
    EXPECT_TRUE(viewport.getViewArea().contains(area)) << viewport.getViewArea().toString();
    racks->SetRackContainer(nullptr);
}

// A scripted session as a user makes it: add, move, duplicate, remove; then undo all and redo all.
TEST_F(RackSystemTest, ASessionLeavesTheUndoNamesInOrder) {
    MakeRacks();
    patch.Undo().ClearUndoStack();
    const std::string name = kProbeDisplayName;

    // Add (as the scripts' module creation does it).
    racks->UserModuleOperationBegin("Add " + name);
    Quorvelander::Module* module = patch.Add(kProbeType);
    ModuleGUIPanel* frame = FactoryFrame(module);
    // With -1 for the rack, a frame 300 high passes over the small rack and lands in rack 1.
    ASSERT_TRUE(racks->AddToRack(frame, -1, -1, false));
    racks->UserModuleOperationEnd();
    // Placed outside a user operation, so this neighbour adds no entry to the names checked at the
    // end.
    PlaceFrame(1, 100);

    // Move (the page's drag band starts it, a drop target ends it).
    ModuleGUI* page = frame->GetCurrentPage();
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    // A single left click built by hand: the page is both the event's component and its origin,
    // and the press lies at (10, 5), inside the drag band.
    const juce::MouseEvent press(source, {10.0f, 5.0f}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, page, page,
                                 juce::Time::getCurrentTime(), {10.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
    page->mouseDown(press);
    ASSERT_TRUE(racks->GetModuleMover()->IsMoving());
    // Rack 1 holds frame and then its neighbour; position 2 is behind both, so the order is
    // reversed.
    racks->GetModuleMover()->Drop(1, 2);
    EXPECT_EQ(racks->GetRackPanels(1).back(), frame);

    // Duplicate and remove, through the module menu's handler.
    page->HandleMenuOption(3);
    // The neighbour, the moved frame and its copy.
    ASSERT_EQ(racks->GetRackPanels(1).size(), 3u);
    // The page belongs to the frame being removed, so neither pointer is used after this; the tick
    // then carries out the deferred deleting.
    page->HandleMenuOption(2);
    racks->Tick();

    const std::vector<std::string> expected{"Add " + name, "Move " + name, "Duplicate " + name, "Remove " + name};
    EXPECT_EQ(patch.UndoNames(), expected);
    while (patch.Undo().HasUndoItems()) patch.Undo().Undo();
    // After everything is undone the list starts with the step undone first, "Remove", and ends
    // with "Add"; reversed, it matches the order of the session.
    std::vector<std::string> redo = patch.Undo().GetRedoItemList();
    std::reverse(redo.begin(), redo.end());
    EXPECT_EQ(redo, expected);
    while (patch.Undo().HasRedoItems()) patch.Undo().Redo();
    // Redoing everything has to rebuild the same names in the same order, with none lost or
    // doubled.
    EXPECT_EQ(patch.UndoNames(), expected);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
