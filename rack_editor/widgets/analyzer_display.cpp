/*
 * Turns samples from a ring into a spectrum curve, a receding 3D picture or a scrolling
 * spectrogram, with grids, labels and a mouse readout. The layout comes first, then the size, then
 * Initialise; before that Refresh does nothing and paint fills a plain colour. Refresh drives the
 * rest: it reads the ring, lets the analysis make levels, builds paths and asks for a repaint
 * where one is needed. The 2D picture is drawn during paint, the other two in Refresh because they
 * build on their last state. Setters raise dirty_, colourChanged_ and axisChanged_, which Refresh
 * acts on and then lowers.
 */
#include "rack_editor/widgets/analyzer_display.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_new_image.h"

namespace QuorvelanderGUI {

namespace {

const std::vector<float> kLogGrid = {10,   20,   30,   40,   50,   60,   70,   80,   90,   100,
                                     200,  300,  400,  500,  600,  700,  800,  900,  1000, 2000,
                                     3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000};
// The frequency zoom index picks the row, so a closer view offers more labels. Values outside the
// visible window are skipped when the labels are made.
const std::vector<float> kLogLabels[4] = {
    {100, 1000, 10000},
    {20, 60, 100, 200, 600, 1000, 2000, 6000, 10000},
    {20, 40, 60, 100, 200, 400, 600, 1000, 2000, 4000, 6000, 10000},
    {20, 40, 60, 80, 100, 200, 400, 600, 800, 1000, 2000, 4000, 6000, 8000, 10000, 20000}};
const std::vector<float> kLinearLabels[4] = {
    {5000, 10000, 15000, 20000},
    {2000, 4000, 10000, 12000, 14000, 20000},
    {2000, 4000, 6000, 10000, 12000, 14000, 16000, 20000},
    {1000, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000}};
// Entry i is the note C of octave i - 1: 261.63 Hz is entry 5 and is labelled C4.
const std::vector<float> kOctaveGrid = {8.18f,   16.35f,  32.7f,   65.41f,  130.81f,  261.63f,
                                        523.25f, 1046.5f, 2093.0f, 4186.01f, 8372.02f, 16744.04f};
constexpr int kZoomFactors[4] = {1, 2, 5, 10};
constexpr float kLevelSteps[3] = {12.0f, 6.0f, 3.0f};
// Gap in picture pixels between neighbouring points up to which the curve is drawn with straight
// lines, by frequency zoom index. The linear axis uses 2 instead.
constexpr float kStraightness[4] = {1.0f, 1.0f, 1.25f, 1.5f};

constexpr float kTriggerDecibels = -60.0f;
constexpr float kAutoHeadroom = 12.0f;
constexpr float kAutoSpan = 80.0f;
constexpr float kAutoBottomLimit = -132.0f;
constexpr float kTopHysteresis = 1.0f;
constexpr float kBottomHysteresis = 20.0f;
// These three belong together: log10(2200), its inverse, and log2(2200). They turn a distance in
// decades above 10 Hz into a share of the axis and that into a frequency, so the full axis ends at
// 10 * 2200 = 22000 Hz. Changing one alone shifts that end.
constexpr float kLogSpanDecades = 3.3424225f;
constexpr float kLogStep = 0.2991842f;
constexpr double kLog2Of10Over = 11.103287808412022;

constexpr juce::uint32 kCurveColour = 0xff89d3ff;
constexpr juce::uint32 kPeakColour = 0x804fa0d1;
constexpr juce::uint32 kFillColour = 0xff207ab1;
constexpr juce::uint32 kStrongGridColour = 0xff626668;   // rgb(98, 102, 104)
constexpr juce::uint32 kSemitoneColour = 0xff2d2d2d;     // rgb(45, 45, 45)
constexpr juce::uint32 kThreeDFill = 0xff2079b1;         // rgb(32, 121, 177)

// Share of the neighbour distance used for a curve's control points: 1/6 on level ground, less as
// the step s (0 to 1) gets steeper, so that steep flanks overshoot less. For s = 0.5, w is 0.5 and
// the result 0.083. The lower limit 0.025 is 0.15 / 6, so there is no jump where it takes over.
float Tension(float s) {
    const float w = 1.0f + s * s * (2.0f * s - 3.0f);
    return w < 0.15f ? 0.025f : w / 6.0f;
}

// Thousands are cut, not rounded: 1500 would read "1k". The label tables hold whole thousands from
// 1000 up, so nothing is lost for them.
juce::String HertzText(float hz, bool withUnit) {
    const int n = int(hz);
    if (n < 1000) return juce::String(n) + (withUnit ? "Hz" : "");
    return juce::String(n / 1000) + "k" + (withUnit ? "Hz" : "");
}

}  // namespace

SpectrumAnalyzerComponent::SpectrumAnalyzerComponent(qc4::SampleRing<float>* ring) : ring_(ring) {
    // paint covers every pixel once initialised: a repaint every refresh then leaves the panel's
    // picture beneath alone.
    setOpaque(true);
}

SpectrumAnalyzerComponent::~SpectrumAnalyzerComponent() = default;

// ---- Set-up ------------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::SetLayout(int rightMargin, int topMargin, int msPerColumn, int levelDivisions,
                                          int cursorArmLength, int leftMargin, int labelFontSize, int bottomMargin,
                                          int renderScale) {
    // These values are only stored. The plot size is worked out from them in resized and the
    // cursor's margins in Initialise, so a layout set later has no full effect until both have run
    // again.
    rightMargin_ = rightMargin;
    topMargin_ = topMargin;
    msPerColumn_ = msPerColumn;
    // At least 1, because the automatic range divides by it.
    levelDivisions_ = std::max(1, levelDivisions);
    armLength_ = cursorArmLength;
    leftMargin_ = leftMargin;
    labelFontSize_ = labelFontSize;
    bottomMargin_ = bottomMargin;
    renderScale_ = renderScale > 0 ? float(renderScale) : 1.0f;
}

void SpectrumAnalyzerComponent::SetSpectrogramLayout(int, int historyHeight, int leftMargin, int historyLength,
                                                     int colourBarHeight, int) {
    // The history length counts both stored rows and picture columns, as a refresh adds one of
    // each. A negative size becomes 0, for which no picture is made.
    historyHeight_ = std::max(0, historyHeight);
    spectrogramLeftMargin_ = leftMargin;
    historyLength_ = std::max(0, historyLength);
    colourBarHeight_ = colourBarHeight;
}

void SpectrumAnalyzerComponent::resized() {
    width_ = getWidth();
    height_ = getHeight();
    // The plot size is in picture pixels, not component units: 400 wide with margins 30 and 10 at
    // render scale 2 gives 720. Code that works in component units divides by renderScale_ again.
    plotWidth_ = std::max(0, int(float(width_ - leftMargin_ - rightMargin_) * renderScale_));
    plotHeight_ = std::max(0, int(float(height_ - bottomMargin_ - topMargin_) * renderScale_));
    // A resize may come before the spectrogram's layout: the histories keep no capacity until then.
    if (historyLength_ > 0) {
        levelHistory_.SetCapacity(size_t(historyLength_));
        mapHistory_.SetCapacity(size_t(historyLength_));
    }
    ResizePixelArrays();
    // Before Initialise there is no axis or colour to build from; Initialise makes the pictures
    // and grids itself.
    if (initialised_) {
        cursor_.height = height_;
        cursor_.plotWidth = int(float(plotWidth_) / renderScale_);
        cursor_.plotHeight = int(float(plotHeight_) / renderScale_);
        MakeImages();
        RebuildColumnMap();
        RebuildFrequencyGrid();
    }
}

void SpectrumAnalyzerComponent::MakeImages() {
    // No picture of no size: a panel without a screen area draws nothing.
    auto make = [](juce::Image& image, int w, int h) {
        if (w <= 0 || h <= 0) {
            image = juce::Image();
            return;
        }
        // A picture of the right size is kept with its contents.
        if (image.isValid() && image.getWidth() == w && image.getHeight() == h) return;
        image = kiv::gui::NewImage(juce::Image::ARGB, w, h);
    };
    // An Image is a shared handle, so comparing the handles tells whether make replaced the
    // picture, without looking at pixels.
    const juce::Image before = spectrumImage_;
    make(spectrumImage_, plotWidth_, plotHeight_);
    const int step = PictureStep();
    // One pixel for each step x step block of the large picture. Step 0 means that the blocks do
    // not come out even, and then there is no such copy.
    make(screenPicture_, step > 0 ? plotWidth_ / step : 0, step > 0 ? plotHeight_ / step : 0);
    // A new picture starts empty, as after a clear: the curves of the old size are not drawn into it.
    if (spectrumImage_ != before) {
        pictureLazy_ = false;
        litArea_ = {};
    }
    make(spectrogramImage_, historyLength_, historyHeight_);
}

void SpectrumAnalyzerComponent::Initialise(int fftOrder, float sampleRate, int frequencyAxisType,
                                           const juce::ColourGradient& colourMap, juce::Colour cursorColour,
                                           juce::Colour gridColour, juce::Colour spectrumFrameColour,
                                           juce::Colour spectrogramFrameColour, int displayType) {
    spectrumFrameColour_ = spectrumFrameColour;
    spectrogramFrameColour_ = spectrogramFrameColour;
    frameColour_ = spectrumFrameColour;
    cursor_ = SpectrumCursor();
    cursor_.top = topMargin_;
    cursor_.height = height_;
    cursor_.plotWidth = int(float(plotWidth_) / renderScale_);
    cursor_.plotHeight = int(float(plotHeight_) / renderScale_);
    cursor_.armLength = armLength_;
    cursor_.spectrumLeftMargin = leftMargin_;
    cursor_.spectrogramLeftMargin = spectrogramLeftMargin_;
    // Must be set before the calls below: RebuildColumnMap gives the analysis an axis of length 0
    // while it is false.
    initialised_ = true;
    MakeImages();
    SetColours(colourMap, cursorColour, gridColour);
    // No valid type equals -1, so SetDisplayType runs all its steps even when the type is the one
    // shown before.
    displayType_ = -1;
    SetDisplayType(displayType);
    if (!Held() && analysis_.RequestOrder(fftOrder, RingSize())) ResetAfterTransformChange();
    SetSampleRate(sampleRate);
    analysis_.SetAxisType(frequencyAxisType);
    axisChanged_ = true;
    dirty_ = true;
    cursor_.colour = cursorColour;
    RebuildColumnMap();
    RebuildLevelGrid(kLevelSteps[0]);
    RebuildFrequencyGrid();
    colourMap_ = colourMap;
    // The calls above raised these flags, but what they ask for has just been built. Left set,
    // they would make the first Refresh clear the histories and start the peaks again.
    dirty_ = false;
    colourChanged_ = false;
    axisChanged_ = false;
}

// ---- Settings ----------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::SetFftOrder(int order) {
    if (Held()) return;
    // Asking for the same order again costs nothing, unless no transform exists yet; then the
    // request is repeated.
    if (order == analysis_.GetRequestedOrder() && analysis_.HasTransform()) return;
    if (analysis_.RequestOrder(order, RingSize())) ResetAfterTransformChange();
}

void SpectrumAnalyzerComponent::ApplyOrder() {
    if (analysis_.FitOrder(RingSize())) ResetAfterTransformChange();
}

// Drops what was made with the old transform: peaks, recorded rows and pictures no longer fit the
// new columns. RebuildColumnMap also gives ys_ and peakYs_ their new length.
void SpectrumAnalyzerComponent::ResetAfterTransformChange() {
    ResetPeaks();
    levelHistory_.Clear();
    mapHistory_.Clear();
    ClearImages();
    RebuildColumnMap();
}

void SpectrumAnalyzerComponent::SetSampleRate(float rate) {
    if (Held() || !analysis_.SetSampleRate(rate)) return;
    // The reset below follows whether or not the order changed here, since a new rate alone
    // already calls for a new column map.
    ApplyOrder();
    ResetAfterTransformChange();
}

void SpectrumAnalyzerComponent::SetWindowType(int type) {
    if (Held()) return;
    analysis_.SetWindowType(type);
}

void SpectrumAnalyzerComponent::SetFrequencyAxisType(int type) {
    if (Held() || type == Axis()) return;
    analysis_.SetAxisType(type);
    // Makes the next AnalyseFrame start the peaks again, as they were held for the columns of the
    // old axis.
    axisChanged_ = true;
    dirty_ = true;
    RebuildColumnMap();
    RebuildFrequencyGrid();
}

void SpectrumAnalyzerComponent::SetMaxCurve(bool shown) {
    if (shown == maxCurve_) return;
    maxCurve_ = shown;
    cursor_.usePeak = shown;
    // Peaks start afresh on switching either way, so a curve shown again does not bring back old
    // maxima.
    ResetPeaks();
    analyse_ = false;
}

bool SpectrumAnalyzerComponent::SetRunning(bool running) { return reader_.SetRunning(running); }

void SpectrumAnalyzerComponent::SetAutoRange(bool on) {
    if (on == autoRange_) return;
    autoRange_ = on;
    dirty_ = true;
    if (on) {
        // Tells the next SetLevelZoom call in automatic mode to force a new fit of the range.
        manualLevelChanged_ = true;
        // The step is cut to whole decibels: a range of 81 over 4 divisions gives 20, not 20.25. A
        // range smaller than the number of divisions gives 0, and the grid stays empty.
        RebuildLevelGrid(float(int((levelTop_ - levelBottom_) / float(levelDivisions_))));
        RebuildFrequencyGrid();
    }
}

void SpectrumAnalyzerComponent::SetLevelZoom(int index, float position) {
    if (displayType_ == kThreeD && Held()) return;
    if (autoRange_) {
        // Puts the remembered limits out of reach, so the next sounding frame counts as a change
        // and fits the range. The flag makes this happen once; repeated calls would otherwise
        // refit the range over and over.
        if (manualLevelChanged_) {
            lastAutoTop_ = -1000.0f;
            lastAutoBottom_ = 1000.0f;
            manualLevelChanged_ = false;
        }
        return;
    }
    levelZoomIndex_ = juce::jlimit(0, 2, index);
    const float step = kLevelSteps[levelZoomIndex_];
    const float span = step * float(levelDivisions_);
    // The window slides within 0 to -132. With 4 divisions of 6 the span is 24 and the free way
    // 108: position 0 shows 0 to -24, position 0.5 shows -54 to -78, position 1 shows -108 to
    // -132. When the span is the whole 132 the position has no effect.
    const float offset = (132.0f - span) * position;
    const float bottom = -(span + offset);
    const float top = -offset;
    manualLevelChanged_ = true;
    if (bottom == levelBottom_ && top == levelTop_) return;
    levelBottom_ = bottom;
    levelTop_ = top;
    // The automatic range, when switched on, measures its changes against this window.
    lastAutoBottom_ = bottom;
    lastAutoTop_ = top;
    recomputePeakY_ = true;
    RebuildLevelGrid(step);
    RebuildFrequencyGrid();
    dirty_ = true;
}

void SpectrumAnalyzerComponent::SetFrequencyZoom(int index, float position) {
    if (displayType_ == kThreeD && Held()) return;
    index = juce::jlimit(0, 3, index);
    // Lets a caller set the same zoom repeatedly at little cost. A pending change still goes
    // through, because the axis may have changed since and the window depends on it.
    if (freqZoomSet_ && index == freqZoomIndex_ && position == freqZoomPosition_ && !dirty_ && !colourChanged_)
        return;
    freqZoomSet_ = true;
    freqZoomIndex_ = index;
    freqZoomPosition_ = position;
    const float c = float(kZoomFactors[index]);
    float lo, hi;
    if (Axis() == kLinear) {
        // Linear axis: at factor 2 and position 0.5 the window is 10995 Hz wide and runs from
        // 5507.5 to 16502.5 Hz.
        lo = (21990.0f - 21990.0f / c) * position + 10.0f;
        hi = lo + 21990.0f / c;
    } else {
        // The other axes zoom in decades: at factor 2, position 0 shows 10 to about 469 Hz and
        // position 1 about 469 to 22000 Hz. Both halves get the same width on screen.
        const float x = (kLogSpanDecades - kLogSpanDecades / c) * position;
        lo = float(10.0 * std::exp2(double(x * kLogStep) * kLog2Of10Over));
        hi = float(10.0 * std::exp2(double((kLogSpanDecades / c + 1.0f + x) * kLogStep - kLogStep) * kLog2Of10Over));
    }
    const bool moved = lo != analysis_.GetFrequencyLow() || hi != analysis_.GetFrequencyHigh();
    // The first entry of an axis that is not zoomed shows the second's level.
    analysis_.SetFrequencyWindow(lo, hi, index == 0);
    if (moved) {
        RebuildColumnMap();
        dirty_ = true;
        axisChanged_ = true;
    }
    RebuildFrequencyGrid();
}

void SpectrumAnalyzerComponent::SetDisplayType(int type) {
    if (type == displayType_) return;
    displayType_ = juce::jlimit(0, 2, type);
    dirty_ = true;
    frameColour_ = displayType_ == kSpectrogram ? spectrogramFrameColour_ : spectrumFrameColour_;
    // Has to follow the new displayType_: the spectrogram keeps these arrays empty, the spectrum
    // views need one entry per picture column. The column map below depends on the type in the
    // same way.
    ResizePixelArrays();
    // While held, the 3D and spectrogram pictures are not drawn again by a refresh. This asks for
    // a single drawing, so that the new view is not left blank.
    if (Held()) frozenRedraw_ = true;
    RebuildColumnMap();
    // The marker's position belongs to the old view. A refresh with the mouse over the display
    // turns it on again.
    cursor_.active = false;
    cursor_.mode = displayType_;
    cursor_.spectrogram = displayType_ == kSpectrogram;
    levelHistory_.Clear();
    mapHistory_.Clear();
    ResetPeaks();
    ClearImages();
    RebuildLevelGrid(autoRange_ ? float(int((levelTop_ - levelBottom_) / float(levelDivisions_)))
                                : kLevelSteps[levelZoomIndex_]);
    RebuildFrequencyGrid();
}

void SpectrumAnalyzerComponent::SetColours(const juce::ColourGradient& colourMap, juce::Colour cursorColour,
                                           juce::Colour gridColour) {
    if (displayType_ == kThreeD && Held()) return;
    cursor_.colour = cursorColour;
    if (colourMap == colourMap_) return;
    colourMap_ = colourMap;
    gridColour_ = gridColour;
    // Position 0 of the map is also the colour of levels at or below the window's bottom, so quiet
    // parts of the spectrogram merge with the background.
    background_ = colourMap.getColourAtPosition(0.0);
    dirty_ = true;
    colourChanged_ = true;
}

void SpectrumAnalyzerComponent::ClearHistory() {
    // A held display keeps the flag, so a change made during the hold is still dealt with when it
    // ends.
    if (!Held()) dirty_ = false;
    colourChanged_ = false;
    axisChanged_ = false;
    ResetPeaks();
    levelHistory_.Clear();
    mapHistory_.Clear();
}

// Peaks are kept in the analysis, as a y per column for the readout, and as y and level per
// picture column for the peak path. They are reset together so that the path and the readout
// cannot disagree.
void SpectrumAnalyzerComponent::ResetPeaks() {
    analysis_.ResetPeaks();
    peakPath_.clear();
    std::fill(peakYs_.begin(), peakYs_.end(), kHiddenY);
    std::fill(pixelPeakY_.begin(), pixelPeakY_.end(), kHiddenY);
    std::fill(pixelPeakLevel_.begin(), pixelPeakLevel_.end(), kFloor);
}

void SpectrumAnalyzerComponent::ClearImages() {
    // Left on, the next paint would draw the old curves into the cleared picture.
    pictureLazy_ = false;
    litArea_ = {};
    for (juce::Image* image : {&spectrumImage_, &spectrogramImage_, &barsImage_, &screenPicture_})
        if (image->isValid()) image->clear(image->getBounds());
}

// Empty for the spectrogram, so that the loops over picture columns do nothing there.
void SpectrumAnalyzerComponent::ResizePixelArrays() {
    const size_t p = size_t(SpectrumView() ? plotWidth_ : 0);
    curveY_.assign(p, kHiddenY);
    pixelPeakY_.assign(p, kHiddenY);
    curveLevel_.assign(p, kFloor);
    pixelPeakLevel_.assign(p, kFloor);
}

// ---- Column map --------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::RebuildColumnMap() {
    // The spectrogram's axis runs up its history, from the bottom.
    analysis_.RebuildColumnMap(initialised_ ? AxisLength() : 0, !SpectrumView());
    // Both arrays keep one entry per column of the map, so an index into the map is valid in them.
    // Their contents start hidden until the next analysis.
    const size_t e = analysis_.GetColumnMap().size();
    peakYs_.assign(e, kHiddenY);
    ys_.assign(e, kHiddenY);
}

// ---- Analysis ----------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::ReadRing() {
    if (ring_ == nullptr) return;
    // An empty ring is ignored; otherwise the transform is fitted again when the ring's size calls
    // for it, before the frame is read.
    if (!Held() && ring_->Size() > 0 && analysis_.NeedsRefit(ring_->Size())) ApplyOrder();
    bool loud = false;
    // These are the levels of the previous refresh, since the new frame is analysed after the
    // read.
    for (float level : analysis_.GetLevels()) loud = loud || level > kTriggerDecibels;
    const qc4::SpectrumFrameReader::Result result =
        reader_.Read(*ring_, analysis_.Frame(), analysis_.GetFftSize(), analysis_.GetAverageCount(), loud);
    analyse_ = result.analyse;
    // Raised but never lowered here, so that a redraw asked for by SetDisplayType is not lost.
    if (result.frozenRedraw) frozenRedraw_ = true;
}

// Maps the window's top to y 0 and its bottom to the plot height: with height 200 and a window of
// -100 to 0, level -25 gives 200 - 200 * 75 / 100 = 50. The result is not clamped, so quieter
// levels land below the picture. The top must lie above the bottom.
float SpectrumAnalyzerComponent::LevelToRenderY(float level) const {
    const float h = float(plotHeight_);
    return h - h * (level - levelBottom_) / (levelTop_ - levelBottom_);
}

void SpectrumAnalyzerComponent::AnalyseFrame() {
    const std::vector<ColumnEntry>& columns = analysis_.GetColumnMap();
    const std::vector<float>& levels = analysis_.GetLevels();
    const size_t e = columns.size();
    curvePath_.clear();
    if (e == 0 || !analysis_.HasTransform()) return;
    // 1. Transform, column map, averaging, levels, decay, frame extremes. A manual level window
    // records no frame minimum below its bottom.
    qc4::FrequencyAnalysis::FrameContext context;
    context.held = Held();
    context.settingsChanged = dirty_;
    if (!autoRange_) context.lowestMinimum = levelBottom_;
    const qc4::FrequencyAnalysis::FrameExtremes extremes = analysis_.Analyse(context);
    const float maximum = extremes.maximum, minimumAverage = extremes.minimumAverage;
    // 2. y positions.
    for (size_t i = 0; i < e; ++i) ys_[i] = LevelToRenderY(levels[i]);
    // 3. Curves and peaks.
    const bool live = Capture() == kRunning || Capture() == kHeld;
    if (maximum > kFloor) {
        silent_ = false;
        if (SpectrumView()) {
            // Outside a running or held capture the curve is moved out of sight, while the peaks
            // stay.
            if (!live) std::fill(ys_.begin(), ys_.end(), kHiddenY);
            BuildCurves();
            if (analyse_) {
                // The y is copied at the moment the analysis keeps the peak, so peakYs_ stays in
                // step with the peak levels.
                analysis_.HoldPeaks([this](size_t i) { peakYs_[i] = ys_[i]; });
                // Peaks are compared as levels, not as y, because a y loses its meaning when the
                // level window moves. Step 4 works the y positions out again from these levels.
                for (size_t j = 0; j < curveLevel_.size(); ++j)
                    if (curveLevel_[j] > pixelPeakLevel_[j]) {
                        pixelPeakLevel_[j] = curveLevel_[j];
                        pixelPeakY_[j] = curveY_[j];
                    }
            }
        } else if (!live) {
            // The spectrogram has no curve to hide; its levels are silenced instead.
            analysis_.SilenceLevels();
        }
    } else if (!silent_) {
        // Runs on the first silent frame only. The curve is built once more there; on later silent
        // frames it stays empty, as cleared at the start.
        silent_ = true;
        if (barsImage_.isValid()) barsImage_.clear(barsImage_.getBounds());
        if (SpectrumView()) BuildCurves();
    }
    // 4. Peak positions follow a changed level window.
    if (recomputePeakY_) {
        for (size_t j = 0; j < pixelPeakY_.size(); ++j)
            pixelPeakY_[j] = pixelPeakLevel_[j] > kFloor ? LevelToRenderY(pixelPeakLevel_[j]) : kHiddenY;
        const std::vector<float>& peakLevels = analysis_.GetPeakLevels();
        for (size_t i = 0; i < e; ++i) peakYs_[i] = peakLevels[i] > kFloor ? LevelToRenderY(peakLevels[i]) : kHiddenY;
        recomputePeakY_ = false;
    }
    // 5. Peak path.
    if (SpectrumView() && !pixelPeakY_.empty()) {
        peakPath_.clear();
        peakPath_.startNewSubPath(0.0f, pixelPeakY_[0]);
        for (size_t j = 1; j < pixelPeakY_.size(); ++j) peakPath_.lineTo(float(j), pixelPeakY_[j]);
    }
    // 6. A new axis starts the peaks again.
    if (axisChanged_) {
        ResetPeaks();
        analyse_ = false;
    }
    // 7. Automatic level range.
    if (!autoRange_ || !live || silent_) return;
    // Example: last top -40, maximum -30, lowest average -110. As -30 is above -39 the range is
    // fitted: the top becomes -30 + 12 = -18 and the bottom, 70 below the last top and so within
    // the span of 80, becomes -110 - 1 = -111.
    const float a = lastAutoTop_;
    bool rescale = maximum > a + kTopHysteresis;
    float bottom = a - minimumAverage > kAutoSpan ? a - kAutoSpan : minimumAverage;
    bottom = std::max(bottom, kAutoBottomLimit);
    // A falling maximum alone does not lower the top. It comes down when the bottom has moved by
    // more than 20, which keeps the scale from following every small change.
    if (std::fabs(bottom - lastAutoBottom_) > kBottomHysteresis) rescale = true;
    // The second test keeps the new top above the new bottom, as the divisions by their difference
    // need.
    if (!rescale || maximum + kAutoHeadroom <= bottom) return;
    levelTop_ = maximum + kAutoHeadroom;
    lastAutoTop_ = maximum;
    levelBottom_ = bottom - 1.0f;
    lastAutoBottom_ = bottom;
    dirty_ = true;
    recomputePeakY_ = true;
    RebuildLevelGrid(float(int((levelTop_ - levelBottom_) / float(levelDivisions_))));
    RebuildFrequencyGrid();
}

// Builds the curve, the fill and, where wanted, the bars from the column positions and ys_, then
// samples the curve at each picture column. AnalyseFrame must have filled ys_ first.
void SpectrumAnalyzerComponent::BuildCurves() {
    curvePath_.clear();
    fillPath_.clear();
    const std::vector<ColumnEntry>& entries = analysis_.GetColumnMap();
    const size_t e = entries.size();
    // Two points are the least that make a curve.
    if (e < 2) return;
    const float h = float(plotHeight_);
    const float straightness = Axis() == kLinear ? 2.0f : kStraightness[freqZoomIndex_];
    // Measures steepness against the height times 1, 2 or 4, since a closer level zoom stretches
    // the same step. With height 200 and zoom index 1, a rise of 100 gives s = 100 / 400 = 0.25
    // and a tension of about 0.14.
    const float v = h * float(1 << levelZoomIndex_);
    auto point = [&](size_t j) { return juce::Point<float>(entries[j].position, ys_[j]); };
    curvePath_.startNewSubPath(point(0));
    bool straight = false;
    for (size_t j = 1; j + 2 < e; ++j) {
        const juce::Point<float> p0 = point(j - 1), p1 = point(j), p2 = point(j + 1), p3 = point(j + 2);
        if (!straight && std::fabs(p1.x - p2.x) > straightness) {
            const float s1 = v > 0.0f ? std::min(std::fabs(p2.y - p0.y) / v, 1.0f) : 1.0f;
            const float s2 = v > 0.0f ? std::min(std::fabs(p3.y - p1.y) / v, 1.0f) : 1.0f;
            const juce::Point<float> c1 = p1 + (p2 - p0) * Tension(s1);
            const juce::Point<float> c2 = p2 - (p3 - p1) * Tension(s2);
            curvePath_.cubicTo(c1, c2, p2);
        } else {
            // Once neighbours are this close, the rest of the curve stays straight whatever gaps
            // follow; a bend would not be visible and would cost time.
            straight = true;
            curvePath_.lineTo(p2);
        }
    }
    curvePath_.lineTo(point(e - 1));
    fillPath_ = curvePath_;
    if (displayType_ == kThreeD || (displayType_ == kTwoD && graphType_ == kFilled)) {
        // Closes the shape along the picture's bottom, so it can be filled.
        fillPath_.lineTo(entries[e - 1].position, h);
        fillPath_.lineTo(entries[0].position, h);
        fillPath_.closeSubPath();
    }
    if (displayType_ == kTwoD && graphType_ == kBars && plotWidth_ > 0 && plotHeight_ > 0) {
        barsImage_ = kiv::gui::NewImage(juce::Image::ARGB, plotWidth_, plotHeight_);
        juce::Graphics g(barsImage_);
        // A bar is a vertical line as wide as the render scale, which is one unit on the screen.
        g.setColour(juce::Colour(kCurveColour));
        for (size_t j = 0; j < e; ++j)
            g.drawLine(entries[j].position, ys_[j], entries[j].position, h, renderScale_);
    }
    // The curve at every pixel column: the first flattened segment that spans the column.
    std::fill(curveY_.begin(), curveY_.end(), std::nanf(""));
    // Columns the curve does not reach keep the NaN and become the floor level below, so they
    // never raise a peak.
    std::vector<bool> found(curveY_.size(), false);
    juce::PathFlatteningIterator it(curvePath_, juce::AffineTransform(), 0.1f);
    const int columns = int(curveY_.size());
    while (it.next()) {
        const float x1 = it.x1, y1 = it.y1, x2 = it.x2, y2 = it.y2;
        // The columns a segment covers lie between its ends: from x 2.3 to 5.7 these are 3, 4 and
        // 5. A segment between two columns covers none.
        const int from = std::max(0, int(std::ceil(std::min(x1, x2))));
        const int to = std::min(columns - 1, int(std::floor(std::max(x1, x2))));
        for (int j = from; j <= to; ++j) {
            if (found[size_t(j)]) continue;
            found[size_t(j)] = true;
            // Linear between the ends: from (2, 10) to (6, 30), column 3 gets t = 0.25 and y = 15.
            // An upright segment has no x to divide by and gives its first y.
            const float t = x2 != x1 ? (float(j) - x1) / (x2 - x1) : 0.0f;
            curveY_[size_t(j)] = y1 + (y2 - y1) * t;
        }
    }
    // Turns y back into a level, the reverse of LevelToRenderY: with height 200 and a window of
    // -100 to 0, y 50 gives -25.
    for (size_t j = 0; j < curveY_.size(); ++j)
        curveLevel_[j] = std::isnan(curveY_[j]) ? kFloor
                                                : levelBottom_ + (levelTop_ - levelBottom_) * (1.0f - curveY_[j] / h);
}

juce::Rectangle<int> SpectrumAnalyzerComponent::PictureBounds() const {
    if (!SpectrumView())
        return {spectrogramLeftMargin_, topMargin_, historyLength_, historyHeight_};
    // The plot size divided by the scale may be a fraction; the rectangle is rounded outward so
    // that a repaint leaves no edge behind.
    const float w = float(plotWidth_) / renderScale_, h = float(plotHeight_) / renderScale_;
    return juce::Rectangle<float>(float(leftMargin_), float(topMargin_), w, h).getSmallestIntegerContainer();
}

float SpectrumAnalyzerComponent::ColourPosition(float level) const {
    return juce::jlimit(0.0f, 1.0f, (level - levelBottom_) / (levelTop_ - levelBottom_));
}

const juce::Image& SpectrumAnalyzerComponent::GetSpectrumImage() {
    // The picture may be drawn in part or not at all yet, as painting draws what it shows. The
    // whole is completed before it is handed out.
    if (spectrumImage_.isValid()) UpdateTwoDPicture(spectrumImage_.getBounds());
    return spectrumImage_;
}

int SpectrumAnalyzerComponent::PictureStep() const {
    // With scale 2 a plot of 720 x 300 gives step 2. A width of 721 gives 0, because the last
    // block would be cut.
    const int step = int(renderScale_);
    if (step < 1 || float(step) != renderScale_ || plotWidth_ % step != 0 || plotHeight_ % step != 0) return 0;
    return step;
}

void SpectrumAnalyzerComponent::UpdateTwoDPicture(juce::Rectangle<int> area) {
    if (!pictureLazy_ || !spectrumImage_.isValid()) return;
    const int step = PictureStep();
    // Rounding outward makes TakeScreenPixels read whole blocks: with step 2, columns 3 to 7
    // become 2 to 8.
    if (step > 1) {
        // Whole blocks of step x step picture pixels: one screen pixel each.
        const int x0 = area.getX() / step * step, y0 = area.getY() / step * step;
        const int x1 = (area.getRight() + step - 1) / step * step, y1 = (area.getBottom() + step - 1) / step * step;
        area = juce::Rectangle<int>::leftTopRightBottom(x0, y0, x1, y1);
    }
    area = area.getIntersection(spectrumImage_.getBounds());
    // Refresh empties currentArea_, so an area is drawn at most once per refresh, however often it
    // is painted.
    if (area.isEmpty() || currentArea_.contains(area)) return;
    // What is already current stays; the rest of the bounding area is drawn again.
    currentArea_ = currentArea_.isEmpty() ? area : currentArea_.getUnion(area);
    RenderTwoD(currentArea_);
    if (step > 0 && screenPicture_.isValid()) TakeScreenPixels(currentArea_, step);
}

void SpectrumAnalyzerComponent::TakeScreenPixels(juce::Rectangle<int> area, int step) {
    // The screen shows the picture drawn at step times its resolution through a nearest-pixel
    // scale, which takes the top-left pixel of every step x step block: the same pixels, copied
    // here once per refresh instead of resampled by every paint.
    const juce::Image::BitmapData from(spectrumImage_, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(screenPicture_, juce::Image::BitmapData::writeOnly);
    const int x0 = area.getX() / step, x1 = std::min(to.width, area.getRight() / step);
    const int y0 = area.getY() / step, y1 = std::min(to.height, area.getBottom() / step);
    for (int y = y0; y < y1; ++y) {
        // Reading pixels as 32-bit words relies on both pictures being ARGB, as MakeImages creates
        // them. The area must start on a block boundary, which UpdateTwoDPicture sees to.
        const auto* source = reinterpret_cast<const juce::uint32*>(from.getLinePointer(y * step));
        auto* target = reinterpret_cast<juce::uint32*>(to.getLinePointer(y));
        for (int x = x0; x < x1; ++x) target[x] = source[x * step];
    }
}

void SpectrumAnalyzerComponent::RenderTwoD(juce::Rectangle<int> area) {
    // A part drawn alone is the same, pixel for pixel, as that part of a whole drawing: the edge
    // tables and the fills work on the picture's own coordinates. Only what the last drawing lit
    // needs clearing: the curves of a sound seldom reach far across the picture.
    const juce::Rectangle<int> bounds = spectrumImage_.getBounds();
    const juce::Rectangle<int> stale = area.getIntersection(litArea_);
    if (!stale.isEmpty()) spectrumImage_.clear(stale);
    // What a stroke of a path lights: its flattened segments that come above the picture's bottom
    // (most of a spectrum lies below it), grown by the width and the smoothing.
    const int margin = int(std::ceil(renderScale_)) + 2;
    const float bottom = float(bounds.getBottom() + margin);
    auto reach = [&](const juce::Path& path) {
        juce::Rectangle<float> r;
        bool any = false;
        for (juce::PathFlatteningIterator it(path, juce::AffineTransform(), 0.1f); it.next();) {
            // y grows downwards, so a segment whose higher end lies below the limit cannot light
            // anything.
            if (std::min(it.y1, it.y2) > bottom) continue;
            const auto segment = juce::Rectangle<float>::leftTopRightBottom(
                std::min(it.x1, it.x2), std::min(it.y1, it.y2), std::max(it.x1, it.x2), std::max(it.y1, it.y2));
            r = any ? r.getUnion(segment) : segment;
            any = true;
        }
        return any ? r.getSmallestIntegerContainer().expanded(margin) : juce::Rectangle<int>();
    };
    juce::Rectangle<int> lit;
    if (maxCurve_) lit = lit.getUnion(reach(peakPath_));
    if (graphType_ == kBars) {
        // Bars are not measured: the whole picture counts as lit.
        lit = barsImage_.isValid() ? bounds : lit;
    } else {
        const juce::Rectangle<int> curve = reach(curvePath_);
        lit = lit.getUnion(curve);
        // The fill lies under the curve, down to the bottom, wherever the curve shows.
        if (graphType_ == kFilled && !curve.isEmpty()) lit = lit.getUnion(curve.withBottom(bounds.getBottom()));
    }
    // Drawing is clipped to the area, so nothing beyond it is lit this time.
    lit = lit.getIntersection(area);
    // Outside the area the picture keeps what it had.
    litArea_ = area.contains(litArea_) ? lit : litArea_.getUnion(lit);
    juce::Graphics g(spectrumImage_);
    g.reduceClipRegion(area);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // Order matters: the peak curve lies beneath, the curve goes over it, and the translucent fill
    // comes last.
    if (maxCurve_) {
        g.setColour(juce::Colour(kPeakColour));
        g.strokePath(peakPath_, juce::PathStrokeType(renderScale_));
    }
    if (graphType_ == kBars) {
        if (barsImage_.isValid()) g.drawImageAt(barsImage_, 0, 0);
    } else {
        g.setColour(juce::Colour(kCurveColour));
        g.strokePath(curvePath_, juce::PathStrokeType(renderScale_));
        if (graphType_ == kFilled) {
            g.setColour(juce::Colour(kFillColour).withMultipliedAlpha(0.4f));
            g.fillPath(fillPath_);
        }
    }
}

void SpectrumAnalyzerComponent::RenderPictures() {
    pictureLazy_ = false;
    if (displayType_ == kTwoD && spectrumImage_.isValid()) {
        RenderTwoD(spectrumImage_.getBounds());
        if (PictureStep() > 0 && screenPicture_.isValid()) TakeScreenPixels(spectrumImage_.getBounds(), PictureStep());
    } else if (displayType_ == kThreeD && spectrumImage_.isValid() && (!Held() || frozenRedraw_)) {
        if (dirty_) spectrumImage_.clear(spectrumImage_.getBounds());
        // Each refresh keeps 97 percent of the older curves' opacity, so a curve is at about half
        // after 23 refreshes.
        spectrumImage_.multiplyAllAlphas(0.97f);
        // The older curves may lie anywhere in the picture, so a later clear has to cover all of
        // it.
        litArea_ = spectrumImage_.getBounds();
        const int w = spectrumImage_.getWidth(), h = spectrumImage_.getHeight();
        // Shifts the old picture one pixel to the right and one up; together with the fading this
        // makes the curves recede. The newest is then drawn over them.
        if (w > 1 && h > 1) spectrumImage_.moveImageSection(1, 0, 0, 1, w - 1, h - 1);
        juce::Graphics g(spectrumImage_);
        g.setColour(juce::Colour(kThreeDFill));
        g.fillPath(fillPath_);
        g.setColour(juce::Colours::black);
        g.strokePath(curvePath_, juce::PathStrokeType(0.2f));
    } else if (displayType_ == kSpectrogram && spectrogramImage_.isValid() && (!Held() || frozenRedraw_)) {
        const int w = spectrogramImage_.getWidth(), h = spectrogramImage_.getHeight();
        // Shifts the history one column to the left and frees the right edge for the newest frame.
        if (w > 1) spectrogramImage_.moveImageSection(0, 0, 1, 0, w - 1, h);
        const int x = w - 1;
        // The freed column still holds the last frame's pixels, and the levels need not reach
        // every row, so it is wiped first.
        for (int y = 0; y < h; ++y) spectrogramImage_.setPixelAt(x, y, background_);
        const std::vector<ColumnEntry>& columns = analysis_.GetColumnMap();
        const std::vector<float>& levels = analysis_.GetLevels();
        const size_t e = columns.size();
        if (e > 0) {
            auto clampY = [h](float y) { return juce::jlimit(0, h - 1, int(y)); };
            spectrogramImage_.setPixelAt(x, clampY(columns[0].position),
                                         colourMap_.getColourAtPosition(ColourPosition(levels[0])));
            for (size_t i = 1; i < e; ++i) {
                // The axis runs upwards, so positions fall as the index rises and d is positive.
                // From position 100 at level -40 to position 96 at -20, d is 4 and rows 100, 99,
                // 98, 97 get -40, -35, -30, -25; the next pair goes on at 96.
                const float d = columns[i - 1].position - columns[i].position;
                if (!(d > 0.0f)) continue;
                for (int t = 0; float(t) < d; ++t) {
                    const float level = levels[i - 1] + (levels[i] - levels[i - 1]) * float(t) / d;
                    spectrogramImage_.setPixelAt(x, clampY(columns[i - 1].position - float(t)),
                                                 colourMap_.getColourAtPosition(ColourPosition(level)));
                }
            }
        }
    }
    // The redraw during a hold is granted once. Without this a held picture would go on scrolling.
    frozenRedraw_ = false;
}

// One step of the display, in a fixed order: read the ring, analyse, record the history, draw or
// postpone the picture, then decide what to repaint. Returns whether a repaint was asked for, so
// false means the screen already shows the current state.
bool SpectrumAnalyzerComponent::Refresh() {
    if (!initialised_) return false;
    if (mouseOver_) {
        cursor_.active = (maxCurve_ && !analysis_.PeaksEmpty()) || (!silent_ && (Capture() == kRunning || Capture() == kHeld));
        // Comes before the new frame is read, so the readout matches what is on the screen now.
        UpdateReadout();
    }
    ReadRing();
    // Rows recorded under the old settings do not match the new ones. During a hold they stay, and
    // so does the flag.
    if (dirty_ && !Held()) {
        levelHistory_.Clear();
        mapHistory_.Clear();
    }
    AnalyseFrame();
    if (displayType_ == kSpectrogram && !Held()) {
        // Both histories grow together, newest first, so the same index gives a row's levels and
        // the columns they belong to.
        levelHistory_.PushFront(analysis_.GetLevels());
        mapHistory_.PushFront(analysis_.GetColumnMap());
    }
    // The 2D picture depends only on this refresh's curves: it is drawn when painted, so a display
    // scrolled out of sight does not draw it at all. The 3D and spectrogram pictures build on
    // every refresh.
    if (displayType_ == kTwoD) {
        pictureLazy_ = true;
        // Nothing of this refresh's curves has been drawn yet.
        currentArea_ = {};
    } else {
        RenderPictures();
    }
    // The same frame analysed again (silence, a held or stopped capture) draws the same picture
    // once every curve of it shows that frame: 2D at once, the spectrogram once that frame fills
    // its history, 3D once the older curves have faded.
    // Settings that change the picture without making the display dirty count as well.
    const std::array<int, 5> look{graphType_, int(inputConnected_), int(maxCurve_), reader_.GetState(), int(silent_)};
    const bool sameFrame =
        look == lastLook_ && analysis_.GetLevels() == lastLevels_ && ys_ == lastYs_ && peakYs_ == lastPeakYs_;
    // Capped, so the counter cannot overflow during long silence.
    sameFrames_ = sameFrame ? std::min(sameFrames_ + 1, kSameFramesCounted) : 0;
    if (!sameFrame) {
        lastLevels_ = analysis_.GetLevels();
        lastYs_ = ys_;
        lastPeakYs_ = peakYs_;
        lastLook_ = look;
    }
    // In 2D a frame is painted when it first appears and not when it repeats. A spectrogram of 200
    // columns goes on for 201 repeats, until the old frames have left it.
    const int settle = displayType_ == kTwoD ? 1 : displayType_ == kSpectrogram ? historyLength_ + 1 : kThreeDSettleRefreshes;
    // Frame, grid and labels change only with the settings (which make the display dirty) and the
    // crosshair only under the mouse; otherwise only the picture needs painting again.
    bool asked = true;
    if (dirty_ || colourChanged_ || axisChanged_ || mouseOver_ || cursor_.active)
        repaint();
    else if (sameFrames_ < settle)
        repaint(PictureBounds());
    else
        asked = false;
    // Kept during a hold, so that the change takes effect with the first refresh after it.
    if (!Held()) dirty_ = false;
    colourChanged_ = false;
    axisChanged_ = false;
    return asked;
}

// ---- Grids and labels --------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::RebuildLevelGrid(float step) {
    levelGrid_.clear();
    if (!(step > 0.0f) || !(levelTop_ > levelBottom_)) return;
    // Starts at the highest multiple of the step inside the window: for -18 to -111 with step 23
    // the lines are -23, -46, -69 and -92. The test above rejects a step of 0, which would never
    // end, and the count is limited for very small steps.
    for (float v = std::floor(levelTop_ / step) * step; v >= levelBottom_ && levelGrid_.size() < 256; v -= step)
        levelGrid_.push_back(v);
}

void SpectrumAnalyzerComponent::RebuildFrequencyGrid() {
    frequencyGrid_.clear();
    const std::vector<float>& table =
        Axis() == kNotes ? kOctaveGrid : (Axis() == kLinear ? std::vector<float>() : kLogGrid);
    std::vector<float> linear;
    if (Axis() == kLinear)
        for (int i = 1; i <= 22; ++i) linear.push_back(1000.0f * float(i));
    const std::vector<float>& values = Axis() == kLinear ? linear : table;
    const float plotWidth = float(plotWidth_) / renderScale_;
    for (float hz : values) {
        if (hz < analysis_.GetFrequencyLow() || hz > analysis_.GetFrequencyHigh()) continue;
        // The share of the visible axis, which runs to the right in a spectrum and upwards in the
        // spectrogram. With top margin 20 and height 200 a share of 0.25 gives y 170. The
        // positions are component coordinates, so a new size or window needs a new grid.
        const float o = Normalised(hz);
        const float position = SpectrumView() ? float(leftMargin_) + o * plotWidth
                                              : float(topMargin_ + historyHeight_) - o * float(historyHeight_);
        frequencyGrid_.push_back({hz, position});
    }
}

const juce::Font& SpectrumAnalyzerComponent::LabelFont() const {
    static const juce::Font fallback(9.0f);
    const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Medium.ttf", float(labelFontSize_), 0);
    return font != nullptr ? *font : fallback;
}

std::vector<SpectrumAnalyzerComponent::FrequencyLabel> SpectrumAnalyzerComponent::GetFrequencyLabels() const {
    std::vector<FrequencyLabel> labels;
    const juce::Font& font = LabelFont();
    if (!SpectrumView()) {
        auto add = [&](float hz, const juce::String& text) {
            if (hz < analysis_.GetFrequencyLow() || hz > analysis_.GetFrequencyHigh()) return;
            const float y = float(topMargin_ + historyHeight_) - Normalised(hz) * float(historyHeight_);
            // For the spectrogram the position stored is a y, not an x; GetSideLabels hands it on
            // as such.
            labels.push_back({text, y, float(font.getStringWidthFloat(text))});
        };
        if (Axis() == kNotes) {
            for (size_t i = 0; i < kOctaveGrid.size(); ++i) add(kOctaveGrid[i], "C" + juce::String(int(i) - 1));
        } else {
            const auto& table = Axis() == kLinear ? kLinearLabels[freqZoomIndex_] : kLogLabels[freqZoomIndex_];
            for (float hz : table) add(hz, HertzText(hz, false));
        }
        return labels;
    }
    const float plotWidth = float(plotWidth_) / renderScale_;
    const float left = float(leftMargin_);
    if (Axis() == kNotes) {
        float previousRight = 0.0f;
        for (size_t i = 0; i < kOctaveGrid.size(); ++i) {
            const float hz = kOctaveGrid[i];
            if (hz < analysis_.GetFrequencyLow() || hz > analysis_.GetFrequencyHigh()) continue;
            const juce::String text = "C" + juce::String(int(i) - 1);
            const float w = font.getStringWidthFloat(text);
            const float centre = Normalised(hz) * plotWidth;
            // A label must begin clear of the last one and end inside the plot. With labels 14
            // wide, one centred at 20 ends at 27, so one centred at 30, starting at 23, is left
            // out.
            if (centre - w / 2.0f <= previousRight || centre + w / 2.0f >= plotWidth) continue;
            labels.push_back({text, left + centre, w});
            previousRight = centre + w / 2.0f;
        }
        return labels;
    }
    const auto& table = Axis() == kLinear ? kLinearLabels[freqZoomIndex_] : kLogLabels[freqZoomIndex_];
    float previousCentre = 0.0f;
    for (float hz : table) {
        if (hz < analysis_.GetFrequencyLow() || hz > analysis_.GetFrequencyHigh()) continue;
        const juce::String text = HertzText(hz, true);
        const float w = font.getStringWidthFloat(text);
        const float x = left + Normalised(hz) * plotWidth;
        // Looser than for notes: the left edge has to pass the previous label's centre, not its
        // end. On the right a full label width must be free, not just half.
        if (x - w / 2.0f - left <= previousCentre || x + w >= plotWidth + left) continue;
        labels.push_back({text, x, w});
        previousCentre = x - left;
    }
    return labels;
}

std::vector<SpectrumAnalyzerComponent::SideLabel> SpectrumAnalyzerComponent::GetSideLabels() const {
    std::vector<SideLabel> labels;
    const juce::Font& font = LabelFont();
    const float size = float(labelFontSize_);
    const float frameLeft = float(SpectrumView() ? leftMargin_ : spectrogramLeftMargin_);
    // Four pixels clear of the frame where the text allows; a long label ("-108") moves up to a
    // pixel from it, and only what still does not fit is narrowed: a cut label reads as another.
    const float room = std::max(0.0f, frameLeft - 4.0f), widest = std::max(0.0f, frameLeft - 1.0f);
    auto add = [&](const juce::String& text, float y) {
        // For a frame at 30 the usual width is 26 and the widest 29. A text of 27 plus 1 gets 28
        // and keeps its shape; one of 34 plus 1 is squeezed by 29 / 35, about 0.83.
        const float textWidth = font.getStringWidthFloat(text) + 1.0f;
        const float width = std::min(std::max(room, textWidth), widest);
        const float scale = textWidth > width && textWidth > 0.0f ? width / textWidth : 1.0f;
        labels.push_back({text, juce::Rectangle<float>(0.0f, y - size / 2.0f, width, size), scale});
    };
    if (SpectrumView()) {
        const float h = float(plotHeight_) / renderScale_, top = float(topMargin_);
        for (float level : levelGrid_) {
            const float y = top + h - h * (level - levelBottom_) / (levelTop_ - levelBottom_);
            // Leaves out labels that would stick out at the bottom or crowd the top edge, where
            // the frequency labels are.
            if (!(y < top + h - size / 2.0f && y > top + size / 3.0f)) continue;
            add((level > 0.0f ? "+" : "") + juce::String(int(std::lround(level))), y);
        }
    } else {
        for (const FrequencyLabel& label : GetFrequencyLabels()) add(label.text, label.x);
    }
    return labels;
}

void SpectrumAnalyzerComponent::DrawSideLabels(juce::Graphics& g, const juce::Font& font) const {
    for (const SideLabel& label : GetSideLabels()) {
        g.setFont(font.withHorizontalScale(font.getHorizontalScale() * label.horizontalScale));
        g.drawText(label.text, label.box, juce::Justification::centredRight, false);
    }
    // The font may have been narrowed for the last label; the caller's is put back for what is
    // drawn next.
    g.setFont(font);
}

// ---- Cursor ------------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::UpdateReadout() {
    const bool spectrogram = !SpectrumView();
    const std::vector<ColumnEntry>* entries = &analysis_.GetColumnMap();
    const std::vector<float>* levels = &analysis_.GetLevels();
    if (spectrogram && !levelHistory_.Empty()) {
        // The picture shows the newest row at its right edge: the column under the mouse shows
        // the row drawn there, or the newest while the history fills.
        const int column = juce::jlimit(0, std::max(0, historyLength_ - 1), cursor_.mouseX);
        // Row 0 is the newest and lies at the right edge: with 200 columns, column 199 reads row 0
        // and column 150 row 49. With just 30 rows recorded, column 150 falls back to row 0.
        size_t row = size_t(std::max(0, historyLength_ - 1 - column));
        if (row >= levelHistory_.Size()) row = 0;
        entries = &mapHistory_[row];
        levels = &levelHistory_[row];
    }
    const size_t e = entries->size();
    // Without matching columns and levels the last readout stays.
    if (e < 2 || levels->size() != e) return;
    size_t chosen = e;
    // Spectrum positions are in picture pixels, so the mouse is scaled up to them. The spectrogram
    // is drawn at screen scale and needs no factor.
    const float mouse = spectrogram ? float(cursor_.mouseY) : float(cursor_.mouseX) * renderScale_;
    for (size_t i = 1; i < e; ++i) {
        const float a = (*entries)[i - 1].position, b = (*entries)[i].position;
        // Positions fall with the index in the spectrogram and rise in the spectrum, so the ends
        // swap places.
        const bool inside = spectrogram ? (b <= mouse && mouse <= a) : (a <= mouse && mouse <= b);
        if (!inside) continue;
        // Takes the nearer of the two columns, the first on a tie, but never a first one that lies
        // left of the plot.
        chosen = (std::fabs(mouse - a) <= std::fabs(b - mouse) && a >= 0.0f) ? i - 1 : i;
        break;
    }
    if (chosen == e) return;
    float level = (*levels)[chosen];
    float y = chosen < ys_.size() ? ys_[chosen] : kHiddenY;
    if (!spectrogram && maxCurve_ && chosen < peakYs_.size()) {
        const float my = float(cursor_.mouseY) * renderScale_;
        // With peaks shown, the readout follows whichever of the two curves is vertically nearer
        // to the mouse.
        if (std::fabs(my - peakYs_[chosen]) < std::fabs(my - ys_[chosen])) {
            level = analysis_.GetPeakLevels()[chosen];
            y = peakYs_[chosen];
        }
    }
    cursor_.level = level;
    cursor_.frequency = (*entries)[chosen].frequency;
    if (spectrogram) {
        const int rows = int(levelHistory_.Size());
        cursor_.markerY = juce::jlimit(0.0f, float(historyHeight_), (*entries)[chosen].position);
        // Keeps the marker on the recorded part: with 30 rows in 200 columns it stays between 170
        // and 200.
        cursor_.markerX = juce::jlimit(float(historyLength_ - rows), float(historyLength_), float(cursor_.mouseX));
    } else {
        cursor_.markerX = juce::jlimit(0.0f, float(plotWidth_) / renderScale_, (*entries)[chosen].position / renderScale_);
        // The 3D view paints no marker, so its y is left alone.
        if (displayType_ == kTwoD)
            cursor_.markerY = juce::jlimit(-1.0f, float(plotHeight_) / renderScale_, y / renderScale_);
    }
}

void SpectrumAnalyzerComponent::mouseMove(const juce::MouseEvent& e) {
    const int left = SpectrumView() ? leftMargin_ : spectrogramLeftMargin_;
    // Left of the plot or above it the last position stays in force.
    if (e.x < left || e.y < topMargin_) return;
    cursor_.mouseX = e.x - left;
    cursor_.mouseY = e.y - topMargin_;
    UpdateReadout();
}

void SpectrumAnalyzerComponent::mouseEnter(const juce::MouseEvent&) {
    mouseOver_ = true;
    // In silence, or while a capture has yet to start, there is no curve to point at; held peaks
    // can still be read.
    const bool quiet = silent_ || Capture() == kArmed || Capture() == kWaiting;
    cursor_.active = quiet ? (maxCurve_ && !analysis_.PeaksEmpty()) : true;
}

void SpectrumAnalyzerComponent::mouseExit(const juce::MouseEvent&) {
    mouseOver_ = false;
    cursor_.active = false;
    // The crosshair's arms may reach past the picture, which is all a refresh repaints.
    repaint();
}

void SpectrumAnalyzerComponent::mouseDown(const juce::MouseEvent& e) {
    if (!e.mods.isLeftButtonDown()) return;
    ResetPeaks();
    analyse_ = false;
    if (autoRange_) {
        // With the last top at the floor, the next clearly sounding frame counts as a rise and
        // fits the automatic range again.
        lastAutoTop_ = kFloor;
        recomputePeakY_ = true;
    }
    repaint();
}

// ---- Painting ----------------------------------------------------------------------------------------

void SpectrumAnalyzerComponent::paint(juce::Graphics& g) {
    if (!initialised_) {
        // The component is declared opaque, so its whole area must be covered even now.
        g.fillAll(juce::Colour(0xff1f1f1f));
        return;
    }
    if (SpectrumView())
        PaintSpectrumViews(g);
    else
        PaintSpectrogram(g);
    if (cursor_.active && displayType_ != kThreeD) PaintMarker(g);
}

void SpectrumAnalyzerComponent::PaintSpectrumViews(juce::Graphics& g) {
    g.fillAll(background_);
    const float w = float(plotWidth_) / renderScale_, h = float(plotHeight_) / renderScale_;
    const float left = float(leftMargin_), top = float(topMargin_);
    auto levelY = [&](float level) { return top + h - h * (level - levelBottom_) / (levelTop_ - levelBottom_); };
    if (displayType_ == kTwoD) {
        g.setColour(frameColour_);
        // Lines sit on whole pixels, so they stay one pixel wide instead of blurring over two.
        for (float level : levelGrid_) g.fillRect(left, std::floor(levelY(level)), w, 1.0f);
        for (const auto& [hz, x] : frequencyGrid_) {
            const bool strong = Axis() == kLogarithmic && (hz == 100.0f || hz == 1000.0f || hz == 10000.0f);
            g.setColour(strong ? juce::Colour(kStrongGridColour) : frameColour_);
            g.fillRect(std::floor(x), top, 1.0f, h);
        }
        // Semitones would be too dense in the full view. The test for an empty grid also protects
        // front() and back() below.
        if (Axis() == kNotes && freqZoomIndex_ != 0 && !frequencyGrid_.empty()) {
            g.setColour(juce::Colour(kSemitoneColour));
            const float semitone = 1.0594630943592953f;
            auto xOf = [&](float hz) { return left + Normalised(hz) * w; };
            for (size_t i = 0; i + 1 < frequencyGrid_.size(); ++i) {
                const float a = frequencyGrid_[i].second, b = frequencyGrid_[i + 1].second;
                // Notes are evenly spaced on this axis, so an octave divides into 12 equal steps.
                // The loop stops a pixel short of the next octave, or rounding could draw a line
                // beside the one already there.
                const float step = (b - a) / 12.0f;
                for (float x = a + step; b - x > 1.0f; x += step) g.fillRect(std::floor(x), top, 1.0f, h);
            }
            // Before the first visible C and after the last there is no pair to divide, so these
            // lines are found by semitone ratios up to the window's ends.
            for (float hz = frequencyGrid_.front().first / semitone; hz > analysis_.GetFrequencyLow(); hz /= semitone)
                g.fillRect(std::floor(xOf(hz)), top, 1.0f, h);
            for (float hz = frequencyGrid_.back().first * semitone; hz < analysis_.GetFrequencyHigh(); hz *= semitone)
                g.fillRect(std::floor(xOf(hz)), top, 1.0f, h);
        }
    }
    g.setColour(frameColour_);
    g.drawRect(juce::Rectangle<float>(left, top, w, h), 1.0f);
    const juce::Font& font = LabelFont();
    g.setFont(font);
    g.setColour(gridColour_);
    const float size = float(labelFontSize_);
    for (const FrequencyLabel& label : GetFrequencyLabels())
        g.drawText(label.text, juce::Rectangle<float>(label.x - label.width / 2.0f, 1.0f, label.width + 1.0f, size),
                   juce::Justification::centred, false);
    DrawSideLabels(g, font);
    // The picture was rendered smooth at the render scale; bringing it back to the screen needs
    // no further filtering.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The copy at screen resolution serves a paint at the picture's own scale only: a zoomed or
    // high-resolution screen shows the whole picture.
    const bool screenCopy = displayType_ == kTwoD && PictureStep() > 0 && screenPicture_.isValid() &&
                            g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (spectrumImage_.isValid() && pictureLazy_) {
        // Only the part of the picture this paint shows (grown by a pixel when it is resampled).
        const juce::Rectangle<float> shown = g.getClipBounds().toFloat().getIntersection({left, top, w, h});
        // From component to picture coordinates: with a left margin of 30 and scale 2, x 130
        // becomes 200.
        const juce::Rectangle<int> inPicture =
            ((shown - juce::Point<float>(left, top)) * renderScale_).getSmallestIntegerContainer();
        if (!shown.isEmpty())
            UpdateTwoDPicture(screenCopy ? inPicture : inPicture.expanded(int(std::ceil(renderScale_)) + 1));
    }
    if (screenCopy) {
        // Transparent beyond what the drawing lit: only that part is blended.
        const int step = PictureStep();
        // Rounded outward to whole screen pixels, so the edge of the curve is not cut off: with
        // step 2 a right edge at 301 becomes 151.
        const juce::Rectangle<int> lit = juce::Rectangle<int>::leftTopRightBottom(
            litArea_.getX() / step, litArea_.getY() / step, (litArea_.getRight() + step - 1) / step,
            (litArea_.getBottom() + step - 1) / step);
        if (!lit.isEmpty()) {
            // The clip has to end here, because the cursor's marker is painted later and may lie
            // outside the lit part.
            juce::Graphics::ScopedSaveState save(g);
            g.reduceClipRegion(lit + juce::Point<int>(int(left), int(top)));
            g.drawImageAt(screenPicture_, int(left), int(top));
        }
    } else if (spectrumImage_.isValid()) {
        g.drawImage(spectrumImage_, int(left), int(top), int(w), int(h), 0, 0, plotWidth_, plotHeight_);
    }
}

void SpectrumAnalyzerComponent::PaintSpectrogram(juce::Graphics& g) {
    g.fillAll(background_);
    const float left = float(spectrogramLeftMargin_), top = float(topMargin_);
    const float length = float(historyLength_), height = float(historyHeight_);
    if (spectrogramImage_.isValid()) g.drawImageAt(spectrogramImage_, spectrogramLeftMargin_, topMargin_);
    g.setColour(frameColour_);
    g.drawRect(juce::Rectangle<float>(left, top, length, height), 1.0f);
    for (const auto& [hz, y] : frequencyGrid_) {
        if (!(y > 2.0f)) continue;
        if (Axis() == kLogarithmic) {
            // Ticks are kept for leading digits 1, 2, 4, 6 and 8: 2000 comes down to 2 and is
            // drawn, 300 to 3 and is not.
            int leading = int(hz);
            while (leading >= 10) leading /= 10;
            if (leading != 1 && leading % 2 != 0) continue;
        }
        g.fillRect(left, std::floor(y), 5.0f, 1.0f);
        g.fillRect(left + length - 5.0f, std::floor(y), 5.0f, 1.0f);
    }
    const juce::Font& font = LabelFont();
    g.setFont(font);
    g.setColour(gridColour_);
    const float size = float(labelFontSize_);
    const float span = length * float(msPerColumn_) / 1000.0f;
    // The newest column is at the right, so labels count seconds back from there. With 600 columns
    // of 25 ms the span is 15 s: "14s" stands at 600 / 15 = 40 from the left, then every second
    // one down to "2s". A span under one second gives no labels and no division by 0.
    const int whole = int(std::floor(span));
    if (whole > 0)
        for (int e = whole - 1; e > 0; e -= 2) {
            const juce::String text = juce::String(e) + "s";
            const float x = left + float(whole - e) * length / float(whole);
            const float w = font.getStringWidthFloat(text);
            if (x - w / 2.0f < left || x + w / 2.0f > left + length) continue;
            g.drawText(text, juce::Rectangle<float>(x - w / 2.0f, 1.0f, w + 1.0f, size), juce::Justification::centred,
                       false);
        }
    const float barTop = top + height + 2.0f;
    for (float level : levelGrid_) {
        const juce::String text = (level > 0.0f ? "+" : "") + juce::String(int(std::lround(level)));
        // The level scale runs along the colour bar from the window's bottom to its top: with
        // length 600 and a window of -100 to 0, level -25 stands at 450. These labels may reach
        // past the frame but not past the component.
        const float x = left + (level - levelBottom_) * length / (levelTop_ - levelBottom_);
        const float w = font.getStringWidthFloat(text);
        if (x - w / 2.0f < 0.0f || x + w / 2.0f > float(width_)) continue;
        g.drawText(text, juce::Rectangle<float>(x - w / 2.0f, barTop + float(colourBarHeight_) + 1.0f, w + 1.0f, size),
                   juce::Justification::centred, false);
    }
    DrawSideLabels(g, font);
    juce::ColourGradient bar(colourMap_.getColourAtPosition(0.0), left, 0.0f, colourMap_.getColourAtPosition(1.0),
                             left + length, 0.0f, false);
    // Removes the two end colours given to the constructor. The map is then sampled by position
    // alone, so its own start and end points do not matter to the bar.
    bar.clearColours();
    for (int i = 0; i <= 301; ++i)
        bar.addColour(double(i) / 301.0, colourMap_.getColourAtPosition(double(i) / 301.0));
    g.setGradientFill(bar);
    g.fillRect(juce::Rectangle<float>(left, barTop, length, float(colourBarHeight_)));
    g.setColour(gridColour_);
    g.fillRect(left, barTop, length, 1.0f);
    g.fillRect(left, barTop + float(colourBarHeight_) - 1.0f, length, 1.0f);
    for (int k = 0; k <= 12; ++k)
        g.fillRect(left + float(int(float(k) / 13.0f * length)), barTop, 1.0f, float(colourBarHeight_));
}

void SpectrumAnalyzerComponent::PaintMarker(juce::Graphics& g) {
    const bool spectrogram = !SpectrumView();
    const float ox = float(spectrogram ? spectrogramLeftMargin_ : leftMargin_);
    const float oy = float(topMargin_);
    // Whole pixels keep the arms sharp. The four arms start beside the centre pixel and leave it
    // free, so the point being read stays visible.
    const float mx = std::floor(ox + cursor_.markerX), my = std::floor(oy + cursor_.markerY);
    const float arm = float(armLength_);
    g.setColour(cursor_.colour);
    g.fillRect(mx - arm, my, arm, 1.0f);
    g.fillRect(mx + 1.0f, my, arm, 1.0f);
    g.fillRect(mx, my - arm, 1.0f, arm);
    g.fillRect(mx, my + 1.0f, 1.0f, arm);
}

}  // namespace QuorvelanderGUI
