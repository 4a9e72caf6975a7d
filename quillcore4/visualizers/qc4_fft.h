// A radix-2 FFT of real frames for the spectrum display: the magnitude of every bin, and the
// analysis windows normalised to a mean of 1 (so a full-scale sine on a bin centre reads N/2).
// Message thread; nothing here is used on the audio path.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace qc4 {

/// Analysis windows, in the order the display's window setting numbers them.
enum class SpectrumWindow : int { kRectangular = 0, kHann = 1, kHamming = 2, kBlackman = 3 };

/// Fills `table` with `size` points of the window, scaled so that the points sum to `size`.
void FillSpectrumWindow(std::vector<float>& table, int size, SpectrumWindow window);

class RealFft {
public:
    /// A transform of 2^order points (order 1 to 20).
    explicit RealFft(int order);
    /// Points per frame.
    int Size() const { return size_; }
    /// Replaces the first Size() samples of `frame` with the magnitudes of all Size() bins.
    void Magnitudes(float* frame);

private:
    int order_;
    int size_;
    std::vector<std::complex<float>> twiddles_;
    std::vector<uint32_t> bitReversed_;
    std::vector<std::complex<float>> work_;
};

}  // namespace qc4
