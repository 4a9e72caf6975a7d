// Two-channel low-pass gate: each channel is a one-pole low-pass whose cutoff follows the
// resistance of a modelled vactrol, fast to open and slow to close. Channel 2 falls back to
// channel 1's control voltage and, in series, to channel 1's output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace lpg {

// A range whose normalised middle maps to a chosen value, with exponential skew.
struct SkewedRange {
    SkewedRange(double minimum, double maximum, double middle);
    float FromNormalized(float x) const;

    double min;
    double max;
    double skew;
};

}  // namespace lpg

struct VactrolChannel {
    VactrolChannel(lpg::SkewedRange nearCurve, lpg::SkewedRange farCurve, float vmax, float releaseScale,
                   float capacitance);

    // Once per block: moves the resistance towards the drive's target and returns it.
    float UpdateResistance(float v, float rate);
    // The brightness of the modelled LED for the drive, 0 .. 10.
    float LedLevel() const;

    lpg::SkewedRange nearCurve;
    lpg::SkewedRange farCurve;
    float von = 1.4f;
    float vmax;
    float minResistance = 1000.0f;
    float attackTime = 0.0015f;
    float releaseScale;
    float darkResistance = 500000000.0f;
    float capacitance;

    float R = 500000000.0f;
    float darkTime = 0.0f;
    float drive = 0.0f;

    // Smoothing coefficient cache.
    float cacheRate = -1.0f;
    float cacheTau = -1.0f;
    float c = 0.0f;
    float oneMinusC = 1.0f;

    // One-pole low-pass.
    float fs = 44100.0f;
    float s = 0.0f;
    float G = 0.0f;
    float cutoff = 0.0f;

    // DC blocker.
    float dcA = 1.0f, dcB = 0.0f, dcX1 = 0.0f, dcY1 = 0.0f;

private:
    void UpdateCoefficient(float tau, float rate);
};

class LPG : public ModuleBase {
public:
    explicit LPG(float sampleRate);

    void OnSampleRateChanged() override;
    void ClearState() override;
    void Process(size_t n);

    InputVar inPingTrig{this, 0.0f};
    InputVar inPingLevel{this, 10.0f};
    InputVar inManualPingTrig{this, 0.0f};
    InputVar inCV1{this, 0.0f};
    InputVar inCV2{this, -100000.0f};   // the value of an input with nothing connected
    InputVar inCV1Level{this, 10.0f};
    InputVar inCV2Level{this, 10.0f};
    InputVar inBias{this, 0.0f};
    OutputLed outCV1Led;
    OutputLed outCV2Led;
    OutputLed outPingLed;
    InputBuffer inSignal1;
    InputBuffer inSignal2;
    OutputBuffer outSignal1;
    OutputBuffer outSignal2;
    VactrolChannel channel1;
    VactrolChannel channel2;
    uint64_t pingCounter = 0;
};

}  // namespace qc4
