// Update groups keep controls, and the code that watches them, in step: a control that changes a
// value tells every group it belongs to; a group runs its own callbacks (host automation, undo,
// linked parameters) and, when it broadcasts, tells its other members so they can redraw or follow.
//
// Message thread only; no locks. Both sides hold plain pointers: a member's destructor leaves its
// groups, and a group's destructor makes its remaining members forget it. Groups are meant to
// outlive their members (the rack system's service provider is destroyed after its panels).
#pragma once

#include <functional>
#include <memory>
#include <unordered_set>

namespace kiv {

class UpdateGroup;

// The side of a control (or display) that groups notify.
class UpdateGroupMember {
public:
    UpdateGroupMember() = default;
    /** Leaves every group; a self-deleting group whose last member this was deletes itself. */
    virtual ~UpdateGroupMember();
    UpdateGroupMember(const UpdateGroupMember&) = delete;
    UpdateGroupMember& operator=(const UpdateGroupMember&) = delete;

    /** Another member of a broadcasting group (or this one, when asked to) changed its value. */
    virtual void OnValueChanged(UpdateGroupMember* sender) = 0;
    /** A member of a broadcasting group starts a change (a drag begins). */
    virtual void OnChangeBegins(UpdateGroupMember* sender);
    /** A member of a broadcasting group ends a change. */
    virtual void OnChangeEnds(UpdateGroupMember* sender);

    /** Tells every group this member belongs to that its value changed. */
    void SendValueChanged(bool includeSelf);
    /** Tells every group this member belongs to that a change begins. */
    void SendChangeBegins(bool includeSelf);
    /** Tells every group this member belongs to that a change ends. */
    void SendChangeEnds(bool includeSelf);

    /** The groups this member belongs to (order unspecified). */
    const std::unordered_set<UpdateGroup*>& GetGroups() const { return groups_; }
    /** True once the destructor runs (groups then leave the member's set alone). */
    bool IsBeingDestroyed() const { return beingDestroyed_; }

private:
    friend class UpdateGroup;
    using Notify = void (UpdateGroup::*)(UpdateGroupMember*, bool);
    void SendToGroups(Notify notify, bool includeSelf);

    std::unordered_set<UpdateGroup*> groups_;
    bool beingDestroyed_ = false;
};

// A set of members and the callbacks that watch them.
class UpdateGroup {
public:
    /** Called with the member that sent the event; may be empty. */
    using Callback = std::function<void(UpdateGroupMember* sender)>;

    /** An empty group; broadcast says whether members hear of each other's events. */
    explicit UpdateGroup(bool broadcast);
    UpdateGroup(const UpdateGroup&) = delete;
    UpdateGroup& operator=(const UpdateGroup&) = delete;

    /** Runs the value-changed callback, then (broadcasting) tells the members, the sender only when includeSender. */
    virtual void NotifyValueChanged(UpdateGroupMember* sender, bool includeSender);
    /** As NotifyValueChanged, with the change-begins callback and OnChangeBegins. */
    virtual void NotifyChangeBegins(UpdateGroupMember* sender, bool includeSender);
    /** As NotifyValueChanged, with the change-ends callback and OnChangeEnds. */
    virtual void NotifyChangeEnds(UpdateGroupMember* sender, bool includeSender);
    /** Destroys callbacks and the member set; members still in it forget the group. */
    virtual ~UpdateGroup();

    /** Adds the member (null ignored; twice changes nothing) and this group to the member's set. */
    void AddMember(UpdateGroupMember* member);
    /** Takes the member out; a self-deleting group left empty deletes itself. */
    void RemoveMember(UpdateGroupMember* member);
    /** Replaces all three callbacks (each may be empty). */
    void SetCallbacks(Callback valueChanged, Callback changeBegins, Callback changeEnds);
    /** A self-deleting group deletes itself when its last member leaves (set by its creator, who keeps no pointer). */
    void SetSelfDeleting(bool selfDeleting) { selfDeleting_ = selfDeleting; }
    /** See SetSelfDeleting. */
    bool IsSelfDeleting() const { return selfDeleting_; }
    /** Whether members hear of each other's events. */
    bool IsBroadcast() const { return broadcast_; }
    /** The members (order unspecified). */
    const std::unordered_set<UpdateGroupMember*>& GetMembers() const { return members_; }
    /** True when the member is in this group. */
    bool HasMember(UpdateGroupMember* member) const { return members_.count(member) != 0; }

private:
    using MemberEvent = void (UpdateGroupMember::*)(UpdateGroupMember*);
    void Notify(const Callback& callback, MemberEvent event, UpdateGroupMember* sender, bool includeSender);
    void DeleteSelfIfDue();

    std::unordered_set<UpdateGroupMember*> members_;
    Callback valueChanged_;
    Callback changeBegins_;
    Callback changeEnds_;
    bool selfDeleting_ = false;
    bool broadcast_;
    // A self-deleting group emptied by a member that dies inside one of this group's own
    // notifications waits until the notification is over before it goes.
    int notifying_ = 0;
    bool deletePending_ = false;
};

/** A self-deleting group while its maker fills it: held here until Keep() hands it to its members,
    so that a maker that throws part way (out of memory) leaves no group that nothing will delete. */
class SelfDeletingGroupMaker {
public:
    /** A new, empty group; broadcast as for UpdateGroup. */
    explicit SelfDeletingGroupMaker(bool broadcast) : group_(std::make_unique<UpdateGroup>(broadcast)) {}
    /** The group being filled. */
    UpdateGroup* operator->() const { return group_.get(); }
    /** The group being filled (for callbacks that name it). */
    UpdateGroup* Get() const { return group_.get(); }
    /** The group now deletes itself with its last member; one that got none goes at once. */
    void Keep() noexcept {
        if (group_->GetMembers().empty()) {
            group_.reset();
            return;
        }
        group_->SetSelfDeleting(true);
        group_.release();
    }

private:
    std::unique_ptr<UpdateGroup> group_;
};

}  // namespace kiv
