/*
 * Turns a frame of real samples into bin magnitudes and builds the window tables that can weight a
 * frame beforehand. The constructor computes the twiddle factors, split factors and bit-reversal
 * order once, and each transform then only reads them. A transform packs N real samples into N/2
 * complex ones, runs radix-2 butterflies over them, and separates the result into bins 0 to N/2.
 * The work arrays belong to the object, so two calls on one object must not overlap.
 */
#include "quillcore4/visualizers/qc4_fft.h"

#include <cmath>

namespace qc4 {

void FillSpectrumWindow(std::vector<float>& table, int size, SpectrumWindow window) {
    table.assign(size_t(size > 0 ? size : 0), 1.0f);
    if (size <= 1) return;
    // Dividing by size - 1 puts the last point a full period after the first, so both ends get the
    // same value.
    const double step = 2.0 * M_PI / double(size - 1);
    for (int i = 0; i < size; ++i) {
        const double c1 = std::cos(step * i);
        const double c2 = std::cos(2.0 * step * i);
        double w = 1.0;
        switch (window) {
            case SpectrumWindow::kRectangular: w = 1.0; break;
            case SpectrumWindow::kHann: w = 0.5 - 0.5 * c1; break;
            case SpectrumWindow::kHamming: w = 0.54 - 0.46 * c1; break;
            case SpectrumWindow::kBlackman: w = 0.42 - 0.5 * c1 + 0.08 * c2; break;
        }
        table[size_t(i)] = float(w);
    }
    double sum = 0.0;
    for (float w : table) sum += w;
    // A two-point Hann window is 0 at both ends; it stays zero rather than being divided by its
    // sum.
    if (sum <= 0.0) return;
    const float scale = float(double(size) / sum);
    for (float& w : table) w *= scale;
}

// An order outside 2 to 20 is clamped, so callers must take the frame length from Size().
RealFft::RealFft(int order)
    : order_(order < 2 ? 2 : (order > 20 ? 20 : order)), size_(1 << order_), half_(size_ / 2) {
    re_.assign(size_t(half_), 0.0f);
    im_.assign(size_t(half_), 0.0f);
    for (int k = 0; k < half_ / 2; ++k) {
        const double a = -2.0 * M_PI * double(k) / double(half_);
        twiddleRe_.push_back(float(std::cos(a)));
        twiddleIm_.push_back(float(std::sin(a)));
    }
    for (int k = 0; k <= half_; ++k) {
        const double a = -2.0 * M_PI * double(k) / double(size_);
        splitRe_.push_back(float(std::cos(a)));
        splitIm_.push_back(float(std::sin(a)));
    }
    const int bits = order_ - 1;
    bitReversed_.resize(size_t(half_));
    for (int i = 0; i < half_; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1u << (bits - 1 - b);
        // Bit b moves to the mirrored position: with order 4 there are 3 bits, so index 3 (011)
        // maps to 6 (110).
        bitReversed_[size_t(i)] = r;
    }
}

void RealFft::Magnitudes(float* frame) {
    const int n = half_;
    float* re = re_.data();
    float* im = im_.data();
    // Even samples as real parts, odd ones as imaginary parts, in bit-reversed order.
    for (int i = 0; i < n; ++i) {
        const uint32_t j = bitReversed_[size_t(i)];
        re[j] = frame[2 * i];
        im[j] = frame[2 * i + 1];
    }
    for (int span = 1; span < n; span <<= 1) {
        // One table serves every span: with n = 8, span 2 has stride 2 and reads entries 0 and 2.
        const int stride = n / (2 * span);
        for (int k = 0; k < span; ++k) {
            const float wr = twiddleRe_[size_t(k * stride)];
            const float wi = twiddleIm_[size_t(k * stride)];
            for (int a = k; a < n; a += 2 * span) {
                const int b = a + span;
                const float tr = wr * re[b] - wi * im[b];
                const float ti = wr * im[b] + wi * re[b];
                // The b element is written first because it needs the old value of a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    // Bin k of the real frame from bins k and N/2 - k of the half-size transform.
    for (int k = 0; k <= n; ++k) {
        // Bins 0 and N/2 both come from Z[0], giving re + im and re - im.
        const int p = k == n ? 0 : k;
        const int q = k == 0 ? 0 : n - k;
        const float zr = re[p], zi = im[p];
        const float cr = re[q], ci = -im[q];   // conjugate of Z[N/2 - k]
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        // (Z[k] - conj(Z[N/2 - k])) / 2i
        const float dr = 0.5f * (zi - ci), di = -0.5f * (zr - cr);
        const float wr = splitRe_[size_t(k)], wi = splitIm_[size_t(k)];
        const float xr = er + wr * dr - wi * di;
        const float xi = ei + wr * di + wi * dr;
        // Overwriting the input is harmless here, as every sample was already copied out; entries
        // above N/2 keep their samples.
        frame[k] = std::sqrt(xr * xr + xi * xi);
    }
}

}  // namespace qc4
