// The Output module's panel: four channel strips, the master gain, the limiter switch and, on the
// effect build, the dry/wet controls, laid out from the type's definition; the master gain knob's
// menu offers "Normalize", which moves the master gain into the cabled channels' gains and sets
// the master back to unity, so what is heard stays the same.
//
// Message thread only.
#pragma once

#include <array>

#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderGUI {

class Knob;

class StereoAudioOutWithMixerGUI : public ModuleGUI {
public:
    /** Number of channel strips. */
    static constexpr int kChannelCount = 4;
    /** The master value that means unity gain (0 dB). */
    static constexpr double kUnityGain = 5.0;
    /** The menu item's text. */
    static constexpr const char* kNormalizeText = "Normalize";

    /** Builds the page of `module`'s voice in `panel`. */
    StereoAudioOutWithMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);

    /** Grey. */
    int GetColourFamily() override { return kGrey; }

    /** Moves the master gain into the cabled channels and sets the master to unity. */
    void Normalize();
    /** True when normalizing pushes no cabled channel past its knob's maximum. */
    bool CanNormalize() const;
    /** Whether channel c (0-based) has a cable into its audio input. */
    bool IsChannelCabled(int c) const;

    /** Channel c's gain knob (0-based), or null when not found. */
    Knob* GetChannelKnob(int c) const { return channelKnobs_[c]; }
    /** The master gain knob, or null when not found. */
    Knob* GetMasterKnob() const { return masterKnob_; }

private:
    std::array<Knob*, kChannelCount> channelKnobs_{};
    Knob* masterKnob_ = nullptr;
    bool isOutputModule_ = false;
};

/** Registers the panel for "StereoAudioOut". */
void RegisterOutputPanel();

}  // namespace QuorvelanderGUI
