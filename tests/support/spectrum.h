// Plain single-frequency spectrum measures for the DSP tests: the amplitude of one sinusoid in a
// signal (one DFT bin at any frequency, Hann-windowed or not) and level conversions.
#pragma once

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
