// Places a mono signal between two outputs (positive pan towards output 2) with a linear, an
// equal-power or a balance law. The pan knob and CV are ramped across the block; an audio-rate
// modulation input shifts the balance sample by sample.
// Audio thread; nothing allocates.
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Panner : public ModuleBase {
public:
    enum Law : int { kLinear = 0, kEqualPower = 1, kBalance = 2 };

    explicit Panner(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// Gains of output 1 and output 2 at pan position p (-1..1 at the knob's ends).
    struct Gains {
        float g1, g2;
    };
    static Gains GainsAt(int law, float p) {
        using hybrid::Clamp;
        if (p != p) p = 0.0f;   // a NaN pan sits in the centre
        switch (law) {
            case kLinear: {
                const float q = Clamp(p, -1.0f, 1.0f) * 0.5f;
                return {0.5f - q, 0.5f + q};
            }
            case kBalance:
                return {Clamp(1.0f - p, 0.0f, 1.0f), Clamp(1.0f + p, 0.0f, 1.0f)};
            default: {
                const float t = (Clamp(p, -1.0f, 1.0f) + 1.0f) * 0.7853982f;
                return {std::cos(t), std::sin(t)};
            }
        }
    }

    /// The law of a curve value: limited to 0..2, rounded half away from zero (NaN: equal power).
    static int LawOf(float curve) {
        if (curve != curve) return kEqualPower;
        return int(std::round(hybrid::Clamp(curve, 0.0f, 2.0f)));
    }

    /// One engine block of n samples.
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const int law = LawOf(curve.Read());
        for (int k = 0; k < 3; ++k) curveLeds[k].Set(law == k ? 10.0f : 0.0f);

        float start;
        const float end = outputchain::ReadRamped(pan, start);
        const Gains a = GainsAt(law, 0.2f * start), b = GainsAt(law, 0.2f * end);
        const float fn = float(n);
        const float d1 = (b.g1 - a.g1) / fn, d2 = (b.g2 - a.g2) / fn;

        float* y1 = output1.BeginWrite(n);
        float* y2 = output2.BeginWrite(n);
        const float* s = signal.GetSamples();
        const size_t ss = hybrid::Stride(signal);
        if (modulation.IsConnected() || modulation.ReadsSingleValue()) {
            const float* m = modulation.GetSamples();
            const size_t sm = hybrid::Stride(modulation);
            for (size_t i = 0; i < n; ++i) {
                const float g1 = a.g1 + float(i) * d1, g2 = a.g2 + float(i) * d2;
                const float k = 0.1f * (g1 + g2) * m[i * sm];
                const float x = s[i * ss];
                y1[i] = hybrid::Clamp(g1 - k, 0.0f, 1.0f) * x;
                y2[i] = hybrid::Clamp(g2 + k, 0.0f, 1.0f) * x;
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                const float x = s[i * ss];
                y1[i] = (a.g1 + float(i) * d1) * x;
                y2[i] = (a.g2 + float(i) * d2) * x;
            }
        }
    }

    InputVar pan{this, 0.0f};
    InputVar curve{this, 1.0f};
    OutputLed curveLeds[3];
    InputBuffer modulation;
    InputBuffer signal;
    OutputBuffer output1;
    OutputBuffer output2;
};

}  // namespace qc4
