// QuorvelanderGUI::DefaultModulePage: the page of a module whose type registered no panel of its
// own. It loads the panel definition named after the module type when one is installed, and
// otherwise stands as a plain grey page of a default size (small for top-rack types) with the
// module's display name, so that the module can still be seen, moved and removed.
//
// Message thread only.
#pragma once

#include "core/module_factory.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class DefaultModulePage : public ModuleGUI {
public:
    /** Width of a page without definition. */
    static constexpr int kDefaultWidth = 120;
    /** Height of a page without definition in the small top rack. */
    static constexpr int kTopRackHeight = 136;
    /** Height of a page without definition in a full rack. */
    static constexpr int kFullRackHeight = 343;

    /** The page of one voice; topRackType picks the small height. */
    DefaultModulePage(ModuleGUIPanel* panel, Quorvelander::Module* voice, bool topRackType);

    /** A panel creator making this page for every voice. */
    static Quorvelander::ModuleFactory::PanelCreator Creator(bool topRackType);

    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** The background picture, or (without one, also in a rack) the plain page with the module's name. */
    void paint(juce::Graphics& g) override;

private:
    bool hasDefinition = false;
    std::string title;
};

}  // namespace QuorvelanderGUI
