/*
 * Gives a module a page from its type name alone: the constructor asks the module factory for a
 * title, searches the definition folders for a file named after the type and loads the definition
 * if one is found. Painting then goes by whether there is a valid background picture, so a
 * definition without one still gets the plain page.
 */
#include "rack_editor/rack/default_module_page.h"

#include <memory>

#include "core/module.h"
#include "gui/kiv_juce_text.h"
#include "rack_editor/rack/module_gui_panel.h"

namespace QuorvelanderGUI {

namespace {

bool DefinitionInstalled(const std::string& name) {
    for (const std::string& folder : GUIDefinitionLoader::GetDefinitionFolders())
        if (!folder.empty() && juce::File(kiv::JuceText(folder))
                                   .getChildFile(kiv::JuceText(name + GUIDefinitionLoader::kFileExtension))
                                   .existsAsFile())
            return true;
    return false;
}

}  // namespace

DefaultModulePage::DefaultModulePage(ModuleGUIPanel* panel, Quorvelander::Module* voice, bool topRackType)
    : ModuleGUI(panel, voice) {
    const std::string& type = voice->GetTypeName();
    title = Quorvelander::ModuleFactory::GetInstance().GetNiceNameForTypeName(type);
    if (title.empty()) title = type;
    hasDefinition = DefinitionInstalled(type);
    if (hasDefinition) LoadGUIDefinition(type);
    // A size set before this point stays. Without one, a top-rack type gets 120 x 136 and any
    // other 120 x 343.
    if (getWidth() <= 0 || getHeight() <= 0) setSize(kDefaultWidth, topRackType ? kTopRackHeight : kFullRackHeight);
}

Quorvelander::ModuleFactory::PanelCreator DefaultModulePage::Creator(bool topRackType) {
    // The flag is captured by value, so the creator stays valid after this call returns.
    return [topRackType](ModuleGUIPanel* frame) {
        frame->AdoptPage(std::make_unique<DefaultModulePage>(frame, frame->GetVoiceBeingBuilt(), topRackType));
    };
}

void DefaultModulePage::paint(juce::Graphics& g) {
    if (GetBackgroundImage().isValid()) {
        ModuleGUI::paint(g);
        return;
    }
    // Without a picture the rack has nothing to draw for this page: it always draws itself.
    g.fillAll(juce::Colour(kPlainBackground));
    g.setColour(juce::Colour(0xffdfdfdf));
    g.setFont(13.0f);
    g.drawFittedText(kiv::JuceText(title), getLocalBounds().reduced(4).removeFromTop(GetDragBandHeight()),
                     juce::Justification::centred, 1);
}

}  // namespace QuorvelanderGUI
