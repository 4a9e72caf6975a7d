/*
 * Keeps the history of full-patch edits as two stacks of shared commands, each command holding the
 * snapshots on either side of one edit. Begin stores the snapshot before an edit, and Finalize
 * pairs it with one taken afterwards and pushes the step, which empties the redo stack. Undo and
 * Redo move the top command to the other stack, then let it restore its snapshot through the
 * manager. Every pushed step gets its own serial, and the serial on top of the undo stack tells
 * whether the patch is back at its clean state.
 */
#include "core/undo_redo_manager.h"

#include <cstdio>
#include <utility>

namespace Quorvelander {

UndoRedoManager::Command::Command(std::string description_, std::string data_,
                                  bool needsToStopAudio_)
    : description(std::move(description_)),
      data(std::move(data_)),
      needsToStopAudio(needsToStopAudio_) {}

UndoRedoManager::Command::~Command() = default;

// The manager is held by reference, so a command must not be run after its manager is gone.
UndoRedoManager::CommandFullPatch::CommandFullPatch(UndoRedoManager& manager,
                                                    std::string description_, std::string data_,
                                                    Snapshot before_, Snapshot after_)
    : Command(std::move(description_), std::move(data_), true),   // restoring replaces the document
      before(std::move(before_)),
      after(std::move(after_)),
      manager_(manager) {}

bool UndoRedoManager::Command::Refuses(bool, std::string*) const { return false; }

void UndoRedoManager::CommandFullPatch::Undo() { manager_.RestoreSnapshot(before); }
void UndoRedoManager::CommandFullPatch::Redo() { manager_.RestoreSnapshot(after); }

bool UndoRedoManager::CommandFullPatch::Refuses(bool undo, std::string* why) const {
    return !manager_.CanRestoreSnapshot(undo ? before : after, why);
}

UndoRedoManager::UndoRedoManager() = default;

UndoRedoManager::~UndoRedoManager() {
    listener_ = nullptr;
    pendingSnapshot_.reset();
    DestroyFromTop(undoStack_);
    DestroyFromTop(redoStack_);
}

// With this base version Begin leaves pendingSnapshot_ null, so Finalize sees no step in
// preparation and pushes nothing.
UndoRedoManager::Snapshot UndoRedoManager::TakeSnapshot() { return nullptr; }

void UndoRedoManager::RestoreSnapshot(const Snapshot&) {}

bool UndoRedoManager::CanRestoreSnapshot(const Snapshot&, std::string*) { return true; }

// Pops one by one because a vector does not promise in which order it destroys its elements.
void UndoRedoManager::DestroyFromTop(std::vector<CommandPtr>& stack) {
    while (!stack.empty()) stack.pop_back();
}

void UndoRedoManager::CallListener() {
    if (!listener_) return;
    Listener listener = listener_;   // the listener may replace itself while it runs
    listener();
}

// A second Begin only prints the message: its snapshot and description then replace the pending
// ones.
void UndoRedoManager::BeginFullPatchCommand(const std::string& description) {
    if (pendingSnapshot_) {
        std::fprintf(stderr,
                     "UndoRedoManager::BeginFullPatchCommand: called while another undo command "
                     "was being prepared (pending command description is \"%s\")\n",
                     pendingDescription_.c_str());
    }
    // The patch has not changed since the top step was finished: its after snapshot is the
    // current patch, so no new snapshot is taken.
    Snapshot before;
    // A top command of another kind gives null here, and a new snapshot is taken. Neighbouring
    // steps share one snapshot object, so changing it in place would alter both.
    auto* top = undoStack_.empty() ? nullptr
                                   : dynamic_cast<CommandFullPatch*>(undoStack_.back().get());
    if (top) before = top->after;
    else before = TakeSnapshot();
    pendingSnapshot_ = std::move(before);
    pendingDescription_ = description;
}

void UndoRedoManager::FinalizeFullPatchCommand(const std::string& description,
                                               const std::string& data) {
    if (!pendingSnapshot_) {
        std::fputs(
            "UndoRedoManager::FinalizeFullPatchCommand: called without matching "
            "BeginFullPatchCommand\n",
            stderr);
        return;
    }
    if (!description.empty()) pendingDescription_ = description;
    if (pendingDescription_.empty()) pendingDescription_ = "Unknown Command";
    // The after state is captured here, so the edit must be complete before Finalize is called.
    auto command = std::make_shared<CommandFullPatch>(*this, pendingDescription_, data,
                                                      pendingSnapshot_, TakeSnapshot());
    // Cleared before the push, since PushCommand may call the listener, which would otherwise
    // still see a pending command.
    pendingSnapshot_.reset();   // the pending description stays until the next begin or cancel
    PushCommand(std::move(command));
}

void UndoRedoManager::CancelFullPatchCommand() {
    pendingDescription_.clear();
    pendingSnapshot_.reset();
}

void UndoRedoManager::PushCommand(CommandPtr command) {
    const bool redoWasNonEmpty = !redoStack_.empty();
    DestroyFromTop(redoStack_);
    const bool undoWasEmpty = undoStack_.empty();
    // Serials start at 1, so none equals kEmptySerial. Undo and Redo keep a step's serial, which
    // lets IsClean recognise a state it returns to.
    command->serial = nextSerial_++;
    undoStack_.push_back(std::move(command));
    edits_.fetch_add(1);
    if (undoStack_.size() > kMaxUndoSteps) {
        // The bottom step's after state is what an empty stack now stands for.
        const uint64_t dropped = undoStack_.front()->serial;
        // With serials 1 to 101 on the stack, step 1 is dropped. A clean serial of 0 meant the
        // patch before step 1, which undo can no longer reach. A clean serial of 1 meant the patch
        // after it, which is now the empty stack, so it becomes 0.
        if (cleanSerial_ == kEmptySerial)
            cleanSerial_ = kUnreachableSerial;
        else if (cleanSerial_ == dropped)
            cleanSerial_ = kEmptySerial;
        undoStack_.erase(undoStack_.begin());
    }
    if (redoWasNonEmpty || undoWasEmpty) CallListener();
}

std::string UndoRedoManager::Undo() {
    refusal_.clear();
    if (undoStack_.empty()) {
        std::fputs("UndoRedoManager::Undo: called with empty undo stack\n", stderr);
        return std::string();
    }
    // A step the patch may not go back to stays on top: nothing changed, and the user is told.
    if (std::string why; undoStack_.back()->Refuses(true, &why)) {
        refusal_ = why.empty() ? std::string("The step cannot be undone.") : why;
        std::fprintf(stderr, "UndoRedoManager::Undo: %s\n", refusal_.c_str());
        return std::string();
    }
    edits_.fetch_add(1);
    CommandPtr command = undoStack_.back();   // kept alive here while it runs
    undoStack_.pop_back();
    const bool redoWasEmpty = redoStack_.empty();
    redoStack_.push_back(command);
    // The listener sees both stacks in their new state, but the patch is restored only after it
    // returns.
    if (undoStack_.empty() || redoWasEmpty) CallListener();
    command->Undo();
    return command->data;
}

std::string UndoRedoManager::Redo() {
    refusal_.clear();
    if (redoStack_.empty()) {
        std::fputs("UndoRedoManager::Redo: called with empty redo stack\n", stderr);
        return std::string();
    }
    if (std::string why; redoStack_.back()->Refuses(false, &why)) {
        refusal_ = why.empty() ? std::string("The step cannot be redone.") : why;
        std::fprintf(stderr, "UndoRedoManager::Redo: %s\n", refusal_.c_str());
        return std::string();
    }
    edits_.fetch_add(1);
    CommandPtr command = redoStack_.back();
    redoStack_.pop_back();
    const bool undoWasEmpty = undoStack_.empty();
    // Only PushCommand adds new steps, and it empties the redo stack first: 60 steps to undo and
    // 40 to redo stay 100 in total.
    undoStack_.push_back(command);   // no limit check: both stacks together stay within it
    if (redoStack_.empty() || undoWasEmpty) CallListener();
    command->Redo();
    return command->data;
}

void UndoRedoManager::ClearUndoStack() {
    // An empty undo stack reports this serial, so IsClean already holds when the listener runs. A
    // pending command and the edit count are left alone.
    cleanSerial_ = kEmptySerial;
    if (undoStack_.empty() && redoStack_.empty()) return;
    DestroyFromTop(undoStack_);
    DestroyFromTop(redoStack_);
    CallListener();
}

// If serial 3 is on top, undo shows 2 and redo shows 3 again, which is clean. Undo followed by a
// new edit puts 4 on top, and 3 never returns.
void UndoRedoManager::MarkClean() { cleanSerial_ = TopSerial(); }

std::vector<std::string> UndoRedoManager::GetUndoItemList() const {
    std::vector<std::string> list;
    list.reserve(undoStack_.size());
    for (const auto& c : undoStack_) list.push_back(c->description);
    return list;
}

// The next step to redo comes last in this list.
std::vector<std::string> UndoRedoManager::GetRedoItemList() const {
    std::vector<std::string> list;
    list.reserve(redoStack_.size());
    for (const auto& c : redoStack_) list.push_back(c->description);
    return list;
}

// Ask before calling Undo, which moves the step away and does not stop the audio itself.
bool UndoRedoManager::UndoNeedsToStopAudio() const {
    return !undoStack_.empty() && undoStack_.back()->needsToStopAudio;
}

bool UndoRedoManager::RedoNeedsToStopAudio() const {
    return !redoStack_.empty() && redoStack_.back()->needsToStopAudio;
}

void UndoRedoManager::SetUndoRedoStackListener(Listener listener) {
    listener_ = std::move(listener);
}

}  // namespace Quorvelander
