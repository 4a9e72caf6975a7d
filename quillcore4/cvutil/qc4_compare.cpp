#include "quillcore4/cvutil/qc4_compare.h"

#include <cmath>

namespace qc4 {

void Compare::SortFinite(float* s, size_t k) {
    for (size_t i = 0; i < k; ++i)
        if (!std::isfinite(s[i])) s[i] = 0.0f;
    for (size_t i = 1; i < k; ++i) {
        const float v = s[i];
        size_t j = i;
        for (; j > 0 && s[j - 1] > v; --j) s[j] = s[j - 1];
        s[j] = v;
    }
}

void Compare::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    float* y[kOutputCount];
    bool needed = false;
    for (size_t o = 0; o < kOutputCount; ++o) {
        y[o] = outputs[o].BeginWrite(n);
        needed = needed || hybrid::HasAudioReader(outputs[o]);
    }

    const float* x[4];
    size_t stride[4];
    size_t listed[4];
    size_t count = 0;
    bool vary = false;
    for (size_t k = 0; k < 4; ++k) {
        x[k] = signals[k].GetSamples();
        stride[k] = hybrid::Stride(signals[k]);
        vary = vary || stride[k] != 0;
        if (hybrid::IsFed(signals[k])) listed[count++] = k;
    }
    if (count == 0) listed[count++] = 0;   // input 1, reading silence
    const size_t len = vary && needed ? n : 1;
    const bool fullBlock = len == n;

    size_t trueCount[3] = {};
    for (size_t i = 0; i < len; ++i) {
        const float v[4] = {x[0][i * stride[0]], x[1][i * stride[1]], x[2][i * stride[2]], x[3][i * stride[3]]};
        for (size_t c = 0; c < 3; ++c) {
            const bool above = v[c] > v[c + 1];
            y[kCompare1 + c][i] = above ? 10.0f : 0.0f;
            trueCount[c] += above;
        }
        float s[4];
        for (size_t j = 0; j < count; ++j) s[j] = v[listed[j]];
        SortFinite(s, count);
        y[kMin][i] = s[0];
        y[kMax][i] = s[count - 1];
        switch (count) {
            case 4:
                y[kLowMid][i] = s[1];
                y[kHighMid][i] = s[2];
                y[kDelta][i] = s[3] - s[0];
                break;
            case 3:
                y[kLowMid][i] = y[kHighMid][i] = s[1];
                y[kDelta][i] = s[2] - s[0];
                break;
            case 2:
                y[kLowMid][i] = s[0];
                y[kHighMid][i] = s[1];
                y[kDelta][i] = s[1] - s[0];
                break;
            default:
                y[kLowMid][i] = y[kHighMid][i] = s[0];
                y[kDelta][i] = fullBlock ? std::fabs(0.75f * s[0] + 0.25f * previous) : std::fabs(s[0]);
                previous = s[0];
                break;
        }
    }

    for (size_t c = 0; c < 3; ++c) leds[c].Set(hybrid::Clamp(10.0f * float(trueCount[c]) / float(len), 0.0f, 10.0f));

    // One computed value: an output read as audio holds it over its whole buffer.
    if (len == 1 && needed)
        for (size_t o = 0; o < kOutputCount; ++o)
            if (hybrid::HasAudioReader(outputs[o]))
                for (size_t i = 1; i < kMaxBlockSize; ++i) y[o][i] = y[o][0];
}

}  // namespace qc4
