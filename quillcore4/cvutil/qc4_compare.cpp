#include "quillcore4/cvutil/qc4_compare.h"

#include <cmath>

namespace qc4 {

namespace {

// Orders a and b (both finite) without a branch.
inline void Exchange(float& a, float& b) {
    const float lo = a < b ? a : b;
    const float hi = a < b ? b : a;
    a = lo;
    b = hi;
}

inline float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Ascending order of K finite values by a fixed network (K <= 4).
template <size_t K>
inline void SortNetwork(float* s) {
    if (K == 2) Exchange(s[0], s[1]);
    if (K == 3) {
        Exchange(s[0], s[1]);
        Exchange(s[1], s[2]);
        Exchange(s[0], s[1]);
    }
    if (K == 4) {
        Exchange(s[0], s[1]);
        Exchange(s[2], s[3]);
        Exchange(s[0], s[2]);
        Exchange(s[1], s[3]);
        Exchange(s[1], s[2]);
    }
}

}  // namespace

void Compare::SortFinite(float* s, size_t k) {
    for (size_t i = 0; i < k; ++i) s[i] = Finite(s[i]);
    switch (k) {
        case 2: SortNetwork<2>(s); break;
        case 3: SortNetwork<3>(s); break;
        case 4: SortNetwork<4>(s); break;
        default: break;
    }
}

template <size_t K>
void Compare::RunSamples(const Reads& r, float* const* y, size_t len, bool fullBlock, size_t* trueCount) {
    for (size_t i = 0; i < len; ++i) {
        const float v[4] = {r.x[0][i * r.stride[0]], r.x[1][i * r.stride[1]], r.x[2][i * r.stride[2]],
                            r.x[3][i * r.stride[3]]};
        for (size_t c = 0; c < 3; ++c) {
            const bool above = v[c] > v[c + 1];
            y[kCompare1 + c][i] = above ? 10.0f : 0.0f;
            trueCount[c] += above;
        }
        float s[4];
        for (size_t j = 0; j < K; ++j) s[j] = Finite(v[r.listed[j]]);
        SortNetwork<K>(s);
        y[kMin][i] = s[0];
        y[kMax][i] = s[K - 1];
        if (K == 4) {
            y[kLowMid][i] = s[1];
            y[kHighMid][i] = s[2];
            y[kDelta][i] = s[K - 1] - s[0];
        } else if (K == 3) {
            y[kLowMid][i] = y[kHighMid][i] = s[1];
            y[kDelta][i] = s[K - 1] - s[0];
        } else if (K == 2) {
            y[kLowMid][i] = s[0];
            y[kHighMid][i] = s[1];
            y[kDelta][i] = s[1] - s[0];
        } else {
            y[kLowMid][i] = y[kHighMid][i] = s[0];
            y[kDelta][i] = fullBlock ? std::fabs(0.75f * s[0] + 0.25f * previous) : std::fabs(s[0]);
            previous = s[0];
        }
    }
}

void Compare::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // Each output and input is followed to the end of its forwarding chain once; the helpers
    // below then find themselves at the end at once.
    float* y[kOutputCount];
    unsigned audioReaders = 0;   // bit o: output o is read as audio
    for (size_t o = 0; o < kOutputCount; ++o) {
        OutputBuffer* b = outputs[o].Last();
        y[o] = b->BeginWrite(n);
        if (hybrid::HasAudioReader(*b)) audioReaders |= 1u << o;
    }
    const bool needed = audioReaders != 0;

    Reads r;
    bool vary = false;
    for (size_t k = 0; k < 4; ++k) {
        const InputBuffer& in = *signals[k].Last();
        r.x[k] = in.GetSamples();
        r.stride[k] = hybrid::Stride(in);
        vary = vary || r.stride[k] != 0;
        if (hybrid::IsFed(in)) r.listed[r.count++] = k;
    }
    if (r.count == 0) r.listed[r.count++] = 0;   // input 1, reading silence
    const size_t len = vary && needed ? n : 1;
    const bool fullBlock = len == n;

    size_t trueCount[3] = {};
    switch (r.count) {
        case 4: RunSamples<4>(r, y, len, fullBlock, trueCount); break;
        case 3: RunSamples<3>(r, y, len, fullBlock, trueCount); break;
        case 2: RunSamples<2>(r, y, len, fullBlock, trueCount); break;
        default: RunSamples<1>(r, y, len, fullBlock, trueCount); break;
    }

    // A single sample needs no division: x / 1 is x.
    for (size_t c = 0; c < 3; ++c) {
        const float share = len == 1 ? 10.0f * float(trueCount[c]) : 10.0f * float(trueCount[c]) / float(len);
        leds[c].Set(hybrid::Clamp(share, 0.0f, 10.0f));
    }

    // One computed value: an output read as audio holds it over its whole buffer.
    if (len == 1)
        for (size_t o = 0; o < kOutputCount; ++o)
            if (audioReaders & (1u << o))
                for (size_t i = 1; i < kMaxBlockSize; ++i) y[o][i] = y[o][0];
}

}  // namespace qc4
