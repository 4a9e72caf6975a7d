// QuorvelanderGUI::ModuleGUIPanel: the rack frame of one module. It holds one panel page per voice
// of the module with exactly one page visible, the table of the module's jacks by I/O name through
// which cables find their ends (the jacks of page 0 serve every page and move with the visible
// one), the module's command tray and the permissions to move and duplicate the module. It is also
// the document's view of the panel (DocumentPanel).
//
// Pages come from the module type's registered panel creator, called once per voice while the
// frame is built: the creator makes the page of GetVoiceBeingBuilt() and hands it to AdoptPage
// (CreatorOf<Page>() writes such a creator for a page class built from (frame, voice)).
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/document_racks.h"
#include "core/module_factory.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/widgets/command_tray.h"

namespace Quorvelander {
class Module;
class UndoRedoManager;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class ModuleGUI;
class ModuleServiceProvider;
class Rack;
class RackSystem;

class ModuleGUIPanel : public juce::Component, public DocumentPanel {
public:
    /** A frame for a module (voice 0) in a service provider (the rack system, may be null), with
        one page per voice made by the creator. */
    ModuleGUIPanel(ModuleServiceProvider* serviceProvider, Quorvelander::Module* module,
                   const Quorvelander::ModuleFactory::PanelCreator& creator);
    /** Unregisters from the provider, deletes the pages (page 0 first), then the tray. */
    ~ModuleGUIPanel() override;

    /** A creator for a page class constructed from (frame, voice). */
    template <class Page>
    static Quorvelander::ModuleFactory::PanelCreator CreatorOf() {
        return [](ModuleGUIPanel* frame) { frame->AdoptPage(std::make_unique<Page>(frame, frame->GetVoiceBeingBuilt())); };
    }
    /** While the creator runs: the voice whose page it is to make (null otherwise). */
    Quorvelander::Module* GetVoiceBeingBuilt() const { return voiceBeingBuilt; }
    /** Takes the page the creator made for GetVoiceBeingBuilt(). */
    void AdoptPage(std::unique_ptr<ModuleGUI> page);

    // ---- Pages ----------------------------------------------------------------------------------

    /** FinishLoading on every page, in order (right after construction). */
    void FinishLoadingPages();
    /** Every page shows its module values again. */
    void RefreshAllPages() override;
    /** Shows page `index` (nothing when out of range or already shown); the jacks move onto it. */
    void SelectPage(size_t index);
    /** The visible page (page 0 when the stored index is out of range); null without pages. */
    ModuleGUI* GetCurrentPage() const;
    /** Index of the visible page. */
    size_t GetCurrentPageIndex() const { return currentPage; }
    /** Number of pages. */
    size_t GetPageCount() const { return pages.size(); }
    /** Page i, or null out of range. */
    ModuleGUI* GetPage(size_t index) const { return index < pages.size() ? pages[index].get() : nullptr; }

    // ---- Rack -------------------------------------------------------------------------------------

    /** The rack that holds the frame, or null. */
    Rack* GetRack() const;
    /** The frame's index in its rack, -1 without one. */
    int GetIndexInRack() const;
    /** Sets paintsOwnBackground on every page. */
    void SetPaintsOwnBackground(bool paints);
    /** Page 0's paintsOwnBackground (true without pages). */
    bool PaintsOwnBackground() const;
    /** Page 0's background picture (invalid without pages). */
    juce::Image GetBackgroundImage() const;
    /** The provider's undo manager, or null. */
    Quorvelander::UndoRedoManager* GetUndoRedoManager() const;
    /** The service provider (the rack system), may be null. */
    ModuleServiceProvider* GetModuleServiceProvider() const { return serviceProvider; }
    /** The module (voice 0). */
    Quorvelander::Module* GetModule() const { return module; }
    /** Whether the module may be duplicated and removed. */
    bool CanDuplicate() const { return canDuplicate; }
    /** Whether the frame may be dragged. */
    bool CanMove() const { return canMove; }
    /** Sets the duplicate-and-remove permission. */
    void SetCanDuplicate(bool allowed) { canDuplicate = allowed; }
    /** Sets the move permission. */
    void SetCanMove(bool allowed) { canMove = allowed; }

    // ---- Jacks ------------------------------------------------------------------------------------

    /** A page adds a component: a jack gets the connection handler and the frame's module. */
    void Add(ModuleGUI* page, juce::Component* component);
    /** The jack of an I/O name, or null. */
    ConnectionHandler::IOControl* FindJack(const std::string& name) const;
    /** The jack of the next channel of a multi-channel group, or null. */
    ConnectionHandler::IOControl* GetMultiChannelNext(ConnectionHandler::IOControl* jack) const;
    /** The jack of the previous channel of a multi-channel group, or null. */
    ConnectionHandler::IOControl* GetMultiChannelPrevious(ConnectionHandler::IOControl* jack) const;
    /** The jacks by I/O name (page 0's). */
    const std::unordered_map<std::string, ConnectionHandler::IOControl*>& GetJacks() const { return jacks; }

    // ---- Command tray -----------------------------------------------------------------------------

    /** Fills the command tray from the permissions and page 0 (each time the frame is placed). */
    void SetupCommandTray();
    /** The module commands the tray offers now: remove and duplicates when the module may be
        duplicated, sync when page 0 has syncable inputs, help when it has a manual page. */
    std::vector<CommandTray::ButtonInfo> GetCommandTrayButtons();
    /** The module's command tray. */
    CommandTray& GetCommandTray() { return *commandTray; }
    /** The picture base name of the tray's toggle button for a colour family ("" for none). */
    static std::string GetMenuArrowImageName(int colourFamily);

    // ---- DocumentPanel ----------------------------------------------------------------------------

    Quorvelander::Module* GetPanelModule() const override { return module; }
    DocumentRacks* GetPanelRacks() const override;
    int GetPanelWidth() const override { return getWidth(); }
    int GetPanelHeight() const override { return getHeight(); }
    void Repaint() override { repaint(); }
    bool HasParentRack() const override;
    /** Asks the first page to take the control over. */
    bool TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) override;

    // ---- juce::Component --------------------------------------------------------------------------

    void resized() override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    /** The tray and its button, living above the racks, follow the frame. */
    void moved() override;
    /** See moved. */
    void visibilityChanged() override;
    /** See moved. */
    void parentHierarchyChanged() override;

private:
    // The jack a linked I/O name maps to, through one of voice 0's multi-channel maps.
    ConnectionHandler::IOControl* LinkedJack(ConnectionHandler::IOControl* jack, bool next, const char* caller) const;

    Quorvelander::Module* module;
    ModuleServiceProvider* serviceProvider;
    bool canDuplicate = true;
    bool canMove = true;
    std::vector<std::unique_ptr<ModuleGUI>> pages;
    size_t currentPage = 0;
    std::unordered_map<std::string, ConnectionHandler::IOControl*> jacks;
    std::unique_ptr<CommandTray> commandTray;
    Quorvelander::Module* voiceBeingBuilt = nullptr;
    std::unique_ptr<ModuleGUI> builtPage;
};

}  // namespace QuorvelanderGUI
