// The base panel: the page of a module type that has no panel class of its own. It lays the page
// out from the type's panel definition (whose background picture has the same name), sets the
// type's manual page and answers its colour family; every control binds itself to the module by
// its link. One table names, for every such type, what its page shows; RegisterBasePanels gives
// each of these types a panel creator unless a panel class registered one first.
//
// Message thread only (pages).
#pragma once

#include <string>
#include <vector>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

/** What the base page of one module type shows. */
struct BasePanelSpec {
    /** The module type. */
    const char* typeName;
    /** The definition loaded onto the page (the effect build's variant is below). */
    const char* definition;
    /** The definition loaded instead on the effect build's rack system ("" when the same). */
    const char* effectDefinition;
    /** A second definition loaded into a content holder placed on the page ("" for none). */
    const char* holderDefinition;
    /** Where the content holder stands on the page. */
    int holderX, holderY;
    /** The manual page ("" for none). */
    const char* helpPage;
    /** ModuleGUI::ColourFamily. */
    int colourFamily;
    /** Panels played with the mouse all over have no drag band and no command tray. */
    bool playedSurface;
};

/** Every module type whose panel is the base page, in catalogue order. */
const std::vector<BasePanelSpec>& BasePanelSpecs();

/** The table's row of a type, or null. */
const BasePanelSpec* FindBasePanelSpec(const std::string& typeName);

/** The definition names a page of the type loads (the page's first), in the given build; empty
    for a type without a row. */
std::vector<std::string> BasePanelDefinitions(const std::string& typeName, bool effectTopology);

/** The base page of one voice, laid out from its type's row. */
class BasePanel : public ModuleGUI {
public:
    /** Builds the page of `module`'s voice in `panel` from the row. */
    BasePanel(ModuleGUIPanel* panel, Quorvelander::Module* module, const BasePanelSpec& spec);

    /** The row's colour family. */
    int GetColourFamily() override { return spec_.colourFamily; }
    /** 0 for played surfaces, else the default band. */
    int GetDragBandHeight() override;
    /** False for played surfaces. */
    bool HasCommandTray() override { return !spec_.playedSurface; }
    /** Placeholders are areas panel classes fill later; the base page leaves them empty. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override {}

private:
    const BasePanelSpec& spec_;
};

/** Registers the base page for every row whose type the factory knows and which has no panel
    creator yet (panel classes register theirs first); a later call registers only what is still
    free, so calling it again after more types were registered is harmless. Any thread. */
void RegisterBasePanels();

}  // namespace QuorvelanderGUI
