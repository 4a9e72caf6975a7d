// Quorvelander::UndoRedoManager: undo and redo stacks of full-patch steps.
//
// A step is a pair of full-patch snapshots (the patch as a Llon value before and after the
// edit). The engine derives from the manager and supplies TakeSnapshot and RestoreSnapshot.
// All operations run on the message thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kiv_llon.h"

namespace Quorvelander {

class UndoRedoManager {
public:
    using Snapshot = std::shared_ptr<kiv::Llon>;
    using Listener = std::function<void()>;

    // The undo stack never holds more than this many commands.
    static constexpr std::size_t kMaxUndoSteps = 100;

    class Command {
    public:
        virtual ~Command();
        virtual void Undo() = 0;
        virtual void Redo() = 0;
        // True, with the reason in `why`, when undoing (or redoing) the step would be refused: the
        // stacks then stay as they are. Base: never.
        virtual bool Refuses(bool undo, std::string* why) const;

        std::string description;
        std::string data;              // handed back by UndoRedoManager::Undo and Redo
        bool needsToStopAudio = false;
        uint64_t serial = 0;           // unique in its manager, given when first pushed

    protected:
        Command(std::string description, std::string data, bool needsToStopAudio);
    };

    class CommandFullPatch : public Command {
    public:
        CommandFullPatch(UndoRedoManager& manager, std::string description, std::string data,
                         Snapshot before, Snapshot after);
        void Undo() override;   // restores the before snapshot
        void Redo() override;   // restores the after snapshot
        bool Refuses(bool undo, std::string* why) const override;   // the manager's CanRestoreSnapshot

        Snapshot before;
        Snapshot after;

    private:
        UndoRedoManager& manager_;
    };

    UndoRedoManager();
    UndoRedoManager(const UndoRedoManager&) = delete;
    UndoRedoManager& operator=(const UndoRedoManager&) = delete;

    // Virtual operations (declared first, so they keep slots 0 and 1).
    virtual Snapshot TakeSnapshot();                         // base: null
    virtual void RestoreSnapshot(const Snapshot& snapshot);  // base: nothing
    // False, with the reason in `why`, for a snapshot the patch may not become (one a load would
    // refuse). Base: true.
    virtual bool CanRestoreSnapshot(const Snapshot& snapshot, std::string* why);

    // Destroys the listener, the pending snapshot, then the undo stack and the redo stack,
    // each from its top.
    virtual ~UndoRedoManager();

    void BeginFullPatchCommand(const std::string& description);
    void FinalizeFullPatchCommand(const std::string& description, const std::string& data);
    void CancelFullPatchCommand();

    std::string Undo();   // returns the step's data text; empty when there is nothing to undo
    std::string Redo();
    // Why the last Undo or Redo was refused (the step stays where it was); empty when it was not.
    const std::string& GetRefusal() const { return refusal_; }
    // Counts the steps finished, undone and redone: a change of it says the user changed the
    // patch. Any thread may read it.
    uint64_t GetEditCount() const { return edits_.load(); }

    // Both stacks; the patch as it stands becomes the clean state (a patch just loaded).
    void ClearUndoStack();

    // The patch as it stands is the clean one (just saved): IsClean holds until a step is added,
    // undone or redone away from it, and again once undo or redo come back to it.
    void MarkClean();
    // True while the patch is the clean state: nothing done since a load or a save, or every
    // step since undone.
    bool IsClean() const { return TopSerial() == cleanSerial_; }

    std::vector<std::string> GetUndoItemList() const;   // bottom to top
    std::vector<std::string> GetRedoItemList() const;
    // True between BeginFullPatchCommand and its Finalize or Cancel.
    bool IsCommandPending() const { return pendingSnapshot_ != nullptr; }
    bool HasUndoItems() const { return !undoStack_.empty(); }
    bool HasRedoItems() const { return !redoStack_.empty(); }
    bool UndoNeedsToStopAudio() const;
    bool RedoNeedsToStopAudio() const;

    // Called, without arguments, whenever the ability to undo or redo may have changed.
    void SetUndoRedoStackListener(Listener listener);

protected:
    // For derived classes and tests: the step being prepared (null when none).
    const Snapshot& GetPendingSnapshot() const { return pendingSnapshot_; }
    const std::string& GetPendingDescription() const { return pendingDescription_; }

private:
    // Shared ownership lets Undo and Redo keep their command alive while it runs, even when the
    // listener or the restore changes the stacks meanwhile.
    using CommandPtr = std::shared_ptr<Command>;

    // Serial of the undo stack's top; kEmptySerial for an empty stack.
    uint64_t TopSerial() const { return undoStack_.empty() ? kEmptySerial : undoStack_.back()->serial; }
    void PushCommand(CommandPtr command);
    void CallListener();
    static void DestroyFromTop(std::vector<CommandPtr>& stack);

    std::vector<CommandPtr> undoStack_;   // oldest first
    std::vector<CommandPtr> redoStack_;   // last element is the next to redo
    Snapshot pendingSnapshot_;
    std::string pendingDescription_;
    Listener listener_;
    static constexpr uint64_t kEmptySerial = 0;
    // A clean state no stack top can reach again (its step fell off the bottom of the stack).
    static constexpr uint64_t kUnreachableSerial = UINT64_MAX;
    uint64_t nextSerial_ = 1;
    std::string refusal_;
    std::atomic<uint64_t> edits_{0};
    uint64_t cleanSerial_ = kEmptySerial;
};

}  // namespace Quorvelander
