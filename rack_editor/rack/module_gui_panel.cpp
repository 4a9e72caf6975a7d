/*
 * Builds the rack frame of one module and keeps its voice pages working as one panel. The
 * constructor runs the creator for a voice, collects the page that AdoptPage stored, and adds it
 * as a child. From then on page 0 answers for the frame on background, tray and help, while
 * currentPage says which page is on screen. The jacks table borrows pointers to jacks that
 * SelectPage moves between pages, so a cable keeps its end when the voice changes. Rack, undo and
 * cable services come through serviceProvider, which may be null. Tray buttons send their ids to
 * page 0's HandleMenuOption.
 */
#include "rack_editor/rack/module_gui_panel.h"

#include <cstdio>
#include <exception>
#include <new>

#include "core/module.h"
#include "gui/kiv_menu_items.h"
#include "rack_editor/rack/effect_rack.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/command_tray.h"

namespace QuorvelanderGUI {

namespace {

// Menu and tray command ids of the module commands (the module menu uses the same).
enum ModuleCommand : int {
    // These numbers have to equal the kModuleMenu ids that ModuleGUI::HandleMenuOption switches
    // on. A tray button passes its id there unchanged, so a differing value would run another
    // command.
    kShowOnlineHelp = 1,
    kRemove = 2,
    kDuplicate = 3,
    kDuplicateWithInputs = 4,
};

// The jacks among a page's controls.
std::vector<ConnectionHandler::IOControl*> JacksOf(const ModuleGUI& page) {
    // A page's controls are plain components, and the cast picks out those that are also jacks.
    // The pointers are borrowed and keep the order of the page's controls.
    std::vector<ConnectionHandler::IOControl*> jacks;
    for (juce::Component* control : page.GetControls())
        if (auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(control)) jacks.push_back(jack);
    return jacks;
}

}  // namespace

ModuleGUIPanel::ModuleGUIPanel(ModuleServiceProvider* provider, Quorvelander::Module* voice0,
                               const Quorvelander::ModuleFactory::PanelCreator& creator)
    : module(voice0), serviceProvider(provider), commandTray(std::make_unique<CommandTray>(*this)) {
    // Without a module there are no voices, so the frame ends up with no pages; the other methods
    // test for that.
    const size_t voices = module ? module->GetVoiceCount() : 0;
    for (size_t i = 0; i < voices; ++i) {
        // Has to be set before the creator runs, because the creator asks GetVoiceBeingBuilt()
        // which voice its page is for.
        voiceBeingBuilt = module->GetVoice(i);
        builtPage.reset();
        // A panel class that fails to build costs its page (and the pages after it), not the editor.
        // Memory running out costs the whole frame: one without its page would show its module as
        // an empty place, and the racks' next building makes it whole.
        try {
            creator(this);
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so this handler has to stand before the
            // general one or it would be logged and swallowed there.
            throw;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ModuleGUIPanel: building the page of voice %zu of %s failed: %s\n", i,
                         module->GetTypeName().c_str(), error.what());
        } catch (...) {
            // Whatever a panel constructor passes on stops here, short of the host.
            std::fprintf(stderr, "ModuleGUIPanel: building the page of voice %zu of %s failed\n", i,
                         module->GetTypeName().c_str());
        }
        voiceBeingBuilt = nullptr;
        std::unique_ptr<ModuleGUI> page = std::move(builtPage);
        if (!page) {
            std::fprintf(stderr, "ModuleGUIPanel: the panel creator of %s made no page for voice %zu\n",
                         module->GetTypeName().c_str(), i);
            // Stopping here keeps page index and voice index equal. If voice 1 of 4 yields no
            // page, the frame has page 0 alone; skipping on would put voice 2 at index 1.
            break;
        }
        addChildComponent(page.get());
        // addChildComponent leaves visibility alone, so this line decides it: page 0 shows,
        // matching the initial currentPage of 0.
        page->setVisible(i == 0);
        if (serviceProvider) serviceProvider->RegisterControlTimer(page.get());
        // Taken before the move below, which empties the local pointer; the page object itself
        // stays where it is.
        ModuleGUI& added = *page;
        pages.push_back(std::move(page));
        // A later page brings jacks of its own. They are hidden and stay out of the table,
        // otherwise they would show beside page 0's once SelectPage moves those over.
        if (i > 0) {
            // The jacks of page 0 serve every page.
            for (ConnectionHandler::IOControl* jack : JacksOf(added))
                if (juce::Component* component = jack->GetComponent()) component->setVisible(false);
            continue;
        }
        if (!added.hasVoicePages) break;
        // Jacks without a name are left out, so looking up an empty name finds nothing. If two
        // jacks share a name, emplace keeps the first.
        for (ConnectionHandler::IOControl* jack : JacksOf(added))
            if (!jack->GetIOName().empty()) jacks.emplace(jack->GetIOName(), jack);
    }
    // The frame takes page 0's size. The size change calls resized(), which gives the other pages
    // the same size, so this has to come after the pages are stored.
    if (!pages.empty()) setSize(pages[0]->getWidth(), pages[0]->getHeight());
    // Registration comes last, so the provider receives a frame whose pages and size are settled.
    if (serviceProvider) serviceProvider->RegisterPanel(this, module);
}

ModuleGUIPanel::~ModuleGUIPanel() {
    // Unregistering comes first, while the pages and jacks the provider may have reached through
    // this frame still exist.
    if (serviceProvider) serviceProvider->UnregisterPanel(this, module);
    // Resetting one by one fixes the order from page 0 upwards, which clearing the vector alone
    // would not promise.
    for (auto& page : pages) page.reset();
    pages.clear();
    commandTray.reset();
    jacks.clear();
}

// Only stores the page; the constructor takes it once the creator returns. A second call for the
// same voice replaces, and so deletes, the first page.
void ModuleGUIPanel::AdoptPage(std::unique_ptr<ModuleGUI> page) { builtPage = std::move(page); }

// ---- Pages -------------------------------------------------------------------------------------------

void ModuleGUIPanel::FinishLoadingPages() {
    for (auto& page : pages) page->FinishLoading();
}

void ModuleGUIPanel::RefreshAllPages() {
    for (auto& page : pages) page->RefreshAutomatableControls();
}

// Hides the old page, then refreshes the new one before showing it, so that it doesn't appear with
// outdated values. OnPageShown runs while the jacks are still on the previous page.
void ModuleGUIPanel::SelectPage(size_t index) {
    if (index >= pages.size() || index == currentPage) return;
    if (ModuleGUI* shown = GetCurrentPage()) shown->setVisible(false);
    currentPage = index;
    ModuleGUI& page = *pages[index];
    page.RefreshAutomatableControls();
    page.setVisible(true);
    page.OnPageShown();
    // Adding a component to a new parent takes it off the old one and keeps its bounds. As the
    // pages share one size, a jack stays at the same spot on screen. Ownership does not change, so
    // a jack from page 0 remains tied to its owner while it sits on page 2.
    for (auto& entry : jacks)
        if (juce::Component* component = entry.second->GetComponent()) page.addAndMakeVisible(component);
}

ModuleGUI* ModuleGUIPanel::GetCurrentPage() const {
    if (pages.empty()) return nullptr;
    return currentPage < pages.size() ? pages[currentPage].get() : pages[0].get();
}

// ---- Rack ----------------------------------------------------------------------------------------------

Rack* ModuleGUIPanel::GetRack() const {
    // The cast gives null both for a missing provider and for one that is not a rack system, so
    // either case means no rack.
    auto* rackSystem = dynamic_cast<RackSystem*>(serviceProvider);
    return rackSystem ? rackSystem->FindRackOfPanel(this) : nullptr;
}

int ModuleGUIPanel::GetIndexInRack() const {
    Rack* rack = GetRack();
    return rack ? rack->IndexOfPanel(this) : -1;
}

void ModuleGUIPanel::SetPaintsOwnBackground(bool paints) {
    for (auto& page : pages) page->paintsOwnBackground = paints;
}

// SetPaintsOwnBackground writes the same value to the pages together, so page 0 can speak for
// them.
bool ModuleGUIPanel::PaintsOwnBackground() const { return pages.empty() || pages[0]->paintsOwnBackground; }

juce::Image ModuleGUIPanel::GetBackgroundImage() const {
    return pages.empty() ? juce::Image() : pages[0]->GetBackgroundImage();
}

Quorvelander::UndoRedoManager* ModuleGUIPanel::GetUndoRedoManager() const {
    return serviceProvider ? serviceProvider->GetUndoRedoManager() : nullptr;
}

// A cast across to another base: it works only if the provider's actual class also implements
// DocumentRacks, and gives null otherwise.
DocumentRacks* ModuleGUIPanel::GetPanelRacks() const { return dynamic_cast<DocumentRacks*>(serviceProvider); }

bool ModuleGUIPanel::HasParentRack() const {
    if (GetRack()) return true;
    EffectRack* effectRack = serviceProvider ? serviceProvider->GetEffectRack() : nullptr;
    // isParentOf looks through the whole parent chain, so the frame need not be a direct child of
    // the effect rack.
    return effectRack != nullptr && effectRack->isParentOf(this);
}

// ---- Jacks ---------------------------------------------------------------------------------------------

void ModuleGUIPanel::Add(ModuleGUI*, juce::Component* component) {
    // Other controls pass through untouched. The page argument is not used, since a jack is bound
    // to the frame and not to the page that adds it.
    auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(component);
    if (!jack) return;
    ConnectionHandler* handler = serviceProvider ? serviceProvider->GetConnectionHandler() : nullptr;
    if (handler)
        jack->SetConnectionHandler(handler);
    else
        std::fprintf(stderr,
                     "ModuleGUI::Add: adding I/O jacks to a module that is not in the rack. Can't initialize connection "
                     "handler.\n");
    // The jack gets voice 0 whatever voice its page shows, and gets it even when there was no
    // connection handler to give.
    jack->SetModule(module);
}

ConnectionHandler::IOControl* ModuleGUIPanel::FindJack(const std::string& name) const {
    auto it = jacks.find(name);
    return it == jacks.end() ? nullptr : it->second;
}

// Shared lookup behind the next and previous queries: jack name, to linked name in voice 0's map,
// to jack in the table. The caller name only serves the log line.
ConnectionHandler::IOControl* ModuleGUIPanel::LinkedJack(ConnectionHandler::IOControl* jack, bool next,
                                                         const char* caller) const {
    if (!jack) {
        std::fprintf(stderr, "%s called with a NULL io.\n", caller);
        return nullptr;
    }
    if (!module) return nullptr;
    const auto& links = next ? module->GetMultiChannelNext() : module->GetMultiChannelPrevious();
    auto linked = links.find(jack->GetIOName());
    // An unlinked jack leads to a lookup of the empty name, which the constructor never enters in
    // the table, so the result is null.
    return FindJack(linked == links.end() ? std::string() : linked->second);
}

ConnectionHandler::IOControl* ModuleGUIPanel::GetMultiChannelNext(ConnectionHandler::IOControl* jack) const {
    return LinkedJack(jack, true, "ModuleGUI::GetMultiChannelNext");
}

ConnectionHandler::IOControl* ModuleGUIPanel::GetMultiChannelPrevious(ConnectionHandler::IOControl* jack) const {
    return LinkedJack(jack, false, "ModuleGUI::GetMultiChannelPrevious");
}

// ---- Command tray ----------------------------------------------------------------------------------------

std::string ModuleGUIPanel::GetMenuArrowImageName(int colourFamily) {
    static const char* const kNames[] = {"menu-arrow-beige", "menu-arrow-blue", "menu-arrow-green",
                                         "menu-arrow-grey",  "menu-arrow-red",  "menu-arrow-teal"};
    // The family is an index into the names above, so their order matters: 0 gives beige, 5 gives
    // teal, and -1 or 6 gives an empty name.
    if (colourFamily < 0 || colourFamily >= int(std::size(kNames))) return {};
    return kNames[colourFamily];
}

void ModuleGUIPanel::SetupCommandTray() {
    if (pages.empty()) return;
    ModuleGUI* page0 = pages[0].get();
    // The toggle picture is set before the tray test, so a page without a tray gets it too, but no
    // buttons.
    commandTray->GetToggleButton().SetImageName(GetMenuArrowImageName(page0->GetColourFamily()));
    if (!page0->HasCommandTray()) return;
    commandTray->SetButtons(GetCommandTrayButtons());
}

std::vector<CommandTray::ButtonInfo> ModuleGUIPanel::GetCommandTrayButtons() {
    std::vector<CommandTray::ButtonInfo> buttons;
    if (pages.empty()) return buttons;
    ModuleGUI* page0 = pages[0].get();
    // The actions run later, from a click: they find the page again through the frame, which the
    // tray (a member) never outlives.
    auto command = [this](int id) {
        // Captures the id by value, since the surrounding call is long over when the button is
        // clicked.
        return [this, id](CommandTray&, juce::Rectangle<int>) {
            if (!pages.empty()) pages[0]->HandleMenuOption(id);
        };
    };
    // As the module menu offers them: room for one more module in the patch, and a place.
    auto hasSpace = [this] {
        // Runs when the button asks for it, not when the list is built, so the answer follows
        // later changes in the rack.
        Rack* rack = GetRack();
        const auto* racks = dynamic_cast<const RackSystem*>(GetModuleServiceProvider());
        if (!rack) return false;
        if (!racks) return rack->HasSpaceFor(this);
        return racks->PatchHasRoomForCopyOf(this) && racks->HasPlaceForCopyOf(this);
    };
    // The one permission covers removal as well, so a frame that may not be duplicated offers none
    // of these three buttons.
    if (canDuplicate) {
        buttons.push_back({"Remove", "menu-icon-remove", command(kRemove), nullptr, true, true});
        buttons.push_back({"Duplicate (with input connections)", "menu-icon-duplicate-with-inputs",
                           command(kDuplicateWithInputs), hasSpace, true, false});
        buttons.push_back({"Duplicate", "menu-icon-duplicate", command(kDuplicate), hasSpace, true, false});
    }
    if (!page0->GetSyncableInputs().empty()) {
        buttons.push_back({"Sync to Tempo", "menu-icon-sync",
                           [this](CommandTray& tray, juce::Rectangle<int> rectangle) {
                               if (pages.empty()) return;
                               // Built at the click, so it reflects which modulation inputs are
                               // free at that moment. The chosen id comes back through the same
                               // HandleMenuOption path as the module menu.
                               StyledPopupMenu menu = pages[0]->BuildSyncToTempoMenu();
                               pages[0]->ShowMenuAt(menu, &tray, rectangle.getCentreX(), rectangle.getCentreY());
                           },
                           nullptr, false, false});
    }
    // A page with a help page has the button; it works once there is a manual to open.
    if (!page0->GetOnlineHelpPage().empty()) {
        ModuleGUI* helpPage = page0;
        buttons.push_back({"Show Online Help", "menu-icon-help", command(kShowOnlineHelp),
                           [helpPage] { return !helpPage->GetOnlineHelpAddress().empty(); }, true, false});
    }
    return buttons;
}

// ---- juce::Component ---------------------------------------------------------------------------------------

void ModuleGUIPanel::resized() {
    for (auto& page : pages) page->setSize(getWidth(), getHeight());
}

void ModuleGUIPanel::mouseEnter(const juce::MouseEvent&) {
    if (!pages.empty() && pages[0]->HasCommandTray()) commandTray->GetToggleButton().FadeIn();
}

void ModuleGUIPanel::mouseExit(const juce::MouseEvent& event) {
    // The event may be relative to a child component, so the position is first converted to the
    // frame's coordinates.
    const juce::Point<int> position = event.getEventRelativeTo(this).getPosition();
    // Moving from the frame onto one of its children also counts as an exit. While the pointer is
    // still inside the frame, the button has to stay.
    if (getLocalBounds().contains(position)) return;
    commandTray->GetToggleButton().FadeOut();
}

void ModuleGUIPanel::moved() {
    // The destructor empties commandTray, hence the test here and in the two callbacks below.
    if (commandTray) commandTray->FollowPanel();
}

void ModuleGUIPanel::visibilityChanged() {
    if (commandTray) commandTray->FollowPanel();
}

void ModuleGUIPanel::parentHierarchyChanged() {
    if (commandTray) commandTray->FollowPanel();
}

bool ModuleGUIPanel::TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) {
    // GetPage(0) is null for a frame without pages, and the takeover is then reported as not done.
    ModuleGUI* page = GetPage(0);
    return page != nullptr && page->TakeOverControl(ownName, target, targetName);
}

}  // namespace QuorvelanderGUI
