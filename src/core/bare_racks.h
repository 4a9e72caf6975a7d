// Racks that keep a document's module places (which module stands in which rack, in which
// order) without drawing anything: what a document gets when no rack editor registered its racks
// (core-only programs and their tests). Panel widths are not modelled, so racks never fill up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/document_racks.h"

namespace QuorvelanderGUI {

class BareRackSystem;

// The place of one module: its module and the height it asks for.
class BarePanel : public DocumentPanel {
public:
    BarePanel(DocumentRacks* racks, Quorvelander::Module* module, int height)
        : racks_(racks), module_(module), height_(height) {}
    Quorvelander::Module* GetPanelModule() const override { return module_; }
    DocumentRacks* GetPanelRacks() const override { return racks_; }
    int GetPanelWidth() const override { return 0; }
    int GetPanelHeight() const override { return height_; }
    void RefreshAllPages() override { ++refreshCount; }
    void Repaint() override {}
    bool HasParentRack() const override { return placed_; }
    /** How often the document asked for a refresh (tests read it). */
    int refreshCount = 0;

private:
    friend class BareRackSystem;
    DocumentRacks* racks_;
    Quorvelander::Module* module_;
    int height_;
    bool placed_ = false;
};

// Listed racks (rack 0 small, the others full height) and the rack kept apart.
class BareRackSystem : public DocumentRacks {
public:
    BareRackSystem(Quorvelander::SynthState* state, int rackCount, Quorvelander::UndoRedoManager* undo);
    ~BareRackSystem() override;

    /** As the racks' own; a panel that could not be kept for want of memory goes with the exception. */
    bool AddToRack(DocumentPanel* panel, int rackIndex, int position, bool widenIfNeeded) override;
    void PlacePanel(DocumentPanel* panel, int rackIndex, int position) override;
    void DeleteModule(DocumentPanel* panel, bool deferred) override;
    DocumentPanel* GetPanelForModule(Quorvelander::Module* module) override;
    DocumentPanel* CreateDefaultPanel(Quorvelander::Module* module, bool topRackType) override;
    size_t GetRackCount() const override { return racks_.size(); }
    bool IsSmallRack(int index) const override;
    int GetRackHeight(int index) const override;
    std::vector<DocumentPanel*> GetRackPanelList(int index) const override;
    int GetRackIndexOfPanel(const DocumentPanel* panel) const override;
    bool TakeControlChanged() override {
        const bool c = controlChanged_;
        controlChanged_ = false;
        return c;
    }
    void SetWireAlpha(float alpha) override;
    void SetAutomationHandler(Quorvelander::AutomationHandler* handler) override { automation_ = handler; }
    void SetEffectTopology(bool effect) override { effectTopology_ = effect; }
    bool IsEffectRackVisible() const override { return effectRackVisible_; }
    void SetEffectRackVisible(bool visible) override { effectRackVisible_ = visible; }
    void AddToEffectRack(DocumentPanel* panel) override { effectRack_.push_back(panel); }
    void ReloadWiresFromPatch() override {}
    void ScrollPanelIntoView(DocumentPanel*) override {}
    void UserModuleOperationBegin(const std::string& description) override;
    void UserModuleOperationEnd() override;
    void UserModuleOperationCancel() override;
    bool StartMovingNewPanel(DocumentPanel*, std::function<void(bool)>) override { return false; }
    void SetEngineContext(void* luaState, void* luaLock) override {
        luaState_ = luaState;
        luaLock_ = luaLock;
    }
    void SetRackContainer(void*) override {}

    /** Marks a control edit (what a panel's update group would do). */
    void SetControlChanged() { controlChanged_ = true; }
    /** Current cable transparency. */
    float GetWireAlpha() const { return wireAlpha_; }
    /** How often a cable repaint was asked for. */
    int GetWireRepaintCount() const { return wireRepaints_; }
    /** The effect rack's panels in the order they were added. */
    const std::vector<DocumentPanel*>& GetEffectRackPanels() const { return effectRack_; }
    /** Whether a user operation is open. */
    bool HasOpenUserModuleOperation() const { return operationOpen_; }
    /** The automation handler the document gave. */
    Quorvelander::AutomationHandler* GetAutomationHandler() const { return automation_; }
    /** The effect-build flag. */
    bool IsEffectTopology() const { return effectTopology_; }

private:
    struct Rack {
        int height;
        std::vector<DocumentPanel*> panels;
    };
    void Unplace(DocumentPanel* panel);

    Quorvelander::SynthState* state_;
    Quorvelander::UndoRedoManager* undo_;
    Quorvelander::AutomationHandler* automation_ = nullptr;
    bool effectTopology_ = false;
    std::vector<Rack> racks_;
    Rack apart_;
    std::vector<std::unique_ptr<DocumentPanel>> owned_;
    std::map<Quorvelander::Module*, DocumentPanel*> panelOf_;
    std::vector<DocumentPanel*> effectRack_;
    bool controlChanged_ = false;
    float wireAlpha_ = 0.5f;
    int wireRepaints_ = 0;
    bool effectRackVisible_ = false;
    void* luaState_ = nullptr;
    void* luaLock_ = nullptr;
    bool operationOpen_ = false;
};

}  // namespace QuorvelanderGUI
