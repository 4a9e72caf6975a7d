#include "rack_editor/widgets/update_group.h"

#include <vector>

namespace kiv {

UpdateGroupMember::~UpdateGroupMember() {
    beingDestroyed_ = true;
    // RemoveMember leaves this member's set alone while it is being destroyed, so the set can be
    // walked as it is; a self-deleting group may go during the walk, after its own call.
    for (UpdateGroup* group : groups_) group->RemoveMember(this);
}

void UpdateGroupMember::OnChangeBegins(UpdateGroupMember*) {}

void UpdateGroupMember::OnChangeEnds(UpdateGroupMember*) {}

void UpdateGroupMember::SendValueChanged(bool includeSelf) { SendToGroups(&UpdateGroup::NotifyValueChanged, includeSelf); }

void UpdateGroupMember::SendChangeBegins(bool includeSelf) { SendToGroups(&UpdateGroup::NotifyChangeBegins, includeSelf); }

void UpdateGroupMember::SendChangeEnds(bool includeSelf) { SendToGroups(&UpdateGroup::NotifyChangeEnds, includeSelf); }

void UpdateGroupMember::SendToGroups(Notify notify, bool includeSelf) {
    // A group's callback may add this member to groups or take it out of them (a panel rebuilding
    // its links); walk a copy and skip the groups it has left meanwhile.
    if (groups_.size() == 1) {
        ((*groups_.begin())->*notify)(this, includeSelf);
        return;
    }
    const std::vector<UpdateGroup*> groups(groups_.begin(), groups_.end());
    for (UpdateGroup* group : groups)
        if (groups_.count(group)) (group->*notify)(this, includeSelf);
}

UpdateGroup::UpdateGroup(bool broadcast) : broadcast_(broadcast) {}

UpdateGroup::~UpdateGroup() {
    // Owners destroy groups after their members (the rack system's provider goes after its
    // panels); a member that outlives its group anyway must not reach it later.
    for (UpdateGroupMember* member : members_)
        if (!member->beingDestroyed_) member->groups_.erase(this);
}

void UpdateGroup::NotifyValueChanged(UpdateGroupMember* sender, bool includeSender) {
    Notify(valueChanged_, &UpdateGroupMember::OnValueChanged, sender, includeSender);
}

void UpdateGroup::NotifyChangeBegins(UpdateGroupMember* sender, bool includeSender) {
    Notify(changeBegins_, &UpdateGroupMember::OnChangeBegins, sender, includeSender);
}

void UpdateGroup::NotifyChangeEnds(UpdateGroupMember* sender, bool includeSender) {
    Notify(changeEnds_, &UpdateGroupMember::OnChangeEnds, sender, includeSender);
}

void UpdateGroup::Notify(const Callback& callback, MemberEvent event, UpdateGroupMember* sender, bool includeSender) {
    ++notifying_;
    if (callback) callback(sender);
    if (broadcast_) {
        // Members may die or leave while they are told (a linked control rebuilding its panel):
        // walk a copy and tell only those still here.
        const std::vector<UpdateGroupMember*> members(members_.begin(), members_.end());
        for (UpdateGroupMember* member : members)
            if ((includeSender || member != sender) && members_.count(member)) (member->*event)(sender);
    }
    --notifying_;
    DeleteSelfIfDue();
}

void UpdateGroup::AddMember(UpdateGroupMember* member) {
    if (!member) return;
    const bool added = members_.insert(member).second;
    try {
        member->groups_.insert(this);
    } catch (...) {
        // Each side knows the other or neither does: a member the group knows alone would be
        // reached after its end.
        if (added) members_.erase(member);
        throw;
    }
}

void UpdateGroup::RemoveMember(UpdateGroupMember* member) {
    if (!member || members_.erase(member) == 0) return;
    if (!member->beingDestroyed_) member->groups_.erase(this);
    if (members_.empty() && selfDeleting_) {
        deletePending_ = true;
        DeleteSelfIfDue();
    }
}

void UpdateGroup::SetCallbacks(Callback valueChanged, Callback changeBegins, Callback changeEnds) {
    valueChanged_ = std::move(valueChanged);
    changeBegins_ = std::move(changeBegins);
    changeEnds_ = std::move(changeEnds);
}

void UpdateGroup::DeleteSelfIfDue() {
    if (!deletePending_ || notifying_ > 0) return;
    // A member added again since the group emptied keeps it alive.
    if (!members_.empty()) {
        deletePending_ = false;
        return;
    }
    delete this;
}

}  // namespace kiv
