/*
 * Turns frames of samples into decibel levels at positions along a frequency axis. The caller sets
 * up the transform and the frequency window, rebuilds the column map, then fills Frame() and calls
 * Analyse for each picture. RebuildColumnMap sizes the per-entry vectors together, and Analyse
 * relies on their equal lengths. Entries store bin numbers of the current transform, so the map
 * must be rebuilt after an order or rate change and before the next Analyse.
 */
#include "quillcore4/visualizers/qc4_frequency_analysis.h"

#include <algorithm>
#include <cmath>

namespace qc4 {

namespace {

constexpr float kDecayStep = -2.0f;
constexpr int kMinimumAverageFrames = 10;
constexpr int kSpectraSlots = 16;
constexpr int kFrameMinimumSlots = 128;
constexpr int kLowestOrder = 1;
constexpr int kHighestOrder = 20;
constexpr int kMostAveraged = 16;
constexpr float kNeverHeld = -1000.0f;   // a fresh map's peaks: below the floor, so any level rises

float Decibels(float magnitude) {
    // The negated test sends NaN to the floor together with zero and negative values, so the
    // logarithm sees only positive input; 0.001 gives -60 dB.
    if (!(magnitude > 0.0f)) return FrequencyAnalysis::kFloor;
    return std::max(20.0f * std::log10(magnitude), FrequencyAnalysis::kFloor);
}

bool KnownWindow(int type) { return type >= 0 && type <= 3; }

}  // namespace

FrequencyAnalysis::FrequencyAnalysis() {
    spectra_.Resize(kSpectraSlots);
    frameMinima_.Resize(kFrameMinimumSlots);
    // The ten-frame mean is defined from the first frame on but starts low: one minimum of -100 dB
    // among nine floors gives -280 dB.
    frameMinima_.Fill(kFloor);
}

FrequencyAnalysis::~FrequencyAnalysis() = default;

// ---- Transform -----------------------------------------------------------------------------------

bool FrequencyAnalysis::RequestOrder(int order, int32_t ringSize) {
    // The request is kept as asked, before any limit, so that FitOrder can climb back to it when
    // the ring grows.
    requestedOrder_ = order;
    return FitOrder(ringSize);
}

bool FrequencyAnalysis::FitOrder(int32_t ringSize) {
    int order = std::clamp(requestedOrder_, kLowestOrder, kHighestOrder);
    // A frame never takes more samples than the ring holds (a low sample rate has a small ring).
    if (ringSize > 1)
        while (order > 1 && (1 << order) > ringSize) --order;
    if (order == order_ && fft_) return false;
    order_ = order;
    fftSize_ = 1 << order;
    binCount_ = fftSize_ / 2 + 1;
    fft_ = std::make_unique<RealFft>(order);
    // windowType_ starts at -1, so a transform set up before a window type is chosen uses Hann.
    // The table has one weight per sample and is filled again for each new length.
    FillSpectrumWindow(window_, fftSize_,
                       KnownWindow(windowType_) ? SpectrumWindow(windowType_) : SpectrumWindow::kHann);
    work_.assign(size_t(2 * fftSize_), 0.0f);
    frame_.assign(size_t(fftSize_), 0.0f);
    magnitudes_.assign(size_t(binCount_), 0.0f);
    return true;
}

bool FrequencyAnalysis::SetSampleRate(float rate) {
    if (!(rate > 0.0f) || rate == sampleRate_) return false;
    sampleRate_ = rate;
    return true;
}

void FrequencyAnalysis::SetWindowType(int type) {
    if (type == windowType_) return;
    windowType_ = type;
    if (KnownWindow(type)) FillSpectrumWindow(window_, fftSize_, SpectrumWindow(type));
}

// ---- Frequency axis and column map -------------------------------------------------------------

void FrequencyAnalysis::SetFrequencyWindow(float low, float high, bool wholeRange) {
    freqLow_ = low;
    freqHigh_ = high;
    wholeRange_ = wholeRange;
}

float FrequencyAnalysis::Normalised(float hz) const {
    if (axisType_ == kLinear) return (hz - freqLow_) / (freqHigh_ - freqLow_);
    // Axis types other than kLinear land here, kNotes included, and need frequencies above zero.
    // In a window from 20 to 20000 Hz, 200 Hz lies at 1/3 here but at about 0.009 on the linear
    // axis.
    return (std::log10(hz) - std::log10(freqLow_)) / (std::log10(freqHigh_) - std::log10(freqLow_));
}

void FrequencyAnalysis::RebuildColumnMap(int length, bool downwards) {
    columns_.clear();
    if (fftSize_ > 1 && length > 0 && freqHigh_ > freqLow_) {
        const float df = sampleRate_ / float(fftSize_);
        const float axis = float(length);
        auto along = [&](float hz) { return axis * Normalised(hz); };
        auto place = [&](float u) { return downwards ? axis - u : u; };
        // k becomes the first bin above the lower edge. With bins 10.77 Hz apart and an edge at
        // 100 Hz it stops at 10 (107.7 Hz), and the map then starts three bins earlier, at 7, so
        // that the curve enters from outside the window.
        int k = 1;
        while (k < binCount_ && !(float(k) * df > freqLow_)) ++k;
        if (k < binCount_) {
            int g;
            float threshold;
            if (k <= 3) {
                // The lowest bins lie below the window: two entries placed off the axis (beyond
                // its start) carry the curve in from there.
                const float b = downwards ? float(length + 1) : -10.0f;
                const float denominator = float(k) * df - df;
                // When k is 1 the denominator is zero, and the window's lower edge stands in for
                // the frequency.
                const float f0 = denominator != 0.0f ? df + (freqLow_ - df) * (b - 10.0f - df) / denominator
                                                     : freqLow_;
                columns_.push_back({0, downwards ? b + 10.0f : b - 10.0f, f0});
                columns_.push_back({1, b, df});
                g = k;
                threshold = 2.0f;
            } else {
                g = k - 3;
                // A negative threshold accepts the first bin wherever it falls, including
                // positions before the axis.
                threshold = -100.0f;
            }
            // The map ends at the last bin: a window reaching above half the rate reads no further.
            for (; g < binCount_ && float(g) * df <= freqHigh_; ++g) {
                const float u = along(float(g) * df);
                if (std::fabs(u) >= threshold) {
                    columns_.push_back({g, place(u), float(g) * df});
                    // The next entry must reach the next whole unit: after one at 5.3 the
                    // threshold is 6, so a bin at 5.8 is skipped and left for merging, and one at
                    // 6.1 is taken.
                    threshold = float(int(u + 1.0f));
                }
            }
            // One bin past the upper edge is added so that the curve runs right up to the end of
            // the axis.
            if (g < binCount_) columns_.push_back({g, place(along(float(g) * df)), float(g) * df});
        }
    }
    const size_t e = columns_.size();
    peakLevels_.assign(e, kNeverHeld);
    averaged_.assign(e, 0.0f);
    levels_.assign(e, kFloor);
    decayMemory_.assign(e, kFloor);
    entryMagnitudes_.assign(e, 0.0f);
    // The history is cleared because old spectra belong to other entries. With averaging on, the
    // picture stays at the floor until enough frames are in: for a count of 4, one frame at 0.5
    // plus three slots of -300 averages below zero.
    for (int i = 0; i < spectra_.Size(); ++i) spectra_.Set(i, std::vector<float>(e, kFloor));
}

// ---- Levels ------------------------------------------------------------------------------------

void FrequencyAnalysis::SetAverageCount(int count) { averageCount_ = std::clamp(count, 1, kMostAveraged); }

FrequencyAnalysis::FrameExtremes FrequencyAnalysis::Analyse(const FrameContext& context) {
    FrameExtremes extremes;
    const size_t e = columns_.size();
    if (e == 0 || !fft_) return extremes;
    // Window, transform, keep the magnitudes of the bins up to N/2 scaled to a sine's amplitude.
    std::fill(work_.begin(), work_.end(), 0.0f);
    for (int i = 0; i < fftSize_; ++i) work_[size_t(i)] = frame_[size_t(i)] * window_[size_t(i)];
    fft_->Magnitudes(work_.data());
    const float scale = 1.0f / float(binCount_);
    for (int b = 0; b < binCount_; ++b) magnitudes_[size_t(b)] = work_[size_t(b)] * scale;
    // Bins between two entries show their largest.
    for (size_t i = 1; i < e; ++i) {
        const int previous = columns_[i - 1].bin;
        const int bin = columns_[i].bin;
        if (bin > previous + 1) {
            float m = 0.0f;
            // The maximum is written back into the entry's own bin. With entries at bins 10 and
            // 14, bin 14 receives the largest of 11 to 14; these ranges do not overlap, so no
            // merged value feeds another.
            for (int b = previous + 1; b <= bin; ++b) m = std::max(m, magnitudes_[size_t(b)]);
            magnitudes_[size_t(bin)] = m;
        }
    }
    for (size_t i = 0; i < e; ++i) entryMagnitudes_[i] = magnitudes_[size_t(columns_[i].bin)];
    if (wholeRange_ && e > 1) entryMagnitudes_[0] = magnitudes_[size_t(columns_[1].bin)];
    // Averaging over the newest spectra.
    spectra_.Push(entryMagnitudes_);
    averaged_ = entryMagnitudes_;
    if (averageCount_ > 1 && spectra_.Size() > 0) {
        // The spectrum just pushed is already in averaged_, so the loop starts one slot before it.
        // At the limit of 16 it goes back 15 slots, which the 16 slots of the ring still hold.
        const int32_t newest = spectra_.WriteIndex() - 1;
        for (int c = 1; c < averageCount_; ++c) {
            const std::vector<float> previous = spectra_.Get(newest - c);
            for (size_t i = 0; i < e; ++i) averaged_[i] += i < previous.size() ? previous[i] : kFloor;
        }
        const float inverse = 1.0f / float(averageCount_);
        for (float& m : averaged_) m *= inverse;
    }
    // Levels, and their slow fall; a held capture shows what the decay had reached.
    for (size_t i = 0; i < e; ++i) levels_[i] = Decibels(averaged_[i]);
    if (decay_) {
        // A level that was -20 dB shows -22 and then -24 dB when the signal stops. A held frame is
        // analysed repeatedly, so the memory is frozen to keep the picture from sinking; after a
        // settings change the fresh levels show instead.
        if (!context.held) {
            for (size_t i = 0; i < e; ++i) levels_[i] = std::max(levels_[i], decayMemory_[i] + kDecayStep);
            decayMemory_ = levels_;
        } else if (!context.settingsChanged) {
            levels_ = decayMemory_;
        }
    }
    for (float level : levels_) {
        extremes.minimum = std::min(extremes.minimum, level);
        extremes.maximum = std::max(extremes.maximum, level);
    }
    // Mean of the newest frame minima.
    frameMinima_.Push(extremes.minimum < context.lowestMinimum ? context.lowestMinimum : extremes.minimum);
    for (int i = 1; i <= kMinimumAverageFrames; ++i)
        extremes.minimumAverage += frameMinima_.Get(frameMinima_.WriteIndex() - i);
    extremes.minimumAverage /= float(kMinimumAverageFrames);
    return extremes;
}

void FrequencyAnalysis::SilenceLevels() { std::fill(levels_.begin(), levels_.end(), kFloor); }

float FrequencyAnalysis::LevelAtFrequency(float hz) const {
    // The entry whose merged bins hold the bin nearest to hz.
    const int bin = int(std::lround(double(hz) / GetBinWidth()));
    // With bins 11.72 Hz apart, 1000 Hz rounds to bin 85; between entries at bins 83 and 86 the
    // second one answers, since it merged 84 to 86. A bin at or before the first entry, or after
    // the last, gives the floor.
    for (size_t i = 1; i < columns_.size(); ++i)
        if (columns_[i].bin >= bin && columns_[i - 1].bin < bin) return levels_[i];
    return kFloor;
}

// ---- Peaks -------------------------------------------------------------------------------------

void FrequencyAnalysis::ResetPeaks() {
    // HoldPeaks needs a strictly louder level, so after this reset an entry still at the floor
    // raises no peak, unlike on a fresh map.
    std::fill(peakLevels_.begin(), peakLevels_.end(), kFloor);
    peaksEmpty_ = true;
}

}  // namespace qc4
