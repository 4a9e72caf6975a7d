// Module class of "SpectrumAnalyzer": two audio inputs whose mix the capture DSP writes into its
// ring, and eighteen inputs that only hold the display's settings (the panel reads them). Without
// cables, voice 0 shows the synth's final output (AutoConnectToOutputModule).
#pragma once

#include <atomic>

#include "modules/visualizers/auto_connect_to_output.h"
#include "quillcore4/visualizers/qc4_fft_capture.h"

namespace QuorvelanderModules {

class SpectrumAnalyzer : public Quorvelander::AutoConnectToOutputModule<qc4::SpectrumAnalyzer> {
public:
    /// The capture at the synth state's rate, with the settings a new analyser starts from:
    /// 2D view, 4096 points, Hann window, automatic range, decay on, running.
    explicit SpectrumAnalyzer(Quorvelander::SynthState* state);

    /// Notes whether the left input is cabled (before the tap points it at the output), then
    /// taps, captures and releases as every display does.
    void Process(size_t blockSize) override {
        leftCabled_.store(Quorvelander::InputHasSource(&dsp_.inLeft), std::memory_order_relaxed);
        AutoConnectToOutputModule::Process(blockSize);
    }
    /// Audio thread: a voice the CPU-time saver woke up asks its panel to forget the history;
    /// the capture itself is not reset.
    void WakeUp() override { wokeUp_.store(true, std::memory_order_release); }
    /// Version 1 stored "running" as any positive value: it becomes 10.
    UserValues ConvertUserValues(const UserValues& old) override;
    /// The two audio inputs and the eighteen settings.
    void FillIO() override;

    /// Message thread: true once after the voice woke up; clears the request.
    bool TakeWokeUp() { return wokeUp_.exchange(false, std::memory_order_acq_rel); }
    /// Message thread: whether a cable feeds the left input (as of the last processed block).
    bool IsLeftInputCabled() const { return leftCabled_.load(std::memory_order_relaxed); }
    /// The ring the display reads.
    qc4::SampleRing<float>& Ring() { return dsp_.ring; }

private:
    std::atomic<bool> wokeUp_{false};
    std::atomic<bool> leftCabled_{false};
};

}  // namespace QuorvelanderModules
