// QuorvelanderGUI::ModuleGUI: one page of a module panel, the base of every module's panel class.
// A page shows one voice of its module, laid out from a panel definition (with an optional
// background picture of the same name), and is ticked by the rack system through its frame's
// registration. It keeps the registries that the rack needs of its controls (timed, automatable,
// linked, owned), wires host automation, finds the controls that a linked change moves, and owns
// the drag band that starts moving the module.
//
// Message thread only. The page holds one reference on its module for its whole life.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document_racks.h"
#include "rack_editor/rack/linked_changes.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/gui_definition_loader.h"

namespace Quorvelander {
class Module;
}

namespace QuorvelanderGUI {

class AutomatableControl;
class ModuleGUIPanel;
class ModuleServiceProvider;
class RackSystem;
class SketchControlPlaceholder;
class StyledPopupMenu;

class ModuleGUI : public juce::Component,
                  public GUIDefinitionLoader,
                  public ControlTimer,
                  public MMPCSource {
public:
    /** Colour families of panels (the command tray's arrow picture follows them). */
    enum ColourFamily : int { kBeige = 0, kBlue = 1, kGreen = 2, kGrey = 3, kRed = 4, kTeal = 5 };

    /** Default height of the band at the top of a page that starts moving the module. */
    static constexpr int kDefaultDragBandHeight = 27;
    /** Fill of a page without background picture. */
    static constexpr juce::uint32 kPlainBackground = 0xff707070;
    /** Base address of the product manual's module pages: none yet, so every help entry and
        button stands disabled rather than opening an address that does not resolve. */
    static constexpr const char* kOnlineHelpBase = "";
    /** Menu id of the first syncable input's first tempo ratio. */
    static constexpr int kFirstSyncMenuId = 256;
    /** Tempo ratios per syncable input. */
    static constexpr int kSyncRatioCount = 18;

    /** A CV input offered in "Sync to Tempo". */
    struct SyncableInput {
        /** The module's CV input. */
        std::string inputName;
        /** Shown in menus and undo names. */
        std::string label;
        /** Non-zero: the ratios are negated for this input. */
        int inverted = 0;
        /** First of the 18 menu ids the input owns. */
        int firstMenuId = 0;
    };

    /** A page of frame `panel` for one voice of a module (takes a reference on the module). */
    ModuleGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Releases the module, deletes the owned controls and content holders. */
    ~ModuleGUI() override;

    // ---- Hooks of panel classes ----------------------------------------------------------------

    /** Runs first in every tick. */
    virtual void OnTick() {}
    /** Height of the drag band (a press at y <= it moves the module). */
    virtual int GetDragBandHeight() { return kDefaultDragBandHeight; }
    /** Whether the frame shows a command tray for this panel. */
    virtual bool HasCommandTray() { return true; }
    /** Joins a control of another module's frame to this page's ownName (see DocumentPanel); false: none. */
    virtual bool TakeOverControl(const std::string& ownName, DocumentPanel* target, const std::string& targetName) {
        (void)ownName;
        (void)target;
        (void)targetName;
        return false;
    }
    /** Runs when the frame shows this page. */
    virtual void OnPageShown() {}
    /** The panel's colour family. */
    virtual int GetColourFamily() = 0;
    /** Lets a panel sync an input itself; false leaves it to the standard sync. */
    virtual bool HandleSyncToTempo(int ratioIndex, const SyncableInput& input, bool inverted);
    /** Places a definition-made control on the page (or the content holder) and binds it. */
    void AddLoadedChild(SketchControl* control, int x, int y, int w, int h) override;
    /** Fills a "placeholder" entry's area; the default reports it unhandled. */
    virtual void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h);
    /** The page's per-tick work: OnTick, the timed controls, automation. */
    void Tick() override;
    /** True while Alt is held. */
    bool IsLinkedChangeRequested() override;
    /** The same control (by linked-change id) on the same voice page of every other frame of the
        same module type and page count in the same rack. */
    std::vector<MMPCControl*> GetLinkedControls(MMPCControl* control) override;

    // ---- Building ---------------------------------------------------------------------------------

    /** Loads a definition and its background picture; inHolder loads into a new content holder
        (fetched with FindLoadedChild) instead of the page. */
    void LoadGUIDefinition(const std::string& name, bool inHolder = false);
    /** Adds a component to the page (or the content holder while one loads). */
    void AddControl(juce::Component* component, bool makeVisible, bool owned);
    /** The content holder loaded under a definition name, or null. */
    juce::Component* FindLoadedChild(const std::string& name) const;
    /** Sets the manual page ("" for none). */
    void SetOnlineHelpPage(const std::string& page);
    /** Offers an input in "Sync to Tempo" (module_menu.cpp). */
    void AddSyncableInput(const std::string& name, const std::string& label, bool inverted);
    /** Once per page after the frame made all pages: fits bounds, collects linked, automatable and
        grouped controls. */
    void FinishLoading();
    /** Every automatable control shows its value again (silently). */
    void RefreshAutomatableControls();
    /** Links the module's automatable controls to host automation (from the first tick). */
    void SetupAutomation();

    // ---- Module menu (module_menu.cpp) ---------------------------------------------------------------

    /** Builds and shows the module menu at the event. */
    void ShowModuleMenu(const juce::MouseEvent& event);
    /** The module menu as ShowModuleMenu shows it (finished when shown). */
    StyledPopupMenu BuildModuleMenu();
    /** The "Sync to Tempo" menu (not finished). */
    StyledPopupMenu BuildSyncToTempoMenu();
    /** Shows a menu at (x, y) of a component; the result goes to HandleMenuOption. */
    void ShowMenuAt(StyledPopupMenu& menu, juce::Component* component, int x, int y);
    /** Carries out a menu or tray command (1 help, 2 remove, 3 duplicate, 4 duplicate with inputs,
        256 and up tempo sync). */
    void HandleMenuOption(int result);
    /** Carries out a tempo-ratio choice; false when the id is not one of this page's. */
    bool HandleSyncMenuOption(int result);

    // ---- Access ---------------------------------------------------------------------------------

    /** The voice this page shows. */
    Quorvelander::Module* GetModule() const { return module; }
    /** The frame. */
    ModuleGUIPanel* GetPanel() const { return panel; }
    /** The frame's service provider (may be null). */
    ModuleServiceProvider* GetModuleServiceProvider() const;
    /** The service provider as a rack system, or null. */
    RackSystem* GetRackSystem() const;
    /** The background picture (invalid when none). */
    const juce::Image& GetBackgroundImage() const { return backgroundImage; }
    /** The manual address ("" when the module has none). */
    const std::string& GetOnlineHelpAddress() const { return onlineHelpAddress; }
    /** The page's name in the manual (empty for none), whether or not there is a manual to open. */
    const std::string& GetOnlineHelpPage() const { return onlineHelpPage; }
    /** The "Sync to Tempo" inputs. */
    const std::vector<SyncableInput>& GetSyncableInputs() const { return syncableInputs; }
    /** Every component added through AddControl, in order. */
    const std::vector<juce::Component*>& GetControls() const { return controls; }
    /** The controls ticked with the page. */
    const std::unordered_set<ControlTimer*>& GetTimedControls() const { return timedControls; }
    /** Every automatable control (after FinishLoading). */
    const std::vector<AutomatableControl*>& GetAutomatableControls() const { return automatableControls; }
    /** The controls host automation refreshes. */
    const std::vector<AutomatableControl*>& GetAutomatedControls() const { return automatedControls; }
    /** The control under a linked-change id, or null. */
    MMPCControl* FindLinkedChangeControl(const std::string& id) const;
    /** True until the first tick set up automation (only when the module lists automatable names). */
    bool IsAutomationPending() const { return automationPending; }

    // ---- juce::Component ---------------------------------------------------------------------------

    void paint(juce::Graphics& g) override;
    /** Keys reach only the page's fields in view (PanelFocusTraverser). */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    /** Cleared for pages whose frame stands in a rack: the rack system paints the background. */
    bool paintsOwnBackground = true;
    /** Cleared by panel classes whose frame must have a single page and no jacks by name. */
    bool hasVoicePages = true;

protected:
    /** Sets the background picture (panels that draw their own). */
    void SetBackgroundImage(const juce::Image& image) { backgroundImage = image; }

private:
    // The mouse-down work; may throw (mouseDown catches).
    void HandleMouseDown(const juce::MouseEvent& event);

    juce::Image backgroundImage;
    Quorvelander::Module* module;
    ModuleGUIPanel* panel;
    std::vector<AutomatableControl*> automatedControls;
    std::vector<AutomatableControl*> automatableControls;
    std::unordered_set<ControlTimer*> timedControls;
    std::vector<std::unique_ptr<juce::Component>> ownedControls;
    std::vector<juce::Component*> controls;
    std::unordered_map<std::string, MMPCControl*> controlsByLinkedChangeId;
    std::unordered_map<MMPCControl*, std::string> linkedChangeIdByControl;
    std::map<std::string, std::unique_ptr<juce::Component>> loadedChildren;
    juce::Component* contentHolder = nullptr;
    std::string onlineHelpAddress;
    std::string onlineHelpPage;
    bool automationPending = false;
    std::vector<SyncableInput> syncableInputs;
};

}  // namespace QuorvelanderGUI
