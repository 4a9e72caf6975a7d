#include "rack_editor/rack/rack_system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <unordered_map>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/patch_module_limit.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_gui_extensions.h"
#include "rack_editor/rack/default_module_page.h"
#include "rack_editor/rack/effect_rack.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/screen_resolution_image.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/command_tray.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

namespace {

// A panel background at the pixel scale of the screen. Backgrounds are the image factory's
// process-wide pictures, so their screen copies are kept for the process too (message thread only).
ScreenResolutionImage& ScreenBackground(const juce::Image& background) {
    static std::unordered_map<const juce::ImagePixelData*, ScreenResolutionImage> copies;
    return copies[background.getPixelData()];
}

const std::vector<ModuleGUIPanel*>& EmptyPanelList() {
    static const std::vector<ModuleGUIPanel*> empty;
    return empty;
}

int TotalHeight(int rackCount) {
    return rackCount < 1 ? 0 : Rack::kSmallHeight + Rack::kFullHeight * (rackCount - 1);
}

}  // namespace

RackSystem::RackSystem(Quorvelander::SynthState* synthState_, int rackCount, int rackWidth,
                       Quorvelander::UndoRedoManager* undoManager_)
    : undoManager(undoManager_), synthState(synthState_) {
    connectionHandler = std::make_unique<ConnectionHandler>(this);
    moduleMover = std::make_unique<ModuleMover>(this);
    overlay = std::make_unique<RackOverlay>(connectionHandler.get());
    // No cables yet: no frame stands here to end one at (racks made for a running patch would
    // only report each of its connections as missing its jacks). Placing frames draws them.
    setOpaque(true);
    separateRack = std::make_unique<Rack>(this, rackWidth, Rack::kFullHeight);
    int y = 0;
    for (int i = 0; i < rackCount; ++i) {
        const int height = i == 0 ? Rack::kSmallHeight : Rack::kFullHeight;
        racks.push_back(std::make_unique<Rack>(this, rackWidth, height));
        racks.back()->setTopLeftPosition(0, y);
        addAndMakeVisible(*racks.back());
        y += height;
    }
    const int height = TotalHeight(rackCount);
    setSize(rackWidth, height);
    connectionHandler->SetSize(rackWidth, height);
    overlay->setBounds(0, 0, rackWidth, height);
    AddMouseListenerSafely(this, connectionHandler.get(), true);
    addAndMakeVisible(*overlay);
    // Racks off screen (a patch loading, the editor closed) need no tick: it runs while the rack
    // view shows, so an instance without an open editor costs nothing here.
    UpdateTick();
}

void RackSystem::LeaveScreen() {
    // Calls posted to the message thread end first (waiting for one under way): one still pending
    // when the editor closed would otherwise place the racks there while this thread takes them
    // apart.
    calls.End();
    // A document may go on another thread than the message thread (the engine retires replaced
    // documents from a thread of its own, and an instance closing frees its running one): on
    // screen, the rack view leaves its window there first, and the window frames, which run on
    // the message thread, too.
    const bool onScreen = IsOnScreen() || specialFrame != nullptr || onWindowFrames;
    if (!onScreen || MessageThreadCalls::IsMessageThread() || !leaveScreenCall.Run()) LeaveScreenHere();
}

void RackSystem::LeaveScreenHere() {
    PlaceIntoContainer(nullptr);
    PlaceSpecialFrame(nullptr, nullptr);
    FollowWindowFrames(false);
}

RackSystem::~RackSystem() {
    LeaveScreen();
    for (auto& parent : watchedParents)
        if (parent) parent->removeComponentListener(this);
    watchedParents.clear();
    // A move still under way ends while every rack and frame it may touch still exists.
    moduleMover->EndMove(false);
    connectionHandler->Shutdown();
    removeMouseListener(connectionHandler.get());
    separateRack.reset();
    racks.clear();
    std::vector<ModuleGUIPanel*> doomed;
    doomed.swap(panelsToDelete);
    for (ModuleGUIPanel* panel : doomed) delete panel;
    if (container) SetRackContainer(nullptr);
    overlay.reset();
    moduleMover.reset();
    connectionHandler.reset();
}

// ---- Racks -----------------------------------------------------------------------------------------

Rack* RackSystem::GetRack(int index) const {
    return index >= 0 && size_t(index) < racks.size() ? racks[size_t(index)].get() : nullptr;
}

const std::vector<ModuleGUIPanel*>& RackSystem::GetRackPanels(int index) const {
    const Rack* rack = GetRack(index);
    return rack ? rack->GetPanels() : EmptyPanelList();
}

Rack* RackSystem::FindRackOfPanel(const ModuleGUIPanel* panel) const {
    if (!panel) return nullptr;
    for (const auto& rack : racks)
        if (rack->IndexOfPanel(panel) >= 0) return rack.get();
    if (separateRack && separateRack->IndexOfPanel(panel) >= 0) return separateRack.get();
    return nullptr;
}

int RackSystem::IndexOfRack(const Rack* rack) const {
    for (size_t i = 0; i < racks.size(); ++i)
        if (racks[i].get() == rack) return int(i);
    return -1;
}

bool RackSystem::IsSmallRack(int index) const {
    const Rack* rack = GetRack(index);
    return rack && rack->IsSmall();
}

int RackSystem::GetRackHeight(int index) const {
    const Rack* rack = GetRack(index);
    return rack ? rack->getHeight() : 0;
}

std::vector<DocumentPanel*> RackSystem::GetRackPanelList(int index) const {
    const auto& panels = GetRackPanels(index);
    return std::vector<DocumentPanel*>(panels.begin(), panels.end());
}

int RackSystem::GetRackIndexOfPanel(const DocumentPanel* panel) const {
    const auto* frame = dynamic_cast<const ModuleGUIPanel*>(panel);
    const Rack* rack = FindRackOfPanel(frame);
    if (!rack) return -1;
    return rack == separateRack.get() ? kApartRack : IndexOfRack(rack);
}

ModuleGUIPanel* RackSystem::AsFrame(DocumentPanel* panel) { return dynamic_cast<ModuleGUIPanel*>(panel); }

DocumentPanel* RackSystem::GetPanelForModule(Quorvelander::Module* module) {
    return ModuleServiceProvider::GetPanelForModule(module);
}

DocumentPanel* RackSystem::CreateDefaultPanel(Quorvelander::Module* module, bool topRackType) {
    if (!module) return nullptr;
    auto panel = std::make_unique<ModuleGUIPanel>(this, module, DefaultModulePage::Creator(topRackType));
    panel->FinishLoadingPages();
    return panel.release();
}

// ---- Placing ---------------------------------------------------------------------------------------

bool RackSystem::AddToRack(DocumentPanel* panel, int rackIndex, int position, bool widenIfNeeded) {
    if (!panel) {
        std::fprintf(stderr, "RackSystem::AddToRack called with null pointer.\n");
        return false;
    }
    ModuleGUIPanel* frame = AsFrame(panel);
    if (!frame) {
        std::fprintf(stderr, "Module was created for a different rack system.\n");
        return false;
    }
    bool placed = false;
    try {
        placed = Place(frame, rackIndex, position, widenIfNeeded);
    } catch (...) {
        // Memory ran out part way: a frame that reached a rack is the rack's, any other was
        // refused; either way it is not left to a caller that only sees the failure.
        if (!FindRackOfPanel(frame)) DisposeOfRefusedFrame(frame);
        throw;
    }
    if (placed) return true;
    DisposeOfRefusedFrame(frame);
    return false;
}

void RackSystem::DisposeOfRefusedFrame(ModuleGUIPanel* frame) noexcept {
    // The racks own what they refused: it goes at the next tick, unless its maker deletes it first
    // (its destructor then takes it off this list).
    const auto listed = [&] {
        return std::find(panelsToDelete.begin(), panelsToDelete.end(), frame) != panelsToDelete.end();
    };
    try {
        frame->setVisible(false);
        if (!listed()) {
            panelsToDelete.push_back(frame);
            RunOnMessageThread([this] { DeleteDoomedPanels(); }, false);
        }
        return;
    } catch (...) {
        // A listed frame still goes with the next deletion or with the racks.
    }
    if (!listed()) delete frame;
}

bool RackSystem::Place(ModuleGUIPanel* panel, int rackIndex, int position, bool widen) {
    Rack* rack = nullptr;
    if (rackIndex == kApartRack) {
        rack = separateRack.get();
        if (!rack) return false;
    } else {
        if (rackIndex == kAnyRack)
            rackIndex = (!racks.empty() && panel->getHeight() > racks.front()->getHeight()) ? 1 : 0;
        if (rackIndex < 0 || size_t(rackIndex) >= racks.size()) {
            std::fprintf(stderr, "Bad rack index in call to RackSystem::AddToRack: %d\n", rackIndex);
            return false;
        }
        rack = racks[size_t(rackIndex)].get();
        const bool fits = rack->getHeight() >= panel->getHeight();
        if (fits && rack->GetFreeWidth() < panel->getWidth()) {
            if (widen) {
                const int lastRight = rack->GetPanels().empty() ? 0 : rack->GetPanels().back()->getRight();
                const int d = rack->getWidth() - lastRight;
                SetRackWidth(panel->getWidth() + rack->getWidth() + Rack::kPanelGap - std::max(d, 2));
            } else {
                rack = nullptr;
            }
        } else if (!fits) {
            rack = nullptr;
        }
        if (!rack) {
            for (const auto& candidate : racks)
                if (candidate->HasSpaceFor(panel)) {
                    rack = candidate.get();
                    break;
                }
            if (!rack) return false;
        }
    }
    if (rack->getHeight() != Rack::kFullHeight) {
        panel->SetCanDuplicate(false);
        panel->SetCanMove(false);
    }
    if (panel->GetModuleServiceProvider() != static_cast<ModuleServiceProvider*>(this)) {
        std::fprintf(stderr, "Module was created for a different rack system.\n");
        return false;
    }
    // A frame stands in one rack at a time.
    RemoveFromRack(panel);
    rack->Insert(panel, position);

    AddMouseListenerSafely(panel, connectionHandler.get(), false);
    panel->SetPaintsOwnBackground(false);
    layoutChanged = true;
    repaint(panel->getBounds() + rack->getPosition());
    if (!cablesHeld) connectionHandler->ReloadWiresFromPatch();
    panel->SelectPage(currentPage);
    // The tray opens above the neighbouring panels and the cables.
    panel->GetCommandTray().SetHost(GetOverlay());
    panel->SetupCommandTray();
    return true;
}

void RackSystem::SetRackWidth(int width) {
    for (const auto& rack : racks) rack->setSize(width, rack->getHeight());
    setSize(width, getHeight());
    overlay->setSize(width, getHeight());
    connectionHandler->SetSize(width, getHeight());
}

void RackSystem::RemoveFromRack(ModuleGUIPanel* panel) {
    Rack* rack = FindRackOfPanel(panel);
    if (!rack) return;
    rack->Remove(panel);
    layoutChanged = true;
    repaint();
}

void RackSystem::PlacePanel(DocumentPanel* panel, int rackIndex, int position) {
    ModuleGUIPanel* frame = AsFrame(panel);
    Rack* rack = GetRack(rackIndex);
    if (!frame || !rack) return;
    RemoveFromRack(frame);
    rack->Place(frame, position);
    layoutChanged = true;
    repaint();
}

// ---- Duplicating and deleting ------------------------------------------------------------------------

bool RackSystem::PatchHasRoomForCopyOf(const ModuleGUIPanel* panel, std::string* why) const {
    if (!synthState) return false;
    const Quorvelander::Module* module = panel ? panel->GetModule() : nullptr;
    return Quorvelander::PatchHasRoomFor(*synthState, Quorvelander::ModuleFactory::GetInstance(),
                                         module ? module->GetTypeName() : std::string(), why);
}

bool RackSystem::HasPlaceForCopyOf(const ModuleGUIPanel* panel) const {
    if (!panel) return false;
    if (const Rack* own = FindRackOfPanel(panel); own && own->HasSpaceFor(panel)) return true;
    // Where adding a module from the list looks (Place with kAnyRack): every listed rack.
    for (const auto& rack : racks)
        if (rack->HasSpaceFor(panel)) return true;
    return false;
}

bool RackSystem::DuplicateModule(ModuleGUIPanel* panel, bool withInputConnections) {
    if (!panel) {
        std::fprintf(stderr, "RackSystem::DuplicateModule called with null pointer.\n");
        return false;
    }
    if (std::string why; !PatchHasRoomForCopyOf(panel, &why)) {
        std::fprintf(stderr, "RackSystem::DuplicateModule: %s\n", why.c_str());
        return false;
    }
    Quorvelander::Module* source = panel->GetModule();
    const std::string type = source->GetTypeName();
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    Quorvelander::Module* copy = factory.CreateModule(type, synthState, source->GetVoiceCount());
    if (!copy) {
        std::fprintf(stderr, "RackSystem::DuplicateModule failed to create module of type %s.\n", type.c_str());
        return false;
    }
    copy->Release();   // the synth state keeps the module
    copy->LoadUserValues(source->SaveUserValues());

    ModuleGUIPanel* copyPanel = AsFrame(factory.CreateModuleGUI(type, this, copy));
    if (!copyPanel) {
        std::fprintf(stderr, "RackSystem::DuplicateModule failed to create module GUI for type %s.\n", type.c_str());
        RemoveUnplacedModule(copy);
        return false;
    }

    // Next to the source when its rack has room; else where adding a module puts it.
    Rack* rack = FindRackOfPanel(panel);
    const bool besideSource = rack && IndexOfRack(rack) >= 0 && rack->HasSpaceFor(copyPanel);
    const int rackIndex = besideSource ? IndexOfRack(rack) : kAnyRack;
    const int position = besideSource ? rack->IndexOfPanel(panel) + 1 : -1;

    UndoStep step(undoManager, "Duplicate " + factory.GetNiceNameForTypeName(type));
    if (withInputConnections)
        for (const Quorvelander::ConnectionRecord& c : synthState->GetIncomingConnections(source))
            synthState->Connect(c.producer, c.output, copy, c.input, c.modulationIndex);
    if (Place(copyPanel, rackIndex, position, false)) return true;

    // The copy found no place: it must not stay in the patch, heard and saved but never shown.
    step.Cancel();
    delete copyPanel;
    RemoveUnplacedModule(copy);
    return false;
}

void RackSystem::RemoveUnplacedModule(Quorvelander::Module* module) {
    synthState->RemoveModule(module);
    synthState->PurgeUnreferencedModules();
    connectionHandler->ReloadWiresFromPatch();
}

void RackSystem::DeleteModule(DocumentPanel* panel, bool deferred) {
    ModuleGUIPanel* frame = AsFrame(panel);
    if (!frame) return;
    RemoveFromRack(frame);
    synthState->RemoveModule(frame->GetModule());
    synthState->PurgeUnreferencedModules();
    connectionHandler->ReloadWiresFromPatch();
    if (!deferred) {
        delete frame;
        return;
    }
    // The caller runs inside the frame (its own menu): it goes at the next tick.
    frame->setVisible(false);
    if (std::find(panelsToDelete.begin(), panelsToDelete.end(), frame) == panelsToDelete.end()) {
        panelsToDelete.push_back(frame);
        RunOnMessageThread([this] { DeleteDoomedPanels(); }, false);
    }
}

void RackSystem::DeleteDoomedPanels() {
    if (panelsToDelete.empty()) return;
    std::vector<ModuleGUIPanel*> doomed;
    doomed.swap(panelsToDelete);
    for (ModuleGUIPanel* panel : doomed) delete panel;
    // The frames held the last references of their modules.
    if (synthState) synthState->PurgeUnreferencedModules();
}

void RackSystem::PanelRemoved(ModuleGUIPanel* panel) {
    panelsToDelete.erase(std::remove(panelsToDelete.begin(), panelsToDelete.end(), panel), panelsToDelete.end());
    if (moduleMover) moduleMover->ForgetFrame(panel);
    if (connectionHandler && panel) connectionHandler->ForgetModule(panel->GetModule());
}

// ---- User operations -----------------------------------------------------------------------------------

void RackSystem::UserModuleOperationBegin(const std::string& description) {
    if (userOperationOpen) {
        std::fprintf(stderr,
                     "RackSystem::UserModuleOperationBegin called two times without matching "
                     "RackSystem::UserModuleOperationEnd or RackSystem::UserModuleOperationCancel\n");
        UserModuleOperationCancel();
    }
    userOperationOpen = true;
    if (undoManager) undoManager->BeginFullPatchCommand(description);
}

void RackSystem::UserModuleOperationEnd() {
    if (!userOperationOpen) {
        std::fprintf(stderr,
                     "RackSystem::UserModuleOperationEnd called without matching RackSystem::UserModuleOperationBegin\n");
        return;
    }
    userOperationOpen = false;
    if (!undoManager) return;
    try {
        undoManager->FinalizeFullPatchCommand("", "");
    } catch (...) {
        // No step was recorded: none stays half open for the next operation to find.
        undoManager->CancelFullPatchCommand();
        throw;
    }
}

void RackSystem::UserModuleOperationCancel() {
    if (!userOperationOpen) {
        std::fprintf(stderr,
                     "RackSystem::UserModuleOperationCancel called without matching RackSystem::UserModuleOperationBegin\n");
        return;
    }
    userOperationOpen = false;
    if (undoManager) undoManager->CancelFullPatchCommand();
}

bool RackSystem::StartMovingNewPanel(DocumentPanel* panel, std::function<void(bool)> done) {
    ModuleGUIPanel* frame = AsFrame(panel);
    if (!frame) return false;
    moduleMover->StartMoving({frame}, true, std::move(done));
    return true;
}

// ---- Document services ---------------------------------------------------------------------------------

EffectRack* RackSystem::GetEffectRack() { return overlay ? &overlay->GetEffectRack() : nullptr; }

juce::Component* RackSystem::GetOverlay() { return overlay.get(); }

void RackSystem::CloseOpenCommandTray() { CommandTray::DismissActive(nullptr); }

void RackSystem::ShowModulesIfNoneInView() {
    if (auto* viewport = dynamic_cast<juce::Viewport*>(container.getComponent()))
        if (viewport->getViewedComponent() == this) ShowModulesIfNoneInView(*viewport);
}

void RackSystem::SetWireAlpha(float alpha) {
    if (std::isnan(alpha)) return;
    // The engine sets it from the scripts' threads.
    calls.Run(IsOnScreen(), [this, alpha] { connectionHandler->SetWireAlpha(alpha); });
}

bool RackSystem::IsEffectRackVisible() const { return overlay->GetEffectRack().isVisible(); }

void RackSystem::SetEffectRackVisible(bool visible) { overlay->GetEffectRack().setVisible(visible); }

void RackSystem::AddToEffectRack(DocumentPanel* panel) {
    if (ModuleGUIPanel* frame = AsFrame(panel)) overlay->GetEffectRack().AddPanel(frame);
}

void RackSystem::HoldCables(bool held) {
    cablesHeld = held;
    if (!held) connectionHandler->ReloadWiresFromPatch();
}

void RackSystem::ReloadWiresFromPatch() { connectionHandler->ReloadWiresFromPatch(); }

juce::Viewport* RackSystem::FindViewport() const { return findParentComponentOfClass<juce::Viewport>(); }

void RackSystem::ScrollPanelIntoView(DocumentPanel* panel) {
    ModuleGUIPanel* frame = AsFrame(panel);
    if (!frame) return;
    // A new frame settles in its rack only as the operation that made it ends: the view moves at
    // the next pass, to where the frame stands then.
    juce::Component::SafePointer<ModuleGUIPanel> settled(frame);
    RunOnMessageThread([this, settled] {
        if (settled) ScrollFrameIntoView(settled.getComponent());
    }, false);
}

void RackSystem::ScrollFrameIntoView(ModuleGUIPanel* frame) {
    juce::Viewport* viewport = FindViewport();
    if (!viewport || !isParentOf(frame)) return;
    ScrollAreaIntoView(*viewport, getLocalArea(frame, frame->getLocalBounds()));
}

void RackSystem::ScrollAreaIntoView(juce::Viewport& viewport, juce::Rectangle<int> area) {
    const juce::Rectangle<int> view = viewport.getViewArea();
    // The least movement that shows the whole area (its top left corner when it is larger).
    juce::Point<int> at = view.getPosition();
    if (area.getRight() > view.getRight()) at.x = area.getRight() - view.getWidth();
    if (area.getX() < at.x) at.x = area.getX();
    if (area.getBottom() > view.getBottom()) at.y = area.getBottom() - view.getHeight();
    if (area.getY() < at.y) at.y = area.getY();
    if (at != view.getPosition()) viewport.setViewPosition(at);
}

void RackSystem::ShowModulesIfNoneInView(juce::Viewport& viewport) {
    juce::Rectangle<int> modules;
    const juce::Rectangle<int> view = viewport.getViewArea();
    for (const auto& rack : racks) {
        for (const ModuleGUIPanel* frame : rack->GetPanels()) {
            const juce::Rectangle<int> area = getLocalArea(frame, frame->getLocalBounds());
            if (area.intersects(view)) return;
            modules = modules.isEmpty() ? area : modules.getUnion(area);
        }
    }
    if (!modules.isEmpty()) ScrollAreaIntoView(viewport, modules);
}

void RackSystem::SetEngineContext(void* luaState, void* luaLock) {
    ModuleServiceProvider::SetEngineContext(static_cast<lua_State*>(luaState), static_cast<kiv::Lock>(luaLock));
}

void RackSystem::SetRackContainer(void* newContainer) {
    // The container is in the scripts' window: whatever thread the engine calls from, only the
    // message thread may change it.
    calls.Run(true, [this, newContainer] { PlaceIntoContainer(newContainer); });
}

namespace {

// Where the racks taken out of a viewport were scrolled to, kept on the viewport.
const juce::Identifier kViewXProperty("kivRackViewX");
const juce::Identifier kViewYProperty("kivRackViewY");

// Takes the racks out of their viewport without a message posted to the framework's queue, whose
// room is taken from the heap (the racks leave as an instance closes, where memory may have run
// out). Emptied, the viewport sets its scroll bars' ranges to nothing, and a bar whose range
// changes posts its change; one that hides asks for a mouse move, another post. The bars are
// given their empty ranges first without a word, while they take no clicks (a bar that takes
// none asks for no mouse move); they take clicks again for the viewport's next racks.
void LeaveViewportQuietly(juce::Viewport& viewport) {
    juce::ScrollBar* const bars[] = {&viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar()};
    bool clicks[2] = {}, childClicks[2] = {};
    for (int i = 0; i < 2; ++i) {
        bars[i]->getInterceptsMouseClicks(clicks[i], childClicks[i]);
        bars[i]->setInterceptsMouseClicks(false, false);
        bars[i]->setRangeLimits({0.0, 0.0}, juce::dontSendNotification);
    }
    viewport.setViewedComponent(nullptr, false);
    for (int i = 0; i < 2; ++i) bars[i]->setInterceptsMouseClicks(clicks[i], childClicks[i]);
}

}  // namespace

void RackSystem::PlaceIntoContainer(void* newContainer) {
    auto* target = static_cast<juce::Component*>(newContainer);
    // The engine remembers its container by address; the scripts may have dropped it since.
    if (kiv::IsDeletedEngineContainer(target)) target = nullptr;
    if (container && container.getComponent() != target) {
        if (auto* viewport = dynamic_cast<juce::Viewport*>(container.getComponent())) {
            if (viewport->getViewedComponent() == this) {
                // The next patch's racks (an undo, a load) open where the user was looking.
                viewport->getProperties().set(kViewXProperty, viewport->getViewPositionX());
                viewport->getProperties().set(kViewYProperty, viewport->getViewPositionY());
                LeaveViewportQuietly(*viewport);
            }
        } else if (getParentComponent() == container.getComponent()) {
            container->removeChildComponent(this);
        }
    }
    container = target;
    if (!target) return;
    if (auto* viewport = dynamic_cast<juce::Viewport*>(target)) {
        if (viewport->getViewedComponent() != this) {
            viewport->setViewedComponent(this, false);
            const juce::NamedValueSet& properties = viewport->getProperties();
            if (properties.contains(kViewXProperty))
                viewport->setViewPosition(int(properties[kViewXProperty]), int(properties[kViewYProperty]));
            // Where the user was may hold none of this patch's modules (after undoing every step,
            // after a load): empty racks would look like a lost patch.
            ShowModulesIfNoneInView(*viewport);
            // The places for where the user was are made now, so that leaving (as the instance
            // closes, when memory may have run out) only writes them: the framework's list would
            // write through the null of a failed allocation.
            if (!viewport->getProperties().contains(kViewXProperty)) {
                viewport->getProperties().set(kViewXProperty, viewport->getViewPositionX());
                viewport->getProperties().set(kViewYProperty, viewport->getViewPositionY());
            }
        }
    } else if (getParentComponent() != target) {
        target->addAndMakeVisible(this);
    }
}

void RackSystem::PlaceSpecialPanel(DocumentPanel* panel, void* newContainer) {
    ModuleGUIPanel* frame = AsFrame(panel);
    calls.Run(true, [this, frame, newContainer] { PlaceSpecialFrame(frame, newContainer); });
}

void RackSystem::PlaceSpecialFrame(ModuleGUIPanel* frame, void* newContainer) {
    auto* target = static_cast<juce::Component*>(newContainer);
    if (kiv::IsDeletedEngineContainer(target)) target = nullptr;
    if (specialContainer) {
        specialContainer->removeComponentListener(this);
        if (auto* viewport = dynamic_cast<juce::Viewport*>(specialContainer.getComponent())) {
            if (specialFrame && viewport->getViewedComponent() == specialFrame.getComponent())
                LeaveViewportQuietly(*viewport);
        } else if (specialFrame && specialFrame->getParentComponent() == specialContainer.getComponent()) {
            specialContainer->removeChildComponent(specialFrame.getComponent());
        }
    }
    specialFrame = target ? frame : nullptr;
    specialContainer = frame ? target : nullptr;
    if (!specialFrame || !specialContainer) return;
    if (auto* viewport = dynamic_cast<juce::Viewport*>(target))
        viewport->setViewedComponent(frame, false);
    else
        target->addAndMakeVisible(frame);
    specialContainer->addComponentListener(this);
    FitSpecialFrame();
}

void RackSystem::FitSpecialFrame() {
    if (specialFrame && specialContainer)
        specialFrame->setBounds(0, 0, specialContainer->getWidth(), specialFrame->getHeight());
}

void RackSystem::componentMovedOrResized(juce::Component& component, bool, bool wasResized) {
    if (wasResized && &component == specialContainer.getComponent()) FitSpecialFrame();
}

// ---- Painting and timer ----------------------------------------------------------------------------------

void RackSystem::paint(juce::Graphics& g) {
    RunGuarded("RackSystem::paint", [&] {
        if (layoutChanged) {
            layoutChanged = false;
            connectionHandler->Invalidate(true);
        }
        {   // rails in doubled units
            juce::Graphics::ScopedSaveState doubledUnits(g);
            g.addTransform(juce::AffineTransform::scale(0.5f));
            g.fillAll(juce::Colour(kBackgroundArgb));
            const juce::Rectangle<int> clip = g.getClipBounds();   // doubled units
            g.setColour(juce::Colour(kRailArgb));
            for (const auto& rack : racks) {
                const int top = 2 * rack->getY();
                const int bottom = 2 * rack->getBottom();
                const int width = 2 * rack->getWidth();
                if (!clip.intersects(juce::Rectangle<int>(0, top, width, bottom - top))) continue;
                g.fillRect(0, top + 8, width, 4);
                g.fillRect(0, bottom - 12, width, 4);
                if (rack->getWidth() >= 3)
                    for (int x = 4; x < width; x += 8) {
                        g.fillRect(x, top, 4, 8);
                        g.fillRect(x, bottom - 8, 4, 8);
                    }
            }
        }
        // Backgrounds as plain pixel copies at the screen's resolution (see ScreenResolutionImage).
        const juce::Rectangle<int> clip = g.getClipBounds();
        for (const auto& rack : racks) {
            for (ModuleGUIPanel* panel : rack->GetPanels()) {
                const juce::Rectangle<int> area = panel->getBounds() + rack->getPosition();
                if (!clip.intersects(area)) continue;
                const juce::Image background = panel->GetBackgroundImage();
                if (!background.isValid()) continue;
                ScreenBackground(background).Draw(g, background, float(area.getX()), float(area.getY()));
            }
        }
    });
}

void RackSystem::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) {
    if (details.description.toString() != ModuleMover::kDragDescription) return;
    RunGuarded("RackSystem::dragOperationEnded", [&] { moduleMover->CancelMove(); });
}

void RackSystem::OnWindowFrame() {
    if (!tickRunning) return;
    RunGuarded("RackSystem::OnWindowFrame", [&] {
        if (!IsShownInWindow()) {
            // Off screen: queued work still runs once, then the tick waits to be shown again.
            tickRunning = false;
            FollowWindowFrames(false);
            ProcessPendingWork();
            return;
        }
        Tick();
    });
}

void RackSystem::visibilityChanged() { UpdateTick(); }

void RackSystem::parentHierarchyChanged() {
    WatchParents();
    UpdateTick();
}

void RackSystem::componentVisibilityChanged(juce::Component&) { UpdateTick(); }

void RackSystem::WatchParents() {
    for (auto& parent : watchedParents)
        if (parent) parent->removeComponentListener(this);
    watchedParents.clear();
    for (juce::Component* c = getParentComponent(); c; c = c->getParentComponent()) {
        c->addComponentListener(this);
        watchedParents.emplace_back(c);
    }
}

void RackSystem::UpdateTick() {
    FollowWindowFrames(getPeer() != nullptr);
    if (IsShownInWindow()) tickRunning = true;
}

void RackSystem::FollowWindowFrames(bool follow) {
    if (follow) kiv::gui::WindowFrames::Add(this);
    else if (onWindowFrames) kiv::gui::WindowFrames::Remove(this);
    onWindowFrames = follow;
}

bool RackSystem::IsShownInWindow() const {
    // isShowing() would also ask the X server whether the window is minimised, a round trip on
    // every tick of an idle editor; an editor inside a host's window is never minimised itself,
    // and a minimised window's racks ticking on change nothing that can be seen.
    for (const juce::Component* c = this; c; c = c->getParentComponent()) {
        if (!c->isVisible()) return false;
        if (!c->getParentComponent()) return c->isOnDesktop();
    }
    return false;
}

void RackSystem::Tick() {
    ProcessPendingWork();
    const size_t voice = synthState ? size_t(synthState->GetCpuTimeSaverVoice()) : 0;
    if (voice == currentPage) return;
    // The page under the user's hand does not change: the switch waits until the pointer leaves.
    juce::Component* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    if (under && (under == this || isParentOf(under))) return;
    currentPage = voice;
    for (const auto& entry : GetRegisteredPanels())
        if (entry.second) entry.second->SelectPage(currentPage);
}

}  // namespace QuorvelanderGUI
