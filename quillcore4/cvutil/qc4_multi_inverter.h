// Turns four kinds of signal upside down, each by its own rule: a gate is inverted, an envelope is
// reflected in 0..10, an LFO and an audio signal are negated. Ten LEDs show the incoming and
// outgoing gate, envelope and LFO. Gate, envelope and LFO at control rate, audio per sample.
// Audio thread; nothing allocates.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MultiInverter : public ModuleBase {
public:
    enum Led : size_t {
        kInGate, kInEnv, kInLfo, kInLfoPos, kInLfoNeg,
        kOutGate, kOutEnv, kOutLfo, kOutLfoPos, kOutLfoNeg,
        kLedCount
    };

    explicit MultiInverter(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// One engine block of n samples.
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const bool gateOn = gateIn.Read() >= 2.0f;
        const float e = envIn.Read();
        const float l = lfoIn.Read();
        auto level = [](float v) { return hybrid::Clamp(v, 0.0f, 10.0f); };

        leds[kInGate].Set(gateOn ? 10.0f : 0.0f);
        leds[kInEnv].Set(level(e));
        leds[kInLfo].Set(level(5.0f + l));
        leds[kInLfoPos].Set(l >= 0.0f ? level(2.0f * l) : 0.0f);
        leds[kInLfoNeg].Set(l >= 0.0f ? 0.0f : level(-2.0f * l));
        leds[kOutGate].Set(gateOn ? 0.0f : 10.0f);
        leds[kOutEnv].Set(level(10.0f - e));
        leds[kOutLfo].Set(level(5.0f - l));
        leds[kOutLfoPos].Set(l > 0.0f ? 0.0f : level(-2.0f * l));
        leds[kOutLfoNeg].Set(l > 0.0f ? level(2.0f * l) : 0.0f);

        gateOut.Set(gateOn ? 0.0f : 10.0f);
        envOut.Set(10.0f - e);
        lfoOut.Set(-l);

        if (audioIn.IsConnected() || audioIn.ReadsSingleValue()) {
            const float* x = audioIn.GetSamples();
            const size_t stride = hybrid::Stride(audioIn);
            float* y = audioOut.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = -x[i * stride];
        } else {
            // Zeroed once; later blocks find the marker covering them.
            hybrid::WriteSilentBlock(audioOut, n);
        }
    }

    InputVar gateIn{this, 0.0f};
    InputVar envIn{this, 0.0f};
    InputVar lfoIn{this, 0.0f};
    OutputVar gateOut;
    OutputVar envOut;
    OutputVar lfoOut;
    InputBuffer audioIn;
    OutputBuffer audioOut;
    OutputLed leds[kLedCount];
};

}  // namespace qc4
