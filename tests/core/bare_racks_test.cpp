// The racks a document gets without the rack editor: places, orders and who owns a panel.
#include <gtest/gtest.h>

#include <memory>

#include "core/bare_racks.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::BarePanel;
using QuorvelanderGUI::BareRackSystem;
using QuorvelanderGUI::DocumentRacks;

// A refused panel stays its maker's: the maker deletes it and the racks never touch it again
// (they used to keep it as well, so the racks' destruction freed it a second time).
TEST(BareRacks, ARefusedPanelStaysItsMakersAndAPlacedOneTheRacks) {
    struct Case {
        const char* what;
        int height;
        int rack;
        const char* message;
    } cases[] = {
        {"too high for a full rack", 400, 1, ""},
        {"too high for the small rack", 347, 0, ""},
        {"bad rack index", 347, 4, "Bad rack index in call to RackSystem::AddToRack: 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto racks = std::make_unique<BareRackSystem>(nullptr, 4, nullptr);
        auto refused = std::make_unique<BarePanel>(racks.get(), nullptr, c.height);
        testsupport::StderrCapture capture;
        EXPECT_FALSE(racks->AddToRack(refused.get(), c.rack, -1, false));
        EXPECT_EQ(capture.Text(), c.message);
        EXPECT_EQ(racks->GetRackIndexOfPanel(refused.get()), -1);
        auto* placed = new BarePanel(racks.get(), nullptr, DocumentRacks::kFullRackHeight);
        EXPECT_TRUE(racks->AddToRack(placed, 2, -1, false));
        EXPECT_EQ(racks->GetRackIndexOfPanel(placed), 2);
        racks.reset();      // frees the placed panel
        refused.reset();    // the maker's own
    }
}

// The small rack takes what fits its height; -1 picks it, else rack 1; -2 is the rack apart.
TEST(BareRacks, AnyRackPicksTheSmallRackWhenThePanelFits) {
    BareRackSystem racks(nullptr, 4, nullptr);
    auto* small = new BarePanel(&racks, nullptr, DocumentRacks::kSmallRackHeight);
    auto* full = new BarePanel(&racks, nullptr, DocumentRacks::kFullRackHeight);
    auto* apart = new BarePanel(&racks, nullptr, DocumentRacks::kFullRackHeight);
    ASSERT_TRUE(racks.AddToRack(small, DocumentRacks::kAnyRack, -1, false));
    ASSERT_TRUE(racks.AddToRack(full, DocumentRacks::kAnyRack, -1, false));
    ASSERT_TRUE(racks.AddToRack(apart, DocumentRacks::kApartRack, -1, false));
    EXPECT_EQ(racks.GetRackIndexOfPanel(small), 0);
    EXPECT_EQ(racks.GetRackIndexOfPanel(full), 1);
    EXPECT_EQ(racks.GetRackIndexOfPanel(apart), DocumentRacks::kApartRack);
    EXPECT_TRUE(racks.IsSmallRack(0));
    EXPECT_FALSE(racks.IsSmallRack(1));
    EXPECT_EQ(racks.GetRackPanelList(1).size(), 1u);
}

}  // namespace
