// A radix-2 FFT of real frames for the spectrum display: the magnitudes of bins 0 to N/2, and the
// analysis windows normalised to a mean of 1 (so a full-scale sine on a bin centre reads N/2).
// Message thread; nothing here is used on the audio path.
#pragma once

#include <cstdint>
#include <vector>

namespace qc4 {

/// Analysis windows, in the order the display's window setting numbers them.
enum class SpectrumWindow : int { kRectangular = 0, kHann = 1, kHamming = 2, kBlackman = 3 };

/// Fills `table` with `size` points of the window, scaled so that the points sum to `size`.
void FillSpectrumWindow(std::vector<float>& table, int size, SpectrumWindow window);

class RealFft {
public:
    /// A transform of 2^order real points (order 2 to 20).
    explicit RealFft(int order);
    /// Points per frame.
    int Size() const { return size_; }
    /// Replaces samples 0 .. N/2 of `frame` (N samples) with the magnitudes of bins 0 .. N/2.
    void Magnitudes(float* frame);

private:
    int order_;
    int size_;
    int half_;
    // The N/2-point complex transform of the even and odd samples, split into real and imaginary.
    std::vector<float> re_, im_;
    std::vector<float> twiddleRe_, twiddleIm_;   // e^(-2 pi i k / (N/2)), k < N/4
    std::vector<float> splitRe_, splitIm_;       // e^(-2 pi i k / N), k <= N/2
    std::vector<uint32_t> bitReversed_;
};

}  // namespace qc4
