// The Spectrum Analyzer's panel: the spectrum display and its cursor readout inside the controls
// of the "spectrum-analyzer" definition. A 60 ms timer reads the module's settings, passes them to
// the display, fits the zoom buttons and scroll bars to the view on show and, while this page is
// the one its frame shows on screen, lets the display analyse and draw. While the display's picture
// stays the same (silence, a stopped capture) the look runs on the editor's frame clock instead
// (kiv::ui::RestingTimer) and the first change brings the 60 ms timer back.
//
// Message thread only. The settings are module floats read without a lock; the samples come
// through the capture ring's own reader calls.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

#include "modules/visualizers/spectrum_analyzer.h"
#include "rack_editor/panels/auto_connect_gui.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/analyzer_display.h"
#include "rack_editor/widgets/analyzer_readout.h"
#include "rack_editor/widgets/resting_timer.h"

namespace QuorvelanderGUI {

class MomentaryButton;
class ScrollBar;
class Text;

class SpectrumAnalyzerGUI : public AutoConnectToOutputModuleGUI<QuorvelanderModules::SpectrumAnalyzer> {
public:
    /// Period of the display timer.
    static constexpr int kDisplayMilliseconds = 60;

    /// Builds the page of `module`'s voice in `frame`.
    SpectrumAnalyzerGUI(ModuleGUIPanel* frame, Quorvelander::Module* module);
    ~SpectrumAnalyzerGUI() override;
    /// Grey.
    int GetColourFamily() override { return kGrey; }
    /// "screen": the display; "inCrosshairInfo": the readout; others are ignored.
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;

    /// One tick of the display timer (tests call it directly); true when the display moved.
    bool DisplayTick() { return LookAtDisplay() == kiv::ui::RestingTimer::Look::kMoved; }
    /// The beat of the display ticks.
    kiv::ui::RestingTimer& GetBeat() { return beat_; }
    /// The display.
    SpectrumAnalyzerComponent& GetDisplay() { return display_; }
    /// The readout.
    InfoDisplay& GetInfoDisplay() { return infoDisplay_; }
    /// The bin-width label's text ("" without the label).
    std::string GetBinWidthText() const;
    /// The text of the bin width the label shows: "Δf 10.76Hz".
    static std::string BinWidthText(double binWidth);
    /// A setting's index as the timer reads it: clamped to [0, max], halves rounded up.
    static int ReadIndex(float value, int max);

private:
    kiv::ui::RestingTimer::Look LookAtDisplay();
    void ShowForView(bool spectrumView, bool autoRange);

    std::array<int, 4> fftOrders_{11, 12, 13, 14};
    std::vector<DropDownMenu::Item> windowItems_, averageItems_, displayTypeItems_, fftSizeItems_,
        frequencyAxisItems_;
    std::vector<float> frequencyZoomDivisions_{1, 2, 5, 10};
    std::vector<float> levelZoomDivisions_{1, 2, 4};
    juce::ColourGradient colourMap_;
    juce::Colour gridColour_{0xff565656}, spectrumFrameColour_{0xff404040}, spectrogramFrameColour_{0xff626668},
        cursorColour_{0xffededed};
    MomentaryButton* plusVerticalZoomAmp_ = nullptr;
    MomentaryButton* plusHorizontalZoomFreq_ = nullptr;
    MomentaryButton* minusVerticalZoomAmp_ = nullptr;
    MomentaryButton* minusHorizontalZoomFreq_ = nullptr;
    MomentaryButton* plusHorizontalZoomAmp_ = nullptr;
    MomentaryButton* plusVerticalZoomFreq_ = nullptr;
    MomentaryButton* minusHorizontalZoomAmp_ = nullptr;
    MomentaryButton* minusVerticalZoomFreq_ = nullptr;
    Text* binWidthLabel_ = nullptr;
    ScrollBar* horizontalFreq_ = nullptr;
    ScrollBar* horizontalAmp_ = nullptr;
    ScrollBar* verticalFreq_ = nullptr;
    ScrollBar* verticalAmp_ = nullptr;
    QuorvelanderModules::SpectrumAnalyzer* module_ = nullptr;
    qc4::SampleRing<float> emptyRing_;
    SpectrumAnalyzerComponent display_;
    InfoDisplay infoDisplay_;
    kiv::ui::RestingTimer beat_{display_, kDisplayMilliseconds, [this] { return LookAtDisplay(); }};   // last: it goes first
};

/** Registers the panel for "SpectrumAnalyzer". */
void RegisterSpectrumAnalyzerPanel();

}  // namespace QuorvelanderGUI
