/*
 * Keeps the order of module panels in the racks, owns the panels, and removes a module from the
 * synth state together with its panel. AddToRack takes a panel into owned_, while the racks, the
 * effect rack and the module lookup hold plain pointers to it. These must therefore be cleared
 * before the panel is freed, as DeleteModule does. Operations on modules can be bracketed as one
 * undo step.
 */
#include "core/rack_system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/synth_state.h"
#include "core/undo_redo_manager.h"

namespace QuorvelanderGUI {

ModuleGUIPanel::ModuleGUIPanel(RackSystem* rackSystem, Quorvelander::Module* module, int height)
    : rackSystem_(rackSystem), module_(module), height_(height) {}

RackSystem::RackSystem(Quorvelander::SynthState* state, int rackCount, int rackWidth,
                       Quorvelander::UndoRedoManager* undo)
    : state_(state), undo_(undo), width_(rackWidth) {
    for (int i = 0; i < rackCount; ++i) racks_.push_back(Rack{i == 0 ? kSmallRackHeight : kFullRackHeight, {}});
    apart_.height = kFullRackHeight;
}

RackSystem::~RackSystem() = default;

bool RackSystem::IsSmallRack(int index) const {
    return index >= 0 && size_t(index) < racks_.size() && racks_[size_t(index)].height == kSmallRackHeight;
}

int RackSystem::GetRackHeight(int index) const {
    return index >= 0 && size_t(index) < racks_.size() ? racks_[size_t(index)].height : 0;
}

const std::vector<ModuleGUIPanel*>& RackSystem::GetRackPanels(int index) const {
    // A shared empty list, so that a bad index still yields a reference that outlives the call.
    static const std::vector<ModuleGUIPanel*> empty;
    return index >= 0 && size_t(index) < racks_.size() ? racks_[size_t(index)].panels : empty;
}

bool RackSystem::AddToRack(ModuleGUIPanel* panel, int rackIndex, int position, bool widen) {
    if (!panel) {
        std::fprintf(stderr, "RackSystem::AddToRack called with null pointer.\n");
        return false;
    }
    if (panel->GetRackSystem() != this) {
        std::fprintf(stderr, "Module was created for a different rack system.\n");
        return false;
    }
    // With the usual racks, a panel 140 high goes to rack 0 and one 141 high to rack 1. With no
    // racks at all this gives 1, which is refused below.
    if (rackIndex == -1) rackIndex = (!racks_.empty() && panel->GetHeight() <= racks_[0].height) ? 0 : 1;
    Rack* rack = nullptr;
    if (rackIndex == kApartRack)
        rack = &apart_;
    else if (rackIndex >= 0 && size_t(rackIndex) < racks_.size())
        rack = &racks_[size_t(rackIndex)];
    if (!rack) {
        std::fprintf(stderr, "Bad rack index in call to RackSystem::AddToRack: %d\n", rackIndex);
        return false;
    }
    if (panel->GetHeight() > rack->height) return false;
    // A panel already owned is only moved: a second unique_ptr to it would delete it twice.
    // Ownership passes here, after the checks, so a new panel refused above is still the caller's
    // to free.
    auto owner = std::find_if(owned_.begin(), owned_.end(), [&](auto& p) { return p.get() == panel; });
    if (owner == owned_.end()) owned_.emplace_back(panel);
    Unplace(panel);
    // Checked after Unplace, which may have shortened this very rack: moving the first of three
    // panels to position 3 leaves two, so it is appended at 2.
    if (position < 0 || size_t(position) > rack->panels.size()) position = int(rack->panels.size());
    rack->panels.insert(rack->panels.begin() + position, panel);
    panel->SetRack(rackIndex);
    panelOf_[panel->GetModule()] = panel;
    (void)widen;   // racks have no width limit until panels have sizes of their own
    return true;
}

// Searches every rack instead of relying on GetRack(), so a panel not yet placed does no harm. The
// panel's own rack number stays as it was until the caller sets it.
void RackSystem::Unplace(ModuleGUIPanel* panel) {
    auto drop = [panel](Rack& r) { r.panels.erase(std::remove(r.panels.begin(), r.panels.end(), panel), r.panels.end()); };
    for (Rack& r : racks_) drop(r);
    drop(apart_);
}

void RackSystem::PlacePanel(ModuleGUIPanel* panel, int rack, int index) {
    // Negative racks are ignored, so kApartRack is reached only through AddToRack.
    if (!panel || rack < 0 || size_t(rack) >= racks_.size()) return;
    Unplace(panel);
    auto& panels = racks_[size_t(rack)].panels;
    if (index < 0 || size_t(index) > panels.size()) index = int(panels.size());
    panels.insert(panels.begin() + index, panel);
    panel->SetRack(rack);
}

void RackSystem::DeleteModule(ModuleGUIPanel* panel, bool deferred) {
    if (!panel) return;
    // Read now because erasing from owned_ below destroys the panel, after which only its address
    // may be compared.
    Quorvelander::Module* module = panel->GetModule();
    Unplace(panel);
    effectRack_.erase(std::remove(effectRack_.begin(), effectRack_.end(), panel), effectRack_.end());
    panelOf_.erase(module);
    owned_.erase(std::remove_if(owned_.begin(), owned_.end(), [&](auto& p) { return p.get() == panel; }),
                 owned_.end());
    (void)deferred;
    if (module && state_) {
        state_->RemoveModule(module);
        state_->PurgeUnreferencedModules();
    }
}

ModuleGUIPanel* RackSystem::GetPanelForModule(Quorvelander::Module* module) { return panelOf_[module]; }

void RackSystem::UserModuleOperationBegin(const std::string& description) {
    if (operationOpen_)
        std::fprintf(stderr, "RackSystem::UserModuleOperationBegin: called while another operation is open.\n");
    operationOpen_ = true;
    if (undo_) undo_->BeginFullPatchCommand(description);
}

void RackSystem::UserModuleOperationEnd() {
    operationOpen_ = false;
    if (undo_) undo_->FinalizeFullPatchCommand("", "");
}

void RackSystem::UserModuleOperationCancel() {
    operationOpen_ = false;
    if (undo_) undo_->CancelFullPatchCommand();
}

void RackSystem::SetWireAlpha(float alpha) {
    // NaN is unequal even to itself: once stored, it would make every later call count a repaint,
    // even for an unchanged value.
    if (std::isnan(alpha) || alpha == wireAlpha_) return;
    wireAlpha_ = alpha;
    ++wireRepaints_;
}

}  // namespace QuorvelanderGUI
