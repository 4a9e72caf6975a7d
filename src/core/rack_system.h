// The racks of a document and the module places that patches store: which module sits in which
// rack, in which order. The rack editor's panels (components, cables, dragging) build on this
// model; until they exist a module's place is a bare frame that only knows its module.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvelander {
class Module;
class SynthState;
class UndoRedoManager;
class AutomationHandler;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class RackSystem;

// The rack frame of one module.
class ModuleGUIPanel {
public:
    ModuleGUIPanel(RackSystem* rackSystem, Quorvelander::Module* module, int height);
    virtual ~ModuleGUIPanel() = default;
    Quorvelander::Module* GetModule() const { return module_; }
    RackSystem* GetRackSystem() const { return rackSystem_; }
    int GetHeight() const { return height_; }
    int GetRack() const { return rack_; }
    void SetRack(int rack) { rack_ = rack; }
    // Every page refreshes its controls from the module's values.
    virtual void RefreshAllPages() { ++refreshCount; }
    virtual void Repaint() {}
    int refreshCount = 0;

private:
    RackSystem* rackSystem_;
    Quorvelander::Module* module_;
    int height_;
    int rack_ = -1;
};

class RackSystem {
public:
    static constexpr int kSmallRackHeight = 140;
    static constexpr int kFullRackHeight = 347;
    static constexpr int kApartRack = -2;

    RackSystem(Quorvelander::SynthState* state, int rackCount, int rackWidth, Quorvelander::UndoRedoManager* undo);
    virtual ~RackSystem();

    Quorvelander::SynthState* GetSynthState() const { return state_; }
    Quorvelander::UndoRedoManager* GetUndoManager() const { return undo_; }
    void SetAutomationHandler(Quorvelander::AutomationHandler* h) { automation_ = h; }
    Quorvelander::AutomationHandler* GetAutomationHandler() const { return automation_; }
    void SetEffectTopology(bool effect) { effectTopology_ = effect; }
    bool IsEffectTopology() const { return effectTopology_; }

    size_t GetRackCount() const { return racks_.size(); }
    bool IsSmallRack(int index) const;
    int GetRackHeight(int index) const;
    const std::vector<ModuleGUIPanel*>& GetRackPanels(int index) const;

    // Places a panel (the rack system owns it from then on). rackIndex -1 picks rack 0 when the
    // panel fits its height, else rack 1; position -1 appends.
    bool AddToRack(ModuleGUIPanel* panel, int rackIndex, int position, bool widen);
    // Moves a placed panel to a rack and position.
    void PlacePanel(ModuleGUIPanel* panel, int rack, int index);
    // Removes the panel and its module from the patch.
    void DeleteModule(ModuleGUIPanel* panel, bool deferred);
    // The panel of a module; a lookup of a module without one records an empty entry.
    ModuleGUIPanel* GetPanelForModule(Quorvelander::Module* module);

    bool TakeControlChanged() {
        bool c = controlChanged_;
        controlChanged_ = false;
        return c;
    }
    void SetControlChanged() { controlChanged_ = true; }

    void SetWireAlpha(float alpha);
    float GetWireAlpha() const { return wireAlpha_; }
    int GetWireRepaintCount() const { return wireRepaints_; }

    bool IsEffectRackVisible() const { return effectRackVisible_; }
    void SetEffectRackVisible(bool v) { effectRackVisible_ = v; }
    void AddToEffectRack(ModuleGUIPanel* panel) { effectRack_.push_back(panel); }
    const std::vector<ModuleGUIPanel*>& GetEffectRackPanels() const { return effectRack_; }

    // One full-patch undo step around a user's module operation.
    void UserModuleOperationBegin(const std::string& description);
    void UserModuleOperationEnd();
    void UserModuleOperationCancel();
    bool HasOpenUserModuleOperation() const { return operationOpen_; }

    // Drags panels under the mouse; the rack editor provides one, a bare rack model has none.
    class ModuleMover {
    public:
        virtual ~ModuleMover() = default;
        virtual void StartMoving(const std::vector<ModuleGUIPanel*>& panels, int flag,
                                 std::function<void(bool)> done) = 0;
    };
    virtual ModuleMover* GetModuleMover() { return nullptr; }

    void SetEngineContext(void* luaState, void* luaLock) {
        luaState_ = luaState;
        luaLock_ = luaLock;
    }

private:
    struct Rack {
        int height;
        std::vector<ModuleGUIPanel*> panels;
    };
    void Unplace(ModuleGUIPanel* panel);

    Quorvelander::SynthState* state_;
    Quorvelander::UndoRedoManager* undo_;
    Quorvelander::AutomationHandler* automation_ = nullptr;
    bool effectTopology_ = false;
    int width_;
    std::vector<Rack> racks_;
    Rack apart_;
    std::vector<std::unique_ptr<ModuleGUIPanel>> owned_;
    std::map<Quorvelander::Module*, ModuleGUIPanel*> panelOf_;
    std::vector<ModuleGUIPanel*> effectRack_;
    bool controlChanged_ = false;
    float wireAlpha_ = 0.5f;
    int wireRepaints_ = 0;
    bool effectRackVisible_ = false;
    void* luaState_ = nullptr;
    void* luaLock_ = nullptr;
    bool operationOpen_ = false;
};

}  // namespace QuorvelanderGUI
