// The Rez oscillator's panel: tuning bubbles of the three frequency knobs together and a picture
// of the current waveforms, drawn from a private copy of the oscillator run two octaves down
// (two periods of the phase-distortion wave and the rez wave over it) and captured by a scope
// engine of the panel's own for a scope screen, redrawn only when the distortion, rez frequency or
// rez FM knob moves.
//
// The page's own 30 ms timer runs only while the page can be seen and until the rack's tick
// (which brings every page up to date at the same pace) reaches it: the other voices' pages, a
// page the rack ticks and a closed editor wake nobody.
//
// Message thread only: the preview never touches the module's DSP state, it reads three values.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "quillcore4/generators/qc4_rez_oscillator.h"
#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"
#include "rack_editor/panels/tuning_knobs.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/hidden_watch.h"
#include "rack_editor/widgets/oscilloscope_gui.h"

namespace QuorvelanderGUI {

class RezOscillator : public ModuleGUI, private juce::Timer {
public:
    /** Builds the page of `module`'s voice in `panel`. */
    RezOscillator(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~RezOscillator() override;
    /** Green. */
    int GetColourFamily() override { return kGreen; }
    /** Places the preview at the "screen" placeholder; others are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Brings the preview up to date. */
    void Tick() override;

    /** Renders the preview again when a value it shows changed (or a redraw is pending). */
    void UpdatePreview();
    /** Seconds the preview shows: two periods of its frequency (0.030578 s at -2 V). */
    double PreviewTimeBase() const;
    /** The preview's own oscillator (for tests). */
    const qc4::RezOscillator& GetPreview() const { return preview_; }
    /** The scope screen, or null when the definition has no "screen" placeholder. */
    const kiv::OscilloscopeGUI* GetDisplay() const { return display_; }
    /** The scope engine the preview is captured by. */
    const std::shared_ptr<kiv::OscilloscopeDSP>& GetEngine() const { return engine_; }
    /** How many times the preview was rendered (for tests). */
    int GetRenderCount() const { return renders_; }
    /** How many times the page's own timer called so far (for tests). */
    int GetTimerCallCount() const { return timerCalls_; }

    /** The preview's pitch: 65.4 Hz, two octaves below middle C. */
    static constexpr float kPreviewPitch = -2.0f;
    /** The preview's sampling rate. */
    static constexpr float kPreviewRate = 44100.0f;

private:
    void timerCallback() override {
        ++timerCalls_;
        UpdatePreview();
    }
    // Runs the own timer while the page is shown; a page shown again catches up at once.
    void UpdateTimer();
    // The value the module's DSP reads on an input now.
    float ModuleValue(const char* name) const;

    TuningKnobs tuning_;
    qc4::RezOscillator preview_{kPreviewRate};
    bool redraw_ = true;
    kiv::OscilloscopeGUI* display_ = nullptr;   // owned by the page once placed
    std::unique_ptr<kiv::OscilloscopeGUI> ownedDisplay_;
    std::shared_ptr<kiv::OscilloscopeDSP> engine_;
    int renders_ = 0;
    int timerCalls_ = 0;
    kiv::ui::HiddenWatch hiddenWatch_{*this, kiv::ui::HiddenWatch::Own::kCounts, [this] { UpdateTimer(); }};
};

/** Registers the panel for "RezOscillator". */
void RegisterRezOscillatorPanel();

}  // namespace QuorvelanderGUI
