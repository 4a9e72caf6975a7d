// The spectrum analyser's capture: mixes its two inputs to host level, removes DC with a 5 Hz
// one-pole high-pass and writes every sample into a ring that the display reads on the message
// thread. The parameter inputs only carry display settings: the DSP never reads them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"
#include "quillcore4/visualizers/qc4_sample_ring.h"

namespace qc4 {

class SpectrumAnalyzer : public ModuleBase {
public:
    /// Ring slots for a sample rate: 2^(ceil(log2(0.2 x rate)) + 1), at least 0.4 s of audio.
    static int32_t RingSizeFor(float sampleRate);
    /// Bytes its ring takes at a rate (see qc4_heap_bytes.h).
    static size_t HeapBytesAt(float sampleRate) {
        return size_t(RingSizeFor(sampleRate)) * sizeof(std::atomic<float>);
    }

    /// A capture at `sampleRate` whose ring holds zeros with its write position at 1.
    explicit SpectrumAnalyzer(float sampleRate);

    /// Audio thread: writes the block's mixed, DC-free samples into the ring.
    void Process(size_t frameCount);
    /// Resizes the ring for the new rate and follows the filter. Allocates: only while the engine
    /// does not process this object (the engine changes rates while it holds the engine).
    void OnSampleRateChanged() override;
    /// Zeroes every slot (a full turn of zeros: the write position ends where it began).
    void ClearState() override;

    /// The samples the display analyses.
    SampleRing<float> ring;

    /// Left signal ("inSignalLeft").
    InputBuffer inLeft;
    /// Right signal ("inSignalRight").
    InputBuffer inRight;

    // Display settings, bound to the module's ports of the same names.
    InputVar inFFTOrder{this, 0.0f};
    InputVar inFFTAverage{this, 0.0f};
    InputVar inWindowType{this, 2.0f};
    InputVar inFreqAxisType{this, 0.0f};
    InputVar inMaxCurve{this, 0.0f};
    InputVar inHorizontalFreq{this, 0.0f};
    InputVar inVerticalAmp{this, 0.0f};
    InputVar inHorizontalAmp{this, 1.0f};
    InputVar inVerticalFreq{this, 0.0f};
    InputVar inHorizontalZoomFreq{this, 0.0f};
    InputVar inVerticalZoomAmp{this, 0.0f};
    InputVar inHorizontalZoomAmp{this, 0.0f};
    InputVar inVerticalZoomFreq{this, 0.0f};
    InputVar inAutoRange{this, 10.0f};
    InputVar inGraphType{this, 0.0f};
    InputVar inRunStop{this, 10.0f};
    InputVar inDecay{this, 10.0f};
    InputVar inDisplayType{this, 1.0f};

    /// 2 pi x 5 Hz per sample.
    float FilterCoefficient() const { return g_; }
    /// 1 + g / 2.
    float FilterDenominator() const { return denominator_; }
    /// The high-pass state.
    float FilterState() const { return filterState_; }
    /// The sample rate for another thread (the display): set with every rate change.
    float PublishedSampleRate() const { return publishedRate_.load(std::memory_order_acquire); }

private:
    void FollowRate();

    float g_ = 0.0f;
    float filterState_ = 0.0f;
    float denominator_ = 1.0f;
    std::atomic<float> publishedRate_{0.0f};
};

}  // namespace qc4
