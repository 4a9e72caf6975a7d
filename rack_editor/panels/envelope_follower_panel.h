// The envelope follower's panel: attack and release in seconds and milliseconds, gain in
// decibels, and a level bar that shows the followed envelope where the definition places it.
//
// Message thread only.
#pragma once

#include <memory>

#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/cv_level_display.h"

namespace QuorvelanderGUI {

class EnvelopeFollowerGUI : public ModuleGUI {
public:
    /** The bar's colour. */
    static constexpr juce::uint32 kLevelColour = 0xFFE48219;

    /** Builds the page of `module`'s voice in `panel`. */
    EnvelopeFollowerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Frees the bar when no placeholder placed it. */
    ~EnvelopeFollowerGUI() override;
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
    /** "level" places the bar; other names are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;

    /** The level bar. */
    kiv::ui::CVLevelDisplay& GetLevelDisplay() { return *level_; }

private:
    // Held here until the "level" placeholder hands it to the page.
    std::unique_ptr<kiv::ui::CVLevelDisplay> ownedLevel_;
    kiv::ui::CVLevelDisplay* level_;
};

/** Registers the panel for "EnvelopeFollower". */
void RegisterEnvelopeFollowerPanel();

}  // namespace QuorvelanderGUI
