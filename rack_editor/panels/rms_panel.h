// The RMS meter's panel: the level as a bar, as a needle in decibels over a dial, as a decibel
// readout and as a scrolling history of the last 60 timer ticks.
//
// Message thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/formatter_holder.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/cv_level_display.h"
#include "rack_editor/widgets/needle.h"

namespace QuorvelanderGUI {

class RMSGUI;

/// Whole decibels of a level relative to 2.5 V, "—" below -99 dB.
class DecibelsLinFormatter : public VoltFormatter {
public:
    /** The readout text of a level in volts. */
    std::string Format(double value, double position = 0.0) const override;
    /** 7 characters. */
    float GetMaxCharWidthHint() const override { return 7.0f; }
};

/// The history graph: the last 60 levels, oldest at the left.
class RmsRolling : public juce::Component {
public:
    static constexpr size_t kLength = 60;
    /** Appends one level, dropping the oldest, and repaints. */
    void Push(float level);
    /** The levels, oldest first. */
    std::array<float, kLength> Oldest() const;
    /** Area under the line, then the line. */
    void paint(juce::Graphics& g) override;

private:
    std::array<float, kLength> history_{};
    size_t write_ = 0;
};

class RMSGUI : private FormatterHolder<DecibelsLinFormatter>, public ModuleGUI {
public:
    /** The needle's range in decibels. */
    static constexpr float kNeedleMinDb = -36.0f;
    static constexpr float kNeedleMaxDb = 12.0f;
    /** Colour of the level bar and of the graph's line. */
    static constexpr juce::uint32 kLevelColour = 0xFFE48219;

    /** Builds the page of `module`'s voice in `panel`. */
    RMSGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Frees the displays no placeholder placed. */
    ~RMSGUI() override;
    /** Beige. */
    int GetColourFamily() override { return kBeige; }
    /** "level", "dbMeterBackground", "dbMeter" and "dbRolling" place the displays. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Moves the needle and the history to the present level. */
    void OnTick() override;

    /** The displays, for tests. */
    kiv::ui::Needle& GetNeedle() { return *needle_; }
    RmsRolling& GetRolling() { return *rolling_; }
    kiv::ui::CVLevelDisplay& GetLevelDisplay() { return *level_; }
    const DecibelsLinFormatter& GetDecibelsFormatter() const { return Held(); }

private:
    // Held here until their placeholders hand them to the page.
    std::unique_ptr<kiv::ui::CVLevelDisplay> ownedLevel_;
    std::unique_ptr<juce::ImageComponent> ownedDial_;
    std::unique_ptr<kiv::ui::Needle> ownedNeedle_;
    std::unique_ptr<RmsRolling> ownedRolling_;
    kiv::ui::CVLevelDisplay* level_;
    juce::ImageComponent* dial_;
    kiv::ui::Needle* needle_;
    RmsRolling* rolling_;
    const float* value_ = nullptr;
};

/** Registers the panel for "RMS". */
void RegisterRMSPanel();

}  // namespace QuorvelanderGUI
