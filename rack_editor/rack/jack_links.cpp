// ConnectionHandler::IOControl: links, the jack menu, multi-channel steps and quick connect.
#include "rack_editor/rack/jack_links.h"

#include <cstdio>
#include <stdexcept>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_menu_items.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/rack/undo_step.h"

namespace QuorvelanderGUI {

using IOControl = ConnectionHandler::IOControl;

IOControl::IOControl() = default;

// The deriving part is already gone when this runs, so GetComponent() returns null here and the
// handler can use the jack only as a key. The pointer is dereferenced, so the handler must outlive
// its jacks or be cleared from them first.
IOControl::~IOControl() {
    if (handler_ && !handler_->IsFrozen()) handler_->JackDestroyed(this);
}

juce::Component* IOControl::GetComponent() {
    return dynamic_cast<juce::Component*>(this);
}

const juce::Component* IOControl::GetComponent() const {
    return dynamic_cast<const juce::Component*>(this);
}

juce::Point<float> IOControl::GetJackCentre() {
    const juce::Component* c = GetComponent();
    if (!c) return {};
    // Kept in floating point so that odd sizes stay centred: a jack 15 x 20 gives (7.5, 10).
    return {float(c->getWidth()) * 0.5f, float(c->getHeight()) * 0.5f};
}

void IOControl::Repaint() {
    if (juce::Component* c = GetComponent()) c->repaint();
}

void IOControl::SetConnectionHandler(ConnectionHandler* handler) {
    // Null leaves the jack without a handler, and IsInitialized() then turns false.
    handler_ = handler;
    juce::Component* c = GetComponent();
    if (!handler || !c) return;
    if (RackSystem* rack = handler->GetRackSystem())
        rack->AddMouseListenerSafely(c, handler, false);
    else
        c->addMouseListener(handler, false);
}

void IOControl::LinkToInput(const std::string& inputName, uint64_t modulationIndex) {
    if (!IsInitialized()) throw std::runtime_error("ConnectionHandler::IOControl::LinkToInput called before Init.");
    isInput_ = true;
    isOutput_ = false;
    // The key is built from module_, which is why the module must be set first. Flags and key are
    // complete before the handler hears of the jack, so it can read them while registering it.
    inputKey_ = InputKey(module_, inputName, modulationIndex);
    handler_->RegisterInput(inputKey_, this);
}

void IOControl::LinkToOutput(const std::string& outputName) {
    if (!IsInitialized()) throw std::runtime_error("ConnectionHandler::IOControl::LinkToOutput called before Init.");
    isOutput_ = true;
    isInput_ = false;
    outputKey_ = OutputKey(module_, outputName);
    handler_->RegisterOutput(outputKey_, this);
}

const std::string& IOControl::GetIOName() {
    // An unlinked jack leaves the name empty, so the next call tries again. Input "Cutoff" with
    // modulation index 2 gives "Cutoff:2", with index 0 just "Cutoff".
    if (ioName_.empty()) {
        if (isOutput_) {
            ioName_ = GetOutputName();
        } else if (isInput_) {
            ioName_ = GetInputName();
            if (GetModulationIndex() != 0) ioName_ += ":" + std::to_string(GetModulationIndex());
        }
    }
    return ioName_;
}

void IOControl::StartPullingWire(const juce::MouseEvent& event) {
    if (!IsInitialized())
        throw std::runtime_error("ConnectionHandler::IOControl::StartPullingWire called before Init.");
    handler_->StartPullingWire(this, event);
}

bool IOControl::IsConnected() const {
    if (!handler_) return false;
    // The handler's lookups take a non-const jack. An input asks for its one producer, an output
    // for the number of its cables.
    auto* self = const_cast<IOControl*>(this);
    if (isInput_) return handler_->GetProducerOf(self) != nullptr;
    if (isOutput_) return handler_->GetProducerCount(self) > 0;
    return false;
}

namespace {

// Completion of the jack menu. It holds the jack through a safe pointer: an undo or a patch load
// while the menu is open replaces the panels, and the choice must then find nothing to act on.
struct JackMenuHandler {
    juce::Component::SafePointer<juce::Component> jack;

    void operator()(int result) const {
        juce::Component* component = jack.getComponent();
        // Casting a null pointer gives null, so the one test below covers both a deleted jack and
        // a component that is no jack.
        auto* io = dynamic_cast<IOControl*>(component);
        if (!io) return;
        // The menu calls this from the message loop, so an exception from the disconnect ends here
        // as a line on stderr.
        try {
            io->HandleJackMenuOption(result);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "JackMenuHandler: %s\n", e.what());
        }
    }
};

}  // namespace

void IOControl::ShowJackMenu(int screenX, int screenY) {
    if (!handler_ || !IsConnected()) return;
    StyledPopupMenu menu;
    menu.addItem(kDeleteCableItem, "Delete Cable");
    kiv::ui::ShowPopupMenuAt(menu, nullptr, screenX, screenY, juce::PopupMenu::Options(), MakeJackMenuCompletion());
}

std::function<void(int)> IOControl::MakeJackMenuCompletion() {
    return JackMenuHandler{juce::Component::SafePointer<juce::Component>(GetComponent())};
}

void IOControl::HandleJackMenuOption(int result) {
    // A menu closed without a choice reports 0, which also ends here. The handler is tested again
    // because the choice arrives later than the check in ShowJackMenu.
    if (result != kDeleteCableItem || !handler_ || handler_->IsFrozen()) return;
    // Declared before the removal and alive until the function returns, so an output with three
    // cables loses them all within one step.
    UndoStep step(handler_->GetUndoRedoManager(), ConnectionHandler::kDisconnectStepName);
    if (isInput_)
        handler_->Disconnect(this);
    else if (isOutput_)
        handler_->DisconnectAllFrom(this);
}

// ---- Multi-channel steps ----------------------------------------------------------------------------

ModuleGUIPanel* IOControl::FindPanel() const {
    const juce::Component* c = GetComponent();
    return c ? c->findParentComponentOfClass<ModuleGUIPanel>() : nullptr;
}

// Shared body of the four GetMultiChannel methods. Steps inside the module are left to the panel,
// while neighbour steps look up the jack of the same name on the adjacent panel. Any failed
// condition gives null.
IOControl* IOControl::StepInGroup(GroupStep step) {
    // Indexed by GroupStep, so the order must match the enumerators. The names serve the error
    // messages only.
    static const char* const kNames[] = {"GetMultiChannelNextInModule", "GetMultiChannelPreviousInModule",
                                         "GetMultiChannelNextInNeighbor", "GetMultiChannelPreviousInNeighbors"};
    const char* name = kNames[int(step)];
    if (!GetComponent()) {
        std::fprintf(stderr, "Error in ConnectionHandler::IOControl::%s called on an object that isn't a juce::Component.\n",
                     name);
        return nullptr;
    }
    ModuleGUIPanel* panel = FindPanel();
    if (!panel) {
        std::fprintf(stderr, "Error in ConnectionHandler::IOControl::%s called on a control without a ModuleGUIPanel parent.\n",
                     name);
        return nullptr;
    }
    if (step == GroupStep::kNextInModule) return panel->GetMultiChannelNext(this);
    if (step == GroupStep::kPreviousInModule) return panel->GetMultiChannelPrevious(this);

    Rack* rack = panel->GetRack();
    const int index = panel->GetIndexInRack();
    // A negative index means the panel has no place in the rack, and so no neighbours.
    if (!rack || index < 0 || !panel->GetModule()) return nullptr;
    const std::vector<ModuleGUIPanel*>& panels = rack->GetPanels();
    const int other = step == GroupStep::kNextInNeighbor ? index + 1 : index - 1;
    // Covers both ends of the rack: from index 0 the previous panel would be -1, and from index 2
    // of three panels the next would be 3.
    if (other < 0 || size_t(other) >= panels.size()) return nullptr;
    ModuleGUIPanel* neighbour = panels[size_t(other)];
    // Only the directly adjacent panel counts. One of another type ends the step, even if a
    // matching module stands behind it.
    if (!neighbour || !neighbour->GetModule() ||
        neighbour->GetModule()->GetTypeName() != panel->GetModule()->GetTypeName())
        return nullptr;
    // The name includes the modulation index, so "Cutoff:2" leads to the same modulation jack next
    // door and not to the input itself.
    return neighbour->FindJack(GetIOName());
}

IOControl* IOControl::GetMultiChannelNextInModule() { return StepInGroup(GroupStep::kNextInModule); }
IOControl* IOControl::GetMultiChannelPreviousInModule() { return StepInGroup(GroupStep::kPreviousInModule); }
IOControl* IOControl::GetMultiChannelNextInNeighbor() { return StepInGroup(GroupStep::kNextInNeighbor); }
IOControl* IOControl::GetMultiChannelPreviousInNeighbors() { return StepInGroup(GroupStep::kPreviousInNeighbors); }

// ---- Quick connect ------------------------------------------------------------------------------------

void IOControl::AddQuickConnectRule(const std::string& moduleType, const std::string& outputName) {
    // An empty type stands for any module, so it skips the factory's check.
    if (!moduleType.empty() && !Quorvelander::ModuleFactory::GetInstance().IsKnownTypeName(moduleType)) {
        std::fprintf(stderr, "AddQuickConnectRule: unknown module type %s\n", moduleType.c_str());
        return;
    }
    // LinkToInput sets isInput_, so rules must be added after linking; before that they are
    // dropped without a message.
    if (isInput_) rules_.push_back(QuickConnectRule{moduleType, outputName});
}

IOControl::QuickConnectTarget IOControl::FindQuickConnectTarget(const std::string& typeFilter) {
    if (!handler_ || !module_) return {};
    RackSystem* rackSystem = handler_->GetRackSystem();
    if (!rackSystem) return {};
    ModuleGUIPanel* panel = static_cast<ModuleServiceProvider*>(rackSystem)->GetPanelForModule(module_);
    if (!panel) return {};
    Rack* rack = panel->GetRack();
    const int rackIndex = rack ? rackSystem->IndexOfRack(rack) : -1;
    const int position = panel->GetIndexInRack();
    // A panel waiting in the rack kept apart is not shown, and it has no neighbours to search.
    if (!rack || rackIndex < 0 || position < 0) return {};

    // Candidates are collected nearest first. For a panel at position 3 of rack 1 these are
    // positions 2, 1 and 0 of its own rack, then the panels of rack 0 from last to first.
    std::vector<ModuleGUIPanel*> candidates;
    const std::vector<ModuleGUIPanel*>& own = rack->GetPanels();
    for (int i = position - 1; i >= 0; --i) candidates.push_back(own[size_t(i)]);
    // A panel in rack 0 has already listed its left neighbours above, so the rack is not added a
    // second time.
    if (rackIndex != 0) {
        const std::vector<ModuleGUIPanel*>& top = rackSystem->GetRackPanels(0);
        // A top rack with fewer than two panels adds no candidates.
        if (top.size() >= 2)
            for (size_t i = top.size(); i-- > 0;) candidates.push_back(top[i]);
    }
    // Modules form the outer loop, so distance outranks rule order: if the first rule names a far
    // module and the second a near one, the near one wins.
    for (ModuleGUIPanel* candidate : candidates) {
        if (!candidate || candidate == panel) continue;
        Quorvelander::Module* m = candidate->GetModule();
        if (!m) continue;
        for (const QuickConnectRule& rule : rules_) {
            // The filter is compared with the rule's type, not the module's, so a given filter
            // also passes over rules for any type.
            if (!typeFilter.empty() && typeFilter != rule.moduleType) continue;
            if (!rule.moduleType.empty() && rule.moduleType != m->GetTypeName()) continue;
            // A rule counts only if the module really has the output, be it CV or audio; otherwise
            // the next rule is tried.
            if (!m->FindCVOutput(rule.outputName) && !m->FindAudioOutput(rule.outputName)) continue;
            return QuickConnectTarget{m, rule.outputName};
        }
    }
    return {};
}

void IOControl::QuickConnect(const std::string& typeFilter) {
    if (!handler_ || !module_) return;
    const QuickConnectTarget target = FindQuickConnectTarget(typeFilter);
    if (!target.module) return;
    Quorvelander::SynthState* state = handler_->GetSynthState();
    if (!state) return;
    Quorvelander::UndoRedoManager* undo = handler_->GetUndoRedoManager();
    // If a command is already pending, the connection becomes part of it, and whoever began that
    // command must finish it. Otherwise this method opens a step and has to close it on both paths
    // below.
    const bool ownStep = undo && !undo->IsCommandPending();
    if (ownStep) undo->BeginFullPatchCommand(ConnectionHandler::kConnectStepName);
    state->Connect(target.module->GetVoice(0), target.outputName, module_->GetVoice(0), GetInputName(),
                   GetModulationIndex());
    const bool connected = state->IsConnected(module_->GetVoice(0), GetInputName(), GetModulationIndex());
    // The cables shown are read back from the patch, so they match it whether or not the
    // connection was made.
    handler_->ReloadWiresFromPatch();
    if (ownStep) {
        // A connection the synth state refused changed nothing: no step for it.
        if (connected)
            undo->FinalizeFullPatchCommand(std::string(), std::string());
        else
            undo->CancelFullPatchCommand();
    }
}

}  // namespace QuorvelanderGUI
