// The eight-segment envelope's panel: time, level and shape knobs for each segment, the mode,
// length and bit-depth drop-downs, and a picture of the envelope the knobs describe. The picture
// is redrawn whenever a knob or the mode or length changes; each segment's time and level knob
// resets to the previous segment's value, so a reset continues the shape.
//
// Message thread only.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/drop_down_menu.h"

class EightSegmentEnvDisplay;

namespace QuorvelanderGUI {

class Knob;

class EightSegmentEnvelopeModule : public ModuleGUI {
public:
    /** Segments of the envelope. */
    static constexpr int kSegmentCount = 8;

    /** Builds the page of `module`'s voice in `panel`. */
    EightSegmentEnvelopeModule(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Frees the picture when no placeholder placed it. */
    ~EightSegmentEnvelopeModule() override;

    /** Beige. */
    int GetColourFamily() override { return kBeige; }
    /** Redraws the picture and links the knob defaults (the values may have moved while hidden). */
    void OnPageShown() override;
    /** "display" places the envelope picture; other names are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;

    /** Draws the knobs' envelope with the current length and mode (nothing unless every control was found). */
    void UpdateDisplay();
    /** Makes each time and level knob after the first reset to the value of the one before it. */
    void LinkKnobDefaults();

    /** The envelope picture. */
    EightSegmentEnvDisplay& GetDisplay() { return *display_; }
    /** Time knob k (0-based), or null when the definition lacks it. */
    Knob* GetTimeKnob(int k) const { return knobs_[k]; }
    /** Level knob k (0-based), or null. */
    Knob* GetLevelKnob(int k) const { return knobs_[kSegmentCount + k]; }
    /** Shape knob k (0-based), or null. */
    Knob* GetShapeKnob(int k) const { return knobs_[2 * kSegmentCount + k]; }

private:
    bool HasAllControls() const;

    std::vector<DropDownMenu::Item> modeItems_;
    std::vector<DropDownMenu::Item> lengthItems_;
    std::vector<DropDownMenu::Item> bitsItems_;
    // Held here until the "display" placeholder hands it to the page.
    std::unique_ptr<EightSegmentEnvDisplay> ownedDisplay_;
    EightSegmentEnvDisplay* display_;
    DropDownMenu* mode_ = nullptr;
    DropDownMenu* length_ = nullptr;
    std::array<Knob*, 3 * kSegmentCount> knobs_{};
    bool allKnobs_ = false;
};

/** Registers the panel for "EightSegmentEnvelopeModule". */
void RegisterEightSegmentEnvelopePanel();

}  // namespace QuorvelanderGUI
