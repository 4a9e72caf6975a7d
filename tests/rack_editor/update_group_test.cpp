// Update groups: who hears of an event and in which order, members in several groups, and groups
// that live exactly as long as their members.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rack_editor/widgets/update_group.h"

namespace {

using kiv::UpdateGroup;
using kiv::UpdateGroupMember;

using Log = std::vector<std::string>;

class Member : public UpdateGroupMember {
public:
    Member(std::string name, Log& log) : name(std::move(name)), log_(log) {}
    void OnValueChanged(UpdateGroupMember* sender) override { Record("value", sender); }
    void OnChangeBegins(UpdateGroupMember* sender) override { Record("begins", sender); }
    void OnChangeEnds(UpdateGroupMember* sender) override { Record("ends", sender); }

    std::string name;
    std::function<void(UpdateGroupMember*)> onValue;   // runs after the record

private:
    void Record(const char* event, UpdateGroupMember* sender) {
        log_.push_back(name + "." + event + "(" + static_cast<Member*>(sender)->name + ")");
        if (onValue && std::string(event) == "value") onValue(sender);
    }
    Log& log_;
};

// A group that says when it goes.
class WatchedGroup : public UpdateGroup {
public:
    WatchedGroup(bool broadcast, bool* gone) : UpdateGroup(broadcast), gone_(gone) {}
    ~WatchedGroup() override { *gone_ = true; }

private:
    bool* gone_;
};

UpdateGroup::Callback Recorder(Log& log, const std::string& what) {
    return [&log, what](UpdateGroupMember* sender) {
        log.push_back(what + "(" + static_cast<Member*>(sender)->name + ")");
    };
}

enum class Event { kValue, kBegins, kEnds };

struct BroadcastCase {
    const char* label;
    bool broadcast;
    Event event;
    bool includeSelf;
    Log expectedCallback;   // always first
    Log expectedMembers;    // any order
};

TEST(UpdateGroup, TheCallbackRunsFirstThenTheMembersTheSenderOnlyWhenIncluded) {
    const BroadcastCase cases[] = {
        {"drag value", true, Event::kValue, false, {"changed(A)"}, {"B.value(A)", "C.value(A)"}},
        {"click value", true, Event::kValue, true, {"changed(A)"}, {"A.value(A)", "B.value(A)", "C.value(A)"}},
        {"drag begins", true, Event::kBegins, false, {"begins(A)"}, {"B.begins(A)", "C.begins(A)"}},
        {"drag ends", true, Event::kEnds, false, {"ends(A)"}, {"B.ends(A)", "C.ends(A)"}},
        {"ends with sender", true, Event::kEnds, true, {"ends(A)"}, {"A.ends(A)", "B.ends(A)", "C.ends(A)"}},
        {"silent group value", false, Event::kValue, true, {"changed(A)"}, {}},
        {"silent group begins", false, Event::kBegins, false, {"begins(A)"}, {}},
    };
    for (const BroadcastCase& c : cases) {
        SCOPED_TRACE(c.label);
        Log log;
        Member a("A", log), b("B", log), cc("C", log);
        UpdateGroup group(c.broadcast);
        group.AddMember(&a);
        group.AddMember(&b);
        group.AddMember(&cc);
        group.SetCallbacks(Recorder(log, "changed"), Recorder(log, "begins"), Recorder(log, "ends"));
        switch (c.event) {
            case Event::kValue: a.SendValueChanged(c.includeSelf); break;
            case Event::kBegins: a.SendChangeBegins(c.includeSelf); break;
            case Event::kEnds: a.SendChangeEnds(c.includeSelf); break;
        }
        ASSERT_EQ(log.size(), c.expectedCallback.size() + c.expectedMembers.size());
        EXPECT_EQ(Log(log.begin(), log.begin() + 1), c.expectedCallback);
        Log members(log.begin() + 1, log.end());
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, c.expectedMembers);
    }
}

TEST(UpdateGroup, EmptyCallbacksOnlySkipTheCallback) {
    Log log;
    Member a("A", log), b("B", log);
    UpdateGroup group(true);
    group.AddMember(&a);
    group.AddMember(&b);
    group.SetCallbacks(nullptr, Recorder(log, "begins"), nullptr);
    a.SendValueChanged(false);
    a.SendChangeBegins(false);
    a.SendChangeEnds(false);
    EXPECT_EQ(log, (Log{"B.value(A)", "begins(A)", "B.begins(A)", "B.ends(A)"}));
}

TEST(UpdateGroup, AMemberInTwoGroupsNotifiesBothEachWithItsOwnCallbacks) {
    Log log;
    Member a("A", log), b("B", log), c("C", log);
    UpdateGroup first(true), second(false);
    first.AddMember(&a);
    first.AddMember(&b);
    second.AddMember(&a);
    second.AddMember(&c);
    first.SetCallbacks(Recorder(log, "first"), nullptr, nullptr);
    second.SetCallbacks(Recorder(log, "second"), nullptr, nullptr);
    a.SendValueChanged(false);
    std::sort(log.begin(), log.end());
    // B hears through the broadcasting group; C is in the silent one.
    EXPECT_EQ(log, (Log{"B.value(A)", "first(A)", "second(A)"}));
    EXPECT_EQ(a.GetGroups().size(), 2u);
}

TEST(UpdateGroup, AddingTwiceLeavesOneEntryOnEachSideAndNullIsIgnored) {
    Log log;
    Member a("A", log), b("B", log);
    UpdateGroup group(true);
    group.AddMember(&a);
    group.AddMember(&a);
    group.AddMember(nullptr);
    group.AddMember(&b);
    EXPECT_EQ(group.GetMembers().size(), 2u);
    EXPECT_EQ(a.GetGroups().size(), 1u);
    b.SendValueChanged(false);
    EXPECT_EQ(log, (Log{"A.value(B)"}));   // told once
    group.RemoveMember(nullptr);
    group.RemoveMember(&a);
    group.RemoveMember(&a);
    EXPECT_FALSE(group.HasMember(&a));
    EXPECT_TRUE(a.GetGroups().empty());
}

TEST(UpdateGroup, ASelfDeletingGroupGoesWithItsLastMemberWithoutCallingBack) {
    Log log;
    bool gone = false;
    auto a = std::make_unique<Member>("A", log);
    auto b = std::make_unique<Member>("B", log);
    auto* group = new WatchedGroup(true, &gone);
    group->SetSelfDeleting(true);
    group->AddMember(a.get());
    group->AddMember(b.get());
    group->SetCallbacks(Recorder(log, "changed"), Recorder(log, "begins"), Recorder(log, "ends"));
    a.reset();
    EXPECT_FALSE(gone);
    EXPECT_EQ(group->GetMembers().size(), 1u);
    b->SendValueChanged(false);
    EXPECT_EQ(log, (Log{"changed(B)"}));
    b.reset();
    EXPECT_TRUE(gone);
    EXPECT_EQ(log, (Log{"changed(B)"}));
}

// A maker that stops part way (memory ran out while it added members) takes its group from the
// members it had; a kept group belongs to its members; one kept with none goes at once (the
// sanitizer's stage finds what is left).
TEST(UpdateGroup, AGroupDroppedBeforeItIsKeptLeavesItsMembersAndAKeptOneIsTheirs) {
    Log log;
    auto a = std::make_unique<Member>("A", log);
    auto b = std::make_unique<Member>("B", log);
    {
        kiv::SelfDeletingGroupMaker dropped(true);
        dropped->AddMember(a.get());
        dropped->AddMember(b.get());
        EXPECT_EQ(a->GetGroups().size(), 1u);
    }
    EXPECT_TRUE(a->GetGroups().empty());
    EXPECT_TRUE(b->GetGroups().empty());

    kiv::SelfDeletingGroupMaker kept(true);
    kept->AddMember(a.get());
    kept->SetCallbacks(Recorder(log, "changed"), nullptr, nullptr);
    UpdateGroup* group = kept.Get();
    kept.Keep();
    EXPECT_TRUE(group->IsSelfDeleting());
    a->SendValueChanged(false);
    EXPECT_EQ(log, (Log{"changed(A)"}));
    a.reset();   // the group goes with it

    kiv::SelfDeletingGroupMaker empty(false);
    empty.Keep();
}

TEST(UpdateGroup, AGroupThatDoesNotDeleteItselfStaysWhenEmptied) {
    Log log;
    bool gone = false;
    {
        WatchedGroup group(true, &gone);
        {
            Member a("A", log);
            group.AddMember(&a);
        }
        EXPECT_FALSE(gone);
        EXPECT_TRUE(group.GetMembers().empty());
    }
    EXPECT_TRUE(gone);
}

TEST(UpdateGroup, AMemberThatOutlivesItsGroupNoLongerReachesIt) {
    Log log;
    Member a("A", log), b("B", log);
    UpdateGroup kept(true);
    kept.AddMember(&a);
    kept.AddMember(&b);
    {
        UpdateGroup gone(true);
        gone.AddMember(&a);
        gone.SetCallbacks(Recorder(log, "gone"), nullptr, nullptr);
    }
    EXPECT_EQ(a.GetGroups().size(), 1u);
    a.SendValueChanged(false);   // ASan sees a call into the dead group
    EXPECT_EQ(log, (Log{"B.value(A)"}));
}

// Controls that a notification destroys (a panel rebuilt by a linked change) are no longer told,
// and a self-deleting group emptied from inside its own notification outlives that notification.
TEST(UpdateGroup, MembersThatDieWhileTheGroupTellsOthersAreSkipped) {
    Log log;
    bool gone = false;
    auto a = std::make_unique<Member>("A", log);
    auto b = std::make_unique<Member>("B", log);
    auto c = std::make_unique<Member>("C", log);
    auto* group = new WatchedGroup(true, &gone);
    group->SetSelfDeleting(true);
    group->AddMember(a.get());
    group->AddMember(b.get());
    group->AddMember(c.get());
    // Whichever of B and C is told first destroys the other.
    b->onValue = [&](UpdateGroupMember*) { c.reset(); };
    c->onValue = [&](UpdateGroupMember*) { b.reset(); };
    a->SendValueChanged(false);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(gone);

    // The group's own callback takes the sender out and destroys the last other member: the
    // emptied group waits for its notification to end, then goes.
    log.clear();
    group->SetCallbacks(
        [&](UpdateGroupMember* sender) {
            group->RemoveMember(sender);
            b.reset();
            c.reset();
        },
        nullptr, nullptr);
    a->SendValueChanged(false);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(gone);
    EXPECT_TRUE(a->GetGroups().empty());
}

}  // namespace
