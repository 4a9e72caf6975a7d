/*
 * Builds a page of a module panel from its definition, sorts the controls into lists by what they
 * can do, and passes ticks, mouse presses and host automation on to them. Building has an order:
 * the constructor, then LoadGUIDefinition, whose controls arrive through AddLoadedChild and
 * AddControl, then FinishLoading, which goes through the collected controls. After that Tick keeps
 * the page current, and the first tick links host automation. While a load sets contentHolder,
 * AddControl puts components there instead of on the page. Apart from ownedControls and
 * loadedChildren, the lists hold raw pointers, so a control must not be deleted while they are
 * still in use.
 */
#include "rack_editor/rack/module_gui.h"

#include <cstdio>
#include <exception>

#include "core/automation_handler.h"
#include "core/input_desc.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_menu_items.h"
#include "gui/kiv_image_factory.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_mover.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/rack/panel_focus_traverser.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/adjustable_bounds.h"
#include "rack_editor/widgets/automatable_control.h"
#include "rack_editor/widgets/command_tray.h"
#include "rack_editor/widgets/panel_image.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// The logical size of a double-resolution picture: pixels times its "scaling" (0 or absent
// counting as 1), truncated to whole points.
juce::Rectangle<int> LogicalBounds(const juce::Image& image) {
    // A picture of 400 x 301 pixels with a scaling of 0.5 gives 200 x 150 points: 150.5 loses its
    // fraction.
    const double scaling = kiv::ui::ImageScaling(image);
    return {0, 0, int(image.getWidth() * scaling), int(image.getHeight() * scaling)};
}

// The automation link of a control's value and the handler that owns it; index kNoLink without.
struct AutomationLink {
    Quorvelander::AutomationHandler* handler = nullptr;
    uint64_t index = Quorvelander::AutomationHandler::kNoLink;
    Quorvelander::ModuleWordView value;
};

// Callers test nothing but the handler, so it is null whenever a step fails: no rack system, no
// automatable control, no value word, no valid link index or no delegate.
AutomationLink FindAutomationLink(ModuleGUI* page, kiv::UpdateGroupMember* sender) {
    AutomationLink link;
    RackSystem* rackSystem = page->GetRackSystem();
    if (!rackSystem || !rackSystem->GetAutomationHandler()) return link;
    auto* control = dynamic_cast<AutomatableControl*>(sender);
    if (!control || !control->GetValueWord()) return link;
    link.handler = rackSystem->GetAutomationHandler();
    link.value = control->GetValueWord();
    link.index = link.handler->FindLinkIndex(link.value);
    // The callbacks in SetupAutomation use the delegate and the index without a check of their
    // own, so a missing delegate or an index past the last link has to clear the handler here.
    if (link.index >= link.handler->LinkCount() || !link.handler->GetDelegate()) link.handler = nullptr;
    return link;
}

}  // namespace

ModuleGUI::ModuleGUI(ModuleGUIPanel* framePanel, Quorvelander::Module* voice)
    : GUIDefinitionLoader(framePanel ? framePanel->GetUndoRedoManager() : nullptr), module(voice), panel(framePanel) {
    // Paired with the Release at the end of the destructor; the page may be made without a module,
    // hence the null checks throughout.
    if (module) module->AddRef();
    // Makes the page the boundary for keyboard focus movement, so that its own traverser decides
    // which field comes next.
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
    const auto* names = module ? module->GetAutomationList() : nullptr;
    // Stays false for a module that lists no names, so Tick then skips SetupAutomation altogether.
    automationPending = names != nullptr && !names->empty();
}

std::unique_ptr<juce::ComponentTraverser> ModuleGUI::createKeyboardFocusTraverser() {
    return std::make_unique<PanelFocusTraverser>();
}

ModuleGUI::~ModuleGUI() {
    // Every control goes before the module reference: widgets keep raw pointers into their
    // voice, and this page's reference may be the last one.
    for (auto& control : ownedControls) control.reset();
    ownedControls.clear();
    // These lists own nothing, so clearing them deletes no control; controls added as not owned by
    // AddLoadedChild are left to DeleteLoadedControls.
    automatedControls.clear();
    automatableControls.clear();
    timedControls.clear();
    controls.clear();
    controlsByLinkedChangeId.clear();
    linkedChangeIdByControl.clear();
    DeleteLoadedControls();
    loadedChildren.clear();
    if (module) module->Release();
    module = nullptr;
}

// ---- Hooks ---------------------------------------------------------------------------------------

bool ModuleGUI::HandleSyncToTempo(int, const SyncableInput&, bool) { return false; }

void ModuleGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int, int, int, int) {
    std::fprintf(stderr, "ModuleGUI::HandlePlaceholder: unhandled placeholder '%s'.\n",
                 placeholder ? placeholder->id.c_str() : "");
}

bool ModuleGUI::IsLinkedChangeRequested() {
    return juce::ModifierKeys::currentModifiers.isAltDown();
}

// Finds the twins by id, not by position. With three panels of one type and page count in the rack
// and a control on the page for voice index 2, the result holds up to two controls, one from page
// 2 of each other panel. An empty result means that the change stays with this control.
std::vector<MMPCControl*> ModuleGUI::GetLinkedControls(MMPCControl* control) {
    std::vector<MMPCControl*> linked;
    Rack* rack = panel ? panel->GetRack() : nullptr;
    // A frame can know a rack that does not list it at the moment; such a frame has no neighbours
    // to link to.
    if (!rack || rack->IndexOfPanel(panel) < 0 || !module) return linked;
    // The id is known only after FinishLoading has registered the control.
    auto id = linkedChangeIdByControl.find(control);
    if (id == linkedChangeIdByControl.end()) return linked;
    for (ModuleGUIPanel* other : rack->GetPanels()) {
        // Equal page counts are required because the voice index of this page picks the page in
        // the other frame.
        if (!other || other == panel || other->GetPageCount() != panel->GetPageCount()) continue;
        ModuleGUI* page = other->GetPage(module->GetVoiceIndex());
        if (!page || !page->module || page->module->GetTypeName() != module->GetTypeName()) continue;
        // A twin page without this id is passed over, so the result never contains null.
        if (MMPCControl* twin = page->FindLinkedChangeControl(id->second)) linked.push_back(twin);
    }
    return linked;
}

MMPCControl* ModuleGUI::FindLinkedChangeControl(const std::string& id) const {
    auto it = controlsByLinkedChangeId.find(id);
    return it == controlsByLinkedChangeId.end() ? nullptr : it->second;
}

// ---- Building ------------------------------------------------------------------------------------

void ModuleGUI::LoadGUIDefinition(const std::string& name, bool inHolder) {
    const juce::Image image = kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name,
                                                          kiv::ImageFactory::kNoIndex, GetDefinitionFolders());
    std::unique_ptr<juce::ImageComponent> holder;
    // The holder has to be in place before LoadDefinitionFile runs, since AddControl reads
    // contentHolder for each control as it arrives. Without a valid picture the holder keeps its
    // empty bounds.
    if (inHolder) {
        holder = std::make_unique<juce::ImageComponent>();
        if (image.isValid()) {
            holder->setBounds(LogicalBounds(image));
            holder->setImage(image, juce::RectanglePlacement::stretchToFit);
        }
        contentHolder = holder.get();
    } else if (image.isValid()) {
        // The background picture also sets the page's size; without a valid one the size is left
        // as it was.
        setSize(LogicalBounds(image).getWidth(), LogicalBounds(image).getHeight());
        backgroundImage = image;
    }
    const bool loaded = LoadDefinitionFile(name);
    if (!loaded) {
        std::fprintf(stderr, "ModuleGUI::LoadGUIDefinition: error in GUI definition for %s\n", name.c_str());
    } else if (holder) {
        // The move leaves the local holder null, so the clean-up for a failed load below does not
        // touch it. Loading the same name again replaces the earlier holder and deletes it.
        loadedChildren[name] = std::move(holder);
    }
    // A failed holder dies here, with the controls that were put into it removed from it first.
    if (holder) holder->removeAllChildren();
    // Later AddControl calls must go to the page again, and after a failed load the pointer would
    // otherwise outlive the holder.
    contentHolder = nullptr;
}

// With owned set, the page takes the component over and deletes it in its destructor, so the
// caller must neither delete it nor add it a second time.
void ModuleGUI::AddControl(juce::Component* component, bool makeVisible, bool owned) {
    if (!component) return;
    if (makeVisible) component->setVisible(true);
    juce::Component* parent = contentHolder ? contentHolder : this;
    // addChildComponent leaves visibility alone, so a component added with makeVisible false stays
    // as the caller set it.
    parent->addChildComponent(component);
    if (owned) ownedControls.emplace_back(component);
    controls.push_back(component);
    if (auto* timer = dynamic_cast<ControlTimer*>(component)) timedControls.insert(timer);
    if (panel) panel->Add(this, component);
}

void ModuleGUI::AddLoadedChild(SketchControl* control, int x, int y, int w, int h) {
    if (auto* component = dynamic_cast<juce::Component*>(control)) {
        component->setBounds(x, y, w, h);
        // Added as not owned, because the destructor disposes of definition-made controls through
        // DeleteLoadedControls; an entry in ownedControls would give the control a second owner.
        AddControl(component, true, false);
        // A control that cannot bind stays on the page, inert, after one line: a panel outside a
        // rack (no connection handler for its jacks) still shows every control.
        try {
            // Binding comes after placing, so a control that throws here is already in the lists
            // and on the page.
            control->SetupControl(module);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ModuleGUI::AddLoadedChild: %s stays unbound: %s\n", control->id.c_str(), error.what());
        }
    } else if (auto* placeholder = dynamic_cast<SketchControlPlaceholder*>(control)) {
        HandlePlaceholder(placeholder, x, y, w, h);
    } else {
        std::fprintf(stderr, "ModuleGUI::AddLoadedChild: child object can't be converted to a juce::Component\n");
    }
    // Input jacks get their quick-connect rules even when binding failed. The key is the id with a
    // prefix: an input with the id "cutoff" is entered as "jack:cutoff".
    auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(control);
    if (jack && jack->IsInput()) AddStandardQuickConnectRules("jack:" + control->id);
}

void ModuleGUI::SetOnlineHelpPage(const std::string& page) {
    onlineHelpPage = page;
    const std::string base = kOnlineHelpBase;
    // The base must bring its own closing slash: the page "filter" gives the base followed by
    // "filter/". If either part is empty the address is empty, while the page name above is kept.
    onlineHelpAddress = page.empty() || base.empty() ? std::string() : base + page + "/";
}

// Must run once per page: a second run would list the automatable controls twice and offer the
// members to the provider again.
void ModuleGUI::FinishLoading() {
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    for (juce::Component* component : controls) {
        if (!component) continue;
        if (auto* adjustable = dynamic_cast<AdjustableBounds*>(component)) adjustable->AdjustBounds();
        if (auto* linkedControl = dynamic_cast<MMPCControl*>(component)) {
            const std::string id = linkedControl->MMPCGetControlId();
            // emplace keeps the first control when two share an id. The second still finds its id
            // in the reverse map and can lead a linked change, but changes from other panels reach
            // the first one.
            controlsByLinkedChangeId.emplace(id, linkedControl);
            linkedChangeIdByControl.emplace(linkedControl, id);
            linkedControl->SetMMPCSource(this);
        }
        if (auto* automatable = dynamic_cast<AutomatableControl*>(component)) automatableControls.push_back(automatable);
        if (auto* member = dynamic_cast<kiv::UpdateGroupMember*>(component))
            if (provider) provider->AddMember(member);
    }
}

void ModuleGUI::RefreshAutomatableControls() {
    for (AutomatableControl* control : automatableControls) control->RefreshFromValue(false);
}

void ModuleGUI::SetupAutomation() {
    const auto* names = module ? module->GetAutomationList() : nullptr;
    if (!names) return;
    // The group lives exactly as long as its members (it deletes itself with the last one).
    kiv::SelfDeletingGroupMaker group(true);
    // The callbacks hold this page by raw pointer, which relies on the group's members being
    // controls of this page. Each one looks its link up anew, so a link that has moved or gone
    // since the last event is handled correctly.
    group->SetCallbacks(
        [this](kiv::UpdateGroupMember* sender) {
            AutomationLink link = FindAutomationLink(this, sender);
            if (link.handler)
                link.handler->GetDelegate()->ValueChanged(
                    link.index, Quorvelander::CVInputValueToNormalized(link.value.Load(), link.handler->GetDescriptor(link.index)));
        },
        [this](kiv::UpdateGroupMember* sender) {
            AutomationLink link = FindAutomationLink(this, sender);
            if (link.handler) link.handler->GetDelegate()->BeginChange(link.index);
        },
        [this](kiv::UpdateGroupMember* sender) {
            AutomationLink link = FindAutomationLink(this, sender);
            if (link.handler) link.handler->GetDelegate()->EndChange(link.index);
        });
    // A listed name without a matching automatable control is reported and skipped; the remaining
    // names are still linked.
    for (const std::string& name : *names) {
        if (auto* control = dynamic_cast<AutomatableControl*>(GetControl(name))) {
            automatedControls.push_back(control);
            group->AddMember(control);
        } else {
            std::fprintf(stderr, "ModuleGUI::SetupAutomation - could not get AutomatableControl pointer to %s in module %s.\n",
                         name.c_str(), module->GetTypeName().c_str());
        }
    }
    // A group that nobody joined would never meet the last member that deletes it: it goes now.
    group.Keep();
}

// ---- Tick ------------------------------------------------------------------------------------------

void ModuleGUI::Tick() {
    // The panel's own hook comes first, so what it changes is there when the timed controls tick.
    OnTick();
    for (ControlTimer* timer : timedControls) timer->Tick();
    if (automationPending) {
        // Cleared before the call, so setup is tried once, even if it throws or finds none of the
        // names.
        automationPending = false;
        SetupAutomation();
    }
    // Picks up values that host automation changed; automatable controls outside the module's list
    // are not refreshed here.
    for (AutomatableControl* control : automatedControls) control->RefreshFromValue(false);
}

// ---- Access ----------------------------------------------------------------------------------------

ModuleServiceProvider* ModuleGUI::GetModuleServiceProvider() const {
    return panel ? panel->GetModuleServiceProvider() : nullptr;
}

// A null provider passes through the cast as null, so callers need one check for both cases.
RackSystem* ModuleGUI::GetRackSystem() const { return dynamic_cast<RackSystem*>(GetModuleServiceProvider()); }

juce::Component* ModuleGUI::FindLoadedChild(const std::string& name) const {
    auto it = loadedChildren.find(name);
    return it == loadedChildren.end() ? nullptr : it->second.get();
}

// ---- juce::Component -------------------------------------------------------------------------------

void ModuleGUI::paint(juce::Graphics& g) {
    if (!paintsOwnBackground) return;
    // paint is called by the framework, so an exception from drawing is reported here and goes no
    // further.
    try {
        if (backgroundImage.isValid())
            DrawScaledImage(g, backgroundImage, 0.0f, 0.0f, false);
        else
            g.fillAll(juce::Colour(kPlainBackground));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ModuleGUI::paint: %s\n", error.what());
    }
}

void ModuleGUI::mouseDown(const juce::MouseEvent& event) {
    try {
        HandleMouseDown(event);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ModuleGUI::mouseDown: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "ModuleGUI::mouseDown: unknown exception\n");
    }
}

void ModuleGUI::HandleMouseDown(const juce::MouseEvent& event) {
    // Closing the tray and taking the focus from text fields happen for a press anywhere on the
    // page, hence before the drag band check.
    CommandTray::DismissActive(this);
    juce::Component::unfocusAllComponents();
    const int y = event.getPosition().y;
    // Both ends count: with the default height of 27, a press at y = 27 is still in the band and
    // one at 28 is not.
    if (y < 0 || y > GetDragBandHeight()) return;
    // Comes before the CanMove check, so a panel that cannot be moved still shows its menu.
    if (event.mods.isRightButtonDown()) {
        ShowModuleMenu(event);
        return;
    }
    ModuleServiceProvider* provider = GetModuleServiceProvider();
    if (!panel || !panel->CanMove() || !provider || !provider->GetModuleMover()) return;
    Rack* rack = panel->GetRack();
    // The position before the drag, which the completion compares with the position after it.
    const int index = rack ? rack->IndexOfPanel(panel) : -1;
    Quorvelander::UndoRedoManager* undo = provider->GetUndoRedoManager();
    // The command is opened before the move starts, and the completion closes it by either
    // finalizing or cancelling. The undo manager is held by raw pointer there, so it must live
    // until the drag ends.
    if (undo) {
        std::string name = module ? Quorvelander::ModuleFactory::GetInstance().GetNiceNameForTypeName(module->GetTypeName())
                                  : std::string();
        undo->BeginFullPatchCommand("Move " + (name.empty() ? std::string("Unknown") : name));
    }
    // The completion may run after this page is gone (an undo or a load replaced the document):
    // it holds the rack it started in by a safe pointer and the frame only to compare addresses.
    juce::Component::SafePointer<juce::Component> safeRack(rack);
    ModuleGUIPanel* frame = panel;
    provider->GetModuleMover()->StartMoving({panel}, false, [undo, safeRack, frame, index](bool dropped) {
        if (!undo) return;
        auto* startRack = dynamic_cast<Rack*>(safeRack.getComponent());
        // Only a real change of place becomes an undo step. A panel taken from index 2 and dropped
        // at 2 again is cancelled, as is a drag without a drop or one whose start rack is gone;
        // dropped at index 4 it is finalized.
        if (dropped && startRack && startRack->IndexOfPanel(frame) != index)
            undo->FinalizeFullPatchCommand("", "");
        else
            undo->CancelFullPatchCommand();
    });
}

void ModuleGUI::mouseEnter(const juce::MouseEvent& event) {
    // The mouse enters the page rather than the frame around it, so the frame is told here, with
    // the position converted to its own coordinates.
    if (panel) panel->mouseEnter(event.getEventRelativeTo(panel));
}

void ModuleGUI::mouseExit(const juce::MouseEvent& event) {
    if (panel) panel->mouseExit(event.getEventRelativeTo(panel));
}

}  // namespace QuorvelanderGUI
