// One full-patch undo step around a scope: begun on construction, recorded under its name on
// destruction unless released or cancelled first. Message thread.
#pragma once

#include <string>

namespace Quorvelander {
class UndoRedoManager;
}

namespace QuorvelanderGUI {

class UndoStep {
public:
    /** Begins a step on the manager; a null manager makes the whole object do nothing. */
    UndoStep(Quorvelander::UndoRedoManager* manager, std::string name);
    /** Records the step under its name unless released. */
    ~UndoStep();
    UndoStep(const UndoStep&) = delete;
    UndoStep& operator=(const UndoStep&) = delete;

    /** Forgets the step without touching the manager (the caller finishes or drops it). */
    void Release() { manager_ = nullptr; }
    /** Drops the pending step (nothing is recorded) and releases. */
    void Cancel();
    /** True while the step is still to be recorded by this object. */
    bool IsActive() const { return manager_ != nullptr; }
    /** The name the step is recorded under. */
    const std::string& GetName() const { return name_; }

private:
    Quorvelander::UndoRedoManager* manager_;
    std::string name_;
};

}  // namespace QuorvelanderGUI
