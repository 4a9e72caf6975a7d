// Plain single-frequency spectrum measures for the DSP tests: the amplitude of one sinusoid in a
// signal (one DFT bin at any frequency, Hann-windowed or not) and level conversions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport {

/// Amplitude of the component at `hertz` in x[begin, end): the projection onto cos and sin,
/// exact for a sinusoid with a whole number of periods in the span.
inline double ToneAmplitude(const std::vector<float>& x, double hertz, double rate, size_t begin = 0,
                            size_t end = size_t(-1)) {
    if (end > x.size()) end = x.size();
    const double w = 2.0 * 3.14159265358979323846 * hertz / rate;
    double c = 0.0, s = 0.0;
    for (size_t i = begin; i < end; ++i) {
        c += double(x[i]) * std::cos(w * double(i));
        s += double(x[i]) * std::sin(w * double(i));
    }
    const double n = double(end - begin);
    return 2.0 * std::sqrt(c * c + s * s) / n;
}

/// Amplitude at `hertz` under a Hann window over x[begin, end): leakage from components a few
/// bins away falls fast, for spectra of signals that are not periodic in the span.
inline double HannToneAmplitude(const std::vector<float>& x, double hertz, double rate, size_t begin = 0,
                                size_t end = size_t(-1)) {
    if (end > x.size()) end = x.size();
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * hertz / rate;
    const double n = double(end - begin);
    double c = 0.0, s = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double k = double(i - begin);
        const double v = double(x[i]) * (0.5 - 0.5 * std::cos(2.0 * pi * k / n));
        c += v * std::cos(w * double(i));
        s += v * std::sin(w * double(i));
    }
    return 4.0 * std::sqrt(c * c + s * s) / n;
}

/// Level in decibels of a ratio of amplitudes.
inline double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace testsupport

namespace testsupport {

/// Amplitude at `hertz` under a Blackman-Harris window over all of x (sidelobes below -92 dB):
/// for alias measures next to strong harmonics of a signal that is not periodic in the span.
inline double BlackmanHarrisToneAmplitude(const std::vector<float>& x, double hertz, double rate) {
    const double pi = 3.14159265358979323846;
    const size_t n = x.size();
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * pi * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2.0 * p) - 0.01168 * std::cos(3.0 * p);
        const double phase = 2.0 * pi * hertz * double(i) / rate;
        re += w * double(x[i]) * std::cos(phase);
        im -= w * double(x[i]) * std::sin(phase);
        windowSum += w;
    }
    return 2.0 * std::hypot(re, im) / windowSum;
}

/// Worst alias relative to the fundamental f0, in dB: the harmonics 2..60 of f0 above half the
/// rate, folded back, that land in [low, high) Hz.
inline double WorstAliasDecibels(const std::vector<float>& x, double f0, double rate, double low, double high) {
    const double fundamental = BlackmanHarrisToneAmplitude(x, f0, rate);
    double worst = -1000.0;
    for (int k = 2; k <= 60; ++k) {
        if (k * f0 < 0.5 * rate) continue;   // a real harmonic
        double folded = std::fmod(k * f0, rate);
        if (folded > 0.5 * rate) folded = rate - folded;
        if (folded >= low && folded < high)
            worst = std::max(worst, Decibels(BlackmanHarrisToneAmplitude(x, folded, rate) / fundamental + 1e-15));
    }
    return worst;
}

}  // namespace testsupport
