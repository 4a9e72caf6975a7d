// SpectrumAnalyzerComponent: the spectrum analyser's display. On each refresh it takes the newest
// samples from the capture ring and has its analysis (qc4::FrequencyAnalysis: transform, column
// map, averaging, decay, peak hold) turn them into levels at screen positions; it applies the
// automatic level range and renders one of three pictures into images: the 2D spectrum curve
// (drawn when next painted), the 3D picture in which older spectra drift up and fade, or the
// scrolling spectrogram. paint only draws those images with their frame, grid, labels and the
// mouse cursor's crosshair.
//
// Message thread only. The capture ring is read through its own reader calls (see SampleRing);
// the component never blocks the audio thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include "quillcore4/visualizers/qc4_sample_ring.h"
#include "quillcore4/visualizers/qc4_fft_frame_reader.h"
#include "quillcore4/visualizers/qc4_frequency_analysis.h"
#include "rack_editor/widgets/bounded_history.h"
#include "rack_editor/widgets/analyzer_readout.h"

namespace QuorvelanderGUI {

class SpectrumAnalyzerComponent : public juce::Component {
public:
    /// Display types.
    enum DisplayType : int { kSpectrogram = 0, kTwoD = 1, kThreeD = 2 };
    /// Frequency axes.
    enum AxisType : int {
        kLogarithmic = qc4::FrequencyAnalysis::kLogarithmic,
        kLinear = qc4::FrequencyAnalysis::kLinear,
        kNotes = qc4::FrequencyAnalysis::kNotes
    };
    /// Graph styles of the 2D view.
    enum GraphType : int { kLine = 0, kBars = 1, kFilled = 2 };
    /// One-shot capture states.
    enum CaptureState : int { kRunning = 0, kArmed = 1, kWaiting = 2, kHeld = 3 };

    /// Level of silence and of empty peaks, dB.
    static constexpr float kFloor = qc4::FrequencyAnalysis::kFloor;
    /// y of a point that must not show (below any plot).
    static constexpr float kHiddenY = 1000.0f;

    /// One screen position of the frequency axis (render pixels): the FFT bin it shows, where, and
    /// its frequency.
    using ColumnEntry = qc4::FrequencyAnalysis::ColumnEntry;
    /// A frequency label as paint draws it.
    struct FrequencyLabel {
        juce::String text;
        float x = 0.0f;     ///< centre (spectrum views) or y (spectrogram), component pixels
        float width = 0.0f;
    };
    /// A label left of the plot (levels in the spectrum views, frequencies in the spectrogram) as
    /// paint draws it: whole inside its box, narrowed only where even the widened box is too short.
    struct SideLabel {
        juce::String text;
        juce::Rectangle<float> box;     ///< component pixels, right-aligned against the frame
        float horizontalScale = 1.0f;   ///< below 1 where the text is narrowed to stay whole
    };

    /// A display of the ring's samples (not owned; it must outlive the component).
    explicit SpectrumAnalyzerComponent(qc4::SampleRing<float>* ring);
    ~SpectrumAnalyzerComponent() override;

    // ---- Set-up -----------------------------------------------------------------------------------

    /// Margins, timing, divisions and the render scale of the spectrum pictures.
    void SetLayout(int rightMargin, int topMargin, int msPerColumn, int levelDivisions, int cursorArmLength,
                   int leftMargin, int labelFontSize, int bottomMargin, int renderScale);
    /// The spectrogram's picture: history height and length, left margin, colour-bar height (the
    /// first and last arguments have no effect).
    void SetSpectrogramLayout(int unused1, int historyHeight, int leftMargin, int historyLength,
                              int colourBarHeight, int unused2);
    /// Creates the images, the cursor and the rings at the current layout and applies the settings.
    void Initialise(int fftOrder, float sampleRate, int frequencyAxisType, const juce::ColourGradient& colourMap,
                    juce::Colour cursorColour, juce::Colour gridColour, juce::Colour spectrumFrameColour,
                    juce::Colour spectrogramFrameColour, int displayType);

    // ---- Settings (the panel calls them every tick; unchanged values return at once) ---------------

    /// FFT order (refused while held); limited so that a frame never exceeds the ring.
    void SetFftOrder(int order);
    /// Sample rate (refused while held).
    void SetSampleRate(float rate);
    /// 0 rectangular, 1 Hann, 2 Hamming, 3 Blackman (refused while held; others keep the window).
    void SetWindowType(int type);
    /// Axis type (refused while held).
    void SetFrequencyAxisType(int type);
    /// Spectra averaged (1 to 8 from the panel).
    void SetAverageCount(int count) { analysis_.SetAverageCount(count); }
    /// Levels fall by at most 2 dB per refresh while on.
    void SetDecay(bool on) { analysis_.SetDecay(on); }
    /// 0 line, 1 bars, 2 filled (2D view).
    void SetGraphType(int type) { graphType_ = type; }
    /// Whether the left input carries a cable (kept for the panel; the display reads the ring either way).
    void SetInputConnected(bool connected) { inputConnected_ = connected; }
    /// Shows or hides the peak curve (and resets it).
    void SetMaxCurve(bool shown);
    /// Running, or arm a one-shot capture; true when this call armed it.
    bool SetRunning(bool running);
    /// The level window follows the spectrum (switching it on rescales at the next frame).
    void SetAutoRange(bool on);
    /// 12, 6 or 3 dB per division and the window's place within -132..0 dB (manual range only).
    void SetLevelZoom(int index, float position);
    /// x1, x2, x5 or x10 and the window's place along 10 Hz..22 kHz.
    void SetFrequencyZoom(int index, float position);
    /// 0 spectrogram, 1 2D, 2 3D.
    void SetDisplayType(int type);
    /// Colour map of the spectrogram, crosshair and label colours.
    void SetColours(const juce::ColourGradient& colourMap, juce::Colour cursorColour, juce::Colour gridColour);
    /// Forgets the peaks and the spectrogram history (after the module woke up).
    void ClearHistory();
    /// Hz per FFT bin.
    double GetBinWidth() const { return analysis_.GetBinWidth(); }
    /// Refreshes in a row that analyse the same frame before the 3D picture, whose older curves
    /// fade by 3 % a refresh, stays the same.
    static constexpr int kThreeDSettleRefreshes = 256;
    /// Reads the ring, analyses one frame, renders and repaints what changed; true when the
    /// picture, the frame, the grid or the crosshair may look different (a repaint was asked).
    bool Refresh();

    // ---- State (tests and the panel) ----------------------------------------------------------------

    /// The mouse cursor's record.
    SpectrumCursor& GetCursor() { return cursor_; }
    /// See GetCursor.
    const SpectrumCursor& GetCursor() const { return cursor_; }
    /// CaptureState.
    int GetCaptureState() const { return reader_.GetState(); }
    /// The order in use (the requested one, limited to the ring).
    int GetFftOrder() const { return analysis_.GetOrder(); }
    /// DisplayType.
    int GetDisplayType() const { return displayType_; }
    /// The screen positions of the frequency axis.
    const std::vector<ColumnEntry>& GetColumnMap() const { return analysis_.GetColumnMap(); }
    /// Level of each entry, dB.
    const std::vector<float>& GetLevels() const { return analysis_.GetLevels(); }
    /// Peak level of each entry, dB.
    const std::vector<float>& GetPeakLevels() const { return analysis_.GetPeakLevels(); }
    /// The last frame had every level at the floor.
    bool IsSilent() const { return silent_; }
    /// The level window, dB.
    float GetLevelBottom() const { return levelBottom_; }
    /// See GetLevelBottom.
    float GetLevelTop() const { return levelTop_; }
    /// The frequency window, Hz.
    float GetFrequencyLow() const { return analysis_.GetFrequencyLow(); }
    /// See GetFrequencyLow.
    float GetFrequencyHigh() const { return analysis_.GetFrequencyHigh(); }
    /// Levels of the horizontal grid lines, dB.
    const std::vector<float>& GetLevelGrid() const { return levelGrid_; }
    /// Rows of the spectrogram history.
    size_t GetHistoryRows() const { return levelHistory_.Size(); }
    /// The 2D or 3D picture (invalid without a plot), brought up to the last refresh.
    const juce::Image& GetSpectrumImage();
    /// The spectrogram picture.
    const juce::Image& GetSpectrogramImage() const { return spectrogramImage_; }
    /// The live curve in render pixels.
    const juce::Path& GetCurvePath() const { return curvePath_; }
    /// Labels of the frequency axis as paint draws them now.
    std::vector<FrequencyLabel> GetFrequencyLabels() const;
    /// Labels left of the plot as paint draws them now.
    std::vector<SideLabel> GetSideLabels() const;
    /// The level the display shows at a frequency: that of the entry whose bins hold it.
    float LevelAtFrequency(float hz) const { return analysis_.LevelAtFrequency(hz); }
    /// Plot size in render pixels.
    int GetPlotWidth() const { return plotWidth_; }
    /// See GetPlotWidth.
    int GetPlotHeight() const { return plotHeight_; }
    /// Left margin, top margin and render scale as set.
    int GetLeftMargin() const { return leftMargin_; }
    /// See GetLeftMargin.
    int GetTopMargin() const { return topMargin_; }
    /// See GetLeftMargin.
    float GetRenderScale() const { return renderScale_; }

    // ---- juce::Component ------------------------------------------------------------------------------

    /// Moves the crosshair and its readout.
    void mouseMove(const juce::MouseEvent& e) override;
    /// Shows the cursor when there is something to read.
    void mouseEnter(const juce::MouseEvent& e) override;
    /// Hides the cursor.
    void mouseExit(const juce::MouseEvent& e) override;
    /// A left click clears the peaks.
    void mouseDown(const juce::MouseEvent& e) override;
    /// Frame, grid, labels, the rendered picture and the crosshair.
    void paint(juce::Graphics& g) override;
    /// Plot size, history capacity and (once initialised) the pictures follow the size.
    void resized() override;

private:
    bool SpectrumView() const { return displayType_ != kSpectrogram; }
    bool Held() const { return reader_.Held(); }
    int Capture() const { return reader_.GetState(); }
    int AxisLength() const { return SpectrumView() ? plotWidth_ : historyHeight_; }
    int Axis() const { return analysis_.GetAxisType(); }
    float Normalised(float hz) const { return analysis_.Normalised(hz); }
    int32_t RingSize() const { return ring_ != nullptr ? ring_->Size() : 0; }
    void ApplyOrder();
    void ResetAfterTransformChange();
    void RebuildColumnMap();
    void ResetPeaks();
    void ClearImages();
    void ResizePixelArrays();
    void MakeImages();
    void ReadRing();
    void AnalyseFrame();
    void BuildCurves();
    void RenderPictures();
    void RenderTwoD(juce::Rectangle<int> area);
    void UpdateTwoDPicture(juce::Rectangle<int> area);
    juce::Rectangle<int> PictureBounds() const;
    int PictureStep() const;
    void TakeScreenPixels(juce::Rectangle<int> area, int step);
    void RebuildLevelGrid(float step);
    void RebuildFrequencyGrid();
    float LevelToRenderY(float level) const;
    float ColourPosition(float level) const;
    void UpdateReadout();
    void PaintSpectrumViews(juce::Graphics& g);
    void PaintSpectrogram(juce::Graphics& g);
    void PaintMarker(juce::Graphics& g);
    const juce::Font& LabelFont() const;
    /// Draws GetSideLabels() in the label font.
    void DrawSideLabels(juce::Graphics& g, const juce::Font& font) const;

    qc4::SampleRing<float>* ring_;

    // Capture.
    qc4::SpectrumFrameReader reader_;
    bool analyse_ = true;
    bool frozenRedraw_ = false;

    // Transform, column map, levels and peaks of each entry.
    qc4::FrequencyAnalysis analysis_;
    // Render y of each entry's level and peak.
    std::vector<float> ys_, peakYs_;
    // Per pixel column of the spectrum plot.
    std::vector<float> curveY_, curveLevel_, pixelPeakY_, pixelPeakLevel_;

    // Settings.
    bool autoRange_ = false;
    bool maxCurve_ = false;
    int graphType_ = kLine;
    int displayType_ = kTwoD;
    bool inputConnected_ = false;
    int freqZoomIndex_ = 0;
    float freqZoomPosition_ = 0.0f;
    bool freqZoomSet_ = false;
    float levelBottom_ = -132.0f, levelTop_ = 0.0f;
    int levelZoomIndex_ = 0;
    float levelZoomPosition_ = 0.0f;
    bool manualLevelChanged_ = true;
    float lastAutoTop_ = 0.0f, lastAutoBottom_ = -132.0f;

    BoundedHistory<std::vector<float>> levelHistory_;
    BoundedHistory<std::vector<ColumnEntry>> mapHistory_;

    // The last refresh's frame, and how many refreshes in a row analysed that same frame.
    std::vector<float> lastLevels_, lastYs_, lastPeakYs_;
    std::array<int, 5> lastLook_{};
    int sameFrames_ = 0;
    static constexpr int kSameFramesCounted = 1 << 20;   // more than any view needs to settle

    juce::Path curvePath_, fillPath_, peakPath_;
    bool dirty_ = true, silent_ = false, colourChanged_ = false, axisChanged_ = false;
    bool recomputePeakY_ = false;
    // The 2D picture is drawn on demand: after a refresh only currentArea_ (picture pixels) shows it.
    bool pictureLazy_ = false;
    juce::Rectangle<int> currentArea_;
    juce::Rectangle<int> litArea_;   // picture pixels: everything beyond is transparent

    // Layout.
    int rightMargin_ = 7, topMargin_ = 12, msPerColumn_ = 60, levelDivisions_ = 7, armLength_ = 10;
    int leftMargin_ = 22, labelFontSize_ = 9, bottomMargin_ = 7;
    float renderScale_ = 2.0f;
    int historyHeight_ = 0, spectrogramLeftMargin_ = 24, historyLength_ = 0, colourBarHeight_ = 6;
    int width_ = 0, height_ = 0, plotWidth_ = 0, plotHeight_ = 0;
    bool initialised_ = false;

    // Colours and grids.
    juce::ColourGradient colourMap_, colourBar_;
    juce::Colour background_, gridColour_, frameColour_, spectrogramFrameColour_, spectrumFrameColour_;
    std::vector<float> levelGrid_;
    std::vector<std::pair<float, float>> frequencyGrid_;   // (Hz, component pixels)

    juce::Image spectrumImage_, barsImage_, spectrogramImage_;
    // The 2D picture at the screen's resolution, when the render scale is whole (0 otherwise).
    juce::Image screenPicture_;
    SpectrumCursor cursor_;
    bool mouseOver_ = false;
};

}  // namespace QuorvelanderGUI
