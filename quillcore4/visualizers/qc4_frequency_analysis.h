// The spectrum display's analysis, apart from any drawing: it windows and transforms a frame,
// groups the bins into the entries of a column map (one entry per position along the frequency
// axis, merging the bins between two entries into their largest), averages the newest spectra,
// converts them to levels, lets levels fall slowly when decay is on, keeps the loudest level of
// each entry (peak hold) and the mean of the newest frames' quietest levels (which the automatic
// level range follows). Positions along the axis are in the caller's units (the display's render
// pixels); the caller decides when the map is rebuilt and what it draws.
//
// Message thread only (the display's thread); nothing here runs on the audio path.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "quillcore4/visualizers/qc4_fft.h"
#include "quillcore4/visualizers/qc4_sample_ring.h"

namespace qc4 {

class FrequencyAnalysis {
public:
    /// How positions along the frequency axis follow frequency (the display's axis setting).
    enum AxisType : int { kLogarithmic = 0, kLinear = 1, kNotes = 2 };

    /// Level of silence and of empty peaks, dB.
    static constexpr float kFloor = -300.0f;

    /// One position of the frequency axis: the FFT bin it shows, where, and its frequency.
    struct ColumnEntry {
        int bin = 0;              ///< the bin whose magnitude (the largest since the previous entry's) it shows
        float position = 0.0f;    ///< along the axis, in the caller's units
        float frequency = 0.0f;   ///< Hz
    };

    /// What one analysed frame's levels span.
    struct FrameExtremes {
        float minimum = 1000.0f;        ///< the quietest entry, dB
        float maximum = kFloor;         ///< the loudest entry, dB
        float minimumAverage = 0.0f;    ///< mean of the newest frames' recorded minima, dB
    };

    /// How a frame is analysed.
    struct FrameContext {
        bool held = false;              ///< a one-shot capture is held: decay keeps its memory
        bool settingsChanged = false;   ///< the display's settings changed since the last frame
        float lowestMinimum = -std::numeric_limits<float>::infinity();   ///< a lower frame minimum is recorded as this
    };

    /// An analysis with empty averaging and minimum histories and no transform yet.
    FrequencyAnalysis();
    ~FrequencyAnalysis();

    // ---- Transform -------------------------------------------------------------------------------

    /// Asks for 2^order points and applies it (limited to 1..20 and to a ring of `ringSize`
    /// samples); true when the transform changed (the column map must then be rebuilt).
    bool RequestOrder(int order, int32_t ringSize);
    /// Applies the requested order again, limited to a ring of `ringSize` samples; true when the
    /// transform changed.
    bool FitOrder(int32_t ringSize);
    /// Whether the transform no longer fits a ring of `ringSize` samples or falls short of the request.
    bool NeedsRefit(int32_t ringSize) const { return fftSize_ > ringSize || order_ < requestedOrder_; }
    /// Sample rate; false (and nothing changes) for a rate that is not positive or not new.
    bool SetSampleRate(float rate);
    /// 0 rectangular, 1 Hann, 2 Hamming, 3 Blackman; other types keep the window in use.
    void SetWindowType(int type);
    /// The order asked for.
    int GetRequestedOrder() const { return requestedOrder_; }
    /// The order in use.
    int GetOrder() const { return order_; }
    /// Points per frame.
    int GetFftSize() const { return fftSize_; }
    /// Whether a transform has been set up.
    bool HasTransform() const { return fft_ != nullptr; }
    /// Sample rate, Hz.
    float GetSampleRate() const { return sampleRate_; }
    /// Hz per FFT bin.
    double GetBinWidth() const { return double(sampleRate_) / double(fftSize_); }
    /// The frame the next analysis reads: GetFftSize() samples, oldest first.
    float* Frame() { return frame_.data(); }

    // ---- Frequency axis and column map -----------------------------------------------------------

    /// Axis type (the column map follows at the next rebuild).
    void SetAxisType(int type) { axisType_ = type; }
    /// The frequency window, Hz; `wholeRange` when it is not zoomed (the first entry then shows
    /// the second's level). The column map follows at the next rebuild.
    void SetFrequencyWindow(float low, float high, bool wholeRange);
    /// AxisType.
    int GetAxisType() const { return axisType_; }
    /// Lower edge of the frequency window, Hz.
    float GetFrequencyLow() const { return freqLow_; }
    /// Upper edge of the frequency window, Hz.
    float GetFrequencyHigh() const { return freqHigh_; }
    /// Where a frequency lies across the window: 0 at its lower edge, 1 at its upper.
    float Normalised(float hz) const;
    /// Maps the bins in the window onto an axis of `length` units (none for a length of 0),
    /// upwards from 0, or downwards from `length` when `downwards`; forgets levels, peaks, decay
    /// memory and the averaging history.
    void RebuildColumnMap(int length, bool downwards);
    /// The entries of the axis, in order of frequency.
    const std::vector<ColumnEntry>& GetColumnMap() const { return columns_; }

    // ---- Levels ----------------------------------------------------------------------------------

    /// Spectra averaged (limited to 1..16).
    void SetAverageCount(int count);
    /// Spectra averaged.
    int GetAverageCount() const { return averageCount_; }
    /// Levels fall by at most 2 dB per frame while on.
    void SetDecay(bool on) { decay_ = on; }
    /// Analyses Frame() into levels (needs a transform and a column map that is not empty).
    FrameExtremes Analyse(const FrameContext& context);
    /// Level of each entry, dB.
    const std::vector<float>& GetLevels() const { return levels_; }
    /// Sets every level to the floor (a picture waiting for its capture shows none).
    void SilenceLevels();
    /// The level shown at a frequency: that of the entry whose merged bins hold it.
    float LevelAtFrequency(float hz) const;

    // ---- Peaks -----------------------------------------------------------------------------------

    /// Raises each entry's peak to its level where louder, calling `risen(entry)` for each
    /// raised one.
    template <class Risen>
    void HoldPeaks(Risen&& risen) {
        for (size_t i = 0; i < levels_.size(); ++i)
            if (levels_[i] > peakLevels_[i]) {
                peakLevels_[i] = levels_[i];
                risen(i);
                peaksEmpty_ = false;
            }
    }
    /// Forgets every peak.
    void ResetPeaks();
    /// Peak level of each entry, dB.
    const std::vector<float>& GetPeakLevels() const { return peakLevels_; }
    /// Whether no peak has been held since the last reset.
    bool PeaksEmpty() const { return peaksEmpty_; }

private:
    // Transform.
    int requestedOrder_ = 0;
    int order_ = 0;
    int fftSize_ = 1;
    int binCount_ = 1;
    std::unique_ptr<RealFft> fft_;
    int windowType_ = -1;
    std::vector<float> window_;
    float sampleRate_ = 44100.0f;
    std::vector<float> frame_, work_, magnitudes_;

    // Axis.
    int axisType_ = kLogarithmic;
    float freqLow_ = 10.0f, freqHigh_ = 22000.0f;
    bool wholeRange_ = true;

    // Column map and per-entry data.
    std::vector<ColumnEntry> columns_;
    std::vector<float> entryMagnitudes_, averaged_, levels_, decayMemory_, peakLevels_;
    bool peaksEmpty_ = true;
    SampleRing<std::vector<float>> spectra_;
    SampleRing<float> frameMinima_;

    // Settings.
    int averageCount_ = 1;
    bool decay_ = false;
};

}  // namespace qc4
