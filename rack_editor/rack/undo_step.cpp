/*
 * Brackets a scope with the manager's full-patch command; every call to the manager is guarded, so
 * a null pointer switches the object off.
 */
#include "rack_editor/rack/undo_step.h"

#include <utility>

#include "core/undo_redo_manager.h"

namespace QuorvelanderGUI {

UndoStep::UndoStep(Quorvelander::UndoRedoManager* manager, std::string name) : manager_(manager), name_(std::move(name)) {
    if (manager_) manager_->BeginFullPatchCommand(name_);
}

UndoStep::~UndoStep() {
    if (manager_) manager_->FinalizeFullPatchCommand(name_, std::string());
}

void UndoStep::Cancel() {
    if (manager_) manager_->CancelFullPatchCommand();
    // Keeps the destructor from finalising the command just cancelled.
    manager_ = nullptr;
}

}  // namespace QuorvelanderGUI
