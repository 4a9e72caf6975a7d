// The Pitch Detector's panel: the detected note and its frequency in two text displays, a tuning
// needle showing the distance to the nearest semitone, and a dark overlay that fades in over the
// meter while nothing is detected and vanishes at once when detection resumes.
//
// Message thread only; the pitch and gate are module floats read on the control timer.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/needle.h"

namespace QuorvelanderGUI {

/** A pitch (volts, 0 V = middle C) as its frequency, four significant digits, no unit. */
class HertzFormatterCustom : public VoltFormatter {
public:
    /** "440.0", "55.00", "1000". */
    std::string Format(double value, double position = 0.0) const override;
    /** 9. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

class PitchDetectorGUI : private PanelOwned<HertzFormatterCustom>, public ModuleGUI {
public:
    /** The overlay's colour and how much of it a tick adds while nothing is detected. */
    static constexpr juce::uint32 kOverlayColour = 0xc81f1f1f;
    static constexpr float kOverlayStep = 1.0f / 60.0f;

    /** Builds the page of `module`'s voice in `panel`. */
    PitchDetectorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~PitchDetectorGUI() override;
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
    /** "pitchMeter": the needle at the placeholder, the overlay above it; others are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Needle and overlay from the module's pitch and gate. */
    void OnTick() override;

    /** The needle (placed or not). */
    kiv::ui::Needle& GetNeedle() { return *needle_; }
    /** The overlay label. */
    juce::Label& GetOverlay() { return *overlay_; }
    /** The overlay's opacity, 0 to 1. */
    float GetOverlayOpacity() const { return opacity_; }
    /** The frequency formatter of the hertz display. */
    const HertzFormatterCustom& GetHertzFormatter() const { return Owned(); }

private:
    std::unique_ptr<kiv::ui::Needle> ownedNeedle_;
    std::unique_ptr<juce::Label> ownedOverlay_;
    kiv::ui::Needle* needle_;
    juce::Label* overlay_;
    const float* pitch_ = nullptr;
    const float* gate_ = nullptr;
    float opacity_ = 0.0f;
};

/** Registers the panel for "PitchDetector". */
void RegisterPitchDetectorPanel();

}  // namespace QuorvelanderGUI
