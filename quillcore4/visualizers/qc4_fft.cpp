#include "quillcore4/visualizers/qc4_fft.h"

#include <cmath>

namespace qc4 {

void FillSpectrumWindow(std::vector<float>& table, int size, SpectrumWindow window) {
    table.assign(size_t(size > 0 ? size : 0), 1.0f);
    if (size <= 1) return;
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
    if (sum <= 0.0) return;
    const float scale = float(double(size) / sum);
    for (float& w : table) w *= scale;
}

RealFft::RealFft(int order)
    : order_(order < 1 ? 1 : (order > 20 ? 20 : order)), size_(1 << order_), work_(size_t(size_)) {
    twiddles_.resize(size_t(size_ / 2));
    for (int i = 0; i < size_ / 2; ++i) {
        const double a = -2.0 * M_PI * double(i) / double(size_);
        twiddles_[size_t(i)] = {float(std::cos(a)), float(std::sin(a))};
    }
    bitReversed_.resize(size_t(size_));
    for (int i = 0; i < size_; ++i) {
        uint32_t r = 0;
        for (int b = 0; b < order_; ++b)
            if (i & (1 << b)) r |= 1u << (order_ - 1 - b);
        bitReversed_[size_t(i)] = r;
    }
}

void RealFft::Magnitudes(float* frame) {
    for (int i = 0; i < size_; ++i) work_[bitReversed_[size_t(i)]] = {frame[i], 0.0f};
    for (int half = 1; half < size_; half <<= 1) {
        const int stride = size_ / (2 * half);
        for (int start = 0; start < size_; start += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const std::complex<float> w = twiddles_[size_t(k * stride)];
                const std::complex<float> v = work_[size_t(start + k + half)];
                // Written out: the library's complex product checks for infinities on every call.
                const std::complex<float> t{w.real() * v.real() - w.imag() * v.imag(),
                                            w.real() * v.imag() + w.imag() * v.real()};
                const std::complex<float> u = work_[size_t(start + k)];
                work_[size_t(start + k)] = u + t;
                work_[size_t(start + k + half)] = u - t;
            }
        }
    }
    for (int i = 0; i < size_; ++i) {
        const float re = work_[size_t(i)].real();
        const float im = work_[size_t(i)].imag();
        frame[i] = std::sqrt(re * re + im * im);
    }
}

}  // namespace qc4
