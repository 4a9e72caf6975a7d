/*
 * Snaps a pitch to the closest switched-on semitone, looking across the octave borders as well.
 * Process works out the fine-tune offset and the output rate, then calls Quantize per sample or
 * once per block. The calls share one set of played flags, so a play LED lights when its note was
 * chosen anywhere in the block.
 */
#include "quillcore4/cvutil/qc4_quantizer.h"

#include <cmath>

namespace qc4 {

Quantizer::Quantizer(float sampleRate) : ModuleBase(sampleRate) { outPitch.flag = true; }

float Quantizer::Quantize(float x, float offset, bool* played) {
    // 1. Octave base and the fraction above it.
    const float e = std::fmod(x + 0.00001f, 1.0f);
    // fmod keeps the sign of x, so a negative pitch is lifted into 0 to 1: -0.25 gives about 0.75
    // above octave base -1.
    const float g = e < 0.0f ? e + 1.0f : e;
    const float o = x - g;
    // 2. Switches.
    bool enabled[12];
    bool any = false;
    for (size_t k = 0; k < 12; ++k) {
        enabled[k] = inActive[k].Read() >= 2.0f;
        outActiveLed[k].Set(enabled[k] ? 10.0f : 0.0f);
        any = any || enabled[k];
    }
    // 4.
    if (!any) return x;
    // 3. Candidates: each semitone in the input's octave and one octave lower; semitone 0 also
    // one octave higher (j = 12).
    bool chosen = false;
    size_t semitone = 0;
    float position = 0.0f;
    float distance = 0.0f;
    bool lower = false;
    for (size_t j = 0; j <= 12; ++j) {
        if (!enabled[j % 12]) continue;
        const float m = float(j) * 0.083333336f;
        const float d = g - m;
        // Distance to the same note one octave down. With only semitone 11 on and g = 0.1, d is
        // -0.817 and dl 0.183, so the lower note wins.
        const float dl = d + 1.0f;
        if (!chosen || std::fabs(d) < std::fabs(distance) || std::fabs(dl) < std::fabs(distance)) {
            chosen = true;
            semitone = j % 12;
            position = m;
            lower = std::fabs(d) >= std::fabs(dl);
            distance = lower ? dl : d;
        }
    }
    // 5.
    played[semitone] = true;
    const float y = o + position + offset;
    return lower ? y - 1.0f : y;
}

void Quantizer::Process(size_t n) {
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float offset = inFineTune.Read() * 0.016666668f;
    bool played[12] = {};
    const OutputBuffer* last = outPitch.Last();
    // A cleared flag forces a full block even without readers.
    const bool audio = last->readers != 0 || !last->flag;
    const float* x = inPitch.GetSamples();
    if (audio) {
        const bool samples = inPitch.IsConnected() && !inPitch.ReadsSingleValue();
        float* y = outPitch.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = Quantize(x[samples ? i : 0], offset, played);
    } else {
        float* y = outPitch.BeginWrite(1);
        y[0] = Quantize(x[0], offset, played);
    }
    for (size_t k = 0; k < 12; ++k) outPlayLed[k].Set(played[k] ? 10.0f : 0.0f);
}

}  // namespace qc4
