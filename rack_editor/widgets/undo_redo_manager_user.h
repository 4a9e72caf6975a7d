// Mix-in of the widgets that record undo steps: the panel-definition loader hands each created
// widget the undo manager of its rack (none for the thumbnail racks).
#pragma once

namespace Quorvelander {
class UndoRedoManager;
}

namespace QuorvelanderGUI {

class UndoRedoManagerUser {
public:
    virtual ~UndoRedoManagerUser() = default;

    /** Sets the manager that receives this widget's steps (null: the widget records none). */
    void SetUndoRedoManager(Quorvelander::UndoRedoManager* manager) { undoManager_ = manager; }
    /** The manager, or null. */
    Quorvelander::UndoRedoManager* GetUndoRedoManager() const { return undoManager_; }

private:
    Quorvelander::UndoRedoManager* undoManager_ = nullptr;
};

}  // namespace QuorvelanderGUI
