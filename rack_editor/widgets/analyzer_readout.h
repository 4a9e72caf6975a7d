// The spectrum display's mouse cursor record, the note name of its frequency, and InfoDisplay,
// the small strip that shows frequency, note and level under the cursor. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvelanderGUI {

/// Where the crosshair stands and what it reads; owned by the spectrum display.
struct SpectrumCursor {
    /// Display type it serves (0 spectrogram, 1 2D, 2 3D).
    int mode = 1;
    /// Top margin of the plot.
    int top = 12;
    /// Component height.
    int height = 0;
    /// The spectrum plot in component pixels.
    int plotWidth = 0, plotHeight = 0;
    /// Crosshair arm length.
    int armLength = 10;
    /// x of the plot origin in the spectrum views and in the spectrogram.
    int spectrumLeftMargin = 22, spectrogramLeftMargin = 24;
    /// Crosshair centre relative to the plot origin.
    float markerY = 0.0f, markerX = 0.0f;
    /// Last mouse position relative to the plot origin.
    int mouseX = 0, mouseY = 0;
    /// Hz under the cursor.
    float frequency = 0.0f;
    /// dB under the cursor.
    float level = -300.0f;
    /// True in the spectrogram.
    bool spectrogram = false;
    /// The readout is shown only while true.
    bool active = false;
    /// The peak curve is shown and may be picked.
    bool usePeak = false;
    /// Marker pictures of the spectrum views and of the spectrogram.
    juce::Image spectrumMarker, spectrogramMarker;
    /// Crosshair colour.
    juce::Colour colour{0xffededed};

    /// The readout is to be shown.
    bool IsActive() const { return active; }
    /// dB under the cursor.
    float GetLevel() const { return level; }
    /// Hz under the cursor.
    float GetFrequency() const { return frequency; }
};

/// Note name and octave of the cursor's frequency (261.6 Hz is C4): "A4" for 440 Hz.
juce::String FormatNoteName(const SpectrumCursor& cursor);
/// The same for a frequency in Hz.
juce::String FormatNoteNameOfFrequency(float frequency);

/// The readout strip: frequency, note and level, each in a field of its own.
class InfoDisplay : public juce::Component {
public:
    /// Empty texts, mode 1; lets mouse clicks through.
    InfoDisplay();
    ~InfoDisplay() override;
    /// 0 hides the readout, 1 shows it.
    void SetMode(int mode) { mode_ = mode; }
    /// The shown mode.
    int GetMode() const { return mode_; }
    /// Fills the three texts ("-12.3 dB", the note, "1234 Hz").
    void SetReadout(float level, const juce::String& noteName, float frequency);
    /// "-12.3 dB".
    const juce::String& GetLevelText() const { return levelText_; }
    /// "A4".
    const juce::String& GetNoteText() const { return noteText_; }
    /// "1234 Hz".
    const juce::String& GetFrequencyText() const { return frequencyText_; }
    /// Three fields with separators; nothing in mode 0.
    void paint(juce::Graphics& g) override;

private:
    juce::String levelText_, noteText_, frequencyText_;
    int mode_ = 1;
};

/// A float as general text with six significant digits, whatever locale a script has set.
juce::String GeneralNumberText(double value);

}  // namespace QuorvelanderGUI
