/*
 * Holds the process-wide hooks through which a rack editor supplies its racks and its thread
 * poster, and implements the racks used when none are supplied. These keep ordered panel lists per
 * rack, separate from the list that owns the panels and from the module-to-panel map. AddToRack
 * brings a panel into all three, moves touch only the rack lists, and DeleteModule clears the
 * panel from everywhere before the synth state drops its module. User operations bracket edits for
 * the undo manager and must be opened and closed in pairs.
 */
#include "core/bare_racks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/synth_state.h"
#include "core/undo_redo_manager.h"

namespace QuorvelanderGUI {

namespace {
DocumentRacks::Factory& RegisteredFactory() {
    // A function-local static is built on first use, so registering works even during another
    // file's static initialisation.
    static DocumentRacks::Factory factory;
    return factory;
}
}  // namespace

void DocumentRacks::SetFactory(Factory factory) { RegisteredFactory() = std::move(factory); }

namespace {
DocumentRacks::Poster& RegisteredPoster() {
    static DocumentRacks::Poster poster;
    return poster;
}
}  // namespace

void DocumentRacks::SetWidgetThreadPoster(Poster poster) { RegisteredPoster() = std::move(poster); }

// Returns false when no poster is registered or the poster itself returns false, so the caller can
// tell that fn was not accepted.
bool DocumentRacks::PostToWidgetThread(std::function<void()> fn) {
    const Poster& poster = RegisteredPoster();
    return poster && poster(std::move(fn));
}

std::unique_ptr<DocumentRacks> DocumentRacks::Make(Quorvelander::SynthState* state, int rackCount, int rackWidth,
                                                   Quorvelander::UndoRedoManager* undo) {
    // A factory may return null to decline; control then falls through to the bare racks, which
    // have no use for rackWidth.
    if (const Factory& factory = RegisteredFactory())
        if (std::unique_ptr<DocumentRacks> racks = factory(state, rackCount, rackWidth, undo)) return racks;
    return std::make_unique<BareRackSystem>(state, rackCount, undo);
}

BareRackSystem::BareRackSystem(Quorvelander::SynthState* state, int rackCount, Quorvelander::UndoRedoManager* undo)
    : state_(state), undo_(undo) {
    for (int i = 0; i < rackCount; ++i) racks_.push_back(Rack{i == 0 ? kSmallRackHeight : kFullRackHeight, {}});
    apart_.height = kFullRackHeight;
}

BareRackSystem::~BareRackSystem() = default;

bool BareRackSystem::IsSmallRack(int index) const {
    return index >= 0 && size_t(index) < racks_.size() && racks_[size_t(index)].height == kSmallRackHeight;
}

int BareRackSystem::GetRackHeight(int index) const {
    return index >= 0 && size_t(index) < racks_.size() ? racks_[size_t(index)].height : 0;
}

// Returns a copy, so a caller can move or delete panels while walking the result. The pointers in
// it are still the racks' own.
std::vector<DocumentPanel*> BareRackSystem::GetRackPanelList(int index) const {
    return index >= 0 && size_t(index) < racks_.size() ? racks_[size_t(index)].panels : std::vector<DocumentPanel*>{};
}

// Listed racks are searched first, then the one kept apart, which answers kApartRack; -1 means the
// panel stands nowhere.
int BareRackSystem::GetRackIndexOfPanel(const DocumentPanel* panel) const {
    for (size_t r = 0; r < racks_.size(); ++r)
        if (std::find(racks_[r].panels.begin(), racks_[r].panels.end(), panel) != racks_[r].panels.end()) return int(r);
    if (std::find(apart_.panels.begin(), apart_.panels.end(), panel) != apart_.panels.end()) return kApartRack;
    return -1;
}

// The caller owns the returned panel until AddToRack accepts it.
DocumentPanel* BareRackSystem::CreateDefaultPanel(Quorvelander::Module* module, bool topRackType) {
    return new BarePanel(this, module, topRackType ? kSmallRackHeight : kFullRackHeight);
}

bool BareRackSystem::AddToRack(DocumentPanel* panel, int rackIndex, int position, bool widen) {
    if (!panel) {
        std::fprintf(stderr, "RackSystem::AddToRack called with null pointer.\n");
        return false;
    }
    if (panel->GetPanelRacks() != this) {
        std::fprintf(stderr, "Module was created for a different rack system.\n");
        return false;
    }
    // A panel low enough for rack 0 goes there and a taller one to rack 1. If there is no rack 1,
    // the lookup below finds nothing and the panel is refused.
    if (rackIndex == kAnyRack) rackIndex = (!racks_.empty() && panel->GetPanelHeight() <= racks_[0].height) ? 0 : 1;
    Rack* rack = nullptr;
    if (rackIndex == kApartRack)
        rack = &apart_;
    else if (rackIndex >= 0 && size_t(rackIndex) < racks_.size())
        rack = &racks_[size_t(rackIndex)];
    if (!rack) {
        std::fprintf(stderr, "Bad rack index in call to RackSystem::AddToRack: %d\n", rackIndex);
        return false;
    }
    if (panel->GetPanelHeight() > rack->height) return false;
    // Placed, the panel is the racks' (a refused one stays its maker's, who deletes it). Its maker
    // lets go of it from here on: if there is no room to keep it, it goes with the exception.
    auto owner = std::find_if(owned_.begin(), owned_.end(), [&](auto& p) { return p.get() == panel; });
    // A panel being moved is already owned; a second unique_ptr to it would delete it twice.
    if (owner == owned_.end()) {
        std::unique_ptr<DocumentPanel> taken(panel);
        owned_.push_back(std::move(taken));
    }
    // Taken out before the position is checked, so position counts places in the list without this
    // panel. Moving A to 3 in A, B, C leaves two panels, so 3 is out of range and A is appended.
    Unplace(panel);
    if (position < 0 || size_t(position) > rack->panels.size()) position = int(rack->panels.size());
    rack->panels.insert(rack->panels.begin() + position, panel);
    if (auto* bare = dynamic_cast<BarePanel*>(panel)) bare->placed_ = true;
    panelOf_[panel->GetPanelModule()] = panel;
    (void)widen;   // bare racks have no width limit
    return true;
}

// Removes the panel from its rack but leaves its ownership and its module mapping alone, so it can
// be put back elsewhere. Harmless for a panel that stands nowhere.
void BareRackSystem::Unplace(DocumentPanel* panel) {
    auto drop = [panel](Rack& r) { r.panels.erase(std::remove(r.panels.begin(), r.panels.end(), panel), r.panels.end()); };
    for (Rack& r : racks_) drop(r);
    drop(apart_);
    if (auto* bare = dynamic_cast<BarePanel*>(panel)) bare->placed_ = false;
}

// Moves a panel among the listed racks. It neither takes ownership nor records the module, so the
// panel should have gone through AddToRack first. As there, a position out of range means the end.
void BareRackSystem::PlacePanel(DocumentPanel* panel, int rack, int index) {
    if (!panel || rack < 0 || size_t(rack) >= racks_.size()) return;
    Unplace(panel);
    auto& panels = racks_[size_t(rack)].panels;
    if (index < 0 || size_t(index) > panels.size()) index = int(panels.size());
    panels.insert(panels.begin() + index, panel);
    if (auto* bare = dynamic_cast<BarePanel*>(panel)) bare->placed_ = true;
}

void BareRackSystem::DeleteModule(DocumentPanel* panel, bool deferred) {
    if (!panel) return;
    // Read now because the panel is freed further down, while its module is still needed after
    // that.
    Quorvelander::Module* module = panel->GetPanelModule();
    Unplace(panel);
    effectRack_.erase(std::remove(effectRack_.begin(), effectRack_.end(), panel), effectRack_.end());
    panelOf_.erase(module);
    // This destroys the panel, so the raw pointers in the racks, the effect rack and the map have
    // to be gone by now. The deletion is immediate whatever deferred says.
    owned_.erase(std::remove_if(owned_.begin(), owned_.end(), [&](auto& p) { return p.get() == panel; }),
                 owned_.end());
    (void)deferred;
    // The module goes after its panel, so the panel never holds a pointer to a removed module.
    if (module && state_) {
        state_->RemoveModule(module);
        state_->PurgeUnreferencedModules();
    }
}

DocumentPanel* BareRackSystem::GetPanelForModule(Quorvelander::Module* module) {
    // Uses find because operator[] would insert a null entry for each unknown module.
    auto it = panelOf_.find(module);
    return it == panelOf_.end() ? nullptr : it->second;
}

void BareRackSystem::UserModuleOperationBegin(const std::string& description) {
    if (operationOpen_) {
        std::fprintf(stderr,
                     "RackSystem::UserModuleOperationBegin called two times without matching "
                     "RackSystem::UserModuleOperationEnd or RackSystem::UserModuleOperationCancel\n");
        // Operations do not nest: the one still open is cancelled, not finalized, before the new
        // one starts.
        UserModuleOperationCancel();
    }
    operationOpen_ = true;
    if (undo_) undo_->BeginFullPatchCommand(description);
}

void BareRackSystem::UserModuleOperationEnd() {
    if (!operationOpen_) {
        std::fprintf(stderr, "RackSystem::UserModuleOperationEnd called without matching RackSystem::UserModuleOperationBegin\n");
        return;
    }
    // Cleared before the undo manager is called, so the operation counts as closed even if that
    // call throws. Without an undo manager the flag alone tracks the operation.
    operationOpen_ = false;
    if (undo_) undo_->FinalizeFullPatchCommand("", "");
}

void BareRackSystem::UserModuleOperationCancel() {
    if (!operationOpen_) {
        std::fprintf(stderr,
                     "RackSystem::UserModuleOperationCancel called without matching RackSystem::UserModuleOperationBegin\n");
        return;
    }
    operationOpen_ = false;
    if (undo_) undo_->CancelFullPatchCommand();
}

void BareRackSystem::SetWireAlpha(float alpha) {
    // NaN is unequal even to itself, so once stored it would make each later call count as a
    // change. Setting the current value again asks for no repaint.
    if (std::isnan(alpha) || alpha == wireAlpha_) return;
    wireAlpha_ = alpha;
    ++wireRepaints_;
}

}  // namespace QuorvelanderGUI
